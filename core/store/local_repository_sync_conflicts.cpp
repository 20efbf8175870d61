// Sync statuses and note conflicts: the versions kept beside a note read for
// review, keeping both, merging, and the record of each settlement until
// the server has it.
#include <set>

#include "core/document/paper_colors.h"
#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/utf16.h"

namespace corvadel {

using repository_detail::hasOutboxRow;
using repository_detail::kCopyTitleUnits;
using repository_detail::kMalformedJson;
using repository_detail::setServerRevision;

namespace {

// Shared by the cases where a review has gone stale: no conflict with the id, more than one, or a
// note saved again since a merge was planned.
constexpr const char* kUnavailable = "Conflict is no longer available";

// `sql` must have one placeholder, for `value`; a single row is enough for true.
bool exists(sql::Database& db, const char* sql, std::string_view value) {
  sql::Statement query = db.prepare(sql);
  query.bind(1, value);
  return query.step();
}

// The note's newest kept server version: its revision and payload.
struct NewestCandidate {
  std::int64_t revision;
  Json payload;
};

// Kept versions can pile up for a note, and the highest server revision wins. Empty when none is
// kept, which callers must handle; a saved payload that does not parse fails the call instead of
// counting as none.
std::optional<NewestCandidate> newestCandidate(sql::Database& db, std::string_view noteId) {
  sql::Statement query = db.prepare(
      "SELECT server_revision, payload FROM sync_remote_candidates WHERE note_id = ? "
      "ORDER BY server_revision DESC LIMIT 1");
  query.bind(1, noteId);
  if (!query.step()) return std::nullopt;
  return NewestCandidate{query.columnInt64(0),
                         parseJsonStrict(query.columnText(1), "Invalid saved sync conflict version")};
}

// A deletion notice is told from a version by its string `purged_at`, together with the matching
// note id and an integer revision. Anything else, including a payload that is no object, gives
// false and is then read as a version by the caller.
bool isTombstone(const Json& payload, std::string_view noteId) {
  if (!payload.is_object()) return false;
  const auto note = payload.find("note_id");
  const auto purgedAt = payload.find("purged_at");
  const auto revision = payload.find("revision");
  return note != payload.end() && note->is_string() && note->get_ref<const std::string&>() == noteId &&
         purgedAt != payload.end() && purgedAt->is_string() && revision != payload.end() &&
         revision->is_number_integer();
}

// Exactly one review may have the id; none or two both throw. The result points into `reviews`, so
// the caller has to keep that vector alive while using it.
const SyncConflictReview& reviewOf(const std::vector<SyncConflictReview>& reviews, std::string_view conflictId) {
  const SyncConflictReview* found = nullptr;
  for (const SyncConflictReview& review : reviews) {
    if (review.conflictId != conflictId) continue;
    if (found) throw StateError(kUnavailable);
    found = &review;
  }
  if (!found) throw StateError(kUnavailable);
  return *found;
}

// Records the outcome for the server and removes the event, so the conflict is no longer listed. A
// resolution already recorded for the id is kept, and the new one is ignored. The two statements
// belong together, so callers run this inside their transaction.
void settle(sql::Database& db, std::string_view conflictId, const char* resolution) {
  db.prepare(
        "INSERT INTO sync_conflict_resolutions (conflict_id, resolution) VALUES (?, ?) "
        "ON CONFLICT (conflict_id) DO NOTHING")
      .bind(1, conflictId)
      .bind(2, resolution)
      .run();
  db.prepare("DELETE FROM sync_conflict_events WHERE conflict_id = ?").bind(1, conflictId).run();
}

// The note's queued changes and kept server versions go; it is based on
// `serverRevision` from now on.
void rebase(sql::Database& db, std::string_view noteId, std::int64_t serverRevision) {
  setServerRevision(db, noteId, serverRevision);
  db.prepare("DELETE FROM sync_outbox WHERE note_id = ?").bind(1, noteId).run();
  db.prepare("DELETE FROM sync_remote_candidates WHERE note_id = ?").bind(1, noteId).run();
}

}  // namespace

// Turns a saved payload into a version that can be shown and adopted, checking every field again
// on the way. A missing or non-string note id, title, color or status throws, as does a payload
// saved for another note.
SyncConflictVersion LocalNoteRepository::_serverConflictVersion(const Json& payload,
                                                               std::string_view noteId) const {
  constexpr const char* kInvalidVersion = "Invalid saved sync conflict version";
  constexpr const char* kInvalidReferences = "Invalid conflict attachment references";
  if (!payload.is_object()) throw FormatError(kInvalidVersion);
  // Returns a reference into `payload`, so the strings are valid as long as the payload is.
  const auto text = [&](const char* key) -> const std::string& {
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) throw FormatError(kInvalidVersion);
    return found->get_ref<const std::string&>();
  };
  if (text("note_id") != noteId) throw FormatError(kInvalidVersion);
  const std::string& title = text("title");
  // Valid UTF-8 is tested first, so the length is measured on well-formed text. The limit counts
  // UTF-16 units: an emoji outside the basic plane takes two.
  if (!text::isValidUtf8(title) || text::utf16Length(title) > LocalNote::kMaxTitleLength) {
    throw FormatError(kInvalidVersion);
  }
  const std::string& wireColor = text("color");
  const std::string& statusName = text("status");
  std::string color = PaperColors::fromLegacy(wireColor);
  const std::optional<LocalNoteStatus> status = localNoteStatusFromName(statusName);
  // An unknown status fails the version; no default is put in its place.
  if (!status) throw FormatError("Invalid saved sync conflict metadata");

