// Pushing this device's note changes: the sync binding, the backfills, the
// next queued change with its pinned server revision, attachment bytes for
// upload, and what the server answered.
#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/support/json.h"

namespace corvadel {

using repository_detail::hasOutboxRow;
using repository_detail::kMalformedJson;
using repository_detail::knownServerRevision;

namespace repository_detail {

// Gives a JSON list with no spaces, so two ids become ["x","y"] and an empty list becomes [].
std::string attachmentIdsText(const std::vector<std::string>& serverIds) {
  return writeCompact(Json(serverIds));
}

// Nothing returned means no server revision was recorded for the note, which is kept apart from a
// recorded 0: nextSyncMutation() treats both as 0, while purgeRevision() and the page code test
// for the missing case.
std::optional<std::int64_t> knownServerRevision(sql::Database& db, std::string_view noteId) {
  sql::Statement query = db.prepare("SELECT server_revision FROM sync_note_state WHERE note_id = ?");
  query.bind(1, noteId);
  if (!query.step()) return std::nullopt;
  return query.columnInt64(0);
}

// Overwrites without comparing, so a caller must rule out older revisions first.
void setServerRevision(sql::Database& db, std::string_view noteId, std::int64_t serverRevision) {
  db.prepare(
        "INSERT INTO sync_note_state (note_id, server_revision) VALUES (?, ?) "
        "ON CONFLICT (note_id) DO UPDATE SET server_revision = excluded.server_revision")
      .bind(1, noteId)
      .bind(2, serverRevision)
      .run();
}

void setAcceptedAttachmentIds(sql::Database& db, std::string_view noteId,
                              const std::vector<std::string>& serverIds) {
  db.prepare(
        "INSERT INTO sync_attachment_refs (note_id, attachment_ids) VALUES (?, ?) "
        "ON CONFLICT (note_id) DO UPDATE SET attachment_ids = excluded.attachment_ids")
      .bind(1, noteId)
      .bind(2, attachmentIdsText(serverIds))
      .run();
}

// Rows marked with a conflict count too, since conflict_id is not looked at: a note waiting for a
// conflict to be settled still has unsent text.
bool hasOutboxRow(sql::Database& db, std::string_view noteId) {
  sql::Statement query = db.prepare("SELECT 1 FROM sync_outbox WHERE note_id = ? LIMIT 1");
  query.bind(1, noteId);
  return query.step();
}

}  // namespace repository_detail

namespace {

std::optional<std::string> boundAccount(sql::Database& db) {
  sql::Statement query = db.prepare("SELECT account_id FROM sync_binding WHERE singleton = 1");
  if (!query.step()) return std::nullopt;
  return query.columnText(0);
}

// The attachment ids of a queued row: a JSON list of texts.
std::vector<std::string> queuedAttachmentIds(const std::string& text) {
  constexpr const char* kInvalid = "Invalid queued attachment references";
  // Broken JSON, a value that is not a list and a list entry that is not text end in the same
  // message, so callers see one kind of failure.
  const Json ids = parseJsonStrict(text, kInvalid);
  if (!ids.is_array()) throw FormatError(kInvalid);
  std::vector<std::string> result;
  for (const Json& id : ids) {
    if (!id.is_string()) throw FormatError(kInvalid);
    result.push_back(id.get<std::string>());
  }
  return result;
}

}  // namespace

// The first call stores the identity, a repeat with the same pair writes nothing, and a different
// pair is refused. The checks and the insert share one transaction, so a refusal leaves the store
// as it was.
void LocalNoteRepository::bindSync(std::string_view serverOrigin, std::string_view accountId) {
  if (serverOrigin.empty() || accountId.empty()) throw FormatError("Invalid sync identity");
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    {
      // Files still marked 'local' have no account yet and may be bound to any; one file of a
      // different account is enough to refuse. This runs before the binding is read, so it also
      // applies to a repeated call.
      sql::Statement foreign = database.prepare(
          "SELECT 1 FROM attachments WHERE account_id <> ? AND account_id <> 'local' LIMIT 1");
      foreign.bind(1, accountId);
      if (foreign.step()) throw StateError("Attachments belong to another sync account");
    }
    sql::Statement binding =
        database.prepare("SELECT server_origin, account_id FROM sync_binding WHERE singleton = 1");
    if (binding.step()) {
      // Leaves the lambda with nothing written, so the cursor of an existing binding survives a
      // repeated call.
      if (binding.columnText(0) == serverOrigin && binding.columnText(1) == accountId) return;
      throw StateError("This note profile is bound to another sync account or server");
    }
    database.prepare("INSERT INTO sync_binding (singleton, server_origin, account_id, cursor) VALUES (1, ?, ?, NULL)")
        .bind(1, serverOrigin)
        .bind(2, accountId)
        .run();
  });
}

