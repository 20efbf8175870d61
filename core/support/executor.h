// Executor: where a coroutine's continuations run.
//
// An Executor owns one thread of control (a GLib main context's thread, a
// test's manual queue) and runs the functions handed to it on that thread,
// one at a time. Tasks resume through it so that code after a `co_await`
// always runs on the thread that started the task, whichever thread
// finished the awaited work.
//
// Threading: `post` and `postDelayed` are safe to call concurrently from
// any thread. Neither ever runs `fn` itself: `fn` runs later, on the
// executor's thread, after `post`/`postDelayed` has returned (so a caller
// holding a lock while posting cannot deadlock against `fn`).
//
// Lifetime: the executor must outlive every call made on it; code that
// posts from another thread (a background job) must finish posting before
// the executor is destroyed. A function the executor can no longer run
// (its loop was torn down) is destroyed without being called.
#pragma once

#include <chrono>
#include <functional>

namespace corvadel {

class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor() = default;

  // Queues `fn` to run on the executor's thread. Functions posted from one
  // thread run in the order they were posted. Never blocks on `fn` and never
  // calls it before returning.
  virtual void post(std::function<void()> fn) = 0;

  // Queues `fn` to run on the executor's thread no earlier than `delay` from
  // now. Functions due at the same time run in the order they were posted.
  // A negative delay counts as zero.
  virtual void postDelayed(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

}  // namespace corvadel
