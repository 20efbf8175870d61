// Rebuilding an unreadable note store from a backup, in two steps separated
// by a restart of the Manager's start-up.
//
// `prepareLocalStoreRecovery` builds a complete replacement store from the
// backup in a new numbered slot beside the store, keeps verified copies of
// the live store files there and writes the marker that makes the recovery
// pending. `finishLocalStoreRecovery`, run at every start before the store is
// opened, moves the live files into the slot, puts the replacement in their
// place, reads the new store and removes the marker. Every step can be run
// again after a crash at any point (see core/local_store_recovery.h for the
// files).
//
// Both steps run under the recovery lock: steps for one store in this
// process run strictly one after another (a failed one does not block the
// next), and a step of another process holding "recovery.lock" makes this
// one fail at once with std::system_error. While the live files are copied
// and while they are replaced, this process's store users are held off by
// the store gate (core/store_gate.h).
//
// Threading: call and await on the executor's thread (the Manager's main
// thread). Every file copy, digest, rename and store operation runs on a
// background thread; the executor's thread never blocks. The executor must
// outlive the Task.
//
// Failures pass through with their kinds: FormatError and StateError with the
// fixed messages of core/local_store_recovery.h, the store's and SQLite's
// failures, std::filesystem::filesystem_error and std::system_error. A failed
// prepare leaves neither slot nor marker; a failed finish leaves the marker,
// so the recovery stays pending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/store/local_store_recovery.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel {

// How a recovery reaches store files: each operation opens the file at
// `store`, does one thing and closes it again, like a store worker.
class RecoveryStoreAccess {
 public:
  virtual ~RecoveryStoreAccess() = default;

  // Merges the backup at `backup` into the store at `store` (created when
  // missing).
  virtual Task<void> restoreFrom(std::filesystem::path store, std::filesystem::path backup) = 0;
  // Writes a verified backup of the store at `store` to the new file `target`.
  virtual Task<void> backupTo(std::filesystem::path store, std::filesystem::path target) = 0;
  // Lists the notes of the store; their number.
  virtual Task<std::int64_t> listNotes(std::filesystem::path store) = 0;
  // Lists the notes and then the metadata of the store; the number of notes.
  virtual Task<std::int64_t> listNotesAndMetadata(std::filesystem::path store) = 0;
};

// The store access of the running program: store workers resuming on
// `executor`, which must outlive it.
std::shared_ptr<RecoveryStoreAccess> workerRecoveryStoreAccess(Executor& executor);

// What a recovery works with besides its paths.
struct StoreRecoveryEnvironment {
  // Null: store workers on the step's executor.
  std::shared_ptr<RecoveryStoreAccess> store;
  // Told of each step as it completes (none when empty).
  store_recovery::RecoveryStepObserver observer;
};

// Prepares a recovery of the store at `storePath` (the full path of
// "notes.db") from the backup file `backupPath`; the full path of the new
// slot folder.
Task<std::filesystem::path> prepareLocalStoreRecovery(Executor& executor, std::filesystem::path storePath,
                                                      std::filesystem::path backupPath,
                                                      StoreRecoveryEnvironment environment);
Task<std::filesystem::path> prepareLocalStoreRecovery(Executor& executor, std::filesystem::path storePath,
                                                      std::filesystem::path backupPath);

// Finishes the pending recovery of the store at `storePath`; nullopt (and no
// file touched) when none is pending.
Task<std::optional<LocalStoreRecoveryResult>> finishLocalStoreRecovery(Executor& executor,
                                                                       std::filesystem::path storePath,
                                                                       StoreRecoveryEnvironment environment);
Task<std::optional<LocalStoreRecoveryResult>> finishLocalStoreRecovery(Executor& executor,
                                                                       std::filesystem::path storePath);

// The full path of the pending slot folder, or nullopt when none is pending.
// Takes no lock; the marker is read on a background thread. FormatError
// "Invalid local recovery marker" for a marker with wrong content. (The
// synchronous form, for background threads, is
// store_recovery::pendingStoreRecoveryDirectory.)
Task<std::optional<std::filesystem::path>> pendingStoreRecoveryDirectory(Executor& executor,
                                                                         std::filesystem::path storePath);

}  // namespace corvadel
