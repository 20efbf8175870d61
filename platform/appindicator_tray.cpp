/*
 * Shows a tray icon through an AppIndicator and answers the caller once the desktop has taken it.
 * show() creates the indicator and its menu, then waits for the first of three outcomes: a watcher
 * connects, an XEmbed tray embeds the fallback icon, or the wait runs out. All of them go through
 * State::settle(), as does a removal in between. Menu clicks and openings are posted to the
 * executor and reach the caller's handlers only while the icon is shown. State is shared, because
 * a waiting show() and posted work can outlast the tray object.
 */
#include "platform/appindicator_tray.h"

#include <gtkmm.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/completion.h"

// The library's XEmbed fallback icon is made by a class function: a subclass
// watches whether a tray embedded it.
extern "C" {
struct CorvadelIndicator {
  AppIndicator parent;
};
struct CorvadelIndicatorClass {
  AppIndicatorClass parent_class;
};
}

namespace {

// Key under which an indicator carries its State. Release clears it, so a late embedding report
// finds null and does nothing.
constexpr const char* kStateKey = "corvadel-tray-state";

void reportEmbedded(GObject* statusIcon, GParamSpec*, gpointer indicator);

}  // namespace

G_DEFINE_TYPE(CorvadelIndicator, corvadel_indicator, APP_INDICATOR_TYPE)

static GtkStatusIcon* corvadel_indicator_fallback(AppIndicator* self) {
  // The parent class makes the icon; this override only adds the watch on it. Connecting with the
  // indicator as the object ends the handler when the indicator is destroyed.
  GtkStatusIcon* icon = APP_INDICATOR_CLASS(corvadel_indicator_parent_class)->fallback(self);
  if (icon) {
    g_signal_connect_object(icon, "notify::embedded", G_CALLBACK(reportEmbedded), self, GConnectFlags(0));
    // The notification comes only on a change, so the present value is reported once by hand.
    reportEmbedded(G_OBJECT(icon), nullptr, self);
  }
  return icon;
}

static void corvadel_indicator_class_init(CorvadelIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = corvadel_indicator_fallback;
}

static void corvadel_indicator_init(CorvadelIndicator*) {}

namespace corvadel::platform {

namespace fs = std::filesystem;

struct AppIndicatorTray::State {
  State(Executor& e, fs::path i, std::string n, std::chrono::milliseconds w)
      : executor(e), image(std::move(i)), id(std::move(n)), wait(w) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { release(); }

  Executor& executor;
  fs::path image;
  std::string id;
  std::chrono::milliseconds wait;
  AppIndicator* indicator = nullptr;
  std::unique_ptr<Gtk::Menu> menu;
  std::vector<std::unique_ptr<Gtk::MenuItem>> items;
  DbusmenuMenuitem* root = nullptr;
  std::vector<gulong> rootHandlers;
  // Set while show() waits for its answer; settle() empties it.
  std::optional<Completion<bool>> pending;
  TrayIconEvents events;
  bool shown = false;
  // Number of the current attempt. A show and a release each raise it, so a delayed timeout from
  // an earlier attempt no longer matches and is ignored.
  std::uint64_t generation = 0;
  // Handed to posted work and menu handlers in place of a strong reference, so that they do not
  // keep the state alive.
  std::weak_ptr<State> self;

