// The editor of one note. `NoteEditorState` holds the note being edited, the
// draft document, the flags of saving and recovery and the two fields (a
// title entry and the marked body view, built once); it decides dirtiness,
// keeps the recovery draft in step and saves through the window's worker 500
// ms after the last change, one save run at a time. The forms (the page form
// here, the memo card elsewhere) only lay the fields out and follow
// `changed()`; the state runs without a window.
//
// Threading: GTK main thread only. Every asynchronous step checks afterwards
// that the state still exists; a state that goes away never saves, and its
// draft file stays for the next start.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/context_menu.h"
#include "app/editor/editable_text.h"
#include "app/editor/editor_popover.h"
#include "app/editor/formatting_pill.h"
#include "app/editor/format_mark.h"
#include "app/editor/marked_text_controller.h"
#include "app/editor/note_editor_history.h"
#include "app/editor/pending_draft_journal.h"
#include "app/editor/pending_draft_writer.h"
#include "app/editor/reminder_picker.h"
#include "app/editor/reminder_times.h"
#include "app/editor/text_style_panel.h"
#include "app/editor/transient_notice.h"
#include "app/memo/memo_view_model.h"
#include "app/onboarding/onboarding_state.h"
#include "app/theme/memo_tokens.h"
#include "core/document/local_note.h"
#include "core/document/note_metadata.h"
#include "core/store/local_task.h"
#include "core/store/local_worker.h"
#include "core/store/note_sync_status.h"
#include "core/store/sync_records.h"
#include "core/support/executor.h"
#include "core/support/json.h"
#include "core/support/task.h"
#include "core/store/attachment_storage.h"
#include "core/support/time.h"
#include "platform/clipboard_reader.h"
#include "platform/file_dialogs.h"
#include "platform/file_drop.h"
#include "platform/url_launcher.h"
#include "platform/geometry.h"
#include "platform/print_service.h"
#include "platform/url_launcher.h"
#include "platform/window_controller.h"

namespace corvadel::app {

class NoteEditorState;
struct RecoveredDraftDecision;  // app/editor/recovered_draft_review.h

// The host's handle to its open editor. Calls on a handle whose editor is
// gone answer false (or nothing).
class NoteEditorHandle {
 public:
  NoteEditorHandle() = default;
  NoteEditorHandle(const NoteEditorHandle&) = delete;
  NoteEditorHandle& operator=(const NoteEditorHandle&) = delete;
  ~NoteEditorHandle();

  NoteEditorState* state() const noexcept { return state_; }
  std::optional<std::string> noteId() const;
  Task<bool> saveBeforeHide();
  Task<bool> completeWelcomeEvent(onboarding::WelcomeEvent event);
  void updateSyncEvidence(NoteSyncStatus status, std::optional<memo::SyncAttemptStatus> attempt,
                          std::optional<SyncConflictReview> review);

 private:
  friend class NoteEditorState;
  NoteEditorState* state_ = nullptr;
};

// Calls a method on one of the window's named channels (the engine's
// invokeMethod): throws platform::MissingChannelError for a channel that is
// not there and platform::MethodNotImplemented for a method it does not offer.
using MethodInvoker = std::function<Task<Json>(std::string channel, std::string method)>;

// What the host gives. An absent callback makes the actions that would call
// it do nothing. The note, the draft, the reminder and the id are read at
// start only.
struct NoteEditorParams {
  explicit NoteEditorParams(LocalNoteWorker storeWorker) : worker(std::move(storeWorker)) {}

