// The task sync queues: handing queued task changes and deletions to the task
// pass, recording what the server acknowledged or refused, and adopting the
// outcome of a resolved conflict. Also the helpers the task files share.
#include <limits>

#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/store/local_repository_task_sync_internal.h"
#include "core/support/json.h"
#include "core/support/time.h"

namespace corvadel {

namespace task_sync_detail {

// Takes a null pointer so that it can wrap jsonMember directly. Text and floating-point numbers
// give nullopt, so "2" and 2.0 aren't read as 2.
std::optional<std::int64_t> jsonInt64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // The unsigned test has to come first, because an unsigned JSON number also counts as an
  // integer. 9223372036854775808, one above the int64 maximum, then gives nullopt instead of
  // wrapping to a negative revision.
  if (value->is_number_unsigned()) {
    const std::uint64_t n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// Returns a pointer into the object, usable only while the object lives and isn't changed. A
// member that holds JSON null still gives a pointer; nullptr means that the key is missing or the
// value isn't an object.
const Json* jsonMember(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A missing member and one that isn't text both give nullptr, so callers test once. The string
// isn't copied and belongs to the object passed in.
const std::string* jsonText(const Json& object, const char* key) {
  const Json* value = jsonMember(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The SQL must take the key as its first parameter. The selected value doesn't matter, since just
// the presence of a row is reported.
bool rowExists(sql::Database& db, const char* sql, std::string_view key) {
  sql::Statement query = db.prepare(sql);
  query.bind(1, key);
  return query.step();
}

// A task without a due time gives nullopt, which the writers below pass to bindOptional.
std::optional<std::string> taskDueText(const LocalTask& task) {
  if (!task.dueAt()) return std::nullopt;
  return formatUtc(*task.dueAt());
}

// The same pair of versions for a task is stored once, so repeating an operation that keeps it
// adds no second entry. The order of the two texts counts: swapped, they form a different row.
void keepTaskLocalConflict(sql::Database& db, std::string_view taskId, std::string_view incoming,
                           std::string_view current) {
  db.prepare(
        "INSERT INTO task_local_conflicts (task_id, incoming, current) VALUES (?, ?, ?) "
        "ON CONFLICT (task_id, incoming, current) DO NOTHING")
      .bind(1, taskId)
      .bind(2, incoming)
      .bind(3, current)
      .run();
}

// The first payload kept for a task and revision stays, even if the same revision arrives again.
// Different revisions collect side by side until dropStaleTaskCandidates removes those that have
// been overtaken.
void keepTaskRemoteCandidate(sql::Database& db, std::string_view taskId, std::int64_t revision,
                             const Json& payload) {
  db.prepare(
        "INSERT INTO task_remote_candidates (task_id, server_revision, payload) VALUES (?, ?, ?) "
        "ON CONFLICT (task_id, server_revision) DO NOTHING")
      .bind(1, taskId)
      .bind(2, revision)
      .bind(3, writeCompact(payload))
      .run();
}

// Makes a server version the current task without touching the queue; both callers here first
// check that no change of the task is left in it. The revision is stored as given, with no MAX as
// in acknowledgeTaskMutation, so whether this version is the newer one must be settled before the
// call.
void writeServerTask(sql::Database& db, const LocalTask& task) {
  // The times go in through the task's own writer: a server text with an
  // offset or without a fraction would make the row unreadable.
  if (rowExists(db, "SELECT 1 FROM tasks WHERE task_id = ?", task.taskId())) {
    // The update leaves note_id alone, so a task can't move to another note this way. Raising the
    // local revision marks the content as changed: a row at local 3, server 1 that receives
    // revision 4 becomes local 4, server 4.
    db.prepare(
          "UPDATE tasks SET title = ?, due_at = ?, completed = ?, server_revision = ?, updated_at = ?, "
          "local_revision = local_revision + 1 WHERE task_id = ?")
        .bind(1, task.title())
        .bindOptional(2, taskDueText(task))
        .bind(3, task.completed() ? 1 : 0)
        .bind(4, task.revision())
        .bind(5, formatUtc(task.updatedAt()))
        .bind(6, task.taskId())
        .run();
  } else {
    // A task new to this device starts at local revision 1, whatever its server revision is.
    db.prepare(
          "INSERT INTO tasks (task_id, note_id, title, due_at, completed, local_revision, server_revision, "
          "updated_at) VALUES (?, ?, ?, ?, ?, 1, ?, ?)")
        .bind(1, task.taskId())
        .bind(2, task.noteId())
        .bind(3, task.title())
        .bindOptional(4, taskDueText(task))
        .bind(5, task.completed() ? 1 : 0)
        .bind(6, task.revision())
        .bind(7, formatUtc(task.updatedAt()))
        .run();
  }
  // The version just written, and older ones, no longer wait for a decision. Leaving them would
  // keep nextTaskDeletion from offering a later deletion of this task.
  dropStaleTaskCandidates(db, task.taskId(), task.revision());
}

// The bound is inclusive and newer versions survive: with candidates at 2, 3 and 5, a server
// revision of 3 leaves just 5.
void dropStaleTaskCandidates(sql::Database& db, std::string_view taskId, std::int64_t serverRevision) {
  db.prepare("DELETE FROM task_remote_candidates WHERE task_id = ? AND server_revision <= ?")
      .bind(1, taskId)
      .bind(2, serverRevision)
      .run();
}

}  // namespace task_sync_detail

using namespace task_sync_detail;

namespace {

// The "no longer matches queue" texts mean that the caller's copy and the stored row have parted.
// acknowledgeTaskMutation doesn't make this distinction and uses one text for a changed row and
// for a wrong revision.
constexpr const char* kOutboxMismatch = "Task outbox header mismatch";
constexpr const char* kInvalidAcknowledgement = "Invalid task acknowledgement";
constexpr const char* kInvalidConflictAcknowledgement = "Invalid task conflict acknowledgement";
constexpr const char* kConflictQueueChanged = "Task conflict no longer matches queue";
constexpr const char* kInvalidDeletionReceipt = "Invalid task deletion receipt";
constexpr const char* kDeletionQueueChanged = "Task deletion no longer matches queue";
constexpr const char* kResolutionUnavailable = "Task resolution is unavailable";

// readQueuedChange reads these columns by position, so their order and its indexes must change
// together. The queries that use the list must name the table "o".
constexpr const char* kOutboxColumns = "o.mutation_id, o.task_id, o.local_revision, o.expected_revision, o.payload";

// The task id and local revision are stored twice, in columns and inside the payload. They are
// compared because the queries choose rows by the columns while the payload becomes the task; a
// difference throws instead of handing out a change under the wrong id.
PendingTaskMutation readQueuedChange(const sql::Statement& row) {
  LocalTask task =
      LocalTask::fromJson(parseJsonStrict(row.columnTextView(4), repository_detail::kMalformedJson));
  if (task.taskId() != row.columnTextView(1) || task.revision() != row.columnInt64(2)) {
    throw FormatError(kOutboxMismatch);
  }
  return PendingTaskMutation{row.columnText(0), std::move(task), row.columnInt64(3)};
}

// The conflict mark of the queued row of `change` (nullopt inside when
// unmarked), or nullopt when no row of that mutation id holds the change's
// task, revision and expected revision.
std::optional<std::optional<std::string>> queuedMark(sql::Database& db, const PendingTaskMutation& change) {
  sql::Statement row = db.prepare(
      "SELECT task_id, local_revision, expected_revision, conflict_id FROM task_outbox WHERE mutation_id = ?");
  row.bind(1, change.mutationId);
  // The mutation id alone isn't enough. Comparing task, revision and expected revision as well
  // catches a row that was rewritten since the caller read it.
  if (!row.step() || row.columnTextView(0) != change.task.taskId() || row.columnInt64(1) != change.task.revision() ||
      row.columnInt64(2) != change.expectedRevision) {
    return std::nullopt;
  }
  return row.columnOptionalText(3);
}

// Counts rows held by a conflict too, so a held change still stands for unfinished local work.
bool hasQueuedChange(sql::Database& db, std::string_view taskId) {
  return rowExists(db, "SELECT 1 FROM task_outbox WHERE task_id = ?", taskId);
}

// The newest kept server version of the task: its revision and payload.
std::optional<std::pair<std::int64_t, std::string>> newestCandidate(sql::Database& db, std::string_view taskId) {
  // The revision comes from its own column, so callers can compare it before they parse the
  // payload.
  sql::Statement query = db.prepare(
      "SELECT server_revision, payload FROM task_remote_candidates WHERE task_id = ? "
      "ORDER BY server_revision DESC LIMIT 1");
  query.bind(1, taskId);
  if (!query.step()) return std::nullopt;
  return std::make_pair(query.columnInt64(0), query.columnText(1));
}

}  // namespace

// Returns the oldest change that may be sent and leaves it in the queue, so the same one comes
// back until it is acknowledged, marked or removed. A held change blocks later changes of its own
// task but not other tasks: if A has rows 4 (held) and 6, and B has row 7, the result is row 7.
std::optional<PendingTaskMutation> LocalNoteRepository::nextTaskMutation() {
  sql::Statement query = db().prepare(
      std::string("SELECT ") + kOutboxColumns +
      " FROM task_outbox o WHERE o.conflict_id IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM task_outbox e WHERE e.task_id = o.task_id AND e.sequence < o.sequence) "
      "AND NOT EXISTS (SELECT 1 FROM task_sync_conflicts c WHERE c.task_id = o.task_id AND c.resolution IS NULL) "
      "ORDER BY o.sequence LIMIT 1");
  if (!query.step()) return std::nullopt;
  return readQueuedChange(query);
}

// Includes changes held by a conflict or waiting behind one, unlike nextTaskMutation. One row that
// fails the header check makes the whole call throw.
std::vector<PendingTaskMutation> LocalNoteRepository::pendingTaskMutations() {
  sql::Statement query =
      db().prepare(std::string("SELECT ") + kOutboxColumns + " FROM task_outbox o ORDER BY o.sequence");
  std::vector<PendingTaskMutation> changes;
  while (query.step()) changes.push_back(readQueuedChange(query));
  return changes;
}

// Removes an accepted change from the queue and raises the task's server revision. The check
// against the queue and the writes share one transaction, and a mismatch throws before anything is
// written.
void LocalNoteRepository::acknowledgeTaskMutation(const PendingTaskMutation& change, std::int64_t revision) {
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& db = tx.db();
    const std::string& taskId = change.task.taskId();
    const std::optional<std::optional<std::string>> mark = queuedMark(db, change);
    // An accepted change moves the server on by exactly one: expected revision 3 must be answered
    // with 4. The limit is tested first so that the addition can't overflow, and a row marked with
    // a conflict doesn't count as accepted.
    const bool matches = mark && !*mark && change.expectedRevision < std::numeric_limits<std::int64_t>::max() &&
                         revision == change.expectedRevision + 1;
    if (!matches) throw FormatError(kInvalidAcknowledgement);
    db.prepare("DELETE FROM task_outbox WHERE mutation_id = ?").bind(1, change.mutationId).run();
    // MAX keeps a late answer from moving the revision back: a stored 5 stays 5 when 4 is
    // acknowledged.
    db.prepare("UPDATE tasks SET server_revision = MAX(server_revision, ?) WHERE task_id = ?")
        .bind(1, revision)
        .bind(2, taskId)
        .run();
    // With more changes of this task queued, local work still comes first, so kept server versions
    // are left for a later step.
    if (hasQueuedChange(db, taskId)) return;

    // The task's last change is in. A server version newer than it came from
    // another device after this one was accepted (its answer arrived late):
    // with nothing left to send, that version is the task now, as it would
    // have been had the answer come before the page.
    const bool deleted = rowExists(db, "SELECT 1 FROM task_tombstones WHERE task_id = ?", taskId);
    // If 2 is acknowledged and 3 is waiting, 3 becomes the task. For a task with a tombstone it
    // isn't written, which would bring the task back; the version at 3 then survives the cleanup
    // below and keeps nextTaskDeletion from offering the deletion.
    if (const auto newest = newestCandidate(db, taskId); newest && newest->first > revision && !deleted) {
      writeServerTask(db, LocalTask::fromServerTask(
                              parseJsonStrict(newest->second, repository_detail::kMalformedJson)));
      return;
    }
    dropStaleTaskCandidates(db, taskId, revision);
  });
}

// Marks the refused change and records the conflict, leaving the change in the queue. From then on
// nextTaskMutation skips this task until the conflict has a resolution and the held row is gone.
void LocalNoteRepository::retainTaskSyncConflict(const PendingTaskMutation& change, std::string_view conflictId,
                                                 std::int64_t currentRevision) {
  if (!isLowercaseUuid(conflictId) || currentRevision < 0) throw FormatError(kInvalidConflictAcknowledgement);
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& db = tx.db();
    const std::string& taskId = change.task.taskId();
    const std::optional<std::optional<std::string>> mark = queuedMark(db, change);
    // An unmarked row or one already marked with this id is accepted, so reporting the same
    // conflict twice does no harm. A different id is refused, as it would detach the row from its
    // recorded conflict.
    if (!mark || (*mark && **mark != conflictId)) throw FormatError(kConflictQueueChanged);
    db.prepare("UPDATE task_outbox SET conflict_id = ? WHERE mutation_id = ?")
        .bind(1, conflictId)
        .bind(2, change.mutationId)
        .run();
    // A repeated report keeps the first record, including its current revision and any resolution
    // it has since received.
    db.prepare(
          "INSERT INTO task_sync_conflicts (conflict_id, task_id, payload, current_revision) VALUES (?, ?, ?, ?) "
          "ON CONFLICT (conflict_id) DO NOTHING")
        .bind(1, conflictId)
        .bind(2, taskId)
        .bind(3, writeCompact(change.request()))
        .bind(4, currentRevision)
        .run();
  });
}

// A deletion waits until its task has no queued change, no open conflict and no kept server
// version; otherwise it could overtake an edit or remove something the user hasn't seen. The note
// id comes from the tombstone, so a queued deletion without one isn't returned.
std::optional<PendingTaskDeletion> LocalNoteRepository::nextTaskDeletion() {
  sql::Statement query = db().prepare(
      "SELECT d.mutation_id, d.task_id, t.note_id, d.expected_revision FROM task_delete_outbox d "
      "JOIN task_tombstones t ON t.task_id = d.task_id "
      "WHERE NOT EXISTS (SELECT 1 FROM task_outbox o WHERE o.task_id = d.task_id) "
      "AND NOT EXISTS (SELECT 1 FROM task_sync_conflicts c WHERE c.task_id = d.task_id AND c.resolution IS NULL) "
      "AND NOT EXISTS (SELECT 1 FROM task_remote_candidates r WHERE r.task_id = d.task_id) "
      "ORDER BY d.rowid LIMIT 1");
  if (!query.step()) return std::nullopt;
  return PendingTaskDeletion{query.columnText(0), query.columnText(1), query.columnText(2), query.columnInt64(3)};
}

// Checks the whole receipt before the transaction starts, then settles the deletion. The tombstone
// row stays and takes over the server's revision and time; only the queue entry goes.
void LocalNoteRepository::acknowledgeTaskDeletion(const PendingTaskDeletion& deletion, const Json& tombstone) {
  const std::string* taskId = jsonText(tombstone, "task_id");
  const std::string* noteId = jsonText(tombstone, "note_id");
  const std::string* deletedAt = jsonText(tombstone, "deleted_at");
  const std::optional<std::int64_t> revision = jsonInt64(jsonMember(tombstone, "revision"));
  // The pointers are tested before they are read, and the int64 limit before the addition. A
  // deletion that expected revision 1 accepts just revision 2, so an answer to some other state of
  // the task is refused.
  if (taskId == nullptr || *taskId != deletion.taskId || noteId == nullptr || *noteId != deletion.noteId ||
      !revision || deletion.expectedRevision == std::numeric_limits<std::int64_t>::max() ||
      *revision != deletion.expectedRevision + 1 || deletedAt == nullptr || !tryParseIso8601(*deletedAt)) {
    throw FormatError(kInvalidDeletionReceipt);
  }
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& db = tx.db();
    {
      // The queue is checked again inside the transaction, because the deletion passed in was read
      // earlier. The inner block ends the read statement before the writes begin.
      sql::Statement row =
          db.prepare("SELECT task_id, expected_revision FROM task_delete_outbox WHERE mutation_id = ?");
      row.bind(1, deletion.mutationId);
      if (!row.step() || row.columnTextView(0) != deletion.taskId ||
          row.columnInt64(1) != deletion.expectedRevision) {
        throw FormatError(kDeletionQueueChanged);
      }
    }
    db.prepare("DELETE FROM task_delete_outbox WHERE mutation_id = ?").bind(1, deletion.mutationId).run();
    // Kept as the server wrote it: every reader of the column parses it.
    db.prepare("UPDATE task_tombstones SET server_revision = ?, deleted_at = ? WHERE task_id = ?")
        .bind(1, *revision)
        .bind(2, *deletedAt)
        .bind(3, deletion.taskId)
        .run();
  });
}

