/*
 * Tests how a task snapshot and a server rollback replay change the local store, and which inputs
 * they refuse. The cursor test checks decoding and byte order by themselves, and the later tests
 * rely on that order when they compare stored cursors with snapshot cursors. The fixtures build on
 * one another: TaskSnapshotTest leaves a bound store with one acknowledged task, and
 * TaskRollbackTest adds a held conflict and a waiting server version. Refusal tests compare the
 * exact failure text, while success tests read the queue, conflict and tombstone tables directly.
 * Tests that loop over cases set path_ and call SetUp again, so a case starts from its own
 * database.
 */
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/task_sync_store_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

// These ids are in lower case because the shape cases below show that a task with an upper-case id
// is refused.
const std::string kTaskD = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
const std::string kTaskE = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
const std::string kTaskF = "ffffffff-ffff-4fff-8fff-ffffffffffff";
// One text covers several causes: a missing cursor, a note cursor behind the snapshot's and a task
// cursor ahead of it. A case that expects it therefore doesn't tell these causes apart by message.
constexpr const char* kUnsafe = "Task snapshot cursor cannot be applied safely";

TEST(TaskSnapshotCursorTest, OnlyCanonicalEightByteCursorsAreAccepted) {
  using Access = TaskSyncStoreTestAccess;
  // Eleven base64url characters carry 66 bits for 64 bits of data, so the last two bits must be
  // zero. "E" is 4, or 000100, which leaves a final byte of 1; "8" is 60, or 111100, which
  // completes eight 0xff bytes.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"v1.AAAAAAAAAAA", std::string(8, '\0')},
      {"v1.AAAAAAAAAAE", std::string(7, '\0') + "\x01"},
      {"v1.gAAAAAAAAAA", "\x80" + std::string(7, '\0')},
      {"v1.__________8", std::string(8, '\xff')},
  };
  for (const auto& [cursor, bytes] : accepted) {
    SCOPED_TRACE(cursor);
    EXPECT_EQ(Access::cursorBytes(cursor), bytes);
  }
  // "B" as the last character sets a spare bit, so it would be a second spelling of eight zero
  // bytes. The other entries have padding, a wrong or missing prefix, one character too few or too
  // many, characters of the standard base64 alphabet, or no data.
  const std::vector<std::string> refused = {
      "v1.AAAAAAAAAAA=", "v1.AAAAAAAAAAB", "v2.AAAAAAAAAAA", "v1.AAAAAAAAAA", "v1.AAAAAAAAAAAA",
      "v1.AAAAAAAAAA+", "v1.AAAAAAAAAA/", "AAAAAAAAAAA",   "v1.",           "",
  };
  // This loop asks just for some failure; the next one pins the text for a few of the forms.
  for (const std::string& cursor : refused) {
    SCOPED_TRACE(cursor);
    EXPECT_NE(failureOf([&] { Access::cursorBytes(cursor); }), "");
  }
  for (const std::string cursor : {"v1.AAAAAAAAAAA=", "v1.AAAAAAAAAAB", "v2.AAAAAAAAAAA", "v1.AAAAAAAAAAAA"}) {
    EXPECT_EQ(failureOf([&] { Access::cursorBytes(cursor); }), "Invalid snapshot cursor") << cursor;
  }
  // A cursor taken straight from JSON may not be text at all, and it has to fail with the same
  // message as malformed text.
  EXPECT_EQ(failureOf([] { Access::cursorBytes(Json(7)); }), "Invalid snapshot cursor");

  // Unsigned bytes: 0x7f comes before 0x80.
  EXPECT_EQ(Access::compareCursors("v1.fwAAAAAAAAA", "v1.gAAAAAAAAAA"), -1);
  // Swapping the arguments must flip the sign. With signed bytes 0x80 would be -128 and sort
  // before 0x7f, which would turn both of these results round.
  EXPECT_EQ(Access::compareCursors("v1.gAAAAAAAAAA", "v1.fwAAAAAAAAA"), 1);
  EXPECT_EQ(Access::compareCursors("v1.AAAAAAAAAAE", "v1.AAAAAAAAAAE"), 0);
  EXPECT_EQ(Access::compareCursors("v1.AAAAAAAAAAA", "v1.AAAAAAAAAAE"), -1);
  EXPECT_EQ(Access::compareCursors("v1.__________8", "v1.gAAAAAAAAAA"), 1);
}

