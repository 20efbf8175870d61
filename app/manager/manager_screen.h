// The Manager window's screen, drawn from its controller once per change:
// the first-run screen while setup is not complete, else the page — a 40 px
// title bar, the body (progress, the full-window error view, or the update
// banner, the notices panel and the shell) and, in a compact window, the
// floating New memo button — inside a focus scope that takes the focus when
// shown, and again whenever a rebuild leaves the window with none, so the
// shortcuts always work.
//
// Shortcuts on the page: Ctrl+K and Ctrl+F focus the search field with its
// whole text selected; Escape clears a non-empty search, or leaves an empty
// search field; Ctrl+N (while the store is open), Ctrl+Shift+N,
// Ctrl+Shift+T and, in the Manager role, Ctrl+Shift+G go to their seams.
//
// Widget names: "manager-page", "manager-title-bar", "manager-title",
// "manager-open-settings", "manager-new-memo", "manager-loading",
// "manager-error-view", "manager-load-error", "manager-retry",
// "manager-recover", "manager-notices" with its items under their keys,
// "dismiss-manager-notices", "manager-notices-bar".
//
// Threading: main thread only. Ownership: the states, executor and tokens are
// borrowed and must outlive the screen.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "app/manager/manager_screen_state.h"
#include "app/manager/manager_shell.h"
#include "app/memo/memo_card_parts.h"
#include "app/onboarding/first_run_screen.h"
#include "app/settings/appearance_preferences.h"

namespace corvadel::manager {

struct ManagerScreenParams {
  // The appearance the first-run screen starts from and its style choice's
  // change; none: the defaults, no change.
  const app::ChangeNotifier<settings::AppearancePreferences>* preferences = nullptr;
  std::function<Task<void>(settings::AppearancePreferences)> onAppearanceChanged;
};

class ManagerScreen : public Gtk::Stack {
 public:
  ManagerScreen(ManagerScreenState& state, Executor& executor, const theme::MemoTokens& tokens, double textScale,
                ManagerScreenParams params = {});
  ManagerScreen(const ManagerScreen&) = delete;
  ManagerScreen& operator=(const ManagerScreen&) = delete;
  ~ManagerScreen() override;

  // Draws the controller's state now.
  void update();

  ManagerShell& shell() noexcept { return *shell_; }
  Gtk::Widget& page() noexcept { return page_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& searchBuffer() const noexcept { return search_; }
  // "first-run", or what the page's body shows: "loading", "error" or "ready".
  std::string shownBody() const;

  void _focusSearch();
  void _clearSearch();

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  class WidthCap;
  struct Notices;

  bool onKey(GdkEventKey* event);
  void updateTitleBar(bool compact);
  void updateNotices();
  void keepPageFocus();
  void showFirstRun();

  ManagerScreenState& state_;
  ProductionHomeState& home_;
  Executor& executor_;
  const theme::MemoTokens& tokens_;
  double textScale_;
  ManagerScreenParams params_;
  Glib::RefPtr<Gtk::EntryBuffer> search_;
  int width_ = 0;
  int height_ = 0;
  bool updating_ = false;
  sigc::connection resized_;
  sigc::connection homeChanged_;
  std::optional<std::uint64_t> listsSeen_;  // the home's listsVersion the memos were worked out for
  sigc::connection stateChanged_;

  std::unique_ptr<onboarding::FirstRunScreen> firstRun_;
  Gtk::EventBox page_;
  Gtk::Overlay overlay_;
  memo::PaintedBox background_{false};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<memo::PaintedBox> titleBar_;
  Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box title_{Gtk::ORIENTATION_HORIZONTAL, 8};
  memo::ThemeIcon icon_{"corvadel", 18};
  Gtk::Label titleText_;
  std::unique_ptr<WidthCap> pillSlot_;
  std::optional<ManagerSyncStatusParams> shownPill_;
  bool pillTappable_ = false;
  Gtk::Button* gear_ = nullptr;
  Gtk::Stack body_;
  memo::IconSpinner spinner_;
  Gtk::Box errorView_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label errorText_;
  Gtk::Button retry_{"Retry"};
  Gtk::Button recover_{"Recover from backup"};
  Gtk::Box ready_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box updateSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Widget* shownBanner_ = nullptr;
  std::unique_ptr<Notices> notices_;
  std::unique_ptr<ManagerShell> shell_;
  Gtk::Button* floating_ = nullptr;
};

}  // namespace corvadel::manager
