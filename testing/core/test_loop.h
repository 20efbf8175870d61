// A deterministic executor for tests, and running a Task to its end on it.
//
// ManualExecutor queues what is posted and runs it only when the test says
// so, on the test's own thread. Delayed functions wait on a virtual clock
// that moves only through `advanceBy` / `advanceToNextDelayed` (or
// `runUntilComplete`), so timer order never depends on machine speed.
// Posting is thread-safe: background threads post their continuations here.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/support/async.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel {

// Raised by the run-until-complete helpers when the task did not finish in
// time. The task is then dropped at its next resumption.
class LoopTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ManualExecutor final : public Executor {
 public:
  ManualExecutor() = default;
  // Gives background threads a few seconds to finish posting here, then
  // destroys what is still queued without running it (which destroys the
  // tasks waiting on it).
  ~ManualExecutor() override;

  void post(std::function<void()> fn) override;
  void postDelayed(std::chrono::milliseconds delay, std::function<void()> fn) override;

  // Runs ready functions on the calling thread, including those they post,
  // until none is ready. Virtual time stands still. Returns how many ran.
  std::size_t runUntilIdle();

  // Moves virtual time forward by `span`, running each delayed function as
  // it falls due (in due order, then posting order) and the ready work it
  // brings about.
  void advanceBy(std::chrono::milliseconds span);

  // Moves virtual time to the earliest delayed function and runs everything
  // due then. False when none is waiting.
  bool advanceToNextDelayed();

  // Waits in real time up to `bound` for a function to be ready.
  bool waitForReady(std::chrono::milliseconds bound);

  std::chrono::milliseconds now() const;
  std::size_t readyCount() const;
  std::size_t delayedCount() const;

 private:
  std::optional<std::function<void()>> popReady();
  bool releaseDueBy(std::chrono::milliseconds time);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> ready_;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> delayed_;
  std::chrono::milliseconds now_{0};
  std::uint64_t sequence_ = 0;
};

namespace detail {

template <class T>
struct Outcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;

  T take() {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
};

template <class T>
Task<void> recordOutcome(Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

}  // namespace detail

// Runs `executor` on the calling thread until `task` completes and returns
// its result (or rethrows its exception). While background threads run it
// waits for their posts in real time; only when none runs does virtual time
// jump to the next delayed function. Throws LoopTimeout after `timeout` of
// real time.
template <class T>
T runUntilComplete(ManualExecutor& executor, Task<T> task,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto outcome = std::make_shared<detail::Outcome<T>>();
  Liveness liveness;
  spawn(executor, detail::recordOutcome(std::move(task), outcome), liveness.token());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    executor.runUntilIdle();
    if (outcome->done) return outcome->take();
    if (backgroundThreadCount() == 0 && executor.advanceToNextDelayed()) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw LoopTimeout("task did not complete within " + std::to_string(timeout.count()) + " ms");
    }
    executor.waitForReady(std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(10)));
  }
}

}  // namespace corvadel
