#include "testing/gtk/notification_test_server.h"

#include <algorithm>
#include <stdexcept>

namespace corvadel::test {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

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

[[noreturn]] void fail(const std::string& what, GError* error) {
  std::string message = what + ": " + (error ? error->message : "unknown failure");
  if (error) g_error_free(error);
  throw std::runtime_error(message);
}

void emit(GDBusConnection* connection, const char* destination, const char* signal,
          GVariant* parameters) {
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(connection, destination, kPath, kInterface, signal,
                                     parameters, &error)) {
    fail(std::string("emitting ") + signal, error);
  }
}

// A round trip to the bus: the bus handles one peer's messages in order, so
// once it answers, everything sent before has been passed on.
void syncWithBus(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) fail("syncing with the bus", error);
  g_variant_unref(reply);
}

}  // namespace

GDBusConnection* openSessionBusConnection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) fail("finding the session bus", error);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) fail("connecting to the session bus", error);
  return connection;
}

NotificationTestServer::NotificationTestServer(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {}

NotificationTestServer::~NotificationTestServer() {
  if (!connection_) return;
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  // Released by a call, so that the name is free once it returns and a
  // server started next can own it.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ReleaseName", g_variant_new("(s)", kName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void NotificationTestServer::start() {
  connection_ = openSessionBusConnection();

  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!node) fail("reading the interface", error);
  static const GDBusInterfaceVTable vtable = {&NotificationTestServer::onMethodCall, nullptr,
                                              nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0],
                                                    &vtable, this, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!registration_) fail("registering the server", error);

  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) fail("owning " + std::string(kName), error);
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1 /* PRIMARY_OWNER */) {
    throw std::runtime_error(std::string(kName) + " is already owned on this bus");
  }
}

std::string NotificationTestServer::uniqueName() const {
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
  GDBusConnection* other = openSessionBusConnection();
  try {
    emit(other, nullptr, "ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
    emit(other, destination.c_str(), "ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
    syncWithBus(other);
  } catch (...) {
    g_object_unref(other);
    throw;
  }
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
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "corvadel-test", "corvadel", "1", "1.2"));
  } else if (name == "Notify") {
    NotifyCall call;
    const gchar *appName, *icon, *summary, *body;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &call.replacesId, &icon, &summary,
                  &body, &actions, &hints, &call.expireTimeout);
    call.appName = appName;
    call.appIcon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) call.actions.emplace_back(action);
    call.hintCount = g_variant_iter_n_children(hints);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);

    // Like a real server: replacing a live notification keeps its id.
    std::uint32_t id = call.replacesId;
    if (id == 0 || std::find(self->live_.begin(), self->live_.end(), id) == self->live_.end()) {
      id = self->nextId_++;
      self->live_.push_back(id);
    }
    self->notifyCalls_.push_back(std::move(call));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    self->closeCalls_.push_back(id);
    auto it = std::find(self->live_.begin(), self->live_.end(), id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (it != self->live_.end()) {
      self->live_.erase(it);
      // 3: closed by a call to CloseNotification.
      g_dbus_connection_emit_signal(self->connection_, nullptr, kPath, kInterface,
                                    "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    }
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "Unknown method");
  }
}

}  // namespace corvadel::test
