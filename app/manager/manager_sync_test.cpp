/*
 * Checks the rules that turn a sync attempt's result or exception into a message, a status and a
 * pause, then drives a controller against a scripted server to see that it follows them. The first
 * part calls the pure functions with tables of plain inputs. The second part builds a state, gives
 * it a session, starts a pass, a timer tick or the change-hint loop, and compares the requests the
 * server saw with the state's fields. Tests step through the minutes between ticks instead of
 * waiting them out, while the server's answers arrive in real time. Request counts run from the
 * last clearRequests, which signedIn calls after the start.
 */
#include "app/manager/manager_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/manager/production_home_state.h"
#include "core/store/local_repository.h"
#include "core/sync/sync_errors.h"
#include "testing/app/manager_sync_fixture.h"
#include "testing/core/loopback_port.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using memo::SyncAttemptStatus;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ScriptedAnswer;

// Expiry times are counted in microseconds, as clock.nowMicros() is, so a number of seconds has to
// be multiplied by this before it is added.
constexpr std::int64_t kSecond = 1'000'000;
// The text for a pass that moved nothing and left nothing queued, which is what the controller
// tests below expect from an empty store.
constexpr const char* kCompleteText = "Sync pass complete: 0 uploaded, 0 received, 0 queued.";
// One of the earlier messages that even a quiet automatic pass must replace; other texts survive
// such a pass.
constexpr const char* kRestoredText = "Saved sign-in restored. Sync will retry automatically while the app is active.";
// Used for offline failures and for unclassed ones alike while signed in. The two differ in
// attemptStatus and the offline flag, not in this wording.
constexpr const char* kWaitingSignedIn =
    "Waiting to sync. Local notes and queued changes were kept; retry will run automatically while signed in.";
// The offline wording when signedIn is false. It promises no automatic retry, because with the
// environment's server alone no timer runs.
constexpr const char* kWaitingEnvironment =
    "Waiting to sync. Local notes and queued changes were kept; check the server connection and retry.";

// ---- Pure rules ----------------------------------------------------------------

sync::SyncRunResult notesRun(std::int64_t pushed, std::int64_t pulled, std::int64_t pending, std::int64_t conflicts,
                             std::vector<std::string> blocked = {}, std::int64_t blockedNotes = 0) {
  // The order follows SyncRunResult's fields: pushed, pulled, pending, conflicts, blocked device
  // names, blocked notes. Four neighbouring counts share one type, so a swap would still compile
  // and just change the wording.
  return {pushed, pulled, pending, conflicts, std::move(blocked), blockedNotes};
}

// A completed attempt's inputs (a quiet task pass unless changed).
SyncAttemptInputs passed(sync::SyncRunResult notes, std::optional<std::string> current = std::nullopt,
                         bool automatic = false) {
  SyncAttemptInputs in;
  in.notes = std::move(notes);
  // An all-zero task result, as opposed to an empty optional, stands for a task pass that ran and
  // had nothing to do; it yields no task message.
  in.tasks = sync::TaskSyncRunResult{};
  in.automatic = automatic;
  in.currentMessage = std::move(current);
  return in;
}
SyncAttemptInputs withTasks(SyncAttemptInputs in, std::optional<sync::TaskSyncRunResult> tasks,
                            TaskSyncFailureKind failure = TaskSyncFailureKind::none) {
  // A failed task pass is given as an empty result together with its failure kind, while the
  // attempt's own failure stays none. That pairing lets the notes outcome remain healthy.
  in.tasks = tasks;
  in.taskFailure = failure;
  return in;
}
SyncAttemptInputs failedWith(SyncFailureKind kind, bool signedIn) {
  // Leaves notes and tasks empty, since a failed attempt has no results to report.
  SyncAttemptInputs in;
  in.failure = kind;
  in.signedIn = signedIn;
  return in;
}

