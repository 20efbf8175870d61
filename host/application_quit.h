// The host's ApplicationQuit: waits on the main loop, without blocking it,
// until no background thread (store operations among them) is running, then
// ends the main loop. The running count, the wait's bound and the loop's end
// are parameters so that tests can watch the order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <gtkmm.h>

#include "core/support/executor.h"
#include "core/support/task.h"
#include "platform/application_quit.h"

namespace corvadel::host {

class HostApplicationQuit final : public platform::ApplicationQuit {
 public:
  // `endLoop` makes the main loop return with status 0; `running` counts the
  // operations to wait for; after `bound` the loop ends regardless.
  HostApplicationQuit(Executor& executor, std::function<void()> endLoop,
                      std::function<std::size_t()> running, std::chrono::milliseconds bound);
  void quit() override;
  bool pending() const noexcept { return pending_; }

 private:
  Task<void> endWhenIdle();

  Executor& executor_;
  std::function<void()> endLoop_;
  std::function<std::size_t()> running_;
  std::chrono::milliseconds bound_;
  bool pending_ = false;
  Liveness liveness_;
};

// The quit of an engine's window: ends the GtkApplication that the window
// belongs to (nothing when it belongs to none), once the store operations
// of the process have finished.
std::unique_ptr<platform::ApplicationQuit> makeApplicationQuit(Executor& executor, Gtk::Window& window);

}  // namespace corvadel::host
