/*
 * Tests the scheduler on virtual time, with the real DesktopReminderNotifications between it and a
 * recording service. The executor's time drives both the queued time-outs and the wall clock, and
 * the wall clock can also be shifted alone to imitate sleep or a changed clock. Tests schedule
 * reminders, let time elapse and then look at what the service recorded, and when. Nothing shows
 * until the loop runs, so even an immediate reminder needs a call to elapse.
 */
#include "app/desktop/reminder_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/support/task.h"
#include "testing/core/test_loop.h"

namespace corvadel::app {
namespace {

// Microseconds, the unit of due times and of the wall clock.
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kStart = 1'780'000'000 * kSecond;

// The wall clock of a machine whose main loop runs on `loop`'s virtual time:
// the two move together, except that `sleep` moves only the wall clock, as a
// machine that sleeps (or a user who sets the clock) does.
class LoopWallClock final : public Clock {
 public:
  LoopWallClock(const ManualExecutor& loop, std::int64_t start) : loop_(loop), start_(start) {}
  std::int64_t nowMicros() const override {
    // The loop's own time is converted to microseconds and added to the start, so without a skew
    // the wall clock reads kStart when the loop stands at 0.
    return start_ + skew_ + std::chrono::microseconds(loop_.now()).count();
  }
  // Negative values set the wall clock back.
  void sleep(std::int64_t micros) { skew_ += micros; }

 private:
  const ManualExecutor& loop_;
  std::int64_t start_;
  std::int64_t skew_ = 0;
};

// A notification service that shows and withdraws at once and records when.
class RecordingNotifications final : public platform::Notifications {
 public:
  // The wall time at which show ran, kept so that tests can measure how early or late a reminder
  // came.
  struct Shown {
    std::int64_t at;
    platform::NotificationRequest request;
  };

  RecordingNotifications(const Clock& clock, bool serviceAvailable)
      : clock_(clock), serviceAvailable_(serviceAvailable) {}

  // This result becomes `available`; when it is false, showDue throws before it ever calls show.
  Task<bool> initialize(std::string, ResponseCallback) override { co_return serviceAvailable_; }
  Task<void> show(platform::NotificationRequest request) override {
    shown.push_back({clock_.nowMicros(), std::move(request)});
    co_return;
  }
  Task<void> withdraw(int id) override {
    withdrawn.push_back(id);
    co_return;
  }

  std::vector<Shown> shown;
  std::vector<int> withdrawn;

 private:
  const Clock& clock_;
  bool serviceAvailable_;
};

class ReminderSchedulerTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, so `wall` exists before `service` takes a
  // reference to it. The body runs after all of them and must complete initialize, or every
  // showDue would fail as unavailable.
  explicit ReminderSchedulerTest(bool serviceAvailable = true)
      : service(wall, serviceAvailable) {
    runUntilComplete(loop, notifications.initialize([](const platform::NotificationResponse&) {}));
  }
  // Lets the main loop run for `micros` of virtual time.
  void elapse(std::int64_t micros) {
    // The loop counts in milliseconds, so a remainder below 1,000 microseconds is lost. Running
    // until idle afterwards lets the spawned show and withdraw tasks finish.
    loop.advanceBy(std::chrono::milliseconds(micros / 1000));
    loop.runUntilIdle();
  }

  std::vector<std::string> shownTitles() const {
    std::vector<std::string> titles;
    // Reads the body of the request, so a reminder with an empty title is listed as "Untitled
    // memo".
    for (const auto& s : service.shown) titles.push_back(s.request.body);
    return titles;
  }
  // A reminder may show late by one wait step, never early.
  void expectShownOnTime(std::size_t index, std::int64_t dueAt) const {
    // Stops this helper before an index past the end is used.
    ASSERT_LT(index, service.shown.size());
    EXPECT_GE(service.shown[index].at, dueAt);
    EXPECT_LE(service.shown[index].at, dueAt + ReminderScheduler::kMaxWaitMs * 1000);
  }

