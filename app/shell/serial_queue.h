// Runs asynchronous jobs one after another, in the order they were queued: a
// job starts once the one before it has finished, whether that one succeeded,
// failed or was dropped with its window. Each job's result or failure goes to
// its own caller only, so a failed job never holds up or fails the next.
//
// Threading: main thread only, like the executor it resumes on. The queue
// must outlive the jobs it hands out.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "core/support/executor.h"
#include "core/support/task.h"
#include "platform/completion.h"

namespace corvadel::app {

class SerialQueue {
 public:
  explicit SerialQueue(Executor& executor) : executor_(executor) {}
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // A task that runs `job` behind every job started before it. The task
  // takes its place in the line when it starts (is awaited or spawned), so a
  // task that never starts holds nobody up.
  template <class T>
  Task<T> run(std::function<Task<T>()> job) {
    return after<T>(this, std::move(job));
  }

 private:
  // Lets the next job go however this one ends, its frame dropped included.
  struct Finished {
    platform::Completion<> done;
    ~Finished() { done.setValue({}); }
  };

  template <class T>
  static Task<T> after(SerialQueue* queue, std::function<Task<T>()> job) {
    std::optional<platform::Completion<>> previous = std::move(queue->last_);
    queue->last_.emplace(queue->executor_);
    Finished finished{*queue->last_};
    if (previous) co_await *previous;
    co_return co_await job();
  }

  Executor& executor_;
  std::optional<platform::Completion<>> last_;
};

}  // namespace corvadel::app