namespace {

// Queues the notes that match the filter once per account and returns how many there were. The
// table name and filter are joined into the SQL text, so they must be fixed strings from the code,
// never input; the account is bound as a parameter.
std::int64_t runBackfill(sql::Database& db, const char* markerTable, const char* noteFilter,
                         void (*enqueue)(sql::Database&, std::string_view)) {
  return sql::immediateTransaction(db, [&](sql::Transaction& tx) -> std::int64_t {
    sql::Database& database = tx.db();
    const std::optional<std::string> account = boundAccount(database);
    // No marker is written while unbound, so a later call after bindSync() still does the work.
    if (!account) return 0;
    {
      sql::Statement done =
          database.prepare(std::string("SELECT 1 FROM ") + markerTable + " WHERE account_id = ?");
      done.bind(1, *account);
      if (done.step()) return 0;
    }
    std::vector<std::string> noteIds;
    {
      // The join drops metadata rows whose note is gone. The ids are collected and the query
      // closed before enqueue starts writing.
      sql::Statement query = database.prepare(
          std::string("SELECT m.note_id FROM note_metadata m JOIN notes n ON n.id = m.note_id WHERE ") +
          noteFilter + " ORDER BY m.note_id");
      while (query.step()) noteIds.push_back(query.columnText(0));
    }
    for (const std::string& noteId : noteIds) enqueue(database, noteId);
    // Written even when no note matched, and in the same transaction as the queued rows: if
    // enqueue throws, the marker is lost with them and the next call starts again.
    database.prepare(std::string("INSERT INTO ") + markerTable + " (account_id) VALUES (?)")
        .bind(1, *account)
        .run();
    return static_cast<std::int64_t>(noteIds.size());
  });
}

}  // namespace

std::int64_t LocalNoteRepository::queueReminderBackfill() {
  return runBackfill(db(), "sync_reminder_backfill", "m.reminder_at IS NOT NULL", &_enqueueIn);
}

std::int64_t LocalNoteRepository::queueLabelBackfill() {
  // Compares the stored text, so it relies on an empty tag list being written as exactly []
  // without spaces.
  return runBackfill(db(), "sync_label_backfill", "(m.board IS NOT NULL OR m.tags <> '[]')", &_enqueueIn);
}