  LocalNoteWorker worker;
  std::optional<LocalNote> note;
  std::optional<std::string> noteId;
  const PendingDraftJournal* journal = nullptr;  // none: no recovery drafts
  std::optional<PendingLocalDraft> draft;
  std::function<Task<void>()> onClose;  // given: the memo-card form
  std::function<void()> togglePin;
  std::function<void(platform::Size)> resizeMemo;
  std::function<platform::Size(platform::Size)> popoverRoom;
  std::function<void()> popoverClosed;
  std::function<void(theme::NoteColor)> setPaperColor;
  std::function<void()> openManager;
  std::function<void(std::string noteId, LocalNoteStatus previous)> onMovedToTrash;
  std::function<void()> reopenLast;
  std::function<Task<void>(LocalNote)> onSaved;
  std::function<void()> onTaskCreated;
  bool pinned = false;
  std::function<void(onboarding::WelcomeEvent)> onWelcomeEvent;
  bool inactive = false;
  std::optional<platform::Size> size;
  theme::NoteColor paperColor = theme::kDefaultNoteColor;
  NoteSyncStatus syncStatus = NoteSyncStatus::savedOnDevice;
  std::optional<memo::SyncAttemptStatus> syncAttemptStatus;
  std::optional<SyncConflictReview> syncConflictReview;
  std::function<void(SyncConflictReview)> onReviewSyncConflict;
  std::optional<std::int64_t> reminderAt;
  std::function<Task<void>(std::string noteId, std::optional<std::int64_t> reminderAt)> onReminderChanged;
  // The page form's way out of the host's navigation once it may close.
  std::function<void()> popPage;
  NoteEditorHandle* handle = nullptr;
  // The window's clipboard and its host channel; absent: pastes find nothing.
  platform::ClipboardReader* clipboard = nullptr;
  MethodInvoker invokeMethod;

  // ---- Memo-card form
  // The memo window's controller (moving and edge resizing), the print
  // service and the launcher of links and opened attachments; absent: those
  // do nothing.
  platform::WindowController* windowController = nullptr;
  platform::PrintService* printService = nullptr;
  platform::UrlLauncher* urlLauncher = nullptr;
  bool use24HourClock = false;  // the "Edited" clock time

  // ---- Attachments
  // The window's file dialogs; absent: attaching from the dialog and saving
  // a copy do nothing.
  platform::FileDialogs* attachmentDialogs = nullptr;

  // ---- Recovered draft review
  // Given (the card form): a review that succeeded ends here instead of in
  // onClose; the host shows the stored note again in a fresh editor.
  std::function<Task<void>()> onRecoveredDraftResolved;

  // ---- Reminder picker
  // The source of "now" for the reminder picker; none: the system clock.
  const Clock* clock = nullptr;
};

// One row of the chooser (`_chooseFrom`): `value` is what choosing it answers.
struct ChooserChoice {
  std::string icon;  // a symbolic icon name
  std::string label;
  std::optional<std::string> detail;
  std::string value;
};

// Where an overlay popover goes: the window's overlay, the anchor in its
// coordinates and the placement in the area the host granted.
struct OverlaySpot {
  Gtk::Overlay* overlay = nullptr;
  Gtk::Window* window = nullptr;
  platform::Point anchor;
  PopoverPlacement placement;
};

class NoteEditorState {
 public:
  static constexpr std::chrono::milliseconds kSaveDelay{500};
  static constexpr std::chrono::seconds kEditedPeriod{60};

  // Starts the editor; `executor` is the window's main context.
  NoteEditorState(Executor& executor, NoteEditorParams params);
  NoteEditorState(const NoteEditorState&) = delete;
  NoteEditorState& operator=(const NoteEditorState&) = delete;
  ~NoteEditorState();

  const NoteEditorParams& params() const noexcept { return params_; }
  // Replaces what a rebuild reads (never the note, draft, reminder or id).
  void updateParams(const std::function<void(NoteEditorParams&)>& change);

  // ---- What the forms show
  Gtk::Entry& titleField() noexcept { return title_; }
  Gtk::TextView& bodyView() noexcept { return bodyView_; }
  MarkedTextController& body() noexcept { return *body_; }
  // Emitted on every rebuild: a form updates its widgets in place.
  sigc::signal<void()>& changed() noexcept { return changed_; }

