/*
 * Plays the desktop's notification service on D-Bus. After start has registered the object, GLib
 * hands incoming calls to onMethodCall, which records Notify and CloseNotification, keeps the list
 * of live ids and answers. The emit methods go the other way: they send a signal and then make a
 * round trip, so the bus has passed it on when they return. Those that use the server's own
 * connection need start to have succeeded.
 */
#include "testing/gtk/notification_test_server.h"

#include "testing/gtk/bus_server.h"

#include <algorithm>
#include <stdexcept>

namespace corvadel::test {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// GDBus checks the argument types of incoming calls against this description before the handler
// sees them, so the types here and the format strings in onMethodCall have to change together.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// A null `destination` broadcasts the signal. `parameters` may be a floating variant, which the
// emission consumes. Failure ends in failWith, so this either sends or throws.
void emit(GDBusConnection* connection, const char* destination, const char* signal,
          GVariant* parameters) {
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(connection, destination, kPath, kInterface, signal,
                                     parameters, &error)) {
    failWith(std::string("emitting ") + signal, error);
  }
}

}  // namespace

NotificationTestServer::NotificationTestServer(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {}

// Without a successful start the connection is still null, and stopServing then does nothing.
NotificationTestServer::~NotificationTestServer() {
  BusServing serving{connection_, registration_};
  stopServing(serving, kName);
}

void NotificationTestServer::start() {
  // Only the method handler is set, as the interface has no properties. `this` becomes the
  // handler's data, so the object must keep its address while it serves; the deleted copy
  // operations see to that.
  static const GDBusInterfaceVTable vtable = {&NotificationTestServer::onMethodCall, nullptr,
                                              nullptr, {}};
  const BusServing serving = serveOnSessionBus(kName, kPath, kIntrospection, &vtable, this);
  connection_ = serving.connection;
  registration_ = serving.registration;
}

std::string NotificationTestServer::uniqueName() const {
  // Empty until start has succeeded.
  return connection_ ? g_dbus_connection_get_unique_name(connection_) : "";
}

void NotificationTestServer::emitActionInvoked(std::uint32_t id, const std::string& actionKey) {
  emit(connection_, nullptr, "ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
  syncWithBus(connection_);
}

void NotificationTestServer::emitNotificationClosed(std::uint32_t id, std::uint32_t reason) {
  emit(connection_, nullptr, "NotificationClosed", g_variant_new("(uu)", id, reason));
  syncWithBus(connection_);
}

void NotificationTestServer::emitActionInvokedFromOtherSender(std::uint32_t id,
                                                              const std::string& actionKey,
                                                              const std::string& destination) {
  // A second connection has a unique name of its own, so receivers can tell this sender from the
  // server.
  GDBusConnection* other = openSessionBusConnection();
  try {
    emit(other, nullptr, "ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
    // Sent again with an address because the bus delivers a signal addressed to a peer even
    // without a matching subscription, while a broadcast needs one.
    emit(other, destination.c_str(), "ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
    syncWithBus(other);
  } catch (...) {
    g_object_unref(other);
    throw;
  }
  // Closing takes this peer off the bus at once, whoever else may still hold a reference.
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
}

void NotificationTestServer::onMethodCall(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<NotificationTestServer*>(data);
  std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& c : self->capabilities_) g_variant_builder_add(&builder, "s", c.c_str());
    // Building the tuple uses up the builder, so it needs no end or clear of its own.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "corvadel-test", "corvadel", "1", "1.2"));
  } else if (name == "Notify") {
    NotifyCall call;
    const gchar *appName, *icon, *summary, *body;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The "&s" strings point into `parameters` and are copied below; the two iterators are
    // allocated here and must be freed.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &call.replacesId, &icon, &summary,
                  &body, &actions, &hints, &call.expireTimeout);
    call.appName = appName;
    call.appIcon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) call.actions.emplace_back(action);
    // Only the number of hints is kept, not their keys or values.
    call.hintCount = g_variant_iter_n_children(hints);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);

    // Like a real server: replacing a live notification keeps its id.
    std::uint32_t id = call.replacesId;
    // An id is kept only while it is live. A first Notify with replacesId 0 gets 1, and one with
    // replacesId 1 gets 1 again; after CloseNotification(1), a Notify with replacesId 1 gets 2. An
    // id never given out, such as 7, is also answered with the next new one.
    if (id == 0 || std::find(self->live_.begin(), self->live_.end(), id) == self->live_.end()) {
      id = self->nextId_++;
      self->live_.push_back(id);
    }
    call.answeredId = id;
    self->notifyCalls_.push_back(std::move(call));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    self->closeCalls_.push_back(id);
    auto it = std::find(self->live_.begin(), self->live_.end(), id);
    // The reply goes out before the signal on the same connection, so the caller gets its answer
    // first. `it` stays valid, since nothing changes live_ in between.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Closing an unknown or already closed id is recorded and answered, but sends no signal.
    if (it != self->live_.end()) {
      self->live_.erase(it);
      // 3: closed by a call to CloseNotification.
      g_dbus_connection_emit_signal(self->connection_, nullptr, kPath, kInterface,
                                    "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    }
  } else {
    // GDBus itself refuses methods that the description lacks, so this answers only one described
    // there without a branch here.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "Unknown method");
  }
}

}  // namespace corvadel::test
