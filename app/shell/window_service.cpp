/*
 * Reaches memo windows through the list of the multi-window service, matching on the window
 * argument: the whole argument to open one note, the prefix to flush them all. The list is read
 * anew on each call.
 */
#include "app/shell/window_service.h"

#include "app/shell/window_roles.h"

namespace corvadel::app {

Task<void> DesktopMemoWindowService::open(std::string noteId) {
  const std::string argument = std::string(kMemoArgumentPrefix) + noteId;
  for (const auto& window : windows_.listWindows()) {
    if (window.argument != argument) continue;
    co_await windows_.show(window.id);
    try {
      co_await windows_.request(window.id, "focusMemo");
    } catch (...) {
      // Focus is a courtesy; the window is shown either way.
    }
    co_return;
  }
  // Created hidden and shown by the awaited call below, so a failure to show reaches the caller.
  const platform::WindowId id = windows_.createWindow(argument, /*hiddenAtLaunch=*/true);
  co_await windows_.show(id);
}

Task<bool> DesktopMemoWindowService::flushAll() {
  for (const auto& window : windows_.listWindows()) {
    if (!isMemoArgument(window.argument)) continue;
    try {
      const Json answer =
          co_await windows_.request(window.id, "flushForQuit", nullptr, flushLimit_);
      // Compared with Json true and not converted, so an answer such as the text "saved" counts as
      // not saved.
      if (answer != Json(true)) co_return false;
    } catch (...) {
      co_return false;
    }
  }
  co_return true;
}

Task<bool> hideMemosAfterFlush(MemoWindowService& service, std::function<Task<void>()> action) {
  // Named first: g++ 12 miscompiles a co_await inside an if condition.
  const bool flushed = co_await service.flushAll();
  if (!flushed) co_return false;
  co_await action();
  co_return true;
}

}  // namespace corvadel::app
