// LocalNoteWorker: the asynchronous front of the note store that every window
// uses.
//
// Each operation runs on a fresh background thread of its own: it opens the
// store file (creating the folder, the file and the schema when missing),
// performs one repository operation and closes the file whether the
// operation succeeded or failed. The awaiting coroutine then resumes on the
// worker's executor (the window's main context) with a copy of the result,
// or with the very failure the open or the operation raised (same kind, same
// message: a stale save arrives as LocalRevisionConflict). Nothing is cached
// or queued: two operations started without awaiting the first run at the
// same time on two connections, and SQLite orders their writes.
//
// The worker holds only the store path, the executor and the clock; it may
// be copied freely and any number may exist for one path. Every operation
// copies its arguments when called, so a Task may be awaited after the
// worker and the arguments are gone. The executor and the clock must outlive
// every operation.
//
// A process that quits calls `waitForRunningOperations` so that it does not
// tear down under a write still in progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/store/local_backup_reader.h"
#include "core/document/local_note.h"
#include "core/store/local_repository.h"
#include "core/document/note_metadata.h"
#include "core/store/attachment_storage.h"
#include "core/store/store_gate.h"
#include "core/support/async.h"
#include "core/support/executor.h"
#include "core/support/task.h"
#include "core/support/time.h"

namespace corvadel {

class LocalNoteWorker {
 public:
  // How long a quitting process waits for running operations; a write waits
  // at most the busy time-out for its lock, and then a moment to finish.
  static constexpr std::chrono::milliseconds kQuitWait{LocalNoteRepository::kBusyTimeoutMs + 5000};

  explicit LocalNoteWorker(std::filesystem::path storePath, Executor& executor,
                           const Clock& clock = systemClock())
      : storePath_(std::move(storePath)), executor_(&executor), clock_(&clock) {}

  const std::filesystem::path& storePath() const { return storePath_; }

  // ---- Notes
  Task<LocalNote> save(LocalNote note) const;
  Task<std::optional<LocalNote>> load(std::string noteId) const;
  Task<std::vector<LocalNote>> list() const;
  // list() and unreadableNoteCount() from one read of the records.
  Task<LocalNoteListing> listCountingUnreadable() const;
  // How many stored notes cannot be read back.
  Task<std::int64_t> unreadableNoteCount() const;

  // ---- Metadata
  // Changes only what is given: colour (a paper colour name), status, pin.
  Task<LocalNoteMetadata> setMetadata(std::string noteId, std::optional<std::string> color = std::nullopt,
                                      std::optional<LocalNoteStatus> status = std::nullopt,
                                      std::optional<bool> pinned = std::nullopt) const;
  // Sets the reminder (UTC microseconds), or clears it when absent.
  Task<LocalNoteMetadata> setReminderAt(std::string noteId, std::optional<std::int64_t> reminderAt) const;
  // Sets board and tags; an absent board clears the board.
  Task<LocalNoteMetadata> setNoteLabels(std::string noteId, std::optional<std::string> board,
                                        std::vector<std::string> tags) const;
  Task<std::map<std::string, LocalNoteMetadata>> listMetadata() const;
  Task<std::optional<LocalNoteMetadata>> listedMetadataFor(std::string noteId) const;

  // ---- Store
  Task<LocalStorageSummary> storageSummary() const;
  Task<void> purgeLocalNote(std::string noteId) const;

  // ---- Attachments
  Task<std::map<std::string, std::vector<std::string>>> listAttachmentNamesByNote() const;
  Task<std::vector<NoteAttachment>> listNoteAttachments(std::string noteId) const;
  // One file of the note's list with its stored name, reading only its
  // bytes; none past the end of the list.
  Task<std::optional<NoteAttachment>> noteAttachmentAt(std::string noteId, std::size_t index) const;
  // The number of files deleted.
  Task<std::int64_t> pruneOrphanAttachments() const;
  Task<void> restoreNoteAttachment(std::string noteId, std::string attachmentId, std::int64_t index) const;
  Task<void> addNoteAttachment(std::string noteId, std::string bytes, std::string filename,
                               std::string contentType) const;
  Task<void> removeNoteAttachment(std::string noteId, std::string attachmentId) const;

