// Taking the server's note changes into the store: one page per transaction,
// server versions written as they are (a note this device is still pushing
// keeps its text and the version waits beside it), tombstones, conflict
// events, and the replay after a rollback of the server's history.
#include <array>
#include <map>

#include "core/document/note_labels.h"
#include "core/document/paper_colors.h"
#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/support/json.h"

namespace corvadel {

using repository_detail::hasOutboxRow;
using repository_detail::knownServerRevision;
using repository_detail::setServerRevision;

namespace repository_detail {

// Clears what the store holds about a task, including its unsent changes. It checks nothing
// itself: _retireLinkedTasks() compares revisions before calling it.
void deleteTaskRecords(sql::Database& db, std::string_view taskId) {
  static constexpr std::array<const char*, 7> kTaskRows = {
      "DELETE FROM task_outbox WHERE task_id = ?",
      "DELETE FROM task_remote_candidates WHERE task_id = ?",
      "DELETE FROM task_delete_outbox WHERE task_id = ?",
      "DELETE FROM task_local_conflicts WHERE task_id = ?",
      "DELETE FROM task_sync_conflicts WHERE task_id = ?",
      "DELETE FROM task_tombstones WHERE task_id = ?",
      "DELETE FROM tasks WHERE task_id = ?"};
  for (const char* sql : kTaskRows) db.prepare(sql).bind(1, taskId).run();
}

// Replaces the row of the same id without comparing revisions, so the caller must pass the right
// next one. The note must have an update time, since it is read without a test.
void writeNoteRow(sql::Database& db, const LocalNote& note) {
  db.prepare(
        "INSERT INTO notes (id, revision, updated_at, payload) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (id) DO UPDATE SET revision = excluded.revision, "
        "updated_at = excluded.updated_at, payload = excluded.payload")
      .bind(1, note.id())
      .bind(2, note.revision())
      .bind(3, formatUtc(*note.updatedAt()))
      .bind(4, writeCompact(note.toJson()))
      .run();
}

}  // namespace repository_detail

namespace {

constexpr const char* kInvalidServerNote = "Invalid server note";

bool nonEmptyText(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

// An integer above 0 that fits 64 bits.
bool positiveRevision(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return false;
  // JSON integers may be held unsigned. The upper bound keeps a value such as 9223372036854775808,
  // one above the 64-bit signed maximum, from turning negative when read as signed.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>() >= 1 &&
                                          found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return found->is_number_integer() && found->get<std::int64_t>() >= 1;
}

// Only for a key already checked with nonEmptyText(): a missing key or another type is not
// handled. The reference points into the object and lives no longer than it.
const std::string& textAt(const Json& object, const char* key) {
  return object.find(key)->get_ref<const std::string&>();
}

bool noteExists(sql::Database& db, std::string_view noteId) {
  sql::Statement query = db.prepare("SELECT 1 FROM notes WHERE id = ?");
  query.bind(1, noteId);
  return query.step();
}

// The same version delivered again leaves the first copy in place, while a different revision of
// the note gets its own row.
void keepCandidate(sql::Database& db, const std::string& noteId, std::int64_t revision, const Json& payload) {
  db.prepare(
        "INSERT INTO sync_remote_candidates (note_id, server_revision, payload) VALUES (?, ?, ?) "
        "ON CONFLICT (note_id, server_revision) DO NOTHING")
      .bind(1, noteId)
      .bind(2, revision)
      .bind(3, writeCompact(payload))
      .run();
}

// A "note" payload, checked whole before anything is decided about it.
struct ServerNote {
  std::string noteId;
  std::int64_t revision = 0;
  std::string title;
  std::string color;  // paper colour name
  LocalNoteStatus status = LocalNoteStatus::active;
  NoteDocument document;
  // Tells a payload without the key, which leaves a stored reminder alone, from one with null,
  // which clears it.
  bool hasReminder = false;
  std::optional<std::string> reminderAt = {};  // canonical text
  // Set only when board and tags are both present; otherwise stored labels stay as they are.
  bool hasLabels = false;
  std::optional<std::string> board = {};
  std::vector<std::string> tags = {};
  std::vector<std::string> attachmentIds = {};
};

// Turns the payload into a complete ServerNote or throws, before anything is written, so apply()
// need not check again. Optional keys are recorded as present or absent, because an absent one
// must not erase what the store has.
ServerNote readServerNote(const Json& payload) {
  if (!nonEmptyText(payload, "note_id") || !positiveRevision(payload, "revision")) {
    throw FormatError(kInvalidServerNote);
  }
  const auto title = payload.find("title");
  const auto color = payload.find("color");
  const auto status = payload.find("status");
  if (title == payload.end() || !title->is_string() || color == payload.end() || !color->is_string() ||
      status == payload.end() || !status->is_string()) {
    throw FormatError(kInvalidServerNote);
  }
  std::string paper;
  // A failure in the colour conversion is reported as an invalid note, like the other basic
  // fields.
  try {
    paper = PaperColors::fromLegacy(color->get_ref<const std::string&>());
  } catch (const FormatError&) {
    throw FormatError(kInvalidServerNote);
  }
  const std::optional<LocalNoteStatus> place = localNoteStatusFromName(status->get_ref<const std::string&>());
  if (!place) throw FormatError(kInvalidServerNote);
  const auto document = payload.find("document");
  // A missing document is passed on as null, which leaves the decision to
  // NoteDocument::fromJson().
  ServerNote note{textAt(payload, "note_id"),
                  payload.find("revision")->get<std::int64_t>(),
                  title->get<std::string>(),
                  std::move(paper),
                  *place,
                  NoteDocument::fromJson(document == payload.end() ? Json() : *document)};
  // The title rule of a stored note, for a version kept aside as for one
  // applied, so that whatever is stored can be read back for review.
  (void)LocalNote(note.noteId, note.title, note.document);

  if (const auto reminder = payload.find("reminder_at"); reminder != payload.end()) {
    note.hasReminder = true;
    if (!reminder->is_null()) {
      std::optional<std::int64_t> micros;
      // The time must end in Z: the same instant written with an offset such as +01:00 is refused.
      if (reminder->is_string() && reminder->get_ref<const std::string&>().ends_with('Z')) {
        micros = tryParseIso8601(reminder->get_ref<const std::string&>());
      }
      if (!micros) throw FormatError("Invalid server note reminder");
      // Stored as the store writes times, whatever fraction the server sent.
      note.reminderAt = formatUtc(*micros);
    }
  }

  const auto board = payload.find("board");
  const auto tags = payload.find("tags");
  // With just one of the two keys the labels are ignored rather than refused.
  if (board != payload.end() && tags != payload.end()) {
    // A board must already be in normalized form. It is not corrected here, since the stored name
    // would then differ from the server's.
    const bool boardValid =
        board->is_null() ||
        (board->is_string() && NoteLabels::normalizeBoard(board->get<std::string>()) == board->get<std::string>());
    if (!boardValid || !NoteLabels::isValidTags(*tags)) throw FormatError("Invalid server note labels");
    note.hasLabels = true;
    if (board->is_string()) note.board = board->get<std::string>();
    note.tags = tags->get<std::vector<std::string>>();
  }

  // A missing list leaves attachmentIds empty, so apply() treats it like a list with no entries.
  if (const auto ids = payload.find("attachment_ids"); ids != payload.end()) {
    if (!ids->is_array() || ids->size() > static_cast<std::size_t>(SqliteAttachmentStorage::kMaxPerNote)) {
      throw FormatError("Invalid remote attachment references");
    }
    for (const Json& id : *ids) {
      if (!id.is_string()) throw FormatError("Invalid remote attachment references");
      note.attachmentIds.push_back(id.get<std::string>());
    }
  }
  return note;
}

}  // namespace

// Carries what the handlers of one page share, for the length of one transaction. It holds
// references, so it must not outlive applySyncPage(). A handler that throws undoes the whole page,
// including changes already applied, so handlers need no clean-up of their own.
struct LocalNoteRepository::SyncPage {
  LocalNoteRepository& repository;
  sql::Database& db;
  const SyncDownloads& downloads;