  const std::string& id() const noexcept { return id_; }
  const NoteDocument& draftDocument() const noexcept { return draftDocument_; }
  const NoteDocument& initialDocument() const noexcept { return initialDocument_; }
  const std::optional<LocalNote>& savedNote() const noexcept { return savedNote_; }
  std::string titleText() const;
  bool dirty() const noexcept { return dirty_; }
  bool saving() const noexcept { return saving_; }
  bool editFailed() const noexcept { return editFailed_; }
  bool draftConflict() const noexcept { return draftConflict_; }
  bool readOnly() const noexcept { return draftConflict_; }
  bool closing() const noexcept { return closing_; }
  bool leaving() const noexcept { return leaving_; }
  bool dropHover() const noexcept { return dropHover_; }
  bool addingTitle() const noexcept { return addingTitle_; }
  const std::optional<std::string>& statusMessage() const noexcept { return statusMessage_; }
  std::optional<std::int64_t> reminderAt() const noexcept { return reminderAt_; }
  bool reminderAfterFirstSave() const noexcept { return reminderAfterFirstSave_; }
  bool saveTimerRunning() const noexcept { return saveTimer_.connected(); }
  // The first line that applies: "Saving…", a draft conflict, a message, dirty,
  // never saved, welcome complete, saved.
  std::string saveStatus() const;
  bool titleEditing() const;
  // The sync state shown: the overrides once updateSyncEvidence was called.
  NoteSyncStatus syncStatus() const;
  std::optional<memo::SyncAttemptStatus> syncAttemptStatus() const;
  const std::optional<SyncConflictReview>& syncConflictReview() const;

  // ---- Life cycle
  // Saves, then closes; one at a time.
  Task<void> leave();
  // leave() and flush() started from a button, bound to this editor's life.
  void leaveNow();
  void saveNow();
  // Closes without saving.
  Task<void> finish();
  // The pop guard: whether the page may leave the navigation now. A refused
  // pop runs leave().
  bool mayPop() const noexcept { return closing_ || (!dirty_ && !saving_); }
  void popRefused();
  void startAddingTitle();
  void setDropHover(bool hover);
  void updateSyncEvidence(NoteSyncStatus status, std::optional<memo::SyncAttemptStatus> attempt,
                          std::optional<SyncConflictReview> review);
  void reviewSyncConflict();

  // ---- Saving
  void markDirty();
  Task<bool> flush();
  Task<bool> saveBeforeHide();
  Task<bool> completeWelcomeEvent(onboarding::WelcomeEvent event);
  bool writeRecovery();
  PendingLocalDraft currentDraft() const;
  // The reminder picker's choice while the note was never saved.
  void setReminderAfterFirstSave(std::optional<std::int64_t> reminderAt);

  // ---- Reminder picker (note_editor_reminders.cpp)
  // Where the memo menus and the reminder picker open, in window
  // coordinates; (8, 32) until a context menu moves it.
  platform::Point menuAnchor() const noexcept { return menuAnchor_; }
  void setMenuAnchor(platform::Point anchor) noexcept { menuAnchor_ = anchor; }
  // Opens the picker at `position` (window coordinates) in the window's
  // overlay, after asking the host for room; closes an open one first.
  void _showReminderPicker(platform::Point position);
  // Closes the picker and gives the room back; nothing when closed.
  void _hideReminderPicker();
  ReminderPicker* reminderPicker() const noexcept;
  const OverlayPopover* reminderPickerPopover() const noexcept;
  void _chooseReminderPreset(ReminderPreset preset);
  Task<void> _chooseReminderDate();
  Task<void> _chooseReminderTime();
  // Set reminder and Remove. A failed store call puts the reminder back
  // (unless a later change replaced it) and says so in the notice.
  void _captureReminder();
  void _removeReminder();
  const LocalDateTime& pendingReminder() const noexcept { return pendingReminder_; }
  // Escape seen by the window first: closes the open popover; whether one was.
  bool _popoverEscape();
  // The editor's transient notice, laid in the window's overlay when no form
  // has placed it.
  TransientNotice& notice();
  // The notice of the form, which must outlive the editor or be unset first.
  void useNotice(TransientNotice* notice) noexcept { notice_ = notice; }
  void showNotice(std::string message);

  // ---- Linked tasks (note_editor_tasks.cpp)
  Task<void> _loadLinkedTasks();
  Task<void> _createLinkedTask();
  // With `completed` only ticks; without it asks through the task dialog.
  Task<void> _editLinkedTask(LocalTask task, std::optional<bool> completed = std::nullopt);
  const std::vector<LocalTask>& linkedTasks() const noexcept { return linkedTasks_; }
  const std::optional<std::string>& taskMessage() const noexcept { return taskMessage_; }
  // The commands above started from a widget, bound to this editor's life.
  void createLinkedTaskNow();
  void editLinkedTaskNow(LocalTask task, std::optional<bool> completed = std::nullopt);