std::optional<SyncPendingMutation> LocalNoteRepository::nextSyncMutation(
    const std::set<std::string>& skipNoteIds) {
  // Immediate because taking a change may write its pinned revision, and reading the known
  // revision and storing it must not be split by another writer.
  return sql::immediateTransaction(db(), [&](sql::Transaction& tx) -> std::optional<SyncPendingMutation> {
    sql::Database& database = tx.db();
    // The skip set is applied here rather than spliced into the SQL.
    sql::Statement heads = database.prepare(
        "SELECT o.sequence, o.mutation_id, o.note_id, o.payload, o.attachment_ids, o.expected_revision "
        "FROM sync_outbox o WHERE o.conflict_id IS NULL AND NOT EXISTS (SELECT 1 FROM sync_outbox p "
        "WHERE p.note_id = o.note_id AND p.sequence < o.sequence) ORDER BY o.sequence");
    // The query yields a note's oldest row, and only if that row has no conflict. With rows 1 (a,
    // conflicted), 2 (b) and 3 (a), it yields just row 2: row 3 is not the oldest of a, so a later
    // change cannot overtake the one in conflict.
    while (heads.step()) {
      std::string noteId = heads.columnText(2);
      if (skipNoteIds.contains(noteId)) continue;

      SyncPendingMutation change;
      const std::int64_t sequence = heads.columnInt64(0);
      change.mutationId = heads.columnText(1);
      change.noteId = std::move(noteId);
      const std::string payload = heads.columnText(3);
      const std::string attachmentIds = heads.columnText(4);
      if (heads.isNull(5)) {
        // The first time a change is taken, its expected revision is fixed in the row, with 0 for
        // a note the server has not confirmed. A retry then sends the same expectation: pinned at
        // 3, it stays 3 even if the known revision moves to 7.
        change.expectedRevision = knownServerRevision(database, change.noteId).value_or(0);
        database.prepare("UPDATE sync_outbox SET expected_revision = ? WHERE sequence = ?")
            .bind(1, change.expectedRevision)
            .bind(2, sequence)
            .run();
      } else {
        change.expectedRevision = heads.columnInt64(5);
      }
      // Parsed after the pin but inside the transaction, so an unreadable payload or attachment
      // list throws and takes the pin back.
      change.payload = parseJsonStrict(payload, kMalformedJson);
      if (!change.payload.is_object()) throw FormatError(kMalformedJson);
      change.attachmentIds = queuedAttachmentIds(attachmentIds);
      return change;
    }
    return std::nullopt;
  });
}

// Takes the id in the server's form and searches the note's files for the stored id that maps to
// it, as a file may be stored under a local id.
NoteAttachment LocalNoteRepository::attachmentForUpload(std::string_view noteId,
                                                        std::string_view attachmentId) {
  if (!_canonicalAttachmentId(attachmentId)) throw FormatError("Invalid attachment ID");
  sql::Database& database = db();
  const std::string account = attachmentAccount();
  std::vector<std::string> matches;
  {
    sql::Statement ids = database.prepare("SELECT attachment_id FROM attachments WHERE account_id = ? AND note_id = ?");
    ids.bind(1, account).bind(2, noteId);
    while (ids.step()) {
      std::string id = ids.columnText(0);
      if ((_canonicalAttachmentId(id) || _legacyAttachmentId(id)) && _serverAttachmentId(id) == attachmentId) {
        matches.push_back(std::move(id));
      }
    }
  }
  // No match means the bytes are gone, and two matches would leave it open which bytes to send;
  // both are refused.
  if (matches.size() != 1) throw StateError("Queued attachment bytes are unavailable");

  sql::Statement row = database.prepare(
      "SELECT filename, content_type, size_bytes, sha256, data FROM attachments WHERE attachment_id = ?");
  row.bind(1, matches.front());
  row.step();
  NoteAttachment file;
  // The caller gets back the server's form it asked for, not the stored id found above.
  file.attachmentId = std::string(attachmentId);
  file.filename = row.columnText(0);
  file.contentType = row.columnText(1);
  file.data = row.columnBlob(4);
  // Compares the bytes with the recorded size and hash and throws on a difference, so damaged data
  // is not uploaded.
  SqliteAttachmentStorage::_checkedBytes(file.data, row.columnInt64(2), row.columnText(3));
  file.sizeBytes = static_cast<std::int64_t>(file.data.size());
  return file;
}

