/*
 * Tests the worker's sync operations and the combined read of everything a note needs when it
 * opens. The fixtures prepare a store directly through a repository, then run worker tasks on a
 * manual executor and turn their endings into text that can be compared. The later tests hold the
 * combined read against the separate listings, first on a sound store and then on one that is
 * damaged step by step.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/store/local_note_opening.h"
#include "core/store/local_worker.h"
#include "core/support/errors.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/sync_store_test_helpers.h"
#include "testing/core/test_loop.h"

namespace corvadel {
namespace {

using namespace std::chrono_literals;
using namespace testing_store;

class LocalWorkerSyncTest : public SyncStoreTest {
 protected:
  // A background thread may still refer to the executor and clock, so all must end before the
  // fixture is destroyed.
  void TearDown() override { EXPECT_TRUE(waitForBackgroundThreads(5s)); }

  // Awaits `task` and reports where it resumed and how it ended.
  template <class T>
  Task<std::string> resumed(Task<T> task) {
    std::string outcome;
    // Only these two kinds become text; an exception of another kind is not caught here.
    try {
      co_await std::move(task);
      outcome = "ok";
    } catch (const StateError& error) {
      outcome = std::string("StateError: ") + error.what();
    } catch (const FormatError& error) {
      outcome = std::string("FormatError: ") + error.what();
    }
    // Checked after the await, on success and on a caught failure alike. A wrong thread turns "ok"
    // into "ok off the main thread", so the comparison in the test fails.
    if (std::this_thread::get_id() != mainThread_) outcome += " off the main thread";
    co_return outcome;
  }

  template <class T>
  std::string outcomeOf(Task<T> task) {
    return runUntilComplete(executor_, resumed(std::move(task)));
  }

  // Taken while the fixture is built, on the thread that later runs the test body and drives the
  // executor.
  std::thread::id mainThread_ = std::this_thread::get_id();
  ManualExecutor executor_;
  LocalNoteWorker worker_{path_, executor_, clock_};
};

TEST_F(LocalWorkerSyncTest, EachOperationResumesOnTheMainThreadWithItsResultOrItsFailure) {
  {
    // The enclosing block closes this connection before the worker opens its own.
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n"));
    // Settles the queued save first, so the conflict below meets a note that has already synced.
    repo.acknowledgeSyncMutation(*repo.nextSyncMutation(), 1);
    repo.applySyncPage({change("conflict", Json{{"conflict_id", "c-1"}, {"note_id", "n"},
                                                {"candidate", serverNote("n", 2, "Other")}})},
                       "v1.p", {});
  }
  EXPECT_EQ(runUntilComplete(executor_, worker_.listSyncStatuses()),
            (std::map<std::string, NoteSyncStatus>{{"n", NoteSyncStatus::needsAttention}}));
  const std::vector<SyncConflictReview> reviews = runUntilComplete(executor_, worker_.listSyncConflicts());
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].refusedVersion.title, "Other");
  EXPECT_TRUE(runUntilComplete(executor_, worker_.listTaskConflicts()).empty());

  // This conflict came with the page and no local edit was retained for it, so it cannot be
  // merged. The refusal leaves it in place, which the successful keepBothSyncConflict call below
  // depends on.
  EXPECT_EQ(outcomeOf(worker_.mergeSyncConflict("c-1", textDocument("M"), "T", reviews[0].localRevision)),
            "StateError: Use Keep both for this conflict");
  EXPECT_EQ(outcomeOf(worker_.keepBothSyncConflict("")), "FormatError: Missing conflict ID");
  EXPECT_EQ(outcomeOf(worker_.listSyncStatuses()), "ok");
  const std::string copyId = runUntilComplete(executor_, worker_.keepBothSyncConflict("c-1"));
  EXPECT_EQ(open().load(copyId)->title(), "Other (conflict copy)");
  // Keeping both settled the conflict, so the same id no longer finds one.
  EXPECT_EQ(outcomeOf(worker_.keepBothSyncConflict("c-1")), "StateError: Conflict is no longer available");
}

TEST_F(LocalWorkerSyncTest, AMergeIsRefusedAfterASaveSinceTheListing) {
  {
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n", "Title", "Base"));
    repo.acknowledgeSyncMutation(*repo.nextSyncMutation(), 1);
    // The next save must carry the stored revision, or it would be refused as stale.
    const LocalNote stored = *repo.load("n");
    repo.save(LocalNote("n", "Title", textDocument("Mine"), stored.revision(), stored.updatedAt()));
    // Keeps the queued "Mine" edit under the conflict id before the page delivers the other
    // version. With both sides at hand the review can offer a merge.
    repo.retainSyncConflict(*repo.nextSyncMutation(), "c-1", 2);
    repo.applySyncPage({change("note", serverNote("n", 2)),
                        change("conflict", Json{{"conflict_id", "c-1"}, {"note_id", "n"}, {"candidate", serverNote("n", 2)}})},
                       "v1.p", {});
  }
  const SyncConflictReview review = runUntilComplete(executor_, worker_.listSyncConflicts()).at(0);
  ASSERT_TRUE(review.canMerge());

  // A memo window saves while the merge dialog is open.
  const LocalNote loaded = *runUntilComplete(executor_, worker_.load("n"));
  runUntilComplete(executor_, worker_.save(LocalNote("n", "Title", textDocument("Typed meanwhile"), loaded.revision(),
                                                     loaded.updatedAt())));
  // A dump of the store before and after shows that the refused merge wrote nothing, not merely
  // that the note's text survived.
  const std::string before = dumpStore(path_);
  EXPECT_EQ(outcomeOf(worker_.mergeSyncConflict("c-1", textDocument("Merged"), "Merged", review.localRevision)),
            "StateError: Conflict is no longer available");
  EXPECT_EQ(dumpStore(path_), before);
  EXPECT_EQ(open().load("n")->document(), textDocument("Typed meanwhile"));
  // Three saves were made and one was acknowledged, which leaves two rows; the refused merge adds
  // none.
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_outbox WHERE note_id = 'n'"), 2);

  // Listed again, the merge goes through.
  const SyncConflictReview fresh = runUntilComplete(executor_, worker_.listSyncConflicts()).at(0);
  // Only localRevision differs from the refused call, so the outdated revision was the reason for
  // the refusal.
  EXPECT_EQ(outcomeOf(worker_.mergeSyncConflict("c-1", textDocument("Merged"), "Merged", fresh.localRevision)), "ok");
  EXPECT_EQ(open().load("n")->document(), textDocument("Merged"));
}

// A bound store: "n" synced and then in conflict "c-1", sage and pinned;
// "plain" synced, without a metadata row of its own.
class NoteOpeningTest : public LocalWorkerSyncTest {
 protected:
  void SetUp() override {
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n"));
    repo.setMetadata("n", {.color = std::string("sage"), .pinned = true});
    repo.save(newNote("plain"));
    // Both notes must count as synced before the page puts "n" into conflict.
    acknowledgeAll(repo);
    repo.applySyncPage({change("conflict", Json{{"conflict_id", "c-1"}, {"note_id", "n"},
                                                {"candidate", serverNote("n", 2, "Other")}})},
                       "v1.p", {});
  }

  // The failure's type and message, "" when the task succeeded.
  template <class T>
  std::string failureOf(Task<T> task) {
    // The task is a parameter, not a capture, so it lives in the coroutine's own frame and does
    // not depend on the lambda object.
    auto outcome = [](Task<T> awaited) -> Task<std::string> {
      try {
        co_await std::move(awaited);
      } catch (const std::exception& error) {
        // typeid on the reference gives the exception's actual class, so two failures compare
        // equal only when both kind and message match. The class name is compared only within one
        // run.
        co_return std::string(typeid(error).name()) + ": " + error.what();
      }
      co_return std::string();
    };
    return runUntilComplete(executor_, outcome(std::move(task)));
  }

  Task<LocalNoteOpening> opening(std::string noteId) {
    // Captures the id by copy, because the read runs on another thread and may outlast this call's
    // parameter.
    auto read = [noteId](LocalNoteRepository& store) { return readNoteOpening(store, noteId); };
    return worker_.perform(std::move(read));
  }

  // What the separate listings answer for the note.
  LocalNoteOpening listed(const std::string& noteId) {
    // Gathers the expected answer from four separate operations. This equals a single read only
    // because nothing writes to the store in between.
    LocalNoteOpening expected;
    expected.note = runUntilComplete(executor_, worker_.load(noteId));
    expected.syncStatus = syncStatusOf(runUntilComplete(executor_, worker_.listSyncStatuses()), noteId);
    expected.syncConflict = firstConflictOf(runUntilComplete(executor_, worker_.listSyncConflicts()), noteId);
    const auto rows = runUntilComplete(executor_, worker_.listMetadata());
    // Without a row the field keeps its empty default, as for a note that was never saved.
    if (rows.count(noteId)) expected.metadata = rows.at(noteId);
    return expected;
  }

  // Compares field by field, so a failing test names the part that differs.
  static void expectSame(const LocalNoteOpening& read, const LocalNoteOpening& expected) {
    EXPECT_EQ(read.note, expected.note);
    EXPECT_EQ(read.syncStatus, expected.syncStatus);
    EXPECT_EQ(read.syncConflict, expected.syncConflict);
    EXPECT_EQ(read.metadata, expected.metadata);
  }
};

TEST_F(NoteOpeningTest, ReadsWhatTheListingsAnswerForTheNote) {
  const LocalNoteOpening conflicted = runUntilComplete(executor_, opening("n"));
  ASSERT_TRUE(conflicted.note.has_value());
  EXPECT_EQ(conflicted.syncStatus, NoteSyncStatus::needsAttention);
  ASSERT_TRUE(conflicted.syncConflict.has_value());
  EXPECT_EQ(conflicted.syncConflict->conflictId, "c-1");
  ASSERT_TRUE(conflicted.metadata.has_value());
  EXPECT_EQ(conflicted.metadata->color(), "sage");
  EXPECT_TRUE(conflicted.metadata->pinned());
  expectSame(conflicted, listed("n"));

  for (const char* id : {"plain", "never-saved"}) {
    SCOPED_TRACE(id);
    const LocalNoteOpening read = runUntilComplete(executor_, opening(id));
    EXPECT_EQ(read.note.has_value(), std::string(id) == "plain");
    // "plain" has no metadata row of its own, yet metadata is still answered for it; only the
    // unknown id gets none.
    EXPECT_EQ(read.metadata.has_value(), std::string(id) == "plain");
    EXPECT_FALSE(read.syncConflict.has_value());
    expectSame(read, listed(id));
  }
}

TEST_F(NoteOpeningTest, ASyncListingThatFailsLeavesItsDefaultAndTheOthersFailTheRead) {
  // Each step damages the store further; the note is read first, so its
  // failure comes before the metadata's.
  struct Step {
    const char* name;
    std::string sql;
    // The listing the damage breaks.
    std::function<Task<void>()> broken;
    // The first two flags say which field falls back to its default, the third that the whole read
    // fails. When readFails is set, the other two are not looked at.
    bool conflictDefaults, statusDefaults, readFails;
  };
  // The order matters because damage is never undone: the broken conflict event from the first
  // step is why the second also expects the conflict to default.
  const std::vector<Step> steps = {
      {"conflict event", "UPDATE sync_conflict_events SET payload = 'x'",
       [this]() -> Task<void> { co_await worker_.listSyncConflicts(); }, true, false, false},
      // Another note's damage fails the listing of every status, not this note's own.
      {"another note's file", "INSERT INTO note_attachments VALUES ('', 'plain', 'bad', 0)",
       [this]() -> Task<void> { co_await worker_.listSyncStatuses(); }, true, false, false},
      {"metadata labels", "UPDATE note_metadata SET tags = 'x'",
       [this]() -> Task<void> { co_await worker_.listMetadata(); }, true, true, true},
      {"note record", "UPDATE notes SET payload = 'x' WHERE id = 'n'",
       [this]() -> Task<void> { co_await worker_.load("n"); }, true, true, true},
  };
  // The reference is read before any damage, while every part still answers.
  const LocalNoteOpening before = runUntilComplete(executor_, opening("n"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    rawDb(path_).exec(step.sql);
    const std::string failure = failureOf(step.broken());
    // Proves the damage took effect. Without this, a statement that changed nothing would give two
    // empty failures below, and they would compare equal.
    ASSERT_NE(failure, "");
    if (step.readFails) {
      EXPECT_EQ(failureOf(opening("n")), failure);
      continue;
    }
    const LocalNoteOpening read = runUntilComplete(executor_, opening("n"));
    EXPECT_EQ(read.note, before.note);
    EXPECT_EQ(read.metadata, before.metadata);
    // Neither step that gets this far defaults the status, so it stays needsAttention although the
    // conflict itself can no longer be read.
    EXPECT_EQ(read.syncStatus, step.statusDefaults ? NoteSyncStatus::savedOnDevice : before.syncStatus);
    EXPECT_EQ(read.syncConflict, step.conflictDefaults ? std::nullopt : before.syncConflict);
  }
}

}  // namespace
}  // namespace corvadel
