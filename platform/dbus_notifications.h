// Desktop notifications over the D-Bus session bus, spoken to the service
// "org.freedesktop.Notifications" as the Desktop Notifications protocol
// defines it.
//
// Answers are taken only from the unique bus name that owns the service, and
// only for notifications this object created: anyone on the session bus can
// send an ActionInvoked signal, and it would otherwise act on reminders.
// The body is escaped when the server reads markup in it, so the user's text
// shows as typed.
//
// Threading: as `Notifications`; create, use and destroy it on the GTK main
// thread. Destroying it cancels calls in flight and stops all callbacks.
#pragma once

#include <memory>
#include <string>

#include "platform/notifications.h"

namespace corvadel::platform {

namespace detail {
struct DbusNotificationsState;
}  // namespace detail

// The application name GLib reports for this program, or "" when none is set.
std::string platformApplicationName();

class DbusNotifications final : public Notifications {
 public:
  // `applicationName` is sent with every notification.
  explicit DbusNotifications(std::string applicationName = platformApplicationName());
  ~DbusNotifications() override;

  Task<bool> initialize(std::string defaultActionLabel, ResponseCallback onResponse) override;
  Task<void> show(NotificationRequest request) override;
  Task<void> withdraw(int id) override;

 private:
  // Shared with the calls in flight, which may outlive this object.
  std::shared_ptr<detail::DbusNotificationsState> state_;
};

}  // namespace corvadel::platform
