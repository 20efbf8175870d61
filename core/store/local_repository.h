// The note store: one SQLite file ("notes.db") holding every note with its
// metadata, the change outbox that sync sends, and the tables of the
// attachment, task and sync code.
//
// A LocalNoteRepository owns one connection to that file. It is opened for a
// single operation and closed right after it; nothing is cached between
// operations, so every open sees what other windows, processes and the sync
// client left behind. Opening recognises the file, upgrades an older schema
// after making a verified copy of it, and brings the schema to the current
// version; on an already current file it costs a handful of statements.
//
// Threading: a repository belongs to one thread at a time and is never shared;
// separate threads and processes use separate repositories on the same file.
// SQLite orders them: write-ahead log, a 15 s busy time-out, and every write
// one "BEGIN IMMEDIATE" transaction that either commits whole or leaves the
// file as it was.
//
// Failures: FormatError, StateError, UnsupportedError and LocalRevisionConflict
// with fixed English messages; SQLite failures as SqliteError, unchanged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/document/local_note.h"
#include "core/store/local_task.h"
#include "core/store/pending_task_changes.h"
#include "core/document/note_metadata.h"
#include "core/store/attachment_storage.h"
#include "core/store/sync_records.h"
#include "core/support/flat_map.h"
#include "core/support/errors.h"
#include "core/support/sqlite.h"
#include "core/support/time.h"

namespace corvadel {

// A save carried a revision other than the stored one. Raised after the store
// has kept both versions (the stored note stays as it was).
class LocalRevisionConflict : public Error {
 public:
  LocalRevisionConflict() : Error("A newer note revision exists; both versions were kept.") {}
};

// Counts for the settings screen.
struct LocalStorageSummary {
  std::int64_t activeNotes = 0;      // notes without a metadata row count as active
  std::int64_t archivedNotes = 0;
  std::int64_t trashedNotes = 0;
  std::int64_t attachmentCount = 0;  // attached files still referenced
  std::int64_t attachmentBytes = 0;  // their bytes
  std::int64_t taskCount = 0;        // linked tasks not deleted on this device
  std::int64_t pendingChanges = 0;   // rows of the note, task and task-deletion outboxes
  std::int64_t databaseBytes = 0;    // page count times page size

  bool operator==(const LocalStorageSummary&) const = default;
};

// Every readable note (or what was made of each) and the number of stored
// records that cannot be read.
template <class T>
struct LocalListingOf {
  std::vector<T> notes;
  std::int64_t unreadableCount = 0;
};
using LocalNoteListing = LocalListingOf<LocalNote>;

// One argument of `setMetadata` that may keep, clear or set a value that can
// be absent: left out (default) it keeps the stored value, `std::nullopt`
// clears it, a value sets it.
template <class T>
class ClearableEdit {
 public:
  ClearableEdit() = default;
  ClearableEdit(std::nullopt_t) : keep_(false) {}
  ClearableEdit(std::optional<T> value) : keep_(false), value_(std::move(value)) {}
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, std::nullopt_t> &&
                                          !std::is_same_v<std::decay_t<U>, std::optional<T>> &&
                                          !std::is_same_v<std::decay_t<U>, ClearableEdit>,
                                      int> = 0>
  ClearableEdit(U&& value) : keep_(false), value_(T(std::forward<U>(value))) {}

  bool keeps() const { return keep_; }
  // The new value when not keeping; nullopt means clear.
  const std::optional<T>& value() const { return value_; }

 private:
  bool keep_ = true;
  std::optional<T> value_;
};

// The arguments of `setMetadata`, all optional (use designated initialisers:
// `{.color = "sky"}`). Left out, each keeps the stored value.
struct MetadataChanges {
  // Cleared by nullopt; a text is stored as NoteLabels::normalizeBoard gives it.
  ClearableEdit<std::string> board = {};
  // One of PaperColors::names.
  std::optional<std::string> color = {};
  std::optional<bool> pinned = {};
  // Microseconds since the epoch, UTC; cleared by nullopt.
  ClearableEdit<std::int64_t> reminderAt = {};
  std::optional<LocalNoteStatus> status = {};
  // Stored as NoteLabels::normalizeTags gives them.
  std::optional<std::vector<std::string>> tags = {};
};

class LocalNoteRepository {
 public:
  // The file's identity: the letters "CRVD" as application_id, and the schema
  // version this build writes.
  static constexpr std::int32_t kApplicationId = 1129469508;
  static constexpr int kSchemaVersion = 9;
  // How long an operation waits for another writer before failing.
  static constexpr int kBusyTimeoutMs = 15000;
  // How long a note stays in Trash before it may be deleted forever.
  static constexpr std::int64_t kDeleteForeverAfterMicros = 2592000LL * 1000000LL;