  // ---- Tasks (local_worker_tasks.cpp)
  // Every task not deleted, or those of one note.
  Task<std::vector<LocalTask>> listTasks(std::optional<std::string> noteId = std::nullopt) const;
  // `revision` is the one last seen, 0 for a new task.
  Task<LocalTask> saveTask(std::string taskId, std::string noteId, std::string title,
                           std::optional<std::int64_t> dueAt, bool completed, std::int64_t revision) const;
  Task<void> deleteTask(std::string taskId, std::int64_t revision) const;
  Task<std::vector<DeletedTaskEdit>> listDeletedTaskEdits() const;
  Task<LocalTask> restoreDeletedTaskEdit(std::int64_t id) const;
  Task<std::vector<DeletedTaskChange>> listDeletedTaskChanges() const;
  // `keepDeletion` false keeps the other device's version.
  Task<void> resolveDeletedTaskChange(std::string taskId, bool keepDeletion, std::int64_t revision) const;
  // ---- End of tasks

  // ---- Sync statuses and conflicts (local_worker_sync.cpp)
  Task<std::map<std::string, NoteSyncStatus>> listSyncStatuses() const;
  Task<NoteSyncStatus> syncStatusFor(std::string noteId) const;
  Task<std::vector<SyncConflictReview>> listSyncConflicts() const;
  // The task conflicts as LocalNoteRepository::taskSyncConflicts lists them.
  Task<std::vector<Json>> listTaskConflicts() const;
  // The id of the copy.
  Task<std::string> keepBothSyncConflict(std::string conflictId) const;
  // `localRevision` is the listed review's.
  Task<void> mergeSyncConflict(std::string conflictId, NoteDocument document, std::string title,
                               std::optional<std::int64_t> localRevision) const;
  // ---- End of sync statuses and conflicts

  // ---- Backups and restore (local_worker_backup.cpp)
  // Writes a verified copy of the store to `path`, a file that must not
  // exist yet; see LocalNoteRepository::backupTo.
  Task<void> backupTo(std::filesystem::path path) const;
  // Merges the backup at `path` into the store; see
  // LocalNoteRepository::restoreFrom.
  Task<LocalRestoreResult> restoreFrom(std::filesystem::path path) const;
  // ---- End of backups and restore

  // Runs `operation(repository)` the way every operation above runs: on a
  // fresh thread, over a repository opened for it alone and closed in every
  // case, resuming on the executor with its result or failure. `operation`
  // is moved onto the thread and must own everything it uses; the
  // repository must not escape it. This is how further operations are added.
  template <class Operation>
  auto perform(Operation operation) const {
    return performOn(storePath_, executor_, clock_, std::move(operation));
  }

  // Waits up to `bound` for every running operation (and any other
  // background thread of the process) to finish. True when none is left.
  static bool waitForRunningOperations(std::chrono::milliseconds bound = kQuitWait) {
    return waitForBackgroundThreads(bound);
  }

 private:
  template <class Operation, class R = std::invoke_result_t<Operation&, LocalNoteRepository&>>
  static Task<R> performOn(std::filesystem::path path, Executor* executor, const Clock* clock,
                           Operation operation) {
    static_assert(!std::is_reference_v<R>, "an operation returns a value the caller owns");
    auto job = [path = std::move(path), clock, operation = std::move(operation)]() mutable -> R {
      // Held from the open to the close, so that a store recovery never
      // moves the files from under an open connection.
      StoreGate::Shared gate(path);
      LocalNoteRepository repository = LocalNoteRepository::open(path, *clock);
      // On failure the repository's destructor closes it, and a failing
      // close does not hide the operation's own failure. Nearly every
      // operation's connection is the last one on the file when it closes;
      // closeKeepingLog spares it folding the log into the file each time.
      if constexpr (std::is_void_v<R>) {
        operation(repository);
        repository.closeKeepingLog();
      } else {
        R result = operation(repository);
        repository.closeKeepingLog();
        return result;
      }
    };
    if constexpr (std::is_void_v<R>) {
      co_await runOnThread(*executor, std::move(job));
    } else {
      // Moved on, not copied: a listing of every note is large.
      co_return co_await runOnThread(*executor, std::move(job));
    }
  }

  std::filesystem::path storePath_;
  Executor* executor_;
  const Clock* clock_;
};

}  // namespace corvadel
