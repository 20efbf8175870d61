// The Manager's reminders: the set of active reminders, the set-up of the
// notifications and timers at start, the reconciliation after every task
// reload, a note's changed reminder, the answers to a reminder notification,
// and the start-at-sign-in state read at start.
#include "app/manager/manager_reminders.h"

#include <utility>

#include "app/manager/production_home_state.h"
#include "core/support/async.h"

namespace corvadel::manager {
namespace {

// One hour in microseconds (3,600 s times 1,000,000), the unit nowMicros() returns, so both
// snoozes can add it to the clock directly.
constexpr std::int64_t kSnoozeMicros = 3'600'000'000;

class DesktopReminderTimers final : public ManagerReminderScheduler {
 public:
  DesktopReminderTimers(app::DesktopReminderNotifications& notifications, Executor& executor, const Clock& clock)
      : scheduler_(notifications, executor, clock) {}
  void rescheduleAll(const app::ReminderEntries& entries) override { scheduler_.rescheduleAll(entries); }
  void schedule(const std::string& key, const std::string& title, std::int64_t dueAt) override {
    scheduler_.schedule(key, title, dueAt);
  }
  void cancel(const std::string& key) override { scheduler_.cancel(key); }
  void dispose() override { scheduler_.dispose(); }

 private:
  app::ReminderScheduler scheduler_;
};

// A store write whose outcome nobody waits for: the next refresh shows what the store kept.
Task<void> setReminderDropping(LocalNoteWorker worker, std::string noteId, std::optional<std::int64_t> at) {
  try {
    co_await worker.setReminderAt(std::move(noteId), at);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::unique_ptr<ManagerReminderScheduler> desktopReminderScheduler(app::DesktopReminderNotifications& notifications,
                                                                   Executor& executor, const Clock& clock) {
  return std::make_unique<DesktopReminderTimers>(notifications, executor, clock);
}

// Without an appearance service reminders count as on; a present setting is read afresh at every
// call.
bool ProductionHomeState::_remindersEnabled() const {
  return !services_.appearance || services_.appearance->value().remindersEnabled();
}

// Builds the wanted set from the loaded tasks, notes and metadata: tasks first, with their snooze
// overrides applied, then notes. Neither the current time nor the enabled setting is looked at
// here, so callers filter before arming timers.
app::ReminderEntries ProductionHomeState::_activeReminders() const {
  std::vector<app::ReminderTask> open;
  open.reserve(tasks.size());
  for (const LocalTask& task : tasks) open.push_back({task.taskId(), task.title(), task.dueAt(), task.completed()});
  app::ReminderEntries entries = app::taskReminders(open, taskReminderOverrides);
  for (const ManagerNote& note : notes) {
    const auto found = metadata.find(note.id());
    if (found == metadata.end()) continue;
    const LocalNoteMetadata& meta = found->second;
    // An archived note may still carry a reminder time, but it yields no entry, so the next
    // reconciliation cancels its timer.
    if (!meta.reminderAt() || meta.status() != LocalNoteStatus::active) continue;
    entries.put(note.id(), {note.title(), *meta.reminderAt()});
  }
  return entries;
}

namespace {

app::ReminderEntries schedulable(const app::ReminderEntries& entries, std::int64_t now) {
  app::ReminderEntries due;
  for (const auto& [key, entry] : entries) {
    if (app::reminderSchedulable(key, entry.dueAt, now)) due.put(key, entry);
  }
  return due;
}

}  // namespace

// Runs again on Retry, so each step must stand repetition: old timers go before new ones are made,
// and the settings listener is connected once.
Task<void> ProductionHomeState::_initReminderScheduler() {
  // Taken before the first co_await: the controller may be gone when the coroutine resumes, and
  // then no member may be touched.
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !reminderNotifications) co_return;
  // The callback may outlive the controller inside the notification service.
  auto respond = [this, token = liveness_.token()](const platform::NotificationResponse& response) {
    if (token.alive()) _handleReminderResponse(response);
  };
  try {
    co_await reminderNotifications->initialize(std::move(respond));
  } catch (const std::exception&) {
    // No scheduler is made and nothing is said; one made earlier stays.
    co_return;
  }
  if (!alive.alive()) co_return;
  // Without this a second start would leave two timers for one reminder.
  if (reminderScheduler) reminderScheduler->dispose();
  reminderScheduler = services_.makeReminderScheduler
                          ? services_.makeReminderScheduler(*reminderNotifications)
                          : desktopReminderScheduler(*reminderNotifications, executor_, clock_);
  // Filled even while reminders are off, so that turning them on later has entries to arm.
  activeReminders = _activeReminders();
  const bool enabled = _remindersEnabled();
  if (enabled) reminderScheduler->rescheduleAll(schedulable(activeReminders, clock_.nowMicros()));
  remindersWereEnabled_ = enabled;
  if (!remindersSetting_.connected() && services_.appearance) {
    // Listening leaves the shared settings as they are.
    auto& appearance = const_cast<app::ChangeNotifier<settings::AppearancePreferences>&>(*services_.appearance);
    remindersSetting_ = appearance.signalChanged().connect([this] { _remindersSettingChanged(); });
  }
}

// The signal covers any appearance change, so the last seen value is compared and timers are
// touched only when the reminders setting itself flipped.
void ProductionHomeState::_remindersSettingChanged() {
  if (disposed_ || !reminderScheduler) return;
  const bool enabled = _remindersEnabled();
  if (remindersWereEnabled_ == enabled) return;
  remindersWereEnabled_ = enabled;
  // An empty set clears the timers. Turning on filters again against the present time, since
  // entries may have fallen due meanwhile.
  reminderScheduler->rescheduleAll(enabled ? schedulable(activeReminders, clock_.nowMicros()) : app::ReminderEntries{});
}

// Compares the entries kept from last time with a fresh set: a key that is gone is cancelled, an
// unchanged time is left alone, a new or moved one is scheduled. With reminders off only the kept
// set is replaced.
void ProductionHomeState::_applySyncedReminders() {
  if (!reminderScheduler) return;
  app::ReminderEntries next = _activeReminders();
  if (_remindersEnabled()) {
    for (const auto& [key, entry] : activeReminders) {
      if (!next.find(key)) reminderScheduler->cancel(key);
    }
    const std::int64_t now = clock_.nowMicros();
    for (const auto& [key, entry] : next) {
      const app::ReminderEntry* previous = activeReminders.find(key);
      // Only the time is compared, so a renamed note or task causes no timer call.
      if (previous && previous->dueAt == entry.dueAt) continue;
      if (app::reminderSchedulable(key, entry.dueAt, now)) reminderScheduler->schedule(key, entry.title, entry.dueAt);
    }
  }
  // Last, because both loops above read the old set.
  activeReminders = std::move(next);
}

// Changes one entry without waiting for a reload. The kept set is updated before the scheduler
// check, so it is right even when no timers exist.
void ProductionHomeState::_onMemoReminderChanged(std::string noteId, std::optional<std::int64_t> dueAt) {
  std::string title;
  for (const ManagerNote& note : notes) {
    if (note.id() == noteId) {
      title = note.title();
      break;
    }
  }
  activeReminders.erase(noteId);
  if (dueAt) activeReminders.put(noteId, {title, *dueAt});
  if (!reminderScheduler) return;
  // With reminders off a new time still leads to a cancel, while the entry stays in the kept set.
  if (dueAt && _remindersEnabled()) {
    reminderScheduler->schedule(noteId, title, *dueAt);
  } else {
    reminderScheduler->cancel(noteId);
  }
}

// The payload is the reminder's key: a "task:" prefix marks a task, anything else is taken as a
// note id.
void ProductionHomeState::_handleReminderResponse(const platform::NotificationResponse& response) {
  if (disposed_ || response.payload.empty() || !worker) return;
  const app::ReminderAction action = app::reminderActionFrom(response.actionId);
  const std::string& payload = response.payload;
  if (payload.rfind("task:", 0) == 0) {
    _handleTaskReminder(payload, action);
    return;
  }
  switch (action) {
    case app::ReminderAction::tap:
      return;
    case app::ReminderAction::done:
      _onMemoReminderChanged(payload, std::nullopt);
      // Worker and payload are parameters by value, so the write does not depend on `response`
      // still existing when it resumes.
      spawn(executor_, setReminderDropping(*worker, payload, std::nullopt));
      return;
    case app::ReminderAction::snooze: {
      // Counted from the answer, not from the old due time: due at 9:00 and snoozed at 9:20 gives
      // 10:20.
      const std::int64_t later = clock_.nowMicros() + kSnoozeMicros;
      spawn(executor_, setReminderDropping(*worker, payload, later));
      _onMemoReminderChanged(payload, later);
      return;
    }
  }
}

void ProductionHomeState::_handleTaskReminder(const std::string& payload, app::ReminderAction action) {
  const LocalTask* found = nullptr;
  for (const LocalTask& task : tasks) {
    if (app::taskReminderKey(task.taskId()) == payload) {
      found = &task;
      break;
    }
  }
  if (!found) return;
  // A copy, since `found` points into `tasks` and would dangle if the hook or the toggle replaced
  // that list.
  const LocalTask task = *found;
  switch (action) {
    case app::ReminderAction::tap:
      if (services_.hooks.openMemoById) services_.hooks.openMemoById(task.noteId());
      return;
    case app::ReminderAction::done:
      // A finished task needs no snooze time. The check below keeps Done from toggling a task that
      // is already completed.
      taskReminderOverrides.erase(payload);
      if (!task.completed()) spawn(executor_, _toggleTask(task), liveness_.token());
      return;
    case app::ReminderAction::snooze:
      // The snooze lives in this map and leaves the task's own due time alone. Reconciliation then
      // sees a changed time for the key and schedules it.
      taskReminderOverrides[payload] = clock_.nowMicros() + kSnoozeMicros;
      _applySyncedReminders();
      return;
  }
}

Task<void> ProductionHomeState::_loadStartupState() { co_await _readStartAtSignIn(); }

}  // namespace corvadel::manager
