/*
 * Turns a due reminder into a platform notification request and passes withdrawals on. The result
 * of initialize is kept and gates showDue, while cancel reaches the service whatever that result
 * was.
 */
#include "app/desktop/desktop_reminder_notifications.h"

#include <utility>

#include "app/desktop/reminders.h"
#include "core/support/errors.h"

namespace corvadel::app {

DesktopReminderNotifications::DesktopReminderNotifications(platform::Notifications& service)
    : service_(service) {}

Task<bool> DesktopReminderNotifications::initialize(ResponseCallback onResponse) {
  available_ = co_await service_.initialize("Open memo", std::move(onResponse));
  co_return available_;
}

Task<void> DesktopReminderNotifications::showDue(std::int64_t dueAt, std::string title,
                                                 std::string key, int notificationId) {
  // Thrown inside a coroutine, so the error reaches whoever awaits the task.
  if (!available_) throw StateError("Notifications are unavailable");
  platform::NotificationRequest request;
  request.id = notificationId;
  request.summary = reminderNoticeTitle(dueAt);
  // A memo may have no title; the placeholder keeps the notice from showing an empty body.
  request.body = title.empty() ? "Untitled memo" : std::move(title);
  request.payload = std::move(key);
  request.actions = {{"snooze", "Snooze 1 hr"}, {"done", "Done"}};
  // Nothing of this object is touched once the service has the request, so
  // a show in flight survives this object's end.
  co_await service_.show(std::move(request));
}

Task<void> DesktopReminderNotifications::cancel(int notificationId) {
  co_await service_.withdraw(notificationId);
}

}  // namespace corvadel::app
