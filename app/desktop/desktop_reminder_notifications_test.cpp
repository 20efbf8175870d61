/*
 * Runs reminder notifications end to end: showDue and cancel go out through the D-Bus client, a
 * test server records the calls, and a button press travels back into `responses`. The first test
 * starts the server before initialize, because that is when availability is decided. The second
 * starts none and checks that showing fails.
 */
#include "app/desktop/desktop_reminder_notifications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/reminder_scheduler.h"
#include "core/support/async.h"
#include "core/support/task.h"
#include "core/support/errors.h"
#include "core/support/time.h"
#include "platform/dbus_notifications.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/notification_test_server.h"

namespace corvadel::app {
namespace {

using ::testing::ElementsAre;

template <typename T>
T run(Task<T> task) {
  return runGlibUntilComplete(std::move(task));
}

// Reminder notifications through the real D-Bus client, to a test server on
// the private session bus, in a fixed time zone.
class DesktopReminderNotificationsTest : public ::testing::Test {
 protected:
  // The expected summaries contain local times, so the zone is pinned. tzset makes the C library
  // read the changed variable.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
    setenv("TZ", "America/New_York", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ is not the same as an empty one, so the optional records whether there was a
    // value to put back.
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool initialize() {
    return run(notifications.initialize(
        [this](const platform::NotificationResponse& r) { responses.push_back(r); }));
  }

  platform::GlibExecutor executor;
  // Declared before `notifications`, which keeps a reference to it, so it is built first and
  // destroyed last.
  platform::DbusNotifications service{"Corvadel Alpha"};
  DesktopReminderNotifications notifications{service};
  std::vector<platform::NotificationResponse> responses;

 private:
  std::optional<std::string> savedZone_;
};

TEST_F(DesktopReminderNotificationsTest, ShowsTheReminderAndPassesTheAnswerBack) {
  test::NotificationTestServer server;
  server.start();
  ASSERT_TRUE(initialize());
  EXPECT_TRUE(notifications.available());

  const std::int64_t morning = *tryParseIso8601("2026-03-02T09:05:00-05:00");
  const int id = ReminderScheduler::idForNote("task:t1");
  run(notifications.showDue(morning, "Task: Call Tom & Jerry", "task:t1", id));
  // One hour later in microseconds under the same id: 9:05 becomes 10:05, and the empty title
  // becomes the placeholder.
  run(notifications.showDue(morning + 3600'000'000, "", "task:t1", id));

  const auto& calls = server.notifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].appName, "Corvadel Alpha");
  // In the desktop notification protocol 0 means that nothing is replaced.
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[0].appIcon, "");
  EXPECT_EQ(calls[0].summary, "Reminder \u00B7 9:05 AM");
  EXPECT_EQ(calls[0].body, "Task: Call Tom & Jerry");
  EXPECT_THAT(calls[0].actions,
              ElementsAre("default", "Open memo", "snooze", "Snooze 1 hr", "done", "Done"));
  EXPECT_EQ(calls[0].hintCount, 0u);
  EXPECT_EQ(calls[0].expireTimeout, -1);
  EXPECT_EQ(calls[1].replacesId, 1u) << "shown again under the same id, it replaces";
  EXPECT_EQ(calls[1].summary, "Reminder \u00B7 10:05 AM");
  EXPECT_EQ(calls[1].body, "Untitled memo");

  // The signal names the server's id 1, yet the answer must carry the reminder key. It arrives
  // through the main loop, hence the wait before looking at `responses`.
  server.emitActionInvoked(1, "snooze");
  run(waitUntil(executor, [&] { return !responses.empty(); }));
  EXPECT_THAT(responses, ElementsAre(platform::NotificationResponse{"snooze", "task:t1"}));
  EXPECT_EQ(reminderActionFrom(responses[0].actionId), ReminderAction::snooze);

  run(notifications.cancel(id));
  // Cancel was given the hashed id; the server must see its own id, 1.
  EXPECT_THAT(server.closeCalls(), ElementsAre(1u));
}

TEST_F(DesktopReminderNotificationsTest, WithoutAServerItIsUnavailableAndShowingFails) {
  EXPECT_FALSE(initialize());
  EXPECT_FALSE(notifications.available());
  try {
    run(notifications.showDue(0, "Title", "note-1", 1));
    FAIL() << "showDue succeeded without a server";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Notifications are unavailable");
  }
}

}  // namespace
}  // namespace corvadel::app