TEST(ManagerSyncRulesTest, AnAttemptsOutcomeIsWordedAndClassedByItsResultsOrFailure) {
  struct Case {
    const char* name;
    SyncAttemptInputs in;
    SyncAttemptOutcome out;
  };
  // Quiet means that nothing was uploaded or received; queued changes don't count. So notesRun(0,
  // 0, 5, 0) run automatically keeps the old "1 uploaded" text although 5 changes wait, while
  // notesRun(0, 1, 0, 0) replaces "Other". Conflicts and blocked notes take the place of the
  // counts, and blocked notes do so even where a quiet pass would have kept its text. A task
  // failure changes the second message alone.
  const std::vector<Case> cases = {
      {"a manual pass reports its counts",
       passed(notesRun(2, 3, 1, 0), "Syncing…"),
       {"Sync pass complete: 2 uploaded, 3 received, 1 queued.", std::nullopt, SyncAttemptStatus::healthy, false}},
      {"conflicts come first",
       passed(notesRun(2, 3, 4, 2)),
       {"Needs attention: 2 note(s) need sync review. 4 change(s) remain queued.", std::nullopt,
        SyncAttemptStatus::healthy, false}},
      {"a quiet automatic pass keeps an earlier completion text",
       passed(notesRun(0, 0, 5, 0), "Sync pass complete: 1 uploaded, 0 received, 0 queued.", true),
       {"Sync pass complete: 1 uploaded, 0 received, 0 queued.", std::nullopt, SyncAttemptStatus::healthy, false}},
      {"a quiet automatic pass keeps no message as none",
       passed(notesRun(0, 0, 0, 0), std::nullopt, true),
       {std::nullopt, std::nullopt, SyncAttemptStatus::healthy, false}},
      {"a quiet automatic pass replaces the restored sign-in text",
       passed(notesRun(0, 0, 0, 0), kRestoredText, true),
       {kCompleteText, std::nullopt, SyncAttemptStatus::healthy, false}},
      {"a quiet automatic pass replaces a waiting text",
       passed(notesRun(0, 0, 0, 0), kWaitingSignedIn, true),
       {kCompleteText, std::nullopt, SyncAttemptStatus::healthy, false}},
      {"an automatic pass that moved something reports it",
       passed(notesRun(0, 1, 0, 0), "Other", true),
       {"Sync pass complete: 0 uploaded, 1 received, 0 queued.", std::nullopt, SyncAttemptStatus::healthy, false}},
      {"blocked devices are joined by a comma",
       passed(notesRun(1, 0, 2, 0, {"Old laptop", "Tablet"}, 3)),
       {"3 note(s) with text styles are waiting to sync until these devices are updated or forgotten: Old laptop, "
        "Tablet.",
        std::nullopt, SyncAttemptStatus::healthy, false}},
      {"blocked notes replace a kept quiet text too",
       passed(notesRun(0, 0, 0, 0, {"Tablet"}, 1), "Other", true),
       {"1 note(s) with text styles are waiting to sync until these devices are updated or forgotten: Tablet.",
        std::nullopt, SyncAttemptStatus::healthy, false}},
      {"task conflicts",
       withTasks(passed(notesRun(0, 0, 0, 0)), sync::TaskSyncRunResult{1, 1, 2, 3}),
       {kCompleteText, "Tasks need review: 3 conflict(s), 2 queued change(s).", SyncAttemptStatus::healthy, false}},
      {"task changes waiting",
       withTasks(passed(notesRun(0, 0, 0, 0)), sync::TaskSyncRunResult{1, 1, 2, 0}),
       {kCompleteText, "Tasks waiting to sync: 2 queued change(s).", SyncAttemptStatus::healthy, false}},
      {"task pass complete",
       withTasks(passed(notesRun(0, 0, 0, 0)), sync::TaskSyncRunResult{4, 0, 0, 0}),
       {kCompleteText, "Task sync complete: 4 uploaded, 0 received.", SyncAttemptStatus::healthy, false}},
      {"a failed task pass leaves the attempt healthy",
       withTasks(passed(notesRun(0, 0, 0, 0)), std::nullopt, TaskSyncFailureKind::other),
       {kCompleteText,
        "Task sync could not complete. Local tasks and queued changes were kept; retry will run while signed in.",
        SyncAttemptStatus::healthy, false}},
      {"task rollback",
       withTasks(passed(notesRun(0, 0, 0, 0)), std::nullopt, TaskSyncFailureKind::serverRollback),
       {kCompleteText,
        "Task server history rolled back. Local versions are saved and queued for review; sync again to compare "
        "them with the server.",
        SyncAttemptStatus::healthy, false}},
      {"task snapshot",
       withTasks(passed(notesRun(0, 0, 0, 0)), std::nullopt, TaskSyncFailureKind::snapshotRecovered),
       {kCompleteText,
        "Task history was refreshed from the server. Local changes were kept; sync again to review and send them.",
        SyncAttemptStatus::healthy, false}},
      {"task cursor reset",
       withTasks(passed(notesRun(0, 0, 0, 0)), std::nullopt, TaskSyncFailureKind::cursorReset),
       {kCompleteText,
        "Task sync history needs repair. Local tasks and queued changes were kept; do not reset this profile.",
        SyncAttemptStatus::healthy, false}},
      {"a rejected session is healthy",
       failedWith(SyncFailureKind::sessionRejected, true),
       {"Sync sign-in expired or was revoked. Local notes are safe; sign in again.", std::nullopt,
        SyncAttemptStatus::healthy, false}},
      {"server rollback",
       failedWith(SyncFailureKind::serverRollback, true),
       {"Server backup changed. Local notes were kept and queued for sync review; retry sync.", std::nullopt,
        SyncAttemptStatus::error, false}},
      {"cursor reset",
       failedWith(SyncFailureKind::cursorReset, true),
       {"Server change history needs repair. Local notes and queued changes were kept; do not reset this profile.",
        std::nullopt, SyncAttemptStatus::error, false}},
      {"offline while signed in",
       failedWith(SyncFailureKind::offline, true),
       {kWaitingSignedIn, std::nullopt, SyncAttemptStatus::offline, true}},
      {"offline with the environment's server",
       failedWith(SyncFailureKind::offline, false),
       {kWaitingEnvironment, std::nullopt, SyncAttemptStatus::offline, true}},
      {"any other failure is an error",
       failedWith(SyncFailureKind::other, true),
       {kWaitingSignedIn, std::nullopt, SyncAttemptStatus::error, false}},
  };
  // The whole outcome is compared, so a row also fails when a task message, status or offline flag
  // appears that it did not ask for.
  for (const Case& c : cases) EXPECT_EQ(syncAttemptOutcome(c.in), c.out) << c.name;
}