  // Builds the indicator and an empty menu, and activates it last, when the handlers and the menu
  // are in place. On false the caller releases what was made.
  bool create(const std::string& title) {
    // The indicator looks an icon up by name in a theme folder, so the path is split:
    // assets/corvadel_icon.png becomes folder assets and name corvadel_icon.
    const std::string folder = image.parent_path().string();
    const std::string name = image.stem().string();
    indicator = APP_INDICATOR(g_object_new(corvadel_indicator_get_type(), "id", id.c_str(), "category",
                                           "ApplicationStatus", "icon-name", name.c_str(), "icon-theme-path",
                                           folder.c_str(), nullptr));
    if (!indicator) return false;
    g_object_set_data(G_OBJECT(indicator), kStateKey, this);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&State::connectionChanged), this);
    app_indicator_set_title(indicator, title.c_str());
    menu = std::make_unique<Gtk::Menu>();
    // Shown as itself only by the XEmbed fallback.
    menu->signal_show().connect([this] { opening(); });
    app_indicator_set_menu(indicator, menu->gobj());
    watchExportedMenu();
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  // The menu's root on the bus tells when a StatusNotifier host opens it.
  void watchExportedMenu() {
    // Asking g_object_get for a property the class lacks would log a warning, so it is looked up
    // first. Without it the menu still works, but openings over the bus are not noticed.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "dbus-menu-server")) return;
    DbusmenuServer* server = nullptr;
    g_object_get(indicator, "dbus-menu-server", &server, nullptr);
    if (!server) return;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_OBJECT);
    g_object_get_property(G_OBJECT(server), DBUSMENU_SERVER_PROP_ROOT_NODE, &value);
    // Takes a reference of its own, which release() drops after disconnecting the handlers.
    root = DBUSMENU_MENUITEM(g_value_dup_object(&value));
    g_value_unset(&value);
    g_object_unref(server);
    if (!root) return;
    rootHandlers.push_back(g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                                            G_CALLBACK(&State::aboutToShow), this));
    rootHandlers.push_back(g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT "::opened",
                                            G_CALLBACK(&State::opened), this));
  }

  bool connectedNow() const {
    if (!indicator || !g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "connected")) return false;
    gboolean connected = FALSE;
    g_object_get(indicator, "connected", &connected, nullptr);
    return connected;
  }

  // Ends the wait with the first answer; later calls find nothing pending. A true answer counts
  // only while an indicator exists, so one arriving after a release cannot mark the icon as shown.
  void settle(bool taken) {
    if (taken && indicator) shown = true;
    if (pending) {
      Completion<bool> done = *pending;
      // Emptied before the answer is given, so that a nested call cannot answer twice.
      pending.reset();
      done.setValue(taken && indicator);
    }
  }

  // Posted so that the handler runs outside GTK's or the bus menu's signal emission. One opening
  // may arrive by more than one signal, so menuOpening can run more than once for it.
  void opening() {
    executor.post([weak = self] {
      auto state = weak.lock();
      if (state && state->shown && state->events.menuOpening) state->events.menuOpening();
    });
  }

  static void connectionChanged(AppIndicator*, gboolean connected, gpointer data) {
    if (connected) static_cast<State*>(data)->settle(true);
  }
  static gboolean aboutToShow(DbusmenuMenuitem*, gpointer data) {
    static_cast<State*>(data)->opening();
    return FALSE;
  }
  static gboolean opened(DbusmenuMenuitem*, gchar*, GVariant*, guint, gpointer data) {
    static_cast<State*>(data)->opening();
    return FALSE;
  }

  // Replaces the whole menu. Without an indicator the lines are dropped, not kept for a later
  // show().
  void fill(std::vector<TrayMenuLine> lines, std::optional<std::size_t> secondary) {
    if (!indicator || !menu) return;
    // The target is one of the items about to be destroyed, so it is cleared first.
    app_indicator_set_secondary_activate_target(indicator, nullptr);
    for (auto& item : items) menu->remove(*item);
    items.clear();
    for (std::size_t index = 0; index < lines.size(); ++index) {
      const TrayMenuLine& line = lines[index];
      std::unique_ptr<Gtk::MenuItem> item;
      if (line.separator) {
        item = std::make_unique<Gtk::SeparatorMenuItem>();
      } else {
        // The false turns mnemonics off: a label such as my_note keeps its underscore instead of
        // underlining the n.
        item = std::make_unique<Gtk::MenuItem>(line.label, false);
        item->set_sensitive(line.enabled);
        // Later: the handler may replace this very item.
        item->signal_activate().connect([weak = self, index] {
          auto state = weak.lock();
          if (!state) return;
          state->executor.post([weak, index] {
            auto now = weak.lock();
            if (now && now->shown && now->events.itemClicked) now->events.itemClicked(index);
          });
        });
      }
      item->show();
      menu->append(*item);
      items.push_back(std::move(item));
    }
    // An index past the end or one naming a separator leaves the menu without a secondary target.
    if (secondary && *secondary < items.size() && !lines[*secondary].separator) {
      app_indicator_set_secondary_activate_target(indicator, GTK_WIDGET(items[*secondary]->gobj()));
    }
  }

  // Takes the icon down and can be called repeatedly, from remove(), the destructor or a failed
  // show(). Clearing `shown` first silences events already posted, and settling with false lets a
  // waiting show() return.
  void release() {
    shown = false;
    ++generation;
    settle(false);
    if (root) {
      for (gulong handler : rootHandlers) g_signal_handler_disconnect(root, handler);
      rootHandlers.clear();
      g_object_unref(root);
      root = nullptr;
    }
    if (indicator) {
      g_signal_handlers_disconnect_by_data(indicator, this);
      g_object_set_data(G_OBJECT(indicator), kStateKey, nullptr);
      app_indicator_set_secondary_activate_target(indicator, nullptr);
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
      indicator = nullptr;
    }
    if (menu) {
      // The items are taken out of the menu before either is destroyed.
      for (auto& item : items) menu->remove(*item);
    }
    items.clear();
    menu.reset();
  }
};

