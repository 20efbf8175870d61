// Dirty tracking, the recovery draft and the save loop of the editor.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/editor/note_editor.h"
#include "app/onboarding/onboarding_state.h"
#include "app/onboarding/welcome_document.h"
#include "core/store/local_repository.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"
#include "platform/completion.h"

namespace corvadel::app {

// The run under way, shared by every caller of flush.
struct NoteEditorState::SaveRun {
  // A joined flush adds its completion here, and runSave answers the whole list once the loop has
  // ended.
  std::vector<platform::Completion<bool>> waiters;
};

namespace {

// Turns flush's answer into a Task<void> by dropping the bool. The text for the user has already
// gone through statusMessage_.
Task<void> discard(Task<bool> task) { (void)co_await std::move(task); }

}  // namespace

// A note that was never stored compares its title with an empty string. The body is compared as
// JSON, so a change of formatting alone counts as a difference too.
bool NoteEditorState::contentDiffersFromSaved() const {
  const std::string savedTitle = savedNote_ ? savedNote_->title() : std::string();
  return titleText() != savedTitle || draftJson_ != savedJson_;
}

void NoteEditorState::cancelSaveTimer() { saveTimer_.disconnect(); }

// Returning false ends the GLib timeout after one run. Assigning saveTimer_ does not disconnect an
// earlier timeout, so markDirty calls cancelSaveTimer before it gets here.
void NoteEditorState::startSaveTimer() {
  saveTimer_ = Glib::signal_timeout().connect(
      [this] {
        saveNow();
        return false;
      },
      static_cast<unsigned>(kSaveDelay.count()));
}

void NoteEditorState::saveNow() { spawn(executor_, discard(flush()), liveness_.token()); }

void NoteEditorState::markDirty() {
  std::string title = titleText();
  const std::u16string& bodyText = body_->text();
  // A call that finds title, body text and document JSON as last observed changes nothing, so it
  // neither restarts the timer nor queues a draft.
  if (title == observedTitle_ && bodyText == observedBody_ && draftJson_ == observedDocument_) return;
  observedTitle_ = std::move(title);
  observedBody_ = bodyText;
  observedDocument_ = draftJson_;
  // A failed edit keeps the note dirty even where its content equals the saved one, and the line
  // after next leaves its message standing.
  bool dirty = editFailed_ || contentDiffersFromSaved();
  dirty_ = dirty;
  if (!editFailed_) statusMessage_.reset();
  rebuild();
  cancelSaveTimer();
  if (dirty) {
    // The save is scheduled only once its draft has been handed on. With no journal queueRecovery
    // answers true, so the timer runs all the same. If the write fails later, recoveryFailed
    // cancels this timer.
    if (!draftConflict_ && !editFailed_ && queueRecovery()) startSaveTimer();
    return;
  }
  if (!params_.journal) return;
  // Back at the saved content: a draft still waiting is dropped and one
  // being written lands before the draft is cleared. Rare, and at most one
  // write long.
  if (draftWriter_) draftWriter_->cancel();
  try {
    if (std::optional<PendingLocalDraft> draft = params_.journal->read(id_)) params_.journal->clearIfUnchanged(*draft);
  } catch (const std::exception& e) {
    setStatusMessage("Recovery cleanup failed: " + printedText(e));
  }
}

PendingLocalDraft NoteEditorState::currentDraft() const {
  return PendingLocalDraft(id_, savedNote_ ? savedNote_->revision() : 0, titleText(), draftDocument_);
}

// Writes the draft before returning, unlike queueRecovery. The waiting draft is cancelled first,
// or older text could land on top of this one.
bool NoteEditorState::writeRecovery() {
  if (!params_.journal) return true;
  if (draftWriter_) draftWriter_->cancel();
  try {
    params_.journal->write(currentDraft());
    return true;
  } catch (const std::exception& e) {
    recoveryFailed(printedText(e));
    return false;
  }
}

void NoteEditorState::recoveryFailed(const std::string& failure) {
  // As with any failed draft write, nothing is saved until the next change writes one.
  cancelSaveTimer();
  setStatusMessage("Recovery write failed. Draft stays open: " + failure);
}

// True means that the draft is queued, not that it is on disk; recoveryWritten waits for that. The
// text is built here, so later typing does not change what this draft holds.
bool NoteEditorState::queueRecovery() {
  if (!params_.journal) return true;
  try {
    std::string text = PendingLocalDraft::compactText(id_, savedNote_ ? savedNote_->revision() : 0, titleText(),
                                                      draftJson_);
    // The writer is made with the first draft, so the other methods test it for null before use.
    if (!draftWriter_) {
      draftWriter_ = std::make_unique<PendingDraftWriter>(
          executor_, *params_.journal, [this](const std::string& failure) { recoveryFailed(failure); });
    }
    draftWriter_->write(id_, std::move(text));
    return true;
  } catch (const std::exception& e) {
    recoveryFailed(printedText(e));
    return false;
  }
}

Task<bool> NoteEditorState::recoveryWritten() {
  if (!queueRecovery()) co_return false;
  // After a successful queueRecovery the writer is missing only when there is no journal, and then
  // there is nothing to wait for.
  if (!draftWriter_) co_return true;
  co_return co_await draftWriter_->settled();
}

void NoteEditorState::setReminderAfterFirstSave(std::optional<std::int64_t> reminderAt) {
  // Only the first call keeps the old value. Going from none to 100 and then to 200 leaves none as
  // the value before and 200 as the value to store.
  if (!reminderAfterFirstSave_) reminderBeforeFirstSave_ = reminderAt_;
  reminderAt_ = reminderAt;
  ++reminderGeneration_;
  reminderAfterFirstSave_ = true;
}

// The first caller starts a run and later ones join it. The loop goes on until dirty_ is false, so
// a joining caller's changes are covered by the same run.
Task<bool> NoteEditorState::flush() {
  cancelSaveTimer();
  platform::Completion<bool> answer(executor_);
  if (saveInFlight_) {
    saveInFlight_->waiters.push_back(answer);
  } else {
    auto run = std::make_shared<SaveRun>();
    run->waiters.push_back(answer);
    // Set before the spawn, because runSave must find its own run here when it finishes and clears
    // the member.
    saveInFlight_ = run;
    // Without a liveness token: the run answers its callers even when the
    // editor goes away meanwhile.
    spawn(executor_, runSave(this, liveness_.token(), run));
  }
  co_return co_await answer;
}

// The editor may be destroyed while the loop is suspended, so self is touched afterwards only if
// the token is still alive. The run is held by shared_ptr and outlives the editor, which lets its
// waiters be answered either way.
Task<void> NoteEditorState::runSave(NoteEditorState* self, LivenessToken alive, std::shared_ptr<SaveRun> run) {
  bool result = false;
  std::exception_ptr failure;
  try {
    result = co_await self->commitUntilCurrent();
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the answers go out: a caller that flushes again must start a new run, not add
  // itself to the list being walked.
  if (alive.alive() && self->saveInFlight_ == run) self->saveInFlight_.reset();
  for (auto& waiter : run->waiters) {
    if (failure) waiter.setError(failure);
    else waiter.setValue(result);
  }
}

// Saves in passes until nothing typed meanwhile is left over. If "ab" is being stored when "c" is
// typed, dirty_ stays true after the pass and a second one stores "abc". True comes back only from
// the branch where dirty_ is false.
Task<bool> NoteEditorState::commitUntilCurrent() {
  if (draftConflict_ || editFailed_) co_return false;
  LivenessToken alive = liveness_.token();
  for (;;) {
    if (!dirty_) {
      saving_ = false;
      rebuild();
      co_return true;
    }
    // The draft is on disk before the save starts, so a save that fails still leaves the text in
    // the journal.
    const bool drafted = co_await recoveryWritten();
    if (!alive.alive()) co_return false;
    if (!drafted) {
      saving_ = false;
      rebuild();
      co_return false;
    }
    if (!dirty_) continue;  // undone back to the saved content meanwhile
    // Taken after the wait above, so it holds the latest text. The comparisons after the save tell
    // from this snapshot whether typing went on.
    const std::string title = titleText();
    const std::u16string body = body_->text();
    const std::string json = draftJson_;
    if (text::trim(title).empty() && text::trim(std::u16string_view(body)).empty()) {
      saving_ = false;
      setStatusMessage("Add a title or some text before saving.");
      co_return false;
    }
    saving_ = true;
    setStatusMessage(std::nullopt);

    std::optional<std::string> failure;
    bool conflict = false;
    std::optional<LocalNote> stored;
    try {
      std::optional<PendingLocalDraft> draft;
      if (params_.journal && std::filesystem::exists(params_.journal->fileFor(id_))) {
        draft = params_.journal->read(id_);
      }
      // The revision is the one this editor last saw, or 0 for a first save. It lets the store
      // notice a newer version, which arrives below as LocalRevisionConflict.
      LocalNote note(id_, title, draftDocument_, savedNote_ ? savedNote_->revision() : 0,
                     savedNote_ ? savedNote_->updatedAt() : std::nullopt);
      LocalNoteWorker worker = params_.worker;
      LocalNote saved = co_await worker.save(std::move(note));
      if (!alive.alive()) co_return false;
      std::optional<std::string> passMessage;
      // The draft is cleared only if nothing changed during the save. Otherwise it may hold newer
      // text, and the next pass deals with it.
      if (draft && titleText() == title && body_->text() == body && draftJson_ == json) {
        // Drafts queued meanwhile hold this same content: the stored note has it.
        if (draftWriter_) draftWriter_->cancel();
        try {
          params_.journal->clearIfUnchanged(*draft);
        } catch (const std::exception& e) {
          passMessage = "Recovery cleanup failed: " + printedText(e);
        }
      }
      savedNote_ = saved;
      // The snapshot is what was stored; draftJson_ may have moved on by now.
      savedJson_ = json;
      dirty_ = titleText() != title || body_->text() != body || draftJson_ != json;
      statusMessage_ = std::move(passMessage);
      rebuild();
      stored = std::move(saved);
    } catch (const LocalRevisionConflict&) {
      conflict = true;
    } catch (const std::exception& e) {
      failure = printedText(e);
    }
    if (!alive.alive()) co_return false;
    if (!stored) {
      cancelSaveTimer();
      saving_ = false;
      setStatusMessage(conflict ? "A newer version exists. Both versions were kept; reopen the note to review."
                                : "Save failed. Your draft is still here: " + failure.value_or(""));
      co_return false;
    }

    if (auto onSaved = params_.onSaved) {
      std::optional<std::string> preferencesFailure;
      try {
        co_await onSaved(*stored);
      } catch (const std::exception& e) {
        // The note is already stored, so a failing host callback only changes the message and
        // flush can still answer true.
        preferencesFailure = printedText(e);
      }
      if (!alive.alive()) co_return false;
      if (preferencesFailure) setStatusMessage("Memo preferences could not be saved: " + *preferencesFailure);
    }
    // The reminder waited for a stored note to belong to. The flag is dropped first, so a further
    // pass does not start it again.
    if (reminderAfterFirstSave_) {
      reminderAfterFirstSave_ = false;
      if (reminderAt_) startStoringReminder(stored->id(), reminderAt_, reminderBeforeFirstSave_, false);
    }
  }
}

Task<bool> NoteEditorState::saveBeforeHide() {
  LivenessToken alive = liveness_.token();
  cancelSaveTimer();
  // While onSaved is awaited dirty_ can be false and saving_ still true; flush then joins that
  // run. dirty_ is read again afterwards for changes made before this resumed.
  if (dirty_ || saving_) {
    bool saved = co_await flush();
    if (!saved || !alive.alive() || dirty_) co_return false;
  }
  co_return alive.alive();
}

Task<bool> NoteEditorState::completeWelcomeEvent(onboarding::WelcomeEvent event) {
  const std::string blockId = onboarding::welcomeBlockId(event);
  bool present = false;
  for (const NoteBlock& block : draftDocument_.blocks()) present = present || block.id() == blockId;
  if (!present) co_return false;
  NoteDocument ticked = onboarding::markWelcomeEvent(draftDocument_, event);
  // Already ticked: there is no undo step to record and nothing to save.
  if (writeCompact(ticked.toJson()) == draftJson_) co_return true;
  // Recorded before applyDocument replaces the document, so that the step holds the state before
  // the tick.
  history_.recordStep({observedBody_, lastBodySelection_, draftDocument_});
  // The field follows the ticked rendering, or the next key would untick it.
  std::u16string text = editableText(ticked);
  TextSelection selection = body_->value().selection;
  // The ticked text may be shorter than the selection allows for. With 10 units of text, offset 12
  // becomes 10 and -1 becomes 0.
  auto clamp = [&](std::ptrdiff_t offset) {
    return std::min<std::ptrdiff_t>(std::max<std::ptrdiff_t>(offset, 0), static_cast<std::ptrdiff_t>(text.size()));
  };
  applyDocument(std::move(ticked), std::move(text), {clamp(selection.base), clamp(selection.extent)});
  co_return co_await flush();
}

}  // namespace corvadel::app