  // Opens (creating the folder and the file when missing) the store at
  // `path`, refuses a file of another program or of a newer version, copies
  // an older file beside itself ("<path>.pre-v<N>-<NNNN>.db", verified) and
  // upgrades it, and checks the tables, all in one write transaction.
  // `clock` is the source of "now" for every operation and must outlive the
  // repository. Throws UnsupportedError "Unknown or future Corvadel database",
  // FormatError "Unrecognized populated database", "Pre-migration backup
  // validation failed", "Invalid paper color", "Missing production table: "
  // plus the name, StateError "No pre-migration backup slots remain", or the
  // SqliteError (SQLITE_BUSY after 15 s of waiting); the connection is closed
  // and the file left at its old version (a copy already made stays).
  static LocalNoteRepository open(const std::filesystem::path& path,
                                  const Clock& clock = systemClock());

  LocalNoteRepository(const LocalNoteRepository&) = delete;
  LocalNoteRepository& operator=(const LocalNoteRepository&) = delete;
  LocalNoteRepository(LocalNoteRepository&&) noexcept;
  LocalNoteRepository& operator=(LocalNoteRepository&&) noexcept;
  // Closes the connection if still open, ignoring failures.
  ~LocalNoteRepository();

  // Closes the connection; a second call does nothing. Any other operation
  // afterwards throws StateError.
  void close();

  // ---- Notes

  // The stored note, or nullopt when none has that id. A record that cannot be
  // read throws its FormatError; one that disagrees with its row's id,
  // revision or update time throws FormatError "Stored note header mismatch".
  std::optional<LocalNote> load(std::string_view noteId);

  // Stores `note` as the next revision with the update time now and queues
  // its change for sync, when `note.revision()` is the stored revision (0 for
  // a note not stored yet); returns the stored note. Otherwise keeps the
  // refused version beside the stored one and throws LocalRevisionConflict,
  // leaving the note, its metadata and the outbox untouched.
  LocalNote save(const LocalNote& note);

  // Every readable note, newest update first, then by id. Unreadable records
  // are left out (see unreadableNoteIds).
  std::vector<LocalNote> list();
  // The same list and how many records were left out of it, from one read of
  // every record (list and unreadableNoteIds would decode each one twice).
  LocalNoteListing listCountingUnreadable();
  // As listCountingUnreadable, with each readable note handed to `make` on
  // the thread that decoded it, in place of the note: a large listing then
  // never holds every document at once. `make` runs on several threads at
  // once; what it throws fails the listing.
  template <class Make>
  LocalListingOf<std::invoke_result_t<Make&, LocalNote&&>> listMadeCountingUnreadable(Make make);

  // Ids of the stored notes whose record cannot be read, ascending.
  std::vector<std::string> unreadableNoteIds();

  // ---- Metadata

  // The note's metadata (LocalNoteMetadata::defaultValue() until first set).
  // StateError "Note does not exist" for a note not stored; FormatError
  // "Invalid note labels" or "Invalid note metadata" for a damaged row.
  LocalNoteMetadata metadataFor(std::string_view noteId);

  // The metadata of every stored note, readable or not. A damaged row fails
  // the whole listing.
  std::map<std::string, LocalNoteMetadata> listMetadata();
  // The same, as one sorted vector: for a caller that holds every note's entry.
  FlatMap<std::string, LocalNoteMetadata> listMetadataSorted();
  // listMetadata's entry of one note, reading only its rows; none for a note
  // not stored.
  std::optional<LocalNoteMetadata> listedMetadataFor(std::string_view noteId);

  // Writes the note's metadata with `changes` applied and returns it. A status
  // change records the time now (none for active). A change of colour,
  // status, reminder, board or tags queues the note's change for sync; the
  // pin alone does not. FormatError "Invalid note metadata" for a colour
  // outside the six names.
  LocalNoteMetadata setMetadata(std::string_view noteId, const MetadataChanges& changes);