  ManualExecutor loop;
  LoopWallClock wall{loop, kStart};
  RecordingNotifications service;
  DesktopReminderNotifications notifications{service};
  ReminderScheduler scheduler{notifications, loop, wall};
};

TEST_F(ReminderSchedulerTest, SchedulingAKeyAgainLeavesOnlyTheNewTimer) {
  scheduler.schedule("n1", "First", kStart + 10 * kMinute);
  scheduler.schedule("n1", "Second", kStart + 20 * kMinute);
  // Past the first due time at 10 minutes but before the second at 20, so anything shown here
  // would come from the replaced timer.
  elapse(15 * kMinute);
  EXPECT_TRUE(service.shown.empty());
  elapse(15 * kMinute);
  EXPECT_EQ(shownTitles(), std::vector<std::string>{"Second"});
  expectShownOnTime(0, kStart + 20 * kMinute);
  // A further day gives leftover time-outs the chance to show the reminder a second time.
  elapse(kDay);
  EXPECT_EQ(service.shown.size(), 1u);
}

TEST_F(ReminderSchedulerTest, RescheduleAllReplacesEveryTimerAndShowsInDueOrder) {
  scheduler.schedule("old", "Old", kStart + 2 * kMinute);
  // Listed with the later one first, so the order shown must come from the due times and not from
  // the entries. "Old" was due at 2 minutes and must not appear.
  scheduler.rescheduleAll({{"late", {"Late", kStart + 5 * kMinute}},
                           {"task:t1", {"Task: Early", kStart + kMinute}}});
  elapse(10 * kMinute);
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Task: Early", "Late"}));
  expectShownOnTime(0, kStart + kMinute);
  expectShownOnTime(1, kStart + 5 * kMinute);

  scheduler.schedule("n1", "Pending", kStart + 20 * kMinute);
  // An empty set starts nothing but still stops the pending timer.
  scheduler.rescheduleAll({});
  elapse(kHour);
  EXPECT_EQ(service.shown.size(), 2u);
}

TEST_F(ReminderSchedulerTest, PastReminderShowsAtOnceAndAFutureOneWhenDue) {
  scheduler.schedule("past", "", kStart - kMinute);
  scheduler.schedule("soon", "Soon", kStart + 10 * kMinute);
  EXPECT_TRUE(service.shown.empty()) << "a timer fires from the loop, not inside schedule";
  // Moves no time but runs the time-out of 0 ms, which is why the reminder is recorded at exactly
  // kStart.
  elapse(0);
  ASSERT_EQ(service.shown.size(), 1u);
  const platform::NotificationRequest& past = service.shown[0].request;
  EXPECT_EQ(service.shown[0].at, kStart);
  EXPECT_EQ(past.id, ReminderScheduler::idForNote("past"));
  EXPECT_EQ(past.body, "Untitled memo");
  EXPECT_EQ(past.payload, "past");
  // The summary names the time the reminder was due, a minute before it was shown.
  EXPECT_EQ(past.summary, reminderNoticeTitle(kStart - kMinute));
  EXPECT_EQ(past.actions, (std::vector<platform::NotificationAction>{
                              {"snooze", "Snooze 1 hr"}, {"done", "Done"}}));

  // One second short of ten minutes. Steps of 30 seconds divide ten minutes evenly, so the last
  // one ends on the due time and one more second is enough.
  elapse(10 * kMinute - kSecond);
  EXPECT_EQ(service.shown.size(), 1u);
  elapse(kSecond);
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Untitled memo", "Soon"}));
  expectShownOnTime(1, kStart + 10 * kMinute);
}

TEST_F(ReminderSchedulerTest, CancelStopsTheTimerAndWithdrawsAlsoAfterItFired) {
  scheduler.schedule("n1", "Fires", kStart + kMinute);
  scheduler.schedule("n2", "Cancelled", kStart + kMinute);
  scheduler.cancel("n2");
  elapse(2 * kMinute);
  EXPECT_EQ(shownTitles(), std::vector<std::string>{"Fires"});
  // The withdrawal is sent even though "n2" never showed; "n1" fired and was not withdrawn.
  EXPECT_EQ(service.withdrawn, std::vector<int>{ReminderScheduler::idForNote("n2")});

  // "n1" left the map when it fired, so this cancel has no timer to stop and only withdraws the
  // notification.
  scheduler.cancel("n1");
  elapse(0);
  EXPECT_EQ(service.withdrawn, (std::vector<int>{ReminderScheduler::idForNote("n2"),
                                                 ReminderScheduler::idForNote("n1")}));
}

TEST_F(ReminderSchedulerTest, FarReminderWaitsInShortStepsAndNeverShowsEarly) {
  const std::int64_t due = kStart + 60 * kDay;
  scheduler.schedule("n1", "Far", due);
  // Each wait is short: no main-loop time-out of weeks is ever armed.
  for (int step = 0; step < 3; ++step) {
    const auto before = loop.now();
    ASSERT_TRUE(loop.advanceToNextDelayed());
    EXPECT_GT(loop.now(), before);
    EXPECT_LE(loop.now() - before, std::chrono::milliseconds(ReminderScheduler::kMaxWaitMs));
  }
  // Jumps from 90 seconds or less after the start to one second before the due time, 60 days out.
  // One full step more then has to carry it past.
  elapse(due - wall.nowMicros() - kSecond);
  EXPECT_TRUE(service.shown.empty());
  elapse(ReminderScheduler::kMaxWaitMs * 1000);
  EXPECT_EQ(shownTitles(), std::vector<std::string>{"Far"});
  expectShownOnTime(0, due);
}

TEST_F(ReminderSchedulerTest, FollowsTheWallClockAcrossSleepAndClockChanges) {
  // Asleep past the due time: the loop's clock stood still, the wall clock did not.
  scheduler.schedule("slept", "Slept", kStart + kHour);
  // The first step of 30 seconds is already queued. When it ends the wall clock reads 3 hours and
  // 30 seconds after the start, well past the due time of 1 hour.
  wall.sleep(3 * kHour);
  elapse(ReminderScheduler::kMaxWaitMs * 1000);
  EXPECT_EQ(shownTitles(), std::vector<std::string>{"Slept"});

  // The clock set back an hour: the reminder waits for the wall clock.
  const std::int64_t due = wall.nowMicros() + 10 * kMinute;
  scheduler.schedule("back", "Back", due);
  elapse(5 * kMinute);
  // Five minutes were left; now it is 65. After ten more minutes 55 remain, so nothing new may
  // show until the following hour has run.
  wall.sleep(-kHour);
  elapse(10 * kMinute);
  EXPECT_EQ(service.shown.size(), 1u);
  elapse(kHour);
  ASSERT_EQ(service.shown.size(), 2u);
  expectShownOnTime(1, due);
}

TEST_F(ReminderSchedulerTest, DisposeAndDestructionStopEveryTimer) {
  scheduler.schedule("n1", "One", kStart + kMinute);
  scheduler.dispose();
  elapse(kHour);
  EXPECT_TRUE(service.shown.empty());

  {
    // Its destructor runs at the end of the block while its time-out is still queued in `loop`.
    // That time-out holds a weak pointer and must find the timers gone.
    ReminderScheduler shortLived(notifications, loop, wall);
    shortLived.schedule("n2", "Two", kStart + 2 * kHour);
  }
  elapse(2 * kHour);
  EXPECT_TRUE(service.shown.empty());
  EXPECT_TRUE(service.withdrawn.empty()) << "notifications already showing stay";
}

class ReminderSchedulerWithoutServiceTest : public ReminderSchedulerTest {
 protected:
  ReminderSchedulerWithoutServiceTest() : ReminderSchedulerTest(false) {}
};

TEST_F(ReminderSchedulerWithoutServiceTest, DueReminderIsDroppedAndNotRetried) {
  EXPECT_FALSE(notifications.available());
  scheduler.schedule("n1", "Lost", kStart + kMinute);
  // The key leaves the map before the show is tried, and the StateError is swallowed, so a whole
  // day brings no second attempt.
  elapse(kDay);
  EXPECT_TRUE(service.shown.empty());
}

}  // namespace
}  // namespace corvadel::app
