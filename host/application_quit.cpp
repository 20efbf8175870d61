/*
 * Turns a quit request into a coroutine on the main loop that polls a count of running operations
 * and, at zero or at the deadline, calls the function that ends the loop. The factory binds this
 * to a window's GtkApplication and to the process's background thread count.
 */
#include "host/application_quit.h"

#include "core/store/local_worker.h"
#include "core/support/async.h"

namespace corvadel::host {

namespace {
constexpr std::chrono::milliseconds kPollStep{20};
}  // namespace

HostApplicationQuit::HostApplicationQuit(Executor& executor, std::function<void()> endLoop,
                                         std::function<std::size_t()> running, std::chrono::milliseconds bound)
    : executor_(executor), endLoop_(std::move(endLoop)), running_(std::move(running)), bound_(bound) {}

void HostApplicationQuit::quit() {
  if (pending_) return;
  pending_ = true;
  spawn(executor_, endWhenIdle(), liveness_.token());
}

Task<void> HostApplicationQuit::endWhenIdle() {
  // Polled from the main loop: blocking it on a join would freeze every
  // window while a slow write finishes.
  const auto deadline = std::chrono::steady_clock::now() + bound_;
  // The count is read before the first delay, so with nothing running the loop is ended without a
  // wait.
  while (running_() > 0 && std::chrono::steady_clock::now() < deadline) {
    co_await delay(executor_, kPollStep);
  }
  // Cleared before the callback, so endLoop_ already sees pending() as false.
  pending_ = false;
  if (endLoop_) endLoop_();
}

std::unique_ptr<platform::ApplicationQuit> makeApplicationQuit(Executor& executor, Gtk::Window& window) {
  GtkWindow* gtkWindow = window.gobj();
  auto endLoop = [gtkWindow] {
    if (GtkApplication* application = gtk_window_get_application(gtkWindow)) {
      g_application_quit(G_APPLICATION(application));
    }
  };
  return std::make_unique<HostApplicationQuit>(executor, std::move(endLoop), [] { return backgroundThreadCount(); },
                                               LocalNoteWorker::kQuitWait);
}

}  // namespace corvadel::host