void LocalNoteRepository::acknowledgeSyncMutation(const SyncPendingMutation& change,
                                                  std::int64_t serverRevision) {
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    {
      sql::Statement row = database.prepare(
          "SELECT note_id, expected_revision, conflict_id FROM sync_outbox WHERE mutation_id = ?");
      row.bind(1, change.mutationId);
      // The row must still be the change that was sent: same note, already pinned, same
      // expectation, no conflict. The server must answer exactly one higher, so expected 4 accepts
      // 5 but not 4 or 6. The INT64_MAX test stands before the addition to keep it from
      // overflowing.
      const bool matches = row.step() && row.columnText(0) == change.noteId && !row.isNull(1) &&
                           row.columnInt64(1) == change.expectedRevision && row.isNull(2) &&
                           change.expectedRevision >= 0 && change.expectedRevision < INT64_MAX &&
                           serverRevision == change.expectedRevision + 1;
      if (!matches) throw StateError("Invalid sync acknowledgement");
    }
    // Recording the revision and deleting the row belong together: the note's next row then
    // becomes its oldest and is pinned to this revision when taken.
    repository_detail::setServerRevision(database, change.noteId, serverRevision);
    database.prepare("DELETE FROM sync_outbox WHERE mutation_id = ?").bind(1, change.mutationId).run();
    repository_detail::setAcceptedAttachmentIds(database, change.noteId, change.attachmentIds);
  });
}

void LocalNoteRepository::retainSyncConflict(const SyncPendingMutation& change, std::string_view conflictId,
                                             std::int64_t currentRevision) {
  if (conflictId.empty() || currentRevision < 0) throw FormatError("Invalid sync conflict");
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    {
      // A row that already has a conflict is not found here, so the first conflict id stands.
      sql::Statement row =
          database.prepare("SELECT note_id FROM sync_outbox WHERE mutation_id = ? AND conflict_id IS NULL");
      row.bind(1, change.mutationId);
      if (!row.step() || row.columnText(0) != change.noteId) {
        throw StateError("Pending mutation changed during sync");
      }
    }
    // The row is marked, not deleted. As the oldest of its note, it holds back later changes in
    // nextSyncMutation().
    database.prepare("UPDATE sync_outbox SET conflict_id = ? WHERE mutation_id = ?")
        .bind(1, conflictId)
        .bind(2, change.mutationId)
        .run();
  });
}

SyncSnapshot LocalNoteRepository::syncSnapshot() {
  sql::Database& database = db();
  SyncSnapshot snapshot;
  {
    // Counts rows, not notes, including those waiting behind a conflicted one.
    sql::Statement pending = database.prepare("SELECT COUNT(*) FROM sync_outbox WHERE conflict_id IS NULL");
    pending.step();
    snapshot.pending = pending.columnInt64(0);
  }
  {
    // UNION removes duplicates, so a note found in several of the three tables counts once.
    sql::Statement conflicted = database.prepare(
        "SELECT COUNT(*) FROM (SELECT note_id FROM sync_outbox WHERE conflict_id IS NOT NULL "
        "UNION SELECT note_id FROM sync_remote_candidates UNION SELECT note_id FROM sync_conflict_events)");
    conflicted.step();
    snapshot.conflicted = conflicted.columnInt64(0);
  }
  sql::Statement binding = database.prepare("SELECT cursor FROM sync_binding WHERE singleton = 1");
  // The cursor is empty both for an unbound store and for a bound one that has taken no page yet.
  if (binding.step()) snapshot.cursor = binding.columnOptionalText(0);
  return snapshot;
}

// Returns the last revision confirmed by the server, and only for a note in Trash with nothing
// left to send. A queued row, conflicted or not, means the server's version differs from the one
// here.
std::int64_t LocalNoteRepository::purgeRevision(std::string_view noteId) {
  if (!load(noteId)) throw StateError("Memo is unavailable");
  if (metadataFor(noteId).status() != LocalNoteStatus::trash) throw StateError("Move the memo to Trash first");
  sql::Database& database = db();
  const std::optional<std::int64_t> revision = knownServerRevision(database, noteId);
  if (hasOutboxRow(database, noteId) || !revision || *revision <= 0) {
    throw StateError("Sync this memo before deleting it forever");
  }
  return *revision;
}

}  // namespace corvadel
