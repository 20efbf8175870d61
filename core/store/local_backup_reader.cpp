/*
 * Reads a backup database into memory and checks its rows against each other on the way. read
 * turns away a missing file and the live database itself, opens the backup read-only and gives
 * both connections to a Reading. The identity check runs first because the schema version it
 * records decides which sections and columns are read. Notes come next, since tasks, attachments
 * and metadata are checked against their ids. The first failed check throws, so a caller gets the
 * full content or none.
 */
#include "core/store/local_backup_reader.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <unordered_map>

#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/document/paper_colors.h"
#include "core/store/attachment_storage.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/time.h"
#include "core/support/utf16.h"

namespace corvadel {

using repository_detail::columnsOf;
using repository_detail::contains;
using repository_detail::tableExists;

namespace {

// One message covers all the checks on a kind of row, so it tells which section failed but not
// which column.
constexpr const char* kIdentityFailed = "Backup identity or integrity failed";
constexpr const char* kNoteHeaderMismatch = "Backup note header mismatch";
constexpr const char* kInvalidTombstone = "Invalid backup task tombstone";
constexpr const char* kInvalidTaskLink = "Invalid backup task link";
constexpr const char* kInvalidTaskConflict = "Invalid backup task conflict";
constexpr const char* kInvalidTaskOutbox = "Invalid backup task outbox";
constexpr const char* kInvalidDeletionQueue = "Invalid backup task deletion queue";
constexpr const char* kInvalidTaskSyncConflict = "Invalid backup task sync conflict";
constexpr const char* kInvalidConflictCandidate = "Invalid backup task conflict candidate";
constexpr const char* kInvalidConflictDueTime = "Invalid backup task conflict due time";
constexpr const char* kInvalidTaskCandidate = "Invalid backup task candidate";
constexpr const char* kInvalidAttachmentReference = "Invalid backup attachment reference";
constexpr const char* kInvalidAttachment = "Invalid backup attachment";
constexpr const char* kMultipleBackupAccounts = "Backup contains multiple attachment accounts";
constexpr const char* kInvalidAttachmentOrder = "Invalid backup attachment order";
constexpr const char* kInvalidMetadataReference = "Invalid backup metadata reference";
constexpr const char* kInvalidPaperColor = "Invalid paper color";

// The version from which colours are stored by their current names.
constexpr int kCurrentColorsVersion = 5;
// For an older backup the attachment map stays empty, without even the empty lists that notes
// otherwise get.
constexpr int kFirstAttachmentVersion = 7;
// From this version a file without a reference may appear, provided it has an orphan time; in
// version 7 such a row fails the read.
constexpr int kFirstRemovedAttachmentVersion = 8;
// Older backups are read without touching a task table.
constexpr int kTaskVersion = 9;

// SQLite can store a value of another type than the column declares, and its text and integer
// reads convert silently. The stored type is therefore tested before the value is read, while it
// still describes the value as it was stored.
bool isText(const sql::Statement& row, int column) { return row.columnType(column) == SQLITE_TEXT; }
bool isInteger(const sql::Statement& row, int column) { return row.columnType(column) == SQLITE_INTEGER; }
bool isBlob(const sql::Statement& row, int column) { return row.columnType(column) == SQLITE_BLOB; }

bool nonEmptyText(const sql::Statement& row, int column) {
  return isText(row, column) && !row.columnText(column).empty();
}

// With a least of 0 this refuses -1, NULL and the text "5" alike.
bool integerAtLeast(const sql::Statement& row, int column, std::int64_t least) {
  return isInteger(row, column) && row.columnInt64(column) >= least;
}

bool notBlankText(const sql::Statement& row, int column) {
  return isText(row, column) && !text::trim(row.columnText(column)).empty();
}

// A task record held as JSON text in a backup column; a text that is not
// JSON fails with the row's message, the record reader with its own.
LocalTask taskFromText(const std::string& text, const char* rowMessage) {
  return LocalTask::fromJson(parseJsonStrict(text, rowMessage));
}

// Every other version of a task must agree with its source on both ids; the remaining fields may
// differ.
bool sameLink(const LocalTask& task, const std::string& taskId, const std::string& noteId) {
  return task.taskId() == taskId && task.noteId() == noteId;
}

std::int64_t singleInteger(sql::Database& db, const char* statement) {
  sql::Statement query = db.prepare(statement);
  query.step();
  return query.columnInt64(0);
}

// SQLite gives an empty file name for a database held in memory, which is reported here as no
// file.
std::optional<std::filesystem::path> liveFile(sql::Database& live) {
  sql::Statement query = live.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!query.step() || query.columnText(0).empty()) return std::nullopt;
  return std::filesystem::path(query.columnText(0));
}

// Resolving first makes relative paths, dot segments and symbolic links to one file compare equal.
// The error codes keep a failed resolution from throwing; it counts as not the same file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code failedA, failedB;
  const std::filesystem::path resolvedA = std::filesystem::weakly_canonical(a, failedA);
  const std::filesystem::path resolvedB = std::filesystem::weakly_canonical(b, failedB);
  return !failedA && !failedB && resolvedA == resolvedB;
}

