/*
 * Checks how a repository stores tasks linked to notes: saving, deleting, listing, refusing stale
 * edits, restoring edits kept from deleted tasks, and settling a deletion that met a remote
 * change. Each test drives the repository on a database file in its own temporary directory, then
 * reads the tables back through separate raw connections, so what is checked is the committed rows
 * and not only return values. The same raw connections stand in for the sync side and plant states
 * such as acknowledged edits, remote versions and damaged rows. Time comes from a manual clock, so
 * stored timestamps can be compared exactly. Two derived fixtures build on the first, so their
 * setup must run the base setup before saving tasks.
 */
#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"
#include "core/support/ids.h"

namespace corvadel {
namespace {

using namespace testing_store;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This id sorts before kOtherTask and before ids starting with a, b or c; the expected order of
// tasks with equal update times depends on that.
const std::string kTask = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kOtherTask = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// Every row of the task tables as text, to tell whether a write changed any.
std::string taskTables(const std::filesystem::path& path) {
  // SELECT * lets a change to any column show up in the dump. Only task tables are read, so a
  // write to the notes would go unnoticed here.
  sql::Database db = rawDb(path);
  std::string dump;
  for (const char* table : {"tasks", "task_outbox", "task_tombstones", "task_delete_outbox",
                            "task_local_conflicts", "task_remote_candidates", "task_sync_conflicts"}) {
    // A table name cannot be bound as a parameter, hence the concatenation. Sorting by the first
    // column keeps two dumps comparable whatever order the rows are stored in.
    sql::Statement query = db.prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1");
    dump += std::string(table) + ":";
    while (query.step()) {
      // NULL is spelled out so that it differs from empty text. The parentheses are needed because
      // + binds tighter than the conditional operator.
      for (int i = 0; i < query.columnCount(); ++i) dump += (query.isNull(i) ? "NULL" : query.columnText(i)) + "|";
      dump += ";";
    }
    dump += "\n";
  }
  return dump;
}

// Returns the message of an exception of type E or derived from it, and "(none)" when fn returns
// normally. An exception of another type passes through and fails the calling test, so the choice
// of E checks the kind of failure as well as the text.
template <class E>
std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  }
  return "(none)";
}

class LocalRepositoryTasksTest : public ::testing::Test {
 protected:
  // Tasks must link to an existing note. The second note serves the tests where a task's link
  // differs from what is expected, and both saves count as pending changes in the storage summary.
  void SetUp() override {
    repo.save(newNote("note-1"));
    repo.save(newNote("note-2"));
  }

  // The revision is the one the edit was based on, not the one it produces: 0 creates a task at
  // revision 1, and an edit from 1 is stored as 2. The id and note come last here so that most
  // tests can leave them at their defaults.
  LocalTask save(const std::string& title, std::int64_t revision, bool completed = false,
                 std::optional<std::int64_t> due = std::nullopt, const std::string& id = kTask,
                 const std::string& note = "note-1") {
    return repo.saveTask(id, note, title, due, completed, revision);
  }

  // (local_revision, expected_revision) of the task's queued edits in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> queuedEdits(const std::string& id = kTask) {
    sql::Database db = rawDb(path);
    sql::Statement query = db.prepare(
        "SELECT local_revision, expected_revision FROM task_outbox WHERE task_id = ? ORDER BY sequence");
    query.bind(1, id);
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    while (query.step()) rows.emplace_back(query.columnInt64(0), query.columnInt64(1));
    return rows;
  }

  // What the sync side leaves once the server has acknowledged every edit.
  void acknowledgeAll(std::int64_t serverRevision, const std::string& id = kTask) {
    // Empties the queue of edits and records the server revision, but leaves local_revision and
    // any queued deletion alone. The two revision counters therefore drift apart: a task at local
    // revision 1 can sit at server revision 5.
    sql::Database db = rawDb(path);
    db.prepare("DELETE FROM task_outbox WHERE task_id = ?").bind(1, id).run();
    db.prepare("UPDATE tasks SET server_revision = ? WHERE task_id = ?").bind(1, serverRevision).bind(2, id).run();
  }

  std::vector<std::string> listedIds(std::optional<std::string> note = std::nullopt) {
    std::vector<std::string> ids;
    for (const LocalTask& t : repo.listTasks(note)) ids.push_back(t.taskId());
    return ids;
  }

  // The order of these members matters: path is built from dir, and repo opens path with clock.
  // Destruction runs in reverse, so the repository goes before the clock and directory it uses.
  TempDir dir;
  std::filesystem::path path = dir / "notes.db";
  // Times are in microseconds, so 123000 is 123 ms and the first save is stored as 10:00:00.123Z.
  ManualClock clock{kMarch1 + 123000};
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
};

