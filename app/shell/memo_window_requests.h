// The memo window's side of the requests between windows: the handler of the
// Manager's requests, the way a memo window finds the Manager and tells it
// things, and the exact arguments it sends.
//
// The Manager, seen from a memo window, is the first listed window whose
// argument does not begin with "memo:". What a memo window sends it never
// fails at the memo window: every failure of the list, the request or the
// Manager's handler is swallowed.
//
// Threading: GTK main thread; every operation is a Task resumed there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/document/note_metadata.h"
#include "core/support/json.h"
#include "core/support/task.h"
#include "platform/multi_window.h"

namespace corvadel::app {

// What a memo window does for each request the Manager may send it. Each
// member answers the request's result; a thrown failure fails the request at
// its sender.
class MemoWindowRequests {
 public:
  virtual Task<bool> flushForQuit() = 0;
  virtual Task<bool> focusMemo() = 0;
  virtual Task<bool> gatherMemo() = 0;
  virtual Task<bool> appearanceChanged() = 0;
  virtual Task<bool> syncAttemptStatusChanged(Json status) = 0;
  virtual Task<bool> welcomeEvent(Json event) = 0;

 protected:
  ~MemoWindowRequests() = default;
};

// Dispatches one request by name, in the order flushForQuit, focusMemo,
// gatherMemo, appearanceChanged, syncAttemptStatusChanged, welcomeEvent;
// any other name throws UnsupportedError "Unknown memo window request".
// `target` must outlive the returned task.
Task<Json> handleMemoWindowRequest(MemoWindowRequests& target, std::string method, Json argument);

// The Manager's window, or none.
std::optional<platform::WindowId> findManagerWindow(platform::MultiWindowService& windows);

// Sends one request to the Manager, when there is one; never fails and does
// not use the answer.
Task<void> notifyManager(platform::MultiWindowService& windows, std::string method, Json argument);

// {"noteId": id, "dueAt": the canonical UTC text of the time, or null}.
Json memoReminderChangedArgument(const std::string& noteId, std::optional<std::int64_t> dueAt);
// {"noteId": id, "previousStatus": the status's name}.
Json memoMovedToTrashArgument(const std::string& noteId, LocalNoteStatus previous);

}  // namespace corvadel::app
