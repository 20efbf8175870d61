/*
 * Builds real store files in a temporary directory, reads them back as backups and compares what
 * arrives in memory, then damages copies with raw SQL and expects a particular failure. The tests
 * of good content call the reader directly through the fixture's read helper, while the failure
 * tests mostly go through the repository's restoreFrom, so that they also cover the open store. A
 * damaging statement is run on a raw connection after the backup has been written, because the
 * backup must first be valid for one change to explain the failure. The broken cases live in a
 * single table whose rows pair the SQL with the expected message.
 */
#include "core/store/local_backup_reader.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/core/files.h"
#include "testing/core/local_backup_test_helpers.h"
#include "core/store/local_repository.h"
#include "core/support/ids.h"

namespace corvadel {
namespace {

using namespace testing_backup;

// Gives a test an empty open store, a hand-driven clock and a directory for its backups. The store
// has no attachments of its own and no binding, so the reader accepts whichever single account the
// backup's files carry.
class BackupReaderTest : public ::testing::Test {
 protected:
  // The store file must exist with its schema before read opens it raw, since the reader queries
  // its attachments and sync binding. It is closed at once so that a test can choose how to reopen
  // it.
  void SetUp() override { LocalNoteRepository::open(live_, clock_).close(); }

  // Bypasses the repository, so a test sees the checked content itself and not the outcome of a
  // merge. The connection lives only for this call, and the returned content is held in memory and
  // does not depend on it.
  LocalBackupContent read(const std::filesystem::path& backup) {
    sql::Database live = rawDb(live_);
    return LocalBackupReader::read(backup, live);
  }

  // A verified backup of a store filled with every kind of row.
  std::filesystem::path currentBackup() {
    // The source is a different file from live_, because the reader refuses to read the open store
    // into itself.
    const std::filesystem::path source = dir_ / "source.db";
    fillStore(source, clock_);
    const std::filesystem::path backup = dir_ / "backup.db";
    LocalNoteRepository::open(source, clock_).backupTo(backup);
    return backup;
  }

