// Store states the Manager's task tests start from, written as the task sync
// leaves them: a deleted task that another device changed meanwhile, a stale
// edit kept aside whose task was deleted, and server task conflicts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "core/support/sqlite.h"

namespace corvadel::testing {

// `taskId` saved on `noteId` as `title`, acknowledged by the server as its
// revision 1, deleted here, and changed elsewhere into `remote` (server
// revision 3) before the deletion went out.
inline void seedManagerDeletedTaskChange(LocalNoteRepository& repo, const std::filesystem::path& store,
                                         const std::string& taskId, const std::string& noteId,
                                         const std::string& title, const LocalTask& remote) {
  repo.saveTask(taskId, noteId, title, std::nullopt, false, 0);
  sql::Database db = sql::Database::open(store);
  db.prepare("DELETE FROM task_outbox WHERE task_id = ?").bind(1, taskId).run();
  db.prepare("UPDATE tasks SET server_revision = 1 WHERE task_id = ?").bind(1, taskId).run();
  repo.deleteTask(taskId, 1);
  db.prepare("INSERT INTO task_remote_candidates (task_id, server_revision, payload) VALUES (?, ?, ?)")
      .bind(1, taskId)
      .bind(2, remote.revision())
      .bind(3, remote.toJsonText())
      .run();
}

// `taskId` saved as `title` and edited once, a stale save of `keptTitle`
// (completed, due `keptDue`) kept aside, then the task deleted.
inline void seedManagerDeletedTaskEdit(LocalNoteRepository& repo, const std::string& taskId,
                                       const std::string& noteId, const std::string& title,
                                       const std::string& keptTitle, std::optional<std::int64_t> keptDue) {
  repo.saveTask(taskId, noteId, title, std::nullopt, false, 0);
  repo.saveTask(taskId, noteId, title + " (edited)", std::nullopt, false, 1);
  EXPECT_THROW(repo.saveTask(taskId, noteId, keptTitle, keptDue, true, 1), LocalTaskRevisionConflict);
  repo.deleteTask(taskId, 2);
}

// A server task conflict as the task pass records it; `resolution` none while open.
inline void seedManagerTaskConflict(const std::filesystem::path& store, const std::string& conflictId,
                                    const std::string& taskId, std::int64_t currentRevision,
                                    std::optional<std::string> resolution = std::nullopt) {
  sql::Database db = sql::Database::open(store);
  sql::Statement insert = db.prepare(
      "INSERT INTO task_sync_conflicts (conflict_id, task_id, payload, current_revision, resolution) "
      "VALUES (?, ?, '{}', ?, ?)");
  insert.bind(1, conflictId).bind(2, taskId).bind(3, currentRevision).bindOptional(4, resolution).run();
}

}  // namespace corvadel::testing
