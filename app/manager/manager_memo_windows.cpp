// The Manager's memo windows, tray menu, quick capture and quit.
#include <algorithm>
#include <chrono>

#include "app/editor/editable_text.h"
#include "app/manager/production_home_state.h"
#include "app/shell/window_roles.h"
#include "core/support/async.h"

namespace corvadel::manager {
namespace {

constexpr const char* kHidePaused = "Hide all paused. Check an open memo for unsaved changes.";
constexpr const char* kQuitPaused = "Quit paused. Check open memos for unsaved changes and retry.";

// An already finished result for callbacks that have to return a task even when the controller is
// gone or the work was done at once.
Task<void> nothing() { co_return; }

void call(const std::function<void()>& hook) {
  // Calling an empty std::function throws std::bad_function_call, so a hook that was not set is
  // skipped.
  if (hook) hook();
}

// The note id of a memo window's argument; none for the Manager.
std::optional<std::string> memoNoteId(const std::string& argument) {
  if (!app::isMemoArgument(argument)) return std::nullopt;
  // substr throws when it starts past the end of the string, so the argument has to pass the check
  // above first.
  return argument.substr(std::string_view(app::kMemoArgumentPrefix).size());
}

}  // namespace

// Only the id of the listed note goes on. The content is loaded again in _openNote(), so a list
// entry older than the last save does no harm.
Task<void> ProductionHomeState::_open(std::optional<ManagerNote> note, std::optional<app::PendingLocalDraft> draft) {
  std::optional<std::string> noteId;
  if (note) noteId = note->id();
  co_await _openNote(std::move(noteId), std::nullopt, std::move(draft));
}

// Answers true only when a memo window opened. Falling back to the editor page gives false, as do
// a missing store and a controller that went away during a wait. With an id, the stored version
// replaces the given note; the given one is used only if loading fails or finds nothing.
Task<bool> ProductionHomeState::_openNote(std::optional<std::string> noteId, std::optional<LocalNote> given,
                                          std::optional<app::PendingLocalDraft> draft) {
  const LivenessToken alive = liveness_.token();
  if (!worker) co_return false;
  const LocalNoteWorker current = *worker;
  std::optional<LocalNote> note = std::move(given);
  if (noteId) {
    std::optional<LocalNote> newest;
    try {
      newest = co_await current.load(*noteId);
    } catch (const std::exception&) {
      // A memo window reads the note itself; the page takes the note given.
    }
    if (!alive.alive()) co_return false;
    if (newest) note = std::move(newest);
  }
  if (services_.memoWindowService) {
    // A draft keeps its own id, then a known note keeps its id, and only a memo with neither gets
    // a new one.
    const std::string id = draft ? draft->id() : noteId ? *noteId : app::newId();
    std::exception_ptr failure;
    try {
      co_await services_.memoWindowService->open(id);
    } catch (...) {
      // Kept for later so that success and failure both pass the liveness check before any member
      // is used.
      failure = std::current_exception();
    }
    if (!alive.alive()) co_return false;
    if (!failure) {
      // _rebuildTrayMenu() leaves out ids in this set, so a memo that is open again has to be
      // taken off it.
      hiddenMemoIds.erase(id);
      co_await _refresh();
      co_return true;
    }
    if (services_.showTransientMessage) {
      services_.showTransientMessage("Memo window unavailable; opening here: " + printedFailure(failure));
    }
  }
  // A listed note that cannot be read opens no page: an empty one would save over it.
  if (noteId && !note) co_return false;
  if (services_.openEditorPage) services_.openEditorPage(_pageEditorParams(std::move(note), std::move(draft)));
  co_return false;
}

app::NoteEditorParams ProductionHomeState::_pageEditorParams(std::optional<LocalNote> note,
                                                             std::optional<app::PendingLocalDraft> draft) {
  // Checked again here because _openNote() has waited since its own check, and the store may have
  // been closed meanwhile.
  if (!worker) throw StateError("The store is not open");
  app::NoteEditorParams params(*worker);
  const std::optional<std::string> noteId = note ? std::optional(note->id()) : std::nullopt;
  params.journal = draftJournal ? &*draftJournal : nullptr;
  // A draft handed in by the caller wins. Otherwise a pending draft with the note's id is picked
  // up, so unsaved text is not left behind when the page opens.
  if (!draft && noteId) {
    const auto found = std::find_if(pendingDrafts.begin(), pendingDrafts.end(),
                                    [&](const app::PendingLocalDraft& d) { return d.id() == *noteId; });
    if (found != pendingDrafts.end()) draft = *found;
  }
  params.draft = std::move(draft);
  // A new memo takes the default paper colour once, after its first save.
  auto colorPending = std::make_shared<bool>(!note);
  // The flag is shared because a std::function can be copied: with a plain captured bool each copy
  // would have its own, and a later save could apply the default colour again. The token is
  // captured along with this since the page can outlive the controller.
  params.onSaved = [this, alive = liveness_.token(), colorPending](LocalNote saved) {
    if (!alive.alive()) return nothing();
    return _pageEditorSaved(std::move(saved), colorPending);
  };
  params.onTaskCreated = [this, alive = liveness_.token()] {
    if (alive.alive()) spawn(executor_, _refreshTasks(), alive);
  };
  params.pinned = false;
  params.inactive = false;
  params.paperColor = theme::NoteColor::butter;
  // These lookups use what the last reload cached. A missing entry leaves the parameter at its
  // default, and a new memo has no id to look up.
  if (noteId) {
    const auto status = syncStatuses.find(*noteId);
    if (status != syncStatuses.end()) params.syncStatus = status->second;
    const auto conflict = std::find_if(syncConflicts.begin(), syncConflicts.end(),
                                       [&](const SyncConflictReview& c) { return c.noteId == *noteId; });
    if (conflict != syncConflicts.end()) params.syncConflictReview = *conflict;
    const auto row = metadata.find(*noteId);
    if (row != metadata.end()) params.reminderAt = row->second.reminderAt();
  }
  params.syncAttemptStatus = attemptStatus;
  // Nobody waits for the review, so it is spawned. A review function in services_ takes precedence
  // over the controller's own, as it does for the reviewSyncConflict request.
  params.onReviewSyncConflict = [this, alive = liveness_.token()](SyncConflictReview conflict) {
    if (!alive.alive()) return;
    spawn(executor_, services_.reviewSyncConflict ? services_.reviewSyncConflict(std::move(conflict))
                                                  : _reviewSyncConflict(std::move(conflict)), alive);
  };
  params.onReminderChanged = [this, alive = liveness_.token()](std::string id, std::optional<std::int64_t> at) {
    if (!alive.alive()) return nothing();
    if (services_.noteReminderChanged) {
      services_.noteReminderChanged(std::move(id), at);
    } else {
      _onMemoReminderChanged(std::move(id), at);
    }
    return nothing();
  };
  params.onWelcomeEvent = [this, alive = liveness_.token()](onboarding::WelcomeEvent event) {
    if (alive.alive()) _recordWelcomeEvent(event);
  };
  params.note = std::move(note);
  return params;
}

Task<void> ProductionHomeState::_pageEditorSaved(LocalNote saved, std::shared_ptr<bool> colorPending) {
  const LivenessToken alive = liveness_.token();
  if (!worker) co_return;
  const LocalNoteWorker current = *worker;
  // The flag is cleared before the wait below, so a second save arriving while the colour is being
  // written does not write it again.
  if (*colorPending) {
    *colorPending = false;
    const theme::NoteColor color =
        services_.appearance ? services_.appearance->value().defaultColor() : theme::kDefaultNoteColor;
    // The page already shows butter, so only another default colour needs to be stored.
    if (color != theme::NoteColor::butter) {
      try {
        co_await current.setMetadata(saved.id(), std::string(theme::noteColorName(color)));
      } catch (const std::exception&) {
        // The memo keeps butter; the reload shows it.
      }
      if (!alive.alive()) co_return;
    }
  }
  // Runs after every save, not just the first, and also when storing the colour failed.
  co_await _refresh();
}

Task<void> ProductionHomeState::_openMemoById(std::string noteId) {
  if (services_.trashShown && services_.trashShown()) co_return;
  // Searches the cached list and not the store, so a note added since the last reload is not
  // found.
  const auto found = std::find_if(notes.begin(), notes.end(), [&](const ManagerNote& n) { return n.id() == noteId; });
  if (found == notes.end()) co_return;
  co_await _open(*found);
}

// The function in services_ replaces the window calls entirely; with neither set, nothing happens.
void ProductionHomeState::_showManager() {
  if (services_.showManager) {
    services_.showManager();
  } else if (services_.window) {
    services_.window->show();
    services_.window->focus();
  }
}

Task<bool> ProductionHomeState::_reopenLastHiddenMemo() {
  const LivenessToken alive = liveness_.token();
  if (!lastHiddenMemoId || !worker) co_return false;
  // Copied because another memo may be hidden during the waits below and change the member.
  const std::string id = *lastHiddenMemoId;
  const LocalNoteWorker current = *worker;
  const std::optional<LocalNote> note = co_await current.load(id);
  if (!alive.alive()) co_return false;
  const std::map<std::string, LocalNoteMetadata> rows = co_await current.listMetadata();
  if (!alive.alive()) co_return false;
  const auto row = rows.find(id);
  if (!note || (row != rows.end() && row->second.status() != LocalNoteStatus::active)) {
    // Forgets the memo only if it is still the remembered one. If "a" turns out to be archived but
    // "b" was hidden meanwhile, "b" stays available for the next reopen.
    if (lastHiddenMemoId == id) lastHiddenMemoId.reset();
    co_return false;
  }
  // The note just read goes along as a fallback in case the second load in _openNote() fails. The
  // result is false if only the editor page could be opened.
  const bool opened = co_await _openNote(note->id(), *note, std::nullopt);
  co_return opened;
}

Task<void> ProductionHomeState::_gatherAllMemos() {
  const LivenessToken alive = liveness_.token();
  if (!services_.windows) co_return;
  platform::MultiWindowService& windows = *services_.windows;
  std::exception_ptr failure;
  try {
    for (const platform::WindowDefinition& window : windows.listWindows()) {
      const std::optional<std::string> noteId = memoNoteId(window.argument);
      if (!noteId) continue;
      co_await windows.show(window.id);
      if (!alive.alive()) co_return;
      // Removed only after the window was shown, so a window whose show failed still counts as
      // hidden. An exception ends the loop, and the windows already handled stay shown.
      hiddenMemoIds.erase(*noteId);
      co_await windows.request(window.id, "gatherMemo");
      if (!alive.alive()) co_return;
    }
    co_await _rebuildTrayMenu();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !alive.alive()) co_return;
  noteActionMessage = "Gather all failed: " + printedFailure(failure);
  redraw();
}

Task<void> ProductionHomeState::_hideAllMemos() {
  const LivenessToken alive = liveness_.token();
  if (!services_.memoWindowService) co_return;
  std::exception_ptr failure;
  bool hidden = false;
  try {
    // Named first: g++ 12 frees a closure built inside a co_await too early.
    std::function<Task<void>()> hide = [this, alive] { return alive.alive() ? _hideMemoWindows() : nothing(); };
    // The hiding is handed over as a callback, so that it comes after the flush. A false result
    // means the windows were not hidden, which gives the paused message; an exception gives the
    // failure text, and success leaves the message alone.
    hidden = co_await app::hideMemosAfterFlush(*services_.memoWindowService, std::move(hide));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    noteActionMessage = "Hide all failed: " + printedFailure(failure);
  } else if (!hidden) {
    noteActionMessage = kHidePaused;
  } else {
    co_return;
  }
  redraw();
}

// Hides without asking whether anything is unsaved, so it belongs behind the flush in
// _hideAllMemos(). It leaves lastHiddenMemoId as it was: hiding all does not change which memo the
// next reopen brings back.
Task<void> ProductionHomeState::_hideMemoWindows() {
  if (services_.windows) {
    for (const platform::WindowDefinition& window : services_.windows->listWindows()) {
      const std::optional<std::string> noteId = memoNoteId(window.argument);
      if (!noteId) continue;
      services_.windows->hide(window.id);
      hiddenMemoIds.insert(*noteId);
    }
  }
  // One rebuild after the loop is enough, since the ids are all in the hidden set by then.
  co_await _rebuildTrayMenu();
}

Task<void> ProductionHomeState::_bringMemoToFront(std::string noteId) {
  const LivenessToken alive = liveness_.token();
  if (!services_.memoWindowService) co_return;
  bool opened = false;
  try {
    co_await services_.memoWindowService->open(noteId);
    opened = true;
  } catch (const std::exception&) {
    // The tray still lists it; the rebuild below keeps the menu current.
  }
  if (!alive.alive()) co_return;
  // A window that failed to open keeps its hidden state.
  if (opened) hiddenMemoIds.erase(noteId);
  co_await _rebuildTrayMenu();
}

Task<void> ProductionHomeState::_installTrayIcon() {
  const LivenessToken alive = liveness_.token();
  trayInstalling = true;
  bool shown = false;
  try {
    shown = co_await services_.hooks.installTray();
  } catch (const std::exception&) {
    // No tray: closing the Manager quits.
  }
  // Gone meanwhile: disposing removed the icon.
  if (!alive.alive()) co_return;
  trayInstalling = false;
  trayInstalled_ = shown;
  // A refused tray is tried again only by the next start-up (Retry).
  if (!shown) trayTried_ = false;
  // _rebuildTrayMenu() returns at once unless trayInstalled_ is true, so the flag has to be set
  // before this call.
  if (shown) co_await _rebuildTrayMenu();
}

Task<void> ProductionHomeState::_rebuildTrayMenu() {
  // Without an installed tray or a way to fill it there is nothing to do. The work below does not
  // suspend, so trayRebuilding guards against a call made from inside it, for example out of
  // fillTrayMenu.
  if (!services_.isManager || !trayInstalled_ || !services_.fillTrayMenu || trayRebuilding) co_return;
  trayRebuilding = true;
  try {
    std::vector<TrayEntry> entries;
    if (services_.windows) {
      for (const platform::WindowDefinition& window : services_.windows->listWindows()) {
        const std::optional<std::string> noteId = memoNoteId(window.argument);
        if (!noteId || hiddenMemoIds.count(*noteId)) continue;
        entries.push_back({*noteId, _trayLabelFor(*noteId)});
      }
    }
    entries = sortedTrayEntries(std::move(entries));
    std::string signature = manager::traySignature(entries);
    // An unchanged signature spares the menu a refill. The check for empty trayItems makes the
    // first fill happen even if the new signature equals the stored one.
    if (signature != traySignature || trayItems.empty()) {
      traySignature = std::move(signature);
      _populateTrayMenu(entries);
    }
  } catch (const std::exception&) {
    // The menu keeps its previous entries.
  }
  trayRebuilding = false;
}

void ProductionHomeState::_populateTrayMenu(const std::vector<TrayEntry>& entries) {
  // New memos need an open store and a finished first run, the same condition that
  // _runTrayAction() applies.
  trayItems = trayMenuItems(entries, worker.has_value() && !showFirstRun);
  if (services_.fillTrayMenu) services_.fillTrayMenu(trayItems);
}

void ProductionHomeState::_runTrayAction(const TrayMenuItem& item) {
  const LivenessToken alive = liveness_.token();
  switch (item.action) {
    case TrayAction::none:
      return;
    case TrayAction::newMemo:
      // Checked again because the menu may have been filled before the store closed or the first
      // run began.
      if (worker && !showFirstRun) spawn(executor_, _open(std::nullopt), alive);
      return;
    case TrayAction::showManager:
      _showManager();
      return;
    case TrayAction::bringToFront:
      // The id is passed by value, so the spawned task does not depend on the menu item, which a
      // rebuild may replace.
      spawn(executor_, _bringMemoToFront(item.noteId), alive);
      return;
    case TrayAction::hideAll:
      spawn(executor_, _hideAllMemos(), alive);
      return;
    case TrayAction::gatherAll:
      spawn(executor_, _gatherAllMemos(), alive);
      return;
    case TrayAction::settings:
      _showManager();
      // Showing the Manager runs a function from outside, so the controller is checked again
      // before services_ is read.
      if (alive.alive() && services_.openSettingsScreen) services_.openSettingsScreen();
      return;
    case TrayAction::quit:
      spawn(executor_, _quitNative(), alive);
      return;
  }
}

void ProductionHomeState::_quickCapture() {
  // Comes before the pace check, so a press refused here does not count against the next one.
  if (showFirstRun || !worker) return;
  const std::int64_t now = services_.monotonicMicros
                               ? services_.monotonicMicros()
                               : std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
  // A press too soon after an accepted one is dropped whole: 150 ms later opens nothing and
  // records no event, while 250 ms later does both.
  if (!quickCapturePace.accept(now)) return;
  _recordWelcomeEvent(onboarding::WelcomeEvent::shortcutUsed);
  spawn(executor_, _open(std::nullopt), liveness_.token());
}

Task<void> ProductionHomeState::_quitNative() {
  const LivenessToken alive = liveness_.token();
  // A second quit while the memos are still being flushed is ignored; the first one decides the
  // outcome.
  if (quitting) co_return;
  quitting = true;
  std::exception_ptr failure;
  // Starts as true because without a memo window service there is nothing to flush, and quitting
  // may go ahead.
  bool flushed = true;
  try {
    if (services_.memoWindowService) flushed = co_await services_.memoWindowService->flushAll();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (!failure && flushed) {
    if (services_.isManager) {
      if (hotkeyRegistered_) call(services_.hooks.releaseHotkey);
      if (trayInstalled_) call(services_.hooks.removeTray);
    }
    // Cleared once released, so disposing the controller later does not release the hotkey a
    // second time.
    hotkeyRegistered_ = false;
    trayInstalled_ = false;
    if (services_.exitProcess) services_.exitProcess();
  } else {
    // An exception is reported with its cause, while a flush that answered false gets the fixed
    // text. The hotkey and tray stay in place so that the user can retry.
    loadError = failure ? "Quit paused: " + printedFailure(failure) : std::string(kQuitPaused);
    redraw();
  }
  quitting = false;
}

}  // namespace corvadel::manager
