// What a memo card shows about one note: an immutable record filled by whoever
// draws the card (the editor for a real memo, the settings and first-run
// screens for previews), and the save and sync state it carries. A card never
// reads the store. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/theme/memo_tokens.h"
#include "core/store/note_sync_status.h"
#include "core/support/json.h"

namespace corvadel::memo {

// The save and sync state a card shows; never persisted or sent.
enum class MemoStatus {
  savedSynced,
  saving,
  savedOnDevice,
  waitingToSync,  // only the Manager's lists show it
  offlineSavedOnDevice,
  syncError,
  conflict,
};

// The outcome of the Manager's last sync attempt, mirrored by memo windows and
// sent between windows by name.
enum class SyncAttemptStatus { healthy, offline, error };

std::string_view syncAttemptStatusName(SyncAttemptStatus status);
// The value of exactly that name; `healthy` for any other text.
SyncAttemptStatus syncAttemptStatusFromName(std::string_view name);
// As it arrives in a request: a value that is not a JSON text (none, null, a
// number) is `healthy` too.
SyncAttemptStatus syncAttemptStatusFromName(const Json& name);
inline SyncAttemptStatus syncAttemptStatusFromName(const std::string& name) {
  return syncAttemptStatusFromName(std::string_view(name));
}
inline SyncAttemptStatus syncAttemptStatusFromName(const char* name) {
  return syncAttemptStatusFromName(std::string_view(name));
}

struct MemoViewModel {
  std::string title;  // may be empty
  std::string body;   // plain text
  theme::NoteColor color = theme::kDefaultNoteColor;
  MemoStatus status = MemoStatus::savedOnDevice;
  std::optional<std::string> statusDetail;  // shown instead of the status's own text
  std::optional<std::string> editedLabel;   // the status line's tooltip
  bool pinned = false;
  std::optional<std::string> reminderLabel;

  // Not empty after trimming Unicode white space.
  bool hasTitle() const;
  bool hasReminder() const;

  bool operator==(const MemoViewModel&) const = default;
};

// The status the editor shows when no save is pending and it has no failure of
// its own to show; never `saving` or `waitingToSync`.
MemoStatus memoStatusForSync(NoteSyncStatus note, SyncAttemptStatus attempt);

}  // namespace corvadel::memo
