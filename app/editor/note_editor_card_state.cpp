// What the editor state adds for the memo-card form: the card's model, the
// status tap, the paper colour cycle and the entry points of the memo's
// menus, popovers and formatting pill.
#include <algorithm>

#include "app/editor/note_editor.h"
#include "app/editor/note_editor_card_model.h"
#include "app/onboarding/welcome_document.h"
#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

NoteEditorCardFacts cardFacts(const NoteEditorState& state) {
  NoteEditorCardFacts f;
  f.saving = state.saving();
  f.draftConflict = state.draftConflict();
  f.hasStatusMessage = state.statusMessage().has_value();
  f.dirty = state.dirty();
  f.neverSaved = !state.savedNote();
  f.welcomeCompleted = onboarding::welcomeCompleted(state.draftDocument());
  f.syncStatus = state.syncStatus();
  f.syncAttemptStatus = state.syncAttemptStatus();
  const auto& review = state.syncConflictReview();
  f.hasConflictReview = review.has_value();
  f.reviewIsPurge = review && review->serverPurged;
  f.saveStatus = state.saveStatus();
  if (state.savedNote()) f.savedAt = state.savedNote()->updatedAt();
  return f;
}

}  // namespace

memo::MemoViewModel NoteEditorState::cardModel(std::int64_t now) const {
  const NoteEditorCardFacts facts = cardFacts(*this);
  memo::MemoViewModel model;
  model.title = titleText();
  model.body = text::toUtf8(body_->text());
  model.color = params_.paperColor;
  model.status = noteEditorCardStatus(facts);
  model.statusDetail = noteEditorCardStatusDetail(facts);
  model.editedLabel = noteEditorEditedLabel(facts, now, params_.use24HourClock);
  model.pinned = params_.pinned;
  if (reminderAt_) model.reminderLabel = noteEditorReminderLabel(*reminderAt_);
  return model;
}

void NoteEditorState::statusTap() {
  if (statusMessage_ || draftConflict_) {
    showTokenActions();
    return;
  }
  const auto& review = syncConflictReview();
  if (noteEditorCardStatus(cardFacts(*this)) == memo::MemoStatus::conflict && review &&
      params_.onReviewSyncConflict) {
    params_.onReviewSyncConflict(*review);
    return;
  }
  if (params_.openManager) params_.openManager();
}

void NoteEditorState::cyclePaperColor() {
  if (!params_.setPaperColor) return;
  const auto& colors = theme::allNoteColors();
  auto at = std::find(colors.begin(), colors.end(), params_.paperColor);
  // A colour not in the list counts as before the first.
  auto next = at == colors.end() || std::next(at) == colors.end() ? colors.begin() : std::next(at);
  params_.setPaperColor(*next);
}

// ---- Entry points that their features fill --------------------------------------------

void NoteEditorState::showReminderPicker() { _showReminderPicker(menuAnchor_); }

}  // namespace corvadel::app
