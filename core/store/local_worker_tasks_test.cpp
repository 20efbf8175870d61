/*
 * Drives the task operations of a LocalNoteWorker against a real store file and checks both the
 * values they return and the rows they leave in SQLite. The test thread pumps each coroutine to
 * its end through run, and a manual clock makes the stored times exact. One test follows a task
 * from creation to deletion; the other provokes revision conflicts and then settles what they left
 * behind. Steps build on the revisions of earlier steps, so their order matters.
 */
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/core/local_repository_test_helpers.h"
#include "core/store/local_worker.h"
#include "testing/core/test_loop.h"

namespace corvadel {
namespace {

using namespace std::chrono_literals;
using namespace testing_store;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The caller chooses a task's id, so the tests can name the task before it exists.
const std::string kTask = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

class LocalWorkerTasksTest : public ::testing::Test {
 protected:
  void SetUp() override { run(worker.save(newNote("note-1"))); }
  // Runs before the fixture's members are destroyed, so that no worker thread outlives the clock
  // or the folder.
  void TearDown() override { EXPECT_TRUE(waitForBackgroundThreads(5s)); }

  template <class T>
  T run(Task<T> task) {
    return runUntilComplete(executor, std::move(task));
  }

  std::vector<std::string> rows(const std::string& sql) { return queryTexts(path, sql); }

