/*
 * Runs one note's editing session: it picks the starting document, turns each change in the text
 * view into a change of the draft document, and controls how the editor closes. bodyChanged diffs
 * the field's text against observedBody_, so the field, observedBody_, draftDocument_ and
 * draftJson_ have to move together. State changes end in rebuild(), which emits changed_ for the
 * forms to follow. Coroutines and idle callbacks hold a liveness token, because the host may
 * destroy the editor while they wait. The handle reaches the editor through a raw pointer that the
 * constructor sets and the destructor clears.
 */
#include "app/editor/note_editor.h"

#include <glib.h>

#include <utility>

#include "app/editor/entry_limit.h"
#include "app/onboarding/welcome_document.h"
#include "app/settings/editing_preferences.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

// 3600 s times 1,000,000 is 3,600,000,000 microseconds, more than a 32-bit int holds, so the
// product starts from a long long.
constexpr std::int64_t kHourMicros = 3600LL * 1000 * 1000;

}  // namespace

// ---- Handle -------------------------------------------------------------------------

NoteEditorHandle::~NoteEditorHandle() = default;

std::optional<std::string> NoteEditorHandle::noteId() const {
  if (!state_) return std::nullopt;
  return state_->id();
}

Task<bool> NoteEditorHandle::saveBeforeHide() {
  if (!state_) co_return false;
  co_return co_await state_->saveBeforeHide();
}

Task<bool> NoteEditorHandle::completeWelcomeEvent(onboarding::WelcomeEvent event) {
  if (!state_) co_return false;
  co_return co_await state_->completeWelcomeEvent(event);
}

void NoteEditorHandle::updateSyncEvidence(NoteSyncStatus status, std::optional<memo::SyncAttemptStatus> attempt,
                                          std::optional<SyncConflictReview> review) {
  if (state_) state_->updateSyncEvidence(status, attempt, std::move(review));
}

// ---- Start and end --------------------------------------------------------------------

NoteEditorState::NoteEditorState(Executor& executor, NoteEditorParams params)
    : executor_(executor), params_(std::move(params)), draftDocument_(editableTextDocument(u"")),
      initialDocument_(draftDocument_) {
  editedTimer_ = Glib::signal_timeout().connect_seconds(
      [this] {
        // The tick keeps the shown edit time current, so it has no work until a saved note has
        // one. Returning true keeps the timer repeating.
        if (savedNote_ && savedNote_->updatedAt()) rebuild();
        return true;
      },
      static_cast<unsigned>(kEditedPeriod.count()));

  savedNote_ = params_.note;
  reminderAt_ = params_.reminderAt;
  // Without a stored reminder the picker starts one hour from now.
  pendingReminder_ = localDateTimeOf(reminderAt_.value_or(now() + kHourMicros));

  // The id of an existing note or draft wins over the one the host passed; a new id is made only
  // when none of the three is given.
  if (params_.note) id_ = params_.note->id();
  else if (params_.draft) id_ = params_.draft->id();
  else if (params_.noteId) id_ = *params_.noteId;
  else id_ = newId();

  std::int64_t revision = params_.note ? params_.note->revision() : 0;
  // A draft is only good against the revision it was based on. With no note the revision counts as
  // 0, so a draft based on 0 opens normally, while a draft based on 3 against a note at 4 is a
  // conflict and makes both fields read-only.
  draftConflict_ = params_.draft && params_.draft->baseRevision() != revision;

  // Recovered text takes precedence over the stored note, even in a conflict, so the user sees
  // what was not saved.
  NoteDocument document = params_.draft    ? params_.draft->document()
                          : params_.note   ? params_.note->document()
                                           : editableTextDocument(u"");
  initialDocument_ = document;
  setDraftDocument(std::move(document));
  // Has to follow setDraftDocument, which fills draftJson_. Without a note, the starting document
  // itself becomes the baseline for comparison.
  savedJson_ = params_.note ? writeCompact(params_.note->document().toJson()) : draftJson_;

  std::string title = params_.draft ? params_.draft->title() : params_.note ? params_.note->title() : "";
  title_.set_text(title);
  title_.set_editable(!draftConflict_);
  bodyView_.set_editable(!draftConflict_);
  bodyView_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  body_ = std::make_unique<MarkedTextController>(bodyView_, draftDocument_);

  // The observed values are taken after the fields are filled and before the handlers below are
  // connected, so the initial content is not mistaken for a user's edit.
  lastBodySelection_ = body_->value().selection;
  observedTitle_ = titleText();
  observedBody_ = body_->text();
  observedDocument_ = draftJson_;
  // A usable recovered draft still needs saving. A conflicting one does not count as dirty, since
  // it must not be saved over the note without a decision.
  dirty_ = params_.draft && !draftConflict_;

  connections_.push_back(title_.signal_changed().connect([this] { titleChanged(); }));
  connections_.push_back(limitToUtf16Units(title_, LocalNote::kMaxTitleLength));
  connections_.push_back(title_.property_has_focus().signal_changed().connect([this] {
    // Losing focus changes what titleEditing() answers, so the forms must refresh. Gaining it ends
    // the adding state, because from then on has_focus() alone keeps titleEditing() true.
    if (!title_.has_focus()) rebuild();
    else if (addingTitle_) {
      addingTitle_ = false;
      rebuild();
    }
  }));
  connections_.push_back(body_->onChanged(
      [this](const EditableValue& before, const EditableValue& after) { bodyChanged(before, after); }));
  // The false argument connects this ahead of the text view's default handler, so undo and redo
  // keys can be consumed before the widget acts on them.
  connections_.push_back(bodyView_.signal_key_press_event().connect(
      [this](GdkEventKey* event) { return bodyKeyPressed(event); }, false));
  // Connected through the C API, so it yields a handler id instead of a sigc connection and the
  // destructor has to disconnect it separately.
  pasteHandler_ = g_signal_connect(bodyView_.gobj(), "paste-clipboard", G_CALLBACK(+[](GtkTextView*, gpointer self) {
                                     static_cast<NoteEditorState*>(self)->pasteRequested();
                                   }),
                                   this);
  // The preferences are looked up from the body view's place in the widget tree, so they are read
  // again whenever that place changes.
  connections_.push_back(bodyView_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { readPreferences(); }));
  readPreferences();
  connectFormatting();
  connectBodyMenu();

  if (params_.handle) params_.handle->state_ = this;
  if (params_.note) spawn(executor_, loadAttachments(), liveness_.token());
  spawn(executor_, _loadLinkedTasks(), liveness_.token());
}