  std::vector<std::string> attachmentIds;
  // A missing list means no files, but a list that is present as null fails, since null is not an
  // array.
  if (const auto found = payload.find("attachment_ids"); found != payload.end()) {
    if (!found->is_array() || found->size() > static_cast<std::size_t>(SqliteAttachmentStorage::kMaxPerNote)) {
      throw FormatError(kInvalidReferences);
    }
    for (const Json& id : *found) {
      if (!id.is_string() || !_canonicalAttachmentId(id.get_ref<const std::string&>())) {
        throw FormatError(kInvalidReferences);
      }
      attachmentIds.push_back(id.get<std::string>());
    }
  }
  if (std::set<std::string>(attachmentIds.begin(), attachmentIds.end()).size() != attachmentIds.size()) {
    throw FormatError("Duplicate conflict attachments");
  }
  const auto document = payload.find("document");
  // A payload without a document hands JSON null to `fromJson`, which decides what to do with it.
  NoteDocument body = NoteDocument::fromJson(document == payload.end() ? Json() : *document);

  // No status time is read from the payload. A status other than active gets the current time, so
  // the same payload read twice can give two different times.
  const std::optional<std::int64_t> statusAt =
      *status == LocalNoteStatus::active ? std::nullopt : std::optional<std::int64_t>(clock().nowMicros());
  return SyncConflictVersion{title, std::move(body), LocalNoteMetadata(std::move(color), *status, statusAt),
                             std::move(attachmentIds)};
}