  std::string now() const { return formatUtc(repository.clock().nowMicros()); }

  void note(const Json& payload) {
    const ServerNote version = readServerNote(payload);
    const std::optional<std::int64_t> known = knownServerRevision(db, version.noteId);
    // Skips a version already taken or overtaken: with 5 known, 4 and 5 are ignored and 6 goes on.
    // This makes it harmless to receive a page twice.
    if (known && *known >= version.revision) return;
    // Text still to be pushed must not be overwritten, so the version is kept as a candidate. The
    // known revision is left alone, as this version has not been applied.
    if (hasOutboxRow(db, version.noteId)) {
      repository._cacheRemoteReferences(version.noteId, payload, downloads);
      keepCandidate(db, version.noteId, version.revision, payload);
      return;
    }
    apply(version);
  }

  // Writes the version straight into the rows, not through a local save:
  // nothing is queued, and a window holding the older revision meets the
  // stale-revision rule when it saves.
  void apply(const ServerNote& version) {
    std::int64_t localRevision = 0;
    {
      sql::Statement stored = db.prepare("SELECT revision FROM notes WHERE id = ?");
      stored.bind(1, version.noteId);
      if (stored.step()) localRevision = stored.columnInt64(0);
    }
    // The local revision counts on by itself, apart from the server's: a note at local 4 that
    // receives server revision 9 becomes local 5. A note new to this device starts from 0 and
    // becomes 1.
    const LocalNote written(version.noteId, version.title, version.document, localRevision + 1,
                            repository.clock().nowMicros());
    repository_detail::writeNoteRow(db, written);

    // Every applied version of a note outside the active place restarts its
    // status time.
    const std::optional<std::string> statusAt =
        version.status == LocalNoteStatus::active ? std::nullopt : std::optional<std::string>(now());
    bool hasRow = false;
    {
      sql::Statement row = db.prepare("SELECT 1 FROM note_metadata WHERE note_id = ?");
      row.bind(1, version.noteId);
      hasRow = row.step();
    }
    // An empty list gives [], the text queueLabelBackfill() compares with to find notes without
    // tags.
    const std::string tagsText = writeCompact(Json(version.tags));
    // A new row takes everything from the version, with absent reminders and labels stored as
    // empty and the note unpinned.
    if (!hasRow) {
      db.prepare(
            "INSERT INTO note_metadata (note_id, color, status, status_at, pinned, reminder_at, board, tags) "
            "VALUES (?, ?, ?, ?, 0, ?, ?, ?)")
          .bind(1, version.noteId)
          .bind(2, version.color)
          .bind(3, localNoteStatusName(version.status))
          .bindOptional(4, statusAt)
          .bindOptional(5, version.reminderAt)
          .bindOptional(6, version.board)
          .bind(7, tagsText)
          .run();
    } else {
      // The pin is left out because it is not read from the server's note. Colour and status are
      // required in the payload, so they are always written.
      db.prepare("UPDATE note_metadata SET color = ?, status = ?, status_at = ? WHERE note_id = ?")
          .bind(1, version.color)
          .bind(2, localNoteStatusName(version.status))
          .bindOptional(3, statusAt)
          .bind(4, version.noteId)
          .run();
      // An absent key keeps the stored reminder; an explicit null arrives here as an empty value
      // and clears it.
      if (version.hasReminder) {
        db.prepare("UPDATE note_metadata SET reminder_at = ? WHERE note_id = ?")
            .bindOptional(1, version.reminderAt)
            .bind(2, version.noteId)
            .run();
      }
      if (version.hasLabels) {
        db.prepare("UPDATE note_metadata SET board = ?, tags = ? WHERE note_id = ?")
            .bindOptional(1, version.board)
            .bind(2, tagsText)
            .bind(3, version.noteId)
            .run();
      }
    }
    // From here on, note() skips this revision and older ones.
    setServerRevision(db, version.noteId, version.revision);
    repository._linkRemoteAttachments(version.noteId, version.attachmentIds, downloads);
  }