NoteEditorState::~NoteEditorState() {
  // Killing the token comes first, so that nothing resumed from here on takes the editor for a
  // live one.
  liveness_.kill();
  closeEditorPopovers();
  // The host may already have given the same handle to a newer editor; clearing it without this
  // check would cut that one off.
  if (params_.handle && params_.handle->state_ == this) params_.handle->state_ = nullptr;
  saveTimer_.disconnect();
  editedTimer_.disconnect();
  attachmentUndoTimer_.disconnect();
  // The handlers use body_, so they are disconnected before it is reset.
  for (auto& connection : connections_) connection.disconnect();
  g_signal_handler_disconnect(bodyView_.gobj(), pasteHandler_);
  body_.reset();
}

void NoteEditorState::updateParams(const std::function<void(NoteEditorParams&)>& change) {
  change(params_);
  rebuild();
}

// Needs body_ to exist. It passes itself as the callback and can therefore run repeatedly, so it
// clears the input filter as well as setting it.
void NoteEditorState::readPreferences() {
  settings::AppearancePreferences preferences =
      settings::EditingPreferences::of(bodyView_, [this] { readPreferences(); });
  pasteKeepsFormatting_ = preferences.pasteKeepsFormatting();
  continueLists_ = preferences.continueLists();
  if (continueLists_) {
    body_->setInputFilter([](const EditableValue& before, const EditableValue& after) {
      return ListContinuationFormatter().formatEditUpdate(before, after);
    });
  } else {
    body_->setInputFilter(nullptr);
  }
}

// ---- What is shown ----------------------------------------------------------------------

std::string NoteEditorState::titleText() const { return title_.get_text().raw(); }

std::string NoteEditorState::saveStatus() const {
  if (saving_) return "Saving…";
  if (draftConflict_) return "Recovered draft conflicts with saved note";
  if (statusMessage_) return "Needs attention";
  if (dirty_) return "Unsaved changes";
  if (!savedNote_) return "Not saved yet";
  if (onboarding::welcomeCompleted(draftDocument_)) return "All done · Delete this memo";
  return "Saved on this device";
}

bool NoteEditorState::titleEditing() const { return addingTitle_ || title_.has_focus(); }

NoteSyncStatus NoteEditorState::syncStatus() const {
  return syncEvidenceGiven_ ? syncStatusOverride_.value_or(params_.syncStatus) : params_.syncStatus;
}

std::optional<memo::SyncAttemptStatus> NoteEditorState::syncAttemptStatus() const {
  // Unlike syncStatus(), an empty override does not fall back to the parameters: after
  // updateSyncEvidence, empty means there is no attempt. The conflict review works the same way,
  // which lets the host withdraw one.
  return syncEvidenceGiven_ ? syncAttemptOverride_ : params_.syncAttemptStatus;
}

const std::optional<SyncConflictReview>& NoteEditorState::syncConflictReview() const {
  return syncEvidenceGiven_ ? syncConflictOverride_ : params_.syncConflictReview;
}

