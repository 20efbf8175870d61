// The Manager's settings screen: a title bar, the sections in a side list
// (600 units and wider) or a row of chips (narrower), and the page of the
// section on display. Every control builds a new record from the one on
// display and hands it to `onChanged`; the screen shows a change when the
// preferences notifier announces it and never writes anything itself.
//
// Every widget is built once and updated in place when a notifier changes,
// so a slider drag under the pointer survives an update; setting a control
// from a notifier never comes back as a change.
//
// Threading: main thread only. The callbacks' tasks run detached on the
// executor: a change or a tips reset finishes even when the screen closes
// first, and its outcome is then not shown.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/memo/memo_view_model.h"
#include "app/settings/appearance_preferences.h"
#include "app/settings/settings_sections.h"
#include "app/shell/change_notifier.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::settings {

// The notifiers are borrowed and must outlive the screen. The views are
// placed, not owned: managed ones go with the screen, unmanaged ones must
// outlive it.
struct AppearanceScreenParameters {
  Executor* executor = nullptr;
  app::ChangeNotifier<AppearancePreferences>* preferences = nullptr;
  app::ChangeNotifier<std::optional<std::string>>* appearanceError = nullptr;
  // Applies and saves a changed record.
  std::function<Task<void>(AppearancePreferences)> onChanged;
  memo::MemoViewModel preview;
  bool previewIsNote = false;
  // Makes every tip appear again; absent hides the Tips block.
  std::function<Task<void>()> onResetTips;
  // Nothing until the state has been read; the notifier absent outside the Manager.
  app::ChangeNotifier<std::optional<bool>>* startAtSignIn = nullptr;
  app::ChangeNotifier<std::optional<std::string>>* startupError = nullptr;
  std::function<Task<void>(bool)> onStartAtSignInChanged;
  Gtk::Widget* accountSettings = nullptr;
  Gtk::Widget* syncBackupActions = nullptr;
  Gtk::Widget* storageSummary = nullptr;  // optional
  std::string buildLabel;
  Gtk::Widget* updateSection = nullptr;
  SettingsSection initialSection = SettingsSection::appearance;
  // The Manager runs memo windows and the global shortcut.
  bool desktop = false;
  // The page's back action (the title bar's Back button); absent: no button.
  std::function<void()> onBack;
};

class AppearanceScreen : public Gtk::Box {
 public:
  static constexpr int kNarrowBelow = 600;
  static constexpr int kSideListWidth = 350;
  static constexpr int kPageMaxWidth = 544;
  static constexpr int kPagePadding = 32;
  static constexpr auto kNoticeTime = std::chrono::seconds(4);

  explicit AppearanceScreen(AppearanceScreenParameters parameters);
  AppearanceScreen(const AppearanceScreen&) = delete;
  AppearanceScreen& operator=(const AppearanceScreen&) = delete;
  ~AppearanceScreen() override;

  SettingsSection section() const noexcept { return section_; }
  void selectSection(SettingsSection section);
  // Whether the side list (not the chips) is in use.
  bool sideListShown() const noexcept { return sideListShown_; }
  // The transient notice on display, empty when none.
  std::string notice() const;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Parts;
  class StyleCard;
  class Swatch;

  void buildFrame();
  void buildGeneral(Gtk::Box& page);
  void buildAppearance(Gtk::Box& page);
  void buildNotes(Gtk::Box& page);
  void buildReminders(Gtk::Box& page);
  void buildSync(Gtk::Box& page);
  void buildShortcuts(Gtk::Box& page);
  void buildAbout(Gtk::Box& page);
  void addAppearanceError(Gtk::Box& page);
  Gtk::Switch& addBoundSwitch(Gtk::Box& page, const char* title, const char* subtitle, const char* key,
                              bool (AppearancePreferences::*get)() const,
                              std::optional<bool> AppearancePreferences::Changes::*field);

  // Sets every control from the notifiers, its change handler blocked.
  void refresh();
  void refreshStartAtSignIn();
  void refreshSections();
  void change(const AppearancePreferences::Changes& changes);
  void startAtSignInToggled();
  void resetTipsPressed();
  static Task<void> resetTips(std::function<Task<void>()> reset, LivenessToken alive, AppearanceScreen* self);
  void showNotice(const std::string& text);
  void applyLayout();
  const theme::MemoTokens& tokens() const;
  theme::Brightness brightness() const;

  AppearanceScreenParameters parameters_;
  SettingsSection section_;
  bool sideListShown_ = true;
  bool layoutPending_ = false;
  int allocatedWidth_ = -1;
  std::unique_ptr<Parts> parts_;
  std::vector<sigc::connection> connections_;
  sigc::connection layoutIdle_;
  sigc::connection snapBack_;
  sigc::connection noticeTimer_;
  Liveness liveness_;
};

}  // namespace corvadel::settings