// Each step is checked against every task row it leaves.
TEST_F(LocalRepositoryTasksTest, CreateEditCompleteDeleteSequence) {
  struct Step {
    const char* name;
    std::function<void()> act;
    // tasks row: title | due_at | completed | local_revision | server_revision | updated_at
    std::string taskRow;
    std::vector<std::pair<std::int64_t, std::int64_t>> queued;
    std::string tombstone;           // note | server_revision | local_revision | deleted_at, or ""
    std::int64_t queuedDeletion;     // expected_revision, or 0 for none
    std::vector<std::string> listed;
  };
  // The extra 456 µs forces a six-digit fraction, .000456Z, while times on a whole millisecond are
  // stored with three digits.
  const std::int64_t due = kMarch1 + kDay + 456;
  // The steps build on one another: each passes the revision the previous one left and moves the
  // clock further. The lambdas only run in the loop below, so the order of this table is the order
  // of the writes.
  const std::vector<Step> steps = {
      {"create", [&] { EXPECT_EQ(save("Buy milk", 0).revision(), 1); },
       "Buy milk|NULL|0|1|0|2025-03-01T10:00:00.123Z", {{1, 0}}, "", 0, {kTask}},
      {"edit",
       [&] {
         clock.advance(kSecond);
         EXPECT_EQ(save("Buy oat milk", 1, false, due).revision(), 2);
       },
       "Buy oat milk|2025-03-02T10:00:00.000456Z|0|2|0|2025-03-01T10:00:01.123Z", {{1, 0}, {2, 1}}, "", 0,
       {kTask}},
      {"complete",
       [&] {
         // The odd 7 µs takes the time from .123 to .123007, which shows that updated_at keeps
         // microseconds.
         clock.advance(kSecond + 7);
         EXPECT_EQ(save("Buy oat milk", 2, true, due).revision(), 3);
       },
       "Buy oat milk|2025-03-02T10:00:00.000456Z|1|3|0|2025-03-01T10:00:02.123007Z", {{1, 0}, {2, 1}, {3, 2}}, "",
       0, {kTask}},
      {"delete",
       [&] {
         // Deletion leaves the tasks row as it was and hides it through the tombstone. The
         // tombstone takes the next local revision, 3 + 1 = 4, while the queued deletion expects
         // revision 3: server revision 0 plus the three edits queued ahead of it.
         clock.advance(kSecond);
         repo.deleteTask(kTask, 3);
       },
       "Buy oat milk|2025-03-02T10:00:00.000456Z|1|3|0|2025-03-01T10:00:02.123007Z", {{1, 0}, {2, 1}, {3, 2}},
       "note-1|0|4|2025-03-01T10:00:03.123007Z", 3, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // In SQL, joining text with NULL gives NULL, so due_at needs IFNULL or a task without a due
    // time would lose its whole row text.
    EXPECT_THAT(queryTexts(path,
                           "SELECT title || '|' || IFNULL(due_at, 'NULL') || '|' || completed || '|' || "
                           "local_revision || '|' || server_revision || '|' || updated_at FROM tasks"),
                ElementsAre(step.taskRow));
    EXPECT_EQ(queuedEdits(), step.queued);
    EXPECT_EQ(queryTexts(path,
                         "SELECT note_id || '|' || server_revision || '|' || local_revision || '|' || deleted_at "
                         "FROM task_tombstones"),
              step.tombstone.empty() ? std::vector<std::string>{} : std::vector<std::string>{step.tombstone});
    EXPECT_EQ(queryTexts(path, "SELECT expected_revision FROM task_delete_outbox"),
              step.queuedDeletion ? std::vector<std::string>{std::to_string(step.queuedDeletion)}
                                  : std::vector<std::string>{});
    EXPECT_EQ(listedIds(), step.listed);
  }
  // The payload of each queued edit is the task as that edit left it; the
  // tombstone keeps the task as it was deleted; all read back.
  const LocalTask last = *repo.loadTask(kTask);
  // Loading by id still finds the deleted task, and since the deletion did not touch its row, that
  // row equals both the last queued payload and the snapshot.
  EXPECT_THAT(queryTexts(path, "SELECT payload FROM task_outbox ORDER BY sequence DESC LIMIT 1"),
              ElementsAre(last.toJsonText()));
  EXPECT_THAT(queryTexts(path, "SELECT snapshot FROM task_tombstones"), ElementsAre(last.toJsonText()));
  EXPECT_THAT(queryTexts(path, "SELECT payload FROM task_outbox ORDER BY sequence LIMIT 1"),
              ElementsAre("{\"task_id\":\"" + kTask +
                          "\",\"note_id\":\"note-1\",\"title\":\"Buy milk\",\"due_at\":null,\"completed\":false,"
                          "\"revision\":1,\"updated_at\":\"2025-03-01T10:00:00.123Z\"}"));
  // Three edits and one deletion are queued, so a count of 4 means that no two of them share a
  // mutation id, even across the two tables.
  EXPECT_EQ(queryInt(path, "SELECT COUNT(DISTINCT mutation_id) FROM (SELECT mutation_id FROM task_outbox UNION ALL "
                           "SELECT mutation_id FROM task_delete_outbox)"),
            4);
  EXPECT_EQ(repo.storageSummary().taskCount, 0);
  EXPECT_EQ(repo.storageSummary().pendingChanges, 2 + 4);  // two note saves, three edits, one deletion
}

// The first edit queued after an acknowledgement expects the server revision, and each later one
// expects one more. From server revision 5, the edits expect 5 and 6 and the deletion 7, whatever
// the local revisions are. The tombstone keeps 5, the last revision the server is known to hold.
TEST_F(LocalRepositoryTasksTest, AcknowledgedTaskQueuesFromItsServerRevision) {
  save("Buy milk", 0);
  acknowledgeAll(5);
  save("Buy oat milk", 1);
  save("Buy soy milk", 2);
  EXPECT_EQ(queuedEdits(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 5}, {3, 6}}));
  repo.deleteTask(kTask, 3);
  EXPECT_THAT(queryTexts(path, "SELECT expected_revision FROM task_delete_outbox"), ElementsAre("7"));
  EXPECT_THAT(queryTexts(path, "SELECT server_revision FROM task_tombstones"), ElementsAre("5"));
}

