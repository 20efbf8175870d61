/*
 * Keeps the state behind one memo window: it loads the note, its metadata and a leftover draft
 * through a store worker, then hands the editor its callbacks and answers the Manager's requests.
 * Fields are changed first and rebuild() then tells the listeners to read them again. The work
 * runs in coroutines on the window's executor, and a liveness token taken before a wait tells them
 * afterwards whether the state still exists. Loading comes first, because it sets the worker,
 * journal and request handler that the rest relies on. Failed loads and hides become an error
 * text, failed user actions a notice, and failed sync refreshes are dropped.
 */
#include "app/memo/memo_window_state.h"

#include <filesystem>
#include <utility>

#include "app/memo/memo_placement.h"
#include "app/onboarding/onboarding_state.h"
#include "app/shell/app_instance.h"
#include "app/shell/data_directory.h"
#include "core/document/note_metadata.h"
#include "core/store/local_note_opening.h"
#include "core/support/async.h"
#include "core/support/errors.h"
#include "platform/clipboard_reader.h"
#include "platform/display_query.h"
#include "platform/file_dialogs.h"
#include "platform/print_service.h"
#include "platform/url_launcher.h"

namespace corvadel::memo {

namespace {

// An already finished task, for callbacks that must return one although their work has been
// started separately.
Task<void> nothing() { co_return; }

// Whatever escapes a detached action ends there.
Task<void> absorbing(Task<void> task) {
  try {
    // The task is taken by value, so this frame owns it until it ends. Nothing is reported from
    // here, which is why the actions below catch their own errors and turn them into notices.
    co_await std::move(task);
  } catch (...) {
  }
}

// Builds the function that the worker runs later with its repository, so the id and journal are
// moved into it and do not depend on the caller. Note and drafts are read in one trip, and the
// stored note is given to the draft scan; without one the scan gets an empty list.
auto readMemoOpening(std::string noteId, app::PendingDraftJournal journal) {
  return [noteId = std::move(noteId), journal = std::move(journal)](LocalNoteRepository& store) {
    MemoOpening opening{readNoteOpening(store, noteId), std::nullopt};
    std::vector<LocalNote> saved;
    if (opening.store.note) saved.push_back(*opening.store.note);
    opening.scan = app::scanPending(&journal, saved);
    return opening;
  };
}

// The drafts live in the folder that holds the store: for "data/notes.db" that is "data".
app::PendingDraftJournal journalBeside(const std::filesystem::path& storePath) {
  return app::PendingDraftJournal(storePath.parent_path());
}

// The parameters are taken by value because this runs detached from the caller. Success and
// failure both complete `read`, so a load that waits on it is woken in either case and receives
// the error as if it had read the store itself.
Task<void> readEarly(LocalNoteWorker worker, std::string noteId, platform::Completion<MemoOpening> read) {
  try {
    read.setValue(co_await worker.perform(readMemoOpening(std::move(noteId), journalBeside(worker.storePath()))));
  } catch (...) {
    read.setError(std::current_exception());
  }
}

// Picks this memo's draft out of a scan that may hold drafts of other notes. No scan and no match
// give the same empty result.
std::optional<app::PendingLocalDraft> draftOf(const std::optional<app::PendingDraftScan>& scanned,
                                              const std::string& noteId) {
  if (!scanned) return std::nullopt;
  for (const app::PendingLocalDraft& candidate : scanned->drafts) {
    if (candidate.id() == noteId) return candidate;
  }
  return std::nullopt;
}

// Answers a request while the state lives; after that the sender sees a failure.
Task<Json> answerRequest(app::MemoWindowRequests* target, LivenessToken alive, std::string method, Json argument) {
  // The check comes before the pointer is touched. The token is a copy, so it can still be asked
  // after the state has gone.
  if (!alive.alive()) throw StateError("memo window has closed");
  co_return co_await app::handleMemoWindowRequest(*target, std::move(method), std::move(argument));
}

// Ends an answer whose window went away during a wait.
void requireAlive(const LivenessToken& alive) {
  // Answers throw where detached tasks simply return: a sender is waiting, and a failure tells it
  // that the request was not carried out.
  if (!alive.alive()) throw StateError("memo window has closed");
}

}  // namespace

// The read starts at once, so it can run while the window is still being built. The coroutine gets
// its own worker and id and a copy of the completion, and does not reach back into this object.
EarlyMemoOpening::EarlyMemoOpening(Executor& executor, const std::string& storePath, std::string noteId)
    : storePath_(storePath), read_(executor) {
  spawn(executor, readEarly(LocalNoteWorker(storePath, executor), std::move(noteId), read_));
}

std::optional<platform::Completion<MemoOpening>> EarlyMemoOpening::take(const std::string& storePath) {
  // The result is handed out once and just for the same store. A retry after a failed load
  // therefore gets nothing here and reads the store anew, instead of meeting the old error again.
  if (taken_ || storePath != storePath_) return std::nullopt;
  taken_ = true;
  return read_;
}

MemoWindowState::MemoWindowState(platform::Engine& engine, app::MemoWindowParameters parameters)
    : engine_(engine), parameters_(std::move(parameters)), executor_(engine.executor()) {
  // The defaults stay unless the engine carries its own timings. This is settled before the ticker
  // below is set up with them.
  if (const auto* timings = engine_.find<MemoWindowTimings>()) timings_ = *timings;
  if (auto* controller = engine_.find<platform::WindowController>()) controller->addListener(*this);
  Gtk::Window& window = engine_.window();
  // A window that is mapped by now has had its map event already, so the handler below would not
  // report it.
  placed_ = window.get_mapped();
  // Both handlers return false so that the event goes on to GTK's own handling.
  mapEvent_ = window.signal_map_event().connect(
      [this](GdkEventAny*) {
        onWindowMapped();
        return false;
      },
      false);
  unmapEvent_ = window.signal_unmap_event().connect(
      [this](GdkEventAny*) {
        placed_ = false;
        return false;
      },
      false);
  const auto* instance = engine_.find<app::AppInstance>();
  // Without a place to store geometry there is nothing to save periodically, so no ticker is
  // started.
  if (instance && instance->memoGeometryStore) {
    geometryTicker_ = Glib::signal_timeout().connect(
        [this] {
          start(_saveGeometry());
          return true;
        },
        static_cast<unsigned>(timings_.geometryTicker.count()));
  }
  // Comes last, so that the load finds the timings, listeners and event handlers in place.
  start(_load());
}

MemoWindowState::~MemoWindowState() {
  // Killed first, so that a task or callback resuming from now on sees that the state has ended.
  // The connections go next, because their handlers use this object.
  liveness_.kill();
  geometryTicker_.disconnect();
  geometryDebounce_.disconnect();
  readoutTimer_.disconnect();
  blurRestyle_.disconnect();
  shrinkTimer_.disconnect();
  mapEvent_.disconnect();
  unmapEvent_.disconnect();
  if (auto* controller = engine_.find<platform::WindowController>()) controller->removeListener(*this);
  // The pointer is set right after _load installs the handler, so it also tells whether there is
  // one to remove. A window closed during its first load has none.
  if (windowController_) engine_.removeRequestHandler();
}

// ---- Building ------------------------------------------------------------------------

theme::NoteColor MemoWindowState::paperColor() const {
  // The colour is kept by name, as the store has it; a name that the theme does not know is shown
  // as the default colour.
  return theme::noteColorByName(paperColor_).value_or(theme::kDefaultNoteColor);
}

void MemoWindowState::rebuild() { changed_.emit(); }

void MemoWindowState::showNotice(std::string message) { notice_.emit(std::move(message)); }

void MemoWindowState::showNoticeAfterNextFrame(std::string message) {
  afterNextFrame([this, message = std::move(message)] { showNotice(message); });
}

void MemoWindowState::afterNextFrame(std::function<void()> step) {
  struct Pending {
    LivenessToken alive;
    std::function<void()> step;
  };
  // GTK owns this block through the destroy notify, which runs when the callback is removed and
  // also when the window is destroyed first. It is therefore freed even if no further frame comes.
  auto* pending = new Pending{liveness_.token(), std::move(step)};
  gtk_widget_add_tick_callback(
      GTK_WIDGET(engine_.window().gobj()),
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        // The step usually captures the state, and the widget can outlast it, so the token is
        // asked first. Removing the callback afterwards makes it run once.
        if (p->alive.alive()) p->step();
        return G_SOURCE_REMOVE;
      },
      pending, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

// For work that belongs to this state: it carries the liveness token and its errors are absorbed.
// Messages that should go out regardless use spawn directly, without the token.
void MemoWindowState::start(Task<void> task) { spawn(executor_, absorbing(std::move(task)), liveness_.token()); }

Task<void> MemoWindowState::notify(std::string method, Json argument) {
  return app::notifyManager(engine_.windows(), std::move(method), std::move(argument));
}

platform::WindowController& MemoWindowState::controller() { return engine_.get<platform::WindowController>(); }

std::vector<platform::Rect> MemoWindowState::visibleRects() {
  // Gives an empty list when there are no displays, which gatherMemo takes as having nowhere to
  // put the window.
  std::vector<platform::Rect> rects;
  for (const platform::DisplayInfo& display : engine_.get<platform::DisplayQuery>().displays()) {
    rects.push_back(platform::visibleRect(display));
  }
  return rects;
}

app::NoteEditorParams MemoWindowState::editorParams() {
  // Dereferences worker_, so the parameters can be built once _load has set it and not before. The
  // journal and editor key are passed as pointers into this state, which therefore has to outlive
  // the editor.
  app::NoteEditorParams params(*worker_);
  params.note = note_;
  params.noteId = parameters_.noteId;
  params.journal = journal_ ? &*journal_ : nullptr;
  params.draft = draft_;
  // Returns a finished task at once. The hide itself asks the editor to save, so the editor must
  // not be left waiting for the hide.
  params.onClose = [this] {
    start(_hide());
    return nothing();
  };
  params.togglePin = [this] { start(_togglePin()); };
  params.resizeMemo = [this](platform::Size size) { start(_resizeMemo(size)); };
  params.popoverRoom = [this](platform::Size requested) { return _popoverRoom(requested); };
  params.popoverClosed = [this] { _popoverClosed(); };
  params.setPaperColor = [this](theme::NoteColor color) { start(_setPaperColor(color)); };
  params.openManager = [this] { start(_openManager()); };
  params.onSaved = [this](LocalNote saved) { return _afterSave(std::move(saved)); };
  // Requests to the Manager only need the window list, which outlives this state.
  params.onMovedToTrash = [this](std::string id, LocalNoteStatus previous) {
    spawn(executor_, notify("memoMovedToTrash", app::memoMovedToTrashArgument(id, previous)));
  };
  params.reopenLast = [this] { spawn(executor_, notify("reopenLastMemo", "")); };
  params.onTaskCreated = [this] { spawn(executor_, notify("memoTaskChanged", parameters_.noteId)); };
  params.onWelcomeEvent = [this](onboarding::WelcomeEvent event) { _sendOnboardingEvent(event); };
  // This task is returned and not spawned, so the editor can wait for the Manager's answer and
  // sees a failure itself.
  params.onReminderChanged = [this](std::string id, std::optional<std::int64_t> at) {
    return notify("memoReminderChanged", app::memoReminderChangedArgument(id, at));
  };
  params.onReviewSyncConflict = [this](SyncConflictReview review) { start(_reviewSyncConflict(std::move(review))); };
  params.reminderAt = reminderAt_;
  // Connects the editor to editorKey_, through which this state later asks it to save or to
  // complete a welcome event. While there is no editor, editorKey_.state() is empty.
  params.handle = &editorKey_;
  params.clipboard = engine_.find<platform::ClipboardReader>();
  params.windowController = engine_.find<platform::WindowController>();
  params.printService = engine_.find<platform::PrintService>();
  params.urlLauncher = engine_.find<platform::UrlLauncher>();
  params.attachmentDialogs = engine_.find<platform::FileDialogs>();
  // A resolved draft must not stay on screen read-only: load the stored note
  // again, as Retry does. The review is still unwinding in the editor this
  // replaces, so the reload waits for the loop.
  params.onRecoveredDraftResolved = [this] {
    // The idle callback is not tied to this object's lifetime, so it carries a token of its own.
    const LivenessToken alive = liveness_.token();
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.alive()) retry();
    });
    return nothing();
  };
  // The engine is captured in place of `this`, so calling the method does not depend on the state.
  platform::Engine* engine = &engine_;
  params.invokeMethod = [engine](std::string channel, std::string method) {
    return engine->invokeMethod(std::move(channel), std::move(method));
  };
  applyTo(params);
  return params;
}

