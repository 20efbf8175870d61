#include "core/support/task.h"

#include <cstdio>

namespace corvadel {
namespace {

void reportEscaped(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvadel: a detached task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "corvadel: a detached task failed: unknown exception\n");
  }
}

// The owner of a spawned chain: frees itself at the end, and is the frame
// that a dead liveness destroys.
struct DetachedRoot {
  struct promise_type {
    detail::RootContext context;

    DetachedRoot get_return_object() noexcept {
      context.frame = std::coroutine_handle<promise_type>::from_promise(*this);
      return DetachedRoot{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { reportEscaped(std::current_exception()); }
    detail::RootContext* rootContext() noexcept { return &context; }
  };
  std::coroutine_handle<promise_type> handle;
};

DetachedRoot runDetached(Task<void> task) { co_await std::move(task); }

}  // namespace

void spawn(Executor& executor, Task<void> task, std::optional<LivenessToken> liveness) {
  auto root = runDetached(std::move(task)).handle;
  root.promise().context.liveness = std::move(liveness);
  // Until posted, nothing else refers to the root; if posting fails the
  // continuation is disarmed, so the frame is still ours to free.
  try {
    Continuation::capture(root).post(executor);
  } catch (...) {
    root.destroy();
    throw;
  }
}

}  // namespace corvadel
