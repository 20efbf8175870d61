// Running a Task to its end on the default GLib main context, for tests.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/support/task.h"
#include "platform/glib_executor.h"
#include "testing/core/test_loop.h"

namespace corvadel {

namespace detail {
// Iterates the default main context until `done()` or `timeout`; false on
// timeout.
bool iterateGlibUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
}  // namespace detail

// Starts `task` on the default GLib main context and iterates that context
// (g_main_context_iteration) on the calling thread until the task completes;
// returns its result or rethrows its exception. Throws LoopTimeout after
// `timeout`; the task is then dropped at its next resumption. Call it from
// the test's top level, never from inside a running loop.
template <class T>
T runGlibUntilComplete(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto outcome = std::make_shared<detail::Outcome<T>>();
  Liveness liveness;
  platform::GlibExecutor executor(g_main_context_default());
  spawn(executor, detail::recordOutcome(std::move(task), outcome), liveness.token());
  if (!detail::iterateGlibUntil([&] { return outcome->done; }, timeout)) {
    throw LoopTimeout("task did not complete within " + std::to_string(timeout.count()) + " ms");
  }
  return outcome->take();
}

// Completes once `done()` holds, checking every 5 ms on `executor`.
Task<void> waitUntil(Executor& executor, std::function<bool()> done);

}  // namespace corvadel