// A JSON integer of 0 or more to which one can still be added.
bool revisionBelowMax(const Json& value) {
  // Parsed integers of 0 or more are held as unsigned, so the upper bound is tested here:
  // 9223372036854775806 passes and 9223372036854775807 does not, as adding one would overflow. A
  // negative number reaches the next line and fails there, and a fraction is no integer at all.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() < static_cast<std::uint64_t>(INT64_MAX);
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

// The task version a server-reported conflict proposes, from its payload.
LocalTask taskMutationCandidate(const Json& payload, const LocalTask& source) {
  // Gives null for an absent key, which keeps it apart from a key whose value is JSON null. The
  // pointers lead into payload and are valid only as long as it is.
  const auto field = [&](const char* key) -> const Json* {
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
  };
  const Json* taskId = field("task_id");
  const Json* noteId = field("note_id");
  const Json* title = field("title");
  const Json* completed = field("completed");
  const Json* expected = field("expected_revision");
  const Json* due = field("due_at");
  // Each pointer is tested before it is followed, so the order within each group matters. Only
  // due_at may be absent or null; the ids must equal those of the source task.
  const bool shaped = taskId && taskId->is_string() && *taskId == source.taskId() && noteId &&
                      noteId->is_string() && *noteId == source.noteId() && title && title->is_string() &&
                      completed && completed->is_boolean() && expected && revisionBelowMax(*expected) &&
                      (!due || due->is_null() || due->is_string());
  if (!shaped) throw FormatError(kInvalidConflictCandidate);
  // A payload without a due time reads as one without.
  std::optional<std::int64_t> dueAt;
  // A due time that is a string but does not parse has its own message, apart from the general one
  // for a badly shaped payload.
  if (due && due->is_string()) {
    dueAt = tryParseIso8601(due->get_ref<const std::string&>());
    if (!dueAt) throw FormatError(kInvalidConflictDueTime);
  }
  // The candidate is the revision that follows the one the change expected, so an
  // expected_revision of 4 gives revision 5. revisionBelowMax has made sure the addition fits. The
  // update time is taken over from the source task.
  return LocalTask(source.taskId(), source.noteId(), title->get<std::string>(), dueAt,
                   completed->get<bool>(), expected->get<std::int64_t>() + 1, source.updatedAt());
}

}  // namespace

// One pass over one backup. It borrows both connections, which must outlive it, and fills content_
// section by section. run moves content_ out at the end, so an object serves a single run.
class LocalBackupReader::Reading {
 public:
  Reading(sql::Database& backup, sql::Database& live) : backup_(backup), live_(live) {}

  LocalBackupContent run() {
    checkIdentity();
    readNotes();
    if (content_.schemaVersion >= kTaskVersion) readTasks();
    if (content_.schemaVersion >= kFirstAttachmentVersion) readAttachments();
    // A version 1 backup is read without its metadata table and leaves the metadata map empty.
    if (content_.schemaVersion >= 2) readMetadata();
    return std::move(content_);
  }

 private:
  void checkIdentity() {
    // Read before the condition below because both its bounds and the stored schema version need
    // it.
    const std::int64_t version = singleInteger(backup_, "PRAGMA user_version");
    // The cheap header values are tested first, so the integrity check, which goes through the
    // whole file, runs only on a database with the right application id and a known version.
    if (singleInteger(backup_, "PRAGMA application_id") != LocalNoteRepository::kApplicationId ||
        version < 1 || version > LocalBackupReader::kMaxVersion || !sql::integrityCheckPasses(backup_)) {
      throw FormatError(kIdentityFailed);
    }
    // The range check above keeps the value small enough for the narrower type.
    content_.schemaVersion = static_cast<int>(version);
  }