TEST(ManagerSyncRulesTest, FailuresAreClassedByKindAndTlsIsNoOfflineFailure) {
  // Takes the failure by value with its concrete type, because make_exception_ptr copies the
  // static type. Passing these through a common base would slice them and lose the kind being
  // tested.
  auto kind = [](auto failure) { return syncFailureKindOf(std::make_exception_ptr(failure)); };
  // A null exception_ptr means that nothing was thrown and must be handled before any rethrow, as
  // rethrowing null is undefined.
  EXPECT_EQ(syncFailureKindOf(nullptr), SyncFailureKind::none);
  EXPECT_EQ(kind(sync::SyncSessionRejectedException()), SyncFailureKind::sessionRejected);
  EXPECT_EQ(kind(sync::SyncServerRollbackException()), SyncFailureKind::serverRollback);
  EXPECT_EQ(kind(sync::SyncCursorResetRequiredException("expired", std::nullopt)), SyncFailureKind::cursorReset);
  EXPECT_EQ(kind(sync::SocketError("refused")), SyncFailureKind::offline);
  EXPECT_EQ(kind(sync::TimeoutError("slow")), SyncFailureKind::offline);
  // A failed handshake means that something answered, so it must not be shown as being offline,
  // unlike the refused and timed-out connections above.
  EXPECT_EQ(kind(sync::TlsError("handshake")), SyncFailureKind::other);
  EXPECT_EQ(kind(sync::HttpError("Sync request failed (500)")), SyncFailureKind::other);
  EXPECT_EQ(kind(FormatError("Invalid change page")), SyncFailureKind::other);

  auto taskKind = [](auto failure) { return taskSyncFailureKindOf(std::make_exception_ptr(failure)); };
  EXPECT_EQ(taskKind(sync::TaskServerRollbackException()), TaskSyncFailureKind::serverRollback);
  EXPECT_EQ(taskKind(sync::TaskSnapshotRecoveredException()), TaskSyncFailureKind::snapshotRecovered);
  EXPECT_EQ(taskKind(sync::SyncCursorResetRequiredException("x", std::nullopt)), TaskSyncFailureKind::cursorReset);
  // Task failures have no offline kind, so the socket error that is offline for a notes attempt
  // falls to other here.
  EXPECT_EQ(taskKind(sync::SocketError("x")), TaskSyncFailureKind::other);
}

TEST(ManagerSyncRulesTest, ChangeHintPausesBackOffByFailuresAndByHints) {
  std::vector<std::chrono::seconds> failures;
  // The count runs one past the cap: 12 failures give 12 × 5 = 60 s, and the 13th would give 65 s
  // but stays at 60 s.
  for (int n = 1; n <= 13; ++n) failures.push_back(std::chrono::duration_cast<std::chrono::seconds>(changeHintPause(0, n)));
  EXPECT_THAT(failures, ElementsAreArray(std::vector<std::chrono::seconds>{5s, 10s, 15s, 20s, 25s, 30s, 35s, 40s, 45s,
                                                                           50s, 55s, 60s, 60s}));
  // Failures win over hints.
  EXPECT_EQ(changeHintPause(5, 1), 5s);

  std::vector<std::chrono::seconds> hints;
  // The first hint costs no pause and doubling starts with the second: 2 s for two hints, 32 s for
  // six. The seventh would double to 64 s and is held at 60 s.
  for (int n = 1; n <= 8; ++n) hints.push_back(std::chrono::duration_cast<std::chrono::seconds>(changeHintPause(n, 0)));
  EXPECT_THAT(hints, ElementsAreArray(std::vector<std::chrono::seconds>{0s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}));
  // Zero of both is the state after an answer without a change, so the next poll follows at once.
  EXPECT_EQ(changeHintPause(0, 0), 0ms);
}