// Gives every note one status, and the first rule that fits wins: needs attention, then saved on
// device if the store is unbound, then waiting if a change is queued, then the comparison in
// `settledSyncStatus`. `syncStatusFor` applies the same order to one note, so a change to the
// rules has to be made in both.
std::map<std::string, NoteSyncStatus> LocalNoteRepository::listSyncStatuses() {
  sql::Database& database = db();
  const bool bound = database.prepare("SELECT 1 FROM sync_binding").step();
  // Each table is read once: a note-by-note lookup in an unindexed queue is
  // quadratic in a store whose notes are all waiting to sync.
  auto idsOf = [&database](const char* sql) {
    std::set<std::string, std::less<>> ids;
    sql::Statement rows = database.prepare(sql);
    while (rows.step()) ids.insert(rows.columnText(0));
    return ids;
  };
  // One sign is enough: a queued change marked with a conflict, a server version kept aside, or a
  // saved conflict event.
  std::set<std::string, std::less<>> attention =
      idsOf("SELECT note_id FROM sync_outbox WHERE conflict_id IS NOT NULL");
  attention.merge(idsOf("SELECT note_id FROM sync_remote_candidates"));
  attention.merge(idsOf("SELECT note_id FROM sync_conflict_events"));
  // Left empty for an unbound store, where the loop decides on the binding before it looks at the
  // queue.
  const std::set<std::string, std::less<>> queued = bound ? idsOf("SELECT note_id FROM sync_outbox")
                                                          : std::set<std::string, std::less<>>{};
  std::vector<std::string> noteIds;
  {
    sql::Statement notes = database.prepare("SELECT id FROM notes ORDER BY id");
    while (notes.step()) noteIds.push_back(notes.columnText(0));
  }
  // A bound store compares every note's files with what the server accepted:
  // those tables too are read once, not queried note by note. The files stay
  // stored ids until a note is compared, so an id that cannot be turned into
  // a server id fails the listing only where the comparison needs it.
  std::map<std::string, std::vector<std::string>, std::less<>> files;
  std::map<std::string, std::string, std::less<>> accepted;
  std::set<std::string, std::less<>> known;
  if (bound) {
    // Read in position order because the comparison is made on the text of the whole list, where
    // [a, b] and [b, a] differ.
    sql::Statement rows =
        database.prepare("SELECT note_id, attachment_id FROM note_attachments ORDER BY note_id, position");
    while (rows.step()) files[rows.columnText(0)].push_back(rows.columnText(1));
    sql::Statement refs = database.prepare("SELECT note_id, attachment_ids FROM sync_attachment_refs");
    while (refs.step()) accepted.emplace(refs.columnText(0), refs.columnText(1));
    known = idsOf("SELECT note_id FROM sync_note_state");
  }
  std::map<std::string, NoteSyncStatus> statuses;
  for (const std::string& noteId : noteIds) {
    // This stays the answer for a note with a queued change in a bound store, which none of the
    // branches below handles.
    NoteSyncStatus status = NoteSyncStatus::waitingToSync;
    // Tested before the binding, so a conflict shows even when the store is not bound.
    if (attention.count(noteId)) {
      status = NoteSyncStatus::needsAttention;
    } else if (!bound) {
      status = NoteSyncStatus::savedOnDevice;
    } else if (!queued.count(noteId)) {
      std::vector<std::string> present;
      if (const auto stored = files.find(noteId); stored != files.end()) {
        for (const std::string& id : stored->second) present.push_back(_serverAttachmentId(id));
      }
      const auto refs = accepted.find(noteId);
      // A null pointer says that no accepted list was recorded, which differs from a recorded
      // empty list.
      status = settledSyncStatus(present, refs != accepted.end() ? &refs->second : nullptr, known.count(noteId) > 0);
    }
    statuses.emplace(noteId, status);
  }
  return statuses;
}

// Decides between the last statuses for a note that has no conflict and no queued change in a
// bound store; callers rule those out first. `present` must be in server form and list order.
// Without an accepted list, a note with no files matches and a note with one file waits to sync.
NoteSyncStatus LocalNoteRepository::settledSyncStatus(const std::vector<std::string>& present,
                                                      const std::string* acceptedRefs, bool known) {
  const bool match = acceptedRefs ? *acceptedRefs == repository_detail::attachmentIdsText(present) : present.empty();
  if (!match) return NoteSyncStatus::waitingToSync;
  // The files agree, but without a server state row the server is not known to have the note, so
  // it counts as saved on the device.
  return known ? NoteSyncStatus::synced : NoteSyncStatus::savedOnDevice;
}

