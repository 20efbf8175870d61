// The review of a server task conflict, against the loopback sync server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "app/manager/production_home_state.h"
#include "core/support/async.h"
#include "core/support/time.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/sync_pass_devices.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Both devices save under this one id, which is what makes their edits collide.
const std::string kTask = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// The Manager's store and another device of the same account changed one
// task from the same revision: the server holds a conflict for this device.
class TaskConflictReviewTest : public ::testing::Test {
 protected:
  // Both devices sign in as this user, so they sync the same notes and tasks.
  static constexpr const char* kUser = "ada";

  // Builds a real conflict through the server before the Manager's state exists, then starts the
  // state on that store and leaves the conflict's id for the tests.
  void SetUp() override {
    server.addUser(kUser, "pw");
    // No change hints: a held long poll would keep a thread busy.
    server.script("GET", "/v1/events/wait", testing::ScriptedAnswer::json(404, {{"error", "not_found"}}));
    std::filesystem::create_directories(dataDir);
    // Signs in on the server only. The state isn't given this session until a test calls
    // takeSession(), so it starts signed out.
    session = signedInSession();
    const testing::FakeDevice laptop = server.signIn(kUser, "Laptop");
    sync::SyncPassDevice here{storePath(), session.token, "", &server};
    sync::SyncPassDevice other{temp.path() / "laptop.db", laptop.accessToken, laptop.deviceId, &server};
    // The tasks below hang on note "n", so the note goes first: the laptop pushes it and this
    // device pulls it.
    other.save("n", "Shared", "Both devices have it");
    other.pass();
    here.pass();
    // The laptop creates the task and pushes it, and this device pulls it, so both hold "Base" at
    // the same revision. The laptop's next edit reaches the server first, so this device's edit,
    // still based on the older revision, comes back as the one conflict asserted below.
    edit(other, "Base");
    other.tasks();
    here.tasks();
    edit(other, "Laptop's edit");
    other.tasks();
    edit(here, "My edit");
    ASSERT_EQ(here.tasks().conflicts, 1);

    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.dialogs = &dialogs;
    state = std::make_unique<ProductionHomeState>(std::move(services));
    // The state is started after the conflict is in the store, so it lists it from the start;
    // settle() then lets the background work it began run out.
    runUntilComplete(executor, state->_start());
    settle();
    ASSERT_EQ(state->taskConflicts.size(), 1u);
    conflictId = state->taskConflicts[0]["conflict_id"].get<std::string>();
    // Drops the setup's traffic, so that requests() tells only what a test itself caused.
    server.clearRequests();
  }
  std::filesystem::path storePath() const { return dataDir / "notes.db"; }
  sync::SavedSyncSession signedInSession() {
    const testing::FakeDevice device = server.signIn(kUser, "Corvadel linux");
    return {server.url(), device.accessToken, device.accessExpiresAt, device.refreshToken, device.refreshExpiresAt};
  }
  // Signs the state in by filling its session fields directly. Call it before the review in tests
  // that need the server.
  void takeSession() {
    state->sessionServer = session.serverUrl;
    state->sessionToken = session.token;
    state->sessionExpiresAt = session.expiresAt;
    state->refreshToken = session.refreshToken;
    state->refreshExpiresAt = session.refreshExpiresAt;
  }
  // Runs the loop until no thread runs and nothing is ready (bounded).
  bool settle() {
    // Idle needs both conditions at once: a finished thread may have left work ready, and ready
    // work may start another thread. False means 20 seconds passed without reaching that point.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      if (backgroundThreadCount() == 0 && executor.readyCount() == 0) return true;
      executor.waitForReady(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The task's completion isn't the end of what it started, so the loop is settled before a test
  // looks at requests or messages.
  void run(Task<void> task) {
    runUntilComplete(executor, std::move(task));
    settle();
  }

  // Saves on top of the revision the device's own store holds, or 0 when it has no such task yet.
  // An edit made before pulling is thus based on an old revision.
  static void edit(const sync::SyncPassDevice& device, const std::string& title) {
    device.withStore([&](LocalNoteRepository& repo) {
      const std::optional<LocalTask> current = repo.loadTask(kTask);
      repo.saveTask(kTask, "n", title, std::nullopt, false, current ? current->revision() : 0);
    });
  }
  // The requests since the review began, as "METHOD path".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const testing::RecordedRequest& request : server.requests()) {
      // The long poll runs on its own schedule, so counting it would make exact request lists
      // unstable.
      if (request.path != "/v1/events/wait") out.push_back(request.method + " " + request.path);
    }
    return out;
  }

  // Members initialise in this order, and dataEnv needs dataDir, which needs temp. The state comes
  // after the executor, clock, server and dialogs, so it is destroyed before the services it
  // points to.
  testing::TempDir temp;
  std::filesystem::path dataDir = temp.path() / "data";
  testing::ScopedEnv dataEnv{"CORVADEL_ALPHA_DATA_DIR", dataDir.string()};
  // Unset, so that a developer's own environment can't sign the state in or send it to another
  // server.
  testing::ScopedEnv syncUrlEnv{"CORVADEL_SYNC_URL", std::nullopt};
  testing::ScopedEnv syncTokenEnv{"CORVADEL_SYNC_TOKEN", std::nullopt};
  ManualExecutor executor;
  ManualClock clock{systemClock().nowMicros()};
  testing::FakeSyncServer server;
  sync::SavedSyncSession session;
  testing::ManagerScriptedDialogs dialogs;
  std::unique_ptr<ProductionHomeState> state;
  std::string conflictId;
};