TEST(ManagerSyncRulesTest, ThePillLabelTakesTheFirstRuleThatHolds) {
  const FlatMap<std::string, NoteSyncStatus> synced = {{"a", NoteSyncStatus::synced}};
  // One note that is not synced is enough for the waiting label, whatever the others are.
  const FlatMap<std::string, NoteSyncStatus> waiting = {{"a", NoteSyncStatus::synced},
                                                         {"b", NoteSyncStatus::savedOnDevice}};
  struct Case {
    bool configured, syncing, offline, conflicts;
    const FlatMap<std::string, NoteSyncStatus>* statuses;
    const char* label;
  };
  // Each row turns off the condition that decided the row before it and leaves the later ones on,
  // so the table pins the order of the rules as well as their labels.
  const std::vector<Case> cases = {
      {false, true, true, true, &waiting, "On this device only"},
      {true, true, true, true, &waiting, "Syncing…"},
      {true, false, true, true, &waiting, "Offline"},
      {true, false, false, true, &waiting, "Needs review"},
      {true, false, false, false, &waiting, "Waiting to sync"},
      {true, false, false, false, &synced, "Synced"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syncPillLabel(c.configured, c.syncing, c.offline, c.conflicts, *c.statuses), c.label) << c.label;
  }
}

// ---- Against the fake server -----------------------------------------------------

class ManagerSyncTest : public testing::ManagerSyncFixture {
 public:
  // A started controller signed in as `saved`, which the keyring keeps too
  // (saved after the start, so the start restored nothing).
  std::unique_ptr<ProductionHomeState> signedIn(const sync::SavedSyncSession& saved) {
    // The order matters: a sign-in saved before start would be restored by it, and requests
    // cleared before takeSession could leave some to be counted in the test.
    auto state = make();
    start(*state);
    saveSignIn(saved);
    takeSession(*state, saved);
    server.clearRequests();
    return state;
  }
};

TEST_F(ManagerSyncTest, AnAccessTokenExpiringWithinFiveMinutesIsRenewedBeforeThePass) {
  // Five minutes are 300 s, so these values lie one second to either side of the limit. With 299 s
  // left the token is renewed first; with 301 s it is used as it is.
  for (const std::int64_t left : {299LL, 301LL}) {
    SCOPED_TRACE(left);
    // The first round leaves its sign-in in the keyring, and the second round's start would
    // restore it if it stayed there.
    secrets.values.clear();
    sync::SavedSyncSession saved = signedInSession();
    saved.expiresAt = clock.nowMicros() + left * kSecond;
    auto state = signedIn(saved);
    run(state->_syncNow());

    const std::vector<std::string> sent = paths();
    // Stops the test here on an empty list, because front() on an empty vector is undefined.
    ASSERT_FALSE(sent.empty());
    if (left == 299) {
      EXPECT_EQ(sent.front(), "/v1/sessions/refresh");
      ASSERT_GE(sent.size(), 2u);
      // The refresh has to come before the first request of the pass, so that the pass already
      // runs with the new token.
      EXPECT_EQ(sent[1], "/v1/me");
      EXPECT_NE(state->sessionToken, saved.token);
      EXPECT_NE(state->refreshToken, saved.refreshToken);
      // A renewal replaces both tokens. The keyring must receive the new pair too, or the next
      // start would restore tokens that have been superseded.
      const std::optional<sync::SavedSyncSession> kept = savedSignIn();
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->token, state->sessionToken);
      EXPECT_EQ(kept->refreshToken, state->refreshToken);
      EXPECT_EQ(kept->serverUrl, server.url());
    } else {
      EXPECT_EQ(requestsTo("/v1/sessions/refresh"), 0u);
      EXPECT_EQ(sent.front(), "/v1/me");
      EXPECT_EQ(state->sessionToken, saved.token);
    }
    EXPECT_EQ(state->syncMessage, kCompleteText);
    EXPECT_EQ(state->attemptStatus, SyncAttemptStatus::healthy);
    EXPECT_FALSE(state->syncing);
  }
}

TEST_F(ManagerSyncTest, AnExpiredRefreshTokenEndsTheAttemptAsARejectedSessionWithoutARequest) {
  sync::SavedSyncSession saved = signedInSession();
  auto state = signedIn(saved);
  // With 10 s left the access token is due for renewal, but the refresh token ran out a second
  // ago. The attempt therefore ends before anything is sent.
  state->sessionExpiresAt = clock.nowMicros() + 10 * kSecond;
  state->refreshExpiresAt = clock.nowMicros() - kSecond;
  // Set to error beforehand so that the healthy status checked below has to come from this
  // attempt.
  state->attemptStatus = SyncAttemptStatus::error;
  run(state->_syncNow());

  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(state->syncMessage, "Sync sign-in expired or was revoked. Local notes are safe; sign in again.");
  EXPECT_FALSE(state->sessionServer || state->sessionToken || state->sessionExpiresAt || state->refreshToken ||
               state->refreshExpiresAt);
  EXPECT_EQ(state->attemptStatus, SyncAttemptStatus::healthy);
  // A rejected session is removed from the keyring as well, so a restart can't bring it back. The
  // expired tick further down behaves differently and keeps the entry.
  EXPECT_EQ(secrets.size(), 0u);
  EXPECT_FALSE(state->syncTimer);
}

