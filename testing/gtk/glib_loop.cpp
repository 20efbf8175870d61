/*
 * Runs the default GLib main context until a condition holds or a timer on that context expires,
 * and offers a coroutine that polls a condition through an executor.
 */
#include "testing/gtk/glib_loop.h"

#include <algorithm>

#include "core/support/async.h"

namespace corvadel::detail {

bool iterateGlibUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_default();
  bool expired = false;
  // A timer on the same context wakes the blocking iteration at the deadline.
  GSource* timer = g_timeout_source_new(
      static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, G_MAXUINT)));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!done() && !expired) g_main_context_iteration(context, TRUE);
  // Without this a timer that has not fired could later write to `expired`, a local that is gone
  // by then.
  g_source_destroy(timer);
  g_source_unref(timer);
  // Asked again, so a condition met in the very iteration that expired still counts.
  return done();
}

}  // namespace corvadel::detail

namespace corvadel {

Task<void> waitUntil(Executor& executor, std::function<bool()> done) {
  while (!done()) co_await delay(executor, std::chrono::milliseconds(5));
}

}  // namespace corvadel
