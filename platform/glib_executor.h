// GlibExecutor: an Executor over a GLib main context.
//
// Each posted function becomes a one-shot GSource attached to the context,
// so it runs when that context's loop next dispatches (for the main context:
// from the GTK main loop, on the GTK thread). Posting is safe from any
// thread and wakes the loop. Functions run at G_PRIORITY_DEFAULT; those
// posted from one thread run in posting order.
//
// Lifetime: queued sources hold no reference to the executor, only to their
// function, so they still run after the executor is destroyed, as long as
// the context is iterated. When the context itself is finalized, pending
// functions are destroyed without running. An exception escaping a posted
// function cannot cross GLib: it is written to stderr and swallowed.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

#include "core/support/executor.h"

namespace corvadel::platform {

class GlibExecutor final : public Executor {
 public:
  // Runs on `context` (a reference is kept). Null: the calling thread's
  // thread-default context, which is the global default (main) context
  // unless one was pushed.
  explicit GlibExecutor(GMainContext* context = nullptr);
  ~GlibExecutor() override;

  void post(std::function<void()> fn) override;
  void postDelayed(std::chrono::milliseconds delay, std::function<void()> fn) override;

  GMainContext* context() const noexcept { return context_; }

 private:
  GMainContext* context_;
};

}  // namespace corvadel::platform
