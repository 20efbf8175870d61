// The Manager window's root view: an overlay layer over a stack of pages —
// the home page, and full pages pushed over it (the settings screen, the
// editor page when no memo window can open). It draws its controller,
// ProductionHomeState, once per change the controller reports; everything
// the view shows is the controller's state.
//
// The home page is the Manager screen (ManagerScreen): the first-run screen,
// or the title bar over progress, the full-window error view or the notices
// and the shell.
//
// Threading: main thread only. Ownership: the engine and the parameters are
// borrowed and must outlive the view; the view owns its controller, its
// dialog host and its life-cycle monitor.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/editor/note_editor.h"
#include "app/editor/note_editor_page.h"
#include "app/manager/manager_dialog_host.h"
#include "app/manager/manager_settings_page.h"
#include "app/manager/manager_screen.h"
#include "app/manager/manager_screen_state.h"
#include "app/manager/manager_tasks_section.h"
#include "app/manager/manager_toasts.h"
#include "app/manager/production_home_state.h"
#include "app/manager/update_views.h"
#include "app/shell/corvadel_app.h"
#include "platform/app_lifecycle.h"
#include "platform/engine.h"
#include "platform/file_dialogs.h"

namespace corvadel::manager {

class ProductionHome final : public Gtk::Overlay {
 public:
  // Builds the view and starts the controller. Services the engine lacks
  // (window controller, keyring) are left out of the controller's.
  ProductionHome(platform::Engine& engine, const app::ManagerHomeParameters& parameters,
                 ProductionHomeHooks hooks = {}, ManagerScreenSeams seams = {});
  ~ProductionHome() override;

  ProductionHomeState& state() noexcept { return *state_; }
  ManagerDialogHost& dialogs() noexcept { return *dialogs_; }
  ManagerScreenState& screenState() noexcept { return *screenState_; }
  ManagerScreen& screen() noexcept { return *screen_; }
  // The Tasks section; none when the seams brought their own pane.
  ManagerTasksSection* tasksSection() noexcept { return tasksSection_.get(); }
  ManagerToastOverlay& toasts() noexcept { return *toasts_; }

  // Shows `page` over what is shown now; the view does not own it.
  void pushPage(Gtk::Widget& page, const std::string& name);
  // Back to the page under the top one; nothing on the home page.
  void popPage();
  // The name of the page on top ("home" when none is pushed).
  std::string topPage() const;

  // The note of the editor page while it is open; none otherwise.
  std::optional<std::string> pageEditorKey;

  // ---- Settings (manager_settings_page.cpp)
  // Pushes the settings screen over the Manager; its Back pops it.
  void _openAppearance();
  // The settings page while it is shown.
  ManagerSettingsPage* settingsPage() noexcept { return settingsPage_.get(); }
  // What the settings screen's Sync now runs; none: the controller's `_syncNow`.
  std::function<Task<void>()> syncNow;

  // ---- Memo windows, tray, hot key and memo window requests (production_home_desktop.cpp)
  // The editor page's editor while it is open.
  app::NoteEditorState* pageEditor() noexcept { return pageEditor_.get(); }

 private:
  // Fills what the desktop integration leaves empty in the services, hooks and seams.
  void _wireDesktop(ProductionHomeServices& services, ProductionHomeHooks& hooks, ManagerScreenSeams& seams);
  // The host's tray icon and global hot key, when the engine has them.
  void _wireTrayAndHotKey(ProductionHomeServices& services, ProductionHomeHooks& hooks);
  void _openEditorPage(app::NoteEditorParams params);
  void _closeEditorPage();
  // The editor page's note's sync status, the last attempt and its conflict.
  void _updatePageSyncEvidence();
  platform::Engine& engine_;
  app::NoteEditorHandle pageEditorHandle_;
  std::unique_ptr<app::NoteEditorState> pageEditor_;
  std::unique_ptr<app::NoteEditorPage> pageEditorView_;
  sigc::connection pageClosing_;
  bool handlesRequests_ = false;
  // ---- End of memo windows

  // ---- Updates: the banner on the home page, the about section's actions
  UpdateViewActions _updateActions();
  const theme::MemoTokens* tokens_ = nullptr;
  double textScale_ = 1.0;
  // ---- End of updates

  void _closeAppearance();
  Executor& executor_;
  platform::GtkFileDialogs files_;
  std::unique_ptr<GtkManagerDialogHost> dialogs_;
  platform::WindowLifecycleMonitor lifecycle_;
  Gtk::Stack pages_;
  std::vector<std::string> pushed_;
  // The tokens drawn with when the window has no application root.
  theme::MemoTokens ownTokens_;
  std::unique_ptr<ProductionHomeState> state_;
  std::unique_ptr<ManagerScreenState> screenState_;
  std::unique_ptr<ManagerTasksSection> tasksSection_;
  std::unique_ptr<PlacedUpdateView> updateBanner_;
  std::unique_ptr<ManagerScreen> screen_;
  // Note actions: the toasts on the overlay layer.
  std::unique_ptr<ManagerToastOverlay> toasts_;
  // Settings.
  app::ManagerHomeParameters parameters_;
  std::unique_ptr<ManagerSettingsPage> settingsPage_;
  sigc::connection settingsClosing_;
  // Reminders: the desktop notifications when the engine has none.
  std::unique_ptr<platform::Notifications> ownNotifications_;
};

}  // namespace corvadel::manager
