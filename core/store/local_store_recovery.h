// The file work of rebuilding an unreadable store from a backup.
//
// A recovery is prepared in a numbered slot folder beside the store
// ("recovery_0001" to "recovery_9999"): a fresh "staging.db" that the backup
// was merged into, its verified copy "restored.db", and in "original" checked
// copies of the live store files. The marker "recovery_in_progress.json"
// beside the store then makes it pending. Finishing moves the live files
// into the slot's "moved" folder and renames "restored.db" into their place;
// the marker goes only after the new store has been read. Nothing in a slot
// is ever deleted once the marker exists, and each step can run again after
// a crash at any point: a step that already happened is found done and
// skipped.
//
// The functions here are synchronous and block on the file system: call them
// on a background thread. The sequence that joins them with the store
// workers is app/store_recovery.h; the steps it runs are named by
// RecoveryStep so that a caller may watch (or, in tests, interrupt) it.
//
// Failures: FormatError and StateError with the fixed messages below; file
// system failures as std::filesystem::filesystem_error or std::system_error.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel {

// The value of a finished recovery.
struct LocalStoreRecoveryResult {
  // The full path of the slot's "original" folder.
  std::string preservedDirectory;
  // The readable notes of the new store.
  std::int64_t noteCount = 0;

  bool operator==(const LocalStoreRecoveryResult&) const = default;
};

namespace store_recovery {

inline constexpr std::string_view kStoreFileName = "notes.db";
inline constexpr std::string_view kMarkerFileName = "recovery_in_progress.json";
inline constexpr std::string_view kLockFileName = "recovery.lock";
inline constexpr std::string_view kStagingFileName = "staging.db";
inline constexpr std::string_view kRestoredFileName = "restored.db";
inline constexpr std::string_view kOriginalFolderName = "original";
inline constexpr std::string_view kMovedFolderName = "moved";
inline constexpr int kLastSlot = 9999;

// What follows the store's file name in the names of the files SQLite keeps:
// the store itself and its companions, in the order they are copied and moved.
inline constexpr std::array<std::string_view, 4> kStoreFileSuffixes = {"", "-wal", "-shm", "-journal"};

// The steps of a recovery, in order. Reported after each has happened.
enum class RecoveryStep {
  slotCreated,           // prepare: the slot folder exists
  staged,                // prepare: the backup is merged into "staging.db"
  replacementWritten,    // prepare: "restored.db" is written and verified
  replacementRead,       // prepare and finish: "restored.db" was listed
  originalCopied,        // prepare: one live file is copied into "original" (file name given)
  markerWritten,         // prepare: the recovery is pending
  liveFileMoved,         // finish: one live file is in "moved" (file name given)
  replacementInstalled,  // finish: "restored.db" stands at the store's path
  newStoreRead,          // finish: the new store's notes and metadata were listed
};

// Told of every step as it completes, on whichever thread ran it; `file` is
// the live file's name for originalCopied and liveFileMoved, else empty. An
// exception it throws fails the recovery at that point as a failure of the
// step would.
using RecoveryStepObserver = std::function<void(RecoveryStep step, std::string_view file)>;

// ---- Paths

// The data folder: the folder of the store file.
std::filesystem::path storeFolder(const std::filesystem::path& storePath);
std::filesystem::path markerPath(const std::filesystem::path& storePath);

// ---- The marker

// The marker's text for a slot folder name ("recovery_" and four digits).
std::string markerText(std::string_view slotName);

// Whether `name` is "recovery_" followed by exactly four ASCII digits.
bool isSlotName(std::string_view name);

// The slot folder named by the marker's text. FormatError "Invalid local
// recovery marker" unless it is a JSON object with "version" 1, "database"
// equal to the store's file name and a slot name as "directory".
std::filesystem::path slotFromMarker(const std::filesystem::path& storePath, std::string_view text);

// The full path of the pending slot folder, or nullopt when no marker exists.
// Takes no lock. Raises what slotFromMarker raises and the file's read error.
std::optional<std::filesystem::path> pendingStoreRecoveryDirectory(const std::filesystem::path& storePath);

// Writes the marker for `slot`: "recovery_in_progress.json.tmp" beside the
// store, flushed, then renamed to the marker and the folder flushed. From
// the rename on, the recovery is pending.
void writeMarker(const std::filesystem::path& storePath, const std::filesystem::path& slot);

// Deletes the marker and flushes the folder.
void removeMarker(const std::filesystem::path& storePath);

// ---- Prepare

// FormatError "The expected local store was not found" unless the store's
// file is named "notes.db" and exists; StateError "Finish the pending local
// recovery first" while a marker exists.
void checkRecoverable(const std::filesystem::path& storePath);

// Creates the first free slot folder beside the store and returns its path.
// StateError "No local recovery slots remain" when all 9999 exist.
std::filesystem::path createSlot(const std::filesystem::path& storePath);

// After a failed prepare: deletes the slot with everything in it, unless the
// marker exists (then the slot is the pending recovery and stays).
void discardUnpreparedSlot(const std::filesystem::path& storePath, const std::filesystem::path& slot);

// Copies `source` to the new file `target`, reads both back and compares
// their SHA-256 digests (filesystem_error "Recovery copy could not be
// verified" when they differ), then flushes the copy to disk.
void verifiedCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// Creates the slot's "original" folder and copies each live store file that
// exists into it, verified, in the order of kStoreFileSuffixes; holds the
// store's gate exclusively meanwhile so no store user of this process writes
// during the copy.
void preserveOriginals(const std::filesystem::path& storePath, const std::filesystem::path& slot,
                       const RecoveryStepObserver& observer);

// Folds a write-ahead log or rollback journal left beside a store file into
// the file, so that the file alone holds the whole store and can be renamed.
// StateError "Store changed during local recovery" when a companion file
// stays (another connection still has it open).
void settleStoreFile(const std::filesystem::path& file);

// ---- Finish

// FormatError "Original store preservation is incomplete" unless the slot's
// "original" folder and the "notes.db" in it exist.
void checkPreservation(const std::filesystem::path& slot);

// Whether the slot still holds "restored.db" (false once it was installed).
bool replacementPending(const std::filesystem::path& slot);

// Holding the store's gate exclusively: creates "moved" (keeping an existing
// one), moves each live file that exists into it (StateError "Store changed
// during local recovery" when "moved" holds that name already), checks that
// neither the store nor a companion file has reappeared (same error), and
// renames "restored.db" to the store's path.
void installReplacement(const std::filesystem::path& storePath, const std::filesystem::path& slot,
                        const RecoveryStepObserver& observer);

// ---- The recovery lock

// The cross-process part: an exclusive advisory lock (flock) on
// "recovery.lock" beside the store, never waited for. Move-only; the
// destructor releases it silently, `release` reports a failure.
class RecoveryFileLock {
 public:
  // Opens the lock file for appending (creating it) and locks it without
  // waiting. std::system_error when another process holds it (EWOULDBLOCK)
  // or the file cannot be opened.
  static RecoveryFileLock acquire(const std::filesystem::path& storePath);

