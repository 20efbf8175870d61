/*
 * Shows and withdraws desktop notifications over the session bus and passes the user's answers to
 * a callback. The public methods hand a shared state to free coroutines, so a suspended call does
 * not depend on the DbusNotifications object still existing. initializeState has to succeed first:
 * it connects, subscribes to three signals, learns the server's capabilities and bus name, and
 * sets ready. showOn then records the server's id under the caller's id, and the signal handlers
 * search that same map to match answers and forget closed notifications.
 */
#include "platform/dbus_notifications.h"

#include <gio/gio.h>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/support/errors.h"
#include "platform/gio_call.h"

namespace corvadel::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

using VariantPtr = GVariantPtr;
using ConnectionPtr = GDBusConnectionPtr;

// Turns "a & b" into "a &amp; b". GLib allocates the escaped text, so it is copied and then
// released with g_free.
std::string escapeMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

}  // namespace

namespace detail {

// Held by the DbusNotifications object and by each coroutine in flight; the last holder frees it.
// Copying is disabled because a second copy would unsubscribe and unreference the same handles
// again.
struct DbusNotificationsState {
  explicit DbusNotificationsState(std::string name) : applicationName(std::move(name)) {}
  DbusNotificationsState(const DbusNotificationsState&) = delete;
  DbusNotificationsState& operator=(const DbusNotificationsState&) = delete;
  ~DbusNotificationsState() {
    unsubscribe();
    g_object_unref(cancellable);
  }

  // Zeroing each id makes repeated calls harmless: the DbusNotifications destructor calls this,
  // and the state's own destructor calls it again later.
  void unsubscribe() {
    if (!connection) return;
    for (guint& id : subscriptions) {
      if (id) g_dbus_connection_signal_unsubscribe(connection.get(), id);
      id = 0;
    }
  }

  // One shown notification: the server's id for it and its payload.
  struct Shown {
    guint32 serverId = 0;
    std::string payload;
  };

  std::string applicationName;
  // One cancellable serves all calls made through this state, so a single cancel stops them
  // together.
  GCancellable* cancellable = g_cancellable_new();
  ConnectionPtr connection;
  guint subscriptions[3] = {0, 0, 0};
  // The unique bus name of the server; signals from any other sender are forged.
  std::string owner;
  // Learned from GetCapabilities; decides whether showOn escapes the body.
  bool bodyMarkup = false;
  // Becomes true once the owner is known. Until then showOn throws and withServerSignal drops what
  // arrives.
  bool ready = false;
  std::string defaultActionLabel;
  Notifications::ResponseCallback onResponse;
  // Keyed by the caller's id, while signals carry the server's id, so handlers search the values.
  // After caller id 42 is shown as server id 1, the entry is 42 to {1, payload}.
  std::map<int, Shown> shown;
};

}  // namespace detail

using detail::DbusNotificationsState;

namespace {

using StatePtr = std::shared_ptr<DbusNotificationsState>;
using WeakState = std::weak_ptr<DbusNotificationsState>;

GioAwaiter<VariantPtr> dbusCall(const StatePtr& state, const char* destination, const char* path,
                                const char* interface, const char* method, GVariant* parameters,
                                const char* replyType) {
  return platform::dbusCall(state->connection.get(), state->cancellable, destination, path, interface, method,
                            parameters, replyType);
}

// Runs `body` with the state while its owner lives, and only for signals the
// server itself sent.
template <typename Body>
void withServerSignal(gpointer data, const gchar* sender, GVariant* parameters,
                      const char* type, Body body) {
  // The locked pointer keeps the state alive while the body runs, even if the callback destroys
  // the DbusNotifications object.
  StatePtr state = static_cast<WeakState*>(data)->lock();
  if (!state || !state->ready || state->owner.empty()) return;
  if (!sender || state->owner != sender) return;
  // g_variant_get requires a format that matches the value, so the type is checked before any body
  // unpacks it.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(type))) return;
  body(*state);
}

void onActionInvoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar*, GVariant* parameters, gpointer data) {
  withServerSignal(data, sender, parameters, "(us)", [&](DbusNotificationsState& state) {
    guint32 serverId = 0;
    const gchar* action = nullptr;
    // "&s" borrows the string from parameters instead of copying it; the response built below
    // makes its own copy.
    g_variant_get(parameters, "(u&s)", &serverId, &action);
    for (const auto& [id, shown] : state.shown) {
      if (shown.serverId != serverId) continue;
      NotificationResponse response{action, shown.payload};
      // The callback may show or withdraw notifications: call a copy.
      Notifications::ResponseCallback callback = state.onResponse;
      if (callback) callback(response);
      // The callback may have changed the map, which would invalidate this loop's iterator, so the
      // loop must not continue after it.
      return;
    }
  });
}