  // ---- Paste, undo and redo
  Task<void> pasteRich();
  // Whether a paste keeps formatting (the editing setting, read from the
  // nearest EditingPreferences of the body view).
  bool pasteKeepsFormatting() const noexcept { return pasteKeepsFormatting_; }
  bool continueLists() const noexcept { return continueLists_; }
  bool undo();
  bool redo();
  const NoteEditorHistory& history() const noexcept { return history_; }

  // ---- Memo-card form (note_editor_card*.cpp, note_editor_print.cpp)
  Executor& executor() const noexcept { return executor_; }
  // What the card shows now, `now` in UTC microseconds.
  memo::MemoViewModel cardModel(std::int64_t now) const;
  // Opens the more-actions menu, the conflict review or the Manager.
  void statusTap();
  // Asks the host for the paper colour after the current one.
  void cyclePaperColor();
  // Saves, then prints the saved note through the print service.
  Task<void> printCurrentMemo();
  void printNow();
  // Entry points of the menus, popovers and formatting pill, which their
  // features fill; until then they do nothing.
  void showReminderPicker();
  void moveMemoTo(LocalNoteStatus status);
  // `at` in the coordinates of the editor's surface.
  void showMemoContextMenu(platform::Point at);
  void showTokenActions();
  // Closes the reminder picker, or hides the formatting pill, or closes the
  // memo context menu; whether any of them was open.
  bool dismissOnEscape();

  // ---- Memo menus, chooser and popover room (note_editor_menus.cpp,
  // note_editor_chooser.cpp, note_editor_move.cpp; the views in context_menu.*)
  static constexpr platform::Size kMoreActionsSize{232, 270};
  static constexpr double kChooserWidth = 232;
  static constexpr double kChooserRowHeight = 30;
  // `position` in window coordinates; it becomes the menu anchor.
  void _showMemoContextMenu(platform::Point position);
  void _hideContextMenu();
  Task<void> _handleMemoMenuAction(MemoMenuAction action);
  // Completes once the chosen item's action has finished.
  Task<void> _showTokenActions();
  // The page form: a modal bottom sheet with `title` as its first row. The
  // card form: a popup menu at the menu anchor without the title, after
  // asking for room. None when dismissed.
  Task<std::optional<std::string>> _chooseFrom(std::string title, std::vector<ChooserChoice> choices);
  // The area a popover of `popoverSize` at `anchor` (overlay coordinates) may
  // use, asking the host for the room it lacks.
  platform::Size _popoverArea(platform::Size overlaySize, platform::Point anchor, platform::Size popoverSize);
  // The overlay, anchor and placement of an overlay popover of `popoverSize`
  // and `preferredWidth` at `position` (window coordinates), asking the room
  // for it; none while the editor is not in a shown window with an overlay.
  std::optional<OverlaySpot> _overlaySpot(platform::Point position, platform::Size popoverSize, double preferredWidth);
  // Called whenever a popover closes: once the context menu, the reminder
  // picker, the text style panel and the popup menus are all closed, removes
  // the Escape handler and calls popoverClosed.
  void _releasePopoverRoom();
  // Registers, once, the window's Escape handler (`_popoverEscape`).
  void _watchPopoverEscape();
  Task<void> _moveMemoTo(LocalNoteStatus status);
  Task<void> _deleteWelcome();
  // Fills the body field's own context menu (its populate-popup): after the
  // field's entries, "Memo actions" in the card form and "Paste with
  // formatting" unless the draft conflicts.
  void _bodyContextMenu(Gtk::Menu& menu);
  const ShownMemoContextMenu* contextMenu() const noexcept { return contextMenuEntry_.get(); }
  bool popupMenuOpen() const noexcept { return popupMenuOpen_; }
  // The open more-actions or chooser popup, and the window point it was
  // asked to open at.
  Gtk::Menu* popupMenu() const noexcept { return popupMenu_.get(); }
  platform::Point popupMenuAnchor() const noexcept { return popupMenuAnchor_; }
  // The open "Memo status" or "Move memo to Trash?" dialog.
  Gtk::Dialog* menuDialog() const noexcept;
  // What the more-actions popup offers now.
  std::vector<MoreActionsItem> moreActionsItems() const;

