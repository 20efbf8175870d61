/*
 * Checks the merge-restore from end to end: a source store is filled and backed up, the backup is
 * restored into a second store, and the result is read through the repository and by raw SQL. The
 * cases cover an empty store, differing notes, repeated runs, taken ids and a large backup.
 * Expected counts are written in the order added, restored copies, unchanged. Where a restore must
 * write nothing or fail whole, the tables are dumped before and after and compared.
 */
#include <chrono>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "core/store/local_backup_reader.h"
#include "testing/core/local_backup_test_helpers.h"
#include "core/store/local_repository.h"
#include "core/support/utf16.h"

namespace corvadel {
namespace {

using namespace testing_backup;

// Holds two stores in one temporary directory, the source of the backups and the live store that
// receives them, both driven by a manual clock.
class RestoreTest : public ::testing::Test {
 protected:
  // A verified backup of the store filled with every kind of row.
  std::filesystem::path filledBackup() {
    fillStore(source_, clock_);
    return backupOf(source_);
  }

  // The running number gives each backup of a test a file of its own, so an earlier one is not
  // written over.
  std::filesystem::path backupOf(const std::filesystem::path& store) {
    const std::filesystem::path backup = dir_ / ("backup-" + std::to_string(++backups_) + ".db");
    LocalNoteRepository::open(store, clock_).backupTo(backup);
    return backup;
  }

  LocalNoteRepository live() { return LocalNoteRepository::open(live_, clock_); }

  // The clock moves on a second before each restore, so a row needlessly written again would carry
  // a new time and show up in a comparison of table dumps.
  LocalRestoreResult restore(const std::filesystem::path& backup) {
    clock_.advance(kSecond);
    return live().restoreFrom(backup);
  }

  // Reads the newest queued change of the note, since a note may have several; the highest
  // sequence is the latest.
  std::string lastQueuedFiles(const std::filesystem::path& store, const std::string& noteId) {
    sql::Database db = rawDb(store);
    sql::Statement query =
        db.prepare("SELECT attachment_ids FROM sync_outbox WHERE note_id = ? ORDER BY sequence DESC LIMIT 1");
    query.bind(1, noteId);
    EXPECT_TRUE(query.step()) << noteId;
    return query.columnText(0);
  }

