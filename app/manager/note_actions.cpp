/*
 * Carries out the action a user picks for one note. An action string is sorted into a route;
 * opening calls a service directly, while the other routes start a coroutine on the executor. The
 * coroutines for metadata, deletion and labels share busyNoteId, which turns away a second change
 * while one is running, and noteActionMessage, which holds the failure text for the next redraw.
 * They do their work through a copy of the worker, then refresh the lists and show a toast.
 * Because the home state may be gone when a coroutine resumes, a liveness token is consulted after
 * suspensions.
 */
#include "app/manager/note_actions.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/manager/production_home_state.h"
#include "core/support/async.h"
#include "core/support/utf16.h"
#include "core/sync/sync_errors.h"

namespace corvadel::manager {
namespace {

constexpr const char* kTrashTitle = "Move note to Trash?";
constexpr const char* kTrashText =
    "This note will leave Active and Archive views. You can restore it from Trash, and delete it forever "
    "after 30 days there.";
constexpr const char* kBlockedTitle = "Update your other devices first";
constexpr const char* kOfflinePurge = "Memo was not deleted: connect to your sync server and try again.";

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// The failure's own message: the store's refusals are already sentences for the user.
std::string describedFailure(const std::exception_ptr& failure) {
  // An exception_ptr can only be examined by rethrowing it. The message is returned as a string of
  // its own, since what() points into the exception.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown failure";
  }
}

// Of the held lists or of rows just read.
template <class Map>
LocalNoteStatus statusIn(const Map& metadata, const std::string& id) {
  const auto found = metadata.find(id);
  // A note without a metadata row counts as active.
  return found == metadata.end() ? LocalNoteStatus::active : found->second.status();
}

}  // namespace

NoteActionRoute noteActionRoute(std::string_view action) {
  if (action == note_action::open) return NoteActionRoute::open;
  if (action == note_action::labels) return NoteActionRoute::labels;
  if (action == note_action::purge) return NoteActionRoute::purge;
  if (action == note_action::print || startsWith(action, "copy:") || startsWith(action, "export:")) {
    return NoteActionRoute::utility;
  }
  // Unknown actions end up here too. noteMetadataChange then yields neither colour nor status for
  // them, and _changeMetadata drops them before marking the note busy.
  return NoteActionRoute::metadata;
}

NoteMetadataChange noteMetadataChange(std::string_view action) {
  NoteMetadataChange change;
  if (startsWith(action, note_action::colorPrefix)) {
    change.color = std::string(action.substr(note_action::colorPrefix.size()));
  }
  if (action == note_action::archive) change.status = LocalNoteStatus::archived;
  if (action == note_action::trash) change.status = LocalNoteStatus::trash;
  if (action == note_action::restore) change.status = LocalNoteStatus::active;
  return change;
}

std::string_view placeName(LocalNoteStatus status) {
  switch (status) {
    case LocalNoteStatus::archived:
      return "Archive";
    case LocalNoteStatus::trash:
      return "Trash";
    case LocalNoteStatus::active:
      break;
  }
  // Reached for active, and for a value outside the enumeration. Without a default label the
  // compiler can still warn when a new status is not handled.
  return "Active";
}

std::string shownNoteTitle(const std::string& title) {
  std::string trimmed = text::trim(title);
  // Trimming comes first, so a title of nothing but spaces also gets the placeholder.
  return trimmed.empty() ? "Untitled note" : trimmed;
}

// Fits between "the memo" and "and its attachments" in the delete question: 0 tasks adds nothing,
// 1 gives ", its linked task", and 3 gives ", its 3 linked tasks". The leading comma belongs to
// the clause so that the empty case reads correctly.
std::string linkedTaskClause(std::size_t tasks) {
  if (tasks == 0) return "";
  if (tasks == 1) return ", its linked task";
  return ", its " + std::to_string(tasks) + " linked tasks";
}

std::string blockedPurgeText(const std::vector<std::string>& devices) {
  std::string text = "These signed-in devices run an older Corvadel build that cannot remove the memo yet:\n\n";
  for (const std::string& device : devices) text += "• " + device + "\n";
  text += "\nUpdate them, or forget the ones you no longer use in Settings › Account. The memo stays in Trash.";
  return text;
}

void ProductionHomeState::_handleNoteAction(const ManagerNote& note, const std::string& action) {
  switch (noteActionRoute(action)) {
    case NoteActionRoute::open:
      if (services_.noteActions.open) services_.noteActions.open(note);
      return;
    case NoteActionRoute::labels:
      spawn(executor_, _editLabels(note), liveness_.token());
      return;
    case NoteActionRoute::purge:
      spawn(executor_, _deleteForever(note), liveness_.token());
      return;
    case NoteActionRoute::utility:
      spawn(executor_, _loadedNoteUtility(note.id(), action), liveness_.token());
      return;
    case NoteActionRoute::metadata:
      spawn(executor_, _changeMetadata(note, action), liveness_.token());
      return;
  }
}

