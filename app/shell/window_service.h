// The Manager's way to the memo windows: open the memo window of a note,
// ask every memo window to save before quitting, hide them after saving.
//
// Threading: GTK main thread; every operation is a Task resumed there.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/support/task.h"
#include "platform/multi_window.h"

namespace corvadel::app {

class MemoWindowService {
 public:
  MemoWindowService() = default;
  MemoWindowService(const MemoWindowService&) = delete;
  MemoWindowService& operator=(const MemoWindowService&) = delete;
  virtual ~MemoWindowService() = default;

  // Completes once the memo window of `noteId` was shown: the existing one
  // (then asked to take the focus), else a new one. Failures of listing,
  // showing or creating windows are thrown, so the caller can fall back.
  virtual Task<void> open(std::string noteId) = 0;

  // True when every memo window answered that it has saved (or there is
  // none); false at the first other answer, failure or silence past the
  // per-window limit, without asking the rest.
  virtual Task<bool> flushAll() = 0;
};

// The memo window service over the process's multi-window service. Keeps no
// state of its own; borrows the multi-window service.
class DesktopMemoWindowService final : public MemoWindowService {
 public:
  static constexpr std::chrono::milliseconds kFlushLimit{10'000};

  explicit DesktopMemoWindowService(platform::MultiWindowService& windows,
                                    std::chrono::milliseconds flushLimit = kFlushLimit)
      : windows_(windows), flushLimit_(flushLimit) {}

  Task<void> open(std::string noteId) override;
  Task<bool> flushAll() override;

 private:
  platform::MultiWindowService& windows_;
  std::chrono::milliseconds flushLimit_;
};

// Flushes every memo window, then runs `action` and answers true; answers
// false without running it when the flush answers false. A failure of the
// action is thrown.
Task<bool> hideMemosAfterFlush(MemoWindowService& service, std::function<Task<void>()> action);

}  // namespace corvadel::app
