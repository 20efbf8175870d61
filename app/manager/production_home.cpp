/*
 * Assembles the Manager view, keeps its stack of pages and takes it all down in a fixed order. The
 * constructor completes the services, hooks and seams, builds the controller from them, then the
 * widgets that draw it, and starts the controller last. Many of the callbacks reach the controller
 * through `this`, so they can be stored before it exists but must not be called until it does.
 * `pushed_` lists the names of the pages over "home", and the push, pop and close methods keep it
 * in step with the Gtk::Stack.
 */
#include "app/manager/production_home.h"

#include <algorithm>

#include "app/manager/manager_onboarding.h"

#include "platform/dbus_notifications.h"
#include "platform/secret_store.h"
#include "platform/window_controller.h"

namespace corvadel::manager {

// Hooks and seams come by value and are completed here: a slot the caller filled is kept wherever
// the code tests for emptiness first. The parameters are copied into `parameters_` because the
// settings page reads them long after construction.
ProductionHome::ProductionHome(platform::Engine& engine, const app::ManagerHomeParameters& parameters,
                               ProductionHomeHooks hooks, ManagerScreenSeams seams)
    : engine_(engine),
      executor_(engine.executor()),
      files_(engine.executor()),
      ownTokens_(theme::memoTokensSoftLight()),
      parameters_(parameters) {
  set_name("production-home");
  dialogs_ = std::make_unique<GtkManagerDialogHost>(*this, engine.executor(), files_);

  ProductionHomeServices services;
  services.executor = &engine.executor();
  services.memoWindowService = parameters.memoWindowService;
  services.window = engine.find<platform::WindowController>();
  services.lifecycle = &lifecycle_;
  services.secrets = engine.find<platform::PlatformSecureValueStore>();
  services.dialogs = dialogs_.get();
  services.appearance = parameters.preferences;
  services.isManager = parameters.isManager;
  // Reminders: notifications of the engine's, else over the session bus.
  services.notifications = engine.find<platform::Notifications>();
  // Only the Manager falls back to the session bus. The controller gets a raw pointer, so
  // `ownNotifications_` has to outlive it; the destructor ensures this by resetting `state_`
  // before the members go.
  if (!services.notifications && parameters.isManager) {
    ownNotifications_ = std::make_unique<platform::DbusNotifications>();
    services.notifications = ownNotifications_.get();
  }
  // ---- Updates, and print, copy and export of a note
  services.updates = parameters.updates ? *parameters.updates
                                        : update::UpdateOperations::of(engine.executor(),
                                                                       update::UpdateService(update::UpdateEndpoints::fromBuild()));
  services.installKind = parameters.updateInstallKind;
  services.quit = engine.find<platform::ApplicationQuit>();
  services.print = engine.find<platform::PrintService>();
  services.printParent = &engine.window();
  services.clipboard = engine.find<platform::ClipboardReader>();
  // ---- End of updates, and print, copy and export
  // Settings actions, onboarding and tips: what later features leave empty.
  if (!hooks.offerStatusTip) hooks.offerStatusTip = [this] { state_->_offerTip(onboarding::OnboardingTip::status); };
  services.onAppearanceChanged = parameters.onAppearanceChanged;
  if (app::MemoWindowService* memos = parameters.memoWindowService) {
    services.openNote = [this, memos](const std::string& noteId) { spawn(executor_, memos->open(noteId)); };
  }
  services.tellMemoWindows = [&windows = engine.windows()](std::string noteId, onboarding::WelcomeEvent event) {
    return tellWelcomeEvent(windows, std::move(noteId), event);
  };
  // These defaults read `state_` when called, not when made; it is still null at this point.
  if (!seams.openSettings) seams.openSettings = [this] { _openAppearance(); };
  if (!seams.currentTip) seams.currentTip = [this] { return state_->shownTip; };
  if (!seams.offerTip) seams.offerTip = [this](onboarding::OnboardingTip tip) { state_->_offerTip(tip); };
  if (!seams.dismissTip) seams.dismissTip = [this] { spawn(executor_, state_->_dismissTip()); };
  if (!seams.finishOnboarding) seams.finishOnboarding = [this](bool skipped) { return state_->_finishOnboarding(skipped); };

  // Must run before the two moves below: it fills gaps in `services` and `hooks` by reference, and
  // anything added after the move would not reach the controller.
  _wireDesktop(services, hooks, seams);
  services.hooks = std::move(hooks);
  services.windows = &engine.windows();
  services.syncInterval = parameters.automaticSyncInterval;
  state_ = std::make_unique<ProductionHomeState>(std::move(services));

  app::CorvadelApp* root = engine.find<app::CorvadelApp>();
  // Both sources outlast this constructor: the application root's theme, or the member
  // `ownTokens_`. That matters because the address is kept in `tokens_` and handed to the dialogs.
  const theme::MemoTokens& tokens = root ? root->themeScope().tokens() : ownTokens_;
  const double textScale = root ? root->themeScope().textScale() : 1.0;

  // ---- The Tasks section
  if (!seams.tasksPane) {
    // The opener is looked up through `screenState_` at click time, because the local `seams` is
    // moved into that object further down.
    tasksSection_ = std::make_unique<ManagerTasksSection>(
        *state_, engine.executor(), tokens, textScale, [this](const std::string& noteId) {
          if (screenState_->seams().openMemoById) screenState_->seams().openMemoById(noteId);
        });
    seams.tasksPane = [this] { return tasksSection_->draw(*screenState_); };
  }

  // ---- The update banner above the notices
  tokens_ = &tokens;
  textScale_ = textScale;
  if (!seams.updateBanner) {
    // Reads `state_->updateState`, so the banner can't be built before the controller.
    updateBanner_ = placedUpdateBanner(tokens, textScale, state_->updateState, _updateActions());
    seams.updateBanner = [this] { return updateBanner_.get(); };
  }

  screenState_ = std::make_unique<ManagerScreenState>(*state_, engine.executor(), std::move(seams));
  ManagerScreenParams screenParams;
  screenParams.preferences = parameters.preferences;
  screenParams.onAppearanceChanged = parameters.onAppearanceChanged;
  screen_ = std::make_unique<ManagerScreen>(*screenState_, engine.executor(), tokens, textScale,
                                            std::move(screenParams));
  pages_.add(*screen_, "home");
  add(pages_);
  dialogs_->setTokens(&tokens, textScale);
  toasts_ = std::make_unique<ManagerToastOverlay>(*state_, tokens, textScale);
  toasts_->addTo(*this);
  show_all();
  // An early start has to be handed over before `initState`, which sets the controller going. Both
  // come last so that callbacks find the screen, dialogs and toasts in place.
  if (auto* early = engine.find<ProductionHomeState::EarlyStart>()) state_->useEarlyStart(*early);
  state_->initState();
}

// The order matters. The request handler goes first because it calls into `state_`, then the pages
// and overlays, which are taken out of their containers before they are destroyed. `screenState_`
// follows the screen drawn from it, and the controller goes after them.
ProductionHome::~ProductionHome() {
  // The flag is set only by the default handler hook, so a handler installed by the caller's own
  // hook is left in place.
  if (handlesRequests_) engine_.removeRequestHandler();
  _closeEditorPage();
  Gtk::Container::remove(*toasts_);
  toasts_.reset();
  // A close still waiting in the idle queue would otherwise run on a destroyed view.
  settingsClosing_.disconnect();
  if (settingsPage_ && settingsPage_->get_parent()) pages_.remove(*settingsPage_);
  settingsPage_.reset();
  pages_.remove(*screen_);
  screen_.reset();
  updateBanner_.reset();
  screenState_.reset();
  state_.reset();
}

// The page is shown before it is selected because a Gtk::Stack does not switch to a hidden child.
// The name must be unique in the stack, since `popPage` finds the page by it.
void ProductionHome::pushPage(Gtk::Widget& page, const std::string& name) {
  if (!page.get_parent()) pages_.add(page, name);
  page.show();
  pushed_.push_back(name);
  pages_.set_visible_child(name);
}

// The name is copied and dropped first so that `topPage` gives the page beneath. With "editor"
// then "settings" pushed, the stack switches to "editor" and only then removes "settings", so the
// page being removed is no longer the visible one.
void ProductionHome::popPage() {
  if (pushed_.empty()) return;
  const std::string name = pushed_.back();
  pushed_.pop_back();
  pages_.set_visible_child(topPage());
  if (Gtk::Widget* page = pages_.get_child_by_name(name)) pages_.remove(*page);
}

// Does nothing if settings is already on top. If it lies under another page it is closed and built
// anew on top. A pending close is cancelled first, or it would take away the new page.
void ProductionHome::_openAppearance() {
  if (settingsPage_ && topPage() == "settings") return;
  settingsClosing_.disconnect();
  if (settingsPage_) _closeAppearance();
  ManagerSettingsPageParams params;
  params.preferences = parameters_.preferences;
  params.appearanceError = parameters_.appearanceError;
  params.onAppearanceChanged = parameters_.onAppearanceChanged;
  params.accountOptions = [this] { return state_->_accountSettings(); };
  // Chosen when the page opens: setting `syncNow` later does not change a page already shown.
  params.syncNow = syncNow ? syncNow : [this] { return state_->_syncNow(); };
  params.updateSection =
      placedUpdateAboutSection(*tokens_, textScale_, state_->updateState, state_->_updatesSupported(), _updateActions());
  // Leaves from the Back button's own handler: the page goes once it returns.
  params.onBack = [this] {
    // A second Back before the idle callback has run must not queue another close.
    if (settingsClosing_.connected()) return;
    settingsClosing_ = Glib::signal_idle().connect([this] {
      _closeAppearance();
      // Returning false makes the idle callback run once.
      return false;
    });
  };
  settingsPage_ = std::make_unique<ManagerSettingsPage>(*state_, executor_, std::move(params));
  pushPage(*settingsPage_, "settings");
}

// Handles a page that is not on top as well: with "settings" then "editor" pushed, only the name
// and the child are removed and the editor stays visible. The page is detached before it is
// destroyed.
void ProductionHome::_closeAppearance() {
  if (!settingsPage_) return;
  if (topPage() == "settings") {
    popPage();
  } else if (settingsPage_->get_parent()) {
    pushed_.erase(std::remove(pushed_.begin(), pushed_.end(), "settings"), pushed_.end());
    pages_.remove(*settingsPage_);
  }
  settingsPage_.reset();
}

// Shared by the banner and the about section, so both act on the same controller. Checking,
// installing and showing notes are tasks and need spawning; dismissing is a plain call.
UpdateViewActions ProductionHome::_updateActions() {
  UpdateViewActions actions;
  actions.onCheck = [this] { spawn(executor_, state_->_checkForUpdates(true)); };
  actions.onInstall = [this] { spawn(executor_, state_->_installUpdate()); };
  actions.onShowNotes = [this] { spawn(executor_, state_->_showUpdateNotes()); };
  actions.onDismiss = [this] { state_->_dismissUpdate(); };
  return actions;
}

// "home" is also the name `screen_` was added under, so the result can go straight to
// `set_visible_child`.
std::string ProductionHome::topPage() const { return pushed_.empty() ? "home" : pushed_.back(); }

}  // namespace corvadel::manager