// The single-note counterpart of `listSyncStatuses`, querying by note where that one reads whole
// tables. An id with no note gives saved on device instead of an error.
NoteSyncStatus LocalNoteRepository::syncStatusFor(std::string_view noteId) {
  sql::Database& database = db();
  auto any = [&database, noteId](const char* sql) { return database.prepare(sql).bind(1, noteId).step(); };
  if (!any("SELECT 1 FROM notes WHERE id = ?")) return NoteSyncStatus::savedOnDevice;
  // The queue has no index by note: it is read once, for both of its questions.
  bool queued = false;
  bool marked = false;
  {
    // Each queued change yields 1 or 0 for its conflict mark. A row of either kind makes the note
    // queued, and a single 1 makes it marked.
    sql::Statement own = database.prepare("SELECT conflict_id IS NOT NULL FROM sync_outbox WHERE note_id = ?");
    own.bind(1, noteId);
    while (own.step()) {
      queued = true;
      marked = marked || own.columnInt64(0) != 0;
    }
  }
  // Comes before the binding test, as in `listSyncStatuses`, so a conflict is reported for an
  // unbound store too.
  if (marked || any("SELECT 1 FROM sync_remote_candidates WHERE note_id = ?") ||
      any("SELECT 1 FROM sync_conflict_events WHERE note_id = ?")) {
    return NoteSyncStatus::needsAttention;
  }
  if (!database.prepare("SELECT 1 FROM sync_binding").step()) return NoteSyncStatus::savedOnDevice;
  if (queued) return NoteSyncStatus::waitingToSync;
  const std::vector<std::string> present = _attachmentIdsFor(database, noteId);
  std::optional<std::string> accepted;
  {
    sql::Statement refs = database.prepare("SELECT attachment_ids FROM sync_attachment_refs WHERE note_id = ?");
    refs.bind(1, noteId);
    if (refs.step()) accepted = refs.columnText(0);
  }
  return settledSyncStatus(present, accepted ? &*accepted : nullptr,
                           any("SELECT 1 FROM sync_note_state WHERE note_id = ?"));
}

SyncConflictVersion LocalNoteRepository::_localConflictVersion(const LocalNote& note) {
  return SyncConflictVersion{note.title(), note.document(), metadataFor(note.id()),
                             _attachmentIdsFor(db(), note.id())};
}

std::vector<SyncConflictReview> LocalNoteRepository::listSyncConflicts() { return _listSyncConflicts(); }

// Builds the reviews for the public listing and for keeping both and merging, which call it inside
// their own transaction so that they act on what is stored at that moment. One malformed event or
// candidate fails the whole call, so no conflict is left out silently.
std::vector<SyncConflictReview> LocalNoteRepository::_listSyncConflicts() {
  constexpr const char* kInvalidEvent = "Invalid saved sync conflict event";
  sql::Database& database = db();
  struct EventRow {
    std::string conflictId, noteId, payload;
  };
  // The events are copied out first, so the event query is finished before the loop runs its own
  // queries for each row.
  std::vector<EventRow> rows;
  {
    sql::Statement events =
        database.prepare("SELECT conflict_id, note_id, payload FROM sync_conflict_events ORDER BY conflict_id");
    while (events.step()) rows.push_back(EventRow{events.columnText(0), events.columnText(1), events.columnText(2)});
  }
  std::vector<SyncConflictReview> reviews;
  for (const EventRow& row : rows) {
    const Json event = parseJsonStrict(row.payload, kInvalidEvent);
    // The ids in the payload must agree with the row's columns. A missing key reads as null, which
    // equals no string, so it fails here as well.
    if (!event.is_object() || event.value("conflict_id", Json()) != Json(row.conflictId) ||
        event.value("note_id", Json()) != Json(row.noteId)) {
      throw FormatError(kInvalidEvent);
    }
    const auto candidate = event.find("candidate");
    // A missing candidate is passed on as null and refused there. The event's version is checked
    // even when this device's own change was refused and the local note is shown in its place.
    SyncConflictVersion eventVersion =
        _serverConflictVersion(candidate == event.end() ? Json() : *candidate, row.noteId);

    const std::optional<LocalNote> local = load(row.noteId);
    // A queued change with this conflict id means the refused version is this device's own, and
    // the note still holds its text. Otherwise the refused version is the one in the event.
    sql::Statement own = database.prepare("SELECT 1 FROM sync_outbox WHERE conflict_id = ? AND note_id = ?");
    own.bind(1, row.conflictId).bind(2, row.noteId);
    const bool ownChangeQueued = own.step();
    if (ownChangeQueued && !local) throw FormatError("Missing local conflict version");

    if (ownChangeQueued) {
      // Starts without an accepted version. If no server version is kept yet it stays that way,
      // and `keepBothSyncConflict` then asks for another sync.
      SyncConflictReview review{row.conflictId, row.noteId, true, _localConflictVersion(*local), std::nullopt,
                                false, local->revision()};
      if (const std::optional<NewestCandidate> newest = newestCandidate(database, row.noteId)) {
        // A tombstone is recognised before it could be read as a version.
        if (isTombstone(newest->payload, row.noteId)) {
          review.serverPurged = true;
        } else {
          review.acceptedVersion = _serverConflictVersion(newest->payload, row.noteId);
        }
      }
      reviews.push_back(std::move(review));
    } else {
      // Here the roles are reversed: the event holds the refused version, and the note as it
      // stands is the accepted one. If the note is gone, both the accepted version and the local
      // revision stay empty.
      std::optional<SyncConflictVersion> mine;
      if (local) mine = _localConflictVersion(*local);
      reviews.push_back(SyncConflictReview{row.conflictId, row.noteId, false, std::move(eventVersion),
                                           std::move(mine), false,
                                           local ? std::optional<std::int64_t>(local->revision()) : std::nullopt});
    }
  }
  return reviews;
}

