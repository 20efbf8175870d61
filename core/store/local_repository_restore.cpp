// Merge-restore: the checked content of a backup written into the store in
// one immediate transaction, without replacing or removing anything.
#include <map>
#include <set>
#include <unordered_map>

#include "core/store/local_backup_reader.h"
#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/utf16.h"

namespace corvadel {

namespace {

// Copies of one note are numbered 0 to 999; when all are taken by other content the restore fails.
constexpr int kCopySlots = 1000;

// The title is cut before the suffix goes on, so that a long one still fits the title limit. The
// suffix takes 16 units: a title of 490 letters is cut to 484 and ends up 500 long. An empty title
// gets a fixed text of its own.
std::string copyTitle(const std::string& title) {
  if (title.empty()) return "Restored copy";
  return text::utf16Prefix(title, repository_detail::kCopyTitleUnits) + " (restored copy)";
}

// Documents are compared through their compact JSON text, so two that serialise alike count as
// equal.
std::string documentText(const NoteDocument& document) { return writeCompact(document.toJson()); }

// An absent time stays absent, which bindOptional then stores in the nullable column.
std::optional<std::string> timeText(std::optional<std::int64_t> micros) {
  if (!micros) return std::nullopt;
  return formatUtc(*micros);
}

// The task's own content under another id and note.
LocalTask rewritten(const LocalTask& task, const std::string& taskId, const std::string& noteId) {
  // Revision and update time are carried over as they are, so rewriting the same version twice
  // gives the same JSON text. keepVersion depends on that to recognise a pair it has stored
  // before.
  return LocalTask(taskId, noteId, task.title(), task.dueAt(), task.completed(), task.revision(),
                   task.updatedAt());
}

// Revision and update time are left out on purpose. insertTask gives a restored task revision 1
// and the current time, so comparing them would make a repeated restore see its own task as a
// different one.
bool sameTaskContent(const LocalTask& stored, const std::string& noteId, const LocalTask& task) {
  return stored.noteId() == noteId && stored.title() == task.title() &&
         stored.completed() == task.completed() && stored.dueAt() == task.dueAt();
}

// The statement must take exactly one parameter, the key; the answer is whether it yields a row.
bool exists(sql::Database& db, const char* sql, const std::string& key) {
  sql::Statement query = db.prepare(sql);
  query.bind(1, key);
  return query.step();
}

}  // namespace

// The working state of a single run. It holds references only, so the store, the transaction's
// database and the backup must outlive it. The maps are filled as rows are merged and read by the
// later steps, which makes the order of those steps binding.
struct LocalNoteRepository::Restore {
  LocalNoteRepository& store;
  sql::Database& db;
  const LocalBackupContent& backup;
  LocalRestoreResult result{};
  // Backup id -> the id under which the note, or the task or its tombstone,
  // now stands in the store.
  std::map<std::string, std::string> noteMap{};
  std::map<std::string, std::string> taskMap{};
  // Filled on the first call of alternateSource; the pointers lead into the backup, which stays
  // unchanged during the run.
  std::unordered_map<std::string, const LocalTask*> alternateSources{};

  LocalRestoreResult run() {
    // Notes go first because a task finds its note's final id in noteMap, and at() throws for a
    // note not yet merged.
    for (const LocalNote& note : backup.notes) mergeNote(note);
    mergeTasks();
    return result;
  }

  // ---- Notes

  const LocalNoteMetadata& metadataOf(const std::string& noteId) const {
    const auto it = backup.metadata.find(noteId);
    return it == backup.metadata.end() ? LocalNoteMetadata::defaultValue() : it->second;
  }

  const std::vector<BackupAttachment>& attachmentsOf(const std::string& noteId) const {
    // Static, so that the returned reference stays valid after the call.
    static const std::vector<BackupAttachment> none;
    const auto it = backup.attachments.find(noteId);
    return it == backup.attachments.end() ? none : it->second;
  }