TEST_F(ManagerSyncTest, ARenewalTheKeyringCannotKeepLastsForThisSession) {
  sync::SavedSyncSession saved = signedInSession();
  // 60 s is inside the five-minute limit, which forces a renewal.
  saved.expiresAt = clock.nowMicros() + 60 * kSecond;
  auto state = signedIn(saved);
  // Switched on after signedIn, whose own save to the keyring has to succeed.
  secrets.failWrites = true;
  // An automatic pass that moves nothing leaves the renewal's text in place.
  run(state->_syncNow(true));

  EXPECT_EQ(requestsTo("/v1/sessions/refresh"), 1u);
  EXPECT_EQ(state->syncMessage, kSessionRenewedOnlyText);
  // The new token is in use although it could not be stored; a failed write does not undo the
  // renewal.
  EXPECT_NE(state->sessionToken, saved.token);
  EXPECT_EQ(state->attemptStatus, SyncAttemptStatus::healthy);
  secrets.failWrites = false;
  // The keyring still holds the token from before the renewal, which is why the message warns
  // about a restart.
  EXPECT_EQ(savedSignIn()->token, saved.token);
}

TEST_F(ManagerSyncTest, AStartWithASavedSignInTicksAtOnceThenEverySixtySecondsWhileActive) {
  // Ends the change-hint loop at its first poll, so later passes can come from the timer or a
  // resume alone and the counts stay exact.
  server.script("GET", "/v1/events/wait", ScriptedAnswer::json(404, {{"error", "not_found"}}));
  // Saved before the start, the reverse of signedIn, because restoring is what this test is about.
  saveSignIn(signedInSession());
  auto state = make();
  start(*state);
  ASSERT_TRUE(state->syncTimer);
  EXPECT_EQ(requestsTo("/v1/me"), 1u);
  EXPECT_EQ(requestsTo("/v1/events/wait"), 1u);
  EXPECT_EQ(state->syncMessage, kCompleteText);

  // Stops one second short of the period, then crosses it, so a tick that came early would be
  // noticed as well as one that failed to come.
  advance(59s);
  EXPECT_EQ(requestsTo("/v1/me"), 1u);
  advance(1s);
  EXPECT_EQ(requestsTo("/v1/me"), 2u);
  advance(60s);
  EXPECT_EQ(requestsTo("/v1/me"), 3u);

  // Three timer periods go by while paused and the count stays at 3, so ticks missed in the
  // background are not made up later.
  state->didChangeAppLifecycleState(platform::AppLifecycleState::paused);
  EXPECT_FALSE(state->appActive);
  advance(180s);
  EXPECT_EQ(requestsTo("/v1/me"), 3u);
  // Resuming ticks at once, and the timer goes on.
  state->didChangeAppLifecycleState(platform::AppLifecycleState::resumed);
  settle();
  EXPECT_EQ(requestsTo("/v1/me"), 4u);
  // The ended long poll never came back.
  EXPECT_EQ(requestsTo("/v1/events/wait"), 1u);

  // After dispose, two more periods must bring no pass, or the timer would be calling into a state
  // that is finished.
  state->dispose();
  advance(120s);
  EXPECT_EQ(requestsTo("/v1/me"), 4u);
}

TEST_F(ManagerSyncTest, ATickWithBothTokensExpiredSignsOutHereWithoutARequestAndKeepsTheKeyring) {
  sync::SavedSyncSession saved = signedInSession();
  auto state = signedIn(saved);
  // Set by hand, as signedIn starts no automatic sync; it gives the reset checked below something
  // to clear.
  state->syncTimer = 7;
  state->sessionExpiresAt = clock.nowMicros() - kSecond;
  state->refreshExpiresAt = clock.nowMicros() - kSecond;
  // A tick that signs out runs no attempt, so this status must still be there afterwards. _syncNow
  // with an expired refresh token sets it to healthy instead.
  state->attemptStatus = SyncAttemptStatus::offline;
  const std::int64_t generation = state->hintGeneration;
  // Counted before the tick, because both the number of removals and the entry that remains are
  // compared: the tick must not touch the keyring.
  const int removes = secrets.removes;
  state->_automaticSyncTick();
  settle();

  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(state->syncMessage, "Sync sign-in expired. Local notes are safe; sign in again.");
  EXPECT_FALSE(state->sessionServer || state->sessionToken || state->sessionExpiresAt || state->refreshToken ||
               state->refreshExpiresAt);
  EXPECT_FALSE(state->syncTimer);
  // Raising the generation is what tells a change-hint loop still waiting for an answer to stop.
  EXPECT_GT(state->hintGeneration, generation);
  EXPECT_EQ(state->attemptStatus, SyncAttemptStatus::offline);
  EXPECT_EQ(secrets.removes, removes);
  EXPECT_EQ(secrets.size(), 1u);
}

