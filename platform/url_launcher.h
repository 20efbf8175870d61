// The desktop launcher: opens an address (a web or mail address, a file
// address) with the desktop's default handler for its scheme or type.
//
// Threading: main thread only; the task completes on the executor given at
// construction, never inside the call.
#pragma once

#include <string>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::platform {

class UrlLauncher {
 public:
  UrlLauncher() = default;
  UrlLauncher(const UrlLauncher&) = delete;
  UrlLauncher& operator=(const UrlLauncher&) = delete;
  virtual ~UrlLauncher() = default;

  // Completes with true once the default handler was started for `address`,
  // false when no handler takes it or starting one failed. Never fails. The
  // address goes to the handler as one argument; it never passes through a
  // shell. Callers decide which addresses may be opened at all.
  virtual Task<bool> launch(std::string address) = 0;
};

// GIO's asynchronous default-handler launch (g_app_info_launch_default_for_uri_async).
class GioUrlLauncher final : public UrlLauncher {
 public:
  explicit GioUrlLauncher(Executor& executor) : executor_(executor) {}
  Task<bool> launch(std::string address) override;

 private:
  Executor& executor_;
};

}  // namespace corvadel::platform