  // A note ends in one of three ways: added under its own id when that is free, left alone when
  // the store holds the same content, or otherwise written as a copy. Each way records the final
  // id in noteMap. The store's own note is not touched in any of them.
  void mergeNote(const LocalNote& note) {
    const LocalNoteMetadata& metadata = metadataOf(note.id());
    const std::vector<BackupAttachment>& attachments = attachmentsOf(note.id());
    const std::optional<LocalNote> stored = store.load(note.id());
    if (!stored) {
      insert(note.id(), note.title(), note, metadata, attachments);
      ++result.added;
      noteMap[note.id()] = note.id();
      return;
    }
    if (same(*stored, note.title(), note, metadata, attachments)) {
      ++result.unchanged;
      noteMap[note.id()] = note.id();
      return;
    }
    const std::string title = copyTitle(note.title());
    for (int n = 0; n < kCopySlots; ++n) {
      // For a note "b" the slots are b-restored-0, b-restored-1 and so on, tried in order until
      // one is free or already holds this very copy.
      const std::string candidate = note.id() + "-restored-" + std::to_string(n);
      const std::optional<LocalNote> taken = store.load(candidate);
      if (!taken) {
        insert(candidate, title, note, metadata, attachments);
        ++result.restoredCopies;
        noteMap[note.id()] = candidate;
        return;
      }
      // The comparison uses the copy's title, since that is what an earlier restore stored. A
      // second run over the same backup therefore finds its own copy and counts it as unchanged
      // instead of filling the next slot.
      if (same(*taken, title, note, metadata, attachments)) {
        ++result.unchanged;
        noteMap[note.id()] = candidate;
        return;
      }
    }
    // The exception leaves the transaction callback, so notes added earlier in the run are undone
    // too.
    throw StateError("No restored-copy slot for note " + note.id());
  }

  // Revision and update time take no part, because a restored note starts again at revision 1 with
  // the current time. The metadata does count: a difference in colour alone is enough to make a
  // copy.
  bool same(const LocalNote& stored, const std::string& title, const LocalNote& note,
            const LocalNoteMetadata& metadata, const std::vector<BackupAttachment>& attachments) {
    return stored.title() == title && documentText(stored.document()) == documentText(note.document()) &&
           store.metadataFor(stored.id()) == metadata && sameAttachments(stored.id(), attachments);
  }

  // Compares what the user sees of the files and their accounts; the ids
  // differ whenever a file had to be stored under a new one.
  bool sameAttachments(const std::string& noteId, const std::vector<BackupAttachment>& attachments) {
    // Both account ids are selected, from the file and from its link, because both must match the
    // backup. The rows come in position order and are paired with the backup's list one by one, so
    // that list must be in the same order.
    sql::Statement rows = db.prepare(
        "SELECT a.account_id, l.account_id, a.filename, a.content_type, a.size_bytes, a.sha256, a.data, "
        "l.position, a.data IS NULL FROM attachments a JOIN note_attachments l "
        "ON l.attachment_id = a.attachment_id AND l.note_id = a.note_id WHERE a.note_id = ? "
        "ORDER BY l.position");
    rows.bind(1, noteId);
    std::size_t index = 0;
    while (rows.step()) {
      // More files in the store than in the backup is a difference.
      if (index >= attachments.size()) return false;
      const BackupAttachment& expected = attachments[index++];
      const std::string data = rows.columnBlob(6);
      // The stored bytes are hashed again instead of relying on the sha256 column alone, so data
      // that no longer fits its hash counts as different. Column 8 tells missing data apart from
      // an empty file.
      if (rows.columnText(0) != expected.accountId || rows.columnText(1) != expected.accountId ||
          rows.columnText(2) != expected.filename || rows.columnText(3) != expected.contentType ||
          rows.columnInt64(4) != expected.sizeBytes || rows.columnText(5) != expected.sha256 ||
          rows.columnInt64(7) != expected.position || rows.columnInt64(8) != 0 ||
          sha256Hex(data) != expected.sha256) {
        return false;
      }
    }
    // The loop ends early when the store has fewer files, and the leftover entries of the backup
    // then make the notes differ.
    return index == attachments.size();
  }

