/*
 * Checks the reminder rules and the notification ids against tables of cases, with a trace that
 * names the failing row. The title tests change the process's TZ, so their fixture saves it before
 * each test and puts it back afterwards. The remaining tests need no set-up, and their instants
 * carry an explicit offset, so the local zone does not affect them.
 */
#include "app/desktop/reminders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/desktop/reminder_scheduler.h"
#include "core/support/time.h"

namespace corvadel::app {
namespace {

// The text must be a valid instant, since the parsed optional is dereferenced without a check.
std::int64_t at(const char* iso) { return *tryParseIso8601(iso); }

TEST(ReminderIds, SameKeyGivesSamePositiveIdBelow2To31) {
  struct Case {
    std::string key;
    int id;
  };
  // The expected numbers follow h * 31 + unit. The surrogate pair is 55357 and 56832, and 55357 *
  // 31 + 56832 = 1772899.
  const Case cases[] = {
      {"", 1},
      {"a", 97},
      {"ab", 3105},
      {std::string("\0", 1), 1},           // a hash of 0 becomes 1
      {"\xC3\xA9", 233},                   // counted in UTF-16 code units
      {"\xF0\x9F\x98\x80", 1772899},       // a surrogate pair is two units
      {"3f2a9c0d4b1e4f6a8c7d2e1f0a9b8c7d", 588394769},
      {"task:0f8fad5b-d9cb-469f-a165-70867728950e", 767880067},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ReminderScheduler::idForNote(c.key), c.id);
    // A separate string with the same contents must give the same id.
    EXPECT_EQ(ReminderScheduler::idForNote(c.key), ReminderScheduler::idForNote(std::string(c.key)));
  }
}

class ReminderNoticeTitleTest : public ::testing::Test {
 protected:
  // Only saves the value; the test sets a zone for each case itself.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    // localtime_r is not required to notice a changed TZ by itself, so tzset has to follow each
    // setenv.
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(ReminderNoticeTitleTest, ShowsLocalTimeAsHourMinuteAmPm) {
  struct Case {
    const char* zone;
    const char* instant;
    const char* title;
  };
  // The Kolkata rows cover midnight as 12 AM, a padded minute, 59 seconds that must not round up,
  // noon, and the first hour after it. For New York, 23:59 at +05:30 is 18:29 UTC, hence 1:29 PM.
  // The last row lies half a second before the epoch: truncating toward zero instead of flooring
  // would give 12:00 AM.
  const Case cases[] = {
      {"Asia/Kolkata", "2026-03-01T00:07:00+05:30", "Reminder \u00B7 12:07 AM"},
      {"Asia/Kolkata", "2026-03-01T09:05:59+05:30", "Reminder \u00B7 9:05 AM"},
      {"Asia/Kolkata", "2026-03-01T12:00:00+05:30", "Reminder \u00B7 12:00 PM"},
      {"Asia/Kolkata", "2026-03-01T13:00:00+05:30", "Reminder \u00B7 1:00 PM"},
      {"Asia/Kolkata", "2026-03-01T23:59:00+05:30", "Reminder \u00B7 11:59 PM"},
      // The same instant read in another zone; then one in its summer time.
      {"America/New_York", "2026-03-01T23:59:00+05:30", "Reminder \u00B7 1:29 PM"},
      {"America/New_York", "2026-07-01T00:30:00Z", "Reminder \u00B7 8:30 PM"},
      {"UTC", "1969-12-31T23:59:59.500Z", "Reminder \u00B7 11:59 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
    useZone(c.zone);
    EXPECT_EQ(reminderNoticeTitle(at(c.instant)), c.title);
  }
}

TEST(ReminderActions, ButtonsMapToTheirActionAndAnythingElseIsATap) {
  struct Case {
    const char* id;
    ReminderAction action;
  };
  // Besides the two button ids, the rows hold near misses: a capital letter and a trailing space
  // both fall through to tap.
  const Case cases[] = {
      {"snooze", ReminderAction::snooze}, {"done", ReminderAction::done},
      {"default", ReminderAction::tap},   {"", ReminderAction::tap},
      {"Snooze", ReminderAction::tap},    {"done ", ReminderAction::tap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(reminderActionFrom(c.id), c.action);
  }
}

TEST(ReminderSchedulable, TaskRemindersOnlyAheadOfNowNoteRemindersAlways) {
  const std::int64_t now = at("2026-03-01T10:00:00Z");
  struct Case {
    const char* key;
    std::int64_t dueAt;
    bool schedulable;
  };
  // The limit for tasks is strict, so a single microsecond separates the second row from the
  // third. Notes pass on either side of `now`.
  const Case cases[] = {
      {"task:t1", now - 60'000'000, false},
      {"task:t1", now, false},
      {"task:t1", now + 1, true},
      {"note-1", now - 60'000'000, true},
      {"note-1", now, true},
      {"note-1", now + 600'000'000, true},
      {"task", now - 1, true},  // only "task:" marks a task reminder
      {"Task:t1", now - 1, true},
  };
  for (const Case& c : cases) {
    // Traces the distance from `now`, which is easier to read than the absolute time.
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.dueAt - now));
    EXPECT_EQ(reminderSchedulable(c.key, c.dueAt, now), c.schedulable);
  }
}

TEST(TaskReminders, OpenTasksWithADueTimeOrOverrideInListOrder) {
  const std::int64_t due = at("2026-03-01T10:00:00Z");
  const std::int64_t snoozed = at("2026-03-01T11:30:00Z");
  // Each task stands for one combination of completed, dated and overridden. "t-done-snoozed"
  // shows that completion wins over a snooze, and "t-empty" that an empty title still leaves
  // "Task: " as its text.
  std::vector<ReminderTask> tasks = {
      {"t-open", "Call Tom & Jerry", due, false},
      {"t-done", "Finished", due, true},
      {"t-undated", "Someday", std::nullopt, false},
      {"t-undated-snoozed", "Snoozed someday", std::nullopt, false},
      {"t-snoozed", "Snoozed", due, false},
      {"t-done-snoozed", "Done but snoozed", due, true},
      {"t-empty", "", due, false},
  };
  // "task:t-gone" matches no task in the list and must not create an entry.
  std::map<std::string, std::int64_t> overrides = {
      {"task:t-undated-snoozed", snoozed},
      {"task:t-snoozed", snoozed},
      {"task:t-done-snoozed", snoozed},
      {"task:t-gone", snoozed},
  };
  ReminderEntries expected = {
      {"task:t-open", {"Task: Call Tom & Jerry", due}},
      {"task:t-undated-snoozed", {"Task: Snoozed someday", snoozed}},
      {"task:t-snoozed", {"Task: Snoozed", snoozed}},
      {"task:t-empty", {"Task: ", due}},
  };
  // Equality also compares the order, so this checks that the entries follow the task list.
  EXPECT_EQ(taskReminders(tasks, overrides), expected);
  EXPECT_TRUE(taskReminders({}, overrides).empty());
}

TEST(ReminderEntries, PutReplacesInPlaceAndKeepsInsertionOrder) {
  ReminderEntries entries;
  entries.put("b", {"B", 2});
  entries.put("a", {"A", 1});
  entries.put("b", {"B2", 3});
  // "b" takes its new entry but stays ahead of "a", where it was first put.
  ReminderEntries expected = {{"b", {"B2", 3}}, {"a", {"A", 1}}};
  EXPECT_EQ(entries, expected);
  ASSERT_NE(entries.find("a"), nullptr);
  EXPECT_EQ(entries.find("a")->title, "A");
  EXPECT_TRUE(entries.erase("b"));
  // The second erase finds nothing and reports so, without touching "a".
  EXPECT_FALSE(entries.erase("b"));
  EXPECT_EQ(entries.find("b"), nullptr);
  EXPECT_EQ(entries.size(), 1u);
}

}  // namespace
}  // namespace corvadel::app
