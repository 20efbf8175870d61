#include "core/support/async.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvadel {
namespace {

// A finished job's thread waits a while for the next one instead of ending:
// starting a thread costs the caller more than handing one a job, and a
// window's opening runs about a dozen of them one after another. A thread
// left idle long enough ends; threads are remembered until joined, and since
// a thread cannot join itself, a later start or wait joins it.
class ThreadRegistry {
 public:
  void start(std::function<void()> job) {
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      ++running_;
      if (idle_ > 0) {
        --idle_;
        jobs_.push_back(std::move(job));
        handed_.notify_one();
        return;
      }
      id = nextId_++;
      threads_[id];
    }
    try {
      std::thread thread([this, id, job = std::move(job)]() mutable { serve(id, std::move(job)); });
      std::lock_guard lock(mutex_);
      threads_[id].thread = std::move(thread);
    } catch (...) {
      std::lock_guard lock(mutex_);
      threads_.erase(id);
      --running_;
      throw;
    }
    joinFinished();
  }

  std::size_t running() {
    std::lock_guard lock(mutex_);
    return running_;
  }

  bool wait(std::chrono::milliseconds bound) {
    bool none;
    {
      std::unique_lock lock(mutex_);
      none = changed_.wait_for(lock, bound, [this] { return running_ == 0; });
    }
    joinFinished();
    return none;
  }

 private:
  static constexpr std::chrono::seconds kIdleLife{10};

  struct Entry {
    std::thread thread;
    bool finished = false;
  };

  // `idle_` counts the waiting threads no job has been handed to yet.
  void serve(std::uint64_t id, std::function<void()> job) {
    for (;;) {
      try {
        job();
      } catch (...) {
        // A job reports its own failures; one that escapes must not end the thread uncounted.
      }
      job = nullptr;
      std::unique_lock lock(mutex_);
      --running_;
      changed_.notify_all();
      ++idle_;
      if (!handed_.wait_for(lock, kIdleLife, [this] { return !jobs_.empty(); })) {
        --idle_;
        threads_[id].finished = true;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  void joinFinished() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->second.finished && it->second.thread.joinable()) {
          done.push_back(std::move(it->second.thread));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& thread : done) thread.join();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable handed_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::uint64_t, Entry> threads_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  std::uint64_t nextId_ = 0;
};

// Never destroyed: a thread still running at exit must not meet a destroyed
// registry (or a joinable std::thread's destructor).
ThreadRegistry& registry() {
  static ThreadRegistry* instance = new ThreadRegistry;
  return *instance;
}

}  // namespace

std::size_t backgroundThreadCount() { return registry().running(); }

bool waitForBackgroundThreads(std::chrono::milliseconds bound) { return registry().wait(bound); }

namespace detail {
void startBackgroundThread(std::function<void()> job) { registry().start(std::move(job)); }
}  // namespace detail

}  // namespace corvadel
