/*
 * Sends pages of server events to a store and compares the rows, queues and cursor it is left
 * with. Most tests first bring a task into a known state by editing, acknowledging or deleting it,
 * then apply a page and read the tables directly. Refused pages are checked by comparing the store
 * before and after, so a partly applied page would show. Accepted pages are in places sent twice,
 * to prove that a redelivery changes nothing.
 */
#include <functional>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/task_sync_store_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

using TaskPagesTest = TaskSyncStoreTest;

// Each case prepares task A, sends one event and compares the outcome. Together they walk the
// branches for a server version: tombstone, row, queued edit, and the link and purge checks.
TEST_F(TaskPagesTest, AServerVersionLandsByWhatTheDeviceHoldsOfTheTask) {
  struct Case {
    const char* name;
    std::function<void(TaskPagesTest&)> setup;
    Json event;  // about task A, "Server" at revision 3 unless the case says otherwise
    const char* failure;
    const char* row;  // "title|local|server" of task A afterwards
    // Server revisions of the versions expected to wait beside the task.
    std::vector<std::string> candidates;
  };
  // The common starting point: row "Mine" at local revision 1 and server revision 1, with nothing
  // queued.
  const auto acknowledged = [](TaskPagesTest& t) {
    t.edit(kTaskA, "Mine");
    t.acknowledgeTasks();
  };
  // Three variants of the purge mark: true with the note gone, true with the note present, and the
  // text "true" with the note gone. Only the first makes the page skip the event.
  Json purged = serverTaskEvent(kTaskA, 3, "Server", "gone");
  purged["note_purged"] = true;
  Json purgedOfAPresentNote = serverTaskEvent(kTaskA, 3);
  purgedOfAPresentNote["note_purged"] = true;
  Json purgedAsText = serverTaskEvent(kTaskA, 3, "Server", "gone");
  purgedAsText["note_purged"] = "true";
  const std::vector<Case> cases = {
      {"no row", [](TaskPagesTest&) {}, serverTaskEvent(kTaskA, 3), "", "Server|1|3", {}},
      {"a row at a higher server revision",
       [&](TaskPagesTest& t) {
         acknowledged(t);
         // Puts the row ahead of the event's revision 3, so the event counts as stale.
         t.exec("UPDATE tasks SET server_revision = 4");
       },
       serverTaskEvent(kTaskA, 3), "", "Mine|1|4", {}},
      {"a row at the same server revision", acknowledged, serverTaskEvent(kTaskA, 1), "", "Mine|1|1", {}},
      {"an acknowledged row", acknowledged, serverTaskEvent(kTaskA, 3), "", "Server|2|3", {}},
      {"a queued edit",
       [&](TaskPagesTest& t) {
         acknowledged(t);
         // An edit after the acknowledgement stays queued, so the local text must survive while
         // the server's version 3 becomes a candidate.
         t.edit(kTaskA, "Edit");
       },
       serverTaskEvent(kTaskA, 3), "", "Edit|2|3", {"3"}},
      {"a tombstone with a queued deletion",
       [&](TaskPagesTest& t) {
         acknowledged(t);
         // The deletion is still queued and its tombstone stands below 3, so the version is kept
         // for review and the row is untouched.
         t.deleteTask(kTaskA);
       },
       serverTaskEvent(kTaskA, 3), "", "Mine|1|1", {"3"}},
      {"a tombstone as new as the version",
       [&](TaskPagesTest& t) {
         acknowledged(t);
         t.deleteTask(kTaskA);
         // The deletion is now settled at revision 2 and no longer queued; version 2 is therefore
         // old news.
         t.acknowledgeNextDeletion(2);
       },
       serverTaskEvent(kTaskA, 2), "", "Mine|1|1", {}},
      {"a tombstone without a queued deletion",
       [&](TaskPagesTest& t) {
         acknowledged(t);
         t.deleteTask(kTaskA);
         // Same state as the case before, but version 3 is newer than the tombstone at 2 and no
         // deletion is queued, so the page must fail.
         t.acknowledgeNextDeletion(2);
       },
       serverTaskEvent(kTaskA, 3), "Task changed after deletion; review required", "Mine|1|1", {}},
      {"a row of another note", acknowledged, serverTaskEvent(kTaskA, 3, "Server", "m"), "Remote task link changed",
       "Mine|1|1", {}},
      {"an event naming another task", [](TaskPagesTest&) {}, taskEvent("task", kTaskB, serverTask(kTaskA, 3)),
       "Invalid remote task link", "", {}},
      {"the note absent", [](TaskPagesTest&) {}, serverTaskEvent(kTaskA, 3, "Server", "gone"),
       "Invalid remote task link", "", {}},
      {"the note absent and purged", [](TaskPagesTest&) {}, purged, "", "", {}},
      {"the note present and purged", [](TaskPagesTest&) {}, purgedOfAPresentNote, "", "Server|1|3", {}},
      {"a purge mark that is no boolean", [](TaskPagesTest&) {}, purgedAsText, "Invalid remote task link", "", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Every case gets a database name of its own, so no rows carry over from the one before.
    path_ = dir_.path() / ("event" + std::to_string(i) + ".db");
    SetUp();
    c.setup(*this);
    // Taken after the setup, so that it is the event alone that is measured.
    const std::string before = dump();
    const std::string failure = failureOf([&] { page({c.event}, "page-2"); });
    EXPECT_EQ(failure, c.failure);
    if (!failure.empty()) {
      // The dump covers the task's row and the cursor as well, so the single checks below are not
      // needed after a refusal.
      EXPECT_EQ(dump(), before);
      continue;
    }
    EXPECT_EQ(taskRow(kTaskA), c.row);
    EXPECT_EQ(rows("SELECT server_revision FROM task_remote_candidates ORDER BY 1"), c.candidates);
    EXPECT_EQ(open().taskCursor(), "page-2");
    const std::string applied = dump();
    // For the waiting versions this also shows that keeping the same candidate twice leaves one.
    page({c.event}, "page-2");
    EXPECT_EQ(dump(), applied) << "a redelivery changes nothing";
  }
}

// Every bad event follows a good one in its page, so the good one has already been applied when
// the failure comes and must be undone with it.
TEST_F(TaskPagesTest, AMalformedEventFailsTheWholePage) {
  edit(kTaskA, "Mine");
  acknowledgeTasks();
  // Task B has no row yet, so a page that was not undone would leave one behind.
  const Json valid = serverTaskEvent(kTaskB, 1, "New");
  struct Case {
    const char* name;
    Json event;
    const char* failure;
  };
  Json deletionAsText = deletionEvent(kTaskA, 4);
  deletionAsText["payload"]["revision"] = "4";
  Json deletionWithFraction = deletionEvent(kTaskA, 4);
  // A whole number, but written as a floating-point value, which is not taken as a revision.
  deletionWithFraction["payload"]["revision"] = 4.0;
  Json deletionWithoutZone = deletionEvent(kTaskA, 4);
  deletionWithoutZone["payload"]["deleted_at"] = "2025-03-02T09:00:00";
  Json conflictCompletedAsNumber = conflictEvent(kConflict1, kTaskA, "Other");
  conflictCompletedAsNumber["payload"]["candidate"]["completed"] = 0;
  Json conflictUpperCase = conflictEvent(kConflict1, kTaskA, "Other");
  // Only the final A differs in case from a valid id.
  conflictUpperCase["payload"]["conflict_id"] = "11111111-1111-4111-8111-11111111111A";
  Json resolutionOther = resolutionEvent(kConflict1, kTaskA, "both", serverTask(kTaskA, 2));
  // The payload names task A while the task inside is B.
  Json resolutionOfAnotherTask = resolutionEvent(kConflict1, kTaskA, "current", serverTask(kTaskB, 2));
  Json revisionAsBoolean = serverTaskEvent(kTaskA, 2);
  // This one passes the event checks and fails in parsing the task, hence the different message.
  revisionAsBoolean["payload"]["revision"] = true;
  const std::vector<Case> cases = {
      {"a payload that is no map", Json{{"kind", "task"}, {"task_id", kTaskA}, {"payload", Json::array()}},
       "Invalid task change"},
      {"an unknown kind", taskEvent("renamed", kTaskA, Json::object()), "Unknown task change kind"},
      {"a revision as text", deletionAsText, "Invalid task deletion event"},
      {"a revision with a fraction", deletionWithFraction, "Invalid task deletion event"},
      {"a deletion time without zone", deletionWithoutZone, "Invalid task deletion event"},
      {"a deletion of a note this device lacks", deletionEvent(kTaskA, 4, "gone"), "Invalid task deletion event"},
      {"a deletion of another note", deletionEvent(kTaskA, 4, "m"), "Task deletion link changed"},
      {"a completed flag as a number", conflictCompletedAsNumber, "Invalid remote task conflict"},
      {"an upper-case conflict id", conflictUpperCase, "Invalid remote task conflict"},
      {"a choice of neither side", resolutionOther, "Invalid task resolution change"},
      {"a resolution carrying another task", resolutionOfAnotherTask, "Invalid task resolution change"},
      {"a task revision as a boolean", revisionAsBoolean, "Invalid task record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefusedUnchanged([&] { page({valid, c.event}, "page-2"); }, c.failure);
  }
  // The event is valid here; the empty cursor alone refuses the page.
  expectRefusedUnchanged([&] { page({valid}, ""); }, "Invalid task cursor");
  // Has to come last, since the cases above need the binding. Even an empty page is refused
  // without it.
  exec("DELETE FROM sync_binding");
  expectRefusedUnchanged([&] { page({}, "page-2"); }, "Sync account is not bound");
}

// Builds up everything a deletion has to settle: two queued edits, an open conflict and a waiting
// server version.
TEST_F(TaskPagesTest, ADeletionKeepsTheEditsItOverridesAndRemembersTheTask) {
  edit(kTaskA, "A1");
  acknowledgeTasks();
  const LocalTask second = edit(kTaskA, "A2");
  const LocalTask third = edit(kTaskA, "A3");
  {
    LocalNoteRepository repo = open();
    // Leaves a conflict without a resolution, for the deletion to close as 'deleted'.
    repo.retainTaskSyncConflict(*repo.nextTaskMutation(), kConflict1, 2);
  }
  // The queued edits keep the local text, but the row's server revision rises to 2. A deletion at
  // 2 is then no advance, while one at 3 is.
  page({serverTaskEvent(kTaskA, 2, "Theirs")});

  expectRefusedUnchanged([&] { page({deletionEvent(kTaskA, 2)}); }, "Task deletion revision did not advance");

  page({deletionEvent(kTaskA, 3)}, "page-3");
  // A3 is the current version, so it stands on the right of both pairs.
  EXPECT_EQ(rows("SELECT incoming || ' / ' || current FROM task_local_conflicts ORDER BY id"),
            (std::vector<std::string>{second.toJsonText() + " / " + third.toJsonText(),
                                      third.toJsonText() + " / " + third.toJsonText()}));
  EXPECT_TRUE(rows("SELECT 1 FROM task_outbox UNION ALL SELECT 1 FROM task_remote_candidates").empty());
  EXPECT_EQ(rows("SELECT resolution FROM task_sync_conflicts"), std::vector<std::string>{"deleted"});
  // Server revision 3 comes from the event, local revision 3 from the edits A1, A2 and A3. The
  // deletion time keeps its offset as sent.
  EXPECT_EQ(rows("SELECT server_revision || ' ' || local_revision || ' ' || deleted_at || ' ' || snapshot "
                 "FROM task_tombstones"),
            std::vector<std::string>{"3 3 2025-03-02T09:00:00+01:00 " + third.toJsonText()});
  EXPECT_TRUE(open().listTasks().empty());
  EXPECT_EQ(open().listDeletedTaskEdits().size(), 2u);

  const std::string applied = dump();
  page({deletionEvent(kTaskA, 3)}, "page-3");
  EXPECT_EQ(dump(), applied) << "a deletion at the tombstone's revision is ignored";
  // A later deletion raises the tombstone's server revision to 5 and leaves its local revision at
  // 3.
  page({deletionEvent(kTaskA, 5)}, "page-3");
  EXPECT_EQ(rows("SELECT server_revision || ' ' || local_revision FROM task_tombstones"),
            std::vector<std::string>{"5 3"});
}

TEST_F(TaskPagesTest, ADeletionOfAnUnknownTaskLeavesABareTombstoneAndAQueuedOneIsSettled) {
  // Task B was never stored, so its tombstone has local revision 0 and no snapshot.
  page({deletionEvent(kTaskB, 2)});
  EXPECT_EQ(rows("SELECT note_id || ' ' || server_revision || ' ' || local_revision || ' ' || "
                 "IFNULL(snapshot, 'NULL') FROM task_tombstones"),
            std::vector<std::string>{"n 2 0 NULL"});

  edit(kTaskA, "A1");
  acknowledgeTasks();
  deleteTask(kTaskA);
  // The tombstone already exists from the deletion made here. The event confirms it at server
  // revision 2 and empties the queue, while local revision 2 stays.
  page({deletionEvent(kTaskA, 2)});
  EXPECT_EQ(open().pendingTaskDeletionCount(), 0);
  EXPECT_EQ(rows("SELECT server_revision || ' ' || local_revision FROM task_tombstones WHERE task_id = '" + kTaskA +
                 "'"),
            std::vector<std::string>{"2 2"});
}

TEST_F(TaskPagesTest, ServerTimesAreStoredInTheStoresOwnForm) {
  // Both times carry offsets: 07:06 at +02:00 must be stored as 05:06 UTC, and 09:00 at +01:00 as
  // 08:00 UTC with milliseconds added.
  Json task = serverTask(kTaskA, 1, "Server", "n", "2025-03-04T07:06:07.089+02:00");
  task["due_at"] = "2025-03-05T09:00:00+01:00";
  page({taskEvent("task", kTaskA, task)});
  EXPECT_EQ(rows("SELECT updated_at || ' ' || due_at FROM tasks"),
            std::vector<std::string>{"2025-03-04T05:06:07.089Z 2025-03-05T08:00:00.000Z"});
  const LocalTask loaded = *open().loadTask(kTaskA);
  EXPECT_EQ(formatUtc(loaded.updatedAt()), "2025-03-04T05:06:07.089Z");
  EXPECT_EQ(open().listTasks().size(), 1u);
}

// Sends a conflict, closes it directly in the table, then sends the same conflict id with another
// candidate.
TEST_F(TaskPagesTest, AConflictComesBackOnlyAfterARollbackClosedIt) {
  struct Case {
    const char* name;
    const char* closedAs;  // SQL literal
    const char* taskId;
    const char* candidateAfter;
    const char* resolutionAfter;
  };
  const std::vector<Case> cases = {
      {"open", "NULL", "a", "First", "NULL"},
      {"closed by a rollback", "'server_rollback'", "a", "Second", "NULL"},
      {"closed by a rollback for another task", "'server_rollback'", "b", "First", "server_rollback"},
      {"resolved", "'current'", "a", "First", "current"},
      {"closed by a snapshot", "'snapshot_absent'", "a", "First", "snapshot_absent"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    path_ = dir_.path() / ("conflict" + std::to_string(i) + ".db");
    SetUp();
    const std::string taskId = std::string(c.taskId) == "a" ? kTaskA : kTaskB;
    page({conflictEvent(kConflict1, taskId, "First")});
    // The revision 2 is a marker: it must vanish when the conflict is reopened and stay otherwise.
    exec(std::string("UPDATE task_sync_conflicts SET current_revision = 2, resolution = ") + c.closedAs);
    // The second event is about task A even where the first was about B, which tests that a
    // conflict id cannot change its task.
    page({conflictEvent(kConflict1, kTaskA, "Second")});
    // A reopened conflict has no current revision until the server says one.
    const std::string revision = std::string(c.candidateAfter) == "Second" ? "NULL" : "2";
    EXPECT_EQ(rows("SELECT json_extract(payload, '$.title') || ' ' || IFNULL(resolution, 'NULL') || ' ' || "
                   "IFNULL(current_revision, 'NULL') FROM task_sync_conflicts"),
              std::vector<std::string>{std::string(c.candidateAfter) + " " + c.resolutionAfter + " " + revision});
  }
}

}  // namespace
}  // namespace corvadel
