/*
 * Puts a D-Bus object and a well-known name on the session bus over a connection of its own, and
 * takes them down again. Serving opens the connection, registers the object and then claims the
 * name, recording each step in a BusServing that stopServing later undoes. GLib errors become
 * std::runtime_error through failWith, except during teardown, which ignores them.
 */
#include "testing/gtk/bus_server.h"

#include <stdexcept>
#include <string>

#include "testing/gtk/notification_test_server.h"

namespace corvadel::test {

namespace {

// Blocks for at most 5 seconds. The caller owns the returned reply and must unref it; a failed
// call throws, so the result is never null.
GVariant* callBus(GDBusConnection* connection, const char* method, GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, parameters,
                                                G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                &error);
  if (!reply) failWith(std::string("calling the bus's ") + method, error);
  return reply;
}

}  // namespace

// Frees the error before throwing, so callers must not touch it afterwards. A null error is
// accepted.
void failWith(const std::string& what, GError* error) {
  std::string message = what + ": " + (error ? error->message : "unknown failure");
  if (error) g_error_free(error);
  throw std::runtime_error(message);
}

// Builds a private connection instead of GLib's shared one, so stopServing can close it without
// cutting off other users of the bus in this process.
GDBusConnection* openSessionBusConnection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) failWith("finding the session bus", error);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Freed before the check, because failWith throws and would skip it.
  g_free(address);
  if (!connection) failWith("connecting to the session bus", error);
  return connection;
}

// The object is registered before the name is requested, so whoever sees the name appear finds the
// object already there.
BusServing serveOnSessionBus(const char* name, const char* path, const char* introspection,
                             const GDBusInterfaceVTable* vtable, gpointer self) {
  BusServing serving;
  serving.connection = openSessionBusConnection();
  try {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
    if (!node) failWith("reading the interface", error);
    serving.registration =
        g_dbus_connection_register_object(serving.connection, path, node->interfaces[0], vtable, self, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!serving.registration) failWith(std::string("registering ") + path, error);
    GVariant* reply = callBus(serving.connection, "RequestName", g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */),
                              "(u)");
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // With DO_NOT_QUEUE, a name held by another connection answers 3 (exists) rather than 2
    // (queued), and ends here.
    if (result != 1 /* PRIMARY_OWNER */) throw std::runtime_error(std::string(name) + " is already owned on this bus");
  } catch (...) {
    // Undoes whichever steps were reached; registration is still 0 if registering failed.
    stopServing(serving, name);
    throw;
  }
  return serving;
}

// Resets the struct at the end, so a second call returns at once.
void stopServing(BusServing& serving, const char* name) {
  if (!serving.connection) return;
  if (serving.registration) g_dbus_connection_unregister_object(serving.connection, serving.registration);
  GVariant* reply = g_dbus_connection_call_sync(serving.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                nullptr);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_close_sync(serving.connection, nullptr, nullptr);
  g_object_unref(serving.connection);
  serving = {};
}

// The bus handles a connection's messages in order, so once this reply arrives it has processed
// everything sent earlier on that connection.
void syncWithBus(GDBusConnection* connection) { g_variant_unref(callBus(connection, "GetId", nullptr, "(s)")); }

}  // namespace corvadel::test
