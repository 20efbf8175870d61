/*
 * Turns each posted function into the heap-allocated callback of its own GSource, which runs it
 * once on the context's loop. Immediate and delayed posts differ only in the kind of source they
 * create; attach does the rest.
 */
#include "platform/glib_executor.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace corvadel::platform {
namespace {

using Function = std::function<void()>;

gboolean runOnce(gpointer data) {
  try {
    (*static_cast<Function*>(data))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvadel: a posted function failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "corvadel: a posted function failed: unknown exception\n");
  }
  return G_SOURCE_REMOVE;
}

void destroyFunction(gpointer data) { delete static_cast<Function*>(data); }

void attach(GMainContext* context, GSource* source, Function fn) {
  // An idle source starts at G_PRIORITY_DEFAULT_IDLE, so without this plain posts would wait
  // behind timeouts.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runOnce, new Function(std::move(fn)), destroyFunction);
  g_source_attach(source, context);
  // The context now holds its own reference; keeping ours would leak the source and its function.
  g_source_unref(source);
}

}  // namespace

GlibExecutor::GlibExecutor(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()) {}

GlibExecutor::~GlibExecutor() { g_main_context_unref(context_); }

void GlibExecutor::post(std::function<void()> fn) {
  attach(context_, g_idle_source_new(), std::move(fn));
}

void GlibExecutor::postDelayed(std::chrono::milliseconds delay, std::function<void()> fn) {
  // The cast to guint would wrap a negative delay: -5 ms would become about 49 days instead of 0.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT);
  attach(context_, g_timeout_source_new(static_cast<guint>(ms)), std::move(fn));
}

}  // namespace corvadel::platform
