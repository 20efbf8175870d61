// The Manager window's root view: an overlay layer over a stack of pages —
// the home page, and full pages pushed over it (the settings screen, the
// editor page when no memo window can open). It draws its controller,
// ProductionHomeState, once per change the controller reports; everything
// the view shows is the controller's state.
//
// The home page shows a progress indicator while the start runs and the
// full-window error view ("Retry", and "Recover from backup" while the
// failed store's path is known) after a failed start or refresh.
//
// Threading: main thread only. Ownership: the engine and the parameters are
// borrowed and must outlive the view; the view owns its controller, its
// dialog host and its life-cycle monitor.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/manager/manager_dialog_host.h"
#include "app/manager/production_home_state.h"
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
                 ProductionHomeHooks hooks = {});
  ~ProductionHome() override;

  ProductionHomeState& state() noexcept { return *state_; }
  ManagerDialogHost& dialogs() noexcept { return *dialogs_; }

  // Shows `page` over what is shown now; the view does not own it.
  void pushPage(Gtk::Widget& page, const std::string& name);
  // Back to the page under the top one; nothing on the home page.
  void popPage();
  // The name of the page on top ("home" when none is pushed).
  std::string topPage() const;

  // The note of the editor page while it is open; none otherwise.
  std::optional<std::string> pageEditorKey;

 private:
  void update();

  Executor& executor_;
  platform::GtkFileDialogs files_;
  std::unique_ptr<GtkManagerDialogHost> dialogs_;
  platform::WindowLifecycleMonitor lifecycle_;
  Gtk::Stack pages_;
  Gtk::Stack body_;
  Gtk::Spinner spinner_;
  Gtk::Box errorView_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label errorText_;
  Gtk::Box errorButtons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button retry_{"Retry"};
  Gtk::Button recover_{"Recover from backup"};
  Gtk::Box home_{Gtk::ORIENTATION_VERTICAL};
  std::vector<std::string> pushed_;
  std::unique_ptr<ProductionHomeState> state_;
};

}  // namespace corvadel::manager