  void insert(const std::string& id, const std::string& title, const LocalNote& note,
              const LocalNoteMetadata& metadata, const std::vector<BackupAttachment>& attachments) {
    // This queues the change before any file is linked; insertAttachments then fills in the list
    // of files on the queued row.
    store._insertRestored(db, id, title, note.document(), metadata);
    insertAttachments(id, attachments);
  }

  void insertAttachments(const std::string& noteId, const std::vector<BackupAttachment>& attachments) {
    constexpr const char* kIdTaken = "SELECT 1 FROM attachments WHERE attachment_id = ?";
    for (const BackupAttachment& attachment : attachments) {
      // The backup's id is kept when free. Otherwise new ids are drawn until one is unused, which
      // also covers files inserted earlier in this run.
      std::string id = attachment.attachmentId;
      while (exists(db, kIdTaken, id)) id = "att-" + newHexId();
      db.prepare(
            "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, "
            "size_bytes, sha256, data, orphaned_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)")
          .bind(1, attachment.accountId)
          .bind(2, id)
          .bind(3, noteId)
          .bind(4, attachment.filename)
          .bind(5, attachment.contentType)
          .bind(6, attachment.sizeBytes)
          .bind(7, attachment.sha256)
          .bindBlob(8, attachment.data)
          .run();
      // The link uses the id chosen above, which may differ from the one in the backup.
      db.prepare(
            "INSERT INTO note_attachments (account_id, note_id, attachment_id, position) VALUES (?, ?, ?, ?)")
          .bind(1, attachment.accountId)
          .bind(2, noteId)
          .bind(3, id)
          .bind(4, attachment.position)
          .run();
    }
    // The change queued with the note must carry its files.
    db.prepare("UPDATE sync_outbox SET attachment_ids = ? WHERE note_id = ? AND expected_revision IS NULL")
        .bind(1, writeCompact(Json(_attachmentIdsFor(db, noteId))))
        .bind(2, noteId)
        .run();
  }

  // ---- Tasks

  void mergeTasks() {
    // An id can appear both as a task row and as a tombstone. The deletion wins: the row is
    // skipped and mergeTombstone sets the id's entry in taskMap.
    std::set<std::string> tombstoned;
    for (const BackupTaskTombstone& tombstone : backup.tombstones) tombstoned.insert(tombstone.taskId);
    for (const LocalTask& task : backup.tasks) {
      if (tombstoned.count(task.taskId()) == 0) mergeTask(task);
    }
    // Tombstones must be merged before the kept versions, because a kept version may belong to a
    // deleted task and looks up its new id in taskMap.
    for (const BackupTaskTombstone& tombstone : backup.tombstones) mergeTombstone(tombstone);
    for (const BackupKeptTaskVersion& kept : backup.keptVersions) {
      const std::string& taskId = taskMap.at(kept.taskId);
      // Both sides of the pair are placed on the note of the incoming version.
      const std::string& noteId = noteMap.at(kept.incoming.noteId());
      keepVersion(taskId, rewritten(kept.incoming, taskId, noteId), rewritten(kept.current, taskId, noteId));
    }
    for (const BackupAlternateTaskVersion& alternate : backup.alternateVersions) {
      // An alternate version is stored beside the backup's own version of the task, which also
      // decides the note for both.
      const LocalTask& source = alternateSource(alternate.taskId);
      const std::string& taskId = taskMap.at(alternate.taskId);
      const std::string& noteId = noteMap.at(source.noteId());
      keepVersion(taskId, rewritten(alternate.version, taskId, noteId), rewritten(source, taskId, noteId));
    }
  }

  bool storeHasTombstone(const std::string& taskId) {
    return exists(db, "SELECT 1 FROM task_tombstones WHERE task_id = ?", taskId);
  }