// ---- Change hints ----------------------------------------------------------------

class ManagerChangeHintTest : public ManagerSyncTest {
 public:
  std::size_t polls() const { return requestsTo("/v1/events/wait"); }
  // Pumps until `condition` holds; false after 10 s.
  bool pumpFor(const std::function<bool()>& condition) {
    // Measured on the real clock, since the answers come from a server on real time.
    // executor.now() would not do, as it is moved by hand.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // Ready work runs before the condition is tested, so an answer that has just arrived counts
      // in the same round, and the condition is tested at least once.
      executor.runUntilIdle();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      executor.waitForReady(5ms);
    }
  }
  // After each of the first `count` polls, the pause the loop took before
  // the next one (0 when it polled again at once).
  std::vector<std::chrono::milliseconds> pausesAfterPolls(std::size_t count) {
    std::vector<std::chrono::milliseconds> pauses;
    for (std::size_t seen = 1; seen <= count; ++seen) {
      if (!pumpFor([&] { return polls() >= seen; })) {
        ADD_FAILURE() << "poll " << seen << " never came";
        break;
      }
      // Two things end this wait: another poll, or a loop that is asleep. Asleep needs all three
      // parts, because a running background thread or ready work could still lead to a poll, and
      // without delayed work there would be nothing to advance to.
      const bool sleeping = pumpFor([&] {
        return polls() > seen ||
               (backgroundThreadCount() == 0 && executor.readyCount() == 0 && executor.delayedCount() > 0);
      });
      if (!sleeping) {
        ADD_FAILURE() << "the loop neither polled nor slept after poll " << seen;
        break;
      }
      // A further poll came without the clock being moved, so the loop took no pause.
      if (polls() > seen) {
        pauses.push_back(0ms);
      } else {
        // The pause is read as the jump to the nearest delayed work. Other delayed work due sooner
        // would be measured in its place, so callers start the hint loop alone, without the minute
        // timer.
        const std::chrono::milliseconds before = executor.now();
        executor.advanceToNextDelayed();
        pauses.push_back(executor.now() - before);
      }
    }
    return pauses;
  }
};

TEST_F(ManagerChangeHintTest, A404EndsTheLoopForGoodWhileTheTimerGoesOn) {
  server.script("GET", "/v1/events/wait", ScriptedAnswer::json(404, {{"error", "not_found"}}));
  auto state = signedIn(signedInSession());
  state->_startAutomaticSync();
  settle();
  EXPECT_EQ(polls(), 1u);
  // One tick per advance: five here and the one at the start make the 6 passes expected below,
  // while the poll count stays at 1.
  for (int minute = 0; minute < 5; ++minute) advance(60s);
  EXPECT_EQ(polls(), 1u);
  EXPECT_EQ(requestsTo("/v1/me"), 6u);
  EXPECT_TRUE(state->syncTimer);
}

TEST_F(ManagerChangeHintTest, FailedPollsPauseFiveSecondsMorePerFailure) {
  server.script("GET", "/v1/events/wait", ScriptedAnswer::json(500, {{"error", "internal"}}));
  auto state = signedIn(signedInSession());
  state->_startChangeHints();
  EXPECT_THAT(pausesAfterPolls(3), ElementsAre(5s, 10s, 15s));
  // A failed poll says nothing about changes, so it must not start a pass.
  EXPECT_EQ(requestsTo("/v1/me"), 0u);
  // The loop is still alive after the pauses have been read and has to be ended before the state
  // goes away.
  state->_stopAutomaticSync();
}

TEST_F(ManagerChangeHintTest, HintsPauseLongerEachTimeUntilAnAnswerWithoutAChange) {
  // The newest script answers first: eight hints, one answer without a change, then hints again.
  server.script("GET", "/v1/events/wait", ScriptedAnswer::json(200, {{"changed", true}}));
  // Scripts are added in reverse: this single answer is used after the eight hints below, and the
  // unlimited one above takes over after it.
  server.script("GET", "/v1/events/wait", ScriptedAnswer::json(200, {{"changed", false}}), 1);
  server.script("GET", "/v1/events/wait", ScriptedAnswer::json(200, {{"changed", true}}), 8);
  auto state = signedIn(signedInSession());
  state->_startChangeHints();
  // Polls 1 to 8 are hints and pause 0, 2, 4, 8, 16, 32, 60 and 60 s. Poll 9 reports no change,
  // which gives 0 s and resets the count, so polls 10 to 12 start over with 0, 2 and 4 s.
  EXPECT_THAT(pausesAfterPolls(12), ElementsAre(0s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 0s, 0s, 2s, 4s));
  // Every hint ran a pass.
  EXPECT_GE(requestsTo("/v1/me"), 11u);
  state->_stopAutomaticSync();
}