// A bound store whose note cursor is "v1.AAAAAAAAAAI" and task cursor
// "v1.AAAAAAAAAAE", with task A acknowledged at server revision 1 as "Mine".
class TaskSnapshotTest : public TaskSyncStoreTest {
 public:
  void SetUp() override {
    TaskSyncStoreTest::SetUp();
    // The note cursor decodes to 2 and the task cursor on the next line to 1. snapshotOf uses 2
    // and 3, so an unaltered snapshot passes the cursor rules and a case has to break one on
    // purpose.
    exec("UPDATE sync_binding SET cursor = 'v1.AAAAAAAAAAI'");
    page({}, "v1.AAAAAAAAAAE");
    edit(kTaskA, "Mine");
    acknowledgeTasks();
  }

  // The defaults fit the store made by SetUp: the note cursor equals the stored one and the task
  // cursor lies ahead of it ("I" ends in byte 2, "M" in byte 3). Changing either constant would
  // make the safety cases fail for the wrong reason.
  static Json snapshotOf(std::vector<Json> tasks, std::vector<Json> tombstones = {}) {
    return Json{{"version", 1},
                {"tasks", Json(std::move(tasks))},
                {"tombstones", Json(std::move(tombstones))},
                {"note_cursor", "v1.AAAAAAAAAAI"},
                {"task_cursor", "v1.AAAAAAAAAAM"}};
  }

  static Json tombstoneOf(const std::string& taskId, std::int64_t revision, const std::string& noteId = "n") {
    return serverDeletion(taskId, revision, noteId);
  }

  void apply(const Json& snapshot) { open().applyTaskSnapshot(snapshot); }
};

// The shape cases start from a snapshot that would be acceptable and spoil it, so the expected
// text points to the spoiled part.
TEST_F(TaskSnapshotTest, ASnapshotOfTheWrongShapeIsRefusedBeforeTheStoreIsRead) {
  const Json good = snapshotOf({serverTask(kTaskA, 1, "Mine")});
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* failure;
  };
  // Version 1.0 equals 1 as a number, so its refusal shows that the JSON type counts too. The
  // doubled task has revisions 1 and 2, and the doubled tombstone 2 and 3: a repeated id is
  // refused even where the entries differ.
  const std::vector<Case> cases = {
      {"not a map", [](Json& s) { s = Json::array(); }, "Invalid task snapshot"},
      {"version 2", [](Json& s) { s["version"] = 2; }, "Invalid task snapshot"},
      {"version as text", [](Json& s) { s["version"] = "1"; }, "Invalid task snapshot"},
      {"version with a fraction", [](Json& s) { s["version"] = 1.0; }, "Invalid task snapshot"},
      {"tasks not a list", [](Json& s) { s["tasks"] = Json::object(); }, "Invalid task snapshot"},
      {"no tombstones", [](Json& s) { s.erase("tombstones"); }, "Invalid task snapshot"},
      {"a note cursor of another form", [](Json& s) { s["note_cursor"] = "v2.AAAAAAAAAAA"; },
       "Invalid snapshot cursor"},
      {"no task cursor", [](Json& s) { s.erase("task_cursor"); }, "Invalid snapshot cursor"},
      {"a task that is no map", [](Json& s) { s["tasks"].push_back("task"); }, "Invalid snapshot task"},
      {"a task twice", [](Json& s) { s["tasks"].push_back(serverTask(kTaskA, 2)); }, "Invalid snapshot task"},
      {"a task with an upper-case id",
       [](Json& s) { s["tasks"].push_back(serverTask("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB", 2)); },
       "Invalid local task"},
      {"a task at revision 0", [](Json& s) { s["tasks"].push_back(serverTask(kTaskB, 0)); }, "Invalid local task"},
      {"a tombstone of a live task", [](Json& s) { s["tombstones"].push_back(tombstoneOf(kTaskA, 2)); },
       "Invalid snapshot tombstone"},
      {"a tombstone twice",
       [](Json& s) {
         s["tombstones"].push_back(tombstoneOf(kTaskB, 2));
         s["tombstones"].push_back(tombstoneOf(kTaskB, 3));
       },
       "Invalid snapshot tombstone"},
      {"a tombstone at revision 0", [](Json& s) { s["tombstones"].push_back(tombstoneOf(kTaskB, 0)); },
       "Invalid snapshot tombstone"},
      {"a tombstone revision as text",
       [](Json& s) {
         Json t = tombstoneOf(kTaskB, 2);
         t["revision"] = "2";
         s["tombstones"].push_back(t);
       },
       "Invalid snapshot tombstone"},
      {"a tombstone with a blank note", [](Json& s) { s["tombstones"].push_back(tombstoneOf(kTaskB, 2, "  ")); },
       "Invalid snapshot tombstone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change works on a copy, so damage done by one case doesn't reach the next.
    Json bad = good;
    c.change(bad);
    expectRefusedUnchanged([&] { apply(bad); }, c.failure);
  }
}

