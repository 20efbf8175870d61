/*
 * Rebuilds a local note store from a backup in two phases, both run under the recovery lock. The
 * first builds a replacement in a new slot, reads it, preserves the originals and writes the
 * marker last. The second takes just the store path, looks up the pending slot, installs the
 * replacement if that is still to be done, reads the resulting store and removes the marker last.
 * Store contents are reached through RecoveryStoreAccess, and the file steps run on a thread
 * through runOnThread.
 */
#include "app/store/store_recovery.h"

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/store/local_backup_reader.h"
#include "core/store/local_worker.h"
#include "core/support/async.h"

namespace fs = std::filesystem;

namespace corvadel {
namespace {

using store_recovery::RecoveryStep;

// Makes a separate LocalNoteWorker per call, because a recovery works on several store files in
// turn: staging, replacement and the store itself. The worker is a local of the coroutine, so it
// lives until the awaited operation is over.
class WorkerStoreAccess final : public RecoveryStoreAccess {
 public:
  explicit WorkerStoreAccess(Executor& executor) : executor_(&executor) {}

  Task<void> restoreFrom(fs::path store, fs::path backup) override {
    const LocalNoteWorker worker(std::move(store), *executor_);
    Task<LocalRestoreResult> restore = worker.restoreFrom(std::move(backup));
    co_await std::move(restore);
  }

  Task<void> backupTo(fs::path store, fs::path target) override {
    const LocalNoteWorker worker(std::move(store), *executor_);
    Task<void> backup = worker.backupTo(std::move(target));
    co_await std::move(backup);
  }

  // Reads the full list to get the count, so a store whose notes cannot be listed fails here.
  Task<std::int64_t> listNotes(fs::path store) override {
    const LocalNoteWorker worker(std::move(store), *executor_);
    Task<std::vector<LocalNote>> list = worker.list();
    const std::vector<LocalNote> notes = co_await std::move(list);
    co_return static_cast<std::int64_t>(notes.size());
  }

  Task<std::int64_t> listNotesAndMetadata(fs::path store) override {
    const LocalNoteWorker worker(std::move(store), *executor_);
    Task<std::vector<LocalNote>> list = worker.list();
    const std::vector<LocalNote> notes = co_await std::move(list);
    Task<std::map<std::string, LocalNoteMetadata>> metadata = worker.listMetadata();
    // The metadata is read to find out whether it can be; its content is dropped. A failure here
    // fails the call although the notes were listed.
    co_await std::move(metadata);
    co_return static_cast<std::int64_t>(notes.size());
  }

