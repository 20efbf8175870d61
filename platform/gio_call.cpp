/*
 * Builds awaiters for two GIO operations by pairing a start lambda with a finish lambda:
 * GioAwaiter runs the first when the coroutine suspends and the second when GIO calls back. A
 * failure comes back as a null value with the error's text rather than as an exception, so
 * awaiting code has to test the value first.
 */
#include "platform/gio_call.h"

namespace corvadel::platform {

std::string takeGErrorMessage(GError* error) {
  std::string message = error ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return message;
}

GioAwaiter<GVariantPtr> dbusCall(GDBusConnection* connection, GCancellable* cancellable, const char* destination,
                                 const char* path, const char* interface, const char* method, GVariant* parameters,
                                 const char* replyType) {
  // Copied: the call starts only once the coroutine suspends.
  std::string to = destination ? destination : "";
  // These three must not be null, unlike the destination and the reply type.
  std::string at = path, on = interface, name = method;
  std::string type = replyType ? replyType : "";
  // Sinking the floating reference makes this code an owner, so the parameters are released even
  // when the awaiter is never awaited.
  if (parameters) g_variant_ref_sink(parameters);
  GVariantPtr held(parameters);
  // std::function needs a copyable callable and GVariantPtr is move-only, hence the shared holder.
  auto shared = std::make_shared<GVariantPtr>(std::move(held));
  return GioAwaiter<GVariantPtr>(
      [=](GAsyncReadyCallback done, gpointer data) {
        // An empty string turns back into the null it came from. The connection and cancellable
        // are captured as bare pointers and must still be valid when the coroutine suspends.
        g_dbus_connection_call(connection, to.empty() ? nullptr : to.c_str(), at.c_str(), on.c_str(), name.c_str(),
                               shared->get(), type.empty() ? nullptr : G_VARIANT_TYPE(type.c_str()),
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable, done, data);
      },
      [](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) return GioResult<GVariantPtr>{nullptr, takeGErrorMessage(error)};
        return GioResult<GVariantPtr>{GVariantPtr(reply), {}};
      });
}

GioAwaiter<GDBusConnectionPtr> sessionBus(GCancellable* cancellable) {
  return GioAwaiter<GDBusConnectionPtr>(
      [=](GAsyncReadyCallback done, gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, cancellable, done, data); },
      [](GObject*, GAsyncResult* result) {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        if (!connection) return GioResult<GDBusConnectionPtr>{nullptr, takeGErrorMessage(error)};
        return GioResult<GDBusConnectionPtr>{GDBusConnectionPtr(connection), {}};
      });
}

}  // namespace corvadel::platform