void onNotificationClosed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar*, GVariant* parameters, gpointer data) {
  withServerSignal(data, sender, parameters, "(uu)", [&](DbusNotificationsState& state) {
    guint32 serverId = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &serverId, &reason);
    // A closed notification's id means nothing to the server any more; a
    // later show must not replace it.
    std::erase_if(state.shown, [&](const auto& item) { return item.second.serverId == serverId; });
  });
}

// Does its own checks instead of using withServerSignal, because it has to work before ready is
// set and its sender is the bus itself, not the notification server.
void onNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  StatePtr state = static_cast<WeakState*>(data)->lock();
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  if (g_strcmp0(name, kService) != 0) return;
  // When the service leaves the bus the new owner is an empty string, and withServerSignal then
  // ignores signals until another owner appears.
  state->owner = newOwner;
  // A new server knows nothing of the old one's notifications or ids.
  state->shown.clear();
}

void freeWeakState(gpointer data) { delete static_cast<WeakState*>(data); }

// Every subscription gets its own heap-allocated weak pointer, which GLib frees through
// freeWeakState. A strong pointer would form a cycle, since the state holds the connection and the
// connection would hold the state.
guint subscribe(const StatePtr& state, const char* sender, const char* interface,
                const char* member, const char* path, const char* arg0,
                GDBusSignalCallback callback) {
  return g_dbus_connection_signal_subscribe(state->connection.get(), sender, interface, member,
                                            path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback,
                                            new WeakState(state), &freeWeakState);
}

// Returns false, leaving ready unset, when the bus, the capabilities or the owner cannot be
// obtained. The parameters are taken by value because they must survive the suspensions.
Task<bool> initializeState(StatePtr state, std::string defaultActionLabel,
                           Notifications::ResponseCallback onResponse) {
  if (state->connection) throw StateError("Notifications are already initialized");
  state->defaultActionLabel = std::move(defaultActionLabel);
  state->onResponse = std::move(onResponse);

  // Awaiters are named first: g++ 12 mishandles temporaries beside co_await.
  auto connecting = sessionBus(state->cancellable);
  GioResult<ConnectionPtr> bus = co_await connecting;
  if (!bus.value) co_return false;
  state->connection = std::move(bus.value);

  // Watch the owner before asking for it, so that no change slips between.
  state->subscriptions[0] = subscribe(state, kBus, kBus, "NameOwnerChanged", kBusPath, kService,
                                      &onNameOwnerChanged);
  state->subscriptions[1] = subscribe(state, kService, kInterface, "ActionInvoked", kPath,
                                      nullptr, &onActionInvoked);
  state->subscriptions[2] = subscribe(state, kService, kInterface, "NotificationClosed", kPath,
                                      nullptr, &onNotificationClosed);

  auto askCapabilities =
      dbusCall(state, kService, kPath, kInterface, "GetCapabilities", nullptr, "(as)");
  GioResult<VariantPtr> capabilities = co_await askCapabilities;
  if (!capabilities.value) co_return false;
  GVariantIter* iter = nullptr;
  const gchar* capability = nullptr;
  g_variant_get(capabilities.value.get(), "(as)", &iter);
  // The borrowed "&s" strings need no freeing, but the iterator that "(as)" allocated does.
  while (g_variant_iter_loop(iter, "&s", &capability)) {
    if (g_strcmp0(capability, "body-markup") == 0) state->bodyMarkup = true;
  }
  g_variant_iter_free(iter);

  auto askOwner =
      dbusCall(state, kBus, kBusPath, kBus, "GetNameOwner", g_variant_new("(s)", kService), "(s)");
  GioResult<VariantPtr> owner = co_await askOwner;
  if (!owner.value) co_return false;
  const gchar* ownerName = nullptr;
  g_variant_get(owner.value.get(), "(&s)", &ownerName);
  // No suspension lies between these two assignments, so no signal handler can see ready set
  // without the owner.
  state->owner = ownerName;
  state->ready = true;
  co_return true;
}

