// The Manager's reminders: the reconciliation and the answers to a
// notification against recording timers and a fixed clock, the real timers
// on a manual loop (set-up failures, Retry, the start, the setting turned
// off and on), one reminder end to end over the session bus, and the
// start-at-sign-in state read at start.
#include "app/manager/manager_reminders.h"

#include <gtest/gtest.h>

#include "app/desktop/start_at_sign_in.h"
#include "app/manager/production_home_state.h"
#include "core/store/local_repository.h"
#include "core/support/errors.h"
#include "platform/dbus_notifications.h"
#include "platform/glib_executor.h"
#include "testing/app/manager_sync_fixture.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/notification_test_server.h"

namespace corvadel::manager {
namespace {

using namespace testing_store;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
const std::string kTask = "11111111-1111-4111-8111-111111111111";
// The task's reminder key, which is also the payload its notification carries back.
const std::string kTaskKey = "task:" + kTask;

// The wall clock of a machine whose main loop runs on `loop`'s virtual time.
class ReminderLoopClock final : public Clock {
 public:
  ReminderLoopClock(const ManualExecutor& loop, std::int64_t start) : loop_(loop), start_(start) {}
  // Start plus the loop's elapsed time, so advance(90min) moves the timers and the clock by the
  // same amount.
  std::int64_t nowMicros() const override { return start_ + std::chrono::microseconds(loop_.now()).count(); }

 private:
  const ManualExecutor& loop_;
  std::int64_t start_;
};

// Notifications that show at once and record what; set-up may be made to fail.
class ReminderRecordingNotifications final : public platform::Notifications {
 public:
  Task<bool> initialize(std::string, ResponseCallback onResponse) override {
    // Counted before the failure, so failed attempts show up as well.
    ++initializations;
    if (failInitialize) throw StateError("No notification service");
    // Kept so that a test can answer a notification as the service would.
    respond = std::move(onResponse);
    co_return true;
  }
  Task<void> show(platform::NotificationRequest request) override {
    shown.push_back(std::move(request));
    co_return;
  }
  Task<void> withdraw(int id) override {
    withdrawn.push_back(id);
    co_return;
  }
  bool failInitialize = false;
  int initializations = 0;
  ResponseCallback respond;
  std::vector<platform::NotificationRequest> shown;
  std::vector<int> withdrawn;
};

// Timers that only record what they were asked.
class RecordingReminderTimers final : public ManagerReminderScheduler {
 public:
  // The log is borrowed from the fixture, so the records remain readable after the timers are
  // gone.
  explicit RecordingReminderTimers(std::vector<std::string>& log) : log_(log) {}
  void rescheduleAll(const app::ReminderEntries& entries) override {
    std::string keys;
    // Keys are joined in entry order, which lets a test check the order too: the task and note "a"
    // give "all task:...,a".
    for (const auto& [key, entry] : entries) keys += (keys.empty() ? "" : ",") + key;
    log_.push_back("all " + keys);
  }
  void schedule(const std::string& key, const std::string& title, std::int64_t dueAt) override {
    log_.push_back("schedule " + key + " " + title + " " + std::to_string(dueAt));
  }
  void cancel(const std::string& key) override { log_.push_back("cancel " + key); }
  void dispose() override { log_.push_back("dispose"); }

 private:
  std::vector<std::string>& log_;
};

// A store with note "a" ("Alpha", reminder in an hour), note "b" ("Beta",
// no reminder) and an open task on "b" due in two hours.
class ManagerReminders : public corvadel::testing::ManagerSyncFixture {
 public:
  // The table tests call this again between cases, after deleting the data directory, to get the
  // same starting store.
  void SetUp() override {
    ManagerSyncFixture::SetUp();
    fs::create_directories(dataDir);
    LocalNoteRepository repo = open();
    repo.save(newNote("a", "Alpha", "x"));
    repo.save(newNote("b", "Beta", "y"));
    repo.setMetadata("a", {.reminderAt = now + kHour});
    repo.saveTask(kTask, "b", "Call Ada", now + 2 * kHour, false, 0);
  }
  // Opens a connection of its own on the store file, so checks see what was written and not what
  // the controller holds in memory.
  LocalNoteRepository open() { return LocalNoteRepository::open(dataDir / "notes.db"); }