  void readNotes() {
    sql::Statement rows = backup_.prepare("SELECT id, revision, updated_at, payload FROM notes ORDER BY id");
    while (rows.step()) {
      // Types are settled before the payload is parsed, so a row with a wrong column type is a
      // header mismatch even when its JSON is broken too.
      if (!isText(rows, 0) || !isInteger(rows, 1) || !isText(rows, 2) || !isText(rows, 3)) {
        throw FormatError(kNoteHeaderMismatch);
      }
      // The record's own errors come first; a record that reads but does not
      // match its row is a header mismatch of the backup.
      LocalNote note =
          LocalNote::fromJson(parseJsonStrict(rows.columnText(3), repository_detail::kMalformedJson));
      // The columns repeat what the payload says and must agree with it. The update time is
      // compared as text, so another spelling of the same moment is refused; a note without one is
      // refused before the value is read.
      if (note.id() != rows.columnText(0) || note.revision() != rows.columnInt64(1) || !note.updatedAt() ||
          formatUtc(*note.updatedAt()) != rows.columnText(2)) {
        throw FormatError(kNoteHeaderMismatch);
      }
      // The id is taken before the note is moved into the list.
      content_.noteIds.insert(note.id());
      content_.notes.push_back(std::move(note));
    }
  }

  bool isBackupNote(const sql::Statement& row, int column) const {
    return isText(row, column) && content_.noteIds.count(row.columnText(column)) != 0;
  }

  // The pointer leads into a vector, so it may be used only once readTombstones has finished
  // adding to it.
  const BackupTaskTombstone* tombstoneOf(const std::string& taskId) const {
    const auto it = tombstoneIndex_.find(taskId);
    return it == tombstoneIndex_.end() ? nullptr : &content_.tombstones[it->second];
  }

  // Finds the version a task's other records are checked against: its row or, for a deleted task,
  // the tombstone's snapshot. A task with neither gives null, and callers then refuse the record.
  const LocalTask* sourceOf(const sql::Statement& row, int column) const {
    if (!isText(row, column)) return nullptr;
    const auto it = content_.taskSources.find(row.columnText(column));
    return it == content_.taskSources.end() ? nullptr : &it->second;
  }

  // Tombstones come first because task rows are checked against them and their snapshots join the
  // sources. The sources must be complete before the later steps look tasks up. alternateVersions
  // thus collects queued edits, then proposals from sync conflicts, then server candidates.
  void readTasks() {
    readTombstones();
    readTaskRows();
    readKeptVersions();
    readQueuedEdits();
    checkQueuedDeletions();
    readTaskSyncConflicts();
    readServerCandidates();
  }

  void readTombstones() {
    // The table is optional; without it no task counts as deleted.
    if (!tableExists(backup_, "task_tombstones")) return;
    sql::Statement rows = backup_.prepare(
        "SELECT task_id, note_id, server_revision, local_revision, deleted_at, snapshot "
        "FROM task_tombstones ORDER BY task_id");
    while (rows.step()) {
      // A NULL snapshot is allowed and leaves the tombstone without one. Other values must be JSON
      // text for the same task and note.
      std::optional<LocalTask> snapshot;
      if (!rows.isNull(5)) {
        if (!isText(rows, 5)) throw FormatError(kInvalidTombstone);
        snapshot = taskFromText(rows.columnText(5), kInvalidTombstone);
      }
      // The text tests stand before the comparisons that read those columns. Both revisions must
      // be 0 or more, though only the local one is carried into the content.
      const bool valid = isText(rows, 0) && isLowercaseUuid(rows.columnText(0)) && isBackupNote(rows, 1) &&
                         integerAtLeast(rows, 2, 0) && integerAtLeast(rows, 3, 0) && isText(rows, 4) &&
                         tryParseIso8601(rows.columnText(4)).has_value() &&
                         (!snapshot || sameLink(*snapshot, rows.columnText(0), rows.columnText(1)));
      if (!valid) throw FormatError(kInvalidTombstone);
      content_.tombstones.push_back(BackupTaskTombstone{rows.columnText(0), rows.columnText(1),
                                                        rows.columnInt64(3), rows.columnText(4),
                                                        std::move(snapshot)});
      tombstoneIndex_.emplace(content_.tombstones.back().taskId, content_.tombstones.size() - 1);
    }
  }

