// The editor's side of the recovered draft review: opening it, and keeping
// both, using the draft or storing a merge once the user has chosen.
#include <algorithm>
#include <string>
#include <utility>

#include "app/editor/note_editor.h"
#include "app/editor/recovered_draft_review.h"
#include "core/store/local_repository.h"
#include "core/support/errors.h"

namespace corvadel::app {
namespace {

constexpr int kReviewWidth = 720;
constexpr int kReviewHeight = 520;
constexpr int kCopySlots = 100;

// The id is built only from the draft's id, its base revision and the slot, so a second attempt at
// the same draft looks in the same places and can find a copy made earlier. Draft "n1" on base
// revision 3 gives "n1-recovered-3-0" for slot 0.
std::string copyId(const PendingLocalDraft& draft, int slot) {
  return draft.id() + "-recovered-" + std::to_string(draft.baseRevision()) + "-" + std::to_string(slot);
}

std::string copyTitle(const PendingLocalDraft& draft) {
  return draft.title().empty() ? "Recovered copy" : draft.title() + " (recovered copy)";
}

}  // namespace

void NoteEditorState::reviewRecoveredDraftNow() { spawn(executor_, reviewRecoveredDraft(), liveness_.token()); }

Task<void> NoteEditorState::reviewRecoveredDraft() {
  // Both the draft and the journal are needed, the conflict must still be open, and no save may be
  // running, since a choice made here ends in a save of its own.
  if (!params_.draft || !params_.journal || !draftConflict_ || saving_) co_return;
  LivenessToken alive = liveness_.token();
  // Copied, as are the worker and the callbacks further down, so that the review keeps working on
  // the same text while the coroutine is suspended.
  const PendingLocalDraft draft = *params_.draft;
  std::optional<LocalNote> saved;
  std::optional<std::string> loadFailure;
  try {
    LocalNoteWorker worker = params_.worker;
    saved = co_await worker.load(draft.id());
  } catch (const std::exception& e) {
    loadFailure = printedText(e);
  }
  if (!alive.alive()) co_return;
  if (loadFailure) {
    setStatusMessage("The saved memo could not be read: " + *loadFailure);
    co_return;
  }

  // Asks the host only for what the editor lacks. An editor of 500 by 600 asks for 220 by 0,
  // because the height already exceeds 520.
  if (params_.size && params_.popoverRoom) {
    params_.popoverRoom(platform::Size{std::max(0.0, kReviewWidth - params_.size->width),
                                       std::max(0.0, kReviewHeight - params_.size->height)});
  }
  // With no saved note, the three saved fields are empty optionals, which is distinct from a saved
  // note with an empty title.
  RecoveredDraftReviewFields fields{draft.title(), draft.document(),
                                    saved ? std::optional(saved->title()) : std::nullopt,
                                    saved ? std::optional(saved->document()) : std::nullopt,
                                    saved ? saved->updatedAt() : std::nullopt};
  std::optional<RecoveredDraftDecision> decision;
  try {
    decision = co_await RecoveredDraftReview::open(executor_, bodyView_, std::move(fields));
  } catch (const std::exception&) {
    // A review that fails to open counts as one closed without a choice: the draft and the saved
    // note stay as they are.
    decision.reset();
  }
  if (!alive.alive()) co_return;
  // The callback runs from a local copy and may itself end the editor, hence the second liveness
  // check right after it.
  if (auto closed = params_.popoverClosed) closed();
  if (!decision || !alive.alive()) co_return;
  // Hands on the note as loaded before the review, not a fresh one. Its revision is what a later
  // save is checked against.
  co_await applyRecoveredDraftDecision(std::move(*decision), std::move(saved));
}

Task<void> NoteEditorState::applyRecoveredDraftDecision(RecoveredDraftDecision decision,
                                                        std::optional<LocalNote> saved) {
  if (!params_.draft) co_return;
  const PendingLocalDraft draft = *params_.draft;
  LivenessToken alive = liveness_.token();
  switch (decision.choice) {
    case RecoveredDraftChoice::discard: {
      std::optional<std::string> failure;
      try {
        if (params_.journal) params_.journal->clearIfUnchanged(draft);
        co_await finishReview();
      } catch (const std::exception& e) {
        failure = printedText(e);
      }
      if (failure && alive.alive()) setStatusMessage("Discard failed: " + *failure);
      co_return;
    }
    case RecoveredDraftChoice::keepBoth:
      co_await keepBoth();
      co_return;
    case RecoveredDraftChoice::useDraft:
      co_await replaceSavedWith(draft, std::move(saved), draft.title(), draft.document());
      co_return;
    case RecoveredDraftChoice::merge:
      // A merge needs both parts; with either one absent nothing is stored and the draft stays.
      if (!decision.title || !decision.document) co_return;
      co_await replaceSavedWith(draft, std::move(saved), std::move(*decision.title), std::move(*decision.document));
      co_return;
  }
}

// The host's callback takes the place of finish(); the editor finishes by itself only when none
// was given.
Task<void> NoteEditorState::finishReview() {
  if (auto resolved = params_.onRecoveredDraftResolved) {
    co_await resolved();
    co_return;
  }
  co_await finish();
}

Task<void> NoteEditorState::replaceSavedWith(PendingLocalDraft draft, std::optional<LocalNote> saved,
                                             std::string title, NoteDocument document) {
  LivenessToken alive = liveness_.token();
  saving_ = true;
  setStatusMessage(std::nullopt);
  std::optional<std::string> failure;
  try {
    // Carries the revision the user saw in the review, or 0 if there was no saved note. If
    // revision 4 was reviewed and another save has made it 5, the store reports
    // LocalRevisionConflict instead of replacing the newer text.
    LocalNote note(draft.id(), std::move(title), std::move(document), saved ? saved->revision() : 0,
                   saved ? saved->updatedAt() : std::nullopt);
    LocalNoteWorker worker = params_.worker;
    co_await worker.save(std::move(note));
    if (params_.journal) params_.journal->clearIfUnchanged(draft);
    if (alive.alive()) co_await finishReview();
  } catch (const LocalRevisionConflict&) {
    failure = "The memo was saved again during the review. Nothing was overwritten; review again.";
  } catch (const std::exception& e) {
    failure = "Saving the review failed. Recovery file retained: " + printedText(e);
  }
  // Finishing the review may have ended the editor, so no member is touched before this check.
  if (!alive.alive()) co_return;
  if (failure) statusMessage_ = std::move(failure);
  // Reset after success and failure alike; left true, it would make reviewRecoveredDraft() and
  // keepBoth() return at their first line.
  saving_ = false;
  rebuild();
}

Task<void> NoteEditorState::keepBoth() {
  if (!params_.draft || !params_.journal || !draftConflict_ || saving_) co_return;
  LivenessToken alive = liveness_.token();
  const PendingLocalDraft draft = *params_.draft;
  saving_ = true;
  setStatusMessage(std::nullopt);
  std::optional<std::string> failure;
  try {
    LocalNoteWorker worker = params_.worker;
    std::optional<LocalNote> saved = co_await worker.load(draft.id());
    if (saved && saved->revision() == draft.baseRevision()) {
      throw StateError("The saved note changed; reopen and review again.");
    }
    const std::string title = copyTitle(draft);
    const std::string draftJson = writeCompact(draft.document().toJson());
    bool kept = false;
    // Looks for the first slot that is free or already holds this very copy. If slot 0 holds a
    // copy that was edited since, its text differs and slot 1 is tried. A conflict while saving
    // also moves on to the next slot.
    for (int slot = 0; slot < kCopySlots && !kept; ++slot) {
      const std::string id = copyId(draft, slot);
      std::optional<LocalNote> existing = co_await worker.load(id);
      if (existing) {
        // A copy made before an interruption is the copy.
        kept = existing->title() == title && writeCompact(existing->document().toJson()) == draftJson;
        continue;
      }
      try {
        LocalNote copy(id, title, draft.document());
        co_await worker.save(std::move(copy));
        kept = true;
      } catch (const LocalRevisionConflict&) {
        // Taken meanwhile: the next slot.
      }
    }
    // Thrown before the journal is cleared, so the draft outlives a search that used up all 100
    // slots.
    if (!kept) throw StateError("No recovered-copy slot is available");
    params_.journal->clearIfUnchanged(draft);
    if (alive.alive()) co_await finishReview();
  } catch (const std::exception& e) {
    failure = "Keep both failed. Recovery file retained: " + printedText(e);
  }
  if (!alive.alive()) co_return;
  if (failure) statusMessage_ = std::move(failure);
  saving_ = false;
  rebuild();
}

}  // namespace corvadel::app
