/*
 * Keeps the pending reminders in a map by key, each paired with a queued time-out that carries the
 * key and a serial number. Replacing or cancelling a reminder changes only the map: the old
 * time-out still runs, finds its key gone or its serial different, and does nothing. A time-out
 * that still matches either queues the next wait step or removes the entry and starts showing the
 * notification.
 */
#include "app/desktop/reminder_scheduler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <utility>

#include "core/support/utf16.h"

namespace corvadel::app {

struct ReminderScheduler::Timers {
  Timers(DesktopReminderNotifications& n, Executor& e, const Clock& c)
      : notifications(n), executor(e), clock(c) {}

  struct Timer {
    std::string title;
    std::int64_t dueAt = 0;
    // Tells this timer's queued time-out from those of timers it replaced.
    std::uint64_t serial = 0;
  };

  DesktopReminderNotifications& notifications;
  Executor& executor;
  const Clock& clock;
  std::map<std::string, Timer> byKey;
  // Not reset by dispose, so a key scheduled again afterwards cannot match a time-out queued
  // before it.
  std::uint64_t nextSerial = 1;
};

namespace {

// The strings are taken by value because the coroutine outlives the call that spawned it.
Task<void> showDropping(DesktopReminderNotifications& notifications, std::int64_t dueAt,
                        std::string title, std::string key, int id) {
  try {
    co_await notifications.showDue(dueAt, std::move(title), std::move(key), id);
  } catch (const std::exception&) {
    // A reminder that cannot be shown is not retried and not reported.
  }
}

Task<void> withdraw(DesktopReminderNotifications& notifications, int id) {
  try {
    co_await notifications.cancel(id);
  } catch (const std::exception&) {
  }
}

}  // namespace

ReminderScheduler::ReminderScheduler(DesktopReminderNotifications& notifications,
                                     Executor& executor, const Clock& clock)
    : timers_(std::make_shared<Timers>(notifications, executor, clock)) {}

ReminderScheduler::~ReminderScheduler() { dispose(); }

void ReminderScheduler::rescheduleAll(const ReminderEntries& entries) {
  dispose();
  for (const auto& [key, entry] : entries) _startTimer(key, entry.title, entry.dueAt);
}

void ReminderScheduler::schedule(const std::string& key, const std::string& title,
                                 std::int64_t dueAt) {
  timers_->byKey.erase(key);
  _startTimer(key, title, dueAt);
}

void ReminderScheduler::cancel(const std::string& key) {
  timers_->byKey.erase(key);
  spawn(timers_->executor, withdraw(timers_->notifications, idForNote(key)));
}

void ReminderScheduler::_startTimer(const std::string& key, const std::string& title,
                                    std::int64_t dueAt) {
  std::uint64_t serial = timers_->nextSerial++;
  timers_->byKey.insert_or_assign(key, Timers::Timer{title, dueAt, serial});
  wait(timers_, key, serial);
}

void ReminderScheduler::dispose() { timers_->byKey.clear(); }

void ReminderScheduler::wait(const std::shared_ptr<Timers>& timers, const std::string& key,
                             std::uint64_t serial) {
  const Timers::Timer& timer = timers->byKey.at(key);
  // A due time in the past gives a wait of 0, which still goes through the executor. With 1,500
  // microseconds left the wait is 2 ms; with ten minutes left it is cut to 30,000 ms.
  std::int64_t leftMicros = std::max<std::int64_t>(timer.dueAt - timers->clock.nowMicros(), 0);
  // Rounded up, so that a step never ends before the due time.
  std::int64_t waitMs = std::min(leftMicros / 1000 + (leftMicros % 1000 != 0), kMaxWaitMs);
  std::weak_ptr<Timers> weak = timers;
  timers->executor.postDelayed(std::chrono::milliseconds(waitMs),
                               [weak, key, serial] { fireWhenDue(weak, key, serial); });
}

void ReminderScheduler::fireWhenDue(const std::weak_ptr<Timers>& weak, const std::string& key,
                                    std::uint64_t serial) {
  std::shared_ptr<Timers> timers = weak.lock();
  if (!timers) return;
  auto it = timers->byKey.find(key);
  // If "n1" is scheduled twice with serials 1 and 2, the time-out carrying 1 finds 2 here and
  // stops.
  if (it == timers->byKey.end() || it->second.serial != serial) return;
  // Not due yet: the step was a capped one, or the wall clock was set back. The serial stays the
  // same, as this is still the same timer.
  if (timers->clock.nowMicros() < it->second.dueAt) {
    wait(timers, key, serial);
    return;
  }
  // Moved out before the erase destroys the entry. `key` belongs to the queued callback, not to
  // the map, so it stays valid below.
  Timers::Timer timer = std::move(it->second);
  timers->byKey.erase(it);
  spawn(timers->executor,
        showDropping(timers->notifications, timer.dueAt, std::move(timer.title), key,
                     idForNote(key)));
}

int ReminderScheduler::idForNote(std::string_view key) {
  std::uint32_t h = 0;
  // Unsigned arithmetic wraps and the mask keeps 31 bits, so the result fits a positive int. For
  // "ab": 97 * 31 + 98 = 3105.
  for (char16_t unit : text::toUtf16(key)) h = (h * 31u + unit) & 0x7FFF'FFFFu;
  return h == 0 ? 1 : static_cast<int>(h);
}

}  // namespace corvadel::app