  void readTaskRows() {
    // server_revision follows the columns of TaskRow and is read below as column 7, so kColumns
    // must keep naming seven columns.
    sql::Statement rows = backup_.prepare(std::string("SELECT ") + TaskRow::kColumns +
                                          ", server_revision FROM tasks ORDER BY task_id");
    while (rows.step()) {
      LocalTask task = LocalTask::fromRow(TaskRow::read(rows, 0));
      const BackupTaskTombstone* tombstone = tombstoneOf(task.taskId());
      // A task may have both a row and a tombstone, but then the two must name the same note.
      if (content_.noteIds.count(task.noteId()) == 0 || !integerAtLeast(rows, 7, 0) ||
          (tombstone && tombstone->noteId != task.noteId())) {
        throw FormatError(kInvalidTaskLink);
      }
      content_.tasks.push_back(std::move(task));
    }
    // Snapshots are entered after the rows and replace them, so for a task with both, the snapshot
    // is the version that later records are checked against.
    for (const LocalTask& task : content_.tasks) content_.taskSources.insert_or_assign(task.taskId(), task);
    for (const BackupTaskTombstone& tombstone : content_.tombstones) {
      if (tombstone.snapshot) content_.taskSources.insert_or_assign(tombstone.taskId, *tombstone.snapshot);
    }
  }

  void readKeptVersions() {
    sql::Statement rows =
        backup_.prepare("SELECT task_id, incoming, current FROM task_local_conflicts ORDER BY id");
    while (rows.step()) {
      if (!isText(rows, 1) || !isText(rows, 2)) throw FormatError(kInvalidTaskConflict);
      LocalTask incoming = taskFromText(rows.columnText(1), kInvalidTaskConflict);
      LocalTask current = taskFromText(rows.columnText(2), kInvalidTaskConflict);
      // Both kept versions are parsed before the lookup, so a damaged record reports its own error
      // even when its task is unknown.
      const LocalTask* source = sourceOf(rows, 0);
      if (!source || !sameLink(incoming, source->taskId(), source->noteId()) ||
          !sameLink(current, source->taskId(), source->noteId())) {
        throw FormatError(kInvalidTaskConflict);
      }
      content_.keptVersions.push_back(
          BackupKeptTaskVersion{source->taskId(), std::move(incoming), std::move(current)});
    }
  }

  // Edits are read in the order they were queued. One whose task has a tombstone must pass the
  // same checks as the others and is then left out of the content.
  void readQueuedEdits() {
    sql::Statement rows = backup_.prepare(
        "SELECT task_id, local_revision, expected_revision, payload FROM task_outbox ORDER BY sequence");
    while (rows.step()) {
      if (!isText(rows, 3)) throw FormatError(kInvalidTaskOutbox);
      LocalTask edit = taskFromText(rows.columnText(3), kInvalidTaskOutbox);
      const LocalTask* source = sourceOf(rows, 0);
      // The payload's revision has to repeat the local_revision column, so an edit of revision 3
      // stored under 4 is refused.
      if (!source || !sameLink(edit, source->taskId(), source->noteId()) || !isInteger(rows, 1) ||
          edit.revision() != rows.columnInt64(1) || !integerAtLeast(rows, 2, 0)) {
        throw FormatError(kInvalidTaskOutbox);
      }
      // An edit of a task deleted afterwards has nothing left to restore.
      if (tombstoneOf(source->taskId())) continue;
      content_.alternateVersions.push_back(BackupAlternateTaskVersion{source->taskId(), std::move(edit)});
    }
  }