  // Removes a note that was deleted forever on the server, unless this device still has something
  // to send for it. The revision outlives the note's rows.
  void tombstone(const Json& payload) {
    const auto purgedAt = payload.find("purged_at");
    if (!nonEmptyText(payload, "note_id") || !positiveRevision(payload, "revision") || purgedAt == payload.end() ||
        !purgedAt->is_string() || !tryParseIso8601(purgedAt->get_ref<const std::string&>())) {
      throw FormatError("Invalid server tombstone");
    }
    const std::string& noteId = textAt(payload, "note_id");
    const std::int64_t revision = payload.find("revision")->get<std::int64_t>();
    const std::optional<std::int64_t> known = knownServerRevision(db, noteId);
    if (known && *known >= revision) return;
    // Unsent changes win over the deletion for now: the tombstone waits as a candidate and the
    // note stays.
    if (hasOutboxRow(db, noteId)) {
      keepCandidate(db, noteId, revision, payload);
      return;
    }
    if (!known && noteExists(db, noteId)) {
      // The server never had this note from here: send it again rather than
      // lose it.
      _enqueueIn(db, noteId);
      return;
    }
    // Throws if the linked tasks cannot be retired, in which case the note stays as well.
    repository._retireLinkedTasks(noteId, payload);
    // The note's conflict events go too: left behind they would keep it
    // counted as conflicted with nothing to settle.
    static constexpr std::array<const char*, 7> kNoteRows = {
        "DELETE FROM note_metadata WHERE note_id = ?",
        "DELETE FROM note_attachments WHERE note_id = ?",
        "DELETE FROM attachments WHERE note_id = ?",
        "DELETE FROM sync_attachment_refs WHERE note_id = ?",
        "DELETE FROM notes WHERE id = ?",
        "DELETE FROM sync_remote_candidates WHERE note_id = ?",
        "DELETE FROM sync_conflict_events WHERE note_id = ?"};
    // The statements take the note id as their one parameter, so an added one must do the same.
    for (const char* sql : kNoteRows) db.prepare(sql).bind(1, noteId).run();
    // Kept although the note is gone. With a tombstone at 6, a late version 6 or lower is skipped
    // by note() instead of bringing the note back.
    setServerRevision(db, noteId, revision);
  }

