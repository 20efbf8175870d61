// The root of every window: holds the window's copy of the appearance
// settings, builds the themes, the text scale and the editing preferences
// from them and from what the desktop asks, and hosts the window's page.
//
// The settings are read from "appearance.json" when the window starts and
// whenever it is told to reread them (memo windows, on "appearanceChanged" and
// on focus). Changes are made only in the Manager, through the change
// callback: a change shows at once, its save is queued behind the saves
// before it, and after its own save every memo window is told
// "appearanceChanged" in the order of the window list.
//
// Each window's look is one appearance (style, brightness, contrast, text
// scale) with a style sheet shared by the windows that show it; the window's
// toplevel carries that appearance's style class, so a change in one window
// never restyles another before that one rereads the file.
//
// Threading: main thread only; the file work runs on background threads.
// Ownership: kept in its window's engine, which outlives it; everything it
// hands over (notifiers, callbacks) lives as long as the root.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/appearance_preferences.h"
#include "app/settings/editing_preferences.h"
#include "app/shell/change_notifier.h"
#include "app/shell/desktop_appearance.h"
#include "app/shell/serial_queue.h"
#include "app/shell/window_service.h"
#include "app/theme/appearance_sheet.h"
#include "app/theme/theme_scope.h"
#include "app/update/update_ui_state.h"
#include "core/support/task.h"
#include "platform/completion.h"
#include "platform/engine.h"

namespace corvadel::app {

struct CorvadelAppParameters {
  // The Manager's memo window service; none in memo windows. Borrowed.
  MemoWindowService* memoWindowService = nullptr;
  bool isManager = true;
  // The memo window's note; none in the Manager.
  std::optional<std::string> noteId;
  std::chrono::seconds automaticSyncInterval{60};
};

using PreferencesNotifier = ChangeNotifier<settings::AppearancePreferences>;
using AppearanceErrorNotifier = ChangeNotifier<std::optional<std::string>>;

// What the Manager's root view receives.
struct ManagerHomeParameters {
  MemoWindowService* memoWindowService = nullptr;
  bool isManager = true;
  std::chrono::seconds automaticSyncInterval{60};
  PreferencesNotifier* preferences = nullptr;
  AppearanceErrorNotifier* appearanceError = nullptr;
  // Applies, saves and broadcasts a change; never fails.
  std::function<Task<void>(settings::AppearancePreferences)> onAppearanceChanged;
  // ---- Updates: the machinery and how this copy was installed; none: the
  // build's update server and key, and the kind detected from the program.
  std::optional<update::UpdateOperations> updates;
  std::optional<update::UpdateInstallKind> updateInstallKind;
};

// What the memo window receives.
struct MemoWindowParameters {
  std::string noteId;
  // Rereads the settings file; never fails.
  std::function<Task<void>()> reloadAppearance;
  // The name of the default paper colour of the settings at the moment of the call.
  std::function<std::string()> defaultColorName;
  // Completes once the window's start-up read of the settings file has
  // ended, however it ended; until then the settings are the defaults.
  std::function<Task<void>()> startupAppearanceRead;
};

// Makes the window's appearance store on its file. The default makes a
// FileAppearanceStore.
using AppearanceStoreFactory =
    std::function<std::unique_ptr<settings::AppearanceStore>(std::filesystem::path file, Executor& executor)>;

class CorvadelApp {
 public:
  // Places the root into the engine's view, builds it with the defaults and
  // starts reading the settings file without waiting.
  CorvadelApp(platform::Engine& engine, CorvadelAppParameters parameters, AppearanceStoreFactory storeFactory = {});
  CorvadelApp(const CorvadelApp&) = delete;
  CorvadelApp& operator=(const CorvadelApp&) = delete;
  ~CorvadelApp();

  static constexpr const char* kApplicationTitle = "Corvadel Alpha";

  // The Manager's handover (null in a memo window) and the memo window's
  // (null in the Manager), for the page that takes them.
  const ManagerHomeParameters* managerHome() const noexcept { return managerHome_ ? &*managerHome_ : nullptr; }
  const MemoWindowParameters* memoWindow() const noexcept { return memoWindow_ ? &*memoWindow_ : nullptr; }

  PreferencesNotifier& preferences() noexcept { return preferences_; }
  AppearanceErrorNotifier& appearanceError() noexcept { return appearanceError_; }

  // What the window shows now.
  const theme::Appearance& appearance() const noexcept { return sheet_->appearance(); }
  theme::ThemeScope& themeScope() noexcept { return scope_; }
  settings::EditingPreferences& editingPreferences() noexcept { return editing_; }
  // The page's place, inside the editing preferences.
  Gtk::Box& page() noexcept { return page_; }

 private:
  Task<void> _reloadAppearance();
  Task<void> readAtStartup();
  Task<void> startupRead();
  Task<void> _changeAppearance(settings::AppearancePreferences next);
  Task<settings::AppearanceStore*> _resolveAppearanceStore();
  Task<void> broadcastAppearanceChanged();
  std::string defaultColorName() const;
  void build();

  platform::Engine& engine_;
  CorvadelAppParameters parameters_;
  AppearanceStoreFactory storeFactory_;
  PreferencesNotifier preferences_;
  AppearanceErrorNotifier appearanceError_;
  std::unique_ptr<settings::AppearanceStore> appearanceStore_;
  SerialQueue saveChain_;
  int changeCount_ = 0;
  bool startupReadDone_ = false;
  std::vector<platform::Completion<>> startupReaders_;
  DesktopAppearance desktop_;
  std::shared_ptr<const theme::AppearanceSheet> sheet_;
  theme::ThemeScope scope_;
  settings::EditingPreferences editing_;
  Gtk::Box page_;
  std::optional<ManagerHomeParameters> managerHome_;
  std::optional<MemoWindowParameters> memoWindow_;
  Liveness liveness_;
};

}  // namespace corvadel::app
