// The reminder set the Manager builds and the pure rules around it: which
// reminders may be scheduled, what a due notification says, and what the
// user's answer to it means. Everything here is a plain function of its
// arguments, safe to call from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvadel::app {

// What one reminder shows and when: for a note its title (possibly empty),
// for a task "Task: " and the task's title. `dueAt` is in UTC microseconds.
struct ReminderEntry {
  std::string title;
  std::int64_t dueAt = 0;

  friend bool operator==(const ReminderEntry&, const ReminderEntry&) = default;
};

// Reminder key -> entry, iterated in insertion order, at most one entry per
// key. A key is a note id, or "task:" followed by a task id.
class ReminderEntries {
 public:
  using Item = std::pair<std::string, ReminderEntry>;
  using const_iterator = std::vector<Item>::const_iterator;

  ReminderEntries() = default;
  ReminderEntries(std::initializer_list<Item> items);

  // Replaces the entry of `key` in place, or appends it when the key is new.
  void put(std::string key, ReminderEntry entry);
  // Removes the entry of `key`; true when there was one.
  bool erase(std::string_view key);
  // The entry of `key`, or nullptr. Valid until the next change.
  const ReminderEntry* find(std::string_view key) const;

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }

  friend bool operator==(const ReminderEntries&, const ReminderEntries&) = default;

 private:
  std::vector<Item> items_;
};

// The part of a linked task that reminders need.
struct ReminderTask {
  std::string id;
  std::string title;
  std::optional<std::int64_t> dueAt;
  bool completed = false;
};

// The key of a task's reminder: "task:" followed by the task id.
std::string taskReminderKey(std::string_view taskId);

// One entry per open task that has a due time or an override, in list order;
// an override (a snoozed time, by key) takes the place of the task's due time.
ReminderEntries taskReminders(const std::vector<ReminderTask>& tasks,
                              const std::map<std::string, std::int64_t>& overrides);

// A task reminder is scheduled only while it lies strictly ahead of `now`; a
// note reminder always is, so one that fell due while nothing ran shows at once.
bool reminderSchedulable(std::string_view key, std::int64_t dueAt, std::int64_t now);

// "Reminder · " and the due time in the process's local time zone as h:mm AM/PM.
std::string reminderNoticeTitle(std::int64_t dueAt);

// The user's answer to a reminder notification, in this order.
enum class ReminderAction { snooze, done, tap };

// "snooze" and "done" are the notification's buttons; any other id, the empty
// one included, is a click on the notification itself.
ReminderAction reminderActionFrom(std::string_view actionId);

}  // namespace corvadel::app
