/*
 * Checks the storage totals and the permanent deletion of a note against a real store file. Notes
 * are saved and moved through the repository, while a second, raw connection adds the dependent
 * rows and counts what is left. Time comes from a clock set by hand, so the thirty-day limit can
 * be tried on either side. The purge test fills the dependent tables for two notes and deletes
 * one, which shows both that nothing of it stays and that the other is untouched.
 */
#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

// Members are built in the order written and destroyed in reverse: the path needs the folder, and
// the repository needs the path and the clock. Moving the repository up would hand it members that
// do not exist yet.
class LocalRepositoryStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir / "notes.db";
  ManualClock clock{kMarch1};
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
};

TEST_F(LocalRepositoryStoreTest, SummaryOfAnEmptyStore) {
  const LocalStorageSummary summary = repo.storageSummary();
  // Compares the whole struct, so every field other than the file size must still have its default
  // value.
  EXPECT_EQ(summary, (LocalStorageSummary{.databaseBytes = summary.databaseBytes}));
  EXPECT_GT(summary.databaseBytes, 0);
  EXPECT_EQ(summary.databaseBytes, queryInt(path, "PRAGMA page_count") * queryInt(path, "PRAGMA page_size"));
}

TEST_F(LocalRepositoryStoreTest, SummaryCountsEachPlaceFilesTasksAndQueuedChanges) {
  // Ends as two active notes (a1 and the merely pinned a2), one archived and two in the trash.
  for (const char* id : {"a1", "a2", "ar", "t1", "t2"}) repo.save(newNote(id));
  repo.setMetadata("a2", {.pinned = true});
  repo.setMetadata("ar", {.status = LocalNoteStatus::archived});
  repo.setMetadata("t1", {.status = LocalNoteStatus::trash});
  repo.setMetadata("t2", {.status = LocalNoteStatus::trash});
  // The orphaned f3 must not count, which leaves two files and 100 + 23 = 123 bytes. Task k2 has
  // both a row and a tombstone, so only k1 counts as a task.
  rawDb(path).exec(
      "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, size_bytes, "
      "sha256, data, orphaned_at) VALUES "
      "('local', 'f1', 'a1', 'a', 'text/plain', 100, 'x', X'00', NULL), "
      "('local', 'f2', 'a1', 'b', 'text/plain', 23, 'x', X'00', NULL), "
      "('local', 'f3', 'a1', 'c', 'text/plain', 999, 'x', X'00', '2025-03-01T10:00:00.000Z');"
      "INSERT INTO tasks (task_id, note_id, title, completed, local_revision, updated_at) VALUES "
      "('k1', 'a1', 'Call', 0, 1, 'x'), ('k2', 'a1', 'Write', 1, 1, 'x');"
      "INSERT INTO task_tombstones (task_id, note_id, server_revision, local_revision, deleted_at) VALUES "
      "('k2', 'a1', 1, 1, 'x');"
      "INSERT INTO task_outbox (mutation_id, task_id, local_revision, expected_revision, payload) VALUES "
      "('m1', 'k1', 1, 0, '{}');"
      "INSERT INTO task_delete_outbox (mutation_id, task_id, expected_revision) VALUES ('m2', 'k2', 1);");

  const LocalStorageSummary summary = repo.storageSummary();
  EXPECT_EQ(summary.activeNotes, 2);
  EXPECT_EQ(summary.archivedNotes, 1);
  EXPECT_EQ(summary.trashedNotes, 2);
  EXPECT_EQ(summary.attachmentCount, 2);
  EXPECT_EQ(summary.attachmentBytes, 123);
  EXPECT_EQ(summary.taskCount, 1);
  // Five first saves, three moves, the pin queues nothing; one task edit, one task deletion.
  EXPECT_EQ(summary.pendingChanges, 8 + 1 + 1);
}

