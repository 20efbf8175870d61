// Attachments: the repository's writes around the attachment storage, Undo of
// a removal, the file names of every note, and the pruning of files removed
// long ago.
#include <sqlite3.h>
#include <algorithm>
#include <filesystem>

#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/support/json.h"
#include "core/support/utf16.h"

namespace corvadel {

namespace {

// One message covers an id without a row, a file of another note or account, and a file that is
// still listed.
constexpr const char* kUnavailableForUndo = "Removed file is unavailable for Undo";

// Whether a stored list of server-form ids may still name `serverId`: a list
// that cannot be read counts as naming it, so that nothing is deleted on a
// guess.
bool mayName(const std::string& listText, const std::string& serverId) {
  Json list;
  try {
    list = parseJsonStrict(listText, "unreadable");
  } catch (const FormatError&) {
    return true;
  }
  if (!list.is_array()) return true;
  for (const Json& each : list) {
    // An element that is not a string ends the search as a match, so `["other", 7]` names every
    // id. The comparison is by exact text, so serverId must already be in server form.
    if (!each.is_string() || each.get_ref<const std::string&>() == serverId) return true;
  }
  return false;
}

// Binds `value` to the single parameter of `sql` and steps once; whether a first row exists is the
// whole answer.
bool anyRow(sql::Database& db, const char* sql, std::string_view value) {
  sql::Statement query = db.prepare(sql);
  query.bind(1, value);
  return query.step();
}

}  // namespace

// Built on the first call from this repository's database and clock, then reused, so the returned
// reference is good only while attachmentStorage_ holds that object.
SqliteAttachmentStorage& LocalNoteRepository::attachmentStorage() {
  sql::Database& database = db();
  if (!attachmentStorage_) attachmentStorage_ = std::make_unique<SqliteAttachmentStorage>(database, clock());
  return *attachmentStorage_;
}

// Files already stored decide the account, before the sync binding does. A profile whose files
// belong to acct-1 therefore stays with acct-1 even if the binding later says acct-2.
std::string LocalNoteRepository::attachmentAccount() {
  sql::Database& database = db();
  {
    // Two rows are enough to tell one account from several. Removed files count too, because the
    // query does not look at orphaned_at.
    sql::Statement accounts = database.prepare("SELECT DISTINCT account_id FROM attachments LIMIT 2");
    if (accounts.step()) {
      std::string account = accounts.columnText(0);
      if (accounts.step()) throw FormatError("Multiple attachment accounts in profile");
      return account;
    }
  }
  sql::Statement binding = database.prepare("SELECT account_id FROM sync_binding WHERE singleton = 1");
  if (binding.step()) return binding.columnText(0);
  return "local";
}

// The file and its outbox row are written in one transaction, so neither is committed alone. The
// enqueue comes second because the queued row carries the note's ids as they stand after the
// change.
void LocalNoteRepository::addNoteAttachment(std::string_view noteId, std::string_view bytes,
                                            std::string_view filename, std::string_view contentType) {
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    attachmentStorage().putAttachment(attachmentAccount(), noteId, bytes, filename, contentType);
    _enqueueIn(tx.db(), noteId);
  });
}

// Removal takes the file off the list but leaves its row, stamped in orphaned_at, for
// restoreNoteAttachment to find until pruning deletes it.
void LocalNoteRepository::removeNoteAttachment(std::string_view noteId, std::string_view attachmentId) {
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    attachmentStorage().removeAttachment(attachmentAccount(), noteId, attachmentId);
    _enqueueIn(tx.db(), noteId);
  });
}

