// The Manager's answers to the requests of memo windows.
#include <algorithm>

#include "app/manager/production_home_state.h"
#include "core/support/errors.h"

namespace corvadel::manager {
namespace {

// A missing key and a value of another type both give nullopt, so a numeric noteId is refused just
// like an absent one. Both callers check first that the argument is an object.
std::optional<std::string> textAt(const Json& map, const char* key) {
  const auto found = map.find(key);
  if (found == map.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

Task<Json> ProductionHomeState::_handleManagerRequest(std::string method, Json argument) {
  const LivenessToken alive = liveness_.token();
  if (method == "currentSyncAttemptStatus") co_return std::string(memo::syncAttemptStatusName(attemptStatus));

  if (method == "reviewSyncConflict") {
    if (!argument.is_string() || !worker) co_return false;
    const std::string conflictId = argument.get<std::string>();
    const LocalNoteWorker current = *worker;
    // The conflict is looked up in a fresh list, so an id that is no longer there answers false
    // without raising the Manager. The token is asked after the wait because this controller may
    // be gone by then.
    const std::vector<SyncConflictReview> conflicts = co_await current.listSyncConflicts();
    if (!alive.alive()) co_return false;
    const auto found = std::find_if(conflicts.begin(), conflicts.end(),
                                    [&](const SyncConflictReview& c) { return c.conflictId == conflictId; });
    if (found == conflicts.end()) co_return false;
    _showManager();
    const SyncConflictReview review = *found;
    if (services_.reviewSyncConflict) {
      co_await services_.reviewSyncConflict(review);
    } else {
      co_await _reviewSyncConflict(review);
    }
    co_return true;
  }

  if (method == "memoHidden") {
    if (!argument.is_string()) co_return false;
    const std::string noteId = argument.get<std::string>();
    // Recorded before the store is asked, so the id counts as hidden even when the answer is
    // false: "gone" ends up in hiddenMemoIds but never becomes lastHiddenMemoId.
    hiddenMemoIds.insert(noteId);
    spawn(executor_, _rebuildTrayMenu(), alive);
    if (!worker) co_return false;
    const LocalNoteWorker current = *worker;
    const std::optional<LocalNote> note = co_await current.load(noteId);
    if (!alive.alive()) co_return false;
    const std::map<std::string, LocalNoteMetadata> rows = co_await current.listMetadata();
    if (!alive.alive() || !note) co_return false;
    const auto row = rows.find(noteId);
    // A note without a metadata row counts as active. An archived or trashed one must not replace
    // the memo that the next reopen would bring back.
    if (row != rows.end() && row->second.status() != LocalNoteStatus::active) co_return false;
    lastHiddenMemoId = noteId;
    co_await _refresh();
    co_return alive.alive();
  }

  // Answers whether a memo was reopened, not merely that the request arrived.
  if (method == "reopenLastMemo") co_return co_await _reopenLastHiddenMemo();

  // The request reports a move already made, so nothing here writes the note's status. An unknown
  // previousStatus is refused before any state changes, because the undo needs a status to go back
  // to.
  if (method == "memoMovedToTrash") {
    if (!argument.is_object() || !worker) co_return false;
    const std::optional<std::string> noteId = textAt(argument, "noteId");
    const std::optional<std::string> statusName = textAt(argument, "previousStatus");
    const std::optional<LocalNoteStatus> previous =
        statusName ? localNoteStatusFromName(*statusName) : std::nullopt;
    if (!noteId || !previous) co_return false;
    if (lastHiddenMemoId == noteId) lastHiddenMemoId.reset();
    hiddenMemoIds.insert(*noteId);
    co_await _refresh();
    if (!alive.alive()) co_return false;
    // The callback outlives this request, so it holds its own copies of the id and the earlier
    // status.
    _showToast("Memo moved to Trash.", [this, id = *noteId, set = LocalNoteStatus::trash, was = *previous] {
      return _undoStatusChange(id, set, was);
    });
    _showManager();
    co_return true;
  }

  if (method == "memoReminderChanged") {
    if (!argument.is_object()) co_return false;
    const std::optional<std::string> noteId = textAt(argument, "noteId");
    if (!noteId) co_return false;
    const std::optional<std::string> dueText = textAt(argument, "dueAt");
    // Absent, non-text and unparsable times all become nullopt and are still passed on with the
    // answer true; "tomorrow" therefore reports the note with no time.
    const std::optional<std::int64_t> dueAt = dueText ? tryParseIso8601(*dueText) : std::nullopt;
    if (services_.noteReminderChanged) {
      services_.noteReminderChanged(*noteId, dueAt);
    } else {
      _onMemoReminderChanged(*noteId, dueAt);
    }
    co_return true;
  }

  if (method == "memoTaskChanged") {
    co_await _refreshTasks();
    co_return true;
  }

  if (method == "onboardingEvent") {
    const std::optional<onboarding::WelcomeEvent> event =
        argument.is_string() ? onboarding::welcomeEventByName(argument.get<std::string>()) : std::nullopt;
    if (!event) co_return false;
    _recordWelcomeEvent(*event);
    co_return true;
  }

  // Reached only when no name above matched exactly; the exception comes out where the task is
  // awaited.
  throw UnsupportedError("Unknown Manager window request");
}

}  // namespace corvadel::manager