  // ---- Store

  LocalStorageSummary storageSummary();

  // Whether a note with `metadata` has been in Trash for 30 days by `clock`.
  static bool canDeleteForever(const LocalNoteMetadata& metadata,
                               const Clock& clock = systemClock());

  // Deletes the note for good with its metadata, attachments, tasks, kept
  // conflicts and sync records. StateError "This profile syncs; delete
  // forever while online" on a file bound to a sync account, "Memo is
  // unavailable" for a note not stored, "A memo can be deleted forever after
  // 30 days in Trash" otherwise unless canDeleteForever holds. Queues nothing.
  void purgeLocalNote(std::string_view noteId);

  // Tasks.
  //
  // Tasks linked to notes, with revisions and sync queues of their own. Every
  // write is one immediate transaction and leaves the file as it was when it
  // fails, except that a stale save commits the version it kept aside before
  // raising. Times are those of the repository's clock.

  // The stored task of that id, deleted or not; nullopt when none. A row that
  // cannot be read throws its FormatError.
  std::optional<LocalTask> loadTask(std::string_view taskId);

  // Every task not deleted, only those of `noteId` when given; by the stored
  // update time text descending, then by task id.
  std::vector<LocalTask> listTasks(std::optional<std::string> noteId = std::nullopt);

  // Saves the task as revision `revision` + 1, updated now, and queues the
  // edit for sync, when `revision` is the stored revision (0 for a new task,
  // whose id the caller makes with newUuidV4). Throws FormatError "Invalid
  // task revision" (below 0) or "Invalid local task" before the file is
  // touched; StateError "Task is deleted"; FormatError "Linked note is
  // unavailable", "Task link cannot change", "Task is unavailable" (a revision
  // above 0 for no task); for a stale revision it keeps the refused version
  // beside the stored one and throws LocalTaskRevisionConflict.
  LocalTask saveTask(const std::string& taskId, const std::string& noteId, const std::string& title,
                     std::optional<std::int64_t> dueAt, bool completed, std::int64_t revision);

  // Deletes the task at `revision`: a tombstone hides it and a deletion is
  // queued; the row and its queued edits stay. Throws FormatError "Invalid
  // task deletion", StateError "Task is unavailable", LocalTaskRevisionConflict
  // (nothing written), StateError "Task is already deleted" or "Task has no
  // server revision".
  void deleteTask(const std::string& taskId, std::int64_t revision);

  // Kept-aside edits whose task has been deleted, by row id. FormatError
  // "Invalid retained deleted-task edit" when a row does not check.
  std::vector<DeletedTaskEdit> listDeletedTaskEdits();

  // Brings back the kept edit `id` as a new task under its restore id, or
  // returns that task when it exists already (restoring twice writes
  // nothing). StateError "Deleted-task edit is unavailable", "Restore the
  // source memo before restoring this task", "The restored task was later
  // deleted"; FormatError "Restored task link changed".
  LocalTask restoreDeletedTaskEdit(std::int64_t id);

  // Deleted tasks with a queued deletion that another device changed
  // meanwhile, in the order the deletions were queued. FormatError "Invalid
  // deleted-task change" when a row does not check.
  std::vector<DeletedTaskChange> listDeletedTaskChanges();

  // Keeps the deletion (aimed now at the remote revision) or the other
  // device's version (the task live again with the remote values, nothing
  // queued); in both cases the task's queued edits are kept aside and its
  // remote versions dropped. `revision` is the remote revision the user
  // reviewed. StateError "Deleted-task change is unavailable", "The task
  // changed again; review the newer version"; FormatError "Deleted-task
  // change link changed".
  void resolveDeletedTaskChange(const std::string& taskId, bool keepDeletion, std::int64_t revision);

  // End of tasks.

  // Task sync (local_repository_task_sync.cpp, local_repository_task_pages.cpp,
  // local_repository_task_snapshot.cpp).
  //
  // What the task pass calls, one operation per store step. Every writer is
  // one immediate transaction that checks first and leaves the file as it was
  // when it fails; the readers take no lock.