std::int64_t LocalNoteRepository::pendingTaskDeletionCount() {
  sql::Statement query = db().prepare("SELECT COUNT(*) FROM task_delete_outbox");
  // COUNT gives one row even for an empty table, so the result of step needs no test.
  query.step();
  return query.columnInt64(0);
}

// Adds up figures from several readers. A change held by an open conflict counts in both totals:
// once as pending, and once through its conflict.
LocalNoteRepository::TaskSyncCounts LocalNoteRepository::taskSyncCounts() {
  sql::Database& database = db();
  // One transaction lets the readers see the same state; otherwise a write between two of them
  // could be missed or counted twice. SQLite doesn't nest BEGIN, so this can't be called inside a
  // transaction, and the readers used here can't begin their own.
  database.exec("BEGIN");
  try {
    TaskSyncCounts counts;
    counts.pending = static_cast<std::int64_t>(pendingTaskMutations().size()) + pendingTaskDeletionCount();
    for (const Json& conflict : taskSyncConflicts()) counts.conflicts += conflict["resolution"].is_null() ? 1 : 0;
    counts.conflicts += static_cast<std::int64_t>(listDeletedTaskChanges().size());
    database.exec("COMMIT");
    return counts;
  } catch (...) {
    // The reader's failure is the one that counts, not a failed ROLLBACK.
    if (database.inTransaction()) sqlite3_exec(database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// A missing row and a NULL cursor both give nullopt. The text is returned as stored and isn't
// checked for the canonical form.
std::optional<std::string> LocalNoteRepository::taskCursor() {
  sql::Statement query = db().prepare("SELECT cursor FROM task_sync_cursor WHERE singleton = 1");
  if (!query.step()) return std::nullopt;
  return query.columnOptionalText(0);
}

// Completes a conflict that already has a resolution: drops the held change and, if nothing else
// is queued for the task, makes the newest kept server version current. Calling it again finds no
// held row and changes nothing.
void LocalNoteRepository::acceptTaskResolution(std::string_view conflictId) {
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& db = tx.db();
    {
      sql::Statement conflict = db.prepare("SELECT resolution FROM task_sync_conflicts WHERE conflict_id = ?");
      conflict.bind(1, conflictId);
      // An unknown conflict and one still open fail alike. Going on with an open one would delete
      // the user's change before a decision exists.
      if (!conflict.step() || conflict.isNull(0)) throw FormatError(kResolutionUnavailable);
    }
    std::optional<std::string> taskId;
    {
      sql::Statement held = db.prepare("SELECT task_id FROM task_outbox WHERE conflict_id = ? LIMIT 1");
      held.bind(1, conflictId);
      if (held.step()) taskId = held.columnText(0);
    }
    if (!taskId) return;
    // The task id had to be read first, since this removes the rows that link the conflict to its
    // task.
    db.prepare("DELETE FROM task_outbox WHERE conflict_id = ?").bind(1, conflictId).run();
    // A later local edit outranks the resolved version, so the task keeps its text and the kept
    // server versions stay.
    if (hasQueuedChange(db, *taskId)) return;

    const auto newest = newestCandidate(db, *taskId);
    // The held change has already been deleted at this point, so this failure and the next depend
    // on the transaction to bring it back.
    if (!newest) throw FormatError("Resolved task version is unavailable");
    const LocalTask resolved =
        LocalTask::fromServerTask(parseJsonStrict(newest->second, repository_detail::kMalformedJson));
    const std::optional<LocalTask> local = loadTask(*taskId);
    // The task may be missing locally, or the resolved version may name another note. Both are
    // refused, because the write below would create a task again or put one note's content under
    // another.
    if (!local || local->noteId() != resolved.noteId()) throw FormatError("Resolved task link is unavailable");
    // Identity and note link come from the local task, the content from the resolved version and
    // the revision from the candidate's column. As that revision is the newest kept,
    // writeServerTask then clears the task's remaining candidates.
    writeServerTask(db, LocalTask(local->taskId(), local->noteId(), resolved.title(), resolved.dueAt(),
                                  resolved.completed(), newest->first, resolved.updatedAt()));
  });
}

}  // namespace corvadel
