/*
 * Drives the outgoing task queues of LocalNoteRepository against database files and compares the
 * stored rows, the offered queue entries and the error messages. A test queues edits or deletions,
 * feeds in server events through page(), then plays the server's answer by acknowledging or
 * retaining what the queue offers. Steps call open() afresh, so what one step leaves for the next
 * travels through the database at path_. The resolution tests start from a refused edit and follow
 * what accepting the server's decision does to the row, the queue and the kept server versions.
 * Strings compared with taskRow() read title, local revision, server revision.
 */
#include <functional>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/task_sync_store_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

class TaskSyncQueueTest : public TaskSyncStoreTest {
 public:
  // "none" stands for an empty offer, which lets a test compare the whole sequence of offers as
  // plain strings.
  std::string nextLabel() {
    const std::optional<PendingTaskMutation> next = open().nextTaskMutation();
    if (!next) return "none";
    return next->task.title();
  }

  // The offer is dereferenced unchecked, so a change must be on offer when this is called.
  // currentRevision is the revision the server is said to hold.
  void retain(const std::string& conflictId, std::int64_t currentRevision = 3) {
    LocalNoteRepository repo = open();
    repo.retainTaskSyncConflict(*repo.nextTaskMutation(), conflictId, currentRevision);
  }

  // Answers with the expected revision plus one, the one value an acknowledgement may carry: a
  // change expecting 0 is acknowledged as 1. Like retain(), it needs a change on offer.
  void acknowledgeNext() {
    LocalNoteRepository repo = open();
    const PendingTaskMutation next = *repo.nextTaskMutation();
    repo.acknowledgeTaskMutation(next, next.expectedRevision + 1);
  }
};

TEST_F(TaskSyncQueueTest, ChangesGoOutInOrderPerTaskAndAConflictHoldsBackOnlyItsTask) {
  struct Step {
    enum { acknowledge, retain } action;
    const char* nextAfter;
  };
  // `first` is the offer before any step; each step then acts on the current offer and names the
  // one that must follow.
  struct Case {
    const char* name;
    std::function<void(TaskSyncQueueTest&)> setup;
    const char* first;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"A1, A2, B1",
       [](TaskSyncQueueTest& t) {
         t.edit(kTaskA, "A1");
         t.edit(kTaskA, "A2");
         t.edit(kTaskB, "B1");
       },
       "A1",
       {{Step::acknowledge, "A2"}, {Step::acknowledge, "B1"}, {Step::acknowledge, "none"}}},
      {"A1 conflicted, B1",
       [](TaskSyncQueueTest& t) {
         t.edit(kTaskA, "A1");
         t.edit(kTaskB, "B1");
       },
       "A1",
       {{Step::retain, "B1"}, {Step::acknowledge, "none"}}},
      {"A1 with an open server conflict, B1",
       [](TaskSyncQueueTest& t) {
         // A0 is acknowledged first, so the task stands on server revision 1 when the conflict
         // event arrives. A1 is queued after that and has to wait, although it carries no conflict
         // mark from retain().
         t.edit(kTaskA, "A0");
         t.acknowledgeTasks();
         t.page({conflictEvent(kConflict1, kTaskA, "Elsewhere")});
         t.edit(kTaskA, "A1");
         t.edit(kTaskB, "B1");
       },
       "B1",
       {{Step::acknowledge, "none"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each case gets a database file of its own, and SetUp() runs again for it, so no queue
    // entries leak from one case into the next.
    path_ = dir_.path() / ("queue" + std::to_string(i) + ".db");
    SetUp();
    cases[i].setup(*this);
    EXPECT_EQ(nextLabel(), cases[i].first);
    for (const Step& step : cases[i].steps) {
      if (step.action == Step::acknowledge) {
        acknowledgeNext();
      } else {
        retain(kConflict1);
      }
      EXPECT_EQ(nextLabel(), step.nextAfter);
    }
  }
  // The last case's A1 still waits behind the open conflict, as queued.
  const std::vector<PendingTaskMutation> pending = open().pendingTaskMutations();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].task.title(), "A1");
  // A0 expected 0 and was acknowledged as 1, so A1 was queued on top of 1.
  EXPECT_EQ(pending[0].expectedRevision, 1);
}