  // The oldest queued change that may be sent: not marked with a conflict,
  // no older change of its task queued and no open conflict on its task.
  // FormatError "Task outbox header mismatch" (or the task reader's) for a
  // queued row that does not read back as itself.
  std::optional<PendingTaskMutation> nextTaskMutation();
  // Every queued change in queue order, marked or not.
  std::vector<PendingTaskMutation> pendingTaskMutations();

  // The server accepted `change` as `revision` (its expected revision + 1):
  // the row goes and the task's server revision rises to it. FormatError
  // "Invalid task acknowledgement".
  void acknowledgeTaskMutation(const PendingTaskMutation& change, std::int64_t revision);

  // The server refused `change` with conflict `conflictId`: the row stays,
  // marked, and the conflict is recorded with the change's request (once).
  // FormatError "Invalid task conflict acknowledgement" (checked before the
  // file is touched), "Task conflict no longer matches queue".
  void retainTaskSyncConflict(const PendingTaskMutation& change, std::string_view conflictId,
                              std::int64_t currentRevision);

  // The first queued deletion, in queue order, whose task has nothing queued,
  // no open conflict and no kept server version.
  std::optional<PendingTaskDeletion> nextTaskDeletion();

  // The server deleted the task as `tombstone` ("task_id", "note_id",
  // "revision", "deleted_at"). FormatError "Invalid task deletion receipt",
  // "Task deletion no longer matches queue".
  void acknowledgeTaskDeletion(const PendingTaskDeletion& deletion, const Json& tombstone);

  std::int64_t pendingTaskDeletionCount();

  // What a task pass reports at its end, read in one read transaction:
  // queued changes plus queued deletions, and open server conflicts plus
  // deleted-task changes waiting for review. The readers' failures pass out.
  struct TaskSyncCounts {
    std::int64_t pending = 0;
    std::int64_t conflicts = 0;
    bool operator==(const TaskSyncCounts&) const = default;
  };
  TaskSyncCounts taskSyncCounts();

  // Null before the first task page was stored.
  std::optional<std::string> taskCursor();

  // After the server's resolution of `conflictId` came back: drops the
  // changes it held and, when the task has nothing else queued, makes the
  // newest kept server version the task. FormatError "Task resolution is
  // unavailable", "Resolved task version is unavailable", "Resolved task link
  // is unavailable".
  void acceptTaskResolution(std::string_view conflictId);

  // Applies one page of task change events ({"kind", "task_id", "payload"}
  // and optionally "note_purged") and stores `nextCursor`, all or nothing.
  // A task with anything queued keeps its local version; the server's waits
  // beside it. FormatError "Invalid task cursor" and the messages of each
  // kind of event; StateError "Sync account is not bound", "Task changed
  // after deletion; review required".
  void applyTaskPage(const std::vector<Json>& events, std::string_view nextCursor);

  // Replaces the task sync state with the server's whole task state, after
  // checking its shape (before the file is touched) and that nothing this
  // device knows is newer or would be lost. Local tasks the snapshot does not
  // know are queued again as creations, unsent creations kept as they are.
  // FormatError "Invalid task snapshot", "Task snapshot is too large",
  // "Invalid snapshot cursor", "Invalid snapshot task", "Invalid snapshot
  // tombstone"; StateError "Task snapshot cursor cannot be applied safely"
  // and the safety failures; the page rules' failures.
  void applyTaskSnapshot(const Json& snapshot);
  // The most tasks plus tombstones a snapshot may hold.
  static constexpr std::size_t kMaxTaskSnapshotEntries = 5000;

  // After the server's task history was rolled back to the start: keeps
  // every local version that cannot be sent as it is as a local conflict,
  // queues every live task again as a creation and rewinds the task cursor
  // to `resetCursor`. A second call finds the cursor rewound and changes
  // nothing. FormatError "Unsafe task reset cursor", "Task cursor was never
  // established", "Invalid queued task during rollback", "Invalid remote task
  // during rollback"; StateError "Sync account is not bound", "Task deletion
  // history needs a server snapshot".
  void prepareTaskServerRollbackReplay(std::string_view resetCursor);

 private:
  friend struct TaskSyncStoreTestAccess;