TEST(LocalRepositoryDeleteForever, NeedsThirtyDaysInTrash) {
  const std::int64_t entered = kMarch1;
  struct Case {
    LocalNoteMetadata metadata;
    std::int64_t now;
    bool allowed;
  };
  // Tries the limit itself, one second and one microsecond before it, and long after. Archived and
  // default metadata are refused even after 400 days, so age alone is not enough.
  const std::vector<Case> cases = {
      {LocalNoteMetadata("butter", LocalNoteStatus::trash, entered), entered + 30 * kDay, true},
      {LocalNoteMetadata("butter", LocalNoteStatus::trash, entered), entered + 30 * kDay - kSecond, false},
      {LocalNoteMetadata("butter", LocalNoteStatus::trash, entered), entered + 30 * kDay - 1, false},
      {LocalNoteMetadata("butter", LocalNoteStatus::trash, entered), entered + 400 * kDay, true},
      {LocalNoteMetadata("butter", LocalNoteStatus::archived, entered), entered + 400 * kDay, false},
      {LocalNoteMetadata::defaultValue(), entered + 400 * kDay, false},
  };
  for (const Case& c : cases) {
    ManualClock clock(c.now);
    EXPECT_EQ(LocalNoteRepository::canDeleteForever(c.metadata, clock), c.allowed) << (c.now - entered);
  }
}

// Every table that holds rows of one note, with its column naming the note.
const std::vector<std::pair<std::string, std::string>> kNoteTables = {
    {"notes", "id"},
    {"conflicts", "note_id"},
    {"note_metadata", "note_id"},
    {"sync_outbox", "note_id"},
    {"sync_note_state", "note_id"},
    {"sync_remote_candidates", "note_id"},
    {"attachments", "note_id"},
    {"note_attachments", "note_id"},
    {"sync_attachment_refs", "note_id"},
    {"tasks", "note_id"},
    {"task_tombstones", "note_id"},
};
// Tasks and task_tombstones stand in both lists because they name the note as well as the task.
// Searching them by task id too would reveal a row whose note_id no longer matches.
const std::vector<std::string> kTaskTables = {"task_outbox",         "task_remote_candidates",
                                              "task_delete_outbox",  "task_local_conflicts",
                                              "task_sync_conflicts", "task_tombstones",
                                              "tasks"};

// Gives note `id` (already saved) a row in every dependent table, with a
// live task "<id>-live" and a deleted one "<id>-gone".
void addDependentRows(const std::filesystem::path& path, const std::string& id) {
  sql::Database db = rawDb(path);
  const std::string live = id + "-live", gone = id + "-gone";
  // SQL parameters are numbered from 1, hence the i + 1. Every value is bound as text, so numbers
  // are written into the statements themselves.
  const auto run = [&](const std::string& sql, std::vector<std::string> values) {
    sql::Statement statement = db.prepare(sql);
    for (std::size_t i = 0; i < values.size(); ++i) statement.bind(static_cast<int>(i + 1), values[i]);
    statement.run();
  };
  run("INSERT INTO conflicts (note_id, incoming, current) VALUES (?, 'full text', 'null')", {id});
  run("INSERT INTO sync_note_state (note_id, server_revision) VALUES (?, 1)", {id});
  run("INSERT INTO sync_remote_candidates (note_id, server_revision, payload) VALUES (?, 2, '{}')", {id});
  run("INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, size_bytes, "
      "sha256, data) VALUES ('local', ?, ?, 'f', 'text/plain', 1, 'x', X'00')",
      {id + "-file", id});
  run("INSERT INTO note_attachments (account_id, note_id, attachment_id, position) VALUES ('local', ?, ?, 0)",
      {id, id + "-file"});
  run("INSERT INTO sync_attachment_refs (note_id, attachment_ids) VALUES (?, '[]')", {id});
  run("INSERT INTO tasks (task_id, note_id, title, completed, local_revision, updated_at) "
      "VALUES (?, ?, 'Task', 0, 1, 'x')",
      {live, id});
  // The deleted task gets a tombstone but no row in tasks, so a purge that looked for task ids in
  // tasks alone would leave its other records behind.
  run("INSERT INTO task_tombstones (task_id, note_id, server_revision, local_revision, deleted_at) "
      "VALUES (?, ?, 1, 1, 'x')",
      {gone, id});
  for (const std::string& task : {live, gone}) {
    run("INSERT INTO task_remote_candidates (task_id, server_revision, payload) VALUES (?, 1, '{}')", {task});
    run("INSERT INTO task_local_conflicts (task_id, incoming, current) VALUES (?, 'i', 'c')", {task});
    run("INSERT INTO task_sync_conflicts (conflict_id, task_id, payload) VALUES (?, ?, '{}')",
        {task + "-conflict", task});
  }
  run("INSERT INTO task_outbox (mutation_id, task_id, local_revision, expected_revision, payload) "
      "VALUES (?, ?, 1, 0, '{}')",
      {live + "-m", live});
  run("INSERT INTO task_delete_outbox (mutation_id, task_id, expected_revision) VALUES (?, ?, 1)",
      {gone + "-m", gone});
}

