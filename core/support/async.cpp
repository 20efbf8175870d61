#include "core/support/async.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvadel {
namespace {

// Threads are remembered until joined. A thread cannot join itself, so each
// one marks itself finished and a later start or wait joins it; joining a
// finished thread only waits for its exit.
class ThreadRegistry {
 public:
  void start(std::function<void()> job) {
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = nextId_++;
      threads_[id];
      ++running_;
    }
    try {
      std::thread thread([this, id, job = std::move(job)]() mutable {
        job();
        job = nullptr;
        finish(id);
      });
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
  struct Entry {
    std::thread thread;
    bool finished = false;
  };

  void finish(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      threads_[id].finished = true;
      --running_;
    }
    changed_.notify_all();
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
  std::map<std::uint64_t, Entry> threads_;
  std::size_t running_ = 0;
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