void NoteEditorState::rebuild() {
  // Editability is set again on each rebuild so that it follows draftConflict_.
  title_.set_editable(!draftConflict_);
  bodyView_.set_editable(!draftConflict_);
  changed_.emit();
}

void NoteEditorState::setStatusMessage(std::optional<std::string> message) {
  statusMessage_ = std::move(message);
  rebuild();
}

void NoteEditorState::setDraftDocument(NoteDocument document, std::optional<std::size_t> changedBlock) {
  const std::vector<NoteBlock>& blocks = document.blocks();
  // Splicing needs a cached head and an unchanged block count; otherwise the cached texts would no
  // longer line up with the blocks. The caller also vouches that nothing outside changedBlock
  // differs, as the rest is reused unchecked. This is worked out before the move below empties
  // document.
  const bool spliced = changedBlock && *changedBlock < blocks.size() && blockJson_.size() == blocks.size() &&
                       !documentJsonHead_.empty();
  draftDocument_ = std::move(document);
  if (!spliced) {
    Json json = draftDocument_.toJson();
    blockJson_.clear();
    for (const Json& block : json["blocks"]) blockJson_.push_back(writeCompact(block));
    // With its blocks emptied the document serialises to something like {"a":1,"blocks":[]}, and
    // cutting two characters leaves a head ending in "[". This relies on "blocks" being the last
    // key.
    json["blocks"] = Json::array();
    documentJsonHead_ = writeCompact(json);
    documentJsonHead_.resize(documentJsonHead_.size() - 2);  // without "]}"
  } else {
    blockJson_[*changedBlock] = writeCompact(draftDocument_.blocks()[*changedBlock].toJson());
  }
  // The document's compact text is its blocks' texts in its frame.
  std::size_t size = documentJsonHead_.size() + 2 + blockJson_.size();
  for (const std::string& block : blockJson_) size += block.size();
  draftJson_.clear();
  draftJson_.reserve(size);
  draftJson_ += documentJsonHead_;
  for (std::size_t k = 0; k < blockJson_.size(); ++k) {
    if (k > 0) draftJson_ += ',';
    draftJson_ += blockJson_[k];
  }
  draftJson_ += "]}";
}

// ---- Changes ---------------------------------------------------------------------------

void NoteEditorState::bodyChanged(const EditableValue&, const EditableValue&) {
  EditableValue value = body_->value();
  // Fires only on the step from a caret to a selection. Going from a caret at 5 to 5–9 reports it;
  // stretching that to 5–10 does not.
  if (lastBodySelection_.isValid() && lastBodySelection_.isCollapsed() && value.selection.isValid() &&
      !value.selection.isCollapsed() && params_.onWelcomeEvent) {
    params_.onWelcomeEvent(onboarding::WelcomeEvent::textSelected);
  }
  if (value.text.find(u'\r') != std::u16string::npos) {
    body_->setValue(withLineFeeds(value));
    return;
  }
  // Caret and selection moves leave the text equal and skip the diff.
  if (value.text != observedBody_) {
    std::optional<std::size_t> changedBlock;
    try {
      // A key inside one line rebuilds that line's block alone.
      std::optional<LineEdit> line = editMarkedLine(draftDocument_, observedBody_, value.text,
                                                    value.selection.extent, lastBodySelection_.end(),
                                                    lastBodySelection_.start());
      if (line) changedBlock = line->block;
      NoteDocument next = line ? std::move(line->document)
                               : editMarkedDocument(draftDocument_, observedBody_, value.text, value.selection.extent,
                                                    lastBodySelection_.end(), lastBodySelection_.start());
      // Must come before setDraftDocument and the update of observedBody_, because the snapshot
      // reads the text, selection and document as they were before this edit.
      history_.recordEdit({observedBody_, lastBodySelection_}, value, [&] {
        return NoteEditorSnapshot{observedBody_, lastBodySelection_, draftDocument_};
      });
      setDraftDocument(std::move(next), changedBlock);
    } catch (const std::exception& e) {
      // The draft and observedBody_ stay at the last text that applied, so the next change is
      // diffed from there and takes in the failed one too. The save timer is stopped because the
      // draft no longer matches what the field shows.
      editFailed_ = true;
      dirty_ = true;
      statusMessage_ = "Edit could not be applied. Correct the text before leaving: " + printedText(e);
      cancelSaveTimer();
      rebuild();
      return;
    }
    observedBody_ = value.text;
    editFailed_ = false;
    lastBodySelection_ = value.selection;
    // A one-line edit restyles its own block; anything wider restyles the whole body.
    if (changedBlock) body_->showDocument(draftDocument_, *changedBlock);
    else body_->showDocument(draftDocument_);
  }
  lastBodySelection_ = value.selection;
  markDirty();
}