// Replaces the note's text, color, status and files with the accepted version. It neither clears
// the queue nor records the server revision; callers run `rebase` afterwards, in the same
// transaction.
void LocalNoteRepository::_adoptServerVersion(const SyncConflictReview& review) {
  sql::Database& database = db();
  const std::optional<LocalNote> stored = load(review.noteId);
  if (!stored || !review.acceptedVersion) throw StateError("Server version is no longer available");
  const SyncConflictVersion& accepted = *review.acceptedVersion;
  // The local revision counts on from the stored one, so 4 becomes 5 whatever the server's number
  // is. A merge planned against revision 4 is then refused as out of date.
  repository_detail::writeNoteRow(database, LocalNote(review.noteId, accepted.title, accepted.document,
                                                      stored->revision() + 1, clock().nowMicros()));
  const LocalNoteMetadata current = metadataFor(review.noteId);
  std::optional<std::string> statusAt;
  if (accepted.metadata.statusAt()) statusAt = formatUtc(*accepted.metadata.statusAt());
  std::optional<std::string> reminderAt;
  if (current.reminderAt()) reminderAt = formatUtc(*current.reminderAt());
  // The update part names only color, status and status time, so pin, reminder, board and tags
  // keep their local values. They are bound for the case where the note has no metadata row yet.
  database
      .prepare(
          "INSERT INTO note_metadata (note_id, color, status, status_at, pinned, reminder_at, board, tags) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (note_id) DO UPDATE SET color = excluded.color, "
          "status = excluded.status, status_at = excluded.status_at")
      .bind(1, review.noteId)
      .bind(2, accepted.metadata.color())
      .bind(3, localNoteStatusName(accepted.metadata.status()))
      .bindOptional(4, statusAt)
      .bind(5, current.pinned() ? 1 : 0)
      .bindOptional(6, reminderAt)
      .bindOptional(7, current.board())
      .bind(8, writeCompact(Json(current.tags())))
      .run();
  // The files come from the local store, where they were put when the version was kept aside.
  // Linking them also orphans what the accepted version does not list.
  _linkRemoteAttachments(review.noteId, accepted.attachmentIds,
                         _cachedAttachments(review.noteId, accepted.attachmentIds));
}

// Gives the copy its own rows with new ids, since an attachment row belongs to one note. The
// originals must still be stored when this runs.
void LocalNoteRepository::_copyConflictAttachments(std::string_view noteId, std::string_view copyId,
                                                   const std::vector<std::string>& attachmentIds) {
  sql::Database& database = db();
  const std::string account = attachmentAccount();
  std::vector<std::string> copied;
  for (const std::string& id : attachmentIds) {
    const NoteAttachment file = attachmentForUpload(noteId, id);
    const std::string copyAttachmentId = _newMutationId();
    database
        .prepare(
            "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, size_bytes, "
            "sha256, data, orphaned_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)")
        .bind(1, account)
        .bind(2, copyAttachmentId)
        .bind(3, copyId)
        .bind(4, file.filename)
        .bind(5, file.contentType)
        .bind(6, file.sizeBytes)
        .bind(7, sha256Hex(file.data))
        .bindBlob(8, file.data)
        .run();
    // The position is the number already copied, so the files get 0, 1, 2 and keep the order of
    // `attachmentIds`. The link follows at once, which is why the row above is inserted without an
    // orphan mark.
    database
        .prepare("INSERT INTO note_attachments (account_id, note_id, attachment_id, position) VALUES (?, ?, ?, ?)")
        .bind(1, account)
        .bind(2, copyId)
        .bind(3, copyAttachmentId)
        .bind(4, static_cast<std::int64_t>(copied.size()))
        .run();
    copied.push_back(copyAttachmentId);
  }
  // Puts the new ids into the copy's queued creation, the change with no expected revision. With
  // no files to copy, it writes an empty list.
  database.prepare("UPDATE sync_outbox SET attachment_ids = ? WHERE note_id = ? AND expected_revision IS NULL")
      .bind(1, repository_detail::attachmentIdsText(copied))
      .bind(2, copyId)
      .run();
}

