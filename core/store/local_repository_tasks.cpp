// Linked tasks: saving, deleting and listing them, and the review of edits
// and remote changes that met a deletion.
#include <algorithm>
#include <limits>

#include "core/store/local_repository.h"
#include "core/store/local_repository_task_sync_internal.h"
#include "core/support/json.h"
#include "core/support/time.h"

namespace corvadel {
namespace {

using task_sync_detail::keepTaskLocalConflict;
using task_sync_detail::rowExists;
using task_sync_detail::taskDueText;

constexpr const char* kInvalidRevision = "Invalid task revision";
constexpr const char* kInvalidDeletion = "Invalid task deletion";
constexpr const char* kInvalidEdit = "Invalid retained deleted-task edit";
constexpr const char* kInvalidChange = "Invalid deleted-task change";

// A tombstone is what marks a task as deleted; its row in "tasks" stays in place.
bool hasTombstone(sql::Database& db, std::string_view taskId) {
  return rowExists(db, "SELECT 1 FROM task_tombstones WHERE task_id = ?", taskId);
}

// True for a deleted task as well, because deletion keeps the row. Callers that care must ask
// hasTombstone() too.
bool hasTask(sql::Database& db, std::string_view taskId) {
  return rowExists(db, "SELECT 1 FROM tasks WHERE task_id = ?", taskId);
}

// The server revision the task's next change replaces: one past the one its
// newest queued edit expects (that edit will have produced it), else the
// revision the server acknowledged, else 0 for a task never stored.
std::int64_t expectedServerRevision(sql::Database& db, std::string_view taskId) {
  // The newest queued edit wins over the row. With server revision 3 and two queued edits
  // expecting 3 and 4, the next change expects 5. Edits held by a conflict count too, since the
  // query does not filter them out.
  sql::Statement queued = db.prepare(
      "SELECT expected_revision FROM task_outbox WHERE task_id = ? ORDER BY sequence DESC LIMIT 1");
  queued.bind(1, taskId);
  if (queued.step()) return queued.columnInt64(0) + 1;
  sql::Statement task = db.prepare("SELECT server_revision FROM tasks WHERE task_id = ?");
  task.bind(1, taskId);
  return task.step() ? task.columnInt64(0) : 0;
}

}  // namespace

// Returns the row of a deleted task too. deleteTask() and resolveDeletedTaskChange() rely on that,
// while other callers have to check for a tombstone themselves.
std::optional<LocalTask> LocalNoteRepository::loadTask(std::string_view taskId) {
  sql::Statement query =
      db().prepare(std::string("SELECT ") + TaskRow::kColumns + " FROM tasks WHERE task_id = ?");
  query.bind(1, taskId);
  if (!query.step()) return std::nullopt;
  return LocalTask::fromRow(TaskRow::read(query));
}

// Without a note id the tasks of all notes are listed; deleted ones are left out by their
// tombstone.
std::vector<LocalTask> LocalNoteRepository::listTasks(std::optional<std::string> noteId) {
  std::string sql = std::string("SELECT ") + TaskRow::kColumns +
                    " FROM tasks WHERE task_id NOT IN (SELECT task_id FROM task_tombstones)";
  if (noteId) sql += " AND note_id = ?";
  sql::Statement query = db().prepare(sql);
  // Must follow the same condition as the clause above, as the parameter exists just when the
  // clause was added.
  if (noteId) query.bind(1, *noteId);
  std::vector<LocalTask> tasks;
  while (query.step()) tasks.push_back(LocalTask::fromRow(TaskRow::read(query)));
  // By the instant, not the stored text: it drops three zero fraction digits,
  // so ".123Z" would sort after the later ".123456Z".
  std::sort(tasks.begin(), tasks.end(), [](const LocalTask& a, const LocalTask& b) {
    // Newest first; equal times fall back to the task id, so the order does not vary between
    // calls.
    if (a.updatedAt() != b.updatedAt()) return a.updatedAt() > b.updatedAt();
    return a.taskId() < b.taskId();
  });
  return tasks;
}

// `revision` is the local revision the caller last saw, 0 to create a task. The row and its outbox
// entry are written in one transaction, so a stored edit cannot exist without the change to send.
// A stale revision stores the text as a local conflict and raises LocalTaskRevisionConflict.
LocalTask LocalNoteRepository::saveTask(const std::string& taskId, const std::string& noteId,
                                        const std::string& title, std::optional<std::int64_t> dueAt,
                                        bool completed, std::int64_t revision) {
  // The largest value is refused because revision + 1 below would overflow.
  if (revision < 0 || revision == std::numeric_limits<std::int64_t>::max()) throw FormatError(kInvalidRevision);
  const LocalTask next(taskId, noteId, title, dueAt, completed, revision + 1, clock().nowMicros());

  return sql::immediateTransaction(db(), [&](sql::Transaction& tx) -> std::optional<LocalTask> {
    sql::Database& db = tx.db();
    // Has to be asked separately: the row outlives a deletion, so loadTask() would still find the
    // task.
    if (hasTombstone(db, taskId)) throw StateError("Task is deleted");
    if (!rowExists(db, "SELECT 1 FROM notes WHERE id = ?", noteId)) {
      throw FormatError("Linked note is unavailable");
    }
    const std::optional<LocalTask> current = loadTask(taskId);
    if (current && current->noteId() != noteId) throw FormatError("Task link cannot change");
    // A missing task counts as revision 0, so passing 0 creates it, and passing 0 for an existing
    // task is a conflict.
    const std::int64_t currentRevision = current ? current->revision() : 0;

    if (revision != currentRevision) {
      // A revision above 0 for a task that is not there has no standing version to conflict with,
      // so nothing is kept.
      if (!current) throw FormatError("Task is unavailable");
      keepTaskLocalConflict(db, taskId, next.toJsonText(), current->toJsonText());
      // The conflict row just written must survive although the caller gets an exception, so the
      // transaction is committed before the raise.
      tx.commitThenRaise(LocalTaskRevisionConflict());
      return std::nullopt;
    }

    // Read before the outbox insert below: afterwards the query would find the new entry itself
    // and come out one too high.
    const std::int64_t expected = expectedServerRevision(db, taskId);
    if (current) {
      // Leaves the server revision alone; a local edit raises just the local one.
      db.prepare(
            "UPDATE tasks SET title = ?, due_at = ?, completed = ?, local_revision = ?, updated_at = ? "
            "WHERE task_id = ?")
          .bind(1, next.title())
          .bindOptional(2, taskDueText(next))
          .bind(3, next.completed() ? 1 : 0)
          .bind(4, next.revision())
          .bind(5, formatUtc(next.updatedAt()))
          .bind(6, taskId)
          .run();
    } else {
      db.prepare(
            "INSERT INTO tasks (task_id, note_id, title, due_at, completed, local_revision, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)")
          .bind(1, taskId)
          .bind(2, noteId)
          .bind(3, next.title())
          .bindOptional(4, taskDueText(next))
          .bind(5, next.completed() ? 1 : 0)
          .bind(6, next.revision())
          .bind(7, formatUtc(next.updatedAt()))
          .run();
    }
    // The payload is the whole task at this revision, so a later edit adds its own entry and does
    // not alter what this one will send.
    db.prepare(
          "INSERT INTO task_outbox (mutation_id, task_id, local_revision, expected_revision, payload) "
          "VALUES (?, ?, ?, ?, ?)")
        .bind(1, _newMutationId())
        .bind(2, taskId)
        .bind(3, next.revision())
        .bind(4, expected)
        .bind(5, next.toJsonText())
        .run();
    return next;
  }).value();
}

// Leaves the task row and any queued edits in place and adds a tombstone with a queued deletion.
// `revision` is the local revision the caller last saw.
void LocalNoteRepository::deleteTask(const std::string& taskId, std::int64_t revision) {
  if (!isLowercaseUuid(taskId) || revision < 1) throw FormatError(kInvalidDeletion);
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& db = tx.db();
    const std::optional<LocalTask> task = loadTask(taskId);
    if (!task) throw StateError("Task is unavailable");
    if (task->revision() != revision) throw LocalTaskRevisionConflict();
    if (hasTombstone(db, taskId)) throw StateError("Task is already deleted");
    const std::int64_t expected = expectedServerRevision(db, taskId);
    // Zero means an empty queue and no acknowledged revision. A new task whose first edit is still
    // queued passes: that edit expects 0, so the deletion expects 1 and goes out after it.
    if (expected < 1) throw StateError("Task has no server revision");

    sql::Statement serverRevision = db.prepare("SELECT server_revision FROM tasks WHERE task_id = ?");
    serverRevision.bind(1, taskId);
    // The result needs no check, since loadTask() found this row in the same transaction.
    serverRevision.step();
    // The tombstone records the revision acknowledged so far, the queue entry the one the deletion
    // will replace. With server revision 1 and one unsent edit they are 1 and 2.
    db.prepare(
          "INSERT INTO task_tombstones (task_id, note_id, server_revision, local_revision, deleted_at, "
          "snapshot) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, taskId)
        .bind(2, task->noteId())
        .bind(3, serverRevision.columnInt64(0))
        .bind(4, task->revision() + 1)
        .bind(5, formatUtc(clock().nowMicros()))
        .bind(6, task->toJsonText())
        .run();
    db.prepare("INSERT INTO task_delete_outbox (mutation_id, task_id, expected_revision) VALUES (?, ?, ?)")
        .bind(1, _newMutationId())
        .bind(2, taskId)
        .bind(3, expected)
        .run();
  });
}