  // The events of a page inside the caller's transaction, then the cursor.
  void _applyTaskChangesInTransaction(const std::vector<Json>& events, std::string_view nextCursor);
  // Whether the event names a note deleted forever that this device does not
  // have (so there is nothing to apply it to).
  bool _isPurgedMemoEvent(const Json& event, std::string_view kind, const Json& payload);
  // The 8 bytes of a snapshot cursor ("v1." and canonical unpadded
  // base64url), or FormatError "Invalid snapshot cursor".
  static std::string _taskSnapshotCursorBytes(const Json& value);
  // -1, 0 or 1 as `a` is before, equal to or after `b`, byte by byte.
  static int _compareTaskSnapshotCursors(const Json& a, const Json& b);
  // Queues the task again as a creation, as the server had never seen it.
  void _requeueTaskAsCreation(const LocalTask& task);

 public:
  // End of task sync.

  // ---- Attachments (local_repository_attachments.cpp)

  // How long a removed file stays restorable before a prune may delete it.
  static constexpr std::int64_t kOrphanKeptMicros = 2592000LL * 1000000LL;
  // Most files one prune deletes.
  static constexpr std::int64_t kPruneBatch = 16;

  // The storage over this repository's connection, made on first use and
  // kept until the repository is closed.
  SqliteAttachmentStorage& attachmentStorage();

  // The account every attachment of this file belongs to: the one account
  // found on stored attachments, else the account the file is bound to for
  // sync, else "local". FormatError "Multiple attachment accounts in
  // profile" when stored attachments name several.
  std::string attachmentAccount();

  // Attaches a file to the note (appended to its list) and queues the note's
  // change, in one write. Fails as SqliteAttachmentStorage::putAttachment,
  // leaving the file as it was.
  void addNoteAttachment(std::string_view noteId, std::string_view bytes, std::string_view filename,
                         std::string_view contentType);

  // Removes the file from the note's list (restorable until pruned) and
  // queues the note's change, even when the note did not list that file.
  void removeNoteAttachment(std::string_view noteId, std::string_view attachmentId);

  // Undo of a removal: puts the orphaned file back at `index` of the note's
  // list (the end when the list is shorter), the later files keeping their
  // order, and queues the note's change. RangeError for a negative index;
  // StateError "Removed file is unavailable for Undo" when the file is gone,
  // still listed, or of another note or account; FormatError "Attachment
  // integrity check failed" or "Attachment count limit reached".
  void restoreNoteAttachment(std::string_view noteId, std::string_view attachmentId, std::int64_t index);

  // The file names of every note that has files, in list order. FormatError
  // "Invalid attachment index" for an empty or over-long stored name or a
  // note with more than 32 files.
  std::map<std::string, std::vector<std::string>> listAttachmentNamesByNote();

  // Deletes up to 16 files removed more than 30 days ago that no queued
  // change, server-accepted list, server version or conflict of their note
  // still names; returns how many it deleted.
  std::int64_t pruneOrphanAttachments();

  // Largest write-ahead log that closeKeepingLog leaves in place.
  static constexpr std::uintmax_t kKeptLogBytes = 512 * 1024;

  // Closes like close(), but while the write-ahead log is small leaves it in
  // place instead of folding it into the file, which costs several syncs when
  // the last connection to the file closes. For connections that open and
  // close around every operation: a larger log is folded in and emptied, so
  // the log stays bounded and every open reads at most that much of it. The
  // emptied log file stays, so the next write does not create it anew (and
  // sync the folder for it).
  void closeKeepingLog();

 private:
  std::unique_ptr<SqliteAttachmentStorage> attachmentStorage_;

  // ---- End of attachments

  // Backups and restore.
 public:
  // Writes a verified copy of the whole store to `path`, a file that must not
  // exist yet (its folders are created): the copy is a store file of the
  // current schema, checked for integrity, identity and version. An existing
  // entry at `path` fails with the platform's file-creation error and is left
  // alone; any later failure (SQLite's, or FormatError "Backup verification
  // failed") removes the new file. The store itself is never changed.
  void backupTo(const std::filesystem::path& path);

