/*
 * Checks backup and restore through two workers on separate store files that share one executor
 * and one clock. Each step is driven to completion before the next starts, so later steps can rely
 * on earlier files.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "testing/core/local_backup_test_helpers.h"
#include "core/store/local_worker.h"
#include "testing/core/test_loop.h"

namespace corvadel {
namespace {

using namespace std::chrono_literals;
using namespace testing_backup;

class WorkerBackupTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, while the clock, executor and folder that a background
  // thread may use still exist.
  void TearDown() override { EXPECT_TRUE(waitForBackgroundThreads(5s)); }

  template <class T>
  T run(Task<T> task) {
    return runUntilComplete(executor_, std::move(task));
  }

  // The workers point to the executor and clock, so those are declared first and destroyed last.
  TempDir dir_;
  ManualExecutor executor_;
  ManualClock clock_{kMarch1};
  LocalNoteWorker worker_{dir_ / "notes.db", executor_, clock_};
  LocalNoteWorker other_{dir_ / "other" / "notes.db", executor_, clock_};
};

TEST_F(WorkerBackupTest, BacksUpAndRestoresOnBackgroundThreads) {
  run(worker_.save(newNote("a", "Alpha")));
  const std::filesystem::path backup = dir_ / "backups" / "one.db";
  run(worker_.backupTo(backup));
  EXPECT_EQ(run(other_.restoreFrom(backup)), (LocalRestoreResult{1, 0, 0}));
  // Restoring the same backup again adds nothing: the one note moves from the first count to the
  // third.
  EXPECT_EQ(run(other_.restoreFrom(backup)), (LocalRestoreResult{0, 0, 1}));
  EXPECT_EQ(run(other_.load("a"))->title(), "Alpha");
}

TEST_F(WorkerBackupTest, FailuresArriveWithTheirKindAndMessage) {
  run(worker_.save(newNote("a")));
  const std::filesystem::path backup = dir_ / "one.db";
  run(worker_.backupTo(backup));
  EXPECT_THROW(run(worker_.backupTo(backup)), std::filesystem::filesystem_error);
  expectFailure<ArgumentError>([&] { run(worker_.restoreFrom(dir_ / "notes.db")); },
                               "Cannot restore the live database into itself");
  EXPECT_THROW(run(other_.restoreFrom(dir_ / "missing.db")), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace corvadel