TEST_F(ManagerChangeHintTest, ANewGenerationEndsAWaitingLoopWithNoFurtherRequest) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, {{"changed", true}});
  // Holds the answer back long enough for the stop below to fall between request and answer.
  slow.delayBeforeHead = 300ms;
  server.script("GET", "/v1/events/wait", slow);
  auto state = signedIn(signedInSession());
  state->_startChangeHints();
  ASSERT_TRUE(pumpFor([&] { return polls() == 1; }));
  // Stopped while its poll waits: the answer arrives, and nothing follows.
  state->_stopAutomaticSync();
  settle();
  advance(120s);
  EXPECT_EQ(polls(), 1u);
  // The late answer did report a change, so a loop that failed to compare its generation after
  // waking would have run a pass here.
  EXPECT_EQ(requestsTo("/v1/me"), 0u);
}

// ---- How failures are classed ------------------------------------------------------

TEST_F(ManagerSyncTest, TlsOnAPlainServerIsAnErrorAClosedPortIsOfflineAndA500IsAnError) {
  const testing::LoopbackPort closed(testing::LoopbackPort::Mode::refusing);
  struct Case {
    const char* name;
    std::string address;
    bool signedInHere;
    SyncAttemptStatus status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"TLS against a plain server", "https://127.0.0.1:" + std::to_string(server.port()), true,
       SyncAttemptStatus::error, kWaitingSignedIn},
      {"closed port, signed in", "http://127.0.0.1:" + std::to_string(closed.port()), true,
       SyncAttemptStatus::offline, kWaitingSignedIn},
      {"closed port, environment only", "http://127.0.0.1:" + std::to_string(closed.port()), false,
       SyncAttemptStatus::offline, kWaitingEnvironment},
      {"500 from the server", server.url(), true, SyncAttemptStatus::error, kWaitingSignedIn},
  };
  // Reached by the last case alone. The TLS case fails in the handshake and the closed-port cases
  // fail to connect, so no request of theirs gets this answer.
  server.script("GET", "/v1/me", ScriptedAnswer::json(500, {{"error", "internal"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync::SavedSyncSession saved = signedInSession();
    saved.serverUrl = c.address;
    // Declared outside the branch so that the variables stay set for the whole round, and before
    // state, so that they are restored after it is destroyed.
    std::optional<testing::ScopedEnv> url;
    std::optional<testing::ScopedEnv> token;
    auto state = make();
    // The start comes before any sign-in or variable exists, so no automatic sync begins and the
    // attempt below is the first one.
    start(*state);
    if (c.signedInHere) {
      takeSession(*state, saved);
    } else {
      url.emplace("CORVADEL_SYNC_URL", c.address);
      token.emplace("CORVADEL_SYNC_TOKEN", saved.token);
    }
    ASSERT_TRUE(state->_syncConfigured());
    run(state->_syncNow());
    EXPECT_EQ(state->attemptStatus, c.status);
    EXPECT_EQ(state->offline, c.status == SyncAttemptStatus::offline);
    EXPECT_EQ(state->syncMessage, c.message);
    EXPECT_FALSE(state->syncing);
    // The pill has no input for an error. With no waiting notes, an errored attempt therefore
    // reads "Synced", and the failure shows in syncMessage and attemptStatus.
    EXPECT_EQ(state->_syncPillLabel(), c.status == SyncAttemptStatus::offline ? "Offline" : "Synced");
    EXPECT_EQ(state->_syncAttention(), c.status == SyncAttemptStatus::offline);
    // No failure text carries a secret.
    EXPECT_EQ(state->syncMessage->find(saved.token), std::string::npos);
  }
}

TEST_F(ManagerSyncTest, AServerThatRejectsTheTokenEndsTheSignInHereAndInTheKeyring) {
  server.script("GET", "/v1/me", ScriptedAnswer::json(401, {{"error", "unauthorized"}}));
  const sync::SavedSyncSession saved = signedInSession();
  auto state = signedIn(saved);
  state->_startAutomaticSync();
  settle();
  EXPECT_EQ(state->syncMessage, "Sync sign-in expired or was revoked. Local notes are safe; sign in again.");
  EXPECT_FALSE(state->sessionToken);
  EXPECT_FALSE(state->syncTimer);
  EXPECT_EQ(secrets.size(), 0u);
  // Taken after the sign-out, then compared after 300 s, the length of five ticks. The total
  // covers change-hint polls as well as passes.
  const std::size_t sent = server.requests().size();
  advance(300s);
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(ManagerSyncTest, AFailingTaskPassLeavesTheAttemptHealthyWithItsOwnText) {
  // Breaks the task pass alone; the notes pass before it still succeeds.
  server.script("GET", "/v1/tasks/changes", ScriptedAnswer::json(500, {{"error", "internal"}}));
  auto state = signedIn(signedInSession());
  // Starts from error to show that the attempt really sets healthy and that the failed task pass
  // does not prevent it.
  state->attemptStatus = SyncAttemptStatus::error;
  run(state->_syncNow());
  EXPECT_EQ(state->attemptStatus, SyncAttemptStatus::healthy);
  EXPECT_EQ(state->syncMessage, kCompleteText);
  EXPECT_EQ(state->taskSyncMessage,
            "Task sync could not complete. Local tasks and queued changes were kept; retry will run while signed in.");
}

TEST_F(ManagerSyncTest, WithOnlyTheEnvironmentThePillCannotBeTappedAndNothingRunsByItself) {
  const sync::SavedSyncSession saved = signedInSession();
  const testing::ScopedEnv url("CORVADEL_SYNC_URL", server.url());
  const testing::ScopedEnv token("CORVADEL_SYNC_TOKEN", saved.token);
  auto state = make();
  start(*state);
  server.clearRequests();
  EXPECT_TRUE(state->_syncConfigured());
  EXPECT_EQ(state->_syncServer(), server.url());
  EXPECT_EQ(state->_syncToken(), saved.token);
  // Being configured is not enough for a tap action: it needs a signed-in session, which the
  // environment's address and token don't create.
  EXPECT_FALSE(state->_syncTapAction());
  // Must do nothing without a session; the 300 s that follow would otherwise show five ticks.
  state->_startAutomaticSync();
  advance(300s);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(state->syncTimer);
  // The account section offers the sign-in form and no device actions.
  const app::AccountSettingsOptions account = state->_accountSettings();
  EXPECT_FALSE(account.server);
  EXPECT_FALSE(account.loadDevices || account.onForgetDevice || account.onSignOutEverywhere);
  // The Retry of the offline banner still runs a pass.
  run(state->_syncNow());
  EXPECT_EQ(requestsTo("/v1/me"), 1u);
  EXPECT_EQ(state->_syncPillLabel(), "Synced");
}

TEST_F(ManagerSyncTest, TheTapActionRunsAManualPassOnlyWhileSignedInAndIdle) {
  auto state = signedIn(signedInSession());
  std::function<void()> tap = state->_syncTapAction();
  ASSERT_TRUE(tap);
  // Set by hand to imitate a running attempt. The action fetched earlier is a separate object and
  // stays callable, so the flag is cleared again before it is used.
  state->syncing = true;
  EXPECT_FALSE(state->_syncTapAction());
  EXPECT_EQ(state->_syncPillLabel(), "Syncing…");
  state->syncing = false;
  tap();
  settle();
  EXPECT_EQ(requestsTo("/v1/me"), 1u);
  EXPECT_EQ(state->syncMessage, kCompleteText);
}

// The pass reports from its own thread; each report reaches the state, and so
// any view, on the controller's executor.
TEST_F(ManagerSyncTest, TransferReportsReachTheStateOnTheControllersThreadWhileThePassRuns) {
  auto state = signedIn(signedInSession());
  {
    // The inner scope closes this repository before the pass works on the same store.
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    repository.save(LocalNote("n1", "Files", NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun("body")})})));
    repository.addNoteAttachment("n1", "one", "1.txt", "text/plain");
  }
  const std::thread::id controllerThread = std::this_thread::get_id();
  bool elsewhere = false;
  std::vector<sync::SyncTransferProgress> seen;
  sigc::connection watch = state->signalChanged().connect([&] {
    // Once set, the flag stays set, so a single report on a wrong thread fails the test even if
    // later ones are right.
    elsewhere = elsewhere || std::this_thread::get_id() != controllerThread;
    // The signal also fires for other changes of the state, so a progress value equal to the last
    // one is dropped to keep the list exact.
    if (state->transferProgress && (seen.empty() || seen.back() != *state->transferProgress)) {
      seen.push_back(*state->transferProgress);
    }
  });
  run(state->_syncNow());
  // The handler refers to locals declared after state, which are destroyed before it, so a signal
  // sent during its teardown would reach dead variables.
  watch.disconnect();

  EXPECT_FALSE(elsewhere);
  using D = sync::SyncTransferDirection;
  // The note's file goes up with its change, and comes back named by the page.
  EXPECT_EQ(seen, (std::vector<sync::SyncTransferProgress>{
                      {D::upload, 0, 1}, {D::upload, 1, 1}, {D::download, 0, 1}, {D::download, 1, 1}}));
  EXPECT_FALSE(state->transferProgress) << "gone once the attempt ends";
  EXPECT_FALSE(state->syncing);
  EXPECT_EQ(state->attemptStatus, SyncAttemptStatus::healthy);
}

}  // namespace
}  // namespace corvadel::manager
