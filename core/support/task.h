// Task<T>: the coroutine type of every asynchronous step.
//
// A Task is lazy: calling a coroutine that returns Task<T> only creates its
// frame; the body starts when the Task is awaited (`co_await`) by another
// coroutine or started detached with `spawn`. Awaiting a Task runs it at
// once on the awaiting thread, and yields its result, or re-raises the
// exception that escaped its body; a loop over tasks that finish without
// suspending runs in constant stack.
//
// Ownership: a Task owns its frame and is move-only; destroying a Task that
// has not finished destroys the frame and, with it, every Task it awaits.
// `spawn` hands a Task to a detached root that owns it until it completes.
//
// Threading: a chain of Tasks is resumed on one thread at a time. Awaitables
// that wait for other threads or for time (see async.h) resume the chain
// through an Executor, so code after a `co_await` runs on the executor's
// thread. Coroutine parameters are taken by value: a reference parameter
// would dangle once the caller's frame moves on.
//
// Liveness: a detached root may carry a LivenessToken of the view or
// controller it works for. Each time the chain is resumed from outside
// (a thread finished, a timer fired), the token is checked first; once its
// Liveness is dead the chain is not resumed but destroyed, root first, which
// frees every frame in it. Code that must run even after its owner died
// (to answer "did it still exist?") spawns without a token and checks
// `token.alive()` itself.
//
// Compiler caveat (g++ 12): an aggregate temporary in the same full
// expression as `co_await` (a lambda with captures, a braced struct) is
// destroyed twice. Name it in a statement of its own first:
//   auto load = [path] { return readNote(path); };
//   Note note = co_await runOnThread(executor, std::move(load));
#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/support/executor.h"

namespace corvadel {

// A cheap, copyable view of a Liveness: true while its owner is alive.
// Safe to copy and query from any thread.
class LivenessToken {
 public:
  bool alive() const noexcept { return flag_->load(std::memory_order_acquire); }

 private:
  friend class Liveness;
  explicit LivenessToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<const std::atomic<bool>> flag_;
};

// Held by a view or controller for as long as it exists; its tokens turn dead
// when it is destroyed or `kill()`ed. Neither copyable nor movable: tokens
// refer to this one owner. `kill()` is safe from any thread and idempotent.
class Liveness {
 public:
  Liveness() : flag_(std::make_shared<std::atomic<bool>>(true)) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;
  ~Liveness() { kill(); }

