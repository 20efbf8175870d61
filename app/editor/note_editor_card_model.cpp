/*
 * Turns the editor's flags into the status, detail line, edited label and reminder time that the
 * card shows. The checks run in order and the first that holds wins, so a running save, a draft
 * conflict, a message or unsaved text hides the sync state. The edited label is built on the
 * edited time, which is empty while something is pending.
 */
#include "app/editor/note_editor_card_model.h"

#include "app/editor/edited_time.h"

namespace corvadel::app {

memo::MemoStatus noteEditorCardStatus(const NoteEditorCardFacts& f) {
  if (f.saving) return memo::MemoStatus::saving;
  if (f.draftConflict) return memo::MemoStatus::conflict;
  if (f.hasStatusMessage) return memo::MemoStatus::syncError;
  if (f.dirty || f.neverSaved) return memo::MemoStatus::saving;
  return memo::memoStatusForSync(f.syncStatus, f.syncAttemptStatus.value_or(memo::SyncAttemptStatus::healthy));
}

std::optional<std::string> noteEditorCardStatusDetail(const NoteEditorCardFacts& f) {
  if (noteEditorCardStatus(f) == memo::MemoStatus::conflict && f.hasConflictReview && !f.draftConflict) {
    return f.reviewIsPurge ? "Removed elsewhere \u00B7 Review" : "Also edited elsewhere \u00B7 Review";
  }
  // neverSaved is not tested here, so a completed welcome memo that was never stored has the
  // status saving and still offers deletion.
  if (f.welcomeCompleted && !f.dirty && !f.saving && !f.hasStatusMessage) return "All done \u00B7 Delete this memo";
  if (f.saving || f.dirty || f.hasStatusMessage || f.draftConflict || f.neverSaved) return f.saveStatus;
  return std::nullopt;
}

std::optional<std::int64_t> noteEditorEditedTime(const NoteEditorCardFacts& f) {
  if (f.neverSaved || f.dirty || f.saving || f.draftConflict || f.hasStatusMessage) return std::nullopt;
  return f.savedAt;
}

std::optional<std::string> noteEditorEditedLabel(const NoteEditorCardFacts& f, std::int64_t now, bool use24Hour) {
  std::optional<std::int64_t> edited = noteEditorEditedTime(f);
  if (!edited) return std::nullopt;
  return "Edited " + formatEditedTime(*edited, now, use24Hour);
}

std::string noteEditorReminderLabel(std::int64_t reminderAt) { return clockTime(reminderAt, false); }

bool noteEditorSoftTitleVisible(const std::string& title, bool addingTitle, bool titleFocused) {
  return !title.empty() || addingTitle || titleFocused;
}

}  // namespace corvadel::app