TEST_F(LocalRepositoryTasksTest, StaleSaveKeepsBothVersionsAndRaises) {
  save("Buy milk", 0);
  clock.advance(kSecond);
  const LocalTask current = save("Buy oat milk", 1);
  const std::string before = taskTables(path);

  clock.advance(kSecond);
  // Revision 2 is stored, so an edit based on 1 is refused. The call throws, yet the refused
  // version must still be committed to the conflict table, while the task row and the queue stay
  // unchanged.
  EXPECT_THROW(save("Buy rice milk", 1), LocalTaskRevisionConflict);
  EXPECT_EQ(*repo.loadTask(kTask), current);
  EXPECT_EQ(queuedEdits().size(), 2u);
  // The refused version is numbered as if it had been accepted, 1 + 1 = 2, and stamped with the
  // time of the attempt. It thus shares its revision with the stored task though their contents
  // differ.
  const LocalTask refused(kTask, "note-1", "Buy rice milk", std::nullopt, false, 2, clock.nowMicros());
  EXPECT_THAT(queryTexts(path, "SELECT task_id || ' ' || incoming || ' ' || current FROM task_local_conflicts"),
              ElementsAre(kTask + " " + refused.toJsonText() + " " + current.toJsonText()));

  // The same refused version again is kept once; a later one adds a row.
  EXPECT_THROW(save("Buy rice milk", 1), LocalTaskRevisionConflict);
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM task_local_conflicts"), 1);
  // Moving the clock changes updated_at in the refused version, so it no longer equals the kept
  // one and gets a row of its own.
  clock.advance(kSecond);
  EXPECT_THROW(save("Buy rice milk", 1), LocalTaskRevisionConflict);
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM task_local_conflicts"), 2);
  // A save from a newer revision than stored is stale too; a new task saved
  // under an id already taken as well.
  EXPECT_THROW(save("Buy rice milk", 3), LocalTaskRevisionConflict);
  // Based on 3 and 0, these two refused versions would have had revisions 4 and 1. Both differ
  // from the rows already kept, which raises the count from 2 to 4.
  EXPECT_THROW(save("Buy rice milk", 0), LocalTaskRevisionConflict);
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM task_local_conflicts"), 4);
  EXPECT_EQ(*repo.loadTask(kTask), current);

  // A deletion from a stale revision keeps nothing.
  const std::string withConflicts = taskTables(path);
  // Proves that the dump does see conflict rows, so the equality after the refused deletion means
  // something.
  EXPECT_NE(withConflicts, before);
  EXPECT_THROW(repo.deleteTask(kTask, 1), LocalTaskRevisionConflict);
  EXPECT_EQ(taskTables(path), withConflicts);
  EXPECT_EQ(LocalTaskRevisionConflict().what(), std::string("A newer local task edit exists; both versions were kept."));
}

TEST_F(LocalRepositoryTasksTest, RefusedSavesAndDeletionsLeaveTheStoreAsItWas) {
  save("Buy milk", 0);
  save("Plan trip", 0, false, std::nullopt, kOtherTask);
  acknowledgeAll(1, kOtherTask);
  repo.deleteTask(kOtherTask, 1);
  {
    // Plants a task with no queued edit and no server revision set, a state that saving does not
    // leave because it queues an edit. The last case needs it: there is no revision a deletion
    // could expect.
    sql::Database db = rawDb(path);
    db.prepare("INSERT INTO tasks (task_id, note_id, title, completed, local_revision, updated_at) "
               "VALUES ('11111111-2222-4333-8444-555555555555', 'note-1', 'Never queued', 0, 1, ?)")
        .bind(1, formatUtc(kMarch1))
        .run();
  }
  const std::string before = taskTables(path);
  // One character of four UTF-8 bytes that takes two UTF-16 units, so 499 letters plus this make
  // 501 units.
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* kind;
    std::string message;
  };
  // No case may change the tables, so all of them share one store and do not depend on each
  // other's order. Where an input breaks two rules, the expected message fixes which check comes
  // first: the overlong title is reported although its note is missing too. The highest revision
  // is refused because the stored one would be one more, which does not fit the type.
  const std::vector<Case> cases = {
      {"negative revision", [&] { save("x", -1); }, "format", "Invalid task revision"},
      {"revision at the maximum", [&] { save("x", INT64_MAX); }, "format", "Invalid task revision"},
      {"title of 501 units, checked before the note", [&] { save(std::string(499, 'a') + emoji, 1, false,
                                                                 std::nullopt, kTask, "missing"); },
       "format", "Invalid local task"},
      {"blank title", [&] { save(" \n ", 1); }, "format", "Invalid local task"},
      {"id not lowercase", [&] { save("x", 0, false, std::nullopt, "0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"); },
       "format", "Invalid local task"},
      {"deleted task", [&] { save("x", 1, false, std::nullopt, kOtherTask); }, "state", "Task is deleted"},
      {"note missing", [&] { save("x", 1, false, std::nullopt, kTask, "missing"); }, "format",
       "Linked note is unavailable"},
      {"other note", [&] { save("x", 1, false, std::nullopt, kTask, "note-2"); }, "format",
       "Task link cannot change"},
      {"revision for no task", [&] { save("x", 2, false, std::nullopt, "22222222-2222-4222-8222-222222222222"); },
       "format", "Task is unavailable"},
      {"deletion of an upper-case id", [&] { repo.deleteTask("0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B", 1); },
       "format", "Invalid task deletion"},
      {"deletion at revision 0", [&] { repo.deleteTask(kTask, 0); }, "format", "Invalid task deletion"},
      {"deletion of no task", [&] { repo.deleteTask("22222222-2222-4222-8222-222222222222", 1); }, "state",
       "Task is unavailable"},
      {"deleted twice", [&] { repo.deleteTask(kOtherTask, 1); }, "state", "Task is already deleted"},
      {"deletion the server cannot place", [&] { repo.deleteTask("11111111-2222-4333-8444-555555555555", 1); },
       "state", "Task has no server revision"},
  };
  for (const Case& c : cases) {
    const std::string kind = c.kind;
    // The kind selects the exception type to catch; an error of the other type would escape and
    // end the test, not just mismatch the message.
    const std::string message =
        kind == "format" ? failureOf<FormatError>(c.act) : failureOf<StateError>(c.act);
    EXPECT_EQ(message, c.message) << c.name;
    // Unlike a stale save, these refusals must not leave a conflict row either, which the full
    // dump would show.
    EXPECT_EQ(taskTables(path), before) << c.name;
  }
}

