// Completion: a one-shot result that one coroutine awaits and a callback
// fills in later (a GTK signal, a timer, another window's answer).
//
// Threading: main thread only; the awaiting coroutine is resumed through the
// executor, so it never runs inside the call that completes it.
//
// Ownership: copies share one state; the state lives while any copy or the
// suspended awaiter holds it, so a completer may safely outlive the awaiter's
// interest (a late completion is simply dropped when one already arrived).
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/support/executor.h"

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
  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->done; }
      void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
      T await_resume() {
        if (state->error) std::rethrow_exception(state->error);
        return std::move(*state->value);
      }
    };
    return Awaiter{state_};
  }

 private:
  struct State {
    explicit State(Executor& e) : executor(e) {}
    Executor& executor;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
  };

  void finish() {
    state_->done = true;
    if (auto handle = std::exchange(state_->waiter, {})) {
      state_->executor.post([handle] { handle.resume(); });
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace corvadel::platform
