/*
 * Work goes from the delayed map, sorted by due time and then posting number, to the ready queue,
 * where popReady takes one function at a time. Functions run with the mutex released, so they can
 * post more. The clock moves only in releaseDueBy and advanceBy, and never backwards.
 */
#include "testing/core/test_loop.h"

namespace corvadel {

ManualExecutor::~ManualExecutor() {
  // Comes before the lock, which background threads need in order to post.
  waitForBackgroundThreads(std::chrono::seconds(5));
  std::deque<std::function<void()>> ready;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> delayed;
  {
    std::lock_guard lock(mutex_);
    ready.swap(ready_);
    delayed.swap(delayed_);
  }
  // Destroyed here, outside the lock: dropping a continuation destroys its
  // task, whose frames may still post.
}

void ManualExecutor::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(fn));
  }
  posted_.notify_all();
}

void ManualExecutor::postDelayed(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // A negative delay counts as 0, and the upper limit keeps now_ + delay from overflowing.
  delay = std::clamp(delay, std::chrono::milliseconds(0), std::chrono::milliseconds::max() - now_);
  delayed_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(fn));
}

std::optional<std::function<void()>> ManualExecutor::popReady() {
  std::lock_guard lock(mutex_);
  if (ready_.empty()) return std::nullopt;
  auto fn = std::move(ready_.front());
  ready_.pop_front();
  return fn;
}

std::size_t ManualExecutor::runUntilIdle() {
  std::size_t ran = 0;
  while (auto fn = popReady()) {
    (*fn)();
    ++ran;
  }
  return ran;
}

// Moves every delayed function due at the earliest time, if that is not
// after `time`, to the ready queue and the clock to that time.
bool ManualExecutor::releaseDueBy(std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  if (delayed_.empty() || delayed_.begin()->first.first > time) return false;
  const auto due = delayed_.begin()->first.first;
  if (due > now_) now_ = due;
  // Releases one due time only: with entries at 10, 10 and 20 ms, both at 10 go and 20 stays, so
  // their work can still add one at 15.
  while (!delayed_.empty() && delayed_.begin()->first.first == due) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
  return true;
}

void ManualExecutor::advanceBy(std::chrono::milliseconds span) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + span;
  }
  // Work already ready runs at the old time, so delays it posts count from there.
  runUntilIdle();
  while (releaseDueBy(target)) runUntilIdle();
  std::lock_guard lock(mutex_);
  if (now_ < target) now_ = target;
}

bool ManualExecutor::advanceToNextDelayed() {
  if (!releaseDueBy(std::chrono::milliseconds::max())) return false;
  runUntilIdle();
  return true;
}

bool ManualExecutor::waitForReady(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // Checks the queue before sleeping, so a post made before the call is not missed.
  return posted_.wait_for(lock, bound, [this] { return !ready_.empty(); });
}

std::chrono::milliseconds ManualExecutor::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualExecutor::readyCount() const {
  std::lock_guard lock(mutex_);
  return ready_.size();
}

std::size_t ManualExecutor::delayedCount() const {
  std::lock_guard lock(mutex_);
  return delayed_.size();
}

}  // namespace corvadel
