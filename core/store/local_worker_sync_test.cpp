#include <thread>

#include <gtest/gtest.h>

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
  void TearDown() override { EXPECT_TRUE(waitForBackgroundThreads(5s)); }

  // Awaits `task` and reports where it resumed and how it ended.
  template <class T>
  Task<std::string> resumed(Task<T> task) {
    std::string outcome;
    try {
      co_await std::move(task);
      outcome = "ok";
    } catch (const StateError& error) {
      outcome = std::string("StateError: ") + error.what();
    } catch (const FormatError& error) {
      outcome = std::string("FormatError: ") + error.what();
    }
    if (std::this_thread::get_id() != mainThread_) outcome += " off the main thread";
    co_return outcome;
  }

  template <class T>
  std::string outcomeOf(Task<T> task) {
    return runUntilComplete(executor_, resumed(std::move(task)));
  }

  std::thread::id mainThread_ = std::this_thread::get_id();
  ManualExecutor executor_;
  LocalNoteWorker worker_{path_, executor_, clock_};
};

TEST_F(LocalWorkerSyncTest, EachOperationResumesOnTheMainThreadWithItsResultOrItsFailure) {
  {
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n"));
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

  EXPECT_EQ(outcomeOf(worker_.mergeSyncConflict("c-1", textDocument("M"), "T", reviews[0].localRevision)),
            "StateError: Use Keep both for this conflict");
  EXPECT_EQ(outcomeOf(worker_.keepBothSyncConflict("")), "FormatError: Missing conflict ID");
  EXPECT_EQ(outcomeOf(worker_.listSyncStatuses()), "ok");
  const std::string copyId = runUntilComplete(executor_, worker_.keepBothSyncConflict("c-1"));
  EXPECT_EQ(open().load(copyId)->title(), "Other (conflict copy)");
  EXPECT_EQ(outcomeOf(worker_.keepBothSyncConflict("c-1")), "StateError: Conflict is no longer available");
}

TEST_F(LocalWorkerSyncTest, AMergeIsRefusedAfterASaveSinceTheListing) {
  {
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n", "Title", "Base"));
    repo.acknowledgeSyncMutation(*repo.nextSyncMutation(), 1);
    const LocalNote stored = *repo.load("n");
    repo.save(LocalNote("n", "Title", textDocument("Mine"), stored.revision(), stored.updatedAt()));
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
  const std::string before = dumpStore(path_);
  EXPECT_EQ(outcomeOf(worker_.mergeSyncConflict("c-1", textDocument("Merged"), "Merged", review.localRevision)),
            "StateError: Conflict is no longer available");
  EXPECT_EQ(dumpStore(path_), before);
  EXPECT_EQ(open().load("n")->document(), textDocument("Typed meanwhile"));
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_outbox WHERE note_id = 'n'"), 2);

  // Listed again, the merge goes through.
  const SyncConflictReview fresh = runUntilComplete(executor_, worker_.listSyncConflicts()).at(0);
  EXPECT_EQ(outcomeOf(worker_.mergeSyncConflict("c-1", textDocument("Merged"), "Merged", fresh.localRevision)), "ok");
  EXPECT_EQ(open().load("n")->document(), textDocument("Merged"));
}

}  // namespace
}  // namespace corvadel
