// A desktop notification server for tests on the session bus the tests run
// with (scripts/test starts a private one). It owns
// "org.freedesktop.Notifications" from `start` until it is destroyed, records
// every call it receives and sends the signals a test asks for. Its method
// calls are served from the thread-default main context of the thread that
// called `start`, so a test must run that context (for example while it
// waits for a task) for the calls to be answered.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvadel::test {

// The arguments of one Notify call, as received.
struct NotifyCall {
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string appIcon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::size_t hintCount = 0;
  std::int32_t expireTimeout = 0;
  // The id the server answered with.
  std::uint32_t answeredId = 0;
};

class NotificationTestServer {
 public:
  explicit NotificationTestServer(std::vector<std::string> capabilities = {"actions", "body"});
  NotificationTestServer(const NotificationTestServer&) = delete;
  NotificationTestServer& operator=(const NotificationTestServer&) = delete;
  // Gives up the name and leaves the bus.
  ~NotificationTestServer();

  // Connects to the session bus and owns the name; returns once the bus has
  // granted it. Throws std::runtime_error when it cannot.
  void start();

  // The server's unique bus name.
  std::string uniqueName() const;

  const std::vector<NotifyCall>& notifyCalls() const { return notifyCalls_; }
  // The ids passed to CloseNotification, in order.
  const std::vector<std::uint32_t>& closeCalls() const { return closeCalls_; }

  // Sends ActionInvoked for notification `id` from the server itself.
  void emitActionInvoked(std::uint32_t id, const std::string& actionKey);
  // Sends NotificationClosed for notification `id` from the server itself.
  void emitNotificationClosed(std::uint32_t id, std::uint32_t reason);
  // Sends ActionInvoked from another connection that does not own the name,
  // both to everyone and addressed to `destination`; returns once the bus has
  // passed both on, so anything the server sends afterwards arrives later.
  void emitActionInvokedFromOtherSender(std::uint32_t id, const std::string& actionKey,
                                        const std::string& destination);

 private:
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);

  std::vector<std::string> capabilities_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::uint32_t nextId_ = 1;
  std::vector<std::uint32_t> live_;
  std::vector<NotifyCall> notifyCalls_;
  std::vector<std::uint32_t> closeCalls_;
};

// A new private connection to the session bus, for tests that need a second
// peer. Throws std::runtime_error when it cannot connect.
GDBusConnection* openSessionBusConnection();

}  // namespace corvadel::test