  // dir_ is declared before live_ because the initializer of live_ uses it; members are built in
  // declaration order and destroyed in reverse, so the directory also outlives the other members.
  TempDir dir_;
  ManualClock clock_{kMarch1};
  std::filesystem::path live_ = dir_ / "notes.db";
};

// Keeps the order of the tasks, so comparing the result checks their sequence as well as their
// titles.
std::vector<std::string> titles(const std::vector<LocalTask>& tasks) {
  std::vector<std::string> out;
  for (const LocalTask& task : tasks) out.push_back(task.title());
  return out;
}

TEST_F(BackupReaderTest, ReadsEveryOlderSchemaVersion) {
  // Stops at 8 because version 9 is the current layout, which the tests built on currentBackup
  // cover.
  for (int version = 1; version <= 8; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::filesystem::path backup = dir_ / ("v" + std::to_string(version) + ".db");
    writeVersionFixture(backup, version);
    if (version == 8) {
      // Tasks of a version-8 file are not read, whatever the file holds.
      rawDb(backup).exec("CREATE TABLE tasks (task_id TEXT, note_id TEXT); INSERT INTO tasks VALUES ('x', 'y')");
    }
    // The task row planted for version 8 names a note that does not exist and lacks the other task
    // columns, so this call succeeds only if the table is left unread.
    const LocalBackupContent content = read(backup);

    EXPECT_EQ(content.schemaVersion, version);
    // An ASSERT, because the lines below index both notes and must not run on a shorter list. The
    // order a, b is the merge order by id.
    ASSERT_EQ(content.notes.size(), 2u);
    EXPECT_EQ(content.notes[0].id(), "a");
    EXPECT_EQ(content.notes[1].id(), "b");
    EXPECT_EQ(content.noteIds, (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(content.tasks.empty());
    EXPECT_TRUE(content.tombstones.empty());

    // A version 1 note gets no entry at all, which stands for default metadata; from version 2 on
    // both notes have one.
    if (version == 1) {
      EXPECT_TRUE(content.metadata.empty());
    } else {
      ASSERT_EQ(content.metadata.size(), 2u);
      // The older names gray and rose arrive as cloud and peach.
      EXPECT_EQ(content.metadata.at("a"),
                LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, version >= 3));
      // Values a version could not store yet must arrive as defaults. For version 5 the last
      // argument is expected empty, for version 6 it is kMarch1; likewise the final true for note
      // a starts at version 3.
      EXPECT_EQ(content.metadata.at("b"),
                LocalNoteMetadata("peach", LocalNoteStatus::trash, kFixtureSaved, false,
                                  version >= 6 ? std::optional<std::int64_t>(kMarch1) : std::nullopt));
    }

    // Loops over whatever entries exist instead of calling at, so it accepts a missing entry as
    // well as an empty list. From version 7 on the entries themselves are required, even for note
    // b, which has no file.
    if (version < 7) {
      for (const auto& [id, list] : content.attachments) EXPECT_TRUE(list.empty()) << id;
    } else {
      ASSERT_EQ(content.attachments.at("a").size(), 1u);
      EXPECT_EQ(content.attachments.at("a")[0],
                (BackupAttachment{kLegacyAttachmentId, "local", "x.txt", "text/plain", 1, sha256Hex("a"), "a", 0}));
      EXPECT_TRUE(content.attachments.at("b").empty());
    }
  }
}

TEST_F(BackupReaderTest, ReadsEveryKindOfRowOfTheCurrentVersion) {
  const LocalBackupContent content = read(currentBackup());

  EXPECT_EQ(content.schemaVersion, 9);
  EXPECT_EQ(content.noteIds, (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(content.metadata.at("a"), LocalNoteMetadata("sky", LocalNoteStatus::active, std::nullopt, true,
                                                        std::nullopt, "Work", {"x", "y"}));
  EXPECT_EQ(content.metadata.at("b").status(), LocalNoteStatus::archived);
  ASSERT_EQ(content.attachments.at("a").size(), 2u);
  EXPECT_EQ(content.attachments.at("a")[0].filename, "hello.txt");
  EXPECT_EQ(content.attachments.at("a")[0].data, "hello");
  EXPECT_EQ(content.attachments.at("a")[1].filename, "picture.png");
  EXPECT_EQ(content.attachments.at("a")[1].position, 1);
  EXPECT_TRUE(content.attachments.at("c").empty());

  // Deleted or not, every task row is a backup task.
  EXPECT_EQ(titles(content.tasks), (std::vector<std::string>{"Buy oat milk", "Call", "Old"}));
  ASSERT_EQ(content.tombstones.size(), 1u);
  const BackupTaskTombstone& tombstone = content.tombstones[0];
  EXPECT_EQ(tombstone.taskId, kOldTask);
  EXPECT_EQ(tombstone.noteId, "a");
  EXPECT_EQ(tombstone.localRevision, 2);
  ASSERT_TRUE(tombstone.snapshot);
  // Where a tombstone has a snapshot, that snapshot is the backup's own version of the task and
  // takes precedence over the task row. The call task has no tombstone, so the next line expects
  // its row.
  EXPECT_EQ(content.taskSources.at(kOldTask), *tombstone.snapshot);
  EXPECT_EQ(content.taskSources.at(kCallTask).title(), "Call");

  ASSERT_EQ(content.keptVersions.size(), 1u);
  EXPECT_EQ(content.keptVersions[0].incoming.title(), "Buy soy milk");
  EXPECT_EQ(content.keptVersions[0].current.title(), "Buy oat milk");

  // Queued edits (not the deleted task's), then the server's conflict
  // proposal at its expected revision plus one, then the server version.
  std::vector<std::string> alternates;
  // Joins title and revision into one text such as "Call@1", so a single comparison checks titles,
  // revisions and order together.
  for (const BackupAlternateTaskVersion& alternate : content.alternateVersions) {
    alternates.push_back(alternate.version.title() + "@" + std::to_string(alternate.version.revision()));
  }
  // The first three are queued edits. "Call back@1" is the conflict proposal, whose expected
  // revision 0 plus one gives 1, and "Call later@2" is the server version.
  EXPECT_EQ(alternates, (std::vector<std::string>{"Buy milk@1", "Buy oat milk@2", "Call@1", "Call back@1",
                                                  "Call later@2"}));
  // Index 3 is the conflict proposal. Its completed state comes with the proposal, while its
  // update time equals that of the backup's own version of the task.
  EXPECT_TRUE(content.alternateVersions[3].version.completed());
  EXPECT_EQ(content.alternateVersions[3].version.updatedAt(), content.taskSources.at(kCallTask).updatedAt());
}

TEST_F(BackupReaderTest, ASyncConflictWithoutADueTimeProposesNone) {
  const std::filesystem::path backup = currentBackup();
  // The new title only serves to find the proposal again below; the due time is removed from the
  // payload altogether, not set to null.
  rawDb(backup).exec(
      "UPDATE task_sync_conflicts SET payload = json_remove(json_set(payload, '$.title', 'No date'), '$.due_at')");
  const LocalBackupContent content = read(backup);
  const auto proposal = std::find_if(content.alternateVersions.begin(), content.alternateVersions.end(),
                                     [](const BackupAlternateTaskVersion& v) { return v.version.title() == "No date"; });
  // Must stop the test here when nothing matched, since the next lines dereference the iterator.
  ASSERT_NE(proposal, content.alternateVersions.end());
  EXPECT_EQ(proposal->version.dueAt(), std::nullopt);
  // Shows that the rest of the proposal is still taken over when the due time is absent.
  EXPECT_TRUE(proposal->version.completed());
}

TEST_F(BackupReaderTest, ReadsACurrentFileWithoutTheLaterTaskTables) {
  const std::filesystem::path backup = currentBackup();
  // The file keeps version 9, so the reader has to notice for itself that these tables are absent
  // and treat them as empty.
  rawDb(backup).exec(
      "DROP TABLE task_delete_outbox; DROP TABLE task_tombstones; DROP TABLE task_sync_conflicts; "
      "DROP TABLE task_remote_candidates");
  const LocalBackupContent content = read(backup);
  EXPECT_TRUE(content.tombstones.empty());
  EXPECT_EQ(titles(content.tasks), (std::vector<std::string>{"Buy oat milk", "Call", "Old"}));
  // Without its tombstone the old task's queued edit counts again.
  EXPECT_EQ(content.alternateVersions.size(), 4u);
}

TEST_F(BackupReaderTest, ARemovedAttachmentIsSkippedFromVersionEightOn) {
  for (int version : {7, 8}) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::filesystem::path backup = dir_ / ("v" + std::to_string(version) + ".db");
    writeVersionFixture(backup, version);
    // The row is sound in itself: X'61' is the letter a, one byte long, with the matching digest.
    // Only its orphaned_at time and the lack of a link in note_attachments set it apart, so the
    // two versions differ in how they treat exactly that.
    rawDb(backup)
        .prepare(
            "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, size_bytes, "
            "sha256, data, orphaned_at) VALUES ('local', 'att-removed', 'b', 'old.txt', 'text/plain', 1, ?, "
            "X'61', ?)")
        .bind(1, sha256Hex("a"))
        .bind(2, formatUtc(kMarch1))
        .run();
    if (version == 7) {
      expectFailure<FormatError>([&] { read(backup); }, "Invalid backup attachment");
    } else {
      const LocalBackupContent content = read(backup);
      EXPECT_TRUE(content.attachments.at("b").empty());
      EXPECT_EQ(content.attachments.at("a").size(), 1u);
    }
  }
}

// One broken backup or store per row; each fails with its message and leaves
// the open store byte for byte as it was.
struct BrokenBackup {
  // The name only labels the case in failure output. Either SQL text may be empty, which means
  // that file is left as it was created.
  const char* name;
  std::string backupSql;
  std::string liveSql;
  std::string message;
};

// Turns an id into an SQL text literal for the statements below. It adds the quotes and escapes
// nothing, so it suits ids that contain no quote.
std::string taskId(const std::string& id) { return "'" + id + "'"; }

const std::vector<BrokenBackup>& brokenBackups() {
  // Checks run in a fixed order and the first failure decides the message, so a row must pass
  // every earlier check. The two-accounts row therefore moves link and file together, keeping the
  // reference valid. Rows that break a CHECK constraint switch constraints off first. In the
  // 256-unit name, hex gives 512 zeros and each pair becomes one n; the 33-file row counts from 0
  // to 32.
  static const std::vector<BrokenBackup> cases = {
      {"foreign application", "PRAGMA application_id = 7", "", "Backup identity or integrity failed"},
      {"future version", "PRAGMA user_version = 10", "", "Backup identity or integrity failed"},
      {"no version", "PRAGMA user_version = 0", "", "Backup identity or integrity failed"},
      {"damaged index",
       "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
       "'CREATE INDEX idx_attachments_filename ON attachments(filename DESC)' "
       "WHERE name = 'idx_attachments_filename'",
       "", "Backup identity or integrity failed"},
      {"note row revision", "UPDATE notes SET revision = 5 WHERE id = 'b'", "", "Backup note header mismatch"},
      {"note row time", "UPDATE notes SET updated_at = '2020-01-01T00:00:00.000Z' WHERE id = 'b'", "",
       "Backup note header mismatch"},
      {"note record", "UPDATE notes SET payload = '{' WHERE id = 'b'", "", "Malformed stored JSON"},
      {"tombstone time", "UPDATE task_tombstones SET deleted_at = 'yesterday'", "", "Invalid backup task tombstone"},
      {"tombstone note", "UPDATE task_tombstones SET note_id = 'nobody'", "", "Invalid backup task tombstone"},
      {"tombstone snapshot", "UPDATE task_tombstones SET snapshot = json_set(snapshot, '$.note_id', 'b')", "",
       "Invalid backup task tombstone"},
      {"task note", "UPDATE tasks SET note_id = 'nobody' WHERE task_id = " + taskId(kCallTask), "",
       "Invalid backup task link"},
      {"task server revision",
       "PRAGMA ignore_check_constraints = ON; UPDATE tasks SET server_revision = -1 WHERE task_id = " +
           taskId(kCallTask),
       "", "Invalid backup task link"},
      {"deleted task moved", "UPDATE tasks SET note_id = 'b' WHERE task_id = " + taskId(kOldTask), "",
       "Invalid backup task link"},
      {"task row", "UPDATE tasks SET updated_at = '2025-01-01T00:00:00Z' WHERE task_id = " + taskId(kCallTask),
       "", "Task record header mismatch"},
      {"kept version task", "UPDATE task_local_conflicts SET task_id = '44444444-4444-4444-8444-444444444444'", "",
       "Invalid backup task conflict"},
      {"kept version note", "UPDATE task_local_conflicts SET current = json_set(current, '$.note_id', 'b')", "",
       "Invalid backup task conflict"},
      {"queued edit revision", "UPDATE task_outbox SET local_revision = 7 WHERE task_id = " + taskId(kCallTask), "",
       "Invalid backup task outbox"},
      {"queued deletion id", "UPDATE task_delete_outbox SET mutation_id = 'NOT-A-UUID'", "",
       "Invalid backup task deletion queue"},
      {"queued deletion without tombstone", "DELETE FROM task_tombstones", "", "Invalid backup task deletion queue"},
      {"sync conflict payload", "UPDATE task_sync_conflicts SET payload = '[1]'", "",
       "Invalid backup task sync conflict"},
      {"sync conflict task", "UPDATE task_sync_conflicts SET task_id = 'nobody'", "",
       "Invalid backup task sync conflict"},
      {"sync conflict title", "UPDATE task_sync_conflicts SET payload = json_remove(payload, '$.title')", "",
       "Invalid backup task conflict candidate"},
      {"sync conflict due time", "UPDATE task_sync_conflicts SET payload = json_set(payload, '$.due_at', 'soon')",
       "", "Invalid backup task conflict due time"},
      {"server version revision", "UPDATE task_remote_candidates SET server_revision = 3", "",
       "Invalid backup task candidate"},
      {"server version note", "UPDATE task_remote_candidates SET payload = json_set(payload, '$.note_id', 'a')", "",
       "Invalid backup task candidate"},
      {"store of two accounts", "",
       "INSERT INTO notes (id, revision, updated_at, payload) VALUES ('n', 1, 'x', 'x');"
       "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, size_bytes, sha256, "
       "data) VALUES ('one', 'att-1', 'n', 'f', 'text/plain', 1, 's', X'61'), "
       "('two', 'att-2', 'n', 'f', 'text/plain', 1, 's', X'61')",
       "Multiple attachment accounts in profile"},
      {"link to a missing file", "INSERT INTO note_attachments VALUES ('local', 'b', 'att-missing', 0)", "",
       "Invalid backup attachment reference"},
      // The links are counted before any attachment row is checked.
      {"link to a missing file beside a damaged file",
       "INSERT INTO note_attachments VALUES ('local', 'b', 'att-missing', 0);"
       "UPDATE attachments SET sha256 = upper(sha256) WHERE filename = 'hello.txt'",
       "", "Invalid backup attachment reference"},
      {"upper-case digest", "UPDATE attachments SET sha256 = upper(sha256) WHERE filename = 'hello.txt'", "",
       "Invalid backup attachment"},
      {"size", "UPDATE attachments SET size_bytes = 6 WHERE filename = 'hello.txt'", "", "Invalid backup attachment"},
      {"name with a slash", "UPDATE attachments SET filename = 'notes/hello.txt' WHERE filename = 'hello.txt'", "",
       "Invalid backup attachment"},
      {"name of the parent", "UPDATE attachments SET filename = '..' WHERE filename = 'hello.txt'", "",
       "Invalid backup attachment"},
      {"name with a tab", "UPDATE attachments SET filename = 'a' || char(9) || 'b' WHERE filename = 'hello.txt'", "",
       "Invalid backup attachment"},
      {"name of 256 units",
       "UPDATE attachments SET filename = replace(hex(zeroblob(256)), '00', 'n') WHERE filename = 'hello.txt'", "",
       "Invalid backup attachment"},
      {"blank content type", "UPDATE attachments SET content_type = ' ' WHERE filename = 'hello.txt'", "",
       "Invalid backup attachment"},
      {"account of another binding", "", "INSERT INTO sync_binding VALUES (1, 'https://sync.example', 'acct-9', NULL)",
       "Invalid backup attachment"},
      {"two backup accounts",
       "UPDATE note_attachments SET account_id = 'acct-2' WHERE attachment_id = "
       "(SELECT attachment_id FROM attachments WHERE filename = 'picture.png');"
       "UPDATE attachments SET account_id = 'acct-2' WHERE filename = 'picture.png'",
       "", "Backup contains multiple attachment accounts"},
      {"33 files on one note",
       "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 32) "
       "INSERT INTO attachments SELECT 'local', 'att-c' || n, 'c', 'f.txt', 'text/plain', 1, "
       "'ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb', X'61', NULL FROM k;"
       "INSERT INTO note_attachments SELECT 'local', 'c', attachment_id, substr(attachment_id, 6) + 0 "
       "FROM attachments WHERE note_id = 'c'",
       "", "Invalid backup attachment order"},
      {"metadata of no note", "INSERT INTO note_metadata (note_id, color, status) VALUES ('nobody', 'sky', 'active')",
       "", "Invalid backup metadata reference"},
      {"older colour name", "PRAGMA ignore_check_constraints = ON; UPDATE note_metadata SET color = 'rose'", "",
       "Invalid paper color"},
      {"metadata labels", "UPDATE note_metadata SET tags = '[1]' WHERE note_id = 'a'", "", "Invalid note labels"},
  };
  return cases;
}

TEST_F(BackupReaderTest, EachCheckFailsWithItsMessageAndLeavesTheStoreAlone) {
  const std::filesystem::path pristine = currentBackup();
  for (const BrokenBackup& broken : brokenBackups()) {
    SCOPED_TRACE(broken.name);
    const std::filesystem::path backup = dir_ / "broken.db";
    const std::filesystem::path live = dir_ / "live.db";
    // Each case starts from an untouched copy, which replaces the file the previous case damaged;
    // the store is likewise deleted and created anew, so no change carries over.
    std::filesystem::copy_file(pristine, backup, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(live);
    LocalNoteRepository::open(live, clock_).close();
    if (!broken.backupSql.empty()) rawDb(backup).exec(broken.backupSql);
    if (!broken.liveSql.empty()) rawDb(live).exec(broken.liveSql);
    // Taken after liveSql has run, so the digest covers the case's own change and any later
    // difference comes from opening the store or from the failed restore.
    const std::string before = sha256Hex(fileBytes(live));

    // The store is opened inside the lambda so that the exception closes it on the way out, before
    // its file is read again below.
    expectFailure<FormatError>(
        [&] {
          LocalNoteRepository store = LocalNoteRepository::open(live, clock_);
          store.restoreFrom(backup);
        },
        broken.message);
    EXPECT_EQ(sha256Hex(fileBytes(live)), before);
    // A write-ahead log left behind could hold changes that the digest of the main file would not
    // show.
    EXPECT_EQ(fileNames(dir_.path()).count("live.db-wal"), 0u);
  }
}

// Damage inside a b-tree page makes the integrity check itself fail rather
// than report; it is still a failed check of the backup.
TEST_F(BackupReaderTest, ABrokenPageIsAFailedIntegrityCheck) {
  const std::filesystem::path backup = currentBackup();
  testing::damageRootPage(backup, "notes");
  // Here an SQLite error raised during the check has to surface as a FormatError, unlike the junk
  // file in the next test, whose SQLite error passes through unchanged.
  LocalNoteRepository store = LocalNoteRepository::open(live_, clock_);
  expectFailure<FormatError>([&] { store.restoreFrom(backup); }, "Backup identity or integrity failed");
}

TEST_F(BackupReaderTest, RefusesAMissingFileTheLiveStoreAndFilesOfNoDatabase) {
  // One store stays open through all the attempts, so each refusal must leave it able to take the
  // next call.
  LocalNoteRepository store = LocalNoteRepository::open(live_, clock_);
  // Written out instead of using expectFailure because the exception's path is checked too: it
  // must be empty, with the message alone telling what is wrong.
  try {
    store.restoreFrom(dir_ / "missing.db");
    ADD_FAILURE() << "a missing backup must fail";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("Backup does not exist"), std::string::npos) << e.what();
    EXPECT_TRUE(e.path1().empty());
  }

  // The link has another name but leads to the same file, so comparing the path texts alone would
  // not catch it.
  std::filesystem::create_symlink(live_, dir_ / "link.db");
  for (const std::filesystem::path& self : {live_, dir_ / "link.db"}) {
    expectFailure<ArgumentError>([&] { store.restoreFrom(self); },
                                 "Cannot restore the live database into itself");
  }

  {
    // The inner block closes the stream, which flushes the bytes to disk before the file is opened
    // as a backup.
    std::ofstream junk(dir_ / "junk.db", std::ios::binary);
    junk << std::string(8192, 'j');
  }
  // The 8192 bytes do not start with the SQLite file header, so SQLite itself rejects the file
  // before any identity check can compare values.
  EXPECT_THROW(store.restoreFrom(dir_ / "junk.db"), SqliteError);
}

}  // namespace
}  // namespace corvadel