  RecoveryFileLock(RecoveryFileLock&& other) noexcept;
  RecoveryFileLock& operator=(RecoveryFileLock&& other) noexcept;
  RecoveryFileLock(const RecoveryFileLock&) = delete;
  RecoveryFileLock& operator=(const RecoveryFileLock&) = delete;
  ~RecoveryFileLock();

  // Unlocks and closes; std::system_error when either fails (the file is
  // closed in any case). A second call does nothing.
  void release();

 private:
  explicit RecoveryFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The in-process part: recovery steps for one store run one after the other
// in the order they asked. A step's turn ends when its RecoveryTurn is
// finished or destroyed, whatever the step's outcome, so a failed step never
// blocks the next.
//
// Threading: turns may be awaited on any executor; the waiting step resumes
// on its own executor.
class RecoveryTurn {
 public:
  // Waits until every earlier step for the same store (same absolute path)
  // has ended, then holds the turn.
  static Task<RecoveryTurn> wait(Executor& executor, std::filesystem::path storePath);

  RecoveryTurn(RecoveryTurn&& other) noexcept = default;
  RecoveryTurn& operator=(RecoveryTurn&& other) noexcept;
  RecoveryTurn(const RecoveryTurn&) = delete;
  RecoveryTurn& operator=(const RecoveryTurn&) = delete;
  ~RecoveryTurn();

  // Ends the turn and lets the next step go. A second call does nothing.
  void finish() noexcept;

  struct State;

 private:
  RecoveryTurn(std::string key, std::shared_ptr<State> state);
  std::string key_;
  std::shared_ptr<State> state_;
};

}  // namespace store_recovery
}  // namespace corvadel
