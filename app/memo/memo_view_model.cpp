/*
 * Turns sync attempt statuses into names and back, tests a card's title and reminder for more than
 * blanks, and folds a note's status and the last attempt into the one status the card shows.
 */
#include "app/memo/memo_view_model.h"

#include "core/support/utf16.h"

namespace corvadel::memo {

std::string_view syncAttemptStatusName(SyncAttemptStatus status) {
  switch (status) {
    case SyncAttemptStatus::healthy: return "healthy";
    case SyncAttemptStatus::offline: return "offline";
    case SyncAttemptStatus::error: return "error";
  }
  return "healthy";
}

SyncAttemptStatus syncAttemptStatusFromName(std::string_view name) {
  // Comparing with syncAttemptStatusName's results keeps one table of names for both directions; a
  // status missing from this list would read back as healthy.
  for (auto status : {SyncAttemptStatus::healthy, SyncAttemptStatus::offline, SyncAttemptStatus::error}) {
    if (syncAttemptStatusName(status) == name) return status;
  }
  return SyncAttemptStatus::healthy;
}

SyncAttemptStatus syncAttemptStatusFromName(const Json& name) {
  if (!name.is_string()) return SyncAttemptStatus::healthy;
  return syncAttemptStatusFromName(std::string_view(name.get_ref<const std::string&>()));
}

bool MemoViewModel::hasTitle() const { return !text::trim(title).empty(); }

bool MemoViewModel::hasReminder() const { return reminderLabel && !text::trim(*reminderLabel).empty(); }

MemoStatus memoStatusForSync(NoteSyncStatus note, SyncAttemptStatus attempt) {
  switch (note) {
    case NoteSyncStatus::needsAttention: return MemoStatus::conflict;
    case NoteSyncStatus::synced: return MemoStatus::savedSynced;
    case NoteSyncStatus::savedOnDevice:
    case NoteSyncStatus::waitingToSync: break;
  }
  // Notes that are savedOnDevice or waitingToSync reach this switch: waitingToSync with error
  // gives syncError, while synced with error has already returned savedSynced.
  switch (attempt) {
    case SyncAttemptStatus::healthy: return MemoStatus::savedOnDevice;
    case SyncAttemptStatus::offline: return MemoStatus::offlineSavedOnDevice;
    case SyncAttemptStatus::error: return MemoStatus::syncError;
  }
  return MemoStatus::savedOnDevice;
}

}  // namespace corvadel::memo