TEST_F(LocalRepositoryTasksTest, TitleLengthCountsUtf16Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  // 498 letters plus the emoji are 500 units, the longest title accepted, though 502 bytes. The
  // refused title below has 501 units but 500 characters, so counting either bytes or characters
  // would fail one of the two checks.
  const LocalTask saved = save(std::string(498, 'a') + emoji, 0);
  EXPECT_EQ(repo.loadTask(kTask)->title(), std::string(498, 'a') + emoji);
  EXPECT_EQ(failureOf<FormatError>([&] { save(std::string(499, 'a') + emoji, 1); }), "Invalid local task");
  EXPECT_EQ(*repo.loadTask(kTask), saved);
}

TEST_F(LocalRepositoryTasksTest, TasksSaveOnAnyNoteStatusAndListByNoteNewestFirst) {
  repo.setMetadata("note-2", {.status = LocalNoteStatus::trash});
  // The ids sort a, b, c but are saved in the reverse order, so a list that merely followed
  // insertion order would fail. The task saved first is also edited last, which must move it to
  // the front.
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000000";
  const std::string b = "bbbbbbbb-0000-4000-8000-000000000000";
  const std::string c = "cccccccc-0000-4000-8000-000000000000";
  save("First", 0, false, std::nullopt, c, "note-1");
  clock.advance(kSecond);
  save("Second", 0, false, std::nullopt, b, "note-1");
  save("Same time", 0, false, std::nullopt, a, "note-1");
  save("On a trashed note", 0, false, std::nullopt, kTask, "note-2");
  clock.advance(kSecond);
  save("Edited last", 1, false, std::nullopt, c, "note-1");

  // Ties in the update time go by task id: "0f8e…" before "aaaa…".
  EXPECT_EQ(listedIds(), (std::vector<std::string>{c, kTask, a, b}));
  EXPECT_EQ(listedIds("note-1"), (std::vector<std::string>{c, a, b}));
  EXPECT_EQ(listedIds("note-2"), (std::vector<std::string>{kTask}));
  // An unknown note gives an empty list, not an error.
  EXPECT_THAT(listedIds("absent"), IsEmpty());

  acknowledgeAll(1, a);
  repo.deleteTask(a, 1);
  EXPECT_EQ(listedIds("note-1"), (std::vector<std::string>{c, b}));
  // Deleting takes a task out of the lists only; loading it by id still works, while an id that
  // was never stored gives no value.
  EXPECT_EQ(repo.loadTask(a)->title(), "Same time");
  EXPECT_EQ(repo.loadTask("dddddddd-0000-4000-8000-000000000000"), std::nullopt);
}

// The stored text of ….123000 µs is ".123Z", which sorts after ".123456Z".
TEST_F(LocalRepositoryTasksTest, TheListOrdersByTheInstantNotTheStoredText) {
  clock.set(kMarch1 + 123000);
  save("Earlier", 0, false, std::nullopt, kTask);
  clock.set(kMarch1 + 123456);
  save("Later", 0, false, std::nullopt, kOtherTask);
  // The texts first differ at the fourth digit of the fraction, where 'Z' sorts after '4'.
  // Descending text order therefore puts the earlier time first, and the list has to give the
  // opposite order.
  EXPECT_EQ(queryTexts(path, "SELECT updated_at FROM tasks ORDER BY updated_at DESC"),
            (std::vector<std::string>{"2025-03-01T10:00:00.123Z", "2025-03-01T10:00:00.123456Z"}));
  EXPECT_EQ(listedIds(), (std::vector<std::string>{kOtherTask, kTask}));
  EXPECT_EQ(listedIds("note-1"), (std::vector<std::string>{kOtherTask, kTask}));
}

