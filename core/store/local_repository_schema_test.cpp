/*
 * Checks what LocalNoteRepository::open does with the file it is given: it builds the current
 * schema in a fresh one, leaves a current one as it is, copies and upgrades an older one, and
 * refuses a foreign one. Most tests take the same path: a fixture or raw SQL prepares notes.db in
 * a temporary folder, open runs, and a raw connection, a byte comparison or a folder listing
 * judges the outcome. Fresh, upgraded and repaired files are held to the same table and column
 * lists, so all three must end up alike. The later tests let threads and forked processes compete
 * for one file.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Compared as an ordered list with a query sorted by name, so a new table must go in at its sorted
// place. "_" sorts before the small letters, which puts note_metadata before notes.
const std::vector<std::string> kAllTables = {
    "attachments",       "conflicts",          "note_attachments",       "note_metadata",
    "notes",             "sync_attachment_refs", "sync_binding",         "sync_conflict_events",
    "sync_conflict_resolutions", "sync_label_backfill", "sync_note_state", "sync_outbox",
    "sync_reminder_backfill", "sync_remote_candidates", "task_delete_outbox", "task_local_conflicts",
    "task_outbox",       "task_remote_candidates", "task_sync_conflicts",  "task_sync_cursor",
    "task_tombstones",   "tasks"};

const std::vector<std::string> kMetadataColumns = {"note_id", "color",       "status", "status_at",
                                                   "pinned",  "reminder_at", "board",  "tags"};

std::vector<std::string> tableNames(sql::Database& db) {
  // The prefix is compared with substr because "_" in a LIKE pattern matches any character, so
  // 'sqlite_%' would also hide a table such as sqliteXfoo.
  return queryTexts(db,
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                    "substr(name, 1, 7) <> 'sqlite_' ORDER BY name");
}

// Every file beside the store except SQLite's own companions.
std::set<std::string> storeFiles(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const std::string& name : fileNames(folder)) {
    // In write-ahead mode these two come and go with the open connections, so leaving them out
    // gives the same listing whether or not a connection is still open.
    if (!name.ends_with("-wal") && !name.ends_with("-shm")) names.insert(name);
  }
  return names;
}

// The version in the name is one above the old file's, not the one the upgrade ends at: a version
// 4 file is copied to notes.db.pre-v5-0001.db although open takes it to 9.
std::string copyPath(const TempDir& dir, int targetVersion, int counter) {
  char name[64];
  std::snprintf(name, sizeof name, "notes.db.pre-v%d-%04d.db", targetVersion, counter);
  return (dir / name).string();
}

TEST(LocalRepositorySchemaTest, FreshFileGetsTheWholeCurrentSchema) {
  TempDir dir;
  // Neither folder below the temporary one exists yet, so open has to create the parents as well
  // as the file.
  const auto path = dir / "nested/data/notes.db";
  LocalNoteRepository::open(path).close();

  sql::Database db = rawDb(path);
  EXPECT_EQ(queryInt(db, "PRAGMA application_id"), 1129469508);
  EXPECT_EQ(queryInt(db, "PRAGMA user_version"), 9);
  // Write-ahead logging is recorded in the file itself, so this separate connection reports it
  // too.
  EXPECT_EQ(queryTexts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(tableNames(db), kAllTables);
  // Counts the tables not declared STRICT, of which there must be none. SQLite's own tables are
  // left out because they are not strict.
  EXPECT_EQ(queryInt(db,
                     "SELECT COUNT(*) FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                     "AND substr(name, 1, 7) <> 'sqlite_' AND strict = 0"),
            0);
  // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE have a null sql column, so only
  // those created by a statement are listed.
  EXPECT_EQ(queryTexts(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                           "ORDER BY name"),
            (std::vector<std::string>{"idx_attachments_filename", "tasks_note_idx"}));
  EXPECT_EQ(queryTexts(db, "SELECT name FROM pragma_table_info('note_metadata')"), kMetadataColumns);
  EXPECT_THAT(queryTexts(db, "SELECT name FROM pragma_table_info('task_outbox')"),
              ElementsAre("sequence", "mutation_id", "task_id", "local_revision", "expected_revision",
                          "payload", "conflict_id"));
  EXPECT_THAT(queryTexts(db, "SELECT name FROM pragma_table_info('task_sync_conflicts')"),
              ElementsAre("conflict_id", "task_id", "payload", "current_revision", "resolution"));
  // The one cursor row must exist from the start, before any sync has run.
  EXPECT_THAT(queryTexts(db, "SELECT cursor FROM task_sync_cursor WHERE singleton = 1"), ElementsAre("NULL"));

  // The colour check holds the current names only.
  insertNoteRow(db, "n", 1, kMarch1);
  // The two inserts differ in the colour alone, so the success of the second shows that the first
  // was refused for 'yellow' and not for a missing note or column.
  EXPECT_THROW(db.exec("INSERT INTO note_metadata (note_id, color, status) VALUES ('n', 'yellow', 'active')"),
               SqliteError);
  db.exec("INSERT INTO note_metadata (note_id, color, status) VALUES ('n', 'cloud', 'active')");
  EXPECT_EQ(storeFiles(dir / "nested/data"), std::set<std::string>{"notes.db"});
}

TEST(LocalRepositorySchemaTest, CurrentFileOpensAgainUnchangedAndWithoutCopies) {
  TempDir dir;
  const auto path = dir / "notes.db";
  {
    LocalNoteRepository repo = LocalNoteRepository::open(path);
    repo.save(newNote("n"));
  }
  // Joins every statement of the schema into one string, so a change to any table or index shows
  // up in a single comparison.
  const std::string schemaBefore =
      queryTexts(path, "SELECT group_concat(sql, ';') FROM sqlite_master").front();
  // Holds schema_version, the counter SQLite raises on every schema change. It would also reveal a
  // table that was dropped and created again with the same text, which the string comparison
  // cannot.
  const std::int64_t dataVersion = queryInt(path, "PRAGMA schema_version");
  for (int i = 0; i < 3; ++i) LocalNoteRepository::open(path).close();
  EXPECT_EQ(queryTexts(path, "SELECT group_concat(sql, ';') FROM sqlite_master").front(), schemaBefore);
  EXPECT_EQ(queryInt(path, "PRAGMA schema_version"), dataVersion);
  EXPECT_EQ(storeFiles(dir.path()), std::set<std::string>{"notes.db"});
  // The single save queued this one row; the three further opens must not queue the note again.
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM sync_outbox"), 1);
}

// What one queued change of an upgraded fixture looks like.
struct ExpectedChange {
  std::string noteId;
  // Compared as raw JSON text, so spacing counts as well as content.
  std::string attachmentIds;
  // The queued colour and status, or empty for the fixture's own queued row.
  std::string color;
  std::string status;
};

// The colours and queued rows describe the state after the upgrade. The outbox list is in sequence
// order, since the test walks both side by side.
struct VersionCase {
  int version;
  std::string colorA, colorB;
  std::vector<ExpectedChange> outbox;

  // GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in
  // failure messages, where it would otherwise print the raw bytes of the struct.
  friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << "version " << c.version; }
};

class LocalRepositoryUpgradeTest : public ::testing::TestWithParam<VersionCase> {};

// Looks at the result from three sides: through the repository, through a raw connection to the
// upgraded file, and in the copy left beside it. The queue is then compared row by row, and a
// second open must change nothing.
TEST_P(LocalRepositoryUpgradeTest, OpensAtTheCurrentVersionAfterAVerifiedCopy) {
  const VersionCase& c = GetParam();
  TempDir dir;
  const auto path = dir / "notes.db";
  writeVersionFixture(path, c.version);

  {
    LocalNoteRepository repo = LocalNoteRepository::open(path);
    EXPECT_EQ(repo.metadataFor("a").color(), c.colorA);
    EXPECT_EQ(repo.metadataFor("b").color(), c.colorB);
    if (c.version >= 3) {
      EXPECT_TRUE(repo.metadataFor("a").pinned());
    }
    // The version 1 case expects note b to be queued as active, so its place in the trash is
    // asserted from version 2 on.
    if (c.version >= 2) {
      EXPECT_EQ(repo.metadataFor("b").status(), LocalNoteStatus::trash);
      EXPECT_EQ(repo.metadataFor("b").statusAt(), kFixtureSaved);
    }
    EXPECT_EQ(repo.list().size(), 2u);
  }

  sql::Database db = rawDb(path);
  EXPECT_EQ(queryInt(db, "PRAGMA user_version"), 9);
  EXPECT_EQ(tableNames(db), kAllTables);
  EXPECT_EQ(queryTexts(db, "SELECT name FROM pragma_table_info('note_metadata')"), kMetadataColumns);

  // The copy holds the old file, verified and at its old version.
  const std::string copy = copyPath(dir, c.version + 1, 1);
  // One copy is expected however many versions the upgrade crosses: going from 1 to 9 leaves only
  // notes.db.pre-v2-0001.db.
  EXPECT_EQ(storeFiles(dir.path()), (std::set<std::string>{"notes.db", std::filesystem::path(copy).filename()}));
  {
    // Opened read-only so that the checks cannot alter the copy they judge.
    sql::Database old = sql::Database::open(copy, SQLITE_OPEN_READONLY);
    EXPECT_EQ(queryTexts(old, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(queryInt(old, "PRAGMA application_id"), 1129469508);
    EXPECT_EQ(queryInt(old, "PRAGMA user_version"), c.version);
    EXPECT_EQ(queryInt(old, "SELECT COUNT(*) FROM notes"), 2);
  }

  sql::Statement rows =
      db.prepare("SELECT note_id, attachment_ids, payload, mutation_id, local_revision FROM sync_outbox "
                 "ORDER BY sequence");
  std::size_t index = 0;
  while (rows.step()) {
    // Must be the fatal form: with one row too many, going on would index past the end of the
    // expected list.
    ASSERT_LT(index, c.outbox.size());
    const ExpectedChange& expected = c.outbox[index++];
    EXPECT_EQ(rows.columnText(0), expected.noteId);
    EXPECT_EQ(rows.columnText(1), expected.attachmentIds);
    // An empty colour marks the row the fixture had queued itself. Its payload must still be the
    // bare "{}", so there are no fields to compare and the rest is skipped.
    if (expected.color.empty()) {
      EXPECT_EQ(rows.columnText(2), "{}");
      continue;
    }
    const Json payload = parseJsonStrict(rows.columnText(2), "payload");
    // The id is stored twice, in the payload and in its own column, and the two must agree.
    EXPECT_EQ(payload["mutation_id"], rows.columnText(3));
    EXPECT_EQ(payload["note_id"], expected.noteId);
    EXPECT_EQ(payload["color"], expected.color);
    EXPECT_EQ(payload["status"], expected.status);
    // Unset fields are expected as an explicit null or an empty array.
    EXPECT_EQ(payload["reminder_at"], nullptr);
    EXPECT_EQ(payload["board"], nullptr);
    EXPECT_EQ(payload["tags"], Json::array());
    EXPECT_EQ(rows.columnInt64(4), 1);
  }
  // The loop only notices surplus rows; this catches missing ones.
  EXPECT_EQ(index, c.outbox.size());

  // A second open finds nothing to do.
  LocalNoteRepository::open(path).close();
  // The store and its first copy. A third file would mean that the second open took the finished
  // upgrade for unfinished and copied again.
  EXPECT_EQ(storeFiles(dir.path()).size(), 2u);
  EXPECT_EQ(queryInt(db, "SELECT COUNT(*) FROM sync_outbox"), static_cast<std::int64_t>(c.outbox.size()));
}

const std::string kNoIds = "[]";
const std::string kOneId = "[\"" + kServerAttachmentId + "\"]";
// Stands for the row already queued in the fixture; the empty colour sends it down the "{}" branch
// of the test.
const ExpectedChange kFixtureChange{"b", kNoIds, "", ""};

// Versions 1 to 3 expect a new queued change for both notes, while from version 4 on the fixture's
// own row is kept. Version 7 also expects a change for note a that carries its attachment id. The
// queued payload uses other colour names than the store: butter is queued as yellow, cloud as sand
// and peach as rose. So version 2 reads back cloud for note a but queues sand.
INSTANTIATE_TEST_SUITE_P(
    EveryOlderVersion, LocalRepositoryUpgradeTest,
    ::testing::Values(
        VersionCase{1, "butter", "butter",
                    {{"a", kNoIds, "yellow", "active"}, {"b", kNoIds, "yellow", "active"}}},
        VersionCase{2, "cloud", "peach", {{"a", kNoIds, "sand", "active"}, {"b", kNoIds, "rose", "trash"}}},
        VersionCase{3, "cloud", "peach", {{"a", kNoIds, "sand", "active"}, {"b", kNoIds, "rose", "trash"}}},
        VersionCase{4, "cloud", "peach", {kFixtureChange}},
        VersionCase{5, "cloud", "peach", {kFixtureChange}},
        VersionCase{6, "cloud", "peach", {kFixtureChange}},
        VersionCase{7, "cloud", "peach", {kFixtureChange, {"a", kOneId, "sand", "active"}}},
        VersionCase{8, "cloud", "peach", {kFixtureChange}}),
    [](const auto& info) { return "Version" + std::to_string(info.param.version); });

// The file already carries version 9, so the version number alone cannot tell open that something
// is absent; it has to look at the tables, columns and rows themselves.
TEST(LocalRepositorySchemaTest, CurrentFileMissingLaterAdditionsGetsThem) {
  TempDir dir;
  const auto path = dir / "notes.db";
  LocalNoteRepository::open(path).close();
  {
    sql::Database db = rawDb(path);
    // Covers three kinds of gap: whole tables, the single cursor row, and columns of tables that
    // are still there.
    db.exec("DROP TABLE sync_label_backfill; DROP TABLE task_delete_outbox; DELETE FROM task_sync_cursor;"
            "ALTER TABLE note_metadata DROP COLUMN tags; ALTER TABLE task_sync_conflicts DROP COLUMN resolution");
  }
  LocalNoteRepository::open(path).close();
  sql::Database db = rawDb(path);
  EXPECT_EQ(tableNames(db), kAllTables);
  EXPECT_EQ(queryTexts(db, "SELECT name FROM pragma_table_info('note_metadata')"), kMetadataColumns);
  EXPECT_EQ(queryInt(db, "SELECT COUNT(*) FROM pragma_table_info('task_sync_conflicts') WHERE name = 'resolution'"),
            1);
  EXPECT_EQ(queryInt(db, "SELECT COUNT(*) FROM task_sync_cursor"), 1);

  // Not every absent table is put back. This one is reported by name, where the two dropped above
  // were created again.
  db.exec("DROP TABLE sync_binding");
  try {
    LocalNoteRepository::open(path);
    FAIL() << "opened";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Missing production table: sync_binding");
  }
}

// The first name is taken by a file that is not even a database. It must be passed over by its
// name alone and keep its content, so the copy lands on 0002.
TEST(LocalRepositorySchemaTest, CopyTakesTheNextFreeName) {
  TempDir dir;
  const auto path = dir / "notes.db";
  writeVersionFixture(path, 8);
  { std::ofstream(copyPath(dir, 9, 1)) << "kept"; }
  LocalNoteRepository::open(path).close();
  EXPECT_EQ(fileBytes(copyPath(dir, 9, 1)), "kept");
  EXPECT_EQ(queryInt(copyPath(dir, 9, 2), "PRAGMA user_version"), 8);
}

TEST(LocalRepositorySchemaTest, NoFreeCopyNameRefusesTheUpgrade) {
  TempDir dir;
  const auto path = dir / "notes.db";
  writeVersionFixture(path, 8);
  // Empty files take every counter from 0001 to 9999. Each stream is a temporary, closed at once,
  // so the loop does not run out of file handles.
  for (int counter = 1; counter <= 9999; ++counter) std::ofstream{copyPath(dir, 9, counter)};
  const std::string before = fileBytes(path);
  try {
    LocalNoteRepository::open(path);
    FAIL() << "opened";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "No pre-migration backup slots remain");
  }
  // Without a copy there must be no upgrade, so the refusal has to come before the first write to
  // the store.
  EXPECT_EQ(fileBytes(path), before);
}

// Files that are not stores of this system, or of a newer one, are refused
// without a single byte written.
struct ForeignCase {
  std::string name;
  std::string setupSql;
  std::string message;
  // Selects the expected exception: UnsupportedError when true, FormatError when false.
  bool unsupported;

  friend void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }
};

class LocalRepositoryForeignFileTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(LocalRepositoryForeignFileTest, IsRefusedAndLeftByteIdentical) {
  const ForeignCase& c = GetParam();
  TempDir dir;
  const auto path = dir / "notes.db";
  // This case needs a genuine store whose only oddity is its number, so its setup SQL raises a
  // version 8 fixture to 10. The others start from an empty file. The choice hangs on the case
  // name, so renaming the case changes its setup.
  if (c.name == "FutureVersion") {
    writeVersionFixture(path, 8);
  }
  { rawDb(path).exec(c.setupSql); }
  const std::string before = fileBytes(path);
  // Makes sure the setup reached the disk; comparing two empty files later would prove little.
  ASSERT_FALSE(before.empty());

  try {
    LocalNoteRepository::open(path);
    FAIL() << "opened";
  } catch (const UnsupportedError& e) {
    EXPECT_TRUE(c.unsupported);
    EXPECT_EQ(e.what(), c.message);
  } catch (const FormatError& e) {
    EXPECT_FALSE(c.unsupported);
    EXPECT_EQ(e.what(), c.message);
  }
  // Merely switching to write-ahead logging would change bytes in the file header, so open has to
  // judge the file before it does even that.
  EXPECT_EQ(fileBytes(path), before);
  EXPECT_EQ(storeFiles(dir.path()), std::set<std::string>{"notes.db"});
}

// The first three leave application_id and user_version at 0 and are refused for holding something
// unknown. The others set at least one of them and are refused as unknown or future.
// VersionWithoutIdentity shows that the current version 9 does not help a file whose
// application_id is still 0.
INSTANTIATE_TEST_SUITE_P(
    Files, LocalRepositoryForeignFileTest,
    ::testing::Values(
        ForeignCase{"OtherProgramsTable", "CREATE TABLE recipes (name TEXT); INSERT INTO recipes VALUES ('x')",
                    "Unrecognized populated database", false},
        // An "_" in the name must not pass for SQLite's own prefix.
        ForeignCase{"LookalikeName", "CREATE TABLE sqliteXfoo (a)", "Unrecognized populated database", false},
        ForeignCase{"OnlyAView", "CREATE VIEW v AS SELECT 1", "Unrecognized populated database", false},
        ForeignCase{"FutureVersion", "PRAGMA user_version = 10", "Unknown or future Corvadel database", true},
        ForeignCase{"OtherApplication",
                    "CREATE TABLE t (a); PRAGMA application_id = 7; PRAGMA user_version = 3",
                    "Unknown or future Corvadel database", true},
        ForeignCase{"VersionWithoutIdentity", "CREATE TABLE t (a); PRAGMA user_version = 9",
                    "Unknown or future Corvadel database", true}),
    [](const auto& info) { return info.param.name; });

// An upgrade that fails after the copy keeps the copy and the old file.
struct FailedUpgradeCase {
  std::string name;
  int version;
  std::string damageSql;
  std::string message;

  friend void PrintTo(const FailedUpgradeCase& c, std::ostream* os) { *os << c.name; }
};

class LocalRepositoryFailedUpgradeTest : public ::testing::TestWithParam<FailedUpgradeCase> {};

TEST_P(LocalRepositoryFailedUpgradeTest, LeavesTheCopyAndTheOldVersion) {
  const FailedUpgradeCase& c = GetParam();
  TempDir dir;
  const auto path = dir / "notes.db";
  writeVersionFixture(path, c.version);
  { rawDb(path).exec(c.damageSql); }
  // Read after the damage, so the failed upgrade has to restore exactly the damaged schema and not
  // the fixture's first one.
  const std::string schemaBefore =
      queryTexts(path, "SELECT group_concat(sql, ';') FROM sqlite_master").front();

  try {
    LocalNoteRepository::open(path);
    FAIL() << "opened";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.what(), c.message);
  }
  EXPECT_EQ(queryInt(path, "PRAGMA user_version"), c.version);
  EXPECT_EQ(queryTexts(path, "SELECT group_concat(sql, ';') FROM sqlite_master").front(), schemaBefore);
  // The copy is taken before the step that fails and must outlive it: for version 4 it is
  // notes.db.pre-v5-0001.db and still reports 4.
  EXPECT_EQ(queryInt(copyPath(dir, c.version + 1, 1), "PRAGMA user_version"), c.version);
}

// The unknown colour gets past the table's own check only because that connection ignores check
// constraints. The setting is not stored in the file, so open meets the bad value without it.
INSTANTIATE_TEST_SUITE_P(
    Faults, LocalRepositoryFailedUpgradeTest,
    ::testing::Values(
        FailedUpgradeCase{"UnknownOldColour", 4,
                          "PRAGMA ignore_check_constraints = ON; "
                          "UPDATE note_metadata SET color = 'teal' WHERE note_id = 'a'",
                          "Invalid paper color"},
        FailedUpgradeCase{"MissingTable", 8, "DROP TABLE conflicts", "Missing production table: conflicts"}),
    [](const auto& info) { return info.param.name; });

// ---- Concurrency

// A write that meets another connection's write transaction waits for it and
// then succeeds: the upgrade of an old file inside open, or a save on a
// current one (whose open needs no lock at all).
struct WaitCase {
  std::string name;
  int version;  // 9: a current file

  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class LocalRepositoryWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(LocalRepositoryWaitTest, WriteWaitsForAnotherWriterAndThenSucceeds) {
  const bool current = GetParam().version == 9;
  TempDir dir;
  const auto path = dir / "notes.db";
  if (current) {
    LocalNoteRepository::open(path).save(newNote("n"));
  } else {
    writeVersionFixture(path, GetParam().version);
  }

  sql::Database holder = rawDb(path);
  // Like every writer of the store, the holder waits out the brief shared lock
  // the waiting open takes each time it tries to switch to the write-ahead log.
  holder.setBusyTimeout(LocalNoteRepository::kBusyTimeoutMs);
  // IMMEDIATE takes the write lock now, while a plain BEGIN would wait until the first write.
  holder.exec("BEGIN IMMEDIATE");
  holder.exec("INSERT INTO conflicts (note_id, incoming, current) VALUES ('x', 'i', 'c')");
  // Left out for the version 8 file, whose open must write: it would wait here for a lock that
  // only this same thread can release.
  if (current) {
    // Reading goes on beside the writer.
    LocalNoteRepository reader = LocalNoteRepository::open(path);
    EXPECT_EQ(reader.load("n")->revision(), 1);
  }
  std::atomic<bool> done{false};
  // An exception leaving a thread function ends the program, so it is carried over and rethrown
  // after the join. It needs no lock because the join comes before the read.
  std::exception_ptr failure;
  std::thread writer([&] {
    try {
      LocalNoteRepository repo = LocalNoteRepository::open(path);
      if (current) repo.save(*repo.load("n"));
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  // The pause must stay shorter than the busy timeout, or the writer would give up before the
  // commit. A thread that starts late can only weaken the check below, not make it fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(done.load());
  holder.exec("COMMIT");
  writer.join();
  if (failure) std::rethrow_exception(failure);
  EXPECT_EQ(queryInt(path, "PRAGMA user_version"), 9);
  // The holder's own row must have survived the write that waited behind it.
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM conflicts"), 1);
  if (current) {
    // The first save gave revision 1, and the save that waited raised it to 2.
    EXPECT_EQ(queryInt(path, "SELECT revision FROM notes"), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LocalRepositoryWaitTest,
                         ::testing::Values(WaitCase{"Current", 9}, WaitCase{"Version8", 8}),
                         [](const auto& info) { return info.param.name; });

// Two processes upgrading one old file at once: both opens succeed, whichever
// takes the write lock second finding the work done.
class LocalRepositoryTwoProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(LocalRepositoryTwoProcessTest, BothSucceed) {
  const int version = GetParam();
  // The order in which the processes reach the lock varies from run to run, so the race is
  // repeated, each time on a new fixture.
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    const auto path = dir / "notes.db";
    writeVersionFixture(path, version);

    int gate[2];
    // Serves as a starting gate: both children block in read until the parent closes its write
    // end. Each child must first close the write end it inherited, since read reports the end only
    // when no process holds one open.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
      // No connection is passed on to the children; each opens its own, because a SQLite
      // connection must not be used across a fork.
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char byte;
        (void)::read(gate[0], &byte, 1);  // returns when the parent closes the gate
        // An assertion made in the child would be lost to the parent, so the result travels as the
        // exit status. Leaving through _exit skips the exit handlers and the output buffers
        // inherited from the test runner.
        int status = 0;
        try {
          LocalNoteRepository::open(path).close();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "child open failed: %s\n", e.what());
          status = 1;
        }
        ::_exit(status);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // The exit status means something only after a normal exit, so a child killed by a signal
      // also counts as a failure.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }

    EXPECT_EQ(queryInt(path, "PRAGMA user_version"), 9);
    EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM notes"), 2);
    // Every copy left behind holds the old version.
    int copies = 0;
    for (const std::string& name : storeFiles(dir.path())) {
      if (name == "notes.db") continue;
      ++copies;
      EXPECT_EQ(queryInt(dir / name, "PRAGMA user_version"), version) << name;
    }
    // Both processes may take a copy before one of them finds the work done, so two are allowed.
    // None would mean the upgrade ran without one.
    EXPECT_GE(copies, 1);
    EXPECT_LE(copies, 2);
    // The upgrade ran once: version 3's queueing step would otherwise double.
    const std::int64_t expectedChanges = version <= 3 ? 2 : 1;
    EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM sync_outbox"), expectedChanges);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, LocalRepositoryTwoProcessTest, ::testing::Values(3, 5, 8),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

// Closing twice must be harmless, and later work must end in a StateError rather than reach a
// closed database.
TEST(LocalRepositorySchemaTest, ClosedRepositoryRefusesWork) {
  TempDir dir;
  LocalNoteRepository repo = LocalNoteRepository::open(dir / "notes.db");
  repo.close();
  repo.close();
  EXPECT_THROW(repo.load("x"), StateError);
}

}  // namespace
}  // namespace corvadel