void LocalNoteRepository::restoreNoteAttachment(std::string_view noteId, std::string_view attachmentId,
                                                std::int64_t index) {
  if (index < 0) throw RangeError("Attachment index must not be negative");
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    const std::string account = attachmentAccount();
    {
      // The lookup is by id alone; account, note and the orphaned_at mark are compared below. A
      // NULL mark means the file was not removed, so there is nothing to undo.
      sql::Statement file = database.prepare(
          "SELECT account_id, note_id, size_bytes, sha256, data, orphaned_at FROM attachments "
          "WHERE attachment_id = ?");
      file.bind(1, attachmentId);
      if (!file.step()) throw StateError(kUnavailableForUndo);
      // The columns are read before the second step below, which moves the statement off this row.
      // That step finding another row means the id is ambiguous, and the restore is refused.
      const bool usable = file.columnText(0) == account && file.columnText(1) == noteId && !file.isNull(5);
      const std::int64_t sizeBytes = file.columnInt64(2);
      const std::string sha256 = file.columnText(3);
      const std::string data = file.columnBlob(4);
      if (file.step() || !usable) throw StateError(kUnavailableForUndo);
      // Checked on its own because a row with no bytes could still carry a size and hash that
      // agree with having none.
      if (data.empty()) throw FormatError("Attachment integrity check failed");
      SqliteAttachmentStorage::_checkedBytes(data, sizeBytes, sha256);
    }

    std::vector<std::int64_t> positions;
    {
      sql::Statement query = database.prepare(
          "SELECT position FROM note_attachments WHERE account_id = ? AND note_id = ? ORDER BY position");
      query.bind(1, account).bind(2, noteId);
      while (query.step()) positions.push_back(query.columnInt64(0));
    }
    // Checked before the first write: a list already holding kMaxPerNote files has no room for one
    // more.
    if (static_cast<std::int64_t>(positions.size()) >= SqliteAttachmentStorage::kMaxPerNote) {
      throw FormatError("Attachment count limit reached");
    }
    // `index` counts places in the list, while `target` is a stored position. With positions {0,
    // 1}, index 1 gives target 1, index 5 gives 1 + 1 = 2, and an empty list gives 0.
    std::int64_t target = 0;
    if (index < static_cast<std::int64_t>(positions.size())) {
      target = positions[static_cast<std::size_t>(index)];
    } else if (!positions.empty()) {
      target = positions.back() + 1;
    }

    // From the top down, so that no two references ever share a position.
    sql::Statement shift = database.prepare(
        "UPDATE note_attachments SET position = position + 1 "
        "WHERE account_id = ? AND note_id = ? AND position = ?");
    // With positions {0, 1, 2} and target 1, 2 becomes 3 and then 1 becomes 2, which leaves 1 free
    // for the insert. When the target lies past the end, nothing moves.
    for (auto it = positions.rbegin(); it != positions.rend() && *it >= target; ++it) {
      shift.bind(1, account).bind(2, noteId).bind(3, *it);
      shift.run();
      shift.reset();
    }

    database
        .prepare(
            "INSERT INTO note_attachments (account_id, note_id, attachment_id, position) "
            "VALUES (?, ?, ?, ?)")
        .bind(1, account)
        .bind(2, noteId)
        .bind(3, attachmentId)
        .bind(4, target)
        .run();
    // Clearing the mark also takes the file out of reach of pruneOrphanAttachments, which selects
    // only rows where it is set.
    database.prepare("UPDATE attachments SET orphaned_at = NULL WHERE attachment_id = ?")
        .bind(1, attachmentId)
        .run();
    _enqueueIn(database, noteId);
  });
}

// Notes without files have no entry in the map. One bad row throws and discards everything
// gathered so far, so callers get a full index or none.
std::map<std::string, std::vector<std::string>> LocalNoteRepository::listAttachmentNamesByNote() {
  const std::string account = attachmentAccount();
  // A reference counts only if its file row agrees on both account and note; others drop out of
  // the join.
  sql::Statement query = db().prepare(
      "SELECT r.note_id, a.filename FROM note_attachments r "
      "JOIN attachments a ON a.attachment_id = r.attachment_id "
      "WHERE r.account_id = ?1 AND a.account_id = ?1 AND a.note_id = r.note_id "
      "ORDER BY r.note_id, r.position");
  query.bind(1, account);
  std::map<std::string, std::vector<std::string>> names;
  while (query.step()) {
    std::string name = query.columnText(1);
    std::vector<std::string>& list = names[query.columnText(0)];
    // The length is measured in UTF-16 units, not bytes. The size test runs before the push, so a
    // list may reach kMaxPerNote names but not pass it.
    if (name.empty() || !text::isValidUtf8(name) ||
        text::utf16Length(name) > SqliteAttachmentStorage::kMaxFilenameLength ||
        static_cast<std::int64_t>(list.size()) >= SqliteAttachmentStorage::kMaxPerNote) {
      throw FormatError("Invalid attachment index");
    }
    list.push_back(std::move(name));
  }
  return names;
}