  // Must stay above source_ and live_, whose initialisers use it; members are initialised in the
  // order they are declared.
  TempDir dir_;
  ManualClock clock_{kMarch1};
  std::filesystem::path source_ = dir_ / "source.db";
  std::filesystem::path live_ = dir_ / "notes.db";
  int backups_ = 0;
};

// Builds the same key as mergeTask, with the same fields in the same order. A change to the key
// there must be made here too, and it would also stop new restores from recognising tasks restored
// under the old ids.
std::string stableTaskId(const LocalTask& task, const std::string& noteId) {
  return stableRestoredTaskId(Json::array({task.taskId(), noteId, task.title(),
                                           task.dueAt() ? Json(formatUtc(*task.dueAt())) : Json(),
                                           task.completed()}));
}

TEST_F(RestoreTest, IntoAnEmptyStoreAddsEveryNoteWithItsFilesTasksAndQueuedChanges) {
  const std::filesystem::path backup = filledBackup();
  EXPECT_EQ(restore(backup), (LocalRestoreResult{3, 0, 0}));
  // Reading the backup left nothing beside it.
  EXPECT_EQ(fileNames(dir_.path()).count(backup.filename().string() + "-wal"), 0u);
  EXPECT_EQ(fileNames(dir_.path()).count(backup.filename().string() + "-shm"), 0u);

  LocalNoteRepository source = LocalNoteRepository::open(source_, clock_);
  LocalNoteRepository store = live();
  std::vector<std::string> ids;
  for (const LocalNote& note : store.list()) {
    ids.push_back(note.id());
    EXPECT_EQ(note.revision(), 1);
    // The time is that of the restore, not of the backup, although title and document are the
    // source's.
    EXPECT_EQ(note.updatedAt(), clock_.nowMicros());
    EXPECT_EQ(note.title(), source.load(note.id())->title());
    EXPECT_EQ(note.document(), source.load(note.id())->document());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store.listMetadata(), source.listMetadata());
  EXPECT_EQ(store.attachmentStorage().listAttachments("local", "a"),
            source.attachmentStorage().listAttachments("local", "a"));

  // One queued change per note, carrying the note's files.
  EXPECT_EQ(queryTexts(live_, "SELECT note_id FROM sync_outbox ORDER BY sequence"),
            (std::vector<std::string>{"a", "b", "c"}));
  // In an empty store the files keep their ids, so the queued lists are equal text.
  EXPECT_EQ(lastQueuedFiles(live_, "a"), lastQueuedFiles(source_, "a"));
  EXPECT_EQ(lastQueuedFiles(live_, "b"), "[]");

  // Live tasks come back as new tasks for sync; the deleted one as a
  // tombstone of this device only, with no queued deletion.
  std::vector<std::string> tasks;
  for (const LocalTask& task : store.listTasks()) {
    tasks.push_back(task.taskId() + " " + task.title() + "@" + std::to_string(task.revision()));
  }
  std::sort(tasks.begin(), tasks.end());
  EXPECT_EQ(tasks, (std::vector<std::string>{kMilkTask + " Buy oat milk@1", kCallTask + " Call@1"}));
  // Local revision 1 and expected revision 0 mark both tasks as new to the server.
  EXPECT_EQ(queryTexts(live_, "SELECT task_id || ' ' || local_revision || ' ' || expected_revision "
                              "FROM task_outbox ORDER BY task_id"),
            (std::vector<std::string>{kMilkTask + " 1 0", kCallTask + " 1 0"}));
  // The tombstone stands under a derived id even though the original id is free in an empty store.
  const std::string tombstoneId = stableRestoredTaskId(Json::array({"deleted", kOldTask, "a"}));
  // The snapshot's own task_id must have been rewritten to the same derived id. The 0 is the
  // server revision, and the 2 is the local revision carried over from the backup.
  EXPECT_EQ(queryTexts(live_, "SELECT task_id || ' ' || note_id || ' ' || server_revision || ' ' || "
                              "local_revision || ' ' || json_extract(snapshot, '$.task_id') FROM task_tombstones"),
            std::vector<std::string>{tombstoneId + " a 0 2 " + tombstoneId});
  EXPECT_EQ(queryInt(live_, "SELECT COUNT(*) FROM task_delete_outbox"), 0);

  // The kept version and the five alternate versions, each beside the
  // backup's own version of its task.
  EXPECT_EQ(queryTexts(live_, "SELECT json_extract(incoming, '$.title') || ' / ' || "
                              "json_extract(current, '$.title') FROM task_local_conflicts ORDER BY id"),
            (std::vector<std::string>{"Buy soy milk / Buy oat milk", "Buy milk / Buy oat milk",
                                      "Buy oat milk / Buy oat milk", "Call / Call", "Call back / Call",
                                      "Call later / Call"}));
}

// Note "a" is missing from the live store and is added, while "b" and "c" differ and become
// copies, which gives the counts 1, 2, 0.
TEST_F(RestoreTest, DifferingNotesBecomeCopiesAndASecondRunWritesNothing) {
  const std::filesystem::path backup = filledBackup();
  {
    LocalNoteRepository store = live();
    store.save(newNote("b", "Beta, edited", "Second"));
    // This task has the id and title of the backup's but sits on the live "b". The backup's note
    // moves to a copy, so its task has to leave this one alone.
    store.saveTask(kCallTask, "b", "Call", std::nullopt, false, 0);
    store.save(newNote("c", "Gamma", "Third"));
    // The text of "c" matches the backup; the colour set here is a metadata difference that calls
    // for a copy.
    store.setMetadata("c", {.color = std::string("peach")});
  }
  EXPECT_EQ(restore(backup), (LocalRestoreResult{1, 2, 0}));

  LocalNoteRepository store = live();
  EXPECT_EQ(store.load("b")->title(), "Beta, edited");
  EXPECT_EQ(store.load("b-restored-0")->title(), "Beta (restored copy)");
  EXPECT_EQ(store.metadataFor("b-restored-0").status(), LocalNoteStatus::archived);
  // A note differing only by its colour: the copy has the backup's, the
  // current note keeps its own.
  EXPECT_EQ(store.metadataFor("c").color(), "peach");
  EXPECT_EQ(store.metadataFor("c-restored-0").color(), "butter");
  EXPECT_EQ(store.load("c-restored-0")->title(), "Gamma (restored copy)");

  // The task of a note that became a copy moves with it under a stable id;
  // the store's own task of that id stays as it was.
  const LocalTask backupCall(kCallTask, "b", "Call", std::nullopt, false, 1, kMarch1);
  // The derived id depends on the final note, so it is computed with the copy's id rather than
  // with "b".
  const std::optional<LocalTask> moved = store.loadTask(stableTaskId(backupCall, "b-restored-0"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->noteId(), "b-restored-0");
  EXPECT_EQ(store.loadTask(kCallTask)->noteId(), "b");
  EXPECT_EQ(store.loadTask(kCallTask)->revision(), 1);
  store.close();

  const auto before = dumpTables(live_);
  // In the second run "a" matches under its own id, and "b" and "c" match the copies made by the
  // first, so all three count as unchanged.
  EXPECT_EQ(restore(backup), (LocalRestoreResult{0, 0, 3}));
  // Equal dumps also show that no task, tombstone, kept version or queued change was written
  // twice.
  EXPECT_EQ(dumpTables(live_), before);
}

// Runs one note "n" through different titles and checks the id and title its copy receives.
TEST_F(RestoreTest, CopyTitlesAndIds) {
  const std::string long490(490, 't');
  struct Case {
    const char* name;
    std::string title;
    bool firstSlotTaken;
    std::string copyId;
    std::string copyTitle;
  };
  // The suffix is 16 units long, so 484 units of the original title remain under a limit of 500.
  // In the last case the emoji takes units 484 and 485; a cut after 484 would split it, so only
  // the 483 letters before it stay.
  const std::vector<Case> cases = {
      {"long title", long490, false, "n-restored-0", std::string(484, 't') + " (restored copy)"},
      {"untitled", "", false, "n-restored-0", "Restored copy"},
      {"first slot taken", "Plain", true, "n-restored-1", "Plain (restored copy)"},
      // 483 units and a pair that would straddle the cut: the pair goes whole.
      {"surrogate pair at the cut", std::string(483, 'p') + "\xF0\x9F\x98\x80" + "tail", false, "n-restored-0",
       std::string(483, 'p') + " (restored copy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses the same note id, so both stores must start anew.
    std::filesystem::remove(source_);
    std::filesystem::remove(live_);
    {
      LocalNoteRepository source = LocalNoteRepository::open(source_, clock_);
      source.save(LocalNote("n", c.title, textDocument("From the backup")));
    }
    const std::filesystem::path backup = backupOf(source_);
    {
      LocalNoteRepository store = live();
      // The title is the same on both sides and only the document differs, which is enough to make
      // a copy.
      store.save(LocalNote("n", c.title, textDocument("Edited since")));
      // An unrelated note in slot 0 does not match the copy, so the search goes on to slot 1.
      if (c.firstSlotTaken) store.save(newNote("n-restored-0", "Something else"));
    }
    EXPECT_EQ(restore(backup), (LocalRestoreResult{0, 1, 0}));
    LocalNoteRepository store = live();
    const std::optional<LocalNote> copy = store.load(c.copyId);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), c.copyTitle);
    EXPECT_LE(text::utf16Length(copy->title()), LocalNote::kMaxTitleLength);
    EXPECT_EQ(copy->document(), textDocument("From the backup"));
  }
}

// The failure comes late in the run, after another note was added, to show that the rollback
// covers work already done.
TEST_F(RestoreTest, WhenEveryCopySlotIsTakenNothingOfTheRestoreStays) {
  {
    LocalNoteRepository source = LocalNoteRepository::open(source_, clock_);
    source.save(newNote("a", "New"));
    source.save(newNote("z", "Zed"));
  }
  const std::filesystem::path backup = backupOf(source_);
  {
    LocalNoteRepository store = live();
    // The live "z" differs from the backup, so the restore has to look for a copy slot.
    store.save(newNote("z", "Zed, edited"));
  }
  {
    sql::Database db = rawDb(live_);
    sql::immediateTransaction(db, [&] {
      // Fills the slots 0 to 999, the whole range mergeNote tries. The count has to follow
      // kCopySlots.
      for (int n = 0; n < 1000; ++n) insertNoteRow(db, "z-restored-" + std::to_string(n), 1, kFixtureSaved);
    });
  }
  const auto before = dumpTables(live_);
  // "a" is added first, then "z" finds no slot: the whole restore goes.
  expectFailure<StateError>([&] { restore(backup); }, "No restored-copy slot for note z");
  // Note "a" must be gone again as well.
  EXPECT_EQ(dumpTables(live_), before);
}

// The first restore takes the backup's file ids for note "a". After its title is edited, the
// second restore makes a copy, whose files find those ids in use.
TEST_F(RestoreTest, FilesWhoseIdsAreTakenGetNewIds) {
  const std::filesystem::path backup = filledBackup();
  restore(backup);
  const std::vector<NoteAttachment> current = live().attachmentStorage().listAttachments("local", "a");
  {
    LocalNoteRepository store = live();
    const LocalNote stored = *store.load("a");
    // Only the title changes; the document, and with it the files, stays as restored.
    store.save(LocalNote("a", "Alpha, edited", stored.document(), stored.revision(), stored.updatedAt()));
  }
  EXPECT_EQ(restore(backup), (LocalRestoreResult{0, 1, 2}));

  LocalNoteRepository store = live();
  // The files of the original note keep their ids and content; the copy has rows of its own.
  EXPECT_EQ(store.attachmentStorage().listAttachments("local", "a"), current);
  const std::vector<NoteAttachment> copied = store.attachmentStorage().listAttachments("local", "a-restored-0");
  ASSERT_EQ(copied.size(), 2u);
  // The prefix followed by the 32 hex digits of a newly drawn id.
  const std::regex fresh("att-[0-9a-f]{32}");
  for (std::size_t i = 0; i < copied.size(); ++i) {
    EXPECT_TRUE(std::regex_match(copied[i].attachmentId, fresh)) << copied[i].attachmentId;
    EXPECT_NE(copied[i].attachmentId, current[i].attachmentId);
    EXPECT_EQ(copied[i].filename, current[i].filename);
    EXPECT_EQ(copied[i].data, current[i].data);
  }
  // The copy's queued change carries its own files.
  const Json queued = Json::parse(lastQueuedFiles(live_, "a-restored-0"));
  ASSERT_EQ(queued.size(), 2u);
  // The queue lists a file as a dashed id without the prefix. The cuts skip the four characters of
  // "att-" and then take groups of 8, 4, 4, 4 and 12 digits, starting at positions 4, 12, 16, 20
  // and 24.
  EXPECT_EQ(queued[0].get<std::string>(), copied[0].attachmentId.substr(4, 8) + "-" +
                                              copied[0].attachmentId.substr(12, 4) + "-" +
                                              copied[0].attachmentId.substr(16, 4) + "-" +
                                              copied[0].attachmentId.substr(20, 4) + "-" +
                                              copied[0].attachmentId.substr(24));
}

// A deletion made in the store after the first restore stands, and the backup's task returns
// beside it under another id.
TEST_F(RestoreTest, ATaskTheStoreDeletedComesBackUnderAStableId) {
  const std::filesystem::path backup = filledBackup();
  restore(backup);
  {
    LocalNoteRepository store = live();
    store.deleteTask(kCallTask, 1);
  }
  // All three notes count as unchanged, because the comparison of notes does not look at their
  // tasks.
  EXPECT_EQ(restore(backup), (LocalRestoreResult{0, 0, 3}));

  LocalNoteRepository store = live();
  const LocalTask backupCall(kCallTask, "b", "Call", std::nullopt, false, 1, kMarch1);
  // From here on the name live means this list and hides the fixture's live(), so the store has to
  // be opened before it.
  std::vector<std::string> live;
  for (const LocalTask& task : store.listTasks("b")) live.push_back(task.taskId());
  // The note kept its id "b", so the derived id comes from the deletion alone and is computed with
  // "b" itself.
  EXPECT_EQ(live, std::vector<std::string>{stableTaskId(backupCall, "b")});
  // The tombstone of the original id is still there, so the restore did not undo the deletion.
  EXPECT_EQ(queryInt(live_, "SELECT COUNT(*) FROM task_tombstones WHERE task_id = '" + kCallTask + "'"), 1);
}

// Each task row is checked against the tombstones and each alternate version
// finds its source by key: 40,000 of each restore in seconds, not minutes.
TEST_F(RestoreTest, ManyTasksAndDeletedTasksRestoreInLinearTime) {
#if defined(__SANITIZE_ADDRESS__)
  // The checked build writes the merge ten times slower: a tenth serves.
  constexpr int kCount = 4000;
#else
  constexpr int kCount = 40000;
#endif
  fillStore(source_, clock_);
  // The rows are generated inside SQLite instead of being saved one at a time through the
  // repository. Each id starts with the row number as eight hex digits, and the differing middle
  // groups keep task ids and tombstone ids apart. The tombstones have no snapshot.
  rawDb(source_).exec(
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < " + std::to_string(kCount) +
      ") INSERT INTO tasks (task_id, note_id, title, due_at, completed, local_revision, updated_at) "
      "SELECT printf('%08x-0000-4000-8000-000000000000', n), 'c', 'Task ' || n, NULL, 0, 1, '" +
      formatUtc(kMarch1) + "' FROM k;"
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < " + std::to_string(kCount) +
      ") INSERT INTO task_tombstones (task_id, note_id, server_revision, local_revision, deleted_at, snapshot) "
      "SELECT printf('%08x-1111-4111-8111-111111111111', n), 'c', 0, 1, '" + formatUtc(kMarch1) +
      "', NULL FROM k");
  const std::filesystem::path backup = backupOf(source_);

  // Reading and checking the backup is pure computation over the file: a
  // lookup of every task among the tombstones one by one took 19.5 s in an
  // optimised build. The merge that follows writes to the disk and is timed
  // by nothing but the test's own limit.
  {
    // Opening the store once creates its tables, which the raw handle below then uses.
    LocalNoteRepository::open(live_, clock_).close();
    sql::Database live = rawDb(live_);
    // Only the read is measured; the limit of 15 seconds lies below the 19.5 that the scan took.
    const auto start = std::chrono::steady_clock::now();
    const LocalBackupContent content = LocalBackupReader::read(backup, live);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("read_seconds", std::to_string(seconds));
    // The extra rows come from fillStore: three tasks and one tombstone.
    EXPECT_EQ(content.tasks.size(), static_cast<std::size_t>(kCount) + 3);
    EXPECT_EQ(content.tombstones.size(), static_cast<std::size_t>(kCount) + 1);
    EXPECT_LT(seconds, 15.0);
  }
  restore(backup);
  // All generated tasks sit on note "c", and none of the filled store's own tasks does, so the
  // count is exact.
  EXPECT_EQ(queryInt(live_, "SELECT COUNT(*) FROM tasks WHERE note_id = 'c'"), kCount);
  EXPECT_EQ(queryInt(live_, "SELECT COUNT(*) FROM task_tombstones"), kCount + 1);
}

// The store is bound to a sync account while its files are still filed under "local". A restore of
// its own backup must keep to that state.
TEST_F(RestoreTest, ASignedInStoreWhoseFilesAreStillLocalRestoresItsOwnBackup) {
  {
    LocalNoteRepository store = live();
    store.save(newNote("a", "Alpha"));
    store.addNoteAttachment("a", "hello", "hello.txt", "text/plain");
  }
  rawDb(live_).exec("INSERT INTO sync_binding VALUES (1, 'https://sync.example', 'acct-1', NULL)");
  // The backup is taken from the live store itself, after the binding row was added.
  const std::filesystem::path backup = backupOf(live_);
  {
    LocalNoteRepository store = live();
    const LocalNote stored = *store.load("a");
    // Editing the title forces a copy, so the file really has to be inserted again rather than be
    // found unchanged.
    store.save(LocalNote("a", "Alpha, edited", stored.document(), stored.revision(), stored.updatedAt()));
  }
  EXPECT_EQ(restore(backup), (LocalRestoreResult{0, 1, 0}));
  LocalNoteRepository store = live();
  EXPECT_EQ(store.attachmentAccount(), "local");
  // The copied file is listed under "local", the account it had in the backup, and not under the
  // bound one.
  ASSERT_EQ(store.attachmentStorage().listAttachments("local", "a-restored-0").size(), 1u);
}

// Each case occupies an id that the restore will derive, and expects the matching error with the
// store left exactly as it was.
TEST_F(RestoreTest, TaskIdsTakenInTheStoreFailTheWholeRestore) {
  const std::filesystem::path backup = filledBackup();
  const LocalTask backupCall(kCallTask, "b", "Call", std::nullopt, false, 1, kMarch1);
  // Computed for the copy of "b", because the setups that use it edit that note first and so push
  // the backup's task to a derived id.
  const std::string callCopyId = stableTaskId(backupCall, "b-restored-0");
  const std::string oldTombstoneId = stableRestoredTaskId(Json::array({"deleted", kOldTask, "a"}));
  struct Case {
    const char* name;
    std::function<void(LocalNoteRepository&)> setUp;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another task under the copy's task id",
       [&](LocalNoteRepository& store) {
         // With "b" edited, the task is headed for the derived id, which here already holds a task
         // on note "x". Its title matches, so it is the different note that makes it a collision.
         store.save(newNote("b", "Beta, edited"));
         store.save(newNote("x"));
         store.saveTask(callCopyId, "x", "Call", std::nullopt, false, 0);
       },
       "Restored task ID collision"},
      {"the copy's task id deleted",
       [&](LocalNoteRepository& store) {
         store.save(newNote("b", "Beta, edited"));
         // The task is saved and then deleted under the derived id, which leaves a tombstone
         // there. The restore must not bring back a task deleted under its restored id.
         store.saveTask(callCopyId, "b", "Call", std::nullopt, false, 0);
         store.deleteTask(callCopyId, 1);
       },
       "Restored task ID is deleted"},
      {"a task under the tombstone's id",
       [&](LocalNoteRepository& store) {
         // A live task holds the id meant for the backup's tombstone; task and tombstone may not
         // share an id.
         store.save(newNote("x"));
         store.saveTask(oldTombstoneId, "x", "Old", std::nullopt, false, 0);
       },
       "Restored task deletion ID collision"},
      {"the tombstone's id deleted on another note",
       [&](LocalNoteRepository&) {
         // Written by raw SQL so that the tombstone has the derived id but names note "x" instead
         // of "a".
         rawDb(live_)
             .prepare("INSERT INTO task_tombstones VALUES (?, 'x', 0, 1, '2025-01-01T00:00:00.000Z', NULL)")
             .bind(1, oldTombstoneId)
             .run();
       },
       "Restored task deletion link changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backup is shared by all cases, and only the live store is made anew.
    std::filesystem::remove(live_);
    {
      LocalNoteRepository store = live();
      c.setUp(store);
    }
    // Taken after the setup, so the comparison covers just what the failed restore did.
    const auto before = dumpTables(live_);
    expectFailure<FormatError>([&] { restore(backup); }, c.message);
    EXPECT_EQ(dumpTables(live_), before);
  }
}

}  // namespace
}  // namespace corvadel