Task<void> showOn(StatePtr state, NotificationRequest request) {
  if (!state->ready) throw StateError("Notifications are unavailable");
  // Zero asks the server for a new notification; a known server id makes it replace that one in
  // place.
  guint32 replacesId = 0;
  if (auto it = state->shown.find(request.id); it != state->shown.end()) {
    replacesId = it->second.serverId;
  }
  std::string body = state->bodyMarkup ? escapeMarkup(request.body) : request.body;

  // Actions form a flat list of id and label pairs, such as "default", "Open memo", "snooze",
  // "Snooze 1 hr". By the protocol, "default" is the action reported when the user activates the
  // notification itself.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", state->defaultActionLabel.c_str());
  for (const NotificationAction& action : request.actions) {
    g_variant_builder_add(&actions, "s", action.id.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new copies the strings and consumes both builders, so neither needs clearing. The
  // empty string means no icon, and -1 leaves the display time to the server.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", state->applicationName.c_str(),
                                       replacesId, "", request.summary.c_str(), body.c_str(),
                                       &actions, &hints, static_cast<gint32>(-1));

  auto notify = dbusCall(state, kService, kPath, kInterface, "Notify", parameters, "(u)");
  GioResult<VariantPtr> reply = co_await notify;
  if (!reply.value) throw Error("Notification could not be shown: " + reply.error);
  guint32 serverId = 0;
  g_variant_get(reply.value.get(), "(u)", &serverId);
  // Looked up afresh rather than through the earlier iterator, because the map may have changed
  // while the call was suspended. A failed call throws above and leaves any existing entry as it
  // was.
  state->shown[request.id] = {serverId, std::move(request.payload)};
}

// An id that was never shown, or is already withdrawn, ends quietly without a bus call, even when
// initialization failed.
Task<void> withdrawOn(StatePtr state, int id) {
  auto it = state->shown.find(id);
  if (it == state->shown.end() || !state->connection) co_return;
  guint32 serverId = it->second.serverId;
  // Erased before the call goes out, so a second withdraw finds nothing and sends nothing. The
  // server id is copied first because erasing invalidates the iterator.
  state->shown.erase(it);
  // Already gone on the desktop is as good as withdrawn: the reply is not needed.
  auto close = dbusCall(state, kService, kPath, kInterface, "CloseNotification",
                        g_variant_new("(u)", serverId), nullptr);
  co_await close;
}

}  // namespace

std::string platformApplicationName() {
  const char* name = g_get_application_name();
  return name ? name : "";
}

DbusNotifications::DbusNotifications(std::string applicationName)
    : state_(std::make_shared<DbusNotificationsState>(std::move(applicationName))) {}

DbusNotifications::~DbusNotifications() {
  // Coroutines in flight may still hold the state, so it is made inert here instead of being left
  // to its destructor: calls are cancelled, signals stop, the callback is dropped and ready is
  // cleared.
  g_cancellable_cancel(state_->cancellable);
  state_->unsubscribe();
  state_->onResponse = nullptr;
  state_->ready = false;
}

Task<bool> DbusNotifications::initialize(std::string defaultActionLabel,
                                         ResponseCallback onResponse) {
  return initializeState(state_, std::move(defaultActionLabel), std::move(onResponse));
}

Task<void> DbusNotifications::show(NotificationRequest request) {
  return showOn(state_, std::move(request));
}

Task<void> DbusNotifications::withdraw(int id) { return withdrawOn(state_, id); }

}  // namespace corvadel::platform
