// The reminder timers as the Manager's controller drives them: one timer per
// reminder key, behind an interface so that the controller's reconciliation
// can be watched without real timers.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/desktop/desktop_reminder_notifications.h"
#include "app/desktop/reminder_scheduler.h"
#include "app/desktop/reminders.h"
#include "core/support/executor.h"
#include "core/support/time.h"

namespace corvadel::manager {

class ManagerReminderScheduler {
 public:
  virtual ~ManagerReminderScheduler() = default;
  // As app::ReminderScheduler's members of the same names.
  virtual void rescheduleAll(const app::ReminderEntries& entries) = 0;
  virtual void schedule(const std::string& key, const std::string& title, std::int64_t dueAt) = 0;
  virtual void cancel(const std::string& key) = 0;
  virtual void dispose() = 0;
};

// The real timers: an app::ReminderScheduler over `notifications`, all
// borrowed and outliving it.
std::unique_ptr<ManagerReminderScheduler> desktopReminderScheduler(app::DesktopReminderNotifications& notifications,
                                                                   Executor& executor, const Clock& clock);

}  // namespace corvadel::manager