// The session is deliberately not taken, so the review must stop at its sign-in message before any
// request or dialog.
TEST_F(TaskConflictReviewTest, SignedOutTheReviewAsksNothingOfTheServer) {
  run(state->_reviewTaskConflict(state->taskConflicts[0]));
  EXPECT_EQ(state->taskMessage, "Sign in and sync to review the current server task. Your edit remains saved.");
  EXPECT_THAT(requests(), IsEmpty());
  EXPECT_THAT(dialogs.reviews, IsEmpty());
}

TEST_F(TaskConflictReviewTest, KeepMyEditResolvesWithTheCurrentRevisionThenSyncs) {
  takeSession();
  // Read before the review, since the resolution changes the task on the server.
  const std::int64_t current = server.task(kUser, kTask)["revision"].get<std::int64_t>();
  // The scripted answer is the value of the "Keep my edit" button, not its label.
  dialogs.reviewAnswers = {"candidate"};
  run(state->_reviewTaskConflict(state->taskConflicts[0]));
  settle();

  ASSERT_EQ(dialogs.reviews.size(), 1u);
  const ManagerReview& asked = dialogs.reviews[0];
  EXPECT_EQ(asked.title, "Review task conflict");
  EXPECT_EQ(asked.width, 500);
  EXPECT_THAT(asked.paragraphs,
              ElementsAre(ManagerReviewParagraph{"Current server version"},
                          ManagerReviewParagraph{"Laptop's edit\nOpen · revision " + std::to_string(current) +
                                                 "\nDue none"},
                          ManagerReviewParagraph{"Your retained edit"},
                          ManagerReviewParagraph{"My edit\nOpen\nDue none"},
                          ManagerReviewParagraph{"Your choice will sync to other devices. Both versions remain "
                                                 "recorded in conflict history."}));
  EXPECT_THAT(asked.buttons, ElementsAre(ManagerReviewButton{"Cancel", std::nullopt},
                                         ManagerReviewButton{"Keep current", "current"},
                                         ManagerReviewButton{"Keep my edit", "candidate", true}));

  const std::vector<std::string> sent = requests();
  const std::string resolve = "POST /v1/tasks/conflicts/" + conflictId + "/resolve";
  const auto resolved = std::find(sent.begin(), sent.end(), resolve);
  ASSERT_NE(resolved, sent.end()) << ::testing::PrintToString(sent);
  // The review fetches the conflict anew before asking, rather than showing the listed copy.
  EXPECT_EQ(sent.front(), "GET /v1/tasks/conflicts");
  for (const testing::RecordedRequest& request : server.requests()) {
    if (request.method + " " + request.path != resolve) continue;
    // The choice goes out with the revision the dialog showed, so the server can tell whether the
    // task has moved on since.
    EXPECT_EQ(request.json()["choice"], "candidate");
    EXPECT_EQ(request.json()["expected_revision"], current);
  }
  // After the resolution: its own whole pass, then the Manager's sync pass;
  // each pulls the task feed.
  EXPECT_GE(std::count(resolved, sent.end(), "GET /v1/tasks/changes"), 3) << ::testing::PrintToString(sent);
  EXPECT_EQ(state->taskMessage, "Task conflict choice saved.");
  EXPECT_EQ(server.task(kUser, kTask)["title"], "My edit");
  EXPECT_THAT(server.taskConflicts(kUser), ElementsAre(std::pair<std::string, std::string>(conflictId, "candidate")));
}

TEST_F(TaskConflictReviewTest, AReplyForAnotherTaskOrADismissalChangesNothing) {
  takeSession();
  // Only the outer task_id differs. The conflict id, both inner task ids, the titles and the
  // integer revision are all acceptable, so the refusal can come from nothing but the outer id.
  Json changed = {{"conflict_id", conflictId}, {"task_id", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"},
                  {"current", {{"task_id", kTask}, {"title", "x"}, {"revision", 2}}},
                  {"candidate", {{"task_id", kTask}, {"title", "y"}}}, {"current_revision", 2}};
  // Scripted for one request, so the second review below gets the server's real conflict and
  // reaches the dialog.
  server.script("GET", "/v1/tasks/conflicts", testing::ScriptedAnswer::json(200, {{"conflicts", {changed}}}), 1);
  run(state->_reviewTaskConflict(state->taskConflicts[0]));
  EXPECT_EQ(state->taskMessage, "Task conflict remains for review: Task review changed; sync and retry");
  EXPECT_THAT(dialogs.reviews, IsEmpty());

  // Clears the first review's failure, so that an unset message at the end shows the dismissal
  // wrote none.
  state->taskMessage.reset();
  server.clearRequests();
  dialogs.reviewAnswers = {std::nullopt};
  run(state->_reviewTaskConflict(state->taskConflicts[0]));
  settle();
  EXPECT_EQ(dialogs.reviews.size(), 1u);
  EXPECT_EQ(state->taskMessage, std::nullopt);
  // The fetch alone: a dismissed review sends no resolution and starts no sync pass.
  EXPECT_THAT(requests(), ElementsAre("GET /v1/tasks/conflicts"));
  EXPECT_THAT(server.taskConflicts(kUser), ElementsAre(std::pair<std::string, std::string>(conflictId, "")));
}

}  // namespace
}  // namespace corvadel::manager