  // ---- Formatting pill, line formats and text style panel (note_editor_formatting.cpp)
  // One pill refresh after the next frame; the card form only.
  void _queuePillUpdate();
  // Shows the pill over the body's selection, moves it, or hides it.
  void _updatePill();
  void _hidePill();
  // Escape: keeps the pill away until the selection changes; whether it was shown.
  bool _dismissPill();
  const ShownPill* pillEntry() const noexcept { return pillEntry_.get(); }
  // One format from the pill or its shortcut; nothing while the draft conflicts.
  void _applyPillMark(FormatMark mark);
  // The same from the context menu's format row: a caret takes its word first.
  void _formatFromMenu(FormatMark mark);
  // The inline formats chooser ("Format selected text", "Note actions"), or
  // the action given at once ("link", "edit", "copy", ...).
  Task<void> _showInlineFormats(std::optional<std::string> immediateAction = std::nullopt);
  // The line formats chooser ("Format current line").
  Task<void> _showLineFormats();
  // The text style panel at `position` (window coordinates) in the window's
  // overlay, after asking the host for room for it.
  void _showTextStylePanel(platform::Point position);
  void _hideTextStylePanel();
  bool textStylePanelOpen() const noexcept { return textStylePanelEntry_ != nullptr; }
  TextStylePanel* textStylePanel() const noexcept;
  const OverlayPopover* textStylePanelPopover() const noexcept;
  // The page form's text style panel, in a modal sheet.
  Task<void> _showTextStyleSheet();
  void _applyTextStyle(TextStyleChoice choice);
  // The word around a caret at `offset`, or none.
  static std::optional<TextSelection> _wordAround(std::u16string_view text, std::ptrdiff_t offset);
  // The window point of the focused field's caret, else menuAnchor().
  platform::Point _caretMenuOrigin();

  // ---- Recovered draft review (a conflicting draft only)
  // Loads the saved note, shows the review over the editor's window and
  // carries out what it closes with.
  Task<void> reviewRecoveredDraft();
  void reviewRecoveredDraftNow();
  // What the review's decision does, against the note loaded when it opened.
  Task<void> applyRecoveredDraftDecision(RecoveredDraftDecision decision, std::optional<LocalNote> saved);
  // Stores the draft as a new note in the first free copy slot.
  Task<void> keepBoth();
  // Saves `title` and `document` over `saved` at the revision it had.
  Task<void> replaceSavedWith(PendingLocalDraft draft, std::optional<LocalNote> saved, std::string title,
                              NoteDocument document);

  // ---- Attachments of the note (note_editor_attachments.cpp)
  static constexpr int kMaxAttachments = 32;
  static constexpr std::int64_t kMaxAttachmentBytes = 10LL * 1024 * 1024;
  static constexpr std::chrono::seconds kAttachmentUndoPeriod{8};
  // A file to attach; what the dialog or the drop did not report is read
  // from the file.
  struct AttachmentFile {
    std::filesystem::path path;
    std::optional<std::int64_t> size;
    std::optional<std::string> bytes;
    std::optional<std::string> mimeType;
  };
  struct RemovedAttachment {
    NoteAttachment attachment;
    std::int64_t index = 0;
  };
  const std::vector<NoteAttachment>& attachments() const noexcept { return attachments_; }
  // One more each time the list is loaded with other files in it.
  std::uint64_t attachmentsGeneration() const noexcept { return attachmentsGeneration_; }
  bool attachmentsBusy() const noexcept { return attachmentsBusy_; }
  const std::optional<std::string>& attachmentMessage() const noexcept { return attachmentMessage_; }
  const std::optional<RemovedAttachment>& removedAttachment() const noexcept { return removedAttachment_; }
  const std::optional<std::filesystem::path>& openFolder() const noexcept { return openFolder_; }
  Task<void> attachFile();
  Task<void> attachFiles(std::vector<AttachmentFile> files);
  Task<void> handleFileDrop(platform::FileDropTarget::Items items);
  Task<void> loadAttachments();
  Task<void> openAttachment(NoteAttachment attachment);
  Task<void> saveAttachmentAs(NoteAttachment attachment);
  Task<void> removeAttachment(NoteAttachment attachment);
  Task<void> undoAttachmentRemoval();
  // The same, started from a button or a drop and bound to this editor's life.
  void attachFileNow();
  void handleFileDropNow(platform::FileDropTarget::Items items);
  void openAttachmentNow(const NoteAttachment& attachment);
  void saveAttachmentAsNow(const NoteAttachment& attachment);
  void removeAttachmentNow(const NoteAttachment& attachment);
  void undoAttachmentRemovalNow();
  // How long the Undo offer lasts (tests shorten it).
  void setAttachmentUndoPeriod(std::chrono::milliseconds period) { attachmentUndoPeriod_ = period; }

