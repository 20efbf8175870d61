// What the tests of the store's task sync share: a bound store with two notes,
// task ids, server task objects and change events as the task feed sends
// them, and access to the snapshot cursor codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "core/support/json.h"
#include "testing/core/sync_store_test_helpers.h"

namespace corvadel {

struct TaskSyncStoreTestAccess {
  static std::string cursorBytes(const Json& value) { return LocalNoteRepository::_taskSnapshotCursorBytes(value); }
  static int compareCursors(const Json& a, const Json& b) {
    return LocalNoteRepository::_compareTaskSnapshotCursors(a, b);
  }
};

namespace testing_store {

inline const std::string kTaskA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline const std::string kTaskB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
inline const std::string kTaskC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
inline const std::string kConflict1 = "11111111-1111-4111-8111-111111111111";
inline const std::string kConflict2 = "22222222-2222-4222-8222-222222222222";
inline const std::string kServerTime = "2025-03-02T08:00:00.000Z";

// A task object as the server sends it.
inline Json serverTask(const std::string& taskId, std::int64_t revision, const std::string& title = "Server",
                       const std::string& noteId = "n", const std::string& updatedAt = kServerTime) {
  return Json{{"task_id", taskId}, {"note_id", noteId},   {"title", title},           {"due_at", nullptr},
              {"completed", false}, {"revision", revision}, {"updated_at", updatedAt}};
}

inline Json taskEvent(const std::string& kind, const std::string& taskId, Json payload) {
  return Json{{"kind", kind}, {"task_id", taskId}, {"payload", std::move(payload)}};
}

inline Json serverTaskEvent(const std::string& taskId, std::int64_t revision, const std::string& title = "Server",
                            const std::string& noteId = "n") {
  return taskEvent("task", taskId, serverTask(taskId, revision, title, noteId));
}

inline Json serverDeletion(const std::string& taskId, std::int64_t revision, const std::string& noteId = "n") {
  return Json{{"task_id", taskId}, {"note_id", noteId}, {"revision", revision},
              {"deleted_at", "2025-03-02T09:00:00+01:00"}};
}

inline Json deletionEvent(const std::string& taskId, std::int64_t revision, const std::string& noteId = "n") {
  return taskEvent("deleted", taskId, serverDeletion(taskId, revision, noteId));
}

inline Json conflictEvent(const std::string& conflictId, const std::string& taskId, const std::string& title) {
  return taskEvent("conflict", taskId,
                   Json{{"conflict_id", conflictId},
                        {"task_id", taskId},
                        {"candidate", {{"task_id", taskId}, {"note_id", "n"}, {"title", title}, {"completed", false}}}});
}

inline Json resolutionEvent(const std::string& conflictId, const std::string& taskId, const std::string& choice,
                            Json task) {
  return taskEvent("resolution", taskId,
                   Json{{"conflict_id", conflictId}, {"task_id", taskId}, {"resolution", choice}, {"task", std::move(task)}});
}

// A store bound to an account, with notes "n" and "m".
// Its helpers are public so that tables of cases can set up through them.
class TaskSyncStoreTest : public SyncStoreTest {
 public:
  TaskSyncStoreTest() : SyncStoreTest(kMarch1 + kDay) {}

  void SetUp() override {
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n"));
    repo.save(newNote("m"));
    acknowledgeAll(repo);
  }

  // Saves the task over the revision it stands on now (0 when new).
  LocalTask edit(const std::string& taskId, const std::string& title, const std::string& noteId = "n") {
    LocalNoteRepository repo = open();
    const std::optional<LocalTask> current = repo.loadTask(taskId);
    return repo.saveTask(taskId, noteId, title, std::nullopt, false, current ? current->revision() : 0);
  }

  // Lets the server accept every change that may go now, each as its
  // expected revision + 1.
  void acknowledgeTasks() {
    LocalNoteRepository repo = open();
    while (const std::optional<PendingTaskMutation> next = repo.nextTaskMutation()) {
      repo.acknowledgeTaskMutation(*next, next->expectedRevision + 1);
    }
  }

  void deleteTask(const std::string& taskId) {
    LocalNoteRepository repo = open();
    repo.deleteTask(taskId, repo.loadTask(taskId)->revision());
  }

  // The server deleted the next queued deletion's task as `revision`.
  void acknowledgeNextDeletion(std::int64_t revision) {
    LocalNoteRepository repo = open();
    const PendingTaskDeletion next = *repo.nextTaskDeletion();
    repo.acknowledgeTaskDeletion(next, serverDeletion(next.taskId, revision, next.noteId));
  }

  void page(const std::vector<Json>& events, const std::string& cursor = "page-1") {
    open().applyTaskPage(events, cursor);
  }

  std::vector<std::string> rows(const std::string& sql) { return queryTexts(path_, sql); }
  void exec(const std::string& sql) { rawDb(path_).exec(sql); }

  // "title|local revision|server revision" of the task's row, "" without one.
  std::string taskRow(const std::string& taskId) {
    const std::vector<std::string> found =
        rows("SELECT title || '|' || local_revision || '|' || server_revision FROM tasks WHERE task_id = '" +
             taskId + "'");
    return found.empty() ? "" : found[0];
  }

  // Runs `fn`, which must fail with `message` and leave every table as it was.
  void expectRefusedUnchanged(const std::function<void()>& fn, const std::string& message) {
    const std::string before = dump();
    EXPECT_EQ(failureOf(fn), message);
    EXPECT_EQ(dump(), before);
  }
};

}  // namespace testing_store
}  // namespace corvadel