  // Stores a conflict reported by the server for review. The note's text and known revision are
  // not touched.
  void conflict(const Json& payload) {
    if (!nonEmptyText(payload, "conflict_id") || !nonEmptyText(payload, "note_id")) {
      throw FormatError("Invalid conflict event");
    }
    const std::string& conflictId = textAt(payload, "conflict_id");
    const std::string& noteId = textAt(payload, "note_id");
    const auto candidate = payload.find("candidate");
    // Checked by the rules the review reads it with: a candidate stored
    // unchecked would make every later listing of conflicts fail.
    try {
      // A missing candidate and an unreadable one end in the same message. The check comes before
      // the test for the note, so a broken event fails the page even when the note is not here.
      if (candidate == payload.end()) throw FormatError("Invalid conflict candidate");
      (void)repository._serverConflictVersion(*candidate, noteId);
    } catch (const FormatError&) {
      throw FormatError("Invalid conflict candidate");
    }
    // A note deleted forever here, or never received, has nothing to review;
    // failing would stop the feed at this page for good.
    if (!noteExists(db, noteId)) return;
    repository._cacheRemoteReferences(noteId, *candidate, downloads);
    // An event delivered again under the same conflict id is ignored and the first payload stays.
    db.prepare(
          "INSERT INTO sync_conflict_events (conflict_id, note_id, payload) VALUES (?, ?, ?) "
          "ON CONFLICT (conflict_id) DO NOTHING")
        .bind(1, conflictId)
        .bind(2, noteId)
        .bind(3, writeCompact(payload))
        .run();
  }
};

// Applies the changes in the order given and stores the cursor in the same transaction. If one
// change fails, the store and the cursor both stay where they were before the page, so no change
// is passed over.
void LocalNoteRepository::applySyncPage(const std::vector<Json>& changes, std::string_view nextCursor,
                                        const SyncDownloads& downloads) {
  // An empty cursor would lose the place in the feed, so it is refused before the transaction
  // starts.
  if (nextCursor.empty()) throw FormatError("Invalid sync cursor");
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    {
      sql::Statement binding = database.prepare("SELECT 1 FROM sync_binding WHERE singleton = 1");
      if (!binding.step()) throw StateError("Sync account is not bound");
    }
    SyncPage page{*this, database, downloads};
    for (const Json& change : changes) {
      const Json* payload = nullptr;
      if (change.is_object()) {
        const auto found = change.find("payload");
        if (found != change.end() && found->is_object()) payload = &*found;
      }
      // Checked before the kind, so a change without an object as payload fails with this message
      // whatever its kind.
      if (!payload) throw FormatError("Invalid sync change");
      const auto kind = change.find("kind");
      // The view points into the change. A missing kind or one that is not text becomes an empty
      // name and ends as unknown below.
      const std::string_view name =
          kind != change.end() && kind->is_string() ? std::string_view(kind->get_ref<const std::string&>()) : "";
      if (name == "note") {
        page.note(*payload);
      } else if (name == "tombstone") {
        page.tombstone(*payload);
      } else if (name == "conflict") {
        page.conflict(*payload);
      } else {
        // Skipping an unknown kind would move the cursor past a change that was never applied.
        throw FormatError("Unknown sync change kind");
      }
    }
    // Last, after the changes have gone through.
    database.prepare("UPDATE sync_binding SET cursor = ? WHERE singleton = 1").bind(1, nextCursor).run();
  });
}

// A deleted task counts too, through its tombstone: it still refers to the note.
bool LocalNoteRepository::_hasLinkedTaskRecord(std::string_view noteId) {
  sql::Statement query = db().prepare(
      "SELECT 1 FROM tasks WHERE note_id = ?1 UNION ALL SELECT 1 FROM task_tombstones WHERE note_id = ?1 LIMIT 1");
  query.bind(1, noteId);
  return query.step();
}