  // Gives a task its own id or a derived one, inserts it if nothing stands there, and records the
  // result in taskMap.
  void mergeTask(const LocalTask& task) {
    const std::string& noteId = noteMap.at(task.noteId());
    const std::optional<LocalTask> own = store.loadTask(task.taskId());
    // The original id is kept only if the note kept its id, the store has not deleted the task,
    // and any task already there has the same content. If note "b" became "b-restored-0", its
    // tasks move to derived ids.
    const bool keepsOwnId = noteId == task.noteId() && !storeHasTombstone(task.taskId()) &&
                            (!own || sameTaskContent(*own, noteId, task));
    // The id is derived from the task's old id, its final note and its content, so restoring the
    // same backup again leads to the same id and finds the task already there.
    const std::string taskId =
        keepsOwnId ? task.taskId()
                   : stableRestoredTaskId(Json::array({task.taskId(), noteId, task.title(),
                                                       task.dueAt() ? Json(formatUtc(*task.dueAt())) : Json(),
                                                       task.completed()}));
    // An own id has passed this check above, so only a derived id can fail here: the restored task
    // was itself deleted later, and the restore stops rather than bring it back.
    if (storeHasTombstone(taskId)) throw FormatError("Restored task ID is deleted");
    const std::optional<LocalTask> existing = keepsOwnId ? own : store.loadTask(taskId);
    // A task already present with the same content is only mapped; neither its row nor the queue
    // is written.
    if (!existing) {
      insertTask(taskId, noteId, task);
    } else if (!sameTaskContent(*existing, noteId, task)) {
      throw FormatError("Restored task ID collision");
    }
    taskMap[task.taskId()] = taskId;
  }

