// The two recoveries of task sync when the change feed refuses the stored
// cursor: taking the server's whole task state once its history has expired,
// and queueing everything again after a rollback of that history. Also the
// form and order of snapshot cursors.
#include <map>
#include <set>

#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/store/local_repository_task_sync_internal.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/time.h"
#include "core/support/utf16.h"

namespace corvadel {

using namespace task_sync_detail;

namespace {

// A cursor is this prefix and eight bytes in base64url without padding: 11 digits, so 14
// characters in all.
constexpr std::string_view kCursorPrefix = "v1.";
constexpr const char* kInvalidCursor = "Invalid snapshot cursor";
constexpr const char* kInvalidBase64 = "Invalid base64url text";
constexpr const char* kInvalidSnapshot = "Invalid task snapshot";
constexpr const char* kInvalidTask = "Invalid snapshot task";
constexpr const char* kInvalidTombstone = "Invalid snapshot tombstone";
// Covers a stored cursor that is absent as well as one on the wrong side of the snapshot's.
constexpr const char* kUnsafeCursors = "Task snapshot cursor cannot be applied safely";
constexpr const char* kSourceMemoUnavailable = "Snapshot task source memo is unavailable";

bool base64UrlDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool noteExists(sql::Database& db, std::string_view noteId) {
  return rowExists(db, "SELECT 1 FROM notes WHERE id = ?", noteId);
}

bool hasQueuedChange(sql::Database& db, std::string_view taskId) {
  return rowExists(db, "SELECT 1 FROM task_outbox WHERE task_id = ?", taskId);
}

bool hasQueuedDeletion(sql::Database& db, std::string_view taskId) {
  return rowExists(db, "SELECT 1 FROM task_delete_outbox WHERE task_id = ?", taskId);
}

// A checked tombstone of the snapshot.
struct SnapshotTombstone {
  // Points into the snapshot the caller passed, so it is valid only as long as that lives. It
  // later serves as the payload of a deletion event.
  const Json* map;
  std::string taskId;
  std::string noteId;
  std::int64_t revision;
  bool notePurged;
};

// Applies the field rules of a deletion event except the one about the note, which needs the
// database and waits for the transaction.
SnapshotTombstone readTombstone(const Json& entry) {
  if (!entry.is_object()) throw FormatError(kInvalidTombstone);
  const std::string* taskId = jsonText(entry, "task_id");
  const std::string* noteId = jsonText(entry, "note_id");
  const std::optional<std::int64_t> revision = jsonInt64(jsonMember(entry, "revision"));
  const std::string* deletedAt = jsonText(entry, "deleted_at");
  const bool valid = taskId != nullptr && isLowercaseUuid(*taskId) && noteId != nullptr &&
                     !text::trim(*noteId).empty() && text::utf16Length(*noteId) <= LocalTask::kMaxNoteIdLength &&
                     revision && *revision > 0 && deletedAt != nullptr && tryParseIso8601(*deletedAt);
  if (!valid) throw FormatError(kInvalidTombstone);
  const Json* purged = jsonMember(entry, "note_purged");
  const bool notePurged = purged != nullptr && purged->is_boolean() && purged->get<bool>();
  return SnapshotTombstone{&entry, *taskId, *noteId, *revision, notePurged};
}

struct DeviceTombstone {
  std::string noteId;
  std::int64_t serverRevision;
};

// A copy taken once, so later checks see the tombstones as they were before the snapshot's events
// rewrite them.
std::map<std::string, DeviceTombstone> deviceTombstones(sql::Database& db) {
  sql::Statement query = db.prepare("SELECT task_id, note_id, server_revision FROM task_tombstones");
  std::map<std::string, DeviceTombstone> tombstones;
  while (query.step()) {
    tombstones.emplace(query.columnText(0), DeviceTombstone{query.columnText(1), query.columnInt64(2)});
  }
  return tombstones;
}

struct QueuedChange {
  std::int64_t localRevision;
  // Zero marks a creation: the change expects no version on the server.
  std::int64_t expectedRevision;
  std::string payload;
};

// Oldest first, so that conflicts made from the list keep the order of the edits.
std::vector<QueuedChange> queuedChangesOf(sql::Database& db, std::string_view taskId) {
  sql::Statement query = db.prepare(
      "SELECT local_revision, expected_revision, payload FROM task_outbox WHERE task_id = ? ORDER BY sequence");
  query.bind(1, taskId);
  std::vector<QueuedChange> changes;
  while (query.step()) changes.push_back({query.columnInt64(0), query.columnInt64(1), query.columnText(2)});
  return changes;
}

// A missing row and a NULL cursor both come back as no value.
std::optional<std::string> storedCursor(sql::Database& db, const char* sql) {
  sql::Statement query = db.prepare(sql);
  if (!query.step()) return std::nullopt;
  return query.columnOptionalText(0);
}

}  // namespace

// Returns the eight raw bytes of a cursor, or throws. There is one accepted spelling for each
// value, so equal cursors are equal texts.
std::string LocalNoteRepository::_taskSnapshotCursorBytes(const Json& value) {
  if (!value.is_string()) throw FormatError(kInvalidCursor);
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kCursorPrefix)) throw FormatError(kInvalidCursor);
  std::string_view digits = std::string_view(text).substr(kCursorPrefix.size());
  // Padding may be left out, and is accepted here only to fail the
  // canonical form below.
  while (!digits.empty() && digits.back() == '=') digits.remove_suffix(1);
  // A foreign character is reported with its own message before decoding is tried.
  for (char c : digits) {
    if (!base64UrlDigit(c)) throw FormatError(kInvalidBase64);
  }
  const std::optional<std::string> bytes = base64UrlDecodeNoPad(digits);
  // Encoding the bytes again and comparing refuses padding and stray bits. Eleven digits hold 66
  // bits for 64 bits of data, so the last digit has two spare bits, which must be zero.
  if (!bytes || bytes->size() != 8 || std::string(kCursorPrefix) + base64UrlEncodeNoPad(*bytes) != text) {
    throw FormatError(kInvalidCursor);
  }
  return *bytes;
}

