/*
 * Builds the set of task reminders and holds the rules for scheduling them, wording their notice
 * and reading the answer. The entries live in a vector searched from the front, which keeps
 * insertion order at the cost of a linear lookup. The "task:" prefix is used both to build task
 * keys and to tell them from note keys.
 */
#include "app/desktop/reminders.h"

#include <ctime>

namespace corvadel::app {

namespace {

constexpr std::string_view kTaskKeyPrefix = "task:";

// Whole seconds at or before `micros`, also for times before the epoch.
std::time_t floorSeconds(std::int64_t micros) {
  // Division truncates toward zero, so negative times need a correction: -500,000 gives 0 with a
  // negative remainder, and becomes -1.
  std::int64_t seconds = micros / 1'000'000;
  if (micros % 1'000'000 < 0) --seconds;
  return static_cast<std::time_t>(seconds);
}

}  // namespace

ReminderEntries::ReminderEntries(std::initializer_list<Item> items) {
  // Goes through put so that a key listed twice ends up once, in its first place with its last
  // entry.
  for (const Item& item : items) put(item.first, item.second);
}

void ReminderEntries::put(std::string key, ReminderEntry entry) {
  for (Item& item : items_) {
    if (item.first == key) {
      item.second = std::move(entry);
      return;
    }
  }
  items_.emplace_back(std::move(key), std::move(entry));
}

bool ReminderEntries::erase(std::string_view key) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == key) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

const ReminderEntry* ReminderEntries::find(std::string_view key) const {
  for (const Item& item : items_) {
    if (item.first == key) return &item.second;
  }
  return nullptr;
}

std::string taskReminderKey(std::string_view taskId) {
  std::string key(kTaskKeyPrefix);
  key += taskId;
  return key;
}

ReminderEntries taskReminders(const std::vector<ReminderTask>& tasks,
                              const std::map<std::string, std::int64_t>& overrides) {
  ReminderEntries entries;
  for (const ReminderTask& task : tasks) {
    // Checked before the overrides, so a completed task gets no reminder even when it was snoozed.
    if (task.completed) continue;
    std::string key = taskReminderKey(task.id);
    std::optional<std::int64_t> due = task.dueAt;
    // Looked up by task, so an override whose task is not in the list has no effect.
    if (auto it = overrides.find(key); it != overrides.end()) due = it->second;
    if (!due) continue;
    entries.put(std::move(key), ReminderEntry{"Task: " + task.title, *due});
  }
  return entries;
}

bool reminderSchedulable(std::string_view key, std::int64_t dueAt, std::int64_t now) {
  if (key.starts_with(kTaskKeyPrefix)) return dueAt > now;
  return true;
}

std::string reminderNoticeTitle(std::int64_t dueAt) {
  std::time_t seconds = floorSeconds(dueAt);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Hour 0 and hour 12 both become 12, and 13 becomes 1.
  int hour12 = local.tm_hour % 12;
  if (hour12 == 0) hour12 = 12;
  std::string text = "Reminder \u00B7 ";
  text += std::to_string(hour12);
  text += ':';
  // Minute 5 must read "05". Seconds are dropped, not rounded.
  if (local.tm_min < 10) text += '0';
  text += std::to_string(local.tm_min);
  text += local.tm_hour >= 12 ? " PM" : " AM";
  return text;
}

ReminderAction reminderActionFrom(std::string_view actionId) {
  // The comparison is exact, so "Snooze" counts as a tap.
  if (actionId == "snooze") return ReminderAction::snooze;
  if (actionId == "done") return ReminderAction::done;
  return ReminderAction::tap;
}

}  // namespace corvadel::app