  // A new task for sync: revision 1 now, and a queued edit the server has
  // never seen.
  void insertTask(const std::string& taskId, const std::string& noteId, const LocalTask& from) {
    // Built as an object first, so that the row and the queued payload carry the same revision and
    // time.
    const LocalTask task(taskId, noteId, from.title(), from.dueAt(), from.completed(), 1,
                         store.clock().nowMicros());
    db.prepare(
          "INSERT INTO tasks (task_id, note_id, title, due_at, completed, local_revision, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, task.taskId())
        .bind(2, task.noteId())
        .bind(3, task.title())
        .bindOptional(4, timeText(task.dueAt()))
        .bind(5, task.completed() ? 1 : 0)
        .bind(6, task.revision())
        .bind(7, formatUtc(task.updatedAt()))
        .run();
    db.prepare(
          "INSERT INTO task_outbox (mutation_id, task_id, local_revision, expected_revision, payload) "
          "VALUES (?, ?, 1, 0, ?)")
        .bind(1, _newMutationId())
        .bind(2, task.taskId())
        .bind(3, task.toJsonText())
        .run();
  }

  // A tombstone known only to this device: no deletion is queued, and it
  // lets kept versions of the deleted task be reviewed.
  void mergeTombstone(const BackupTaskTombstone& tombstone) {
    const std::string& noteId = noteMap.at(tombstone.noteId);
    // The leading "deleted" sets this key apart from the one mergeTask builds for a live task. A
    // tombstone gets a derived id even when its original id is free in the store.
    const std::string taskId = stableRestoredTaskId(Json::array({"deleted", tombstone.taskId, noteId}));
    if (exists(db, "SELECT 1 FROM tasks WHERE task_id = ?", taskId)) {
      throw FormatError("Restored task deletion ID collision");
    }
    sql::Statement stored = db.prepare("SELECT note_id FROM task_tombstones WHERE task_id = ?");
    stored.bind(1, taskId);
    if (stored.step()) {
      // A tombstone left by an earlier restore is accepted as it stands if it belongs to the same
      // note.
      if (stored.columnText(0) != noteId) throw FormatError("Restored task deletion link changed");
    } else {
      std::optional<std::string> snapshot;
      // The snapshot must name the new task and note ids, like the row that holds it; a tombstone
      // without one stores NULL.
      if (tombstone.snapshot) snapshot = rewritten(*tombstone.snapshot, taskId, noteId).toJsonText();
      db.prepare(
            "INSERT INTO task_tombstones (task_id, note_id, server_revision, local_revision, deleted_at, "
            "snapshot) VALUES (?, ?, 0, ?, ?, ?)")
          .bind(1, taskId)
          .bind(2, noteId)
          .bind(3, tombstone.localRevision)
          .bind(4, tombstone.deletedAt)
          .bindOptional(5, snapshot)
          .run();
    }
    taskMap[tombstone.taskId] = taskId;
  }

  // The backup's task row of that id, else its tombstone's snapshot.
  const LocalTask& alternateSource(const std::string& taskId) {
    // Built once, so each alternate version costs a hash lookup instead of a scan over all tasks.
    // Snapshots go in first and task rows second, so insert_or_assign lets the row win where an id
    // has both.
    if (alternateSources.empty()) {
      for (const BackupTaskTombstone& tombstone : backup.tombstones) {
        if (tombstone.snapshot) alternateSources.insert_or_assign(tombstone.taskId, &*tombstone.snapshot);
      }
      for (const LocalTask& task : backup.tasks) alternateSources.insert_or_assign(task.taskId(), &task);
    }
    const auto it = alternateSources.find(taskId);
    if (it == alternateSources.end()) throw FormatError("Missing backup task alternate source");
    return *it->second;
  }

  // Adds the pair unless the very same pair is kept already. Looked up
  // first rather than ignored on conflict: an ignored insert still advances
  // the table's id sequence, and a repeated restore must write nothing.
  void keepVersion(const std::string& taskId, const LocalTask& incoming, const LocalTask& current) {
    // Pairs are matched on their exact JSON text, so both versions must already carry the final
    // task and note ids.
    const std::string incomingText = incoming.toJsonText();
    const std::string currentText = current.toJsonText();
    sql::Statement kept = db.prepare(
        "SELECT 1 FROM task_local_conflicts WHERE task_id = ? AND incoming = ? AND current = ?");
    kept.bind(1, taskId).bind(2, incomingText).bind(3, currentText);
    if (kept.step()) return;
    db.prepare("INSERT INTO task_local_conflicts (task_id, incoming, current) VALUES (?, ?, ?)")
        .bind(1, taskId)
        .bind(2, incomingText)
        .bind(3, currentText)
        .run();
  }
};

// Writes the note as new, at revision 1 with the current time, together with its metadata. The id
// must be free in both tables, and the caller supplies the transaction.
void LocalNoteRepository::_insertRestored(sql::Database& database, const std::string& id,
                                          const std::string& title, const NoteDocument& document,
                                          const LocalNoteMetadata& metadata) {
  const LocalNote note(id, title, document, 1, clock().nowMicros());
  database.prepare("INSERT INTO notes (id, revision, updated_at, payload) VALUES (?, 1, ?, ?)")
      .bind(1, note.id())
      .bind(2, formatUtc(*note.updatedAt()))
      .bind(3, writeCompact(note.toJson()))
      .run();
  // The metadata must be in place before the enqueue below, which reads it back from the table;
  // queued earlier, the change would carry the default colour and status.
  database
      .prepare(
          "INSERT INTO note_metadata (note_id, color, status, status_at, pinned, reminder_at, board, tags) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, note.id())
      .bind(2, metadata.color())
      .bind(3, localNoteStatusName(metadata.status()))
      .bindOptional(4, timeText(metadata.statusAt()))
      .bind(5, metadata.pinned() ? 1 : 0)
      .bindOptional(6, timeText(metadata.reminderAt()))
      .bindOptional(7, metadata.board())
      .bind(8, writeCompact(Json(metadata.tags())))
      .run();
  _enqueueIn(database, note.id());
}

// Returns the counts of notes added, copied and unchanged; tasks and files are not counted.
LocalRestoreResult LocalNoteRepository::restoreFrom(const std::filesystem::path& path) {
  // The backup is read, checked and closed before the write begins.
  const LocalBackupContent backup = LocalBackupReader::read(path, db());
  // The merge runs as one unit: an exception from any step undoes all rows written before it.
  return sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    return Restore{*this, tx.db(), backup}.run();
  });
}

}  // namespace corvadel