// The join limits the list to conflicts of tasks that now have a tombstone. One row that fails the
// checks makes the whole call fail.
std::vector<DeletedTaskEdit> LocalNoteRepository::listDeletedTaskEdits() {
  sql::Statement query = db().prepare(
      "SELECT c.id, c.task_id, c.incoming, t.note_id, t.deleted_at FROM task_local_conflicts c "
      "JOIN task_tombstones t ON t.task_id = c.task_id ORDER BY c.id");
  std::vector<DeletedTaskEdit> edits;
  while (query.step()) {
    const std::int64_t id = query.columnInt64(0);
    LocalTask task = LocalTask::fromJson(parseJsonStrict(query.columnText(2), kInvalidEdit));
    // The stored JSON must agree with the conflict's task id and the tombstone's note id, since a
    // restore takes the note from it.
    if (task.taskId() != query.columnText(1) || task.noteId() != query.columnText(3) ||
        !tryParseIso8601(query.columnText(4))) {
      throw FormatError(kInvalidEdit);
    }
    // Computed before the task is moved into the result below. restoreDeletedTaskEdit() derives
    // the same id from the same inputs, which is how an earlier restore is recognised.
    const std::string restoreId = deletedTaskEditRestoreId(id, task);
    const bool restored = hasTask(db(), restoreId);
    const bool restoredDeleted = hasTombstone(db(), restoreId);
    edits.push_back(DeletedTaskEdit{id, std::move(task), restored, restoredDeleted});
  }
  return edits;
}

