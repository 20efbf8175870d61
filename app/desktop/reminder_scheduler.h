// One one-shot timer per reminder key; when a reminder falls due its desktop
// notification is shown through `DesktopReminderNotifications`.
//
// A timer waits in steps of at most `kMaxWaitMs` and reads the wall clock
// after each: a single long main-loop time-out would overflow after about
// 49.7 days and runs on a clock that stops while the machine sleeps, so it
// would fire early or very late. A reminder therefore never shows before its
// due time, and at most one step after it.
//
// Threading: the thread that runs `executor` (the Manager's main thread);
// timers fire there and never overlap another callback. The notifications
// object, the executor and the clock must outlive the scheduler and the
// notifications it has started to show or withdraw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/desktop_reminder_notifications.h"
#include "app/desktop/reminders.h"
#include "core/support/executor.h"
#include "core/support/task.h"
#include "core/support/time.h"

namespace corvadel::app {

class ReminderScheduler {
 public:
  static constexpr std::int64_t kMaxWaitMs = 30'000;

  ReminderScheduler(DesktopReminderNotifications& notifications, Executor& executor,
                    const Clock& clock = systemClock());
  ReminderScheduler(const ReminderScheduler&) = delete;
  ReminderScheduler& operator=(const ReminderScheduler&) = delete;
  // Stops every timer, as `dispose`.
  ~ReminderScheduler();

  // Stops every timer, then starts one per entry in the entries' order.
  void rescheduleAll(const ReminderEntries& entries);
  // Replaces the timer of `key`.
  void schedule(const std::string& key, const std::string& title, std::int64_t dueAt);
  // Stops the timer of `key` and withdraws its notification, also one that
  // is already showing because its timer fired.
  void cancel(const std::string& key);
  // Replaces the timer of `key` with one that fires at `dueAt`, at once when
  // that has passed. When it fires the key leaves the scheduler and the
  // notification is shown without waiting; a failure to show is dropped.
  void _startTimer(const std::string& key, const std::string& title, std::int64_t dueAt);
  // Stops every timer; notifications already showing stay.
  void dispose();

  // The notification id of a reminder key: a positive number below 2^31, the
  // same for the same key.
  static int idForNote(std::string_view key);

 private:
  struct Timers;
  static void wait(const std::shared_ptr<Timers>& timers, const std::string& key,
                   std::uint64_t serial);
  static void fireWhenDue(const std::weak_ptr<Timers>& weak, const std::string& key,
                          std::uint64_t serial);

  // Shared with the queued time-outs, which find it gone once the scheduler is.
  std::shared_ptr<Timers> timers_;
};

}  // namespace corvadel::app