 private:
  Task<void> finishReview();
  void setAttachmentMessage(std::optional<std::string> message);
  void takeSyncStatus(NoteSyncStatus status);
  Task<void> refreshAfterAttachmentChange();

  struct SaveRun;

  void bodyChanged(const EditableValue& before, const EditableValue& after);
  void titleChanged();
  bool bodyKeyPressed(GdkEventKey* event);
  void pasteRequested();
  void readPreferences();
  // `changedBlock`: the only block that differs from the current draft's,
  // whose JSON alone is then made anew.
  void setDraftDocument(NoteDocument document, std::optional<std::size_t> changedBlock = std::nullopt);
  // Puts a document and its rendering into the field the way a paste does:
  // not seen as a user edit, caret at `caret`, marked dirty.
  void applyDocument(NoteDocument document, std::u16string text, TextSelection selection);
  void rebuild();
  void setStatusMessage(std::optional<std::string> message);
  void cancelSaveTimer();
  void startSaveTimer();
  bool contentDiffersFromSaved() const;
  Task<bool> commitUntilCurrent();
  static Task<void> runSave(NoteEditorState* self, LivenessToken alive, std::shared_ptr<SaveRun> run);
  std::int64_t now() const;
  void startStoringReminder(std::string noteId, std::optional<std::int64_t> at, std::optional<std::int64_t> before,
                            bool confirm);
  static Task<void> storeReminder(NoteEditorState* self, LivenessToken alive, std::string noteId,
                                  std::optional<std::int64_t> at, std::optional<std::int64_t> before,
                                  std::uint64_t generation, bool confirm);
  ReminderPickerFields reminderPickerFields();
  void redrawReminderPicker();
  Task<void> reloadLinkedTasks();
  // Saves a task and reloads the list; the failure's text, or none.
  Task<std::optional<std::string>> storeTask(std::string taskId, std::string noteId, std::string title,
                                             std::optional<std::int64_t> dueAt, bool completed, std::int64_t revision);
  // onSaved, then onTaskCreated, their failures ignored; false once the editor is gone.
  Task<bool> tellHostOfTasks();
  void closeEditorPopovers();
  Task<std::optional<std::string>> clipboardRtf();
  Task<std::optional<std::string>> clipboardHtml();

  Executor& executor_;
  NoteEditorParams params_;
  Liveness liveness_;

  Gtk::Entry title_;
  Gtk::TextView bodyView_;
  std::unique_ptr<MarkedTextController> body_;

  std::string id_;
  NoteDocument draftDocument_;
  std::string draftJson_;  // writeCompact of draftDocument_, kept with it
  NoteDocument initialDocument_;
  std::string savedJson_;  // of the saved note's document, else of the initial one
  TextSelection lastBodySelection_;
  std::string observedTitle_;
  std::u16string observedBody_;
  std::string observedDocument_;
  std::optional<LocalNote> savedNote_;
  bool dirty_ = false;
  bool editFailed_ = false;
  bool saving_ = false;
  bool draftConflict_ = false;
  bool leaving_ = false;
  bool closing_ = false;
  bool addingTitle_ = false;
  bool dropHover_ = false;
  std::optional<std::string> statusMessage_;
  sigc::connection saveTimer_;
  std::shared_ptr<SaveRun> saveInFlight_;
  sigc::connection editedTimer_;
  std::optional<std::int64_t> reminderAt_;
  bool reminderAfterFirstSave_ = false;
  std::optional<NoteSyncStatus> syncStatusOverride_;
  std::optional<memo::SyncAttemptStatus> syncAttemptOverride_;
  std::optional<SyncConflictReview> syncConflictOverride_;
  bool syncEvidenceGiven_ = false;
  bool pasteKeepsFormatting_ = false;
  bool continueLists_ = true;
  NoteEditorHistory history_;
  sigc::signal<void()> changed_;
  std::vector<sigc::connection> connections_;
  gulong pasteHandler_ = 0;