// Stores a new colour or status. The note and action are taken by value because the coroutine can
// outlive the references its caller held.
Task<void> ProductionHomeState::_changeMetadata(ManagerNote note, std::string action) {
  const LivenessToken alive = liveness_.token();
  if (!worker || busyNoteId) co_return;
  // A copy, so that the whole change goes to one worker even if the member is replaced during a
  // suspension.
  const LocalNoteWorker current = *worker;
  if (action == note_action::trash) {
    if (!services_.dialogs) co_return;
    ManagerConfirmation question{kTrashTitle, kTrashText, "Move to Trash"};
    const bool confirmed = co_await services_.dialogs->confirm(std::move(question));
    // busyNoteId is tested again because the note is not marked while the question is open, and
    // another action may have started meanwhile.
    if (!alive.alive() || !confirmed || busyNoteId) co_return;
  }
  const NoteMetadataChange change = noteMetadataChange(action);
  // Outside the vocabulary: nothing to store and nothing to tell.
  if (!change.color && !change.status) co_return;
  const std::string noteId = note.id();
  // Read before the change is stored, since the refresh afterwards would show the new status. The
  // Undo needs the old one.
  const LocalNoteStatus previous = statusIn(metadata, noteId);

  busyNoteId = noteId;
  noteActionMessage.reset();
  redraw();
  std::exception_ptr failure;
  try {
    co_await current.setMetadata(noteId, change.color, change.status);
    if (!alive.alive()) co_return;
    const bool leaves = change.status == LocalNoteStatus::archived || change.status == LocalNoteStatus::trash;
    if (leaves && services_.noteActions.cancelReminder) services_.noteActions.cancelReminder(noteId);
    co_await _refresh();
    if (!alive.alive()) co_return;
    if (change.color) {
      _showToast("Paper color set to " + *change.color + ".");
    } else {
      std::function<Task<void>()> undo;
      // Undo is offered for moves to Archive or Trash, but not for a note that came out of Trash.
      // Archiving an active note captures set = archived and previous = active, so the Undo writes
      // active back.
      if (leaves && previous != LocalNoteStatus::trash) {
        undo = [this, noteId, set = *change.status, previous] { return _undoStatusChange(noteId, set, previous); };
      }
      _showToast("Note moved to " + std::string(placeName(*change.status)) + ".", std::move(undo));
    }
  } catch (...) {
    // Kept instead of reported here, so that the liveness check below comes before any member is
    // written.
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) noteActionMessage = "Note was not changed: " + describedFailure(failure);
  busyNoteId.reset();
  redraw();
}

Task<void> ProductionHomeState::_undoStatusChange(std::string noteId, LocalNoteStatus statusSet,
                                                  LocalNoteStatus previous) {
  const LivenessToken alive = liveness_.token();
  if (!worker) co_return;
  const LocalNoteWorker current = *worker;
  std::exception_ptr failure;
  try {
    // The store is read afresh because the held lists may be older than the toast's Undo. A note
    // that no longer exists ends the Undo without a message.
    const std::vector<LocalNote> stored = co_await current.list();
    if (!alive.alive()) co_return;
    const bool exists =
        std::any_of(stored.begin(), stored.end(), [&](const LocalNote& n) { return n.id() == noteId; });
    if (!exists) co_return;
    const std::map<std::string, LocalNoteMetadata> rows = co_await current.listMetadata();
    if (!alive.alive()) co_return;
    // Moved again since: the Undo has nothing left to undo.
    if (statusIn(rows, noteId) != statusSet) co_return;
    co_await current.setMetadata(noteId, std::nullopt, previous);
    if (!alive.alive()) co_return;
    co_await _refresh();
    if (!alive.alive()) co_return;
    // Two names are enough: _changeMetadata offers no Undo when the previous status was Trash.
    _showToast(std::string("Note restored to ") +
               (previous == LocalNoteStatus::archived ? "Archive" : "Active") + ".");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && alive.alive()) {
    noteActionMessage = "Undo failed: " + describedFailure(failure);
    redraw();
  }
}