TEST_F(TaskSyncQueueTest, AnAcknowledgementRaisesTheServerRevisionAndTheNextEditBuildsOnIt) {
  edit(kTaskA, "A1");
  acknowledgeNext();
  // The acknowledgement moves the server revision from 0 to 1 and leaves the local revision at 1.
  EXPECT_EQ(taskRow(kTaskA), "A1|1|1");
  edit(kTaskA, "A2");
  const PendingTaskMutation next = *open().nextTaskMutation();
  // The queue is empty after the acknowledgement, so the expected revision comes from the task
  // row's server revision, 1, and not from an earlier queued edit.
  EXPECT_EQ(next.expectedRevision, 1);
  // The request is compared as exact text, so the order of its members counts too. It carries
  // neither the local revision nor the time of the edit.
  EXPECT_EQ(writeCompact(next.request()),
            R"({"mutation_id":")" + next.mutationId + R"(","task_id":")" + kTaskA +
                R"(","note_id":"n","expected_revision":1,"title":"A2","due_at":null,"completed":false})");
}

TEST_F(TaskSyncQueueTest, RefusedAcknowledgementsAndRetainsLeaveTheStoreAsItWas) {
  edit(kTaskA, "A1");
  edit(kTaskB, "B1");
  const PendingTaskMutation a = *open().nextTaskMutation();
  PendingTaskMutation otherExpected = a;
  // Acknowledged as 2 below, this copy keeps the plus-one rule and can be refused just because the
  // queued row expects 0.
  otherExpected.expectedRevision = 1;
  PendingTaskMutation otherRevision = a;
  // Differs from the queued change in the local revision, 2 instead of 1, so a receipt for one
  // edit cannot settle another edit of the same task.
  otherRevision.task = LocalTask(kTaskA, "n", "A1", std::nullopt, false, 2, a.task.updatedAt());
  const std::string upper = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";

  struct Case {
    const char* name;
    std::function<void(LocalNoteRepository&)> fn;
    const char* message;
  };
  const std::vector<Case> refusals = {
      {"revision + 2", [&](LocalNoteRepository& r) { r.acknowledgeTaskMutation(a, 2); },
       "Invalid task acknowledgement"},
      {"the expected revision itself", [&](LocalNoteRepository& r) { r.acknowledgeTaskMutation(a, 0); },
       "Invalid task acknowledgement"},
      {"another expected revision", [&](LocalNoteRepository& r) { r.acknowledgeTaskMutation(otherExpected, 2); },
       "Invalid task acknowledgement"},
      {"another task revision", [&](LocalNoteRepository& r) { r.acknowledgeTaskMutation(otherRevision, 1); },
       "Invalid task acknowledgement"},
      {"an upper-case conflict id", [&](LocalNoteRepository& r) { r.retainTaskSyncConflict(a, upper, 1); },
       "Invalid task conflict acknowledgement"},
      {"a negative revision", [&](LocalNoteRepository& r) { r.retainTaskSyncConflict(a, kConflict1, -1); },
       "Invalid task conflict acknowledgement"},
      {"a retain for another expected revision",
       [&](LocalNoteRepository& r) { r.retainTaskSyncConflict(otherExpected, kConflict1, 1); },
       "Task conflict no longer matches queue"},
  };
  // Every refusal runs against the same two queued edits, which works because a refused call must
  // leave the store unchanged for the next case.
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    expectRefusedUnchanged([&] { LocalNoteRepository repo = open(); c.fn(repo); }, c.message);
  }

  // Retaining the same conflict twice keeps one conflict row with the request.
  open().retainTaskSyncConflict(a, kConflict1, 4);
  // A repeated report with the same conflict id and the same revision is accepted quietly, as
  // happens when the first answer is processed twice.
  open().retainTaskSyncConflict(a, kConflict1, 4);
  EXPECT_EQ(rows("SELECT conflict_id || ' ' || task_id || ' ' || current_revision || ' ' || payload || ' ' || "
                 "IFNULL(resolution, 'open') FROM task_sync_conflicts"),
            std::vector<std::string>{kConflict1 + " " + kTaskA + " 4 " + writeCompact(a.request()) + " open"});
  // The refused change stays in the queue, marked with the conflict id; the mark is what later
  // ties a resolution to it.
  EXPECT_EQ(rows("SELECT conflict_id FROM task_outbox WHERE task_id = '" + kTaskA + "'"),
            std::vector<std::string>{kConflict1});

  // Once marked, the row can be neither acknowledged nor moved to a second conflict, even with
  // values that would have fitted the unmarked row.
  const std::vector<Case> marked = {
      {"an already marked row", [&](LocalNoteRepository& r) { r.acknowledgeTaskMutation(a, 1); },
       "Invalid task acknowledgement"},
      {"another conflict id", [&](LocalNoteRepository& r) { r.retainTaskSyncConflict(a, kConflict2, 4); },
       "Task conflict no longer matches queue"},
  };
  for (const Case& c : marked) {
    SCOPED_TRACE(c.name);
    expectRefusedUnchanged([&] { LocalNoteRepository repo = open(); c.fn(repo); }, c.message);
  }
  // A1 is held by its conflict, so the offer passes on to the other task.
  EXPECT_EQ(nextLabel(), "B1");
}