  TempDir dir;
  std::filesystem::path path = dir / "notes.db";
  ManualExecutor executor;
  // Starts 123000 microseconds past kMarch1, so updated_at has a fraction to show (10:00:00.123Z),
  // while a due date of kMarch1 + kDay prints .000Z.
  ManualClock clock{kMarch1 + 123000};
  // Built from path, executor and clock, so it has to stay declared after them.
  LocalNoteWorker worker{path, executor, clock};
};

// Each step goes through the worker and is checked against the rows it leaves.
TEST_F(LocalWorkerTasksTest, CreateEditCompleteDeleteThroughTheWorker) {
  // Each vector names the complete contents of its table after the step, so a stray extra row
  // fails as well as a missing one.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> task;      // title|due_at|completed|local_revision|server_revision|updated_at
    std::vector<std::string> queued;    // local_revision|expected_revision, in order
    std::vector<std::string> tombstone; // note_id|local_revision|deleted_at
    std::vector<std::string> deletion;  // expected_revision
    std::size_t listed;
  };
  const std::int64_t due = kMarch1 + kDay;
  // The last argument of saveTask is the revision the caller last saw: 0 creates revision 1, 1
  // leads to 2, and 2 leads to 3. Each save also queues one more row, and the earlier rows stay.
  const std::vector<Step> steps = {
      {"create",
       [&] { EXPECT_EQ(run(worker.saveTask(kTask, "note-1", "Buy milk", std::nullopt, false, 0)).revision(), 1); },
       {"Buy milk|NULL|0|1|0|2025-03-01T10:00:00.123Z"}, {"1|0"}, {}, {}, 1},
      {"edit",
       [&] {
         clock.advance(kSecond);
         EXPECT_EQ(run(worker.saveTask(kTask, "note-1", "Buy oat milk", due, false, 1)).revision(), 2);
       },
       {"Buy oat milk|2025-03-02T10:00:00.000Z|0|2|0|2025-03-01T10:00:01.123Z"}, {"1|0", "2|1"}, {}, {}, 1},
      {"complete",
       [&] {
         // One microsecond more than a second takes 10:00:01.123 to 10:00:02.123001; the text then
         // needs six digits instead of three.
         clock.advance(kSecond + 1);
         EXPECT_EQ(run(worker.saveTask(kTask, "note-1", "Buy oat milk", due, true, 2)).revision(), 3);
       },
       {"Buy oat milk|2025-03-02T10:00:00.000Z|1|3|0|2025-03-01T10:00:02.123001Z"}, {"1|0", "2|1", "3|2"}, {},
       {}, 1},
      {"delete",
       [&] {
         clock.advance(kSecond);
         // Deletion leaves the task row at revision 3 and records revision 4 in the tombstone;
         // only the listings stop showing the task.
         run(worker.deleteTask(kTask, 3));
       },
       {"Buy oat milk|2025-03-02T10:00:00.000Z|1|3|0|2025-03-01T10:00:02.123001Z"}, {"1|0", "2|1", "3|2"},
       {"note-1|4|2025-03-01T10:00:03.123001Z"}, {"3"}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(rows("SELECT title || '|' || IFNULL(due_at, 'NULL') || '|' || completed || '|' || local_revision "
                   "|| '|' || server_revision || '|' || updated_at FROM tasks"),
              step.task);
    EXPECT_EQ(rows("SELECT local_revision || '|' || expected_revision FROM task_outbox ORDER BY sequence"),
              step.queued);
    EXPECT_EQ(rows("SELECT note_id || '|' || local_revision || '|' || deleted_at FROM task_tombstones"),
              step.tombstone);
    EXPECT_EQ(rows("SELECT expected_revision FROM task_delete_outbox"), step.deletion);
    EXPECT_EQ(run(worker.listTasks()).size(), step.listed);
    EXPECT_EQ(run(worker.listTasks(std::string("note-1"))).size(), step.listed);
  }
}

TEST_F(LocalWorkerTasksTest, ConflictsAndReviewsArriveWithTheirKinds) {
  run(worker.saveTask(kTask, "note-1", "Buy milk", std::nullopt, false, 0));
  run(worker.saveTask(kTask, "note-1", "Buy oat milk", std::nullopt, false, 1));
  clock.advance(kSecond);
  // The task stands at revision 2, so an edit based on 1 is refused. Its text is kept all the same
  // and comes back below as edits[0].
  EXPECT_THROW(run(worker.saveTask(kTask, "note-1", "Buy rice milk", std::nullopt, false, 1)),
               LocalTaskRevisionConflict);
  EXPECT_THROW(run(worker.deleteTask(kTask, 1)), LocalTaskRevisionConflict);
  EXPECT_THROW(run(worker.saveTask(kTask, "gone", "x", std::nullopt, false, 2)), FormatError);
  // The refused edit shows up here only once its task has been deleted.
  EXPECT_THAT(run(worker.listDeletedTaskEdits()), IsEmpty());

  run(worker.deleteTask(kTask, 2));
  const std::vector<DeletedTaskEdit> edits = run(worker.listDeletedTaskEdits());
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].task.title(), "Buy rice milk");
  const LocalTask restored = run(worker.restoreDeletedTaskEdit(edits[0].id));
  EXPECT_EQ(restored.taskId(), deletedTaskEditRestoreId(edits[0].id, edits[0].task));
  // The restored task's id is computed from the edit, so a repeated restore returns the same task
  // instead of a second copy.
  EXPECT_EQ(run(worker.restoreDeletedTaskEdit(edits[0].id)), restored);
  EXPECT_THROW(run(worker.restoreDeletedTaskEdit(edits[0].id + 1)), StateError);

  // Another device changed the deleted task before the deletion went out.
  LocalTask remote(kTask, "note-1", "Buy milk and bread", std::nullopt, true, 3, kMarch1 + kDay);
  {
    sql::Database db = rawDb(path);
    db.prepare("INSERT INTO task_remote_candidates (task_id, server_revision, payload) VALUES (?, 3, ?)")
        .bind(1, kTask)
        .bind(2, remote.toJsonText())
        .run();
  }
  const std::vector<DeletedTaskChange> changes = run(worker.listDeletedTaskChanges());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].remote, remote);
  // The caller must name the server revision it reviewed: the candidate has 3, so 2 is refused and
  // the change stays open.
  EXPECT_THROW(run(worker.resolveDeletedTaskChange(kTask, false, 2)), StateError);
  run(worker.resolveDeletedTaskChange(kTask, false, 3));
  EXPECT_THAT(run(worker.listDeletedTaskChanges()), IsEmpty());
  // The two are the restored edit and the task under its old id, which the resolution brought
  // back.
  EXPECT_EQ(run(worker.listTasks(std::string("note-1"))).size(), 2u);
}

}  // namespace
}  // namespace corvadel
