// Taking the server's task change feed into the store: one page per
// transaction. A task with anything of its own queued keeps its local
// version and the server's waits beside it; a server deletion keeps the
// edits it overrides as local conflicts.
#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/store/local_repository_task_sync_internal.h"
#include "core/support/json.h"
#include "core/support/time.h"
#include "core/support/utf16.h"

namespace corvadel {

using namespace task_sync_detail;

namespace {

// Each text covers a whole group of checks, so a caller learns which kind of event was refused but
// not which field.
constexpr const char* kInvalidResolution = "Invalid task resolution change";
constexpr const char* kInvalidConflict = "Invalid remote task conflict";
constexpr const char* kInvalidDeletion = "Invalid task deletion event";
constexpr const char* kDeletionLinkChanged = "Task deletion link changed";
constexpr const char* kRemoteLinkChanged = "Remote task link changed";

// A null pointer counts as invalid, so a looked-up member can be passed on unchecked.
bool validId(const std::string* text) { return text != nullptr && isLowercaseUuid(*text); }

// Two absent texts are not the same text: an event without a task id does not match a payload
// without one.
bool sameText(const std::string* a, const std::string* b) { return a != nullptr && b != nullptr && *a == *b; }

bool noteExists(sql::Database& db, std::string_view noteId) {
  return rowExists(db, "SELECT 1 FROM notes WHERE id = ?", noteId);
}

// The note and server revision a task's row or tombstone records.
struct TaskLink {
  std::string noteId;
  std::int64_t serverRevision;
};

// The query must select the note id first and the revision second, and take the task id as its one
// parameter.
std::optional<TaskLink> linkIn(sql::Database& db, const char* sql, std::string_view taskId) {
  sql::Statement query = db.prepare(sql);
  query.bind(1, taskId);
  if (!query.step()) return std::nullopt;
  return TaskLink{query.columnText(0), query.columnInt64(1)};
}

std::optional<TaskLink> tombstoneOf(sql::Database& db, std::string_view taskId) {
  return linkIn(db, "SELECT note_id, server_revision FROM task_tombstones WHERE task_id = ?", taskId);
}

// The server's revision has to be read here, because revision() of a task loaded from its row is
// the local one.
std::optional<TaskLink> taskSyncRowOf(sql::Database& db, std::string_view taskId) {
  return linkIn(db, "SELECT note_id, server_revision FROM tasks WHERE task_id = ?", taskId);
}

// A server version of a task; `eventTaskId` is the id the event carries.
void applyServerTaskEvent(sql::Database& db, const std::string* eventTaskId, const Json& payload) {
  // Parsing comes first, so a malformed record fails the page even when its revision is already
  // known. Here revision() is the server's number.
  const LocalTask task = LocalTask::fromServerTask(payload);
  const std::string& taskId = task.taskId();
  const bool eventMatches = eventTaskId != nullptr && *eventTaskId == taskId;

  if (const std::optional<TaskLink> tombstone = tombstoneOf(db, taskId)) {
    // A version no newer than the tombstone is dropped: with the tombstone at 2, version 2 ends
    // here and version 3 goes on.
    if (tombstone->serverRevision >= task.revision()) return;
    // A newer version is accepted only while the deletion is still queued. Once the deletion has
    // left the queue, nothing is pending to weigh the version against, so the page fails.
    if (!eventMatches || !rowExists(db, "SELECT 1 FROM task_delete_outbox WHERE task_id = ?", taskId)) {
      throw StateError("Task changed after deletion; review required");
    }
    // Deleting a task leaves its row in tasks, so the note link can still be compared. A tombstone
    // without a row is refused here.
    const std::optional<TaskLink> row = taskSyncRowOf(db, taskId);
    if (!row || row->noteId != task.noteId()) throw FormatError(kRemoteLinkChanged);
    // Offered for review against the deletion, which waits meanwhile.
    keepTaskRemoteCandidate(db, taskId, task.revision(), payload);
    return;
  }

  // The note must be in the store before its tasks. This also runs ahead of the stale check below,
  // so an old version with a wrong link still fails the page.
  if (!eventMatches || !noteExists(db, task.noteId())) throw FormatError("Invalid remote task link");
  if (const std::optional<TaskLink> row = taskSyncRowOf(db, taskId)) {
    if (row->noteId != task.noteId()) throw FormatError(kRemoteLinkChanged);
    // Equal revisions stop here too, which makes a redelivered page harmless.
    if (row->serverRevision >= task.revision()) return;
  }
  if (rowExists(db, "SELECT 1 FROM task_outbox WHERE task_id = ?", taskId)) {
    keepTaskRemoteCandidate(db, taskId, task.revision(), payload);
    // The row keeps its local text but takes the server's revision. With server revision 1 and an
    // edit queued, version 3 becomes a candidate and the row moves to 3, so the same event sent
    // again returns at the check above.
    db.prepare("UPDATE tasks SET server_revision = ? WHERE task_id = ?").bind(1, task.revision()).bind(2, taskId).run();
    return;
  }
  // No edit is queued at this point, so the server's version can replace the stored one without
  // losing anything.
  writeServerTask(db, task);
}

// Closes the conflict with the chosen side, then takes the enclosed task in as an ordinary server
// version, under the same stale, tombstone and queue rules.
void applyResolutionEvent(sql::Database& db, const std::string* eventTaskId, const Json& payload) {
  const std::string* conflictId = jsonText(payload, "conflict_id");
  const std::string* taskId = jsonText(payload, "task_id");
  const std::string* resolution = jsonText(payload, "resolution");
  const Json* task = jsonMember(payload, "task");
  const bool valid = validId(conflictId) && validId(taskId) && sameText(eventTaskId, taskId) &&
                     resolution != nullptr && (*resolution == "current" || *resolution == "candidate") &&
                     task != nullptr && task->is_object() && sameText(jsonText(*task, "task_id"), taskId);
  if (!valid) throw FormatError(kInvalidResolution);
  // The number of changed rows is not looked at, so a conflict this device never stored is passed
  // over and its task still applied. Matching the task id as well keeps the event from closing
  // another task's conflict.
  db.prepare("UPDATE task_sync_conflicts SET resolution = ? WHERE conflict_id = ? AND task_id = ?")
      .bind(1, *resolution)
      .bind(2, *conflictId)
      .bind(3, *taskId)
      .run();
  applyServerTaskEvent(db, eventTaskId, *task);
}

// Stores the candidate for review and touches neither the task's row nor its queue. The flag
// `completed` must be a JSON boolean; a 0 is refused.
void applyConflictEvent(sql::Database& db, const std::string* eventTaskId, const Json& payload) {
  const std::string* conflictId = jsonText(payload, "conflict_id");
  const std::string* taskId = jsonText(payload, "task_id");
  const Json* candidate = jsonMember(payload, "candidate");
  const bool valid = validId(conflictId) && validId(taskId) && sameText(eventTaskId, taskId) &&
                     candidate != nullptr && candidate->is_object() &&
                     sameText(jsonText(*candidate, "task_id"), taskId) &&
                     jsonText(*candidate, "note_id") != nullptr && jsonText(*candidate, "title") != nullptr &&
                     jsonMember(*candidate, "completed") != nullptr && jsonMember(*candidate, "completed")->is_boolean();
  if (!valid) throw FormatError(kInvalidConflict);
  // A conflict id is the server's for good; only a rollback of its history
  // may bring the same conflict back with a new candidate.
  db.prepare(
        "INSERT INTO task_sync_conflicts (conflict_id, task_id, payload) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (conflict_id) DO UPDATE SET payload = ?3, current_revision = NULL, resolution = NULL "
        "WHERE task_sync_conflicts.resolution = 'server_rollback' AND task_sync_conflicts.task_id = ?2")
      .bind(1, *conflictId)
      .bind(2, *taskId)
      .bind(3, writeCompact(*candidate))
      .run();
}

// The column list comes from TaskRow so that the order selected is the order TaskRow::read()
// expects.
std::optional<LocalTask> storedTask(sql::Database& db, std::string_view taskId) {
  sql::Statement query = db.prepare(std::string("SELECT ") + TaskRow::kColumns + " FROM tasks WHERE task_id = ?");
  query.bind(1, taskId);
  if (!query.step()) return std::nullopt;
  return LocalTask::fromRow(TaskRow::read(query));
}

// Works in a fixed order: check the event against tombstone and row, copy the queued edits into
// local conflicts, clear what was pending, then write the tombstone. Clearing any earlier would
// lose the edits.
void applyDeletionEvent(sql::Database& db, const std::string* eventTaskId, const Json& payload) {
  const std::string* taskId = jsonText(payload, "task_id");
  const std::string* noteId = jsonText(payload, "note_id");
  const std::optional<std::int64_t> revision = jsonInt64(jsonMember(payload, "revision"));
  const std::string* deletedAt = jsonText(payload, "deleted_at");
  const bool valid = validId(taskId) && sameText(eventTaskId, taskId) && noteId != nullptr &&
                     !text::trim(*noteId).empty() && text::utf16Length(*noteId) <= LocalTask::kMaxNoteIdLength &&
                     revision && *revision > 0 && deletedAt != nullptr && tryParseIso8601(*deletedAt) &&
                     noteExists(db, *noteId);
  if (!valid) throw FormatError(kInvalidDeletion);

  const std::optional<TaskLink> tombstone = tombstoneOf(db, *taskId);
  if (tombstone) {
    if (tombstone->noteId != *noteId) throw FormatError(kDeletionLinkChanged);
    // An equal revision means this deletion is already recorded. A tombstone from a deletion made
    // here has a lower one and goes on to be confirmed.
    if (tombstone->serverRevision >= *revision) return;
  }
  const std::optional<LocalTask> local = storedTask(db, *taskId);
  if (local) {
    if (local->noteId() != *noteId) throw FormatError(kDeletionLinkChanged);
    // The row is known to exist, since storedTask() has just read it. A row at server revision 2
    // refuses a deletion at 2 and accepts one at 3.
    if (taskSyncRowOf(db, *taskId)->serverRevision >= *revision) {
      throw FormatError("Task deletion revision did not advance");
    }
    // The edits the deletion overrides stay reviewable beside the task as
    // it stood.
    const std::string current = local->toJsonText();
    // The edits are gathered first and the query closed with its block, so the outbox is not being
    // read while conflicts are written.
    std::vector<std::string> queued;
    {
      sql::Statement edits = db.prepare("SELECT payload FROM task_outbox WHERE task_id = ? ORDER BY sequence");
      edits.bind(1, *taskId);
      while (edits.step()) {
        // Going through LocalTask brings the payload into the store's own JSON form, and a damaged
        // payload fails the page instead of being copied.
        queued.push_back(
            LocalTask::fromJson(parseJsonStrict(edits.columnTextView(0), repository_detail::kMalformedJson))
                .toJsonText());
      }
    }
    // The newest edit is kept too, although it equals the current version: queued A2 and A3 give
    // the pairs A2 with A3 and A3 with A3.
    for (const std::string& incoming : queued) keepTaskLocalConflict(db, *taskId, incoming, current);
  }
  // Conflicts that already have a resolution keep it. A deletion queued here is settled by the
  // server's and need not be sent.
  for (const char* sql : {"DELETE FROM task_outbox WHERE task_id = ?",
                          "DELETE FROM task_remote_candidates WHERE task_id = ?",
                          "UPDATE task_sync_conflicts SET resolution = 'deleted' WHERE task_id = ? AND resolution IS NULL",
                          "DELETE FROM task_delete_outbox WHERE task_id = ?"}) {
    db.prepare(sql).bind(1, *taskId).run();
  }
  // Only the server's side of the tombstone moves. Its local revision and snapshot stay as they
  // were when the task was first deleted.
  if (tombstone) {
    db.prepare("UPDATE task_tombstones SET server_revision = ?, deleted_at = ? WHERE task_id = ?")
        .bind(1, *revision)
        .bind(2, *deletedAt)
        .bind(3, *taskId)
        .run();
    return;
  }
  // A task this device never had gets local revision 0 and no snapshot. The row in tasks is left
  // in place.
  db.prepare(
        "INSERT INTO task_tombstones (task_id, note_id, server_revision, local_revision, deleted_at, snapshot) "
        "VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, *taskId)
      .bind(2, *noteId)
      .bind(3, *revision)
      .bind(4, local ? local->revision() : 0)
      .bind(5, *deletedAt)
      .bindOptional(6, local ? std::optional<std::string>(local->toJsonText()) : std::nullopt)
      .run();
}

}  // namespace

// Lets a page pass over events about a note that was deleted forever and is gone here, which would
// otherwise fail on the missing note. The mark must be the boolean true; the text "true" does not
// count.
bool LocalNoteRepository::_isPurgedMemoEvent(const Json& event, std::string_view kind, const Json& payload) {
  const Json* purged = jsonMember(event, "note_purged");
  if (purged == nullptr || !purged->is_boolean() || !purged->get<bool>()) return false;
  const std::string* noteId = jsonText(payload, "note_id");
  const Json* candidate = jsonMember(payload, "candidate");
  const Json* task = jsonMember(payload, "task");
  // The note id sits in the candidate of a conflict and in the task of a resolution; otherwise the
  // payload's own is used.
  if (kind == "conflict" && candidate != nullptr && candidate->is_object()) {
    noteId = jsonText(*candidate, "note_id");
  } else if (kind == "resolution" && task != nullptr && task->is_object()) {
    noteId = jsonText(*task, "note_id");
  }
  // While the note is still present the mark has no effect and the event is applied as usual.
  return noteId != nullptr && !noteId->empty() && !noteExists(db(), *noteId);
}

// Changes and cursor commit together. If one event throws, the cursor stays too, and the same page
// can be applied again.
void LocalNoteRepository::applyTaskPage(const std::vector<Json>& events, std::string_view nextCursor) {
  if (nextCursor.empty()) throw FormatError("Invalid task cursor");
  sql::immediateTransaction(db(), [&] { _applyTaskChangesInTransaction(events, nextCursor); });
}

// Opens no transaction itself: the caller must hold one, as applyTaskPage() and
// applyTaskSnapshot() do.
void LocalNoteRepository::_applyTaskChangesInTransaction(const std::vector<Json>& events,
                                                         std::string_view nextCursor) {
  sql::Database& db = this->db();
  if (!db.prepare("SELECT 1 FROM sync_binding WHERE singleton = 1").step()) {
    throw StateError("Sync account is not bound");
  }
  for (const Json& event : events) {
    const Json* payload = jsonMember(event, "payload");
    if (payload == nullptr || !payload->is_object()) throw FormatError("Invalid task change");
    const std::string* kindText = jsonText(event, "kind");
    const std::string kind = kindText != nullptr ? *kindText : std::string();
    // Comes before the kind and the ids are checked, so those of a skipped event are not looked
    // at.
    if (_isPurgedMemoEvent(event, kind, *payload)) continue;
    const std::string* eventTaskId = jsonText(event, "task_id");
    if (kind == "resolution") {
      applyResolutionEvent(db, eventTaskId, *payload);
    } else if (kind == "task") {
      applyServerTaskEvent(db, eventTaskId, *payload);
    } else if (kind == "conflict") {
      applyConflictEvent(db, eventTaskId, *payload);
    } else if (kind == "deleted") {
      applyDeletionEvent(db, eventTaskId, *payload);
    } else {
      throw FormatError("Unknown task change kind");
    }
  }
  // Reached only when no event threw. An empty page moves the cursor as well.
  db.prepare("UPDATE task_sync_cursor SET cursor = ? WHERE singleton = 1").bind(1, nextCursor).run();
}

}  // namespace corvadel