// Saves the kept text as a new task under the derived id and leaves the deleted task alone.
// Repeating the call returns the task restored earlier, with any edits made to it since.
LocalTask LocalNoteRepository::restoreDeletedTaskEdit(std::int64_t id) {
  const std::vector<DeletedTaskEdit> edits = listDeletedTaskEdits();
  const auto edit = std::find_if(edits.begin(), edits.end(), [&](const DeletedTaskEdit& e) { return e.id == id; });
  if (edit == edits.end()) throw StateError("Deleted-task edit is unavailable");
  const LocalTask& task = edit->task;

  {
    // A note without a metadata row is active. The statement must be gone
    // before the save begins: an unfinished read keeps an old snapshot open,
    // and a write begun on it fails at once instead of waiting its turn.
    sql::Statement note = db().prepare(
        "SELECT m.status FROM notes n LEFT JOIN note_metadata m ON m.note_id = n.id WHERE n.id = ?");
    note.bind(1, task.noteId());
    // A missing note is refused with the same message as one in the trash.
    if (!note.step() || (!note.isNull(0) && note.columnText(0) == "trash")) {
      throw StateError("Restore the source memo before restoring this task");
    }
  }
  // Must come before the lookup below, which would find the row of the deleted task and return it
  // as if it were live.
  if (edit->restoredDeleted) throw StateError("The restored task was later deleted");

  const std::string restoreId = deletedTaskEditRestoreId(edit->id, task);
  const auto existing = [&]() -> std::optional<LocalTask> {
    std::optional<LocalTask> restored = loadTask(restoreId);
    if (restored && restored->noteId() != task.noteId()) throw FormatError("Restored task link changed");
    return restored;
  };
  if (std::optional<LocalTask> restored = existing()) return *restored;
  try {
    // Revision 0 demands that the id is still free; if another writer took it since the lookup,
    // saveTask() reports a conflict.
    return saveTask(restoreId, task.noteId(), task.title(), task.dueAt(), task.completed(), 0);
  } catch (const LocalTaskRevisionConflict&) {
    // Another writer restored the same edit in between: its task is ours.
    std::optional<LocalTask> restored = loadTask(restoreId);
    if (restored && restored->noteId() == task.noteId()) return *restored;
    throw;
  }
}