// Orders cursors as big-endian numbers: the first differing byte decides. Both sides are eight
// bytes long, so one index serves for both.
int LocalNoteRepository::_compareTaskSnapshotCursors(const Json& a, const Json& b) {
  const std::string left = _taskSnapshotCursorBytes(a);
  const std::string right = _taskSnapshotCursorBytes(b);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Compared unsigned, since with a signed char 0x80 would sort below 0x7f.
    const auto x = static_cast<unsigned char>(left[i]);
    const auto y = static_cast<unsigned char>(right[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Expected revision 0 makes this a creation under a new mutation id. It clears nothing, so callers
// first empty the task's queue and set its server revision to 0.
void LocalNoteRepository::_requeueTaskAsCreation(const LocalTask& task) {
  db().prepare(
        "INSERT INTO task_outbox (mutation_id, task_id, local_revision, expected_revision, payload) "
        "VALUES (?, ?, ?, 0, ?)")
      .bind(1, _newMutationId())
      .bind(2, task.taskId())
      .bind(3, task.revision())
      .bind(4, task.toJsonText())
      .run();
}

// Replaces what the device knows of the server's tasks with one full state. It checks the snapshot
// alone, then against the store, applies it through the page code as made-up events, and last
// requeues the tasks the server does not list. A failure at any stage leaves the store as it was.
void LocalNoteRepository::applyTaskSnapshot(const Json& snapshot) {
  // Every check of the snapshot's own shape comes before the file is read.
  const Json* version = jsonMember(snapshot, "version");
  const Json* tasksJson = jsonMember(snapshot, "tasks");
  const Json* tombstonesJson = jsonMember(snapshot, "tombstones");
  // A missing or non-integer version gives no value, which also differs from 1 and is refused.
  if (jsonInt64(version) != 1 || tasksJson == nullptr || !tasksJson->is_array() || tombstonesJson == nullptr ||
      !tombstonesJson->is_array()) {
    throw FormatError(kInvalidSnapshot);
  }
  if (tasksJson->size() + tombstonesJson->size() > kMaxTaskSnapshotEntries) {
    throw FormatError("Task snapshot is too large");
  }
  // An absent cursor becomes a JSON null and is refused by the calls below, which are made for
  // their checks and not their results.
  const Json noteCursor = snapshot.value("note_cursor", Json());
  const Json taskCursor = snapshot.value("task_cursor", Json());
  _taskSnapshotCursorBytes(noteCursor);
  _taskSnapshotCursorBytes(taskCursor);

  std::vector<LocalTask> tasks;
  std::set<std::string> taskIds;
  for (const Json& entry : *tasksJson) {
    if (!entry.is_object()) throw FormatError(kInvalidTask);
    LocalTask task = LocalTask::fromServerTask(entry);
    // The id may occur once; a second entry for the same task refuses the snapshot.
    if (!taskIds.insert(task.taskId()).second) throw FormatError(kInvalidTask);
    tasks.push_back(std::move(task));
  }
  std::vector<SnapshotTombstone> tombstones;
  std::set<std::string> tombstoneIds;
  for (const Json& entry : *tombstonesJson) {
    SnapshotTombstone tombstone = readTombstone(entry);
    // A task is either live or deleted in a snapshot, not both, and has at most one tombstone.
    if (taskIds.contains(tombstone.taskId) || !tombstoneIds.insert(tombstone.taskId).second) {
      throw FormatError(kInvalidTombstone);
    }
    tombstones.push_back(std::move(tombstone));
  }

  // The checks and the writes share one transaction, so the state that was checked is the state
  // that is changed.
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& db = tx.db();
    // A deletion forever of a note this device no longer has leaves nothing
    // to delete here.
    std::erase_if(tombstones, [&](const SnapshotTombstone& t) { return t.notePurged && !noteExists(db, t.noteId); });
    // Built after the filter above, unlike tombstoneIds, so it names just the deletions that will
    // be applied.
    std::set<std::string> remainingIds;
    for (const SnapshotTombstone& t : tombstones) remainingIds.insert(t.taskId);

    const std::optional<std::string> storedNote =
        storedCursor(db, "SELECT cursor FROM sync_binding WHERE singleton = 1");
    const std::optional<std::string> storedTask =
        storedCursor(db, "SELECT cursor FROM task_sync_cursor WHERE singleton = 1");
    // The stored notes must have reached the snapshot's note cursor, because its tasks refer to
    // them, and the stored task cursor must not be past the snapshot's, or it would move
    // backwards. With note 5 and task 7 stored, a snapshot at note 6 is refused, and so is one at
    // task 6.
    if (!storedNote || !storedTask || _compareTaskSnapshotCursors(Json(*storedNote), noteCursor) < 0 ||
        _compareTaskSnapshotCursors(Json(*storedTask), taskCursor) > 0) {
      throw StateError(kUnsafeCursors);
    }

    const std::map<std::string, DeviceTombstone> local = deviceTombstones(db);
    for (const LocalTask& task : tasks) {
      if (!noteExists(db, task.noteId())) throw StateError(kSourceMemoUnavailable);
      // A task deleted here may be live on the server only while that deletion still waits to be
      // sent. Its newer version then becomes a candidate.
      if (local.contains(task.taskId()) && !hasQueuedDeletion(db, task.taskId())) {
        throw StateError("Snapshot task conflicts with a local deletion");
      }
      sql::Statement row = db.prepare("SELECT note_id, server_revision FROM tasks WHERE task_id = ?");
      row.bind(1, task.taskId());
      // A task new to this device has nothing to be compared with.
      if (!row.step()) continue;
      // The snapshot may be level with the row or ahead of it, not behind, and the task must
      // belong to the same note.
      if (row.columnTextView(0) != task.noteId() || task.revision() < row.columnInt64(1)) {
        throw StateError("Snapshot task conflicts with local history");
      }
      // At equal revisions the event code skips the server's version, so a difference in content
      // would go unnoticed unless it is caught here. With an edit queued the texts are expected to
      // differ.
      if (row.columnInt64(1) == task.revision() && !hasQueuedChange(db, task.taskId())) {
        const std::optional<LocalTask> stored = loadTask(task.taskId());
        if (stored->title() != task.title() || stored->completed() != task.completed() ||
            stored->dueAt() != task.dueAt()) {
          throw StateError("Snapshot task differs from acknowledged local task");
        }
      }
    }
    for (const SnapshotTombstone& tombstone : tombstones) {
      if (!noteExists(db, tombstone.noteId)) throw StateError(kSourceMemoUnavailable);
      if (const auto found = local.find(tombstone.taskId); found != local.end()) {
        // The server's deletion may be as new as the stored tombstone or newer, but not older, and
        // must name the same note.
        if (found->second.noteId != tombstone.noteId || tombstone.revision < found->second.serverRevision) {
          throw StateError("Snapshot deletion conflicts with local history");
        }
      }
      sql::Statement queued = db.prepare("SELECT expected_revision FROM task_delete_outbox WHERE task_id = ?");
      queued.bind(1, tombstone.taskId);
      // A deletion queued against revision 4 means the task was live at 4, so the server's
      // tombstone must be at 5 or later.
      if (queued.step() && queued.columnInt64(0) >= tombstone.revision) {
        throw StateError("Snapshot deletion is older than local intent");
      }
    }
    // The other direction: each deletion stored here must be confirmed by the snapshot, or still
    // be queued against a task that is live there.
    for (const auto& [taskId, tombstone] : local) {
      const bool confirmed = remainingIds.contains(taskId);
      const bool stillLive = taskIds.contains(taskId) && hasQueuedDeletion(db, taskId);
      if (!confirmed && !stillLive) throw StateError("Local task deletion is absent from snapshot");
    }

    std::vector<Json> events;
    for (const Json& entry : *tasksJson) {
      // The events carry no purge mark of their own, so the page code skips none of them.
      events.push_back(Json{{"kind", "task"}, {"task_id", entry.at("task_id")}, {"payload", entry}});
    }
    for (const SnapshotTombstone& tombstone : tombstones) {
      events.push_back(Json{{"kind", "deleted"}, {"task_id", tombstone.taskId}, {"payload", *tombstone.map}});
    }
    // Also moves the task cursor to the snapshot's, and refuses the whole snapshot if no account
    // is bound.
    _applyTaskChangesInTransaction(events, taskCursor.get_ref<const std::string&>());
    for (const std::string& taskId : remainingIds) {
      // A deletion event at the stored tombstone's revision returns before it clears the queue, so
      // confirmed deletions are taken off it here.
      db.prepare("DELETE FROM task_delete_outbox WHERE task_id = ?").bind(1, taskId).run();
    }

    // Local tasks the server no longer knows start again as creations; a
    // creation not yet sent already is one.
    for (const LocalTask& task : listTasks()) {
      if (taskIds.contains(task.taskId()) || remainingIds.contains(task.taskId())) continue;
      const std::vector<QueuedChange> queued = queuedChangesOf(db, task.taskId());
      const std::string current = task.toJsonText();
      // Such a task already waits as a creation with its current content, so its queue entry and
      // mutation id are left alone.
      if (queued.size() == 1 && queued[0].expectedRevision == 0 && queued[0].payload == current) continue;
      for (const QueuedChange& change : queued) {
        // The edit at the task's own revision is the current version, not an overridden one. With
        // edits 2 and 3 queued and the task at 3, only edit 2 becomes a conflict.
        if (change.localRevision == task.revision()) continue;
        const LocalTask incoming =
            LocalTask::fromJson(parseJsonStrict(change.payload, repository_detail::kMalformedJson));
        keepTaskLocalConflict(db, task.taskId(), incoming.toJsonText(), current);
      }
      // Runs after the edits have been copied, as it drops them. Server revision 0 matches the
      // creation queued next.
      for (const char* sql : {"DELETE FROM task_outbox WHERE task_id = ?",
                              "DELETE FROM task_remote_candidates WHERE task_id = ?",
                              "UPDATE task_sync_conflicts SET resolution = 'snapshot_absent' "
                              "WHERE task_id = ? AND resolution IS NULL",
                              "UPDATE tasks SET server_revision = 0 WHERE task_id = ?"}) {
        db.prepare(sql).bind(1, task.taskId()).run();
      }
      // Must follow the deletes above, which would otherwise remove the new entry too.
      _requeueTaskAsCreation(task);
    }
  });
}

// Starts task sync over from the beginning: queued edits and waiting server versions are kept as
// local conflicts, and each live task is queued as a creation. The cursor changes in the same
// transaction, so a failure leaves the old state whole.
void LocalNoteRepository::prepareTaskServerRollbackReplay(std::string_view resetCursor) {
  // Only the start cursor is accepted, since everything is about to be queued as if the server had
  // none of it.
  if (resetCursor != kSyncStartCursor) throw FormatError("Unsafe task reset cursor");
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& db = tx.db();
    if (!db.prepare("SELECT 1 FROM sync_binding WHERE singleton = 1").step()) {
      throw StateError("Sync account is not bound");
    }
    const std::optional<std::string> cursor =
        storedCursor(db, "SELECT cursor FROM task_sync_cursor WHERE singleton = 1");
    if (!cursor) throw FormatError("Task cursor was never established");
    // A store already at the start is left alone. Without this, a second call would replace the
    // queue again with new mutation ids.
    if (*cursor == resetCursor) return;
    // A deletion has no counterpart among creations, so a store with tombstones has to take a
    // snapshot instead.
    if (db.prepare("SELECT 1 FROM task_tombstones").step()) {
      throw StateError("Task deletion history needs a server snapshot");
    }

    std::map<std::string, LocalTask> live;
    for (LocalTask& task : listTasks()) {
      // The id is copied before the task is moved into the map.
      std::string id = task.taskId();
      live.emplace(std::move(id), std::move(task));
    }
    // Finds the live task for a stored row and checks that the row's id, the payload's id and the
    // note all agree with it. The reference stays valid because the map is not changed afterwards.
    const auto liveFor = [&](const std::string& rowTaskId, const LocalTask& version,
                             const char* message) -> const LocalTask& {
      const auto found = live.find(rowTaskId);
      if (found == live.end() || found->second.taskId() != version.taskId() ||
          found->second.noteId() != version.noteId()) {
        throw FormatError(message);
      }
      return found->second;
    };

    // Each table is read to its end into this list before conflicts are written.
    std::vector<std::pair<std::string, std::string>> rows;
    {
      sql::Statement queued = db.prepare("SELECT task_id, payload FROM task_outbox ORDER BY sequence");
      while (queued.step()) rows.emplace_back(queued.columnText(0), queued.columnText(1));
    }
    for (const auto& [taskId, payload] : rows) {
      const LocalTask queued = LocalTask::fromJson(parseJsonStrict(payload, repository_detail::kMalformedJson));
      const LocalTask& current = liveFor(taskId, queued, "Invalid queued task during rollback");
      // An edit at the current revision is the task as it stands and will be queued again below;
      // older ones would be lost without a conflict.
      if (queued.revision() != current.revision()) {
        keepTaskLocalConflict(db, taskId, queued.toJsonText(), current.toJsonText());
      }
    }
    rows.clear();
    {
      sql::Statement candidates =
          db.prepare("SELECT task_id, payload FROM task_remote_candidates ORDER BY task_id, server_revision");
      while (candidates.step()) rows.emplace_back(candidates.columnText(0), candidates.columnText(1));
    }
    for (const auto& [taskId, payload] : rows) {
      constexpr const char* kInvalidRemote = "Invalid remote task during rollback";
      // A damaged candidate is reported as an invalid remote task, apart from the queued ones.
      const Json map = parseJsonStrict(payload, kInvalidRemote);
      if (!map.is_object()) throw FormatError(kInvalidRemote);
      const LocalTask candidate = LocalTask::fromServerTask(map);
      const LocalTask& current = liveFor(taskId, candidate, kInvalidRemote);
      // Kept without comparing revisions, because the candidate's number is the server's and the
      // task's is local.
      keepTaskLocalConflict(db, taskId, candidate.toJsonText(), current.toJsonText());
    }

    // Has to wait until both tables are copied. Conflicts closed earlier keep their resolution;
    // those closed here as 'server_rollback' can be reopened when the server sends the same
    // conflict again.
    db.exec(
        "DELETE FROM task_outbox; DELETE FROM task_remote_candidates; "
        "UPDATE task_sync_conflicts SET resolution = 'server_rollback' WHERE resolution IS NULL; "
        "UPDATE tasks SET server_revision = 0");
    // Takes in tasks with no queued edit as well, in the order of their ids.
    for (const auto& [taskId, task] : live) _requeueTaskAsCreation(task);
    // Once this commits, a repeated call finds the cursor at the start and returns early.
    db.prepare("UPDATE task_sync_cursor SET cursor = ? WHERE singleton = 1").bind(1, resetCursor).run();
  });
}

}  // namespace corvadel