TEST_F(LocalRepositoryTasksTest, RowsWithNonCanonicalTimesAreRefused) {
  save("Buy milk", 0, false, kMarch1 + kDay);
  EXPECT_THAT(queryTexts(path, "SELECT due_at || ' ' || updated_at FROM tasks"),
              ElementsAre("2025-03-02T10:00:00.000Z 2025-03-01T10:00:00.123Z"));
  // Each text is a readable time, but not in the form the store writes: one lacks the fraction,
  // one has six digits where three are enough, and one uses an offset. The last even names the
  // same instant as the stored value, 11:00+01:00 being 10:00Z, and is still refused.
  for (const char* update : {"UPDATE tasks SET updated_at = '2025-01-01T00:00:00Z'",
                             "UPDATE tasks SET updated_at = '2025-03-01T10:00:00.123000Z'",
                             "UPDATE tasks SET due_at = '2025-03-02T11:00:00.000+01:00'"}) {
    sql::Database db = rawDb(path);
    db.exec(update);
    EXPECT_EQ(failureOf<FormatError>([&] { (void)repo.loadTask(kTask); }), "Task record header mismatch") << update;
    // A single bad row fails the whole list; it is not skipped.
    EXPECT_EQ(failureOf<FormatError>([&] { (void)repo.listTasks(); }), "Task record header mismatch") << update;
    // Puts both columns back so that the next round has just one bad value.
    db.exec("UPDATE tasks SET due_at = '2025-03-02T10:00:00.000Z', updated_at = '2025-03-01T10:00:00.123Z'");
  }
  EXPECT_EQ(repo.loadTask(kTask)->dueAt(), kMarch1 + kDay);
}

// A kept edit whose task was deleted, restored as a new task of its note.
class DeletedTaskEditTest : public LocalRepositoryTasksTest {
 protected:
  // Leaves the task live at revision 2, with one refused edit kept beside it that was based on
  // revision 1 and marks the task completed. Tests delete the task themselves, because the edit is
  // listed only once its task is gone.
  void SetUp() override {
    LocalRepositoryTasksTest::SetUp();
    save("Buy milk", 0);
    clock.advance(kSecond);
    save("Buy oat milk", 1);
    clock.advance(kSecond);
    EXPECT_THROW(save("Buy rice milk", 1, true), LocalTaskRevisionConflict);
    // Rebuilds the refused version for comparison. The clock must not move between the refused
    // save and this line, or updated_at would differ.
    keptEdit = LocalTask(kTask, "note-1", "Buy rice milk", std::nullopt, true, 2, clock.nowMicros());
    // Exactly one conflict row exists at this point, so the query needs no filter.
    keptId = queryInt(path, "SELECT id FROM task_local_conflicts");
  }

  LocalTask keptEdit{kTask, "note-1", "x", std::nullopt, false, 1, 0};
  std::int64_t keptId = 0;
};

TEST_F(DeletedTaskEditTest, RestoringAKeptEditIsIdempotent) {
  EXPECT_THAT(repo.listDeletedTaskEdits(), IsEmpty());  // its task is still live
  repo.deleteTask(kTask, 2);
  // The two flags follow the restored task: the first turns true once it exists, the second once
  // it has been deleted in turn. The checks below go through false/false, true/false and
  // true/true.
  EXPECT_THAT(repo.listDeletedTaskEdits(), ElementsAre(DeletedTaskEdit{keptId, keptEdit, false, false}));

  clock.advance(kSecond);
  // The id is computed from the conflict row and the kept edit, so a repeated restore arrives at
  // the same id and finds the task already there.
  const std::string restoreId = deletedTaskEditRestoreId(keptId, keptEdit);
  const LocalTask restored = repo.restoreDeletedTaskEdit(keptId);
  // The restored task keeps the title and the completed state, but starts as a new task at
  // revision 1 with the current time.
  EXPECT_EQ(restored, LocalTask(restoreId, "note-1", "Buy rice milk", std::nullopt, true, 1, clock.nowMicros()));
  // Position 14 of a UUID's text holds its version digit; 5 marks an id derived from a name by
  // hashing, not a random one.
  EXPECT_EQ(restoreId.substr(14, 1), "5");
  EXPECT_EQ(queuedEdits(restoreId), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}}));
  EXPECT_THAT(repo.listDeletedTaskEdits(), ElementsAre(DeletedTaskEdit{keptId, keptEdit, true, false}));
  EXPECT_THAT(listedIds(), ElementsAre(restoreId));

  const std::string after = taskTables(path);
  // With the clock moved on, a second restore that rewrote the row would show up as a new
  // updated_at.
  clock.advance(kSecond);
  EXPECT_EQ(repo.restoreDeletedTaskEdit(keptId), restored);
  EXPECT_EQ(taskTables(path), after);

  // A restored task that is deleted in turn is not brought back again.
  acknowledgeAll(1, restoreId);
  repo.deleteTask(restoreId, 1);
  EXPECT_THAT(repo.listDeletedTaskEdits(), ElementsAre(DeletedTaskEdit{keptId, keptEdit, true, true}));
  EXPECT_EQ(failureOf<StateError>([&] { repo.restoreDeletedTaskEdit(keptId); }),
            "The restored task was later deleted");
}

