// What the memo-card form shows about the open note, as pure functions of the
// editor's state: the card status and its detail, the edited time, the
// reminder label and whether the Soft title field is shown. The card form and
// its tests read them; no widgets are involved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/memo/memo_view_model.h"
#include "core/store/note_sync_status.h"

namespace corvadel::app {

// The editor's flags that decide the card status, its detail and the edited time.
struct NoteEditorCardFacts {
  bool saving = false;
  bool draftConflict = false;
  bool hasStatusMessage = false;
  bool dirty = false;
  bool neverSaved = true;
  bool welcomeCompleted = false;
  NoteSyncStatus syncStatus = NoteSyncStatus::savedOnDevice;
  std::optional<memo::SyncAttemptStatus> syncAttemptStatus;
  bool hasConflictReview = false;
  bool reviewIsPurge = false;  // the server deleted the note forever
  std::string saveStatus;      // the editor's save status text
  std::optional<std::int64_t> savedAt;  // the saved note's update time
};

memo::MemoStatus noteEditorCardStatus(const NoteEditorCardFacts& facts);
std::optional<std::string> noteEditorCardStatusDetail(const NoteEditorCardFacts& facts);
// The saved note's update time while nothing newer is shown; none otherwise.
std::optional<std::int64_t> noteEditorEditedTime(const NoteEditorCardFacts& facts);
// "Edited " and the edited time as the card shows it, or none.
std::optional<std::string> noteEditorEditedLabel(const NoteEditorCardFacts& facts, std::int64_t now, bool use24Hour);
// The local time of a reminder as "9:05 AM".
std::string noteEditorReminderLabel(std::int64_t reminderAt);
bool noteEditorSoftTitleVisible(const std::string& title, bool addingTitle, bool titleFocused);

}  // namespace corvadel::app