  // `recording`: the timers record; else the real ones run on the loop.
  std::unique_ptr<ProductionHomeState> make(bool recording) {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &loopClock;
    services.secrets = &secrets;
    services.appearance = &appearance;
    services.notifications = &notifications;
    services.hooks.openMemoById = [this](std::string noteId) { opened.push_back(noteId); };
    if (recording) {
      // A set factory is used in place of desktopReminderScheduler; left empty, the controller
      // makes the real timers.
      services.makeReminderScheduler = [this](app::DesktopReminderNotifications&) {
        return std::make_unique<RecordingReminderTimers>(calls);
      };
    }
    return std::make_unique<ProductionHomeState>(std::move(services));
  }
  std::unique_ptr<ProductionHomeState> started(bool recording = true) {
    auto state = make(recording);
    start(*state);
    return state;
  }
  void setRemindersEnabled(bool enabled) {
    // Setting the value notifies listeners, which is how a running controller learns of the
    // change.
    appearance.setValue(appearance.value().copyWith({.remindersEnabled = enabled}));
  }
  std::vector<std::string> shownBodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : notifications.shown) bodies.push_back(request.body);
    return bodies;
  }
  static std::string at(std::int64_t micros) { return std::to_string(micros); }

  // Declared before loopClock, whose initializer reads it; members are initialized in declaration
  // order.
  std::int64_t now = clock.nowMicros();
  ReminderLoopClock loopClock{executor, now};
  app::ChangeNotifier<settings::AppearancePreferences> appearance;
  ReminderRecordingNotifications notifications;
  std::vector<std::string> calls;
  std::vector<std::string> opened;
};

// The start makes a single rescheduleAll call with both entries, the task ahead of the note
// although it is due an hour later.
TEST_F(ManagerReminders, TheStartSchedulesTasksThenActiveNotes) {
  auto state = started();
  EXPECT_EQ(calls, (std::vector<std::string>{"all " + kTaskKey + ",a"}));
  EXPECT_EQ(state->activeReminders,
            (app::ReminderEntries{{kTaskKey, {"Task: Call Ada", now + 2 * kHour}}, {"a", {"Alpha", now + kHour}}}));
  EXPECT_EQ(notifications.initializations, 1);
}