 private:
  Executor* executor_;
};

// The observer may be empty. One that throws fails the phase at that point, just as the step
// itself would.
void report(const store_recovery::RecoveryStepObserver& observer, RecoveryStep step) {
  if (observer) observer(step, {});
}

// Holds the recovery lock around `body`: this process's turn first, then the
// lock file. The lock file is released and the turn ended whatever the
// outcome; a failure to release is passed on in place of the body's outcome.
template <class R, class Body>
Task<R> underRecoveryLock(Executor& executor, fs::path storePath, Body body) {
  Task<store_recovery::RecoveryTurn> waitTurn = store_recovery::RecoveryTurn::wait(executor, storePath);
  store_recovery::RecoveryTurn turn = co_await std::move(waitTurn);
  auto lockFile = [storePath] { return store_recovery::RecoveryFileLock::acquire(storePath); };
  // Acquired on a thread, so that waiting for the file does not hold up the executor.
  store_recovery::RecoveryFileLock lock = co_await runOnThread(executor, std::move(lockFile));
  // R may itself be optional, as it is for the finish phase. An outer value holding an empty inner
  // one then means that the body succeeded and found nothing pending.
  std::optional<R> result;
  std::exception_ptr failure;
  try {
    Task<R> run = body();
    result.emplace(co_await std::move(run));
  } catch (...) {
    failure = std::current_exception();
  }
  // The file is let go before the turn, so the next waiter in this process does not meet a lock
  // file still held by this one.
  lock.release();
  turn.finish();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

// The order protects the originals: they are not touched until the replacement has been written,
// read back and settled. Returns the slot once the marker is written.
Task<fs::path> prepareLocked(Executor& executor, fs::path storePath, fs::path backupPath,
                             StoreRecoveryEnvironment environment) {
  // Both references point into the environment parameter, which the coroutine's frame keeps alive
  // across the waits.
  RecoveryStoreAccess& store = *environment.store;
  const auto& observer = environment.observer;
  auto check = [storePath] { store_recovery::checkRecoverable(storePath); };
  // This check and the creation of the slot stay outside the try, because until they succeed there
  // is no slot to discard.
  co_await runOnThread(executor, std::move(check));
  auto create = [storePath] { return store_recovery::createSlot(storePath); };
  const fs::path slot = co_await runOnThread(executor, std::move(create));

  std::exception_ptr failure;
  try {
    report(observer, RecoveryStep::slotCreated);
    const fs::path staging = slot / store_recovery::kStagingFileName;
    const fs::path restored = slot / store_recovery::kRestoredFileName;

    // The backup goes into staging first, and staging is then written out to the restored file.
    // That second file is the one read here and installed later.
    Task<void> restore = store.restoreFrom(staging, backupPath);
    co_await std::move(restore);
    report(observer, RecoveryStep::staged);

    Task<void> backup = store.backupTo(staging, restored);
    co_await std::move(backup);
    report(observer, RecoveryStep::replacementWritten);

    Task<std::int64_t> list = store.listNotes(restored);
    // The count is not used; what matters is that the replacement can be read.
    co_await std::move(list);
    auto settle = [restored] { store_recovery::settleStoreFile(restored); };
    co_await runOnThread(executor, std::move(settle));
    report(observer, RecoveryStep::replacementRead);

    auto preserve = [storePath, slot, observer] { store_recovery::preserveOriginals(storePath, slot, observer); };
    co_await runOnThread(executor, std::move(preserve));

    // Written after everything the finish phase relies on is in place.
    auto mark = [storePath, slot] { store_recovery::writeMarker(storePath, slot); };
    co_await runOnThread(executor, std::move(mark));
    report(observer, RecoveryStep::markerWritten);
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled after the catch block because co_await is not allowed inside a handler.
  if (failure) {
    auto discard = [storePath, slot] {
      try {
        store_recovery::discardUnpreparedSlot(storePath, slot);
      } catch (...) {
        // The prepare's own failure is the one to report.
      }
    };
    co_await runOnThread(executor, std::move(discard));
    std::rethrow_exception(failure);
  }
  co_return slot;
}

// Can be called again after a failure: the marker is removed last, and an install already done is
// skipped. Answers none when nothing is pending.
Task<std::optional<LocalStoreRecoveryResult>> finishLocked(Executor& executor, fs::path storePath,
                                                           StoreRecoveryEnvironment environment) {
  RecoveryStoreAccess& store = *environment.store;
  const auto& observer = environment.observer;

  struct Pending {
    fs::path slot;
    bool replacementPending = false;
  };
  auto look = [storePath]() -> std::optional<Pending> {
    std::optional<fs::path> slot = store_recovery::pendingStoreRecoveryDirectory(storePath);
    if (!slot) return std::nullopt;
    // Throws before the store is changed if the preserved originals do not pass the check.
    store_recovery::checkPreservation(*slot);
    return Pending{*slot, store_recovery::replacementPending(*slot)};
  };
  const std::optional<Pending> pending = co_await runOnThread(executor, std::move(look));
  if (!pending) co_return std::nullopt;
  const fs::path slot = pending->slot;

  // When false, the work goes straight on to reading the store. When true, the replacement is read
  // once more before it is installed, since time may have passed since it was prepared.
  if (pending->replacementPending) {
    Task<std::int64_t> list = store.listNotes(slot / store_recovery::kRestoredFileName);
    co_await std::move(list);
    report(observer, RecoveryStep::replacementRead);
    auto install = [storePath, slot, observer] { store_recovery::installReplacement(storePath, slot, observer); };
    co_await runOnThread(executor, std::move(install));
  }

  // Reads the store at its final path, so the reported count is that of the installed notes and
  // not of the replacement file.
  Task<std::int64_t> read = store.listNotesAndMetadata(storePath);
  const std::int64_t noteCount = co_await std::move(read);
  report(observer, RecoveryStep::newStoreRead);

  // Follows the read on purpose: if the new store cannot be read, the exception leaves the marker
  // where it is.
  auto unmark = [storePath] { store_recovery::removeMarker(storePath); };
  co_await runOnThread(executor, std::move(unmark));

  LocalStoreRecoveryResult result;
  // The originals' folder lies inside the slot, which is left in place here.
  result.preservedDirectory = (slot / store_recovery::kOriginalFolderName).string();
  result.noteCount = noteCount;
  co_return result;
}

// Fills in the worker-based access when the caller gave none; a given one is kept. The phases
// dereference store without a check, so both entry points call this first.
StoreRecoveryEnvironment completed(Executor& executor, StoreRecoveryEnvironment environment) {
  if (!environment.store) environment.store = workerRecoveryStoreAccess(executor);
  return environment;
}

}  // namespace

std::shared_ptr<RecoveryStoreAccess> workerRecoveryStoreAccess(Executor& executor) {
  return std::make_shared<WorkerStoreAccess>(executor);
}

Task<fs::path> prepareLocalStoreRecovery(Executor& executor, fs::path storePath, fs::path backupPath,
                                         StoreRecoveryEnvironment environment) {
  environment = completed(executor, std::move(environment));
  // A plain lambda that returns the task of prepareLocked, which takes its own copies of the paths
  // and the environment. The executor is captured by reference and must outlive the task.
  auto body = [&executor, storePath, backupPath, environment] {
    return prepareLocked(executor, storePath, backupPath, environment);
  };
  Task<fs::path> run = underRecoveryLock<fs::path>(executor, storePath, std::move(body));
  fs::path slot = co_await std::move(run);
  co_return slot;
}

Task<fs::path> prepareLocalStoreRecovery(Executor& executor, fs::path storePath, fs::path backupPath) {
  return prepareLocalStoreRecovery(executor, std::move(storePath), std::move(backupPath),
                                   StoreRecoveryEnvironment{});
}

Task<std::optional<LocalStoreRecoveryResult>> finishLocalStoreRecovery(Executor& executor, fs::path storePath,
                                                                       StoreRecoveryEnvironment environment) {
  environment = completed(executor, std::move(environment));
  // The copied environment shares ownership of the store access, which keeps it alive for the
  // whole phase.
  auto body = [&executor, storePath, environment] { return finishLocked(executor, storePath, environment); };
  Task<std::optional<LocalStoreRecoveryResult>> run =
      underRecoveryLock<std::optional<LocalStoreRecoveryResult>>(executor, storePath, std::move(body));
  std::optional<LocalStoreRecoveryResult> result = co_await std::move(run);
  co_return result;
}

Task<std::optional<LocalStoreRecoveryResult>> finishLocalStoreRecovery(Executor& executor, fs::path storePath) {
  return finishLocalStoreRecovery(executor, std::move(storePath), StoreRecoveryEnvironment{});
}

// Takes neither the turn nor the lock file, so the answer is a snapshot that a recovery running at
// the same time may change.
Task<std::optional<fs::path>> pendingStoreRecoveryDirectory(Executor& executor, fs::path storePath) {
  auto read = [storePath] { return store_recovery::pendingStoreRecoveryDirectory(storePath); };
  std::optional<fs::path> slot = co_await runOnThread(executor, std::move(read));
  co_return slot;
}

}  // namespace corvadel