AppIndicatorTray::AppIndicatorTray(Executor& executor, fs::path image, std::string id, std::chrono::milliseconds wait)
    : state_(std::make_shared<State>(executor, std::move(image), std::move(id), wait)) {
  // A weak pointer to the state can be made only once the shared pointer owns it, so not in
  // State's constructor.
  state_->self = state_;
}

// Released explicitly, because a show() still waiting holds its own reference and would keep the
// icon up.
AppIndicatorTray::~AppIndicatorTray() { state_->release(); }

Task<bool> AppIndicatorTray::show(std::string title, TrayIconEvents events) {
  // The object may go while this waits: only the shared state is used after.
  std::shared_ptr<State> state = state_;
  // A second show() while an indicator exists is refused and leaves the first one and its events
  // as they are.
  if (state->indicator) co_return false;
  std::error_code ec;
  if (!fs::is_regular_file(state->image, ec)) co_return false;
  state->events = std::move(events);
  if (!state->create(title)) {
    state->release();
    co_return false;
  }
  Completion<bool> taken(state->executor);
  // Must be set before the timer and the connection check below, since settle() can only answer a
  // pending wait.
  state->pending = taken;
  const std::uint64_t generation = ++state->generation;
  state->executor.postDelayed(state->wait, [weak = std::weak_ptr<State>(state), generation] {
    auto now = weak.lock();
    if (now && now->generation == generation) now->settle(false);
  });
  // The connection may have come up during create(), before anything was pending, so the property
  // is read as well.
  if (state->connectedNow()) state->settle(true);
  const bool shown = co_await taken;
  if (!shown) state->release();
  // A remove() can come between the answer and this point; `shown` is then false again and so is
  // the result.
  co_return shown && state->shown;
}

void AppIndicatorTray::setMenu(std::vector<TrayMenuLine> lines, std::optional<std::size_t> secondary) {
  state_->fill(std::move(lines), secondary);
}

void AppIndicatorTray::remove() { state_->release(); }

bool AppIndicatorTray::visible() const { return state_->shown; }

// For a program at /opt/app/bin/host this gives /opt/app/bin/assets. If the link cannot be read,
// the result is relative to the working directory.
fs::path programAssetFolder() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path("assets");
  return program.parent_path() / "assets";
}

}  // namespace corvadel::platform

namespace {

void reportEmbedded(GObject* statusIcon, GParamSpec*, gpointer indicator) {
  gboolean embedded = FALSE;
  g_object_get(statusIcon, "embedded", &embedded, nullptr);
  if (!embedded) return;
  auto* state = static_cast<corvadel::platform::AppIndicatorTray::State*>(
      g_object_get_data(G_OBJECT(indicator), kStateKey));
  if (state) state->settle(true);
}

}  // namespace