  // Merges the backup at `path` (a store file of schema version 1 to 9) into
  // this store in one write: missing notes are added, differing notes are
  // added again as restored copies ("<id>-restored-<n>"), identical ones are
  // left alone; attachments, tasks, task tombstones and kept task versions
  // follow their notes, and every note and task written is queued for sync.
  // The backup is read and checked first (LocalBackupReader, whose failures
  // pass through); a failure of the merge rolls the whole write back: StateError
  // "No restored-copy slot for note <id>"; FormatError "Restored task ID is
  // deleted", "Restored task ID collision", "Restored task deletion ID
  // collision", "Restored task deletion link changed", "Missing backup task
  // alternate source". The result type is in core/local_backup_reader.h.
  struct LocalRestoreResult restoreFrom(const std::filesystem::path& path);

 private:
  friend class LocalBackupReader;  // reads metadata rows as the store does
  // The merge of a checked backup (local_repository_restore.cpp).
  struct Restore;

  // Adds a note under `id` at revision 1, updated now, with its metadata,
  // and queues its change; inside the caller's transaction.
  void _insertRestored(sql::Database& db, const std::string& id, const std::string& title,
                       const NoteDocument& document, const LocalNoteMetadata& metadata);

  // ---- End of backups and restore.

  // Note sync (local_repository_sync_outbox.cpp, local_repository_sync_pages.cpp,
  // local_repository_sync_attachments.cpp).
  //
  // What the sync client's notes pass calls, one operation per store step.
  // Every writer is one immediate transaction that leaves the file as it was
  // when it fails; the readers take no lock.
 public:
  // Binds the file to the server origin and account, once: the same binding
  // again changes nothing. FormatError "Invalid sync identity" for an empty
  // one; StateError "Attachments belong to another sync account",
  // "This note profile is bound to another sync account or server".
  void bindSync(std::string_view serverOrigin, std::string_view accountId);

  // Queue every note with a reminder (resp. a board or tags) once per bound
  // account; the number of notes queued, 0 without a binding or when done.
  std::int64_t queueReminderBackfill();
  std::int64_t queueLabelBackfill();

  // The oldest queued change that may be sent: its note has no older row
  // (marked or not), it is not marked itself and its note is not in
  // `skipNoteIds`. The first take pins the expected revision into the row.
  // FormatError "Invalid queued attachment references" (nothing pinned).
  std::optional<SyncPendingMutation> nextSyncMutation(const std::set<std::string>& skipNoteIds = {});

  // The attachment of the note whose id in server form is `attachmentId`,
  // named by that id. FormatError "Invalid attachment ID", "Attachment
  // integrity check failed"; StateError "Queued attachment bytes are
  // unavailable" unless exactly one stored file matches.
  NoteAttachment attachmentForUpload(std::string_view noteId, std::string_view attachmentId);

  // The server accepted `change` as `serverRevision` (its expected revision
  // plus one): the row goes, the revision and attachment list are recorded.
  // StateError "Invalid sync acknowledgement".
  void acknowledgeSyncMutation(const SyncPendingMutation& change, std::int64_t serverRevision);

  // The server refused `change` with a conflict: the row stays, marked.
  // FormatError "Invalid sync conflict"; StateError "Pending mutation changed
  // during sync".
  void retainSyncConflict(const SyncPendingMutation& change, std::string_view conflictId,
                          std::int64_t currentRevision);

  SyncSnapshot syncSnapshot();

  // The server revision a Delete forever of the note names. StateError
  // "Memo is unavailable", "Move the memo to Trash first", "Sync this memo
  // before deleting it forever".
  std::int64_t purgeRevision(std::string_view noteId);

  // Applies one page of server changes ({"kind", "payload"} objects) and
  // stores `nextCursor`, all or nothing. Server versions are written as they
  // are, without queueing; a note with queued changes keeps its text and
  // the version is kept aside. Downloads are read one at a time. FormatError
  // "Invalid sync cursor" and the messages of each kind of change;
  // StateError "Sync account is not bound", "Linked tasks prevent note purge".
  void applySyncPage(const std::vector<Json>& changes, std::string_view nextCursor,
                     const SyncDownloads& downloads);

  // Queues every note without a queued change, forgets every server
  // revision and rewinds the cursor to `resetCursor`, which must be the start
  // of the feed. FormatError "Unsafe sync reset cursor"; StateError "Sync
  // account is not bound".
  void prepareServerRollbackReplay(std::string_view resetCursor);

