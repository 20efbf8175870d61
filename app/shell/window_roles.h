// Window roles: every window is the Manager or the memo window of one note,
// decided once from the window's argument; and the window options of each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/task.h"
#include "platform/geometry.h"
#include "platform/window_controller.h"

namespace corvadel::app {

// The argument prefix of memo windows, case-sensitive. Every window also tells
// memo windows from the Manager by it when walking the list of windows.
inline constexpr std::string_view kMemoArgumentPrefix = "memo:";

struct WindowRole {
  // The note of a memo window (possibly the empty text); none for the Manager.
  std::optional<std::string> noteId;
  bool isManager() const noexcept { return !noteId.has_value(); }
};

// "memo:" followed by any text is the memo window of that text's note; every
// other argument, the empty one included, is the Manager.
WindowRole roleFromArgument(std::string_view argument);

bool isMemoArgument(std::string_view argument);

struct WindowOptions {
  platform::Size size;
  bool centered = true;
  platform::Size minimumSize;
  std::optional<platform::Size> maximumSize;
  std::optional<platform::Rgba> backgroundColor;
  bool skipTaskbar = false;
  std::string title;
  platform::TitleBarStyle titleBarStyle = platform::TitleBarStyle::normal;
};

WindowOptions windowOptionsFor(const WindowRole& role);

// Waits until the window is ready to show, then applies the options in this
// order: title-bar style; leaving full-screen, maximised and minimised
// states; size; centring; minimum size; maximum size when there is one;
// background when there is one; task-bar visibility; title. Does not show.
Task<void> applyWindowOptions(platform::WindowController& controller, WindowOptions options);

}  // namespace corvadel::app