// Pairs each queued deletion with the newest server version kept for its task: of versions 4 and
// 5, 5 is shown. The EXISTS condition ensures that the subquery has a payload, and deletions
// already acknowledged drop out through the join.
std::vector<DeletedTaskChange> LocalNoteRepository::listDeletedTaskChanges() {
  sql::Statement query = db().prepare(
      "SELECT t.task_id, t.note_id, t.deleted_at, t.snapshot, "
      "(SELECT c.payload FROM task_remote_candidates c WHERE c.task_id = t.task_id "
      "ORDER BY c.server_revision DESC LIMIT 1) FROM task_tombstones t "
      "JOIN task_delete_outbox d ON d.task_id = t.task_id "
      "WHERE EXISTS (SELECT 1 FROM task_remote_candidates c WHERE c.task_id = t.task_id) "
      "ORDER BY d.rowid");
  std::vector<DeletedTaskChange> changes;
  while (query.step()) {
    const std::string taskId = query.columnText(0);
    const std::string noteId = query.columnText(1);
    if (query.columnType(3) != SQLITE_TEXT || !tryParseIso8601(query.columnText(2))) {
      throw FormatError(kInvalidChange);
    }
    LocalTask deleted = LocalTask::fromJson(parseJsonStrict(query.columnText(3), kInvalidChange));
    const Json payload = parseJsonStrict(query.columnText(4), kInvalidChange);
    if (!payload.is_object()) throw FormatError(kInvalidChange);
    LocalTask remote = LocalTask::fromServerTask(payload);
    // Both texts must belong to the tombstone's task and note, so the review cannot set two
    // different tasks side by side.
    if (deleted.taskId() != taskId || remote.taskId() != taskId || deleted.noteId() != noteId ||
        remote.noteId() != noteId) {
      throw FormatError(kInvalidChange);
    }
    changes.push_back(DeletedTaskChange{std::move(deleted), std::move(remote)});
  }
  return changes;
}

// `revision` is the server revision the user reviewed. Both choices clear the queued edits, the
// kept server versions and the open conflicts of the task; they differ in what becomes of the
// deletion.
void LocalNoteRepository::resolveDeletedTaskChange(const std::string& taskId, bool keepDeletion,
                                                   std::int64_t revision) {
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& db = tx.db();
    // Listed again inside the transaction, so the decision is checked against the state it will
    // change.
    const std::vector<DeletedTaskChange> changes = listDeletedTaskChanges();
    const auto change = std::find_if(changes.begin(), changes.end(),
                                     [&](const DeletedTaskChange& c) { return c.deleted.taskId() == taskId; });
    if (change == changes.end()) throw StateError("Deleted-task change is unavailable");
    const LocalTask& remote = change->remote;
    // If version 5 arrived while 4 was on screen, the choice made for 4 is refused.
    if (revision != remote.revision()) throw StateError("The task changed again; review the newer version");
    const std::optional<LocalTask> task = loadTask(taskId);
    if (!task || task->noteId() != remote.noteId()) throw FormatError("Deleted-task change link changed");

    // Edits that never reached the server are kept for the review, against
    // the version they would now have to replace.
    const std::string remoteText = remote.toJsonText();
    std::vector<std::string> queued;
    {
      // The payloads are collected and the read is finished before the loop below writes and the
      // entries are deleted.
      sql::Statement edits = db.prepare("SELECT payload FROM task_outbox WHERE task_id = ? ORDER BY sequence");
      edits.bind(1, taskId);
      while (edits.step()) queued.push_back(edits.columnText(0));
    }
    for (const std::string& payload : queued) keepTaskLocalConflict(db, taskId, payload, remoteText);
    db.prepare("DELETE FROM task_outbox WHERE task_id = ?").bind(1, taskId).run();
    // Safe for `remote`, which lives in the `changes` list and not in the table.
    db.prepare("DELETE FROM task_remote_candidates WHERE task_id = ?").bind(1, taskId).run();

    // Conflicts already resolved keep their resolution; just the open ones are closed with the
    // outcome of this review.
    db.prepare("UPDATE task_sync_conflicts SET resolution = ? WHERE task_id = ? AND resolution IS NULL")
        .bind(1, keepDeletion ? "deleted" : "deleted_review")
        .bind(2, taskId)
        .run();
    if (keepDeletion) {
      // The deletion now replaces the reviewed version: one queued against 1 while the server
      // holds 3 is sent expecting 3. It keeps its mutation id and its place in the queue.
      db.prepare("UPDATE task_delete_outbox SET expected_revision = ? WHERE task_id = ?")
          .bind(1, revision)
          .bind(2, taskId)
          .run();
      return;
    }
    // Taking the server's version withdraws the deletion: the queue entry and the tombstone both
    // go, or the task would stay hidden from listTasks() and closed to saveTask().
    db.prepare("DELETE FROM task_delete_outbox WHERE task_id = ?").bind(1, taskId).run();
    db.prepare("DELETE FROM task_tombstones WHERE task_id = ?").bind(1, taskId).run();
    // The task row survived the deletion, so this overwrites it and raises its local revision by
    // one. The outbox was emptied above, so no edit of its own stands against the server's text.
    task_sync_detail::writeServerTask(db, remote);
  });
}

}  // namespace corvadel