// Saves the refused version as a new note and returns that note's id. If the refused change was
// this device's own, the original then takes the server's state, or is deleted if the server
// purged it.
std::string LocalNoteRepository::keepBothSyncConflict(std::string_view conflictId) {
  if (conflictId.empty()) throw FormatError("Missing conflict ID");
  // The write lock is taken at the start, so no other connection can change the conflict between
  // reading the review and settling it.
  return sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    const std::vector<SyncConflictReview> reviews = _listSyncConflicts();
    const SyncConflictReview& review = reviewOf(reviews, conflictId);
    if (!review.acceptedVersion && !review.serverPurged) {
      throw StateError("Sync again to load both complete versions");
    }

    // A surrogate pair the cut would split goes whole.
    const std::string& refusedTitle = review.refusedVersion.title;
    // The cut is made before the suffix is added, so " (conflict copy)" stays whole however long
    // the title is.
    const std::string copyTitle = text::utf16Prefix(refusedTitle.empty() ? "Untitled" : refusedTitle, kCopyTitleUnits) +
                                  " (conflict copy)";
    std::string copyId = _newMutationId();
    while (exists(database, "SELECT 1 FROM notes WHERE id = ?", copyId)) copyId = _newMutationId();
    _insertRestored(database, copyId, copyTitle, review.refusedVersion.document, review.refusedVersion.metadata);
    // The copy has to be complete before the original is touched, because the branch below can
    // delete the attachments it is made from.
    _copyConflictAttachments(review.noteId, copyId, review.refusedVersion.attachmentIds);

    // When the refused change came from elsewhere, the original and its queue are left alone; the
    // copy and the settlement are enough.
    if (review.ownChangeQueued) {
      const std::optional<NewestCandidate> newest = newestCandidate(database, review.noteId);
      if (!newest) throw StateError("Server version is no longer available");
      if (review.serverPurged) {
        // Linked tasks are dealt with while the note's rows still exist. The note itself is
        // deleted last, after the rows that refer to it.
        _retireLinkedTasks(review.noteId, newest->payload);
        for (const char* sql : {"DELETE FROM note_metadata WHERE note_id = ?",
                                "DELETE FROM note_attachments WHERE note_id = ?",
                                "DELETE FROM attachments WHERE note_id = ?",
                                "DELETE FROM sync_attachment_refs WHERE note_id = ?", "DELETE FROM notes WHERE id = ?"}) {
          database.prepare(sql).bind(1, review.noteId).run();
        }
      } else {
        _adoptServerVersion(review);
      }
      // Uses the revision read before the candidates were deleted. It is recorded for a purged
      // note too.
      rebase(database, review.noteId, newest->revision);
    }
    settle(database, conflictId, "kept_both");
    return copyId;
  });
}

