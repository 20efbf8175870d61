/*
 * Derives a window's role from its argument and the window's look from that role, then applies the
 * look to a controller. The role is a WindowRole whose missing noteId stands for the Manager, so
 * windowOptionsFor needs nothing else to choose between its two sets.
 */
#include "app/shell/window_roles.h"

namespace corvadel::app {

bool isMemoArgument(std::string_view argument) {
  // substr cuts at the end of a short text instead of throwing: "memo" yields four characters,
  // which differ from the five of the prefix.
  return argument.substr(0, kMemoArgumentPrefix.size()) == kMemoArgumentPrefix;
}

WindowRole roleFromArgument(std::string_view argument) {
  if (!isMemoArgument(argument)) return {};
  // One prefix is taken off: "memo:memo:x" gives "memo:x". For "memo:" the note is an empty text
  // but still present, so the role is not the Manager's.
  return {std::string(argument.substr(kMemoArgumentPrefix.size()))};
}

WindowOptions windowOptionsFor(const WindowRole& role) {
  WindowOptions options;
  if (role.isManager()) {
    options.size = {1000, 720};
    options.minimumSize = {680, 500};
    options.skipTaskbar = false;
    options.title = "Corvadel Alpha";
    options.titleBarStyle = platform::TitleBarStyle::normal;
  } else {
    options.size = {320, 280};
    options.minimumSize = {240, 160};
    options.maximumSize = platform::Size{800, 800};
    // Zero alpha makes the window's background fully transparent.
    options.backgroundColor = platform::Rgba{0, 0, 0, 0};
    options.skipTaskbar = true;
    options.title = "Corvadel memo";
    options.titleBarStyle = platform::TitleBarStyle::hidden;
  }
  options.centered = true;
  return options;
}

// The options are taken by value because they are read again after each wait.
Task<void> applyWindowOptions(platform::WindowController& controller, WindowOptions options) {
  co_await controller.waitUntilReadyToShow();
  controller.setTitleBarStyle(options.titleBarStyle);
  controller.leaveFullScreen();
  controller.unmaximize();
  controller.restore();
  co_await controller.setSize(options.size);
  // Centring depends on the window's size, so it follows the awaited resize.
  if (options.centered) controller.center();
  controller.setMinimumSize(options.minimumSize);
  if (options.maximumSize) controller.setMaximumSize(options.maximumSize);
  if (options.backgroundColor) controller.setBackgroundColor(*options.backgroundColor);
  controller.setSkipTaskbar(options.skipTaskbar);
  controller.setTitle(options.title);
}

}  // namespace corvadel::app