  // Adds nothing to the content. It only makes sure that each queued deletion has a lowercase
  // UUID, belongs to a task with a tombstone and expects a revision of 1 or more.
  void checkQueuedDeletions() {
    if (!tableExists(backup_, "task_delete_outbox")) return;
    sql::Statement rows =
        backup_.prepare("SELECT mutation_id, task_id, expected_revision FROM task_delete_outbox");
    while (rows.step()) {
      if (!isText(rows, 0) || !isLowercaseUuid(rows.columnText(0)) || !isText(rows, 1) ||
          !tombstoneOf(rows.columnText(1)) || !integerAtLeast(rows, 2, 1)) {
        throw FormatError(kInvalidDeletionQueue);
      }
    }
  }

  void readTaskSyncConflicts() {
    if (!tableExists(backup_, "task_sync_conflicts")) return;
    sql::Statement rows =
        backup_.prepare("SELECT task_id, payload FROM task_sync_conflicts ORDER BY conflict_id");
    while (rows.step()) {
      // The source is needed before the payload is read, because the candidate takes its ids and
      // update time from it.
      const LocalTask* source = sourceOf(rows, 0);
      if (!source || !isText(rows, 1)) throw FormatError(kInvalidTaskSyncConflict);
      const Json payload = parseJsonStrict(rows.columnText(1), kInvalidTaskSyncConflict);
      if (!payload.is_object()) throw FormatError(kInvalidTaskSyncConflict);
      content_.alternateVersions.push_back(
          BackupAlternateTaskVersion{source->taskId(), taskMutationCandidate(payload, *source)});
    }
  }

  void readServerCandidates() {
    if (!tableExists(backup_, "task_remote_candidates")) return;
    sql::Statement rows = backup_.prepare(
        "SELECT task_id, server_revision, payload FROM task_remote_candidates "
        "ORDER BY task_id, server_revision");
    while (rows.step()) {
      if (!isText(rows, 2)) throw FormatError(kInvalidTaskCandidate);
      const LocalTask* source = sourceOf(rows, 0);
      if (!source) throw FormatError(kInvalidTaskCandidate);
      const Json payload = parseJsonStrict(rows.columnText(2), kInvalidTaskCandidate);
      if (!payload.is_object()) throw FormatError(kInvalidTaskCandidate);
      // Unlike a sync conflict's payload, this one is a full server task with its own revision,
      // which must equal the server_revision column.
      LocalTask candidate = LocalTask::fromServerTask(payload);
      if (!sameLink(candidate, source->taskId(), source->noteId()) || !isInteger(rows, 1) ||
          candidate.revision() != rows.columnInt64(1)) {
        throw FormatError(kInvalidTaskCandidate);
      }
      content_.alternateVersions.push_back(
          BackupAlternateTaskVersion{source->taskId(), std::move(candidate)});
    }
  }

  // The file name and the content type as stored must be usable as they
  // are: the merge writes them into the store unchanged.
  static bool storableNames(const sql::Statement& rows, int filename, int contentType) {
    return notBlankText(rows, filename) && SqliteAttachmentStorage::validFilename(rows.columnText(filename)) &&
           notBlankText(rows, contentType);
  }

  // least is the smallest size allowed: the caller passes 0 for a referenced file and 1 for an
  // orphaned one, so an empty file passes only while a note refers to it.
  static bool soundBytes(const sql::Statement& rows, int data, int size, int sha256, std::int64_t least) {
    if (!isBlob(rows, data) || !isInteger(rows, size) || !isText(rows, sha256)) return false;
    const std::string bytes = rows.columnBlob(data);
    const std::int64_t sizeBytes = rows.columnInt64(size);
    // The digest is computed last, once the size is within bounds and equals the real length. A
    // blob of 3 bytes recorded as 4 is refused without being hashed.
    return sizeBytes >= least && sizeBytes <= SqliteAttachmentStorage::kMaxBytes &&
           sizeBytes == static_cast<std::int64_t>(bytes.size()) && rows.columnText(sha256) == sha256Hex(bytes);
  }