// Replaces the note with the merged text, on top of the server's version, and queues it.
// `localRevision` is the revision the merge was planned against, taken from the review; a mismatch
// throws and nothing is written.
void LocalNoteRepository::mergeSyncConflict(std::string_view conflictId, const NoteDocument& document,
                                            std::string_view title, std::optional<std::int64_t> localRevision) {
  if (conflictId.empty()) throw FormatError("Missing conflict ID");
  // Checked before the transaction opens, so a bad title never takes the write lock.
  if (!text::isValidUtf8(title) || text::utf16Length(title) > LocalNote::kMaxTitleLength) {
    throw FormatError("Title is too long");
  }
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    const std::vector<SyncConflictReview> reviews = _listSyncConflicts();
    const SyncConflictReview& review = reviewOf(reviews, conflictId);
    // Planned against another text: a save since then must not be overwritten.
    if (review.localRevision != localRevision) throw StateError(kUnavailable);
    if (!review.canMerge()) throw StateError("Use Keep both for this conflict");
    const std::optional<NewestCandidate> newest = newestCandidate(database, review.noteId);
    if (!newest) throw StateError("Server version is no longer available");

    // The order matters. Adopting brings in the server's color, status and files, and `rebase`
    // then empties the queue and sets the base revision. Only after that is the merged text
    // written and queued; queued earlier, it would be deleted with the old changes.
    _adoptServerVersion(review);
    rebase(database, review.noteId, newest->revision);
    // Loaded again because adopting raised the revision. From a stored 4, the adopted version is 5
    // and the merged text 6.
    const LocalNote adopted = *load(review.noteId);
    repository_detail::writeNoteRow(database, LocalNote(review.noteId, std::string(title), document,
                                                        adopted.revision() + 1, clock().nowMicros()));
    _enqueueIn(database, review.noteId);
    settle(database, conflictId, "merged");
  });
}

// Settlements still to be sent. Reading does not remove them, so they are returned again until
// `acknowledgeConflictResolution` is called for each.
std::vector<SyncConflictResolution> LocalNoteRepository::pendingConflictResolutions() {
  sql::Statement query =
      db().prepare("SELECT conflict_id, resolution FROM sync_conflict_resolutions ORDER BY conflict_id");
  std::vector<SyncConflictResolution> resolutions;
  while (query.step()) resolutions.push_back(SyncConflictResolution{query.columnText(0), query.columnText(1)});
  return resolutions;
}

// An id that is not recorded deletes nothing and is no error, so acknowledging twice does no harm.
void LocalNoteRepository::acknowledgeConflictResolution(std::string_view conflictId) {
  db().prepare("DELETE FROM sync_conflict_resolutions WHERE conflict_id = ?").bind(1, conflictId).run();
}

// Removes events without recording a resolution, as the server has already settled them. Returns
// how many were deleted: an id given twice counts once, because the second lookup finds no event.
std::int64_t LocalNoteRepository::dropServerResolvedConflicts(const std::vector<std::string>& conflictIds) {
  return sql::immediateTransaction(db(), [&](sql::Transaction& tx) -> std::int64_t {
    sql::Database& database = tx.db();
    std::int64_t dropped = 0;
    for (const std::string& conflictId : conflictIds) {
      sql::Statement event = database.prepare("SELECT note_id FROM sync_conflict_events WHERE conflict_id = ?");
      event.bind(1, conflictId);
      // An unknown id is skipped, and so is an event whose note has a queued change, because that
      // change may be the refused one and still needs the user's choice. The note id is read only
      // after `step` has found a row.
      if (!event.step() || hasOutboxRow(database, event.columnText(0))) continue;
      database.prepare("DELETE FROM sync_conflict_events WHERE conflict_id = ?").bind(1, conflictId).run();
      ++dropped;
    }
    return dropped;
  });
}

// Returns all task conflicts, including those with a resolution. A payload that does not parse
// fails the whole listing.
std::vector<Json> LocalNoteRepository::taskSyncConflicts() {
  sql::Statement query = db().prepare(
      "SELECT conflict_id, task_id, payload, current_revision, resolution FROM task_sync_conflicts "
      "ORDER BY conflict_id");
  std::vector<Json> conflicts;
  while (query.step()) {
    Json entry = Json::object();
    entry["conflict_id"] = query.columnText(0);
    entry["task_id"] = query.columnText(1);
    entry["candidate"] = parseJsonStrict(query.columnText(2), kMalformedJson);
    // SQL null becomes JSON null, so a missing revision can be told from revision 0.
    entry["current_revision"] = query.isNull(3) ? Json() : Json(query.columnInt64(3));
    entry["resolution"] = query.isNull(4) ? Json() : Json(query.columnText(4));
    conflicts.push_back(std::move(entry));
  }
  return conflicts;
}

}  // namespace corvadel
