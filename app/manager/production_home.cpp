#include "app/manager/production_home.h"

#include <algorithm>

#include "platform/secret_store.h"
#include "platform/window_controller.h"

namespace corvadel::manager {

ProductionHome::ProductionHome(platform::Engine& engine, const app::ManagerHomeParameters& parameters,
                               ProductionHomeHooks hooks)
    : executor_(engine.executor()), files_(engine.executor()) {
  set_name("production-home");
  dialogs_ = std::make_unique<GtkManagerDialogHost>(*this, engine.executor(), files_);

  spinner_.set_name("manager-loading");
  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  body_.add(spinner_, "loading");

  errorText_.set_name("manager-load-error");
  errorText_.set_line_wrap(true);
  errorText_.set_max_width_chars(60);
  errorText_.set_justify(Gtk::JUSTIFY_CENTER);
  retry_.set_name("manager-retry");
  recover_.set_name("manager-recover");
  errorButtons_.set_halign(Gtk::ALIGN_CENTER);
  errorButtons_.pack_start(retry_, Gtk::PACK_SHRINK);
  errorButtons_.pack_start(recover_, Gtk::PACK_SHRINK);
  errorView_.set_name("manager-error-view");
  errorView_.set_halign(Gtk::ALIGN_CENTER);
  errorView_.set_valign(Gtk::ALIGN_CENTER);
  errorView_.pack_start(errorText_, Gtk::PACK_SHRINK);
  errorView_.pack_start(errorButtons_, Gtk::PACK_SHRINK);
  body_.add(errorView_, "error");

  home_.set_name("manager-home");
  body_.add(home_, "ready");
  pages_.add(body_, "home");
  add(pages_);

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
  state_ = std::make_unique<ProductionHomeState>(std::move(services));

  retry_.signal_clicked().connect([this] { spawn(executor_, state_->_start()); });
  recover_.signal_clicked().connect([this] { spawn(executor_, state_->_recoverUnreadableStore()); });
  state_->signalChanged().connect([this] { update(); });
  show_all();
  update();
  state_->initState();
}

ProductionHome::~ProductionHome() { state_.reset(); }

void ProductionHome::update() {
  const ProductionHomeState& state = *state_;
  if (state.loading) {
    spinner_.start();
    body_.set_visible_child("loading");
    return;
  }
  spinner_.stop();
  if (state.loadError) {
    errorText_.set_text(*state.loadError);
    recover_.set_visible(state.failedStorePath.has_value());
    body_.set_visible_child("error");
    return;
  }
  body_.set_visible_child("ready");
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
