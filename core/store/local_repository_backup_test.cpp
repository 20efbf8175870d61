/*
 * Runs backupTo against a real store file and looks at what is left on disk, both when the copy
 * succeeds and when the call throws. The fixture fills the store before each test, and every
 * repository is opened with the same manual clock. The failing cases stop at different points: at
 * the exclusive create, where the entry already there must survive, or after it, where the
 * half-made or rejected copy must be gone.
 */
#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include "testing/core/local_backup_test_helpers.h"
#include "core/store/local_repository.h"

namespace corvadel {
namespace {

using namespace testing_backup;

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override { fillStore(storePath_, clock_); }

  // Must stay declared above storePath_, whose initialiser reads it: members are initialised in
  // declaration order.
  TempDir dir_;
  ManualClock clock_{kMarch1};
  std::filesystem::path storePath_ = dir_ / "notes.db";
};

TEST_F(BackupTest, WritesAVerifiedCopyInNewFoldersWithNothingBesideIt) {
  const std::filesystem::path target = dir_ / "backups" / "2025" / "copy.db";
  {
    LocalNoteRepository store = LocalNoteRepository::open(storePath_, clock_);
    store.backupTo(target);
  }
  // The comparison is with the exact set of names, so a journal or log file left beside the copy
  // fails it too.
  EXPECT_EQ(fileNames(target.parent_path()), (std::set<std::string>{"copy.db"}));
  EXPECT_EQ(queryTexts(target, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(queryInt(target, "PRAGMA application_id"), LocalNoteRepository::kApplicationId);
  EXPECT_EQ(queryInt(target, "PRAGMA user_version"), LocalNoteRepository::kSchemaVersion);
  // Every table comes along, sync and task rows included.
  EXPECT_EQ(dumpTables(target), dumpTables(storePath_));

  LocalNoteRepository original = LocalNoteRepository::open(storePath_, clock_);
  LocalNoteRepository copy = LocalNoteRepository::open(target, clock_);
  EXPECT_EQ(copy.list(), original.list());
  EXPECT_EQ(copy.listMetadata(), original.listMetadata());
  EXPECT_EQ(copy.attachmentStorage().listAttachments("local", "a"),
            original.attachmentStorage().listAttachments("local", "a"));
  EXPECT_EQ(copy.listTasks(), original.listTasks());
}

TEST_F(BackupTest, NeverTouchesAnEntryThatExistsAtThePath) {
  const std::filesystem::path target = dir_ / "copy.db";
  LocalNoteRepository store = LocalNoteRepository::open(storePath_, clock_);
  store.backupTo(target);
  const std::string first = fileBytes(target);

  // The second call fails at the O_EXCL create, before backupTo enters its try block, so the
  // cleanup that removes the path does not run on the first backup.
  EXPECT_THROW(store.backupTo(target), std::filesystem::filesystem_error);
  EXPECT_EQ(fileBytes(target), first);
  EXPECT_EQ(LocalNoteRepository::open(target, clock_).list().size(), 3u);

  const std::filesystem::path folder = dir_ / "a-folder";
  std::filesystem::create_directory(folder);
  EXPECT_THROW(store.backupTo(folder), std::filesystem::filesystem_error);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(BackupTest, ACopyThatFailsVerificationIsRemoved) {
  LocalNoteRepository store = LocalNoteRepository::open(storePath_, clock_);
  // Another writer leaves the file claiming an older schema; the snapshot
  // copies that claim and must not pass as a current backup.
  {
    sql::Database other = rawDb(storePath_);
    other.exec("PRAGMA user_version = 8");
  }
  const std::filesystem::path target = dir_ / "backups" / "copy.db";
  expectFailure<FormatError>([&] { store.backupTo(target); }, "Backup verification failed");
  // Only the file is removed; the folder backupTo created for it stays, and is listed here as
  // empty.
  EXPECT_TRUE(fileNames(target.parent_path()).empty());
}

TEST_F(BackupTest, ASnapshotThatCannotBeWrittenIsRemoved) {
  LocalNoteRepository store = LocalNoteRepository::open(storePath_, clock_);
  const std::filesystem::path target = dir_ / "copy.db";
  // Files of this process may not grow beyond one page: the snapshot runs
  // out of room part way, as on a full disk.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with EFBIG,
  // which SQLite can report as an error.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is kept in a flag so that the limit and the handler are restored before the
  // expectations run.
  bool failedWithSqlite = false;
  try {
    store.backupTo(target);
  } catch (const SqliteError&) {
    failedWithSqlite = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_TRUE(failedWithSqlite);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace corvadel
