// What the tests' D-Bus servers share: serving one object under a well-known
// name on the session bus the tests run with (scripts/test starts a private
// one), and waiting until the bus has passed on what a connection sent.
#pragma once

#include <gio/gio.h>

#include <string>

namespace corvadel::test {

// Throws std::runtime_error with `what` and the error's message, freeing it.
[[noreturn]] void failWith(const std::string& what, GError* error);

struct BusServing {
  GDBusConnection* connection = nullptr;
  guint registration = 0;
};

// On a new private connection: registers the first interface of
// `introspection` at `path` with `vtable` and `self`, then owns `name`.
// Calls are served from the calling thread's default main context. Throws
// std::runtime_error when any step fails or the name is owned already.
BusServing serveOnSessionBus(const char* name, const char* path, const char* introspection,
                             const GDBusInterfaceVTable* vtable, gpointer self);

// Unregisters, gives up the name (by a call, so the name is free when this
// returns) and closes the connection. Does nothing for an empty serving.
void stopServing(BusServing& serving, const char* name);

// A round trip to the bus: it handles one peer's messages in order, so once
// it answers, everything sent before has been passed on. Throws
// std::runtime_error.
void syncWithBus(GDBusConnection* connection);

}  // namespace corvadel::test
