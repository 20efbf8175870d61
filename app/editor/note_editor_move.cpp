// Taking the memo out of view: moving it to Archive or Trash, and deleting
// the completed welcome memo.
#include "app/editor/note_editor.h"
#include "app/onboarding/welcome_document.h"
#include "app/sync/confirmation_dialog.h"
#include "core/support/errors.h"

namespace corvadel::app {

// Returns before the move is done; the outcome shows only as a status message or as the editor
// closing.
void NoteEditorState::moveMemoTo(LocalNoteStatus status) { spawn(executor_, _moveMemoTo(status), liveness_.token()); }

void NoteEditorState::setMoveFailure(const std::string& prefix, const std::exception& failure) {
  setStatusMessage(prefix + printedText(failure));
}

// The order is fixed: refuse during a draft conflict, confirm for Trash only, save, write the new
// status, then close. The editor can go away during any co_await, so alive is asked before a
// member is touched again.
Task<void> NoteEditorState::_moveMemoTo(LocalNoteStatus status) {
  LivenessToken alive = liveness_.token();
  if (draftConflict_) {
    setStatusMessage("Resolve this recovered draft before moving the memo.");
    co_return;
  }
  const bool trash = status == LocalNoteStatus::trash;
  if (trash) {
    std::function<void(Gtk::Button&)> filled = [](Gtk::Button& button) {
      button.get_style_context()->add_class("suggested-action");
    };
    const bool confirmed = co_await confirmInDialog(executor_, &bodyView_, "Move memo to Trash?",
                                                    "You can restore it from Trash in Manager.", "Move to Trash",
                                                    std::move(filled));
    if (!confirmed || !alive.alive()) co_return;
  }
  const bool saved = co_await flush();
  if (!alive.alive()) co_return;
  // flush() can succeed with nothing stored, so savedNote_ is checked as well: without a stored
  // memo there is nothing to give a status to. The hint is set only when no other message is
  // showing.
  if (!saved || !savedNote_) {
    // A failed save keeps its own message.
    if (!savedNote_ && !statusMessage_) setStatusMessage("Add a title or some text before moving this memo.");
    co_return;
  }
  const std::string noteId = id_;
  try {
    // Has to be read before setMetadata overwrites it. An archived memo is reported with its
    // archived status; one missing from the listing is reported as active.
    LocalNoteStatus previous = LocalNoteStatus::active;
    if (trash) {
      const auto all = co_await params_.worker.listMetadata();
      if (!alive.alive()) co_return;
      if (auto found = all.find(noteId); found != all.end()) previous = found->second.status();
    }
    co_await params_.worker.setMetadata(noteId, std::nullopt, status);
    if (!alive.alive()) co_return;
    if (trash) {
      if (auto tell = params_.onMovedToTrash) {
        try {
          tell(noteId, previous);
        } catch (const std::exception&) {
          // The memo has moved; the Manager learns of it at its next load.
        }
      }
    }
    // The new status is already written here, so a false from saveBeforeHide() skips only
    // finish().
    if (co_await saveBeforeHide() && alive.alive()) co_await finish();
  } catch (const std::exception& failure) {
    if (alive.alive()) setMoveFailure("Memo could not move: ", failure);
  }
}

// Asks for no confirmation and does nothing until the welcome memo counts as completed. The memo
// goes to Trash by a status change; it is not erased.
Task<void> NoteEditorState::_deleteWelcome() {
  LivenessToken alive = liveness_.token();
  if (!onboarding::welcomeCompleted(draftDocument_)) co_return;
  // Edits still pending are stored first, and a failed save ends the deletion with the memo where
  // it was.
  const bool saved = co_await flush();
  if (!alive.alive() || !saved) co_return;
  try {
    co_await params_.worker.setMetadata(id_, std::nullopt, LocalNoteStatus::trash);
    if (!alive.alive()) co_return;
    if (co_await saveBeforeHide() && alive.alive()) co_await finish();
  } catch (const std::exception& failure) {
    if (alive.alive()) setMoveFailure("Welcome memo could not be deleted: ", failure);
  }
}

}  // namespace corvadel::app