  void readAttachments() {
    // Without a value the store has neither files nor a sync binding, and the backup's account is
    // not compared with one.
    const std::optional<std::string> storeAccount = LocalBackupReader::storeAttachmentAccount(live_);
    // A link whose attachment is missing joins no row; counted before any
    // row is checked, since that check comes first.
    if (singleInteger(backup_, "SELECT COUNT(*) FROM note_attachments") !=
        singleInteger(backup_,
                      "SELECT COUNT(*) FROM attachments a JOIN note_attachments l "
                      "ON l.attachment_id = a.attachment_id")) {
      // With three links of which one names an absent attachment, the counts are 3 and 2.
      throw FormatError(kInvalidAttachmentReference);
    }

    // The names serve as column numbers, so their order must be that of the SELECT below; a column
    // added to one has to be added at the same place in the other.
    enum Column {
      attachmentId, accountId, noteId, filename, contentType, sizeBytes, sha256, data, orphanedAt,
      linked, linkAccount, linkNote, position
    };
    // The left join keeps attachments that have no link, which the first branch of the loop
    // handles. Ordering by note and position makes each note's list come out in its stored order.
    sql::Statement rows = backup_.prepare(
        "SELECT a.attachment_id, a.account_id, a.note_id, a.filename, a.content_type, a.size_bytes, "
        "a.sha256, a.data, a.orphaned_at, l.attachment_id IS NOT NULL, l.account_id, l.note_id, "
        "l.position FROM attachments a LEFT JOIN note_attachments l ON l.attachment_id = a.attachment_id "
        "ORDER BY a.note_id, l.position");
    std::set<std::string> accounts;
    // Held back here until the whole table has been read and found to belong to one account; only
    // then do the files enter the content.
    std::vector<std::pair<std::string, BackupAttachment>> found;  // by note id
    while (rows.step()) {
      // A file without a link is checked and its account counted, but it is not restored: it never
      // reaches found.
      if (rows.columnInt64(linked) == 0) {
        const bool removed = content_.schemaVersion >= kFirstRemovedAttachmentVersion &&
                             isText(rows, orphanedAt) && tryParseIso8601(rows.columnText(orphanedAt)) &&
                             nonEmptyText(rows, accountId) && soundBytes(rows, data, sizeBytes, sha256, 1) &&
                             storableNames(rows, filename, contentType);
        if (!removed) throw FormatError(kInvalidAttachment);
        accounts.insert(rows.columnText(accountId));
        continue;
      }
      // The link repeats the attachment's account and note, and both must match. When the store
      // has an account, the file must belong to that same one.
      const bool valid =
          nonEmptyText(rows, attachmentId) && isBackupNote(rows, noteId) && nonEmptyText(rows, accountId) &&
          (!storeAccount || rows.columnText(accountId) == *storeAccount) && isText(rows, linkAccount) &&
          rows.columnText(linkAccount) == rows.columnText(accountId) && isText(rows, linkNote) &&
          rows.columnText(linkNote) == rows.columnText(noteId) && soundBytes(rows, data, sizeBytes, sha256, 0) &&
          storableNames(rows, filename, contentType) && integerAtLeast(rows, position, 0);
      if (!valid) throw FormatError(kInvalidAttachment);
      accounts.insert(rows.columnText(accountId));
      BackupAttachment attachment{rows.columnText(attachmentId), rows.columnText(accountId),
                                  rows.columnText(filename),     rows.columnText(contentType),
                                  rows.columnInt64(sizeBytes),   rows.columnText(sha256),
                                  rows.columnBlob(data),         rows.columnInt64(position)};
      found.emplace_back(rows.columnText(noteId), std::move(attachment));
    }
    // Orphaned files count too, so one left over from a second account is enough to refuse the
    // backup.
    if (accounts.size() > 1) throw FormatError(kMultipleBackupAccounts);

    // Indexing the map creates an empty list, so a note without files has an entry as well.
    for (const std::string& id : content_.noteIds) content_.attachments[id];
    for (auto& [owner, attachment] : found) content_.attachments[owner].push_back(std::move(attachment));
    for (const auto& [id, list] : content_.attachments) {
      if (list.size() > static_cast<std::size_t>(SqliteAttachmentStorage::kMaxPerNote)) {
        throw FormatError(kInvalidAttachmentOrder);
      }
      std::set<std::int64_t> positions;
      for (const BackupAttachment& attachment : list) {
        // Positions must differ within a note but may have gaps: 0, 2, 5 passes, while 1, 1 does
        // not.
        if (!positions.insert(attachment.position).second) throw FormatError(kInvalidAttachmentOrder);
      }
    }
  }

