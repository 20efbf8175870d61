// The desktop notification of a due reminder: "Reminder · h:mm AM/PM", the
// memo's title, a click that opens the memo and the buttons "Snooze 1 hr" and
// "Done". The user's answers go to the callback given to `initialize`.
//
// Threading: the GTK main thread only, like the `platform::Notifications` it
// shows through, which must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/support/task.h"
#include "platform/notifications.h"

namespace corvadel::app {

class DesktopReminderNotifications {
 public:
  using ResponseCallback = std::function<void(const platform::NotificationResponse&)>;

  explicit DesktopReminderNotifications(platform::Notifications& service);
  DesktopReminderNotifications(const DesktopReminderNotifications&) = delete;
  DesktopReminderNotifications& operator=(const DesktopReminderNotifications&) = delete;

  // Connects to the notification service; `onResponse` receives every click
  // on a reminder notification or its buttons, with the reminder key as the
  // payload. Completes with `available`.
  Task<bool> initialize(ResponseCallback onResponse);

  // False until `initialize` succeeded.
  bool available() const noexcept { return available_; }

  // Shows the reminder `key` under `notificationId`, replacing what was shown
  // under that id. Fails with StateError "Notifications are unavailable"
  // while not `available`, and with the service's failure otherwise.
  Task<void> showDue(std::int64_t dueAt, std::string title, std::string key, int notificationId);

  // Withdraws notification `notificationId` if it is showing and forgets it.
  Task<void> cancel(int notificationId);

 private:
  platform::Notifications& service_;
  bool available_ = false;
};

}  // namespace corvadel::app