// Each case puts one thing beside the deletion of a task acknowledged at revision 1, which shows
// every possible blocker on its own.
TEST_F(TaskSyncQueueTest, ADeletionWaitsForEverythingElseOfItsTask) {
  struct Case {
    const char* name;
    std::function<void(TaskSyncQueueTest&)> beforeDeletion;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"a queued change", [](TaskSyncQueueTest& t) { t.edit(kTaskA, "Unsent"); }, false},
      {"an open conflict", [](TaskSyncQueueTest& t) { t.page({conflictEvent(kConflict1, kTaskA, "Other")}); },
       false},
      {"a resolved conflict",
       [](TaskSyncQueueTest& t) {
         // The resolution carries revision 1, which the row already stands on, so the conflict is
         // closed and the deletion is free to go.
         t.page({conflictEvent(kConflict1, kTaskA, "Other"),
                 resolutionEvent(kConflict1, kTaskA, "current", serverTask(kTaskA, 1, "A1"))});
       },
       true},
      {"a kept server version",
       [](TaskSyncQueueTest& t) {
         // Written straight into the table, so that the kept version is the sole blocker and no
         // event handling takes part.
         t.exec("INSERT INTO task_remote_candidates VALUES ('" + kTaskA + "', 2, '" +
                writeCompact(serverTask(kTaskA, 2)) + "')");
       },
       false},
      {"nothing else", [](TaskSyncQueueTest&) {}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    path_ = dir_.path() / ("gate" + std::to_string(i) + ".db");
    SetUp();
    edit(kTaskA, "A1");
    acknowledgeTasks();
    cases[i].beforeDeletion(*this);
    deleteTask(kTaskA);
    const std::optional<PendingTaskDeletion> next = open().nextTaskDeletion();
    EXPECT_EQ(next.has_value(), cases[i].offered);
    if (next) {
      EXPECT_EQ(next->taskId, kTaskA);
      EXPECT_EQ(next->noteId, "n");
      EXPECT_EQ(next->expectedRevision, 1);
    }
    // The count includes deletions that are held back, so it is 1 whether or not the deletion was
    // offered.
    EXPECT_EQ(open().pendingTaskDeletionCount(), 1);
  }
}

TEST_F(TaskSyncQueueTest, DeletionsGoInTheOrderTheyWereMadeAndReceiptsAreChecked) {
  // B belongs to note "m" and the others to "n", so the later check on noteId cannot pass with a
  // fixed value.
  for (const std::string& id : {kTaskC, kTaskA, kTaskB}) edit(id, "T", id == kTaskB ? "m" : "n");
  acknowledgeTasks();
  for (const std::string& id : {kTaskC, kTaskA, kTaskB}) deleteTask(id);

  const PendingTaskDeletion c = *open().nextTaskDeletion();
  ASSERT_EQ(c.taskId, kTaskC);
  // The deletion expects revision 1, so the matching receipt carries 2. Each bad receipt below
  // spoils one member of this copy.
  const Json good = serverDeletion(kTaskC, 2);
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const std::vector<Case> receipts = {
      {"another task", [](Json& r) { r["task_id"] = kTaskA; }},
      {"another note", [](Json& r) { r["note_id"] = "m"; }},
      {"revision + 2", [](Json& r) { r["revision"] = 3; }},
      {"revision as text", [](Json& r) { r["revision"] = "2"; }},
      {"revision with a fraction", [](Json& r) { r["revision"] = 2.0; }},
      {"a time without zone", [](Json& r) { r["deleted_at"] = "2025-03-02T09:00:00"; }},
      {"no time", [](Json& r) { r.erase("deleted_at"); }},
  };
  for (const Case& receipt : receipts) {
    SCOPED_TRACE(receipt.name);
    Json bad = good;
    receipt.change(bad);
    expectRefusedUnchanged([&] { open().acknowledgeTaskDeletion(c, bad); }, "Invalid task deletion receipt");
  }
  PendingTaskDeletion moved = c;
  // The receipt is good here and the caller's entry is wrong: the mutation id has to match the
  // queued row as well as the task.
  moved.mutationId = "another";
  expectRefusedUnchanged([&] { open().acknowledgeTaskDeletion(moved, good); },
                         "Task deletion no longer matches queue");

  open().acknowledgeTaskDeletion(c, good);
  // The tombstone takes over the receipt's revision and its time text as sent, with the +01:00
  // offset and not converted to UTC.
  EXPECT_EQ(rows("SELECT server_revision || ' ' || deleted_at FROM task_tombstones WHERE task_id = '" + kTaskC + "'"),
            std::vector<std::string>{"2 2025-03-02T09:00:00+01:00"});
  // The first acknowledgement removed the queue row, so the same receipt has nothing left to
  // match.
  expectRefusedUnchanged([&] { open().acknowledgeTaskDeletion(c, good); }, "Task deletion no longer matches queue");
  EXPECT_EQ(open().nextTaskDeletion()->taskId, kTaskA);
  open().acknowledgeTaskDeletion(*open().nextTaskDeletion(), serverDeletion(kTaskA, 2));
  const PendingTaskDeletion b = *open().nextTaskDeletion();
  EXPECT_EQ(b.taskId, kTaskB);
  EXPECT_EQ(b.noteId, "m");
  EXPECT_EQ(open().pendingTaskDeletionCount(), 1);
}

