/*
 * Routes a request that reaches a memo window to the matching member of MemoWindowRequests and
 * wraps the boolean it answers as Json. In the other direction, notifyManager finds the Manager
 * afresh on each call, so no window id is kept that could go stale. The two argument builders just
 * make Json and send nothing themselves; their result is meant for notifyManager's argument.
 */
#include "app/shell/memo_window_requests.h"

#include "app/shell/window_roles.h"
#include "core/support/errors.h"
#include "core/support/time.h"

namespace corvadel::app {

// The name and the argument live in the coroutine's frame, so they stay valid while a member is
// suspended. The argument is moved on by the last two requests and ignored by the first four.
Task<Json> handleMemoWindowRequest(MemoWindowRequests& target, std::string method, Json argument) {
  bool answer = false;
  if (method == "flushForQuit") {
    answer = co_await target.flushForQuit();
  } else if (method == "focusMemo") {
    answer = co_await target.focusMemo();
  } else if (method == "gatherMemo") {
    answer = co_await target.gatherMemo();
  } else if (method == "appearanceChanged") {
    answer = co_await target.appearanceChanged();
  } else if (method == "syncAttemptStatusChanged") {
    answer = co_await target.syncAttemptStatusChanged(std::move(argument));
  } else if (method == "welcomeEvent") {
    answer = co_await target.welcomeEvent(std::move(argument));
  } else {
    throw UnsupportedError("Unknown memo window request");
  }
  co_return Json(answer);
}

// With the arguments "memo:a", "" and "x" listed in that order, the id of the second window is
// returned.
std::optional<platform::WindowId> findManagerWindow(platform::MultiWindowService& windows) {
  for (const platform::WindowDefinition& window : windows.listWindows()) {
    if (!isMemoArgument(window.argument)) return window.id;
  }
  return std::nullopt;
}

Task<void> notifyManager(platform::MultiWindowService& windows, std::string method, Json argument) {
  try {
    // Looked up inside the try, so a failing list is swallowed like a failing request.
    const std::optional<platform::WindowId> manager = findManagerWindow(windows);
    if (!manager) co_return;
    (void)co_await windows.request(*manager, std::move(method), std::move(argument));
  } catch (...) {
    // The Manager catches up on its own refreshes; nothing here is the user's concern.
  }
}

Json memoReminderChangedArgument(const std::string& noteId, std::optional<std::int64_t> dueAt) {
  Json argument = Json::object();
  argument["noteId"] = noteId;
  // The key is present either way. The test is for a value, not for non-zero, so a dueAt of 0 is
  // sent as a time and not as null.
  argument["dueAt"] = dueAt ? Json(formatUtc(*dueAt)) : Json(nullptr);
  return argument;
}

Json memoMovedToTrashArgument(const std::string& noteId, LocalNoteStatus previous) {
  Json argument = Json::object();
  argument["noteId"] = noteId;
  argument["previousStatus"] = std::string(localNoteStatusName(previous));
  return argument;
}

}  // namespace corvadel::app