  LivenessToken token() const { return LivenessToken(flag_); }
  bool alive() const noexcept { return flag_->load(std::memory_order_acquire); }
  void kill() noexcept { flag_->store(false, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

namespace detail {

// What every frame of one detached chain shares: the root frame, whose
// destruction frees the chain, and the liveness the chain works for.
struct RootContext {
  std::coroutine_handle<> frame;
  std::optional<LivenessToken> liveness;
  bool destroying = false;

  bool alive() const noexcept { return !liveness || liveness->alive(); }
  void destroy() noexcept {
    if (destroying) return;
    destroying = true;
    frame.destroy();
  }
};

template <class Promise>
RootContext* rootOf(std::coroutine_handle<Promise> handle) noexcept {
  if constexpr (requires { handle.promise().rootContext(); }) {
    return handle.promise().rootContext();
  } else {
    return nullptr;
  }
}

// One pending resumption of a suspended chain. Runs at most once; destroyed
// without having run, it destroys the chain instead (nothing is left
// suspended forever, nothing leaks).
class Resumption {
 public:
  Resumption(std::coroutine_handle<> handle, RootContext* root) noexcept
      : handle_(handle), root_(root) {}
  Resumption(const Resumption&) = delete;
  Resumption& operator=(const Resumption&) = delete;
  ~Resumption() {
    if (!done_.exchange(true) && root_) root_->destroy();
  }

  void run() noexcept {
    if (done_.exchange(true)) return;
    if (root_ && !root_->alive()) {
      root_->destroy();
    } else {
      handle_.resume();
    }
  }
  void disarm() noexcept { done_.store(true); }
  bool ownerAlive() const noexcept { return !root_ || root_->alive(); }

 private:
  std::coroutine_handle<> handle_;
  RootContext* root_;
  std::atomic<bool> done_{false};
};

}  // namespace detail

// The right to resume one suspended coroutine, taken by an awaitable in its
// `await_suspend`. Exactly one of these happens to it:
//  - `resume()` on the executor's thread, or `post`/`postDelayed` (from any
//    thread), or a call of `callback()`: resumes the coroutine, unless its
//    detached chain's liveness is dead, in which case the chain is destroyed;
//  - it is destroyed unused (also every copy of `callback()`): the chain is
//    destroyed on the destroying thread, so the owner of the frames must not
//    be running them at that moment;
//  - `disarm()`: forgotten, for an `await_suspend` that fails and throws
//    (the language then resumes the coroutine with that exception).
// A coroutine outside any detached chain cannot be destroyed from here; for
// it, dropping the continuation only leaves it suspended.
class Continuation {
 public:
  template <class Promise>
  static Continuation capture(std::coroutine_handle<Promise> handle) {
    return Continuation(
        std::make_shared<detail::Resumption>(handle, detail::rootOf(handle)));
  }

  Continuation(Continuation&&) noexcept = default;
  Continuation& operator=(Continuation&&) noexcept = default;
  Continuation(const Continuation&) = delete;
  Continuation& operator=(const Continuation&) = delete;
  ~Continuation() = default;

  // False once the liveness of the chain this coroutine belongs to is dead.
  bool ownerAlive() const noexcept { return state_->ownerAlive(); }

  // Resumes now, on the calling thread (which must be the executor's).
  void resume() && { take()->run(); }

  // A copyable function that resumes when called (once; later calls do
  // nothing). Dropping every copy uncalled destroys the chain.
  std::function<void()> callback() && {
    return [state = take()] { state->run(); };
  }

  void post(Executor& executor) && {
    auto state = take();
    try {
      executor.post([state] { state->run(); });
    } catch (...) {
      state->disarm();
      throw;
    }
  }

  void postDelayed(Executor& executor, std::chrono::milliseconds delay) && {
    auto state = take();
    try {
      executor.postDelayed(delay, [state] { state->run(); });
    } catch (...) {
      state->disarm();
      throw;
    }
  }

  // Forgets the coroutine without resuming or destroying it.
  void disarm() && { take()->disarm(); }

 private:
  explicit Continuation(std::shared_ptr<detail::Resumption> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::Resumption> take() {
    if (!state_) throw std::logic_error("continuation already used");
    return std::move(state_);
  }
  std::shared_ptr<detail::Resumption> state_;
};

template <class T = void>
class Task;

namespace detail {

class TaskPromiseBase {
 public:
  std::suspend_always initial_suspend() noexcept { return {}; }

  // Whichever of the awaiter and the finishing task comes second continues
  // the parent: the awaiter inline when the task finished before it
  // suspended (no stack grows over a loop of tasks that finish at once, at
  // any optimization level), the finishing task by transfer otherwise.
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      TaskPromiseBase& promise = self.promise();
      if (promise.handoff_.exchange(true, std::memory_order_acq_rel) && promise.continuation_) {
        return promise.continuation_;
      }
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  void unhandled_exception() noexcept { error_ = std::current_exception(); }
  RootContext* rootContext() const noexcept { return root_; }

 protected:
  template <class>
  friend class corvadel::Task;
  std::coroutine_handle<> continuation_;
  RootContext* root_ = nullptr;
  std::exception_ptr error_;
  std::atomic<bool> handoff_{false};
};

template <class T>
class TaskPromise : public TaskPromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  template <class U = T>
    requires std::constructible_from<T, U&&>
  void return_value(U&& value) {
    value_.emplace(std::forward<U>(value));
  }
  T take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskPromise<void> : public TaskPromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error_) std::rethrow_exception(error_);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
  static_assert(!std::is_reference_v<T>, "a Task yields a value, not a reference");

 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  class Awaiter {
   public:
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> parent) noexcept {
      child_.promise().continuation_ = parent;
      child_.promise().root_ = detail::rootOf(parent);
      child_.resume();
      // False: the child already finished, so the parent goes on at once.
      return !child_.promise().handoff_.exchange(true, std::memory_order_acq_rel);
    }
    T await_resume() { return child_.promise().take(); }

   private:
    friend class Task;
    explicit Awaiter(Handle child) noexcept : child_(child) {}
    Handle child_;
  };

  // Starts the Task and resumes the awaiting coroutine with its result, or
  // its exception, when it finishes. A Task is awaited once, as an rvalue
  // (`co_await task()` or `co_await std::move(t)`); awaiting a moved-from
  // Task throws std::logic_error.
  Awaiter operator co_await() && {
    if (!handle_) throw std::logic_error("awaiting an empty Task");
    return Awaiter(handle_);
  }

 private:
  friend class detail::TaskPromise<T>;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  void reset() noexcept {
    if (handle_) std::exchange(handle_, {}).destroy();
  }
  Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// Starts `task` detached: its first step runs later on `executor`'s thread
// (never inside this call), and the task's frames are destroyed when it
// completes. With `liveness`, the task is dropped (frames destroyed, code
// after the pending `co_await` never runs) as soon as it would resume after
// the token died, including before its first step.
//
// An exception escaping a detached task has no one to receive it: it is
// written to stderr ("corvadel: a detached task failed: <what>") and
// swallowed. Tasks whose failures matter catch them in their own body.
//
// Safe to call from any thread; `executor` must outlive the task.
void spawn(Executor& executor, Task<void> task,
           std::optional<LivenessToken> liveness = std::nullopt);

}  // namespace corvadel