void NoteEditorState::titleChanged() { markDirty(); }

bool NoteEditorState::bodyKeyPressed(GdkEventKey* event) {
  constexpr guint kMods = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK |
                          GDK_HYPER_MASK;
  // Caps Lock and Num Lock are not in the mask, so they do not block the shortcut, while an extra
  // Alt or Super does. The key is lowered because Shift delivers it as a capital Z.
  guint mods = event->state & kMods;
  guint key = gdk_keyval_to_lower(event->keyval);
  if (key != GDK_KEY_z) return false;
  if (mods == GDK_CONTROL_MASK) undo();
  else if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) redo();
  else return false;
  // The key is consumed even when there was nothing to undo or redo.
  return true;
}

void NoteEditorState::applyDocument(NoteDocument document, std::u16string text, TextSelection selection) {
  setDraftDocument(std::move(document));
  // Set before the field, so that if bodyChanged runs during setValue it finds equal text and
  // derives no edit.
  observedBody_ = std::move(text);
  body_->setValue({observedBody_, selection});
  body_->showDocument(draftDocument_);
  // Read back from the field instead of copied from the argument, so it matches what the field
  // really holds.
  lastBodySelection_ = body_->value().selection;
  markDirty();
}

bool NoteEditorState::undo() {
  if (readOnly()) return false;
  std::optional<NoteEditorSnapshot> step = history_.undo({observedBody_, lastBodySelection_, draftDocument_});
  if (!step) return false;
  applyDocument(std::move(step->document), std::move(step->text), step->selection);
  return true;
}

bool NoteEditorState::redo() {
  if (readOnly()) return false;
  std::optional<NoteEditorSnapshot> step = history_.redo({observedBody_, lastBodySelection_, draftDocument_});
  if (!step) return false;
  applyDocument(std::move(step->document), std::move(step->text), step->selection);
  return true;
}

// ---- Leaving -----------------------------------------------------------------------------

Task<void> NoteEditorState::leave() {
  // A second request while one is under way is dropped.
  if (leaving_) co_return;
  leaving_ = true;
  LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    bool saved = co_await saveBeforeHide();
    // After a wait the editor may be gone, so the token is checked before any member is touched.
    if (!alive.alive()) co_return;
    if (!saved) {
      // A save that did not succeed keeps the editor open and allows another attempt to leave.
      leaving_ = false;
      rebuild();
      co_return;
    }
    co_await finish();
  } catch (const std::exception& e) {
    failure = printedText(e);
  }
  // finish() may have led the host to destroy this editor; the failure text is a local, so holding
  // it until after this check is harmless.
  if (!alive.alive()) co_return;
  if (failure) statusMessage_ = "Memo could not close: " + *failure;
  leaving_ = false;
  rebuild();
}

Task<void> NoteEditorState::finish() {
  if (params_.onClose) {
    // The copy keeps the callback alive while it is awaited, even if closing destroys params_ with
    // the editor.
    auto onClose = params_.onClose;
    co_await onClose();
    co_return;
  }
  // Makes mayPop() answer true even with unsaved changes, so it has to be set before popPage runs
  // or the pop guard would refuse and start leave() again.
  closing_ = true;
  rebuild();
  // The host may destroy this editor while popping it.
  if (auto pop = params_.popPage) pop();
}

void NoteEditorState::popRefused() { leaveNow(); }

void NoteEditorState::leaveNow() { spawn(executor_, leave(), liveness_.token()); }

void NoteEditorState::startAddingTitle() {
  if (draftConflict_) return;
  addingTitle_ = true;
  rebuild();
  LivenessToken alive = liveness_.token();
  // Focus waits for the idle loop so that forms can first react to the rebuild by showing the
  // field. Once focused, the handler from the constructor clears addingTitle_.
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.alive()) title_.grab_focus();
  });
}

void NoteEditorState::setDropHover(bool hover) {
  // Repeated reports of the same hover state cause no rebuild.
  if (dropHover_ == hover) return;
  dropHover_ = hover;
  rebuild();
}

void NoteEditorState::updateSyncEvidence(NoteSyncStatus status, std::optional<memo::SyncAttemptStatus> attempt,
                                         std::optional<SyncConflictReview> review) {
  syncStatusOverride_ = status;
  syncAttemptOverride_ = attempt;
  syncConflictOverride_ = std::move(review);
  // From here on the overrides replace the host's parameters, and nothing in these methods
  // switches back.
  syncEvidenceGiven_ = true;
  rebuild();
}

void NoteEditorState::reviewSyncConflict() {
  const auto& review = syncConflictReview();
  if (review && params_.onReviewSyncConflict) params_.onReviewSyncConflict(*review);
}

}  // namespace corvadel::app
