// What the store's connections sync: a new log or journal has its folder
// synced, an existing one does not, and the default VFS is left alone.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/counting_vfs.h"
#include "testing/core/local_repository_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

TEST(LocalRepositorySyncs, OnlyANewLogHasItsFolderSynced) {
  TempDir dir;
  const auto path = dir / "notes.db";
  ManualClock clock(kMarch1);
  testing::CountingStoreVfs counting;

  // Each call is one open, one commit and one close. keepLog decides whether the -wal file is
  // still there for the next call, which is the condition under test.
  const auto saveOnce = [&](const std::string& id, bool keepLog) {
    LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
    repo.save(LocalNote(id, "t", textDocument("x")));
    if (keepLog) {
      repo.closeKeepingLog();
    } else {
      repo.close();
    }
  };

  saveOnce("first", true);
  // At least one rather than an exact number, because the database file and its log are both new
  // in this folder.
  EXPECT_GE(counting.folderSyncs(), 1) << "a new file and its new log";
  ASSERT_TRUE(std::filesystem::exists(dir / "notes.db-wal"));

  counting.reset();
  saveOnce("second", true);
  EXPECT_EQ(counting.folderSyncs(), 0) << "the log was there already";
  EXPECT_EQ(counting.fileSyncs(), 1) << "one commit, one sync of the log";

  // A close that folds the log in removes it; the next one is new again.
  saveOnce("third", false);
  ASSERT_FALSE(std::filesystem::exists(dir / "notes.db-wal"));
  counting.reset();
  saveOnce("fourth", true);
  EXPECT_GE(counting.folderSyncs(), 1) << "a log made anew";

  // Opening once more shows that all four saves survived, whichever way their connection was
  // closed.
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
  EXPECT_EQ(repo.list().size(), 4u);
}

TEST(LocalRepositorySyncs, AFoldedLogIsEmptiedInPlaceSoTheNextWriteSyncsOnce) {
  TempDir dir;
  const auto path = dir / "notes.db";
  const auto log = dir / "notes.db-wal";
  ManualClock clock(kMarch1);
  {
    LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
    repo.save(LocalNote("n1", "t", textDocument("x")));
    // The attachment alone is 4096 bytes larger than kKeptLogBytes, which pushes the log over the
    // limit. Past it, closeKeepingLog folds the log into the database and empties it but leaves
    // the file in place.
    repo.addNoteAttachment("n1", std::string(LocalNoteRepository::kKeptLogBytes + 4096, 'a'), "big.bin",
                           "application/octet-stream");
    ASSERT_GT(std::filesystem::file_size(log), LocalNoteRepository::kKeptLogBytes);
    repo.closeKeepingLog();
  }
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(std::filesystem::file_size(log), 0u) << "folded in, then cut to nothing";

  // Created after the block above, so only the syncs of the second connection are counted.
  testing::CountingStoreVfs counting;
  {
    LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
    repo.save(LocalNote("n2", "t", textDocument("y")));
    repo.closeKeepingLog();
  }
  EXPECT_EQ(counting.folderSyncs(), 0) << "the emptied log kept its folder entry";
  EXPECT_EQ(counting.fileSyncs(), 2) << "a log begun again syncs its header, then the commit";

  // The folded file holds everything on its own.
  {
    LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
    // A plain close removes the log, so the read-only connection below can see only what reached
    // notes.db itself.
    repo.close();
  }
  ASSERT_FALSE(std::filesystem::exists(log));
  sql::Database alone = sql::Database::open(path, SQLITE_OPEN_READONLY);
  // Both subqueries return one value, so a single row carries the count of the two notes and the
  // length of the one attachment.
  sql::Statement count = alone.prepare("SELECT (SELECT COUNT(*) FROM notes), (SELECT length(data) FROM attachments)");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.columnInt64(0), 2);
  EXPECT_EQ(count.columnInt64(1), static_cast<std::int64_t>(LocalNoteRepository::kKeptLogBytes + 4096));
}

TEST(LocalRepositorySyncs, TheDefaultVfsStaysSqlitesOwn) {
  TempDir dir;
  (void)LocalNoteRepository::open(dir / "notes.db");
  ASSERT_NE(sqlite3_vfs_find(nullptr), nullptr);
  // Passing null asks SQLite for its default VFS. It must still be "unix" after a store was
  // opened, while the store's own VFS is found only by its name; other SQLite users in the process
  // are then unaffected.
  EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, "unix");
  EXPECT_NE(sqlite3_vfs_find(sql::kStoreVfsName), nullptr);
}

}  // namespace
}  // namespace corvadel