// Rows in the two tables named in both lists are counted twice. That does no harm, because the
// total is only compared with zero, with a lower bound or with an earlier total of the same note.
std::int64_t rowsOf(const std::filesystem::path& path, const std::string& id) {
  sql::Database db = rawDb(path);
  std::int64_t total = 0;
  for (const auto& [table, column] : kNoteTables) {
    // A table or column name cannot be a bound parameter, so both are joined into the text; they
    // come from the constant list above.
    sql::Statement count = db.prepare("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ?");
    count.bind(1, id).step();
    total += count.columnInt64(0);
  }
  for (const std::string& table : kTaskTables) {
    sql::Statement count = db.prepare("SELECT COUNT(*) FROM " + table + " WHERE task_id IN (?, ?)");
    count.bind(1, id + "-live").bind(2, id + "-gone").step();
    total += count.columnInt64(0);
  }
  return total;
}

TEST_F(LocalRepositoryStoreTest, PurgeAfterExactlyThirtyDaysRemovesEveryTrace) {
  for (const char* id : {"gone", "kept"}) {
    repo.save(newNote(id));
    repo.setMetadata(id, {.status = LocalNoteStatus::trash});
    addDependentRows(path, id);
  }
  const std::int64_t keptRows = rowsOf(path, "kept");
  // Guards against a setup that did nothing. One note gives 12 rows by note id, two of them queued
  // changes, and 10 by task id, so 22 in all.
  ASSERT_GT(rowsOf(path, "gone"), 20);

  clock.set(kMarch1 + 30 * kDay - kSecond);
  try {
    repo.purgeLocalNote("gone");
    FAIL() << "purged early";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "A memo can be deleted forever after 30 days in Trash");
  }
  // The early attempt must have removed nothing, not just thrown.
  EXPECT_GT(rowsOf(path, "gone"), 20);

  clock.set(kMarch1 + 30 * kDay);
  // Taken just before the purge: each of the two notes has queued its first save and its move to
  // the trash, so 4 must become 2.
  const std::int64_t queued = queryInt(path, "SELECT COUNT(*) FROM sync_outbox");
  repo.purgeLocalNote("gone");
  EXPECT_EQ(rowsOf(path, "gone"), 0);
  EXPECT_EQ(repo.load("gone"), std::nullopt);
  // The kept note has the same kinds of rows under other ids, so a delete with too wide a
  // condition would lower this total.
  EXPECT_EQ(rowsOf(path, "kept"), keptRows);
  // The note's own queued changes went with it; nothing new was queued.
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM sync_outbox"), queued - 2);
}

TEST_F(LocalRepositoryStoreTest, PurgeRefusals) {
  repo.save(newNote("active"));
  repo.save(newNote("trashed"));
  repo.setMetadata("trashed", {.status = LocalNoteStatus::trash});
  // A day past the limit, so the active note is refused for its status and the trashed one later
  // for the binding, neither for its age.
  clock.advance(31 * kDay);
  const auto refused = [&](const std::string& id, const std::string& message) {
    try {
      repo.purgeLocalNote(id);
      ADD_FAILURE() << "purged " << id;
    } catch (const StateError& e) {
      EXPECT_EQ(e.what(), message) << id;
    }
  };
  refused("missing", "Memo is unavailable");
  refused("active", "A memo can be deleted forever after 30 days in Trash");

  // Added only now because the binding is checked first and would hide the two refusals above
  // behind its own message.
  rawDb(path).exec(
      "INSERT INTO sync_binding (singleton, server_origin, account_id) VALUES (1, 'https://sync.test', 'acct')");
  refused("trashed", "This profile syncs; delete forever while online");
  EXPECT_TRUE(repo.load("trashed").has_value());
}

}  // namespace
}  // namespace corvadel
