// The Manager's numbered backups, backup export and restore. The store
// copies, verifies and merges; this names the files, asks the dialogs and
// writes the outcome into `backupMessage`.
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/manager/production_home_state.h"
#include "core/support/async.h"
#include "core/support/errors.h"

namespace corvadel::manager {
namespace {

// The highest number that still fits the four digits of slotName.
constexpr int kBackupSlots = 9999;
constexpr const char* kReviewRestore =
    "Missing notes will be added. If a current note or its color or status differs from the backup, both "
    "versions will be kept. Current notes and recovery drafts will not be replaced.";

// The folder lies beside the store file: /data/notes.db gives /data/backups.
std::filesystem::path backupsFolderOf(const std::string& storePath) {
  return std::filesystem::path(storePath).parent_path() / "backups";
}

// Zero padding makes the names sort by number: 7 gives backup_0007.db. Up to kBackupSlots a name
// takes 14 characters and the terminator, well within the buffer.
std::string slotName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "backup_%04d.db", number);
  return name;
}

}  // namespace

// Returns the lowest free number, so gaps are filled first: with 1 and 3 present it gives 2, and a
// higher number does not mean a later backup. Nothing is created here.
std::filesystem::path nextBackupSlot(const std::filesystem::path& backupsFolder) {
  for (int number = 1; number <= kBackupSlots; ++number) {
    const std::filesystem::path slot = backupsFolder / slotName(number);
    std::error_code unknown;
    // Not followed: a dangling link still holds its name.
    const std::filesystem::file_status status = std::filesystem::symlink_status(slot, unknown);
    // The type is tested before the error code, because the library may report a missing name
    // through both. A missing folder also counts as not found, which gives slot 1. Other errors
    // stop the search, since the slot might be taken.
    if (status.type() == std::filesystem::file_type::not_found) return slot;
    if (unknown) throw std::filesystem::filesystem_error("Backup slot cannot be checked", slot, unknown);
  }
  throw StateError("No backup slots remain.");
}

// Saves to the next numbered slot. The object may be destroyed during an await, so `alive` is
// checked again before a member is touched; the exits taken on a dead object therefore leave
// backupBusy as it is.
Task<void> ProductionHomeState::_backup() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker || !storePath || backupBusy) co_return;
  // A copy, so that the awaits below keep using the worker the command started with even if the
  // member changes meanwhile.
  const LocalNoteWorker current = *worker;
  const std::filesystem::path folder = backupsFolderOf(*storePath);
  backupBusy = true;
  backupMessage.reset();
  redraw();

  std::string slot;
  std::exception_ptr failure;
  try {
    // Holds the folder by value and touches no member, as it is handed to another thread.
    auto find = [folder] { return nextBackupSlot(folder).string(); };
    slot = co_await runOnThread(executor_, std::move(find));
    if (!alive.alive()) co_return;
    co_await current.backupTo(slot);
  } catch (...) {
    // Kept for later, so that the liveness check comes before the message is written.
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  backupMessage = failure ? "Backup failed: " + printedFailure(failure) : "Backup saved: " + slot;
  backupBusy = false;
  redraw();
}

Task<void> ProductionHomeState::_exportBackup() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker || !storePath || backupBusy || !services_.dialogs) co_return;
  const LocalNoteWorker current = *worker;

  platform::SaveFileRequest request;
  request.title = "Export backup file";
  request.suggestedName = "Corvadel-backup.db";
  request.types = {backupFileTypes()};
  // The store refuses every existing file, so a "Replace" answer could only fail.
  request.confirmOverwrite = false;
  std::optional<std::filesystem::path> chosen;
  std::exception_ptr failure;
  try {
    chosen = co_await services_.dialogs->saveFile(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (!chosen && !failure) {
    backupBusy = false;
    redraw();
    co_return;
  }
  backupBusy = true;
  backupMessage.reset();
  redraw();

  // A failed file dialog gets here too: the copy is skipped, and its error is reported in the same
  // message as a failed copy.
  if (!failure) {
    try {
      co_await current.backupTo(*chosen);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!alive.alive()) co_return;
  // `chosen` is read only when there was no failure, and then it holds a path, since a cancelled
  // dialog has already returned.
  backupMessage =
      failure ? "Backup export failed: " + printedFailure(failure) : "Backup exported: " + chosen->string();
  backupBusy = false;
  redraw();
}

// Asks twice before changing anything: which backup to use, then whether to go on. Cancelling at
// either step keeps the notes and the previous message as they were.
Task<void> ProductionHomeState::_restore() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker || !storePath || restoreBusy || !services_.dialogs) co_return;
  const LocalNoteWorker current = *worker;

  std::optional<std::filesystem::path> backup;
  std::exception_ptr failure;
  try {
    backup = co_await _chooseBackup(backupsFolderOf(*storePath), "Restore from backup");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    // restoreBusy is not set yet, so this exit and the two below have nothing to reset.
    backupMessage = "Could not choose backup: " + printedFailure(failure);
    redraw();
    co_return;
  }
  if (!backup) co_return;

  ManagerConfirmation question{"Review restore", kReviewRestore, "Restore notes"};
  const bool confirmed = co_await services_.dialogs->confirm(std::move(question));
  if (!alive.alive() || !confirmed) co_return;

  restoreBusy = true;
  backupMessage.reset();
  redraw();
  // Filled by the merge; its counts are read below only if no failure was caught.
  LocalRestoreResult result;
  try {
    result = co_await current.restoreFrom(*backup);
    if (!alive.alive()) co_return;
    // Reports its own failures in loadError: the merge above has committed.
    co_await _refresh();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  // Written after the refresh, so the counts appear once the lists have been reread.
  backupMessage = failure ? "Restore failed; current notes were kept: " + printedFailure(failure)
                          : "Restore complete: " + std::to_string(result.added) + " added, " +
                                std::to_string(result.restoredCopies) + " copies, " +
                                std::to_string(result.unchanged) + " unchanged.";
  restoreBusy = false;
  redraw();
}

}  // namespace corvadel::manager
