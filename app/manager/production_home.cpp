#include "app/manager/production_home.h"

#include <algorithm>

#include "platform/secret_store.h"
#include "platform/window_controller.h"

namespace corvadel::manager {

ProductionHome::ProductionHome(platform::Engine& engine, const app::ManagerHomeParameters& parameters,
                               ProductionHomeHooks hooks, ManagerScreenSeams seams)
    : executor_(engine.executor()), files_(engine.executor()), ownTokens_(theme::memoTokensSoftLight()) {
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
  services.hooks = std::move(hooks);
  services.windows = &engine.windows();
  services.syncInterval = parameters.automaticSyncInterval;
  state_ = std::make_unique<ProductionHomeState>(std::move(services));

  app::CorvadelApp* root = engine.find<app::CorvadelApp>();
  const theme::MemoTokens& tokens = root ? root->themeScope().tokens() : ownTokens_;
  const double textScale = root ? root->themeScope().textScale() : 1.0;

  // ---- The Tasks section
  if (!seams.tasksPane) {
    tasksSection_ = std::make_unique<ManagerTasksSection>(
        *state_, engine.executor(), tokens, textScale, [this](const std::string& noteId) {
          if (screenState_->seams().openMemoById) screenState_->seams().openMemoById(noteId);
        });
    seams.tasksPane = [this] { return tasksSection_->draw(*screenState_); };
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
  add_overlay(*toasts_);
  show_all();
  state_->initState();
}

ProductionHome::~ProductionHome() {
  Gtk::Container::remove(*toasts_);
  toasts_.reset();
  pages_.remove(*screen_);
  screen_.reset();
  screenState_.reset();
  state_.reset();
}

void ProductionHome::pushPage(Gtk::Widget& page, const std::string& name) {
  if (!page.get_parent()) pages_.add(page, name);
  page.show();
  pushed_.push_back(name);
  pages_.set_visible_child(name);
}

void ProductionHome::popPage() {
  if (pushed_.empty()) return;
  const std::string name = pushed_.back();
  pushed_.pop_back();
  pages_.set_visible_child(topPage());
  if (Gtk::Widget* page = pages_.get_child_by_name(name)) pages_.remove(*page);
}

std::string ProductionHome::topPage() const { return pushed_.empty() ? "home" : pushed_.back(); }

}  // namespace corvadel::manager