  // The sync state of every stored note, readable or not.
  std::map<std::string, NoteSyncStatus> listSyncStatuses();
  // listSyncStatuses' state of one note, reading only its rows;
  // savedOnDevice for a note not stored, as it has no entry there.
  NoteSyncStatus syncStatusFor(std::string_view noteId);

  // Every open note conflict, by conflict id. A stored event or version that
  // cannot be read fails the whole listing (FormatError "Invalid saved sync
  // conflict event", "Missing local conflict version" and the version
  // reader's messages).
  std::vector<SyncConflictReview> listSyncConflicts();

  // Settles the conflict by keeping both versions: the refused one becomes a
  // new, queued note (whose id is returned) with copies of its files; for
  // this device's conflict the note itself takes the server's version, or
  // goes when the server deleted it. FormatError "Missing conflict ID";
  // StateError "Conflict is no longer available", "Sync again to load both
  // complete versions", "Server version is no longer available".
  std::string keepBothSyncConflict(std::string_view conflictId);

  // Settles this device's conflict with a merged text, based on the server's
  // version and queued. `localRevision` is the review's: when the note has
  // been saved since, nothing changes. FormatError "Missing conflict ID",
  // "Title is too long"; StateError "Conflict is no longer available", "Use
  // Keep both for this conflict", "Server version is no longer available".
  void mergeSyncConflict(std::string_view conflictId, const NoteDocument& document, std::string_view title,
                         std::optional<std::int64_t> localRevision);

  // Settlements waiting to be sent, by conflict id; dropping one once sent.
  std::vector<SyncConflictResolution> pendingConflictResolutions();
  void acknowledgeConflictResolution(std::string_view conflictId);

  // Drops the events of conflicts the server reports settled, except those
  // whose note still has queued changes; the number dropped.
  std::int64_t dropServerResolvedConflicts(const std::vector<std::string>& conflictIds);

  // Every task_sync_conflicts row by conflict id as an object with
  // "conflict_id", "task_id", "candidate" (decoded), "current_revision" and
  // "resolution" (null while open), in this order.
  std::vector<Json> taskSyncConflicts();

  // The cursor at the start of the note change feed.
  static constexpr std::string_view kSyncStartCursor = "v1.AAAAAAAAAAA";

 private:
  // One page's changes (local_repository_sync_pages.cpp).
  struct SyncPage;

  // Inside the caller's transaction: removes the tasks of a note purged on
  // the server once the tombstone accounts for each of them.
  void _retireLinkedTasks(std::string_view noteId, const Json& tombstone);
  bool _hasLinkedTaskRecord(std::string_view noteId);

  // The remote attachment cache, inside the caller's transaction: stores a
  // checked download for the note (or finds the identical stored file) and
  // gives its local id; stores a kept-aside version's files without listing
  // them; makes the note's list exactly `attachmentIds`; rebuilds downloads
  // from what the note holds.
  std::string _cacheRemoteAttachment(std::string_view noteId, const SyncDownloadedAttachment& download);
  void _cacheRemoteReferences(std::string_view noteId, const Json& payload, const SyncDownloads& downloads);
  void _linkRemoteAttachments(std::string_view noteId, const std::vector<std::string>& attachmentIds,
                              const SyncDownloads& downloads);
  SyncDownloads _cachedAttachments(std::string_view noteId, const std::vector<std::string>& attachmentIds);

  // A server version of the note kept in a conflict event or as a remote
  // candidate, read for review; its status time (when not active) is now.
  // FormatError "Invalid saved sync conflict version", "Invalid paper color",
  // "Invalid saved sync conflict metadata", "Invalid conflict attachment
  // references", "Duplicate conflict attachments" or the document reader's.
  SyncConflictVersion _serverConflictVersion(const Json& payload, std::string_view noteId) const;

  std::vector<SyncConflictReview> _listSyncConflicts();
  // This device's note as one side of a conflict.
  SyncConflictVersion _localConflictVersion(const LocalNote& note);
  // Rewrites the note as the review's accepted version (pin, reminder and
  // labels kept), its files relinked from those kept with the version.
  void _adoptServerVersion(const SyncConflictReview& review);
  // Copies the files of the original note named by `attachmentIds` to the
  // copy under new ids, and names them in the copy's untaken changes.
  void _copyConflictAttachments(std::string_view noteId, std::string_view copyId,
                                const std::vector<std::string>& attachmentIds);

