// A reminder set in a memo and waited for in real time: the notification
// arrives on the test bus with the memo's title, and its buttons snooze it
// for an hour or mark it done.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "testing/e2e/journey_notifications.h"
#include "testing/e2e/journey_steps.h"

namespace corvadel::e2e {
namespace {

using Journey = JourneySteps;

// In the welcome memo, grown for the reminder picker: its time chip and
// its "Set reminder" button.
constexpr int kTimeChipX = 203, kTimeChipY = 222;
constexpr int kSetReminderX = 140, kSetReminderY = 297;

// Seconds from now until the welcome memo's stored reminder; none without one.
std::optional<std::int64_t> secondsToReminder(const StoreReader& store, const std::string& noteId) {
  return store.count("SELECT CAST(round((julianday(reminder_at) - julianday('now')) * 86400) AS INTEGER) "
                     "FROM note_metadata WHERE reminder_at IS NOT NULL AND note_id = '" + noteId + "'");
}

// Breaks when the reminder timers wait too long (reminder_scheduler.cpp,
// wait: `leftMicros / 1000` made `leftMicros / 100`): the notification does
// not come by its time.
TEST_F(Journey, AReminderSetAMinuteAheadArrivesWithTheMemosTitleAndSnoozesAndIsDone) {
  // The next whole minute at least 40 s ahead, on this day.
  const std::time_t now = std::time(nullptr);
  const std::time_t due = (now + 100) / 60 * 60;
  // The picker starts an hour ahead and only the time is typed, so that hour
  // (with the start-up's minutes) must still fall on this day too.
  const std::time_t pickerStart = now + 3600 + 120;
  std::tm today{}, then{}, opened{};
  localtime_r(&now, &today);
  localtime_r(&due, &then);
  localtime_r(&pickerStart, &opened);
  if (today.tm_yday != then.tm_yday || today.tm_yday != opened.tm_yday)
    GTEST_SKIP() << "too close to midnight for a reminder on this day";

  JourneyNotifications notifications;
  ASSERT_TRUE(notifications.serving());
  auto run = start();
  ASSERT_TRUE(run);
  const FirstRunWindows first = passFirstRun(*run);
  ASSERT_NE(first.welcome, 0u);
  const std::string id = welcomeNote(store())->note.id();
  // The memo's first place is saved, so its picker gets the room it asks for.
  std::this_thread::sleep_for(3500ms);

  // Ctrl+R, the time chip, hour and minute typed, OK, Set reminder.
  activate(first.welcome);
  pressKeys("ctrl+r");
  std::this_thread::sleep_for(700ms);
  picture(first.welcome, "reminder-picker");
  clickAt(first.welcome, kTimeChipX, kTimeChipY);
  ASSERT_NE(waitForWindowTitled("Select time"), 0u) << "no time dialog";
  std::this_thread::sleep_for(400ms);
  char hour[3], minute[3];
  std::snprintf(hour, sizeof hour, "%02d", then.tm_hour);
  std::snprintf(minute, sizeof minute, "%02d", then.tm_min);
  pressKeys("ctrl+a");
  typeText(hour);
  pressKeys("Tab ctrl+a");
  typeText(minute);
  pressKeys("Tab");
  confirm("Select time", "reminder-time");
  std::this_thread::sleep_for(500ms);
  picture(first.welcome, "reminder-picker-timed");
  clickAt(first.welcome, kSetReminderX, kSetReminderY);
  ASSERT_TRUE(waitFor([&] { return secondsToReminder(store(), id).has_value(); }, 5s)) << "no reminder stored";
  EXPECT_NEAR(static_cast<double>(*secondsToReminder(store(), id)), static_cast<double>(due - std::time(nullptr)), 2);
  EXPECT_TRUE(notifications.shown().empty()) << "the reminder came early";

  // Waited for in real time: the notification with the memo's title and its two buttons.
  const bool arrived = waitFor([&] { return !notifications.shown().empty(); },
                               std::chrono::seconds(due - std::time(nullptr) + 15));
  ASSERT_TRUE(arrived) << "no notification by its time";
  const std::time_t arrivedAt = std::time(nullptr);
  EXPECT_GE(arrivedAt, due) << "the reminder came early";
  const test::NotifyCall shown = notifications.shown().front();
  EXPECT_EQ(shown.body, kWelcomeTitle);
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open memo", "snooze", "Snooze 1 hr", "done", "Done"}));

  // "Snooze 1 hr" moves the stored reminder an hour on.
  notifications.click(shown.answeredId, "snooze");
  EXPECT_TRUE(waitFor([&] {
    const auto left = secondsToReminder(store(), id);
    return left && *left > 3500 && *left <= 3600;
  }, 5s)) << "the reminder was not snoozed";
  EXPECT_EQ(notifications.shown().size(), 1u);

  // "Done" clears it.
  notifications.click(shown.answeredId, "done");
  EXPECT_TRUE(waitFor([&] { return !secondsToReminder(store(), id).has_value(); }, 5s)) << "the reminder stayed";
  EXPECT_TRUE(run->running());
}

}  // namespace
}  // namespace corvadel::e2e