// Copies the values that change while the memo is on screen. The note, draft, reminder and
// callbacks are set in editorParams alone and stay as they were.
void MemoWindowState::applyTo(app::NoteEditorParams& params) const {
  params.pinned = pinned_;
  params.inactive = inactive_;
  params.paperColor = paperColor();
  params.syncStatus = syncStatus_;
  params.syncAttemptStatus = syncAttempt_;
  params.syncConflictReview = syncConflict_;
  params.size = resizeReadout_;
}

// ---- Loading ---------------------------------------------------------------------------

void MemoWindowState::retry() {
  // _load installs a new handler when it succeeds, so the one from an earlier load goes first.
  // After a first load that failed there is none yet.
  if (windowController_) engine_.removeRequestHandler();
  start(_load());
}

Task<void> MemoWindowState::_load() {
  const LivenessToken alive = liveness_.token();
  loading_ = true;
  errorText_.reset();
  // Shown before the first wait, so the view leaves an old error behind and shows loading while
  // the store is read.
  rebuild();
  std::optional<std::string> failure;
  try {
    // The store's open makes the data directory on the worker's thread, in
    // the same trip as the read: no trip of its own for it.
    const std::string path = app::currentStorePath();
    LocalNoteWorker worker(path, executor_);
    app::PendingDraftJournal journal = journalBeside(path);
    EarlyMemoOpening* early = engine_.find<EarlyMemoOpening>();
    // Used when the early read was for this same path and has not been taken yet; otherwise the
    // worker reads now. An error from either lands in the catch below.
    std::optional<platform::Completion<MemoOpening>> earlyRead = early ? early->take(path) : std::nullopt;
    MemoOpening opening;
    if (earlyRead) {
      opening = co_await *earlyRead;
    } else {
      opening = co_await worker.perform(readMemoOpening(parameters_.noteId, journal));
    }
    if (!alive.alive()) co_return;
    std::optional<LocalNote> note = std::move(opening.store.note);
    const LocalNoteMetadata metadata = opening.store.metadata.value_or(LocalNoteMetadata::defaultValue());
    std::string color = metadata.color();
    if (!note) {
      // Until the root has read the settings file it holds the defaults.
      const auto startupRead = parameters_.startupAppearanceRead;
      // A new memo takes its colour from the settings, so this waits until they have been read. A
      // stored note skips the wait and uses the colour in its metadata.
      if (startupRead) co_await startupRead();
      if (!alive.alive()) co_return;
      color = parameters_.defaultColorName();
    }
    std::optional<app::PendingLocalDraft> draft = draftOf(opening.scan, parameters_.noteId);

    platform::WindowController& windowController = controller();
    // A new memo starts unpinned, whatever the default metadata says.
    const bool wanted = note && metadata.pinned();
    bool pinned = false;
    std::optional<std::string> pinMessage;
    try {
      // The window manager is free to ignore the request, so the pin is read back and the answer
      // is what gets shown. The inner try keeps a pin problem from failing the load: the memo
      // opens with a message instead.
      co_await windowController.setAlwaysOnTop(wanted);
      if (!alive.alive()) co_return;
      pinned = co_await windowController.isAlwaysOnTop();
      if (pinned != wanted) pinMessage = "Window manager could not restore memo pin.";
    } catch (const std::exception& error) {
      pinned = false;
      pinMessage = "Memo pin could not be restored: " + printedText(error);
    }
    // Asked again because the catch above can also be reached after the state has gone.
    if (!alive.alive()) co_return;

    app::MemoWindowRequests* target = this;
    // Installed after the last wait. From here to rebuild() nothing suspends, so a request cannot
    // meet a half-loaded state.
    engine_.setRequestHandler([target, alive](std::string method, Json argument) {
      return answerRequest(target, alive, std::move(method), std::move(argument));
    });

    windowController_ = &windowController;
    worker_ = worker;
    note_ = std::move(note);
    syncStatus_ = opening.store.syncStatus;
    syncConflict_ = std::move(opening.store.syncConflict);
    journal_ = std::move(journal);
    draft_ = std::move(draft);
    pinned_ = pinned;
    paperColor_ = color;
    reminderAt_ = metadata.reminderAt();
    loading_ = false;
    rebuild();
    // Held back until a frame after the rebuild, so that the loaded memo is there to show the
    // notice.
    if (pinMessage) showNoticeAfterNextFrame(*pinMessage);
    // Runs on its own, so a slow or absent Manager does not hold up the memo.
    start(_refreshSyncAttemptStatus());
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (!failure || !alive.alive()) co_return;
  loading_ = false;
  errorText_ = "Memo could not open: " + *failure;
  rebuild();
}

// ---- Hiding, pin and colour ------------------------------------------------------------

Task<void> MemoWindowState::_hide() {
  // A second close while the first is still saving is dropped; otherwise both would save, hide and
  // tell the Manager.
  if (hiding_) co_return;
  hiding_ = true;
  const LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    bool saved = true;
    // Without an editor, as during loading or after an error, there is nothing to save and the
    // window may hide. A save that returns false keeps it open.
    if (editorKey_.state()) saved = co_await editorKey_.saveBeforeHide();
    if (!alive.alive()) co_return;
    if (saved) {
      // The geometry is written while the window is still mapped; hiding unmaps it, and that
      // clears placed_.
      co_await _saveGeometry();
      if (!alive.alive()) co_return;
      controller().hide();
      // Sent without the liveness token, so it goes out even if the state ends now. A memo that
      // has not been saved has no id to report.
      if (note_) spawn(executor_, notify("memoHidden", note_->id()));
    }
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (!alive.alive()) co_return;
  // Reset after a refused or failed hide as well as a completed one, so that the window can be
  // closed again later.
  hiding_ = false;
  if (failure) {
    errorText_ = "Memo could not hide: " + *failure;
    rebuild();
  }
}

Task<void> MemoWindowState::_togglePin() {
  const LivenessToken alive = liveness_.token();
  // The old value is kept for asking the window manager to go back if a later step fails.
  const bool previous = pinned_;
  const bool wanted = !previous;
  std::optional<std::string> failure;
  try {
    platform::WindowController& windowController = controller();
    co_await windowController.setAlwaysOnTop(wanted);
    if (!alive.alive()) co_return;
    const bool read = co_await windowController.isAlwaysOnTop();
    if (!alive.alive()) co_return;
    // A request that was accepted but had no effect takes the same way as an error, so the user
    // gets a notice in both cases.
    if (read != wanted) throw StateError("window manager did not confirm pin");
    if (note_ && worker_) {
      // A copy of the worker, so that it lasts through the wait even if the state does not.
      const LocalNoteWorker worker = *worker_;
      (void)co_await worker.setMetadata(note_->id(), std::nullopt, std::nullopt, wanted);
      if (!alive.alive()) co_return;
    }
    // Changed last, after the window manager has confirmed and the store has accepted the pin, so
    // the button does not show a state that was not reached.
    pinned_ = read;
    rebuild();
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (!failure) co_return;
  try {
    co_await controller().setAlwaysOnTop(previous);
  } catch (...) {
    // The notice below tells the user; the pin reads as it was.
  }
  if (!alive.alive()) co_return;
  showNotice("Pin could not change: " + *failure);
}

Task<void> MemoWindowState::_setPaperColor(theme::NoteColor color) {
  const LivenessToken alive = liveness_.token();
  const std::string name(theme::noteColorName(color));
  std::optional<std::string> failure;
  try {
    if (note_ && worker_) {
      const std::string id = note_->id();
      const LocalNoteWorker worker = *worker_;
      // Pending edits are saved first. If the editor refuses, the colour stays as it was, in the
      // store and on screen.
      const bool saved = co_await editorKey_.saveBeforeHide();
      if (!alive.alive() || !saved) co_return;
      (void)co_await worker.setMetadata(id, name);
      if (!alive.alive()) co_return;
    }
    // For a memo that has not been saved yet this is all that happens; _afterSave writes the
    // colour once the note exists.
    paperColor_ = name;
    rebuild();
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (failure && alive.alive()) showNotice("Paper color could not change: " + *failure);
}

Task<void> MemoWindowState::_afterSave(LocalNote saved) {
  const LivenessToken alive = liveness_.token();
  // Asked before note_ is replaced, since afterwards there would be a note in either case. The id
  // is likewise read before `saved` is moved from.
  const bool first = !note_.has_value();
  const std::string id = saved.id();
  note_ = std::move(saved);
  if (!worker_) co_return;
  const LocalNoteWorker worker = *worker_;
  // A pin set before the first save had no note to belong to, so _togglePin could not store it. It
  // is written now, and later saves skip this.
  if (first && pinned_) {
    (void)co_await worker.setMetadata(id, std::nullopt, std::nullopt, true);
    if (!alive.alive()) co_return;
  }
  if (first && paperColor_ != "butter") {
    // Butter is the store's own default: no row is written for it.
    (void)co_await worker.setMetadata(id, paperColor_);
    if (!alive.alive()) co_return;
  }
  co_await _refreshSyncStatus();
}

// ---- Refreshing --------------------------------------------------------------------------

Task<void> MemoWindowState::_refreshSyncStatus() {
  if (!worker_ || !note_) co_return;
  const LivenessToken alive = liveness_.token();
  const LocalNoteWorker worker = *worker_;
  const std::string id = note_->id();
  // Status and conflicts have a try block each, so a failed status read does not keep the
  // conflicts from being looked up.
  try {
    const NoteSyncStatus status = co_await worker.syncStatusFor(id);
    if (!alive.alive()) co_return;
    if (status != syncStatus_) {
      syncStatus_ = status;
      rebuild();
    }
  } catch (...) {
  }
  if (!alive.alive()) co_return;
  try {
    const auto conflicts = co_await worker.listSyncConflicts();
    if (!alive.alive()) co_return;
    // The same conflict again would rebuild the card for nothing, and on
    // focus at show it would come before the card's first frame.
    std::optional<SyncConflictReview> conflict = firstConflictOf(conflicts, id);
    // A conflict that has been resolved since comes back as an empty value, differs from the
    // stored one and is cleared from the card here too.
    if (conflict != syncConflict_) {
      syncConflict_ = std::move(conflict);
      rebuild();
    }
  } catch (...) {
  }
}

Task<void> MemoWindowState::_refreshPaperColor() {
  if (!worker_ || !note_) co_return;
  const LivenessToken alive = liveness_.token();
  const LocalNoteWorker worker = *worker_;
  const std::string id = note_->id();
  std::optional<std::string> failure;
  try {
    const std::optional<LocalNoteMetadata> metadata = co_await worker.listedMetadataFor(id);
    if (!alive.alive()) co_return;
    // No row means butter, the counterpart of _afterSave, which writes no row for that colour. A
    // memo saved in butter therefore reads back unchanged and causes no rebuild.
    const std::string color = metadata ? metadata->color() : std::string("butter");
    if (color != paperColor_) {
      paperColor_ = color;
      rebuild();
    }
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (failure && alive.alive()) showNotice("Paper color could not refresh: " + *failure);
}

Task<void> MemoWindowState::_refreshSyncAttemptStatus() {
  const LivenessToken alive = liveness_.token();
  try {
    platform::MultiWindowService& windows = engine_.windows();
    const std::optional<platform::WindowId> manager = app::findManagerWindow(windows);
    // Without a Manager nobody can be asked, and the last known status stays.
    if (!manager) co_return;
    const Json answer = co_await windows.request(*manager, "currentSyncAttemptStatus");
    if (!alive.alive()) co_return;
    const SyncAttemptStatus status = syncAttemptStatusFromName(answer);
    if (status != syncAttempt_) {
      syncAttempt_ = status;
      rebuild();
    }
  } catch (...) {
    // The mirror keeps its last value until the Manager answers.
  }
}

// ---- The Manager ---------------------------------------------------------------------------

Task<void> MemoWindowState::_openManager() {
  const LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    platform::MultiWindowService& windows = engine_.windows();
    const std::optional<platform::WindowId> manager = app::findManagerWindow(windows);
    // Thrown to reach the catch below, so that a missing Manager and a failed show end in the same
    // kind of notice.
    if (!manager) throw StateError("Manager window is unavailable");
    co_await windows.show(*manager);
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (failure && alive.alive()) showNotice("Manager could not open: " + *failure);
}

Task<void> MemoWindowState::_reviewSyncConflict(SyncConflictReview review) {
  const LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    platform::MultiWindowService& windows = engine_.windows();
    const std::optional<platform::WindowId> manager = app::findManagerWindow(windows);
    if (!manager) throw StateError("Conflict review is unavailable");
    // The Manager is brought up before it is asked, so the review opens in a window the user can
    // see.
    co_await windows.show(*manager);
    const Json answer = co_await windows.request(*manager, "reviewSyncConflict", review.conflictId);
    // Anything but a plain JSON true counts as a refusal, including null or text.
    if (answer != Json(true)) throw StateError("Conflict review is unavailable");
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (failure && alive.alive()) showNotice("Conflict review could not open: " + *failure);
}

// ---- Requests of the Manager -------------------------------------------------------------------

Task<bool> MemoWindowState::flushForQuit() {
  const LivenessToken alive = liveness_.token();
  co_await delay(executor_, kFlushPause);
  requireAlive(alive);
  // The editor is looked up after the pause, because it may have come or gone meanwhile. Without
  // one there is nothing unsaved and the quit may go on; otherwise the answer is whether the save
  // succeeded.
  if (!editorKey_.state()) co_return true;
  co_return co_await editorKey_.saveBeforeHide();
}

Task<bool> MemoWindowState::focusMemo() {
  controller().focus();
  co_return true;
}

Task<bool> MemoWindowState::gatherMemo() {
  const LivenessToken alive = liveness_.token();
  const std::vector<platform::Rect> rects = visibleRects();
  // With no display known there is no place to move to, so the window stays and the Manager is
  // told false.
  if (rects.empty()) co_return false;
  const platform::Rect target = visibleMemoBounds(controller().bounds(), rects);
  co_await setOwnBounds(target);
  requireAlive(alive);
  // Saved after the move, so that the stored position is the gathered one.
  co_await _saveGeometry();
  co_return true;
}

Task<bool> MemoWindowState::appearanceChanged() {
  const LivenessToken alive = liveness_.token();
  // A copy of the callable, so that it stays valid during the wait even if the state ends.
  const auto reload = parameters_.reloadAppearance;
  if (reload) co_await reload();
  requireAlive(alive);
  co_return true;
}

Task<bool> MemoWindowState::syncAttemptStatusChanged(Json status) {
  const LivenessToken alive = liveness_.token();
  // The new status is shown at once. The note's own sync status takes a trip to the store and
  // follows.
  syncAttempt_ = syncAttemptStatusFromName(status);
  rebuild();
  co_await _refreshSyncStatus();
  requireAlive(alive);
  co_return true;
}

Task<bool> MemoWindowState::welcomeEvent(Json event) {
  std::optional<onboarding::WelcomeEvent> named;
  if (event.is_string()) named = onboarding::welcomeEventByName(event.get<std::string>());
  // A value that is not text, an unknown name and a window without an editor all give false, as
  // the event could not be completed.
  if (!named || !editorKey_.state()) co_return false;
  co_return co_await editorKey_.completeWelcomeEvent(*named);
}

// ---- Window events ---------------------------------------------------------------------------------

void MemoWindowState::onWindowClose() { start(_hide()); }

void MemoWindowState::onWindowFocus() {
  if (inactive_) {
    inactive_ = false;
    // A restyle still waiting from the blur is dropped, as the rebuild here already draws the
    // present look. A quick blur and focus thus costs one rebuild.
    blurRestyle_.disconnect();
    rebuild();
  }
  // The trips start once the frame the focus brings is out: at show, that
  // frame is the card's first, and their threads and answers would come
  // before it. A focus lost before then leaves them to the next focus.
  if (focusRefreshPending_) return;
  // Several focus events before that frame share one round of refreshes.
  focusRefreshPending_ = true;
  afterNextFrame([this] {
    focusRefreshPending_ = false;
    if (inactive_) return;
    start(_refreshPaperColor());
    start(_refreshSyncStatus());
    start(_refreshSyncAttemptStatus());
    if (const auto reload = parameters_.reloadAppearance) start(reload());
  });
}

void MemoWindowState::onWindowBlur() {
  if (inactive_) return;
  // Set at once although the redraw waits, because a focus refresh still pending reads it to
  // decide whether to run.
  inactive_ = true;
  // The window taking the focus usually draws its first frame now: the
  // restyle waits until the frames in hand are out, or that frame would
  // wait for this window's layout and redraw.
  if (!blurRestyle_.connected()) {
    // One waiting restyle is enough: rebuild() makes the listeners read the fields as they are
    // when it runs, not as they were at the blur.
    blurRestyle_ = Glib::signal_idle().connect(
        [this] {
          rebuild();
          return false;
        },
        Glib::PRIORITY_DEFAULT_IDLE);
  }
}

}  // namespace corvadel::memo