  // ---- End of note sync.

 private:
  // Opening, the schema and its upgrade steps (local_repository_schema.cpp).
  struct Schema;

  LocalNoteRepository(std::unique_ptr<sql::Database> db, const Clock& clock);

  // The open connection, or StateError once closed.
  // At most this many threads decode a listing.
  static constexpr unsigned kListingThreads = 4;
  // Decodes every record, handing each readable note with its row (id order)
  // to `take` on the decoding thread (below kListingThreads; one thread's
  // calls never overlap); the unreadable count.
  std::int64_t _decodeEachNote(const std::function<void(unsigned thread, std::size_t row, LocalNote&& note)>& take);
  sql::Database& db() const;
  const Clock& clock() const { return *clock_; }

  // Reading metadata columns (color, status, status_at, pinned, reminder_at,
  // board, tags) starting at `first`.
  static LocalNoteMetadata _parseMetadata(const sql::Statement& row, int first);
  void _eachListedMetadata(const std::function<void(std::string, LocalNoteMetadata)>& take);

  // Adds one sync_outbox row: a snapshot of the note and its shared metadata.
  // Runs inside the caller's transaction and works on a file in the middle of
  // an upgrade (metadata columns and the attachment tables may be missing).
  // Throws StateError "Note does not exist" for a note not stored, or the
  // record's FormatError.
  static void _enqueueIn(sql::Database& db, std::string_view noteId);
  // The same for a note just written as `note` with the row's `revision`,
  // without reading it again.
  static void _enqueueIn(sql::Database& db, const LocalNote& note, std::int64_t revision);

  // A random version-4 UUID, lowercase 8-4-4-4-12.
  static std::string _newMutationId();
  // Lowercase 8-4-4-4-12 hexadecimal (any version digit).
  static bool _canonicalAttachmentId(std::string_view id);
  // "att-" and 32 lowercase hexadecimal digits.
  static bool _legacyAttachmentId(std::string_view id);
  // A canonical id as it is; a legacy id as its digits grouped 8-4-4-4-12;
  // anything else throws FormatError "Invalid attachment ID".
  static std::string _serverAttachmentId(std::string_view id);
  // The note's attachment ids in server form, by ascending position.
  static std::vector<std::string> _attachmentIdsFor(sql::Database& db, std::string_view noteId);
  // A bound store's state of a note neither marked for attention nor queued:
  // from its files in server form, the ids the server accepted (none: no
  // row) and whether the server knows the note.
  static NoteSyncStatus settledSyncStatus(const std::vector<std::string>& present, const std::string* acceptedRefs,
                                          bool known);

  // Connection owned on the heap so that helpers holding a reference to it
  // (the attachment storage) stay valid when the repository moves.
  std::unique_ptr<sql::Database> db_;
  const Clock* clock_;
};

template <class Make>
LocalListingOf<std::invoke_result_t<Make&, LocalNote&&>> LocalNoteRepository::listMadeCountingUnreadable(Make make) {
  using Made = std::invoke_result_t<Make&, LocalNote&&>;
  struct Entry {
    std::size_t row;
    std::int64_t updatedAt;
    Made made;
  };
  std::array<std::vector<Entry>, kListingThreads> parts;
  LocalListingOf<Made> listing;
  listing.unreadableCount = _decodeEachNote([&](unsigned thread, std::size_t row, LocalNote&& note) {
    const std::int64_t at = note.updatedAt().value_or(0);
    parts[thread].push_back(Entry{row, at, make(std::move(note))});
  });
  std::vector<Entry*> listed;
  for (auto& part : parts) {
    for (Entry& entry : part) listed.push_back(&entry);
  }
  // Newest first by the instant itself (the stored texts drop the last three
  // fraction digits when they are zero, so they do not sort as the times
  // do), then in id order.
  std::sort(listed.begin(), listed.end(), [](const Entry* a, const Entry* b) {
    return a->updatedAt != b->updatedAt ? a->updatedAt > b->updatedAt : a->row < b->row;
  });
  listing.notes.reserve(listed.size());
  for (Entry* entry : listed) listing.notes.push_back(std::move(entry->made));
  return listing;
}

}  // namespace corvadel