TEST_F(DeletedTaskEditTest, ConcurrentRestoresAgreeOnOneTask) {
  repo.deleteTask(kTask, 2);
  const std::string restoreId = deletedTaskEditRestoreId(keptId, keptEdit);
  constexpr int kWriters = 4;
  std::latch start(kWriters);
  // Sized before the threads start, so each one writes to its own element and no lock is needed;
  // the elements are read only after the joins.
  std::vector<std::optional<LocalTask>> results(kWriters);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      // Each thread opens its own repository before waiting at the latch, so the restores start
      // close together and the time spent opening is not part of the race.
      LocalNoteRepository store = LocalNoteRepository::open(path, clock);
      start.arrive_and_wait();
      // An exception that left the thread function would terminate the process, so it is caught
      // here and reported as a test failure.
      try {
        results[i] = store.restoreDeletedTaskEdit(keptId);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::optional<LocalTask>& result : results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, *repo.loadTask(restoreId));
  }
  // One queued creation shows that a single thread wrote the task and the others returned the one
  // it had stored.
  EXPECT_EQ(queuedEdits(restoreId).size(), 1u);
}

TEST_F(LocalRepositoryTasksTest, TwoWritersFromTheSameRevisionOneWins) {
  save("Buy milk", 0);
  std::latch start(2);
  std::atomic<int> saved{0}, conflicts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      LocalNoteRepository store = LocalNoteRepository::open(path, clock);
      start.arrive_and_wait();
      try {
        // Both writers start from revision 1. Whichever commits first makes it 2, so the other is
        // stale and its version goes to the conflict table. The queue then holds two edits: the
        // creation and the winner's.
        store.saveTask(kTask, "note-1", "Writer " + std::to_string(i), std::nullopt, false, 1);
        ++saved;
      } catch (const LocalTaskRevisionConflict&) {
        ++conflicts;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(saved.load(), 1);
  EXPECT_EQ(conflicts.load(), 1);
  EXPECT_EQ(repo.loadTask(kTask)->revision(), 2);
  EXPECT_EQ(queuedEdits().size(), 2u);
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM task_local_conflicts"), 1);
}

TEST_F(DeletedTaskEditTest, RestoreRefusals) {
  repo.deleteTask(kTask, 2);
  // The conflict table has one row, so the next id does not exist.
  EXPECT_EQ(failureOf<StateError>([&] { repo.restoreDeletedTaskEdit(keptId + 1); }),
            "Deleted-task edit is unavailable");

  repo.setMetadata("note-1", {.status = LocalNoteStatus::trash});
  EXPECT_EQ(failureOf<StateError>([&] { repo.restoreDeletedTaskEdit(keptId); }),
            "Restore the source memo before restoring this task");
  // An archived note accepts the restore, while one in the trash does not. This first successful
  // restore also creates the task row that the next check moves to another note.
  repo.setMetadata("note-1", {.status = LocalNoteStatus::archived});
  EXPECT_EQ(repo.restoreDeletedTaskEdit(keptId).noteId(), "note-1");

  // The restore id taken by a task of another note.
  sql::Database db = rawDb(path);
  db.prepare("UPDATE tasks SET note_id = 'note-2' WHERE task_id = ?")
      .bind(1, deletedTaskEditRestoreId(keptId, keptEdit))
      .run();
  // Finding a task under the restore id is not enough for a repeat to succeed; it must still link
  // to the kept edit's note.
  EXPECT_EQ(failureOf<FormatError>([&] { repo.restoreDeletedTaskEdit(keptId); }), "Restored task link changed");

  // A kept edit that does not belong to its tombstone's note.
  db.prepare("UPDATE task_tombstones SET note_id = 'note-2' WHERE task_id = ?").bind(1, kTask).run();
  EXPECT_EQ(failureOf<FormatError>([&] { (void)repo.listDeletedTaskEdits(); }),
            "Invalid retained deleted-task edit");
  // Puts the note link back, so the unreadable deletion time is the only thing left wrong.
  db.prepare("UPDATE task_tombstones SET note_id = 'note-1', deleted_at = 'never' WHERE task_id = ?")
      .bind(1, kTask)
      .run();
  EXPECT_EQ(failureOf<FormatError>([&] { (void)repo.listDeletedTaskEdits(); }),
            "Invalid retained deleted-task edit");
}

TEST_F(DeletedTaskEditTest, RestoreOfAMissingNoteIsRefused) {
  repo.deleteTask(kTask, 2);
  sql::Database db = rawDb(path);
  // A note that is gone altogether is refused with the same message as one in the trash.
  db.exec("DELETE FROM notes WHERE id = 'note-1'");
  EXPECT_EQ(failureOf<StateError>([&] { repo.restoreDeletedTaskEdit(keptId); }),
            "Restore the source memo before restoring this task");
}

// A task deleted here and changed on another device before the deletion
// reached the server.
class DeletedTaskChangeTest : public LocalRepositoryTasksTest {
 protected:
  // Starts from a task at server revision 1 and queues an edit that expects 1, then a deletion
  // that expects 2. Two remote versions, 2 and 3, arrive meanwhile, so neither queued change fits
  // the server any more.
  void SetUp() override {
    LocalRepositoryTasksTest::SetUp();
    save("Buy milk", 0);
    acknowledgeAll(1);
    clock.advance(kSecond);
    save("Buy oat milk", 1);  // queued, expects server revision 1
    clock.advance(kSecond);
    repo.deleteTask(kTask, 2);
    deleted = *repo.loadTask(kTask);
    addCandidate(2, "Buy milk today", false);
    addCandidate(3, "Buy milk and bread", true);
    // One conflict is open and the other already resolved, so that settling the change can be seen
    // to close the open one and leave the older resolution as it is.
    sql::Database db = rawDb(path);
    db.prepare("INSERT INTO task_sync_conflicts (conflict_id, task_id, payload, current_revision) "
               "VALUES ('c-1', ?, '{}', 3)")
        .bind(1, kTask)
        .run();
    db.prepare("INSERT INTO task_sync_conflicts (conflict_id, task_id, payload, current_revision, resolution) "
               "VALUES ('c-0', ?, '{}', 1, 'current')")
        .bind(1, kTask)
        .run();
  }

  Json serverTask(std::int64_t revision, const std::string& title, bool completed,
                  const std::string& note = "note-1") {
    // The update time follows from the revision: revision 3 gives 10:00:03 plus 5 µs, stored as
    // 10:00:03.000005Z.
    Json task = LocalTask(kTask, note, title, kMarch1 + kDay, completed, revision, kMarch1 + revision * kSecond + 5)
                    .toJson();
    task["deleted_at"] = nullptr;  // server-only keys are dropped
    return task;
  }

  void addCandidate(std::int64_t revision, const std::string& title, bool completed) {
    sql::Database db = rawDb(path);
    db.prepare("INSERT INTO task_remote_candidates (task_id, server_revision, payload) VALUES (?, ?, ?)")
        .bind(1, kTask)
        .bind(2, revision)
        .bind(3, writeCompact(serverTask(revision, title, completed)))
        .run();
  }

  // Rebuilds the newest of the two remote versions, the one that listing and resolving must pick.
  LocalTask remote() { return LocalTask::fromServerTask(serverTask(3, "Buy milk and bread", true)); }

  LocalTask deleted{kTask, "note-1", "x", std::nullopt, false, 1, 0};
};

TEST_F(DeletedTaskChangeTest, ListsTheDeletedTaskWithTheNewestRemoteVersion) {
  EXPECT_THAT(repo.listDeletedTaskChanges(), ElementsAre(DeletedTaskChange{deleted, remote()}));
  EXPECT_THAT(listedIds(), IsEmpty());

  // A second deleted task queued later is listed after it; one without a
  // remote version is not a change.
  save("Plan trip", 0, false, std::nullopt, kOtherTask);
  repo.deleteTask(kOtherTask, 1);
  EXPECT_EQ(repo.listDeletedTaskChanges().size(), 1u);

  sql::Database db = rawDb(path);
  // The three altered payloads fail in different ways: a valid task of another note, JSON that is
  // not an object, and an object that is not a valid task. The last is reported as a bad record,
  // the other two as an invalid change.
  db.prepare("UPDATE task_remote_candidates SET payload = ? WHERE server_revision = 3")
      .bind(1, writeCompact(serverTask(3, "Moved", true, "note-2")))
      .run();
  EXPECT_EQ(failureOf<FormatError>([&] { (void)repo.listDeletedTaskChanges(); }), "Invalid deleted-task change");
  db.exec("UPDATE task_remote_candidates SET payload = '[]' WHERE server_revision = 3");
  EXPECT_EQ(failureOf<FormatError>([&] { (void)repo.listDeletedTaskChanges(); }), "Invalid deleted-task change");
  db.exec("UPDATE task_remote_candidates SET payload = '{\"task_id\":1}' WHERE server_revision = 3");
  EXPECT_EQ(failureOf<FormatError>([&] { (void)repo.listDeletedTaskChanges(); }), "Invalid task record");
  // Removing revision 3 leaves the intact revision 2 as the newest, so the failure that follows
  // comes from the missing snapshot.
  db.exec("DELETE FROM task_remote_candidates WHERE server_revision = 3");
  db.exec("UPDATE task_tombstones SET snapshot = NULL");
  EXPECT_EQ(failureOf<FormatError>([&] { (void)repo.listDeletedTaskChanges(); }), "Invalid deleted-task change");
}

TEST_F(DeletedTaskChangeTest, ResolvingKeepsTheDeletionOrTheOtherVersion) {
  // Read before any branch runs, because resolving empties the queue and moves this edit to the
  // conflict table.
  const std::string queuedEdit = queryTexts(path, "SELECT payload FROM task_outbox")[0];
  struct Branch {
    bool keepDeletion;
    std::string resolution;
    std::vector<std::string> listed;
    std::vector<std::string> tombstones;
    std::vector<std::string> queuedDeletion;
    std::string taskRow;  // title | due_at | completed | local_revision | server_revision | updated_at
  };
  // Keeping the deletion leaves the task row and tombstone alone but raises the queued deletion's
  // expected revision from 2 to 3, the version the server now holds. Taking the other version
  // drops both tombstone and queued deletion and overwrites the row with the remote task, setting
  // the local and server revisions to 3.
  const std::vector<Branch> branches = {
      {true, "deleted", {}, {kTask}, {"3"}, "Buy oat milk|NULL|0|2|1|2025-03-01T10:00:01.123Z"},
      {false, "deleted_review", {kTask}, {}, {},
       "Buy milk and bread|2025-03-02T10:00:00.000Z|1|3|3|2025-03-01T10:00:03.000005Z"},
  };
  for (const Branch& b : branches) {
    SCOPED_TRACE(b.resolution);
    TempDir branchDir;
    const std::filesystem::path copy = branchDir / "notes.db";
    {
      sql::Database db = rawDb(path);
      // VACUUM INTO writes a consistent copy to a new file, so both branches start from the same
      // state and the fixture's own database stays as it was.
      db.prepare("VACUUM INTO ?").bind(1, copy.string()).run();
    }
    LocalNoteRepository store = LocalNoteRepository::open(copy, clock);
    const std::string before = taskTables(copy);
    // The last argument is the remote revision the user has reviewed. Passing 2 while 3 is the
    // newest is refused, so a version nobody looked at cannot be settled by accident.
    EXPECT_EQ(failureOf<StateError>([&] { store.resolveDeletedTaskChange(kTask, b.keepDeletion, 2); }),
              "The task changed again; review the newer version");
    EXPECT_EQ(failureOf<StateError>([&] { store.resolveDeletedTaskChange(kOtherTask, b.keepDeletion, 3); }),
              "Deleted-task change is unavailable");
    EXPECT_EQ(taskTables(copy), before);

    store.resolveDeletedTaskChange(kTask, b.keepDeletion, 3);
    // The fixture's list helper reads its own repository, not this copy, so the ids are collected
    // here.
    std::vector<std::string> listed;
    for (const LocalTask& t : store.listTasks()) listed.push_back(t.taskId());
    EXPECT_EQ(listed, b.listed);
    EXPECT_EQ(queryTexts(copy, "SELECT task_id FROM task_tombstones"), b.tombstones);
    EXPECT_EQ(queryTexts(copy, "SELECT expected_revision FROM task_delete_outbox"), b.queuedDeletion);
    EXPECT_THAT(queryTexts(copy,
                           "SELECT title || '|' || IFNULL(due_at, 'NULL') || '|' || completed || '|' || "
                           "local_revision || '|' || server_revision || '|' || updated_at FROM tasks"),
                ElementsAre(b.taskRow));
    EXPECT_EQ(queryInt(copy, "SELECT COUNT(*) FROM task_outbox"), 0);
    EXPECT_EQ(queryInt(copy, "SELECT COUNT(*) FROM task_remote_candidates"), 0);
    // The older conflict sorts first and keeps its resolution; only the open one takes the
    // branch's value.
    EXPECT_THAT(queryTexts(copy, "SELECT resolution FROM task_sync_conflicts ORDER BY conflict_id"),
                ElementsAre("current", b.resolution));
    // The edit that never reached the server is kept against the version it met.
    EXPECT_THAT(queryTexts(copy, "SELECT incoming || ' ' || current FROM task_local_conflicts"),
                ElementsAre(queuedEdit + " " + remote().toJsonText()));
    // Resolving used up the remote versions, so the change is no longer listed and a second call
    // is refused, not applied again.
    EXPECT_THAT(store.listDeletedTaskChanges(), IsEmpty());
    EXPECT_EQ(failureOf<StateError>([&] { store.resolveDeletedTaskChange(kTask, b.keepDeletion, 3); }),
              "Deleted-task change is unavailable");
    if (b.keepDeletion) {
      // Kept aside under a deleted task, the lost edit is now up for review.
      EXPECT_EQ(store.listDeletedTaskEdits().size(), 1u);
    } else {
      // The remote version comes back with its own update time, not the time at which it was
      // chosen.
      EXPECT_EQ(*store.loadTask(kTask), LocalTask(kTask, "note-1", "Buy milk and bread", kMarch1 + kDay, true, 3,
                                                  kMarch1 + 3 * kSecond + 5));
      // The lost edit is still in the conflict table, but its task is live again, so it is not
      // offered for restoring.
      EXPECT_THAT(store.listDeletedTaskEdits(), IsEmpty());
    }
  }
}

TEST_F(DeletedTaskChangeTest, ResolvingRefusesATaskRowThatMovedToAnotherNote) {
  sql::Database db = rawDb(path);
  db.prepare("UPDATE tasks SET note_id = 'note-2' WHERE task_id = ?").bind(1, kTask).run();
  // The tombstone and both versions still name note-1: only the row moved.
  const std::string before = taskTables(path);
  // Taking the remote version would overwrite the row, so its note link is checked as well, and
  // the refusal must leave each task table unchanged.
  EXPECT_EQ(failureOf<FormatError>([&] { repo.resolveDeletedTaskChange(kTask, false, 3); }),
            "Deleted-task change link changed");
  EXPECT_EQ(taskTables(path), before);
}

}  // namespace
}  // namespace corvadel