// Each case starts a new controller, drops the record of its start, changes the store from outside
// and refreshes. Both the timer calls and the kept entries are compared, because a change may
// alter the entries without any call.
TEST_F(ManagerReminders, ReconciliationTouchesOnlyTheTimersWhoseTimesChanged) {
  struct Case {
    const char* name;
    std::function<void(LocalNoteRepository&)> change;
    std::vector<std::string> calls;
    app::ReminderEntries active;
  };
  // What is left when note "a" loses its entry, by a removed reminder or by archiving.
  const app::ReminderEntries task{{kTaskKey, {"Task: Call Ada", now + 2 * kHour}}};
  const std::vector<Case> cases = {
      {"removed key", [](LocalNoteRepository& r) { r.setMetadata("a", {.reminderAt = std::nullopt}); },
       {"cancel a"}, task},
      {"archived note", [](LocalNoteRepository& r) { r.setMetadata("a", {.status = LocalNoteStatus::archived}); },
       {"cancel a"}, task},
      {"changed time", [this](LocalNoteRepository& r) { r.setMetadata("a", {.reminderAt = now + 3 * kHour}); },
       {"schedule a Alpha " + at(now + 3 * kHour)},
       {{kTaskKey, {"Task: Call Ada", now + 2 * kHour}}, {"a", {"Alpha", now + 3 * kHour}}}},
      {"title only",
       [](LocalNoteRepository& r) {
         // Saved back with its document, revision and time as loaded, so the title is the one
         // difference the refresh can find.
         const LocalNote a = *r.load("a");
         r.save(LocalNote("a", "Alpha renamed", a.document(), a.revision(), a.updatedAt()));
       },
       {},
       {{kTaskKey, {"Task: Call Ada", now + 2 * kHour}}, {"a", {"Alpha renamed", now + kHour}}}},
      {"a past task time",
       [this](LocalNoteRepository& r) { r.saveTask(kTask, "b", "Call Ada", now - kMinute, false, 1); },
       {},
       {{kTaskKey, {"Task: Call Ada", now - kMinute}}, {"a", {"Alpha", now + kHour}}}},
      {"a new note reminder", [this](LocalNoteRepository& r) { r.setMetadata("b", {.reminderAt = now + kMinute}); },
       {"schedule b Beta " + at(now + kMinute)},
       // Notes in list order: the newest first.
       {{kTaskKey, {"Task: Call Ada", now + 2 * kHour}}, {"b", {"Beta", now + kMinute}}, {"a", {"Alpha", now + kHour}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = started();
    calls.clear();
    {
      // Scoped so that this connection is closed before the refresh reads the store.
      LocalNoteRepository repo = open();
      c.change(repo);
    }
    run(state->_refresh());
    // For the past task time the list is empty: the entry is kept with its new time, but a task
    // already overdue gets no timer.
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(state->activeReminders, c.active);
    // The controller goes before its data directory is deleted, then SetUp() seeds the store for
    // the next case.
    state.reset();
    fs::remove_all(dataDir);
    SetUp();
  }
}

// Covers the three paths with the setting off: the start, a refresh, and a reminder changed
// directly.
TEST_F(ManagerReminders, WithRemindersOffTheEntriesAreKeptButNoTimerIsTouched) {
  setRemindersEnabled(false);
  auto state = started();
  // The recording timers do exist here; the start merely skipped rescheduleAll.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(state->activeReminders.size(), 2u);
  open().setMetadata("a", {.reminderAt = now + 5 * kHour});
  run(state->_refresh());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(state->activeReminders.find("a")->dueAt, now + 5 * kHour);
  state->_onMemoReminderChanged("b", now + kMinute);
  // A direct change takes the cancel branch while reminders are off, yet the next line finds the
  // new time in the kept entries.
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel b"}));
  EXPECT_EQ(state->activeReminders.find("b")->dueAt, now + kMinute);
}

// Sends each answer through the callback the controller registered, then checks the timers, the
// store, the override map and the opened memos, so an answer that reaches too far fails as well.
TEST_F(ManagerReminders, TheAnswersToANotificationSnoozeCompleteOrOpen) {
  struct Case {
    const char* name;
    std::string action;
    std::string payload;
    std::vector<std::string> calls;
    // Stays at an hour ahead in all cases but "note done", which clears it; answers about the task
    // must leave the note alone.
    std::optional<std::int64_t> storedReminder;  // of note "a"
    bool taskCompleted;
    // Set by "task snooze" alone: the clock stands at `now`, so one hour on is now + kHour.
    std::optional<std::int64_t> taskOverride;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"note snooze", "snooze", "a", {"schedule a Alpha " + at(now + kHour)}, now + kHour, false, {}, {}},
      {"note done", "done", "a", {"cancel a"}, std::nullopt, false, {}, {}},
      {"note tap", "default", "a", {}, now + kHour, false, {}, {}},
      {"task snooze", "snooze", kTaskKey, {"schedule " + kTaskKey + " Task: Call Ada " + at(now + kHour)},
       now + kHour, false, now + kHour, {}},
      {"task done", "done", kTaskKey, {"cancel " + kTaskKey}, now + kHour, true, {}, {}},
      {"task tap", "default", kTaskKey, {}, now + kHour, false, {}, {"b"}},
      {"unknown task", "done", "task:22222222-2222-4222-8222-222222222222", {}, now + kHour, false, {}, {}},
      {"empty payload", "done", "", {}, now + kHour, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = started();
    calls.clear();
    // The store's reminder of "a" moved on meanwhile: a snooze must store its own time.
    open().setMetadata("a", {.reminderAt = now + kHour});
    ASSERT_TRUE(notifications.respond);
    notifications.respond({c.action, c.payload});
    // The handler only spawns the store writes; the loop has to run them before the store is read.
    ASSERT_TRUE(settle());
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(open().metadataFor("a").reminderAt(), c.storedReminder);
    EXPECT_EQ(open().loadTask(kTask)->completed(), c.taskCompleted);
    // Due two hours ahead in every case, the snoozed one included, because a task's snooze is not
    // written to its due time.
    EXPECT_EQ(open().loadTask(kTask)->dueAt(), now + 2 * kHour);
    const auto override = state->taskReminderOverrides.find(kTaskKey);
    EXPECT_EQ(override == state->taskReminderOverrides.end() ? std::nullopt : std::optional(override->second),
              c.taskOverride);
    // Tapping the task opens "b", the note it belongs to, while tapping a note's reminder calls no
    // hook.
    EXPECT_EQ(opened, c.opened);
    state.reset();
    opened.clear();
    fs::remove_all(dataDir);
    SetUp();
  }
}

// The controller is made but not started, so it has no worker, and the guard drops both answers
// before any hook or timer is reached.
TEST_F(ManagerReminders, WithoutAWorkerAnswersAreIgnored) {
  auto state = make(true);
  state->_handleReminderResponse({"done", "a"});
  state->_handleReminderResponse({"default", kTaskKey});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(open().metadataFor("a").reminderAt(), now + kHour);
}

// ---- The real timers on the loop

TEST_F(ManagerReminders, AFailedSetUpMakesNoTimersAndNothingFires) {
  // The exception ends the set-up before a scheduler is made, while the start itself still
  // completes.
  notifications.failInitialize = true;
  auto state = started(false);
  EXPECT_EQ(state->reminderScheduler, nullptr);
  // Past both due times, one and two hours ahead, so a timer left armed would have shown
  // something.
  advance(3h);
  EXPECT_TRUE(notifications.shown.empty());
}

// Three starts in all, the first inside started(). A scheduler that was not disposed would show
// each reminder more than once.
TEST_F(ManagerReminders, RetryLeavesOneTimerPerReminder) {
  auto state = started(false);
  run(state->_start());
  run(state->_start());
  EXPECT_EQ(notifications.initializations, 3);
  // Bodies appear in due order, the note after one hour and the task after two, although the task
  // comes first among the entries.
  advance(3h);
  EXPECT_EQ(shownBodies(), (std::vector<std::string>{"Alpha", "Task: Call Ada"}));
}

// Both times have passed before the start. A note's reminder is still delivered late, while an
// overdue task is filtered out by reminderSchedulable.
TEST_F(ManagerReminders, APastNoteReminderFiresAtTheStartAndAPastTaskDoesNot) {
  {
    LocalNoteRepository repo = open();
    repo.setMetadata("a", {.reminderAt = now - kHour});
    repo.saveTask(kTask, "b", "Call Ada", now - kMinute, false, 1);
  }
  auto state = started(false);
  // One millisecond is enough for a timer that is already due to run on the virtual loop.
  advance(1ms);
  EXPECT_EQ(shownBodies(), (std::vector<std::string>{"Alpha"}));
  ASSERT_EQ(notifications.shown.size(), 1u);
  EXPECT_EQ(notifications.shown[0].payload, "a");
  // Three more hours show that the late reminder fires once and the task not at all.
  advance(3h);
  EXPECT_EQ(notifications.shown.size(), 1u);
}

// In minutes from the start: off at 0, "a" passes silently at 60, on again at 90 shows "a" at
// once, and the task due at 120 shows before the clock reaches 150.
TEST_F(ManagerReminders, TurningRemindersOffStopsTheTimersAndOnArmsThemAgain) {
  auto state = started(false);
  setRemindersEnabled(false);
  advance(90min);
  EXPECT_TRUE(notifications.shown.empty());
  setRemindersEnabled(true);
  advance(1ms);
  // "a" fell due while off: a note reminder fires once armed; the task is still ahead.
  EXPECT_EQ(shownBodies(), (std::vector<std::string>{"Alpha"}));
  advance(1h);
  EXPECT_EQ(shownBodies(), (std::vector<std::string>{"Alpha", "Task: Call Ada"}));
}

// ---- Start at sign-in

TEST_F(ManagerReminders, TheStartAtSignInStateIsReadFromTheAutostartEntry) {
  const fs::path home = temp.path() / "home";
  const fs::path entry = home / ".config" / "autostart" / (desktop::startupApplicationName() + ".desktop");
  fs::create_directories(entry.parent_path());
  // The temporary stream closes at the end of the statement, so the entry is on disk before it is
  // read.
  std::ofstream(entry) << "[Desktop Entry]\n";
  {
    // Scoped to the block, so HOME is restored before the second half sets it to something else.
    corvadel::testing::ScopedEnv homeEnv{"HOME", home.string()};
    auto state = make(true);
    run(state->_loadStartupState());
    EXPECT_EQ(state->startAtSignIn.value(), true);
    EXPECT_EQ(state->startAtSignInMessage.value(), std::nullopt);
  }
  // A relative HOME makes the read fail. The value is then unset, which is distinct from false,
  // and a message is given.
  corvadel::testing::ScopedEnv relativeHome{"HOME", "relative/home"};
  auto state = make(true);
  run(state->_loadStartupState());
  EXPECT_EQ(state->startAtSignIn.value(), std::nullopt);
  EXPECT_EQ(state->startAtSignInMessage.value(), "Start-at-sign-in setting could not be read.");
}

// ---- End to end over the session bus

TEST(ManagerRemindersOnTheBus, APastReminderShowsAtStartAndItsSnoozeIsStored) {
  corvadel::testing::TempDir temp;
  const fs::path dataDir = temp.path() / "data";
  // Points the controller at the test's store, since the services carry no directory of their own.
  corvadel::testing::ScopedEnv dataEnv{"CORVADEL_ALPHA_DATA_DIR", dataDir.string()};
  // Real time is used in this test, so the checks at its end are bounds and not exact values.
  const std::int64_t now = systemClock().nowMicros();
  fs::create_directories(dataDir);
  {
    LocalNoteRepository repo = LocalNoteRepository::open(dataDir / "notes.db");
    repo.save(newNote("a", "Water the plants", "x"));
    // Already an hour overdue, so the notification comes at the start without any waiting.
    repo.setMetadata("a", {.reminderAt = now - kHour});
  }
  test::NotificationTestServer server;
  // Running before the notification service is made, so that its calls find a server on the bus.
  server.start();
  platform::GlibExecutor executor;
  platform::DbusNotifications service("Corvadel Alpha");
  ProductionHomeServices services;
  services.executor = &executor;
  services.notifications = &service;
  ProductionHomeState state(std::move(services));
  runGlibUntilComplete(state._start());
  ASSERT_TRUE(corvadel::testing::pumpUntil([&] { return !server.notifyCalls().empty(); }));
  const test::NotifyCall& shown = server.notifyCalls().at(0);
  EXPECT_EQ(shown.body, "Water the plants");
  // Actions travel as one flat list of id and label in turn; "snooze" and "done" are the ids that
  // come back in an answer.
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open memo", "snooze", "Snooze 1 hr", "done", "Done"}));

  // The id of the first notification this server has handed out.
  server.emitActionInvoked(1, "snooze");
  std::optional<std::int64_t> stored;
  ASSERT_TRUE(corvadel::testing::pumpUntil([&] {
    // The write happens in the background, so the store is reopened at each poll. The old value
    // lies before `now`, hence any later time must be the snooze.
    stored = LocalNoteRepository::open(dataDir / "notes.db").metadataFor("a").reminderAt();
    return stored && *stored > now;
  }));
  const std::int64_t afterSnooze = systemClock().nowMicros();
  // The snooze was taken at some moment between `now` and `afterSnooze`, so the stored time must
  // lie between those two, each plus one hour.
  EXPECT_GE(*stored, now + kHour);
  EXPECT_LE(*stored, afterSnooze + kHour);
}

}  // namespace
}  // namespace corvadel::manager