  // ---- Attachments
  std::vector<NoteAttachment> attachments_;
  std::uint64_t attachmentsGeneration_ = 0;
  bool attachmentsBusy_ = false;
  std::optional<std::string> attachmentMessage_;
  std::optional<RemovedAttachment> removedAttachment_;
  sigc::connection attachmentUndoTimer_;
  std::chrono::milliseconds attachmentUndoPeriod_{kAttachmentUndoPeriod};
  std::optional<std::filesystem::path> openFolder_;

  // Reminder picker and linked tasks.
  platform::Point menuAnchor_{8, 32};
  LocalDateTime pendingReminder_;
  std::optional<std::int64_t> reminderBeforeFirstSave_;
  // Counts the changes of reminderAt_, so that a late failure does not undo a newer one.
  std::uint64_t reminderGeneration_ = 0;
  std::unique_ptr<ShownReminderPicker> reminderPickerEntry_;
  std::unique_ptr<WindowEscapeWatch> escapeWatch_;
  // Built when first needed: in a form that places its own, never.
  std::unique_ptr<TransientNotice> ownNotice_;
  // Memo menus.
  std::unique_ptr<ShownMemoContextMenu> contextMenuEntry_;
  bool popupMenuOpen_ = false;
  std::unique_ptr<Gtk::Menu> popupMenu_;
  platform::Point popupMenuAnchor_;
  std::unique_ptr<Gtk::Dialog> menuDialog_;
  void connectBodyMenu();
  Task<std::optional<std::string>> showPopupMenu(std::vector<ChooserChoice> items, platform::Size size);
  Task<std::optional<std::string>> showChooserSheet(std::string title, std::vector<ChooserChoice> choices);
  Task<void> showStatusDialog();
  void setMoveFailure(const std::string& prefix, const std::exception& failure);
  TransientNotice* notice_ = nullptr;
  std::vector<LocalTask> linkedTasks_;
  std::optional<std::string> taskMessage_;

  // ---- Formatting pill and text style panel
  void connectFormatting();
  // The pill and the panel gone with the editor.
  void closeFormattingPopovers();
  void formattingSelectionMoved();
  // markSelectedText over [start, end) into the draft, then the selection;
  // a failure goes into the status message. Whether it applied.
  bool applyMarkOver(std::ptrdiff_t start, std::ptrdiff_t end, std::string_view key, std::optional<MarkValue> value);
  void applyListMark(FormatMark mark, TextSelection selection);
  void setBodyValueFocused(EditableValue value);
  Task<void> copyOrOpenLink(std::string action, std::string address);
  std::unique_ptr<ShownPill> pillEntry_;
  bool pillUpdateQueued_ = false;
  std::optional<TextSelection> pillDismissedSelection_;
  TextSelection pillSeenSelection_;
  std::unique_ptr<ShownTextStylePanel> textStylePanelEntry_;
  sigc::connection pillScroll_;

  // ---- The recovery draft, written off the main thread
  // Queues the current draft for the writer; false when it cannot be made.
  bool queueRecovery();
  // Queues the current draft and completes once it is on disk, with whether it is.
  Task<bool> recoveryWritten();
  void recoveryFailed(const std::string& failure);
  // The compact JSON of each draft block, and what goes around them in draftJson_.
  std::vector<std::string> blockJson_;
  std::string documentJsonHead_;
  // Declared last: destroyed first, it finishes its writes while the rest still exists.
  std::unique_ptr<PendingDraftWriter> draftWriter_;
};

// The extension an opened copy of the file takes, by its content type in
// lower case; none for a type no desktop program is trusted to open.
std::optional<std::string> attachmentOpenExtension(const NoteAttachment& attachment);
// "1023 B", "1.0 KiB", "1.5 KiB".
std::string attachmentSizeLabel(std::int64_t bytes);

}  // namespace corvadel::app