TEST_F(TaskSyncQueueTest, TheCursorIsNullUntilAPageIsStored) {
  EXPECT_EQ(open().taskCursor(), std::nullopt);
  // A page without events still stores its cursor.
  page({}, "page-9");
  EXPECT_EQ(open().taskCursor(), "page-9");
}

// Task A acknowledged at server revision 1, its edit "Mine" refused with
// conflict 1 while the server holds revision 2.
class TaskResolutionTest : public TaskSyncQueueTest {
 protected:
  // The row ends as "Mine" with local revision 2 and server revision 1. The edit has to be queued
  // before retain(), which marks whatever is on offer.
  void SetUp() override {
    TaskSyncQueueTest::SetUp();
    edit(kTaskA, "A1");
    acknowledgeTasks();
    edit(kTaskA, "Mine");
    retain(kConflict1, 2);
  }
};

TEST_F(TaskResolutionTest, AcceptingAResolutionAdoptsTheNewestServerVersion) {
  // Conflict 1 is still open and conflict 2 was never recorded; both are refused with the same
  // message.
  expectRefusedUnchanged([&] { open().acceptTaskResolution(kConflict1); }, "Task resolution is unavailable");
  expectRefusedUnchanged([&] { open().acceptTaskResolution(kConflict2); }, "Task resolution is unavailable");

  // Two server versions arrive while the edit waits, then the resolution.
  Json newest = serverTask(kTaskA, 5, "Theirs", "n", "2025-03-04T07:06:07+02:00");
  newest["due_at"] = "2025-03-05T09:00:00.5+01:00";
  page({serverTaskEvent(kTaskA, 4, "Older"), taskEvent("task", kTaskA, newest),
        resolutionEvent(kConflict1, kTaskA, "current", newest)});
  // The pulled versions raise the server revision to 5, while title and local revision stay those
  // of the held edit.
  EXPECT_EQ(taskRow(kTaskA), "Mine|2|5");
  EXPECT_EQ(rows("SELECT server_revision FROM task_remote_candidates ORDER BY 1"),
            (std::vector<std::string>{"4", "5"}));

  open().acceptTaskResolution(kConflict1);
  // The local revision goes from 2 to 3, so a caller still holding 2 is seen as stale.
  EXPECT_EQ(taskRow(kTaskA), "Theirs|3|5");
  // Server times are stored in UTC with at least three fraction digits: 07:06:07+02:00 becomes
  // 05:06:07.000Z, and 09:00:00.5+01:00 becomes 08:00:00.500Z.
  EXPECT_EQ(rows("SELECT updated_at || ' ' || due_at FROM tasks"),
            std::vector<std::string>{"2025-03-04T05:06:07.000Z 2025-03-05T08:00:00.500Z"});
  EXPECT_EQ(open().loadTask(kTaskA)->title(), "Theirs");
  // The row now stands on 5 with nothing queued, so both kept versions, 4 and 5, are stale and
  // dropped.
  EXPECT_TRUE(rows("SELECT 1 FROM task_remote_candidates").empty());
  EXPECT_TRUE(rows("SELECT 1 FROM task_outbox").empty());

  // Accepting again finds nothing held by the conflict and changes nothing.
  const std::string before = dump();
  open().acceptTaskResolution(kConflict1);
  EXPECT_EQ(dump(), before);
}