TEST_F(TaskSnapshotTest, TheEntryBoundComesBeforeAnyStoreRead) {
  // Makes a snapshot with as many distinct tasks as asked for. The ids must differ, or the
  // duplicate rule would refuse the snapshot before its size could matter.
  const auto snapshotWith = [](int entries) {
    std::vector<Json> tasks;
    for (int i = 0; i < entries; ++i) {
      // An id has 36 characters and a closing NUL. The counter fills the first eight hex digits,
      // so 255 gives "000000ff-0000-4000-8000-000000000000".
      char id[37];
      std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
      tasks.push_back(serverTask(id, 1));
    }
    return snapshotOf(std::move(tasks));
  };
  // This store has no sync binding. With 5000 entries the snapshot gets past the size bound and
  // stops at the cursor rule; with 5001 it stops at the bound itself, which makes 5000 the largest
  // accepted size.
  LocalNoteRepository unbound = LocalNoteRepository::open(dir_.path() / "unbound.db", clock_);
  EXPECT_EQ(failureOf([&] { unbound.applyTaskSnapshot(snapshotWith(5000)); }), kUnsafe);
  unbound.close();
  // A closed store fails any read, so the bound is checked before one.
  EXPECT_EQ(failureOf([&] { unbound.applyTaskSnapshot(snapshotWith(5001)); }), "Task snapshot is too large");
}

