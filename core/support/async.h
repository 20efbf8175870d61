// Awaitables that leave the executor's thread and come back to it.
//
// `co_await runOnThread(executor, fn)` runs `fn` on a background thread and
// resumes the awaiting coroutine on `executor` with fn's result, or with the
// very exception fn threw (same object: same type and message). The calling
// coroutine never blocks; the executor's thread stays free meanwhile.
//
// `co_await delay(executor, ms)` resumes on `executor` after at least `ms`.
//
// Both resume through Continuation (task.h): a detached chain whose
// liveness died is destroyed instead of resumed.
//
// Background jobs are counted process-wide. Their threads are started
// detached from the caller but remembered; one that finished a job waits a
// few seconds for another before it ends, and is joined once it has ended,
// so none is left unjoined. At quit, `waitForBackgroundThreads` gives running
// jobs a bounded time to finish; tests check `backgroundThreadCount()`
// returns to zero.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel {

// Number of background jobs that have not yet returned.
std::size_t backgroundThreadCount();

// Waits up to `bound` for every background thread to finish and joins the
// finished ones. True when none is left running. Call from any thread but a
// background thread itself.
bool waitForBackgroundThreads(std::chrono::milliseconds bound);

namespace detail {

// Runs `job` on a new counted thread. Throws std::system_error when no
// thread can be started (then `job` never runs).
void startBackgroundThread(std::function<void()> job);

template <class F, class R>
class ThreadCall {
 public:
  ThreadCall(Executor& executor, F fn) : shared_(std::make_shared<Shared>(executor, std::move(fn))) {}
  ThreadCall(ThreadCall&&) noexcept = default;
  ThreadCall(const ThreadCall&) = delete;
  ThreadCall& operator=(const ThreadCall&) = delete;

  bool await_ready() const noexcept { return false; }

  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> waiting) {
    shared_->continuation.emplace(Continuation::capture(waiting));
    try {
      startBackgroundThread([shared = shared_] { shared->work(); });
    } catch (...) {
      std::move(*shared_->continuation).disarm();
      shared_->continuation.reset();
      throw;
    }
  }

  R await_resume() {
    if (shared_->error) std::rethrow_exception(shared_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*shared_->value);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;

  // Shared with the worker, so the worker never touches the coroutine frame
  // after handing the continuation back.
  struct Shared {
    Shared(Executor& e, F f) : executor(&e), fn(std::move(f)) {}

    void work() noexcept {
      try {
        if constexpr (std::is_void_v<R>) {
          (*fn)();
          value.emplace(true);
        } else {
          value.emplace((*fn)());
        }
      } catch (...) {
        error = std::current_exception();
      }
      // What fn captured is released here, on its own thread.
      fn.reset();
      std::optional<Continuation> next = std::move(continuation);
      continuation.reset();
      try {
        std::move(*next).post(*executor);
      } catch (...) {
        // The executor could not take it: `next` is disarmed and the chain
        // stays suspended; nothing better can be done from here.
      }
    }

    Executor* executor;
    std::optional<F> fn;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::optional<Continuation> continuation;
  };

  std::shared_ptr<Shared> shared_;
};

class DelayAwaiter {
 public:
  DelayAwaiter(Executor& executor, std::chrono::milliseconds span) : executor_(&executor), span_(span) {}
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> waiting) {
    Continuation::capture(waiting).postDelayed(*executor_, span_);
  }
  void await_resume() const noexcept {}

 private:
  Executor* executor_;
  std::chrono::milliseconds span_;
};

}  // namespace detail

// Awaitable: runs `fn()` on a background thread when awaited, then
// resumes on `executor` with its result (void for a void fn) or rethrows what
// it threw. `fn` and its captures are destroyed on the background thread.
// Awaitable once; nothing starts until it is awaited. `executor` must outlive
// the call. Throws std::system_error at the co_await when no thread starts.
template <class F, class R = std::invoke_result_t<F&>>
[[nodiscard]] detail::ThreadCall<std::decay_t<F>, R> runOnThread(Executor& executor, F&& fn) {
  static_assert(!std::is_reference_v<R>, "the function must return a value, not a reference");
  return detail::ThreadCall<std::decay_t<F>, R>(executor, std::forward<F>(fn));
}

// Awaitable: resumes on `executor` no earlier than `span` from the co_await.
[[nodiscard]] inline detail::DelayAwaiter delay(Executor& executor, std::chrono::milliseconds span) {
  return detail::DelayAwaiter(executor, span);
}

}  // namespace corvadel