  void readMetadata() {
    const int version = content_.schemaVersion;
    // From version 6 the table may or may not have the tags column. Its presence decides for board
    // as well, as the two are selected together.
    const bool labels = version >= 6 && contains(columnsOf(backup_, "note_metadata"), "tags");
    std::string select = "SELECT note_id, color, status, status_at, ";
    // Columns an older version lacks are replaced by constants, so each value has the same place
    // in every version. Version 4 selects pinned from the table and NULL for the reminder, board
    // and tags.
    select += version >= 3 ? "pinned, " : "0, ";
    select += version >= 6 ? "reminder_at, " : "NULL, ";
    select += labels ? "board, tags" : "NULL, NULL";
    select += " FROM note_metadata ORDER BY note_id";
    sql::Statement rows = backup_.prepare(select);
    // The row as the store's metadata reader expects it, the colour in its
    // current name and every other value as the backup holds it.
    sql::Statement converted = backup_.prepare("SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7");
    while (rows.step()) {
      // A second row for the same note is refused here, so it cannot overwrite the first.
      if (!isBackupNote(rows, 0) || content_.metadata.count(rows.columnText(0)) != 0) {
        throw FormatError(kInvalidMetadataReference);
      }
      if (!isText(rows, 1)) throw FormatError(kInvalidPaperColor);
      std::string color = rows.columnText(1);
      // Before version 5 the stored name is translated; from then on it must already be a current
      // one.
      if (version < kCurrentColorsVersion) {
        color = PaperColors::fromLegacy(color);
      } else if (!PaperColors::isPaperColor(color)) {
        throw FormatError(kInvalidPaperColor);
      }
      // SQLite does not accept new bindings on a statement that has been stepped until it is
      // reset.
      converted.reset();
      converted.clearBindings();
      converted.bind(1, color);
      // Copies each value with its SQLite type, so NULL stays NULL and the store's reader judges
      // the value as stored. Column and parameter numbers agree because note_id takes column 0 and
      // parameters start at 1.
      for (int column = 2; column <= 7; ++column) {
        const int rc = sqlite3_bind_value(converted.handle(), column, sqlite3_column_value(rows.handle(), column));
        if (rc != SQLITE_OK) sql::throwSqliteError(backup_.handle(), rc);
      }
      // Produces the row that _parseMetadata then reads from column 0 on.
      converted.step();
      content_.metadata.insert_or_assign(rows.columnText(0), LocalNoteRepository::_parseMetadata(converted, 0));
    }
  }

  sql::Database& backup_;
  sql::Database& live_;
  LocalBackupContent content_;
  // Task id -> its place in content_.tombstones.
  std::unordered_map<std::string, std::size_t> tombstoneIndex_;
};

// The account of the stored files goes before the sync binding, which is asked only when there are
// no files. No value means that neither names one.
std::optional<std::string> LocalBackupReader::storeAttachmentAccount(sql::Database& live) {
  {
    // Two rows are enough to tell a single account from several.
    sql::Statement accounts = live.prepare("SELECT DISTINCT account_id FROM attachments LIMIT 2");
    if (accounts.step()) {
      // Copied before the second step, which moves the statement off this row.
      std::string account = accounts.columnText(0);
      if (accounts.step()) throw FormatError("Multiple attachment accounts in profile");
      return account;
    }
  }
  sql::Statement binding = live.prepare("SELECT account_id FROM sync_binding WHERE singleton = 1");
  if (binding.step()) return binding.columnText(0);
  return std::nullopt;
}

LocalBackupContent LocalBackupReader::read(const std::filesystem::path& path, sql::Database& live) {
  if (!std::filesystem::exists(path)) {
    throw std::filesystem::filesystem_error("Backup does not exist",
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // Checked before the backup is opened. A live database without a file has nothing to compare, so
  // the test is skipped for it.
  if (const std::optional<std::filesystem::path> own = liveFile(live); own && sameFile(path, *own)) {
    throw ArgumentError("path", "Cannot restore the live database into itself");
  }
  // Opened read-only so that reading a backup cannot change it.
  sql::Database backup = sql::Database::open(path, SQLITE_OPEN_READONLY);
  LocalBackupContent content = Reading(backup, live).run();
  // The statements were locals of the reading methods and ended with them, so none is still open
  // on this connection.
  backup.close();
  return content;
}

}  // namespace corvadel