TEST_F(TaskSnapshotTest, EachSafetyRuleRefusesAndLeavesTheStoreAsItWas) {
  struct Case {
    const char* name;
    std::function<void(TaskSnapshotTest&)> setup;
    Json snapshot;
    const char* failure;
  };
  // Matches the acknowledged task exactly in revision and content, so a case that uses it can fail
  // only through what its setup did to the store.
  const Json mine = snapshotOf({serverTask(kTaskA, 1, "Mine")});
  // Leaves a settled deletion: the task was acknowledged at revision 1, so its deletion is
  // acknowledged at 2, and afterwards a tombstone at 2 remains with nothing queued.
  const auto reportedDeletion = [](TaskSnapshotTest& t) {
    t.deleteTask(kTaskA);
    t.acknowledgeNextDeletion(2);
  };
  // The revision cases sit right at the limits. A reported deletion stands at 2, so a snapshot
  // tombstone at 1 is too old; a queued deletion expects revision 1, so a tombstone at 1 isn't
  // newer. The last case has stored revision 3 against a tombstone at 2, and its message differs
  // from the snapshot rules' own, which shows that a failure deeper inside also leaves the store
  // unchanged.
  const std::vector<Case> cases = {
      {"no note cursor", [](TaskSnapshotTest& t) { t.exec("UPDATE sync_binding SET cursor = NULL"); }, mine, kUnsafe},
      {"a note cursor before the snapshot's",
       [](TaskSnapshotTest& t) { t.exec("UPDATE sync_binding SET cursor = 'v1.AAAAAAAAAAE'"); }, mine, kUnsafe},
      {"no task cursor", [](TaskSnapshotTest& t) { t.exec("UPDATE task_sync_cursor SET cursor = NULL"); }, mine,
       kUnsafe},
      {"a task cursor after the snapshot's",
       [](TaskSnapshotTest& t) { t.exec("UPDATE task_sync_cursor SET cursor = 'v1.__________8'"); }, mine, kUnsafe},
      {"a stored task cursor of another form",
       [](TaskSnapshotTest& t) { t.exec("UPDATE task_sync_cursor SET cursor = 'page-7'"); }, mine,
       "Invalid snapshot cursor"},
      {"a task of a note this device lacks", [](TaskSnapshotTest&) {},
       snapshotOf({serverTask(kTaskA, 1, "Mine"), serverTask(kTaskB, 1, "B", "gone")}),
       "Snapshot task source memo is unavailable"},
      {"a task this device deleted and reported", reportedDeletion, mine,
       "Snapshot task conflicts with a local deletion"},
      {"a task linked to another note", [](TaskSnapshotTest&) {}, snapshotOf({serverTask(kTaskA, 2, "Mine", "m")}),
       "Snapshot task conflicts with local history"},
      {"a task older than acknowledged",
       [](TaskSnapshotTest& t) { t.exec("UPDATE tasks SET server_revision = 3"); },
       snapshotOf({serverTask(kTaskA, 2, "Mine")}), "Snapshot task conflicts with local history"},
      {"a task at the acknowledged revision with other content", [](TaskSnapshotTest&) {},
       snapshotOf({serverTask(kTaskA, 1, "Other")}), "Snapshot task differs from acknowledged local task"},
      {"a tombstone of a note this device lacks", [](TaskSnapshotTest&) {},
       snapshotOf({serverTask(kTaskA, 1, "Mine")}, {tombstoneOf(kTaskB, 2, "gone")}),
       "Snapshot task source memo is unavailable"},
      {"a tombstone linked to another note", reportedDeletion, snapshotOf({}, {tombstoneOf(kTaskA, 2, "m")}),
       "Snapshot deletion conflicts with local history"},
      {"a tombstone older than this device's", reportedDeletion, snapshotOf({}, {tombstoneOf(kTaskA, 1)}),
       "Snapshot deletion conflicts with local history"},
      {"a tombstone not newer than the queued deletion", [](TaskSnapshotTest& t) { t.deleteTask(kTaskA); },
       snapshotOf({}, {tombstoneOf(kTaskA, 1)}), "Snapshot deletion is older than local intent"},
      {"a deletion of this device the snapshot lacks", reportedDeletion, snapshotOf({}),
       "Local task deletion is absent from snapshot"},
      {"a page rule failing inside", [](TaskSnapshotTest& t) { t.exec("UPDATE tasks SET server_revision = 3"); },
       snapshotOf({}, {tombstoneOf(kTaskA, 2)}), "Task deletion revision did not advance"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The path has to change before SetUp runs, so that the fixture's writes and the case's damage
    // go to the new file. Case 0, for example, uses "safety0.db".
    path_ = dir_.path() / ("safety" + std::to_string(i) + ".db");
    SetUp();
    c.setup(*this);
    expectRefusedUnchanged([&] { apply(c.snapshot); }, c.failure);
  }
}

TEST_F(TaskSnapshotTest, ASnapshotReplacesTheTaskSyncStateAndRequeuesWhatTheServerForgot) {
  // C, D and F reach server revision 1 here. The steps that follow move them apart: C gets two
  // queued edits, while D and F get queued deletions.
  for (const std::string& id : {kTaskC, kTaskD, kTaskF}) edit(id, "Synced");
  acknowledgeTasks();
  edit(kTaskC, "C2");
  const LocalTask c3 = edit(kTaskC, "C3");
  {
    LocalNoteRepository repo = open();
    // C2 is the oldest queued change at this point, so nextTaskMutation returns it and the
    // conflict mark lands on it, with C3 waiting behind. Queueing B earlier would not be
    // equivalent, as B's creation could then be returned instead.
    repo.retainTaskSyncConflict(*repo.nextTaskMutation(), kConflict1, 2);
  }
  edit(kTaskB, "Unsent");  // a creation not sent yet
  deleteTask(kTaskD);
  deleteTask(kTaskF);
  // The mutation id is read along with the payload, so the later comparison also notices a row
  // that was deleted and queued again with the same content.
  const std::vector<std::string> unsent =
      rows("SELECT mutation_id || ' ' || payload FROM task_outbox WHERE task_id = '" + kTaskB + "'");
  // C has two queued rows now, and the lowest sequence is C2. Its payload must be saved before the
  // snapshot, because afterwards it is expected in the local conflict table and no longer in the
  // queue.
  const std::vector<std::string> c2 = rows("SELECT payload FROM task_outbox WHERE task_id = '" + kTaskC +
                                           "' ORDER BY sequence LIMIT 1");

  // This device has neither task E nor the note "gone". An ordinary tombstone like that is refused
  // in the safety cases; the note_purged mark is what lets this one pass.
  Json purged = tombstoneOf(kTaskE, 4, "gone");
  purged["note_purged"] = true;
  // B and C are left out on purpose. B was never sent, so its absence is expected, while C had
  // been acknowledged, so its absence means the server no longer has it.
  apply(snapshotOf({serverTask(kTaskA, 2, "Theirs"), serverTask(kTaskF, 2, "Changed")},
                   {tombstoneOf(kTaskD, 2), purged}));

  // The row reads title, local revision, server revision. Taking the server's version moves the
  // local revision from 1 to 2 as well.
  EXPECT_EQ(taskRow(kTaskA), "Theirs|2|2");
  EXPECT_EQ(open().taskCursor(), "v1.AAAAAAAAAAM");
  // The unsent creation stays exactly as queued.
  EXPECT_EQ(rows("SELECT mutation_id || ' ' || payload FROM task_outbox WHERE task_id = '" + kTaskB + "'"), unsent);
  // The task the server no longer knows starts again as a creation.
  EXPECT_EQ(rows("SELECT expected_revision || ' ' || local_revision || ' ' || payload FROM task_outbox "
                 "WHERE task_id = '" + kTaskC + "'"),
            std::vector<std::string>{"0 3 " + c3.toJsonText()});
  // The local revision stays 3, in step with the queued payload, while the server revision returns
  // to 0 as for a task not yet acknowledged.
  EXPECT_EQ(taskRow(kTaskC), "C3|3|0");
  EXPECT_EQ(rows("SELECT resolution FROM task_sync_conflicts"), std::vector<std::string>{"snapshot_absent"});
  EXPECT_EQ(rows("SELECT incoming || ' / ' || current FROM task_local_conflicts WHERE task_id = '" + kTaskC + "'"),
            std::vector<std::string>{c2.at(0) + " / " + c3.toJsonText()});
  // The confirmed deletion is settled; the purged note's tombstone is skipped.
  EXPECT_EQ(rows("SELECT task_id || ' ' || server_revision FROM task_tombstones ORDER BY task_id"),
            (std::vector<std::string>{kTaskD + " 2", kTaskF + " 1"}));
  // A deletion the server has not seen waits for review against the change.
  EXPECT_EQ(rows("SELECT task_id FROM task_delete_outbox"), std::vector<std::string>{kTaskF});
  ASSERT_EQ(open().listDeletedTaskChanges().size(), 1u);
  EXPECT_EQ(open().listDeletedTaskChanges()[0].remote.title(), "Changed");
  // F's deletion is still queued but isn't offered: nextTaskDeletion passes over a task that has a
  // kept server version, here "Changed" at revision 2.
  EXPECT_EQ(open().nextTaskDeletion(), std::nullopt);
}

// Tasks A ("A3", with "A2" still queued and held by an open conflict) and B
// ("B2" queued while the server's "Theirs" waits beside it).
class TaskRollbackTest : public TaskSnapshotTest {
 public:
  void SetUp() override {
    TaskSnapshotTest::SetUp();
    edit(kTaskB, "B1");
    acknowledgeTasks();
    // The order matters. A2 must be marked before A3 is queued behind it, and B2 must be queued
    // before the page arrives, so that "Theirs" is kept beside it instead of becoming the task.
    a2 = edit(kTaskA, "A2");
    {
      LocalNoteRepository repo = open();
      repo.retainTaskSyncConflict(*repo.nextTaskMutation(), kConflict1, 2);
    }
    a3 = edit(kTaskA, "A3");
    b2 = edit(kTaskB, "B2");
    // "page-5" isn't in the canonical cursor form, yet the replay below succeeds, so a replay
    // doesn't depend on decoding the stored task cursor. A snapshot does, as the "page-7" case
    // shows.
    page({serverTaskEvent(kTaskB, 2, "Theirs")}, "page-5");
  }

  void replay(const std::string& cursor = "v1.AAAAAAAAAAA") { open().prepareTaskServerRollbackReplay(cursor); }

  // Optional because the values exist only once SetUp has made the edits; a repeated SetUp
  // replaces them.
  std::optional<LocalTask> a2, a3, b2;
};

TEST_F(TaskRollbackTest, AReplayQueuesEveryTaskAsACreationOnce) {
  // A's two queued rows shrink to one creation carrying A3, and B keeps B2. The expected revision
  // is 0 for both, since the server is treated as knowing neither task.
  replay();
  EXPECT_EQ(rows("SELECT task_id || ' ' || expected_revision || ' ' || payload FROM task_outbox ORDER BY task_id"),
            (std::vector<std::string>{kTaskA + " 0 " + a3->toJsonText(), kTaskB + " 0 " + b2->toJsonText()}));
  EXPECT_EQ(rows("SELECT DISTINCT server_revision FROM tasks"), std::vector<std::string>{"0"});
  EXPECT_TRUE(rows("SELECT 1 FROM task_remote_candidates").empty());
  EXPECT_EQ(rows("SELECT resolution FROM task_sync_conflicts"), std::vector<std::string>{"server_rollback"});
  // The kept version came in the server's form but is stored as a local task, so the expected text
  // has to go through the same conversion.
  const LocalTask theirs = LocalTask::fromServerTask(serverTask(kTaskB, 2, "Theirs"));
  EXPECT_EQ(rows("SELECT incoming || ' / ' || current FROM task_local_conflicts ORDER BY id"),
            (std::vector<std::string>{a2->toJsonText() + " / " + a3->toJsonText(),
                                      theirs.toJsonText() + " / " + b2->toJsonText()}));
  EXPECT_EQ(open().taskCursor(), "v1.AAAAAAAAAAA");

  // A second replay must leave the whole dump as it was: no doubled queue rows and no repeated
  // conflict entries.
  const std::string once = dump();
  replay();
  EXPECT_EQ(dump(), once);
}

TEST_F(TaskRollbackTest, AReplayIsRefusedWhereItCannotBeSafe) {
  struct Case {
    const char* name;
    const char* sql;
    const char* cursor;
    const char* failure;
  };
  // The accepted reset cursor is the one of eight zero bytes. Its padded spelling is refused, and
  // so is "v1.AAAAAAAAAAE", which decodes to 1.
  const std::vector<Case> cases = {
      {"another reset cursor", "", "v1.AAAAAAAAAAA=", "Unsafe task reset cursor"},
      {"a later cursor", "", "v1.AAAAAAAAAAE", "Unsafe task reset cursor"},
      {"no binding", "DELETE FROM sync_binding", "v1.AAAAAAAAAAA", "Sync account is not bound"},
      {"no task cursor", "UPDATE task_sync_cursor SET cursor = NULL", "v1.AAAAAAAAAAA",
       "Task cursor was never established"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    path_ = dir_.path() / ("rollback" + std::to_string(i) + ".db");
    SetUp();
    // The cursor cases have no SQL, as their fault lies in the argument and the store stays as
    // SetUp left it.
    if (*c.sql) exec(c.sql);
    expectRefusedUnchanged([&] { replay(c.cursor); }, c.failure);
  }
  // Kept apart from the table because it needs edits and an acknowledgement, not one SQL
  // statement. C is known to the server when it is deleted, and that history stops the replay.
  path_ = dir_.path() / "rollback-tombstone.db";
  SetUp();
  edit(kTaskC, "C1");
  acknowledgeTasks();
  deleteTask(kTaskC);
  expectRefusedUnchanged([&] { replay(); }, "Task deletion history needs a server snapshot");
}

}  // namespace
}  // namespace corvadel