TEST_F(TaskResolutionTest, AResolutionWithLaterEditsQueuedOnlyDropsTheHeldChange) {
  // "Mine" expects 1 and is still queued, so this edit expects 2, which is the revision the server
  // turns out to hold.
  edit(kTaskA, "Later");
  page({serverTaskEvent(kTaskA, 2, "Theirs"), resolutionEvent(kConflict1, kTaskA, "current", serverTask(kTaskA, 2))});
  open().acceptTaskResolution(kConflict1);
  EXPECT_EQ(taskRow(kTaskA), "Later|3|2");
  EXPECT_EQ(rows("SELECT payload FROM task_outbox"), std::vector<std::string>{open().loadTask(kTaskA)->toJsonText()});
  // Version 2 stays because the task still has a change of its own queued, and the row keeps the
  // text of that change.
  EXPECT_EQ(rows("SELECT server_revision FROM task_remote_candidates"), std::vector<std::string>{"2"});
  EXPECT_EQ(nextLabel(), "Later");
}

TEST_F(TaskResolutionTest, AResolutionWithoutAServerVersionIsRefused) {
  // The page carries no separate task event and the resolution names revision 1, the row's own, so
  // there is no kept version to adopt.
  page({resolutionEvent(kConflict1, kTaskA, "candidate", serverTask(kTaskA, 1, "A1"))});
  expectRefusedUnchanged([&] { open().acceptTaskResolution(kConflict1); }, "Resolved task version is unavailable");
}

// Server versions must not outlive the moment the task stands on them: kept,
// they would hold back a later deletion and show up in its review.
TEST_F(TaskResolutionTest, NoStaleServerVersionHoldsBackALaterDeletion) {
  page({serverTaskEvent(kTaskA, 2, "Theirs"), resolutionEvent(kConflict1, kTaskA, "current", serverTask(kTaskA, 2))});
  open().acceptTaskResolution(kConflict1);
  EXPECT_EQ(taskRow(kTaskA), "Theirs|3|2");
  deleteTask(kTaskA);
  const std::optional<PendingTaskDeletion> next = open().nextTaskDeletion();
  ASSERT_TRUE(next.has_value());
  // With the queue empty the deletion builds on the row's server revision, which accepting the
  // resolution set to 2.
  EXPECT_EQ(next->expectedRevision, 2);
  EXPECT_TRUE(open().listDeletedTaskChanges().empty());
}

TEST_F(TaskSyncQueueTest, AChangesEchoBeforeItsAcknowledgementLeavesNothingBehind) {
  edit(kTaskA, "A1");
  acknowledgeTasks();
  edit(kTaskA, "Mine");
  const PendingTaskMutation sent = *open().nextTaskMutation();
  // The answer was lost; the next pull brings the server's copy of the change.
  page({serverTaskEvent(kTaskA, 2, "Mine")});
  // The edit is still queued, so its own echo is kept as if it were a foreign version.
  EXPECT_EQ(rows("SELECT server_revision FROM task_remote_candidates"), std::vector<std::string>{"2"});
  // Revision 2 brings the row level with the kept echo, which makes the echo stale and drops it.
  open().acknowledgeTaskMutation(sent, 2);
  EXPECT_EQ(taskRow(kTaskA), "Mine|2|2");
  EXPECT_TRUE(rows("SELECT 1 FROM task_remote_candidates").empty());

  deleteTask(kTaskA);
  ASSERT_TRUE(open().nextTaskDeletion().has_value());
  EXPECT_TRUE(open().listDeletedTaskChanges().empty());
}

TEST_F(TaskSyncQueueTest, ALateAcknowledgementYieldsToANewerServerVersion) {
  edit(kTaskA, "A1");
  acknowledgeTasks();
  edit(kTaskA, "Mine");
  const PendingTaskMutation sent = *open().nextTaskMutation();
  // Accepted as 2 (answer lost), then another device made 3.
  page({serverTaskEvent(kTaskA, 2, "Mine"), serverTaskEvent(kTaskA, 3, "Theirs")});
  open().acknowledgeTaskMutation(sent, 2);
  // The acknowledgement empties the queue, and the kept version 3 is newer than the acknowledged
  // 2. The row therefore takes over the server's text, with the local revision raised from 2 to 3.
  EXPECT_EQ(taskRow(kTaskA), "Theirs|3|3");
  EXPECT_TRUE(rows("SELECT 1 FROM task_remote_candidates").empty());
  EXPECT_EQ(open().nextTaskMutation(), std::nullopt);
}

}  // namespace
}  // namespace corvadel