// Collects the unreferenced removed files, orders them by age, and deletes those that no sync
// record may still need, up to kPruneBatch per call. Returns how many were deleted; no note is
// queued.
std::int64_t LocalNoteRepository::pruneOrphanAttachments() {
  const std::int64_t cutoff = clock().nowMicros() - kOrphanKeptMicros;
  return sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    const std::string account = attachmentAccount();

    struct Candidate {
      std::string id;
      std::string noteId;
      // The stored text is kept beside the parsed instant because the DELETE matches on it
      // exactly.
      std::string orphanedAt;
      std::optional<std::int64_t> instant;  // none: unreadable, never pruned
    };
    std::vector<Candidate> candidates;
    {
      sql::Statement query = database.prepare(
          "SELECT a.attachment_id, a.note_id, a.orphaned_at FROM attachments a "
          "WHERE a.account_id = ? AND a.orphaned_at IS NOT NULL AND NOT EXISTS "
          "(SELECT 1 FROM note_attachments r WHERE r.attachment_id = a.attachment_id)");
      query.bind(1, account);
      while (query.step()) {
        std::string orphanedAt = query.columnText(2);
        const std::optional<std::int64_t> instant = tryParseIso8601(orphanedAt);
        candidates.push_back(Candidate{query.columnText(0), query.columnText(1), std::move(orphanedAt), instant});
      }
    }
    // Oldest instant first: the stored text drops three zero fraction digits,
    // so it does not sort as the times do and a batch could take newer files.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      // Files with a readable time come first. Past this line both instants are present or both
      // are missing, and two missing ones compare equal, so the next line never dereferences an
      // empty one.
      if (a.instant.has_value() != b.instant.has_value()) return a.instant.has_value();
      if (a.instant != b.instant) return *a.instant < *b.instant;
      return a.id < b.id;
    });

    sql::Statement outbox = database.prepare("SELECT attachment_ids FROM sync_outbox WHERE note_id = ?");
    sql::Statement accepted =
        database.prepare("SELECT attachment_ids FROM sync_attachment_refs WHERE note_id = ?");
    // The DELETE repeats the conditions of the selection, so a row goes only if its mark is
    // unchanged and still no note refers to it.
    sql::Statement remove = database.prepare(
        "DELETE FROM attachments WHERE account_id = ?1 AND attachment_id = ?2 AND orphaned_at = ?3 "
        "AND NOT EXISTS (SELECT 1 FROM note_attachments WHERE attachment_id = ?2)");

    std::int64_t total = 0;
    for (const Candidate& candidate : candidates) {
      // Only deletions count towards the batch, so files that are skipped cannot use it up and
      // hold back later ones.
      if (total >= kPruneBatch) break;
      // A file removed exactly at the cutoff is still kept.
      if (!candidate.instant || *candidate.instant >= cutoff) continue;
      // An id in neither form has no server form to look for in the lists, so its file is kept.
      if (!_canonicalAttachmentId(candidate.id) && !_legacyAttachmentId(candidate.id)) continue;
      const std::string serverId = _serverAttachmentId(candidate.id);
      // Any remote candidate or conflict event of the note keeps its files, without reading what
      // the row's payload names.
      if (anyRow(database, "SELECT 1 FROM sync_remote_candidates WHERE note_id = ?", candidate.noteId) ||
          anyRow(database, "SELECT 1 FROM sync_conflict_events WHERE note_id = ?", candidate.noteId)) {
        continue;
      }
      bool named = false;
      // Once one list may name the file, the remaining rows are not read, but each statement is
      // still reset for the next candidate.
      for (sql::Statement* lists : {&outbox, &accepted}) {
        lists->bind(1, candidate.noteId);
        while (!named && lists->step()) named = mayName(lists->columnText(0), serverId);
        lists->reset();
      }
      if (named) continue;

      remove.bind(1, account).bind(2, candidate.id).bind(3, candidate.orphanedAt);
      remove.run();
      remove.reset();
      total += database.changes();
    }
    return total;
  });
}

void LocalNoteRepository::closeKeepingLog() {
  if (!db_) return;
  sqlite3* handle = db_->handle();
  // SQLite gives null or an empty name for a database without a file. The log size then counts as
  // 0 and the first branch is taken.
  const char* file = sqlite3_db_filename(handle, "main");
  std::error_code error;
  const std::uintmax_t logBytes =
      file && *file ? std::filesystem::file_size(std::string(file) + "-wal", error) : 0;
  // A log this connection does not fold in is read whole by the next
  // connection that opens the file, and while it lives no checkpoint can
  // restart it; so only a small one is left, and a larger one is folded in
  // and removed by this close.
  if (!error && logBytes <= kKeptLogBytes) {
    // Tells SQLite to skip the checkpoint it would otherwise run when the last connection closes.
    const int rc = sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (rc != SQLITE_OK) sql::throwSqliteError(handle, rc);
  } else {
    // The fold syncs the file before the log is emptied. Cut to nothing
    // rather than removed, the log keeps its folder entry: a new one would
    // cost a folder sync at the next write.
    int persist = 1;
    const int rc = sqlite3_file_control(handle, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (rc != SQLITE_OK) sql::throwSqliteError(handle, rc);
    // Closing applies this limit to the log that the persist flag keeps, which cuts it to zero
    // bytes.
    db().exec("PRAGMA journal_size_limit = 0");
  }
  // Both branches only set how the connection closes, so this call has to come after them.
  close();
}

}  // namespace corvadel