// Counts the linked tasks, asks, and only then marks the note busy and purges it. Reminder,
// refresh and toast follow a purge that did not throw, so a failed one leaves the reminder in
// place.
Task<void> ProductionHomeState::_deleteForever(ManagerNote note) {
  const LivenessToken alive = liveness_.token();
  if (!worker || busyNoteId) co_return;
  const LocalNoteWorker current = *worker;
  const std::optional<std::string> path = storePath;
  const std::string noteId = note.id();
  std::exception_ptr failure;
  std::size_t linked = 0;
  try {
    // The question names this count, so a failed read ends the deletion before anything is asked.
    linked = (co_await current.listTasks(noteId)).size();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    noteActionMessage = "Memo was not deleted: " + describedFailure(failure);
    redraw();
    co_return;
  }
  const std::string title = shownNoteTitle(note.title());
  if (!services_.dialogs) co_return;
  ManagerConfirmation question{"Delete “" + title + "” forever?",
                               "This permanently removes the memo" + linkedTaskClause(linked) +
                                   " and its attachments from every device. It cannot be undone; only a "
                                   "backup can bring it back.",
                               "Delete forever", true};
  const bool confirmed = co_await services_.dialogs->confirm(std::move(question));
  if (!alive.alive() || !confirmed || busyNoteId) co_return;

  busyNoteId = noteId;
  noteActionMessage.reset();
  redraw();
  // Carries the device list out of the catch block, because C++ does not allow co_await inside a
  // handler and the notice has to be awaited.
  std::optional<std::vector<std::string>> blocked;
  try {
    // Without sync or a store path the note is purged through the worker alone. Otherwise the
    // session is renewed first, as _purgeSynced reads the token when it starts.
    if (!_syncConfigured() || !path) {
      co_await current.purgeLocalNote(noteId);
    } else {
      co_await _renewSessionIfNeeded(*path);
      if (!alive.alive()) co_return;
      co_await _purgeSynced(*path, noteId);
    }
    if (!alive.alive()) co_return;
    if (services_.noteActions.cancelReminder) services_.noteActions.cancelReminder(noteId);
    co_await _refresh();
    if (!alive.alive()) co_return;
    _showToast("“" + title + "” was deleted forever.");
  } catch (const sync::SyncPurgeBlockedException& error) {
    // The specific handlers must stand before the catch-all, which would otherwise take these
    // failures and give them the general wording.
    blocked = error.devices();
  } catch (const sync::SyncPurgeRefusedException& error) {
    noteActionMessage = "Memo was not deleted: " + error.detail();
  } catch (const sync::SocketError&) {
    noteActionMessage = kOfflinePurge;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) noteActionMessage = "Memo was not deleted: " + describedFailure(failure);
  if (blocked) {
    // The memo stays busy until the notice is read: the same answer twice helps no one.
    ManagerMessage notice{kBlockedTitle, blockedPurgeText(*blocked)};
    co_await services_.dialogs->tell(std::move(notice));
    if (!alive.alive()) co_return;
  }
  busyNoteId.reset();
  redraw();
}

Task<void> ProductionHomeState::_purgeSynced(std::string path, std::string noteId) {
  // Read after the renewal: the token it brought.
  const std::string server = _syncServer().value_or("");
  const std::string token = _syncToken().value_or("");
  const sync::SyncTimeouts timeouts = services_.noteActions.purgeTimeouts;
  // purgeNote is an ordinary call with nothing to await, so it runs on a thread of its own rather
  // than holding up the executor. The lambda owns its values and captures no this, which keeps the
  // home state's members off that thread.
  auto purge = [path = std::move(path), server, token, timeouts, noteId = std::move(noteId)] {
    const sync::LocalSyncClient client(path, server, token, timeouts);
    client.purgeNote(noteId);
  };
  co_await runOnThread(executor_, std::move(purge));
}

Task<void> ProductionHomeState::_editLabels(ManagerNote note) {
  const LivenessToken alive = liveness_.token();
  if (!worker || busyNoteId || !services_.dialogs) co_return;
  const LocalNoteWorker current = *worker;
  const std::string noteId = note.id();
  const auto found = metadata.find(noteId);
  // held may refer into the metadata map, which can change during a suspension, so it is used only
  // to build the question before the first co_await.
  const LocalNoteMetadata& held = found == metadata.end() ? LocalNoteMetadata::defaultValue() : found->second;
  NoteLabelsQuestion question{held.board(), boardList ? boardList->boardNames() : std::vector<std::string>{},
                              held.tags()};
  const std::optional<NoteLabelsAnswer> answer = co_await services_.dialogs->editNoteLabels(std::move(question));
  // No answer means nothing is stored. As in the other actions, busyNoteId is checked again after
  // the dialog.
  if (!alive.alive() || !answer || busyNoteId) co_return;

  busyNoteId = noteId;
  noteActionMessage.reset();
  redraw();
  std::exception_ptr failure;
  try {
    co_await current.setNoteLabels(noteId, answer->board, answer->tags);
    if (!alive.alive()) co_return;
    // Told only once the labels are stored, and only when the answer names a board.
    if (answer->board && boardList) boardList->boardUsed(*answer->board);
    co_await _refresh();
    if (!alive.alive()) co_return;
    _showToast("Board and tags saved.");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) noteActionMessage = "Board and tags were not saved: " + describedFailure(failure);
  // Reached after success and failure alike; a mark left standing would turn away every later
  // change.
  busyNoteId.reset();
  redraw();
}

}  // namespace corvadel::manager