// Deletes the tasks linked to a note being purged, after checking them against the server's list.
// The server must have seen at least what this device knows; otherwise the purge would drop a task
// version the server did not take into account. A throw midway relies on the page's transaction to
// restore tasks already deleted.
void LocalNoteRepository::_retireLinkedTasks(std::string_view noteId, const Json& tombstone) {
  // Without linked tasks the list is not looked at, so a tombstone may come without one.
  if (!_hasLinkedTaskRecord(noteId)) return;
  const auto list = tombstone.find("linked_tasks");
  if (list == tombstone.end() || !list->is_array()) throw StateError("Linked tasks prevent note purge");
  std::map<std::string, std::int64_t> listed;
  for (const Json& entry : *list) {
    if (!entry.is_object() || !nonEmptyText(entry, "task_id") ||
        !_canonicalAttachmentId(textAt(entry, "task_id")) || !positiveRevision(entry, "revision")) {
      throw FormatError("Invalid linked task list");
    }
    // If a task is listed twice, the later entry counts.
    listed.insert_or_assign(textAt(entry, "task_id"), entry.find("revision")->get<std::int64_t>());
  }

  sql::Database& database = db();
  std::vector<std::string> taskIds;
  {
    // Live tasks come first, then tombstones, each group by row order. A task found in both is
    // taken once, as a live one.
    sql::Statement query = database.prepare(
        "SELECT task_id FROM (SELECT task_id, 0 AS source, rowid AS row FROM tasks WHERE note_id = ?1 "
        "UNION ALL SELECT task_id, 1, rowid FROM task_tombstones WHERE note_id = ?1 "
        "AND task_id NOT IN (SELECT task_id FROM tasks WHERE note_id = ?1)) ORDER BY source, row");
    query.bind(1, noteId);
    while (query.step()) taskIds.push_back(query.columnText(0));
  }
  // The two-argument MAX gives NULL if either side is NULL, so a missing row or revision is turned
  // into 0 first.
  sql::Statement known = database.prepare(
      "SELECT MAX(COALESCE((SELECT server_revision FROM tasks WHERE task_id = ?1), 0), "
      "COALESCE((SELECT server_revision FROM task_tombstones WHERE task_id = ?1), 0))");
  for (const std::string& taskId : taskIds) {
    known.bind(1, taskId);
    known.step();
    const std::int64_t knownRevision = known.columnInt64(0);
    // SQLite does not accept new bindings on a statement that was stepped and not reset, and the
    // loop binds it again for the next task.
    known.reset();
    const auto found = listed.find(taskId);
    // A task the server has confirmed must be listed. One with known revision 0 may be missing and
    // is deleted with the note.
    if (found == listed.end() && knownRevision > 0) throw FormatError("Linked task list is incomplete");
    // With 3 known here, a listed 2 is refused, while 3 or more is accepted.
    if (found != listed.end() && found->second < knownRevision) {
      throw FormatError("Linked task list is older than local");
    }
    repository_detail::deleteTaskRecords(database, taskId);
  }
}

// Gets the store ready to read the feed from its start again after the server lost part of its
// history. Queuing the notes first protects their text: while a note has a queued row, note()
// keeps incoming versions as candidates instead of applying them.
void LocalNoteRepository::prepareServerRollbackReplay(std::string_view resetCursor) {
  // Any cursor but the start would skip part of the feed while the known revisions are being
  // forgotten.
  if (resetCursor != kSyncStartCursor) throw FormatError("Unsafe sync reset cursor");
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    {
      sql::Statement binding = database.prepare("SELECT 1 FROM sync_binding WHERE singleton = 1");
      if (!binding.step()) throw StateError("Sync account is not bound");
    }
    std::vector<std::string> noteIds;
    {
      // Notes that already have a row are left out, so they are not queued twice and keep the pins
      // they have.
      sql::Statement query = database.prepare(
          "SELECT id FROM notes WHERE id NOT IN (SELECT note_id FROM sync_outbox) ORDER BY id");
      while (query.step()) noteIds.push_back(query.columnText(0));
    }
    for (const std::string& noteId : noteIds) _enqueueIn(database, noteId);
    // The old numbers no longer fit the server's history: kept, a known 9 would make note() skip a
    // replayed 4. Changes not yet pinned now start from 0.
    database.exec("DELETE FROM sync_note_state");
    database.prepare("UPDATE sync_binding SET cursor = ? WHERE singleton = 1").bind(1, resetCursor).run();
  });
}

}  // namespace corvadel
