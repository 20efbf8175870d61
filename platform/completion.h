// Completion: a one-shot result that one coroutine awaits and a callback
// fills in later (a GTK signal, a timer, another window's answer).
//
// Threading: main thread only; the awaiting coroutine is resumed through the
// executor, so it never runs inside the call that completes it.
//
// Ownership: copies share one state; the state lives while any copy or the
// suspended awaiter holds it, so a completer may safely outlive the awaiter's
// interest (a late completion is simply dropped when one already arrived).
// When the last copy goes without completing, the awaiting detached chain is
// destroyed (see Continuation in core/support/task.h).
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::platform {

template <class T = std::monostate>
class Completion {
 public:
  explicit Completion(Executor& executor) : state_(std::make_shared<State>(executor)) {}

  bool done() const noexcept { return state_->done; }

  // The first of setValue/setError wins; later calls do nothing and return false.
  bool setValue(T value) {
    if (state_->done) return false;
    state_->value.emplace(std::move(value));
    finish();
    return true;
  }
  bool setError(std::exception_ptr error) {
    if (state_->done) return false;
    state_->error = std::move(error);
    finish();
    return true;
  }

  // Awaiting yields the value or rethrows the error. Only one coroutine may
  // await a completion.
  class Awaiter;
  Awaiter operator co_await() const noexcept { return Awaiter(state_); }

 private:
  struct State {
    explicit State(Executor& e) : executor(e) {}
    Executor& executor;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    // Dropped unused (the completion can no longer happen), it destroys the
    // awaiting chain rather than leaving it suspended for ever.
    std::optional<Continuation> waiter;
  };

 public:
  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready() const noexcept { return state_->done; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
      state_->waiter.emplace(Continuation::capture(handle));
    }
    T await_resume() {
      if (state_->error) std::rethrow_exception(state_->error);
      return std::move(*state_->value);
    }

   private:
    std::shared_ptr<State> state_;
  };

 private:
  void finish() {
    state_->done = true;
    if (state_->waiter) {
      std::optional<Continuation> waiter = std::move(state_->waiter);
      state_->waiter.reset();
      std::move(*waiter).post(state_->executor);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace corvadel::platform
