// Callbacks for view tests whose calls stay pending until the test answers
// them: each call is recorded with its argument and returns a Task that
// finishes when the test completes or fails that call.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/support/executor.h"
#include "core/support/task.h"
#include "platform/completion.h"

namespace corvadel::testing {

template <class T>
class PendingCalls {
 public:
  // std::monostate stands for a callback that gives nothing (Task<void>).
  using Result = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit PendingCalls(Executor& executor) : executor_(executor) {}

  // Records a call and returns its pending answer.
  Task<T> call(std::string argument = {}) {
    platform::Completion<Result> answer(executor_);
    calls_.push_back(Call{std::move(argument), answer});
    return wait(answer, probe_);
  }

  std::size_t count() const { return calls_.size(); }
  const std::string& argument(std::size_t index) const { return calls_.at(index).argument; }
  void complete(std::size_t index, Result value = {}) {
    calls_.at(index).answer.setValue(std::move(value));
  }
  void fail(std::size_t index, std::exception_ptr error) {
    calls_.at(index).answer.setError(std::move(error));
  }
  // Whether a Task handed out is still alive (awaited or about to be).
  bool anyTaskAlive() const { return probe_.use_count() > 1; }

 private:
  struct Call {
    std::string argument;
    platform::Completion<Result> answer;
  };

  // Parameters by value: the frame outlives the call that made it.
  static Task<T> wait(platform::Completion<Result> answer, std::shared_ptr<int> probe) {
    (void)probe;
    if constexpr (std::is_void_v<T>) {
      co_await answer;
    } else {
      co_return co_await answer;
    }
  }

  Executor& executor_;
  std::vector<Call> calls_;
  std::shared_ptr<int> probe_ = std::make_shared<int>(0);
};

}  // namespace corvadel::testing
