/*
 * Runs the task pass of two devices, `a` and `b`, against one fake server and checks the requests
 * made, the counts returned and what each store holds afterwards. Edits go into a device's store
 * first and reach the server only when a pass runs, so the order of saves and passes decides
 * whether a conflict arises. `tasks()` includes the notes pass, while
 * `client().runTasksOnce(true)` leaves it out. Tests that compare requests clear the server's
 * record after their setup, and scripted or altered answers stand in for a server that fails or
 * answers wrongly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/time.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_errors.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/outcome.h"
#include "testing/core/sync_pass_devices.h"
#include "testing/core/sync_store_test_helpers.h"
#include "testing/core/task_sync_store_test_helpers.h"

namespace corvadel::sync {
namespace {

using corvadel::testing::outcomeOf;
using corvadel::testing::RecordedRequest;
using corvadel::testing::ScriptedAnswer;
using namespace testing_store;

// The whole outcome is compared, exception name and message together, so rewording the message
// breaks the tests that use it.
const std::string kRollback = "TaskServerRollbackException: Task server rollback detected; local task versions were "
                              "retained and queued for review";
const std::string kRecovered = "TaskSnapshotRecoveredException: Task history snapshot applied; local task changes "
                               "are ready for review and retry";

// What both devices must agree on for one task.
struct TaskView {
  std::string noteId;
  std::string title;
  std::optional<std::int64_t> dueAt;
  bool completed = false;
  // Compares all four fields. The revision is not among them, so two stores count as equal by
  // content alone.
  bool operator==(const TaskView&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TaskView. A missing due time prints as "-".
void PrintTo(const TaskView& v, std::ostream* os) {
  *os << v.noteId << " " << v.title << " due=" << (v.dueAt ? formatUtc(*v.dueAt) : "-") << " done=" << v.completed;
}

// The static helpers take the device as an argument, so one step can be run on either side; those
// that read the recorded requests need the fixture's own server.
class TaskSyncPassTest : public TwoDeviceSyncTest {
 protected:
  // Note "n" on both devices, synced.
  void shareNote() {
    // `a` has to pass before `b`, or there would be nothing for `b` to receive. saveTask puts each
    // task under note "n", so tests that use it call this first.
    a.save("n", "Plan", "body");
    a.pass();
    b.pass();
  }
  // Saves the task on the device over the revision it stands on (0 when new).
  static LocalTask saveTask(const SyncPassDevice& d, const std::string& taskId, const std::string& title,
                            std::optional<std::int64_t> dueAt = std::nullopt, bool completed = false) {
    // Writes the whole task: an omitted due time or completed flag is saved as none or false, not
    // kept from the current version.
    return d.withStore([&](LocalNoteRepository& r) {
      const std::optional<LocalTask> current = r.loadTask(taskId);
      return r.saveTask(taskId, "n", title, dueAt, completed, current ? current->revision() : 0);
    });
  }
  static void deleteTask(const SyncPassDevice& d, const std::string& taskId) {
    // The loaded task is dereferenced unchecked, so it must exist in this device's store.
    d.withStore([&](LocalNoteRepository& r) { r.deleteTask(taskId, r.loadTask(taskId)->revision()); });
  }
  static std::map<std::string, TaskView> tasksOf(const SyncPassDevice& d) {
    // Keyed by task id, so the order in which each store lists its tasks does not affect a
    // comparison.
    std::map<std::string, TaskView> views;
    for (const LocalTask& t : d.withStore([](LocalNoteRepository& r) { return r.listTasks(); })) {
      views[t.taskId()] = TaskView{t.noteId(), t.title(), t.dueAt(), t.completed()};
    }
    return views;
  }
  static std::vector<Json> openConflicts(const SyncPassDevice& d) {
    std::vector<Json> open;
    // The returned list lives until the loop ends, so its elements can be moved out. Resolved
    // conflicts remain in it and are told apart by a resolution that is not null.
    for (Json& c : d.withStore([](LocalNoteRepository& r) { return r.taskSyncConflicts(); })) {
      if (c["resolution"].is_null()) open.push_back(std::move(c));
    }
    return open;
  }
  // The task ids of the task changes the server received, in order.
  std::vector<std::string> taskMutationsSent() const {
    // Counts what was sent, whatever the answer: a change refused with a conflict is listed too.
    std::vector<std::string> ids;
    for (const RecordedRequest& r : server.requests()) {
      if (r.path == "/v1/tasks/mutations") ids.push_back(r.json()["task_id"]);
    }
    return ids;
  }
  // The target includes the query string, so comparisons also fix the cursor and the limit of each
  // request.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // A on task `taskId` and B on the same revision edit it; B's change is
  // refused. B's pass.
  TaskSyncRunResult conflictOnB(const std::string& taskId, const std::string& fromA, const std::string& fromB) {
    // Both devices must hold the same revision of the task on entry. `b` saves before it pulls;
    // the other way round, its edit would stand on the new revision from `a` and nothing would
    // conflict.
    saveTask(a, taskId, fromA);
    a.tasks();
    saveTask(b, taskId, fromB);
    return b.tasks();
  }
};

TEST_F(TaskSyncPassTest, AQuietPassAsksForTwoTaskPagesAfterTheNotesPassUnlessTheNotesAreSynced) {
  a.pass();  // binds the store
  server.clearRequests();
  // Even with nothing to send, the pass pulls once before the queues and once after. The first
  // request has no cursor; the empty page it brings supplies the one used by the second.
  EXPECT_EQ(a.client().runTasksOnce(true), TaskSyncRunResult{});
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/tasks/changes?limit=100",
                                                 "GET /v1/tasks/changes?cursor=v1.AAAAAAAAAAA&limit=100"}));
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + a.token);
    EXPECT_EQ(r.header("x-corvadel-capabilities"), "linked-purge-1, rich-format-1");
  }

  server.clearRequests();
  // The notes pass adds the first three requests. Both task pulls now carry the cursor stored by
  // the earlier run.
  EXPECT_EQ(a.tasks(), TaskSyncRunResult{});
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/me", "GET /v1/changes?cursor=v1.AAAAAAAAAAA&limit=100",
                                                 "GET /v1/conflicts?state=resolved",
                                                 "GET /v1/tasks/changes?cursor=v1.AAAAAAAAAAA&limit=100",
                                                 "GET /v1/tasks/changes?cursor=v1.AAAAAAAAAAA&limit=100"}));
}

TEST_F(TaskSyncPassTest, AConflictedChangeIsNotCountedNorSentAgainWhileOthersGoOut) {
  shareNote();
  // `b` creates the task on the server first, and `a` does not pull before saving its own version
  // under the same id.
  saveTask(b, kTaskB, "B from b");
  b.tasks();
  saveTask(a, kTaskA, "A");
  saveTask(a, kTaskB, "B from a");  // a never had B: a creation the server refuses
  saveTask(a, kTaskC, "C");
  server.clearRequests();
  const TaskSyncRunResult first = a.tasks();
  // Three changes go out and two are accepted. The refused one appears both as pending and as a
  // conflict.
  EXPECT_EQ(first.pushed, 2);
  EXPECT_EQ(first.pending, 1);
  EXPECT_EQ(first.conflicts, 1);
  // The third task follows the refused second one, which shows that a conflict does not stop the
  // queue.
  EXPECT_EQ(taskMutationsSent(), (std::vector<std::string>{kTaskA, kTaskB, kTaskC}));
  ASSERT_EQ(openConflicts(a).size(), 1u);
  EXPECT_EQ(openConflicts(a)[0]["task_id"], kTaskB);
  EXPECT_EQ(server.task("ada", kTaskC)["title"], "C");

  server.clearRequests();
  const TaskSyncRunResult second = a.tasks();
  // The conflict is still counted, but its change is not offered again and the server keeps the
  // version from `b`.
  EXPECT_EQ(second.pushed, 0);
  EXPECT_EQ(second.conflicts, 1);
  EXPECT_EQ(taskMutationsSent(), std::vector<std::string>{});
  EXPECT_EQ(server.task("ada", kTaskB)["title"], "B from b");
}

TEST_F(TaskSyncPassTest, AnAcceptedAnswerMustBeTheTaskAsSentOneRevisionOn) {
  shareNote();
  // The microsecond digits are there so that a comparison rounded to milliseconds would miss the
  // case that is off by one.
  const std::int64_t due = parseIso8601("2025-03-04T09:30:00.250001Z", "due");
  // Edits only the task inside the server's real answer, so the server has already taken the
  // change by the time the device sees a spoiled acknowledgement. The inner lambda holds its own
  // copy of the edit, since it is called after `alter` has returned.
  const auto alter = [](std::function<void(Json&)> change) {
    return [change](ScriptedAnswer& answer) {
      Json body = Json::parse(answer.body);
      change(body["task"]);
      answer.body = body.dump();
    };
  };
  // Each task is new and expects revision 0, so 1 is the right answer and 2 is refused. 10:30 at
  // +01:00 is the same instant as 09:30Z, so that case is accepted.
  const struct {
    const char* what;
    std::optional<std::int64_t> dueAt;
    std::function<void(ScriptedAnswer&)> change;
    std::string outcome;
  } cases[] = {
      {"another title", std::nullopt, alter([](Json& t) { t["title"] = "Other"; }),
       "FormatError: Invalid task acknowledgement"},
      {"revision two on", std::nullopt, alter([](Json& t) { t["revision"] = 2; }),
       "FormatError: Invalid task acknowledgement"},
      {"a due time for a task without one", std::nullopt, alter([](Json& t) { t["due_at"] = "2025-03-04T09:30:00Z"; }),
       "FormatError: Invalid task acknowledgement"},
      {"a due time without a zone", due, alter([](Json& t) { t["due_at"] = "2025-03-04T09:30:00.250001"; }),
       "FormatError: Invalid task acknowledgement"},
      {"a due time a microsecond off", due, alter([](Json& t) { t["due_at"] = "2025-03-04T09:30:00.250002Z"; }),
       "FormatError: Invalid task acknowledgement"},
      {"no due time for a task with one", due, alter([](Json& t) { t["due_at"] = nullptr; }),
       "FormatError: Invalid task acknowledgement"},
      {"the due time at another offset", due, alter([](Json& t) { t["due_at"] = "2025-03-04T10:30:00.250001+01:00"; }),
       "ok"},
      {"no update time", std::nullopt, alter([](Json& t) { t.erase("updated_at"); }),
       "FormatError: Invalid task acknowledgement"},
      {"the task missing", std::nullopt, alter([](Json& t) { t = nullptr; }),
       "FormatError: Invalid task acknowledgement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh id for each case keeps its revision and its place in the queue independent of the
    // cases before.
    const std::string taskId = newUuidV4();
    saveTask(a, taskId, "Call", c.dueAt);
    // Altered once only, so that the second pass below gets the true answer.
    server.alter("POST", "/v1/tasks/mutations", c.change, 1);
    EXPECT_EQ(outcomeOf([&] { a.client().runTasksOnce(true); }), c.outcome);
    const auto queued = a.withStore([](LocalNoteRepository& r) { return r.pendingTaskMutations(); });
    EXPECT_EQ(queued.size(), c.outcome == "ok" ? 0u : 1u);
    // The server did take it: the same mutation id is answered as before.
    EXPECT_EQ(a.client().runTasksOnce(true).pending, 0);
    // Still revision 1 after the repeated sending, so the change was not applied twice.
    EXPECT_EQ(server.task("ada", taskId)["revision"], 1);
  }
}

TEST_F(TaskSyncPassTest, ACursorResetReplaysRollsBackOrRecoversFromTheSnapshot) {
  shareNote();
  saveTask(a, kTaskA, "Mine");
  a.tasks();
  const auto cursor = [&] { return a.withStore([](LocalNoteRepository& r) { return r.taskCursor(); }); };

  // Another reset cursor: nothing is touched.
  std::string before = dumpStore(a.store);
  // This is not the start cursor, so the replay branch is skipped and the exception goes straight
  // through.
  server.requireTaskCursorReset("ada", "server_rollback", "v1.AAAAAAAAAAE");
  EXPECT_EQ(outcomeOf([&] { a.client().runTasksOnce(true); }),
            "SyncCursorResetRequiredException: Server sync history requires recovery (server_rollback)");
  EXPECT_EQ(dumpStore(a.store), before);

  // No snapshot to be had: the reset is the failure.
  server.requireTaskCursorReset("ada", "history_expired", std::nullopt);
  // The 404 surfaces as an HttpError, which is caught and replaced by the reset that led to the
  // request.
  server.script("GET", "/v1/tasks/snapshot", ScriptedAnswer::json(404, {{"detail", "Not Found"}}), 1);
  EXPECT_EQ(outcomeOf([&] { a.client().runTasksOnce(true); }),
            "SyncCursorResetRequiredException: Server sync history requires recovery (history_expired)");
  EXPECT_EQ(dumpStore(a.store), before);

  // Other failures of the snapshot pass through.
  server.requireTaskCursorReset("ada", "history_expired", std::nullopt);
  // The 401 becomes a session rejection, which the HttpError handler lets pass, so it is reported
  // in place of the reset.
  server.script("GET", "/v1/tasks/snapshot", ScriptedAnswer::json(401, {{"detail", "Signed out"}}), 1);
  EXPECT_EQ(outcomeOf([&] { a.client().runTasksOnce(true); }),
            "SyncSessionRejectedException: Sync session expired or was revoked");
  EXPECT_EQ(dumpStore(a.store), before);

  // A snapshot taken after B's new note and task: it can only be applied
  // once the notes pass has brought the note cursor up to it.
  b.pass();
  b.save("m", "Other", "body");
  b.pass();
  // The new task belongs to note "m", which `a` has not received yet.
  b.withStore([](LocalNoteRepository& r) { r.saveTask(kTaskB, "m", "Theirs", std::nullopt, false, 0); });
  b.client().runTasksOnce(true);
  server.requireTaskCursorReset("ada", "history_expired", std::nullopt);
  server.clearRequests();
  EXPECT_EQ(outcomeOf([&] { a.client().runTasksOnce(true); }), kRecovered);
  // The snapshot comes before the notes requests. Nothing follows them, because the exception ends
  // the run before any change is sent or a second pull is made.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/tasks/changes?cursor=v1.AAAAAAAAAAE&limit=100",
                                                 "GET /v1/tasks/snapshot", "GET /v1/me",
                                                 "GET /v1/changes?cursor=v1.AAAAAAAAAAE&limit=100",
                                                 "GET /v1/conflicts?state=resolved"}));
  // `a` now has the task under "m", so both the note and the snapshot have arrived.
  EXPECT_EQ(tasksOf(a), tasksOf(b));
  EXPECT_EQ(cursor(), "v1.AAAAAAAAAAI");

  // The rollback to the start: every task queued again as a creation.
  server.requireTaskCursorReset("ada", "server_rollback", std::string(LocalNoteRepository::kSyncStartCursor));
  EXPECT_EQ(outcomeOf([&] { a.client().runTasksOnce(true); }), kRollback);
  EXPECT_EQ(cursor(), std::string(LocalNoteRepository::kSyncStartCursor));
  const auto queued = a.withStore([](LocalNoteRepository& r) { return r.pendingTaskMutations(); });
  // Both tasks are queued, the one that came from `b` as well as the one made here.
  ASSERT_EQ(queued.size(), 2u);
  for (const PendingTaskMutation& change : queued) EXPECT_EQ(change.expectedRevision, 0) << change.task.taskId();
}

TEST_F(TaskSyncPassTest, ResolutionIdsAreFixedByConflictRevisionAndChoice) {
  shareNote();
  a.tasks();
  const std::string conflictId = "11111111-2222-4333-8444-555555555555";
  // Inserted directly so that the conflict id is fixed, which the literal resolution ids below
  // depend on. The row also satisfies the check that the conflict is stored here.
  rawDb(a.store).exec("INSERT INTO task_sync_conflicts (conflict_id, task_id, payload, current_revision) VALUES ('" +
                      conflictId + "', '" + kTaskA + "', '{}', 3)");
  const std::string path = "/v1/tasks/conflicts/" + conflictId + "/resolve";
  server.script("POST", path, ScriptedAnswer::json(500, {{"detail", "down"}}));
  // Each choice is sent twice with the other in between, so a repeated id cannot come from simply
  // reusing the last one.
  for (int round = 0; round < 2; ++round) {
    for (const char* choice : {"candidate", "current"}) {
      EXPECT_EQ(outcomeOf([&] { a.client().resolveTaskConflict(choice, conflictId, 3); }),
                "HttpError: Sync request failed (500)");
    }
  }
  std::vector<Json> bodies;
  for (const RecordedRequest& r : server.requests()) {
    if (r.path == path) bodies.push_back(r.json());
  }
  // The literal ids pin the exact text that is hashed. Comparing the rounds only with each other
  // would not notice a changed separator or prefix.
  const Json candidate = {
      {"resolution_id", "9ab2d862-745d-4772-b768-433f3d2b7a93"}, {"expected_revision", 3}, {"choice", "candidate"}};
  const Json current = {
      {"resolution_id", "bf07eb1f-0726-454e-9e63-9fc714d3acde"}, {"expected_revision", 3}, {"choice", "current"}};
  EXPECT_EQ(bodies, (std::vector<Json>{candidate, current, candidate, current}));

  // The answer's task: one revision on for the candidate, the same for the
  // current version. The right one passes the check; the pass after it then
  // finds no resolution from this scripted server.
  const auto answer = [&](const char* choice, std::int64_t revision) {
    // Everything but the revision is as the receipt check wants it, so a refusal can only come
    // from the revision.
    return ScriptedAnswer::json(200, {{"result", "resolved"},
                                      {"conflict_id", conflictId},
                                      {"resolution", choice},
                                      {"task", serverTask(kTaskA, revision)}});
  };
  const struct {
    const char* choice;
    std::int64_t revision;
    std::string outcome;
  } receipts[] = {
      {"candidate", 4, "FormatError: Task resolution is unavailable"},
      {"candidate", 3, "FormatError: Invalid task resolution receipt"},
      {"current", 3, "FormatError: Task resolution is unavailable"},
      {"current", 4, "FormatError: Invalid task resolution receipt"},
  };
  for (const auto& r : receipts) {
    server.script("POST", path, answer(r.choice, r.revision), 1);
    // "Task resolution is unavailable" is the good outcome here: it comes from the adoption step,
    // which is reached only after the receipt has passed.
    EXPECT_EQ(outcomeOf([&] { a.client().resolveTaskConflict(r.choice, conflictId, 3); }), r.outcome)
        << r.choice << " " << r.revision;
  }
}

TEST_F(TaskSyncPassTest, AResolutionOutsideTheRulesMakesNoRequest) {
  a.pass();
  // The ids with version digits 0 and 9 are stored on purpose, so only the format check can refuse
  // them. The valid one is there for the cases with a wrong revision or choice.
  rawDb(a.store).exec(
      "INSERT INTO task_sync_conflicts (conflict_id, task_id, payload) VALUES "
      "('11111111-2222-4333-8444-555555555555', '" + kTaskA + "', '{}'), "
      "('11111111-2222-0333-8444-555555555555', '" + kTaskA + "', '{}'), "
      "('11111111-2222-9333-8444-555555555555', '" + kTaskA + "', '{}')");
  // The id with a path in it has the usual 36 characters, so a length check alone would let it
  // through. The last case is well formed and fails only at the lookup in the store.
  const struct {
    const char* what;
    std::string choice;
    std::string conflictId;
    std::int64_t revision;
    std::string outcome;
  } cases[] = {
      {"version digit 0", "current", "11111111-2222-0333-8444-555555555555", 3, "FormatError: Invalid task resolution"},
      {"version digit 9", "current", "11111111-2222-9333-8444-555555555555", 3, "FormatError: Invalid task resolution"},
      {"another variant", "current", "11111111-2222-4333-c444-555555555555", 3, "FormatError: Invalid task resolution"},
      {"upper case", "current", "11111111-2222-4333-8444-55555555555A", 3, "FormatError: Invalid task resolution"},
      {"a path in the id", "current", "11111111-2222-4333-8444-5555/../5555", 3, "FormatError: Invalid task resolution"},
      {"revision 0", "current", "11111111-2222-4333-8444-555555555555", 0, "FormatError: Invalid task resolution"},
      {"another choice", "both", "11111111-2222-4333-8444-555555555555", 3, "FormatError: Invalid task resolution"},
      {"not stored here", "current", "11111111-2222-4333-8444-666666666666", 3, "FormatError: Task conflict is unavailable"},
  };
  server.clearRequests();
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf([&] { a.client().resolveTaskConflict(c.choice, c.conflictId, c.revision); }), c.outcome)
        << c.what;
  }
  // Covers the lookup failure too: it is raised before the client is opened.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(TaskSyncPassTest, TwoDevicesAgreeAfterEachTaskStep) {
  shareNote();
  const std::int64_t due = parseIso8601("2025-03-09T17:00:00.5Z", "due");
  // The steps build on each other and must stay in order. Because saveTask writes the whole task,
  // later steps repeat the due time and the completed flag they mean to keep.
  const struct {
    const char* what;
    const SyncPassDevice* actor;
    std::function<void(const SyncPassDevice&)> step;
  } steps[] = {
      {"created", &a, [](const SyncPassDevice& d) { saveTask(d, kTaskA, "Call back"); }},
      {"another created", &b, [](const SyncPassDevice& d) { saveTask(d, kTaskB, "Send slides"); }},
      {"edited on the other device", &b, [](const SyncPassDevice& d) { saveTask(d, kTaskA, "Call back at 5"); }},
      {"given a due date", &a, [&](const SyncPassDevice& d) { saveTask(d, kTaskA, "Call back at 5", due); }},
      {"completed", &b, [&](const SyncPassDevice& d) { saveTask(d, kTaskA, "Call back at 5", due, true); }},
      {"due date cleared", &a,
       [](const SyncPassDevice& d) { saveTask(d, kTaskA, "Call back at 5", std::nullopt, true); }},
      {"deleted", &a, [](const SyncPassDevice& d) { deleteTask(d, kTaskB); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The actor passes first and the other device second, so each step has arrived on both sides
    // before the next begins.
    const SyncPassDevice& other = s.actor == &a ? b : a;
    s.step(*s.actor);
    EXPECT_EQ(s.actor->tasks().pushed, 1);
    // The other device sends nothing and receives exactly one event, with nothing pending and no
    // conflict.
    EXPECT_EQ(other.tasks(), (TaskSyncRunResult{0, 1, 0, 0}));
    EXPECT_EQ(tasksOf(other), tasksOf(*s.actor));
  }
  EXPECT_EQ(tasksOf(a), (std::map<std::string, TaskView>{{kTaskA, {"n", "Call back at 5", std::nullopt, true}}}));
  // A deleted task is gone from the server's live tasks, not merely marked in the stores.
  EXPECT_EQ(server.task("ada", kTaskB), nullptr);
}

TEST_F(TaskSyncPassTest, AConflictIsFetchedAndResolvedEitherWayAndBothStoresAgree) {
  shareNote();
  saveTask(a, kTaskA, "Base");
  a.tasks();
  b.tasks();

  // The candidate is the refused edit from `b` and the current version is the one from `a`, so the
  // first round ends with "from b 1" and the second with "from a 2".
  const struct {
    const char* choice;
    std::string winner;
  } rounds[] = {{"candidate", "from b 1"}, {"current", "from a 2"}};
  int round = 0;
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.choice);
    // The number goes into both titles, so a title left over from the first round cannot pass for
    // the result of the second.
    ++round;
    const TaskSyncRunResult refused =
        conflictOnB(kTaskA, "from a " + std::to_string(round), "from b " + std::to_string(round));
    EXPECT_EQ(refused.pushed, 0);
    EXPECT_EQ(refused.conflicts, 1);
    ASSERT_EQ(openConflicts(b).size(), 1u);
    const std::string conflictId = openConflicts(b)[0]["conflict_id"];

    const Json conflict = b.client().fetchTaskConflict(conflictId);
    EXPECT_EQ(conflict["task_id"], kTaskA);
    EXPECT_EQ(conflict["current"]["title"], "from a " + std::to_string(round));
    EXPECT_EQ(conflict["candidate"]["title"], "from b " + std::to_string(round));
    // The revision used for the resolution is that of the current version, the one the server
    // checks the choice against.
    EXPECT_EQ(conflict["current_revision"], conflict["current"]["revision"]);

    b.client().resolveTaskConflict(r.choice, conflictId, conflict["current"]["revision"].get<std::int64_t>());
    // resolveTaskConflict has already run a full pass, so this one finds nothing to send or
    // receive.
    EXPECT_EQ(b.tasks(), (TaskSyncRunResult{0, 0, 0, 0}));
    // Besides checking `a`, this pass puts both devices on the same revision, which conflictOnB
    // needs in the next round.
    EXPECT_EQ(a.tasks().conflicts, 0);
    EXPECT_EQ(tasksOf(a).at(kTaskA).title, r.winner);
    EXPECT_EQ(tasksOf(b), tasksOf(a));
    EXPECT_EQ(server.task("ada", kTaskA)["title"], r.winner);
  }
  // A conflict that has been resolved is no longer offered for review, although the server still
  // knows its id.
  EXPECT_EQ(outcomeOf([&] { b.client().fetchTaskConflict(server.taskConflicts("ada").at(0).first); }),
            "FormatError: Task conflict is unavailable for review");
}

TEST_F(TaskSyncPassTest, AConflictListOfTheWrongShapeIsRefused) {
  a.pass();
  const std::string id = "11111111-2222-4333-8444-555555555555";
  const Json complete{{"conflict_id", id}, {"task_id", kTaskA}, {"current", {{"revision", 2}}},
                      {"candidate", Json::object()}, {"current_revision", 2}, {"extra", "kept"}};
  // Lacks one of the fields a reviewer needs, while its id still matches.
  Json incomplete = complete;
  incomplete.erase("candidate");
  // In the second case the bare 7 is skipped, the incomplete match ends the search, and the
  // complete entry behind it is not reached. In the last case nothing before the complete entry
  // has the id, so it is found.
  const struct {
    const char* what;
    Json answer;
    std::string outcome;
  } cases[] = {
      {"no list", {{"conflicts", Json::object()}}, "FormatError: Invalid task conflict list"},
      {"the first match incomplete", {{"conflicts", {7, incomplete, complete}}},
       "FormatError: Task conflict is unavailable for review"},
      {"another id only", {{"conflicts", {{{"conflict_id", "x"}}}}}, "FormatError: Task conflict is unavailable for review"},
      {"complete after other items", {{"conflicts", {7, {{"conflict_id", "x"}}, complete}}}, "ok"},
  };
  for (const auto& c : cases) {
    server.script("GET", "/v1/tasks/conflicts", ScriptedAnswer::json(200, c.answer), 1);
    Json fetched;
    EXPECT_EQ(outcomeOf([&] { fetched = a.client().fetchTaskConflict(id); }), c.outcome) << c.what;
    if (c.outcome == "ok") {
      // The entry comes back whole, including the "extra" field that the client does not check.
      EXPECT_EQ(fetched, complete);
    }
  }
}

TEST_F(TaskSyncPassTest, ADeletionWhileTheOtherDeviceEditsIsReviewedOnTheDeletingDevice) {
  shareNote();
  saveTask(a, kTaskA, "Base");
  a.tasks();
  b.tasks();
  // The deletion stays local for now: `b` gets its edit to the server before `a` runs a pass.
  deleteTask(a, kTaskA);
  saveTask(b, kTaskA, "Edited on b");
  b.tasks();
  // The first pull brings the edit from `b` before deletions are read, so the deletion is held for
  // review and not sent: 0 pushed, 1 pending, 1 conflict.
  const TaskSyncRunResult held = a.tasks();
  EXPECT_EQ(held.pushed, 0);
  EXPECT_EQ(held.pending, 1);
  EXPECT_EQ(held.conflicts, 1);
  const auto reviews = a.withStore([](LocalNoteRepository& r) { return r.listDeletedTaskChanges(); });
  ASSERT_EQ(reviews.size(), 1u);
  // The review keeps both sides, the task as it was when deleted and the edit that arrived
  // afterwards.
  EXPECT_EQ(reviews[0].deleted.title(), "Base");
  EXPECT_EQ(reviews[0].remote.title(), "Edited on b");
  EXPECT_EQ(server.task("ada", kTaskA)["title"], "Edited on b");
}

TEST_F(TaskSyncPassTest, TwoPassesAtOnceOnOneStoreAreBroughtTogetherByOneMore) {
  shareNote();
  for (int i = 0; i < 12; ++i) saveTask(a, newUuidV4(), "Task " + std::to_string(i));
  // Each thread writes only its own element, and both are read after the joins, so no lock is
  // needed.
  std::string outcomes[2];
  std::thread first([&] { outcomes[0] = outcomeOf([&] { a.tasks(); }); });
  // One run includes the notes pass and the other does not; both work through the same queue of
  // twelve tasks.
  std::thread second([&] { outcomes[1] = outcomeOf([&] { a.client().runTasksOnce(true); }); });
  first.join();
  second.join();
  for (const std::string& outcome : outcomes) {
    // The later writer of a change both sent finds it acknowledged already.
    EXPECT_TRUE(outcome == "ok" || outcome.rfind("FormatError: ", 0) == 0 || outcome.rfind("StateError: ", 0) == 0)
        << outcome;
  }
  // Whichever run failed, a single further pass must empty the queue.
  EXPECT_EQ(a.tasks().pending, 0);
  b.tasks();
  const auto mine = tasksOf(a);
  // Exactly twelve: a change sent by both runs must neither be lost nor leave a second task
  // behind.
  EXPECT_EQ(mine.size(), 12u);
  EXPECT_EQ(tasksOf(b), mine);
  for (const auto& [id, task] : mine) EXPECT_EQ(server.task("ada", id)["title"], task.title) << id;
}

}  // namespace
}  // namespace corvadel::sync
