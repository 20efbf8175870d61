// TrayIcon: the program's icon in the desktop's tray, with a context menu of
// labelled items and separators.
//
// An icon is shown once (`show`) and removed once (`remove`, or by
// destroying the object). `show` completes true only when the desktop took
// the icon within the implementation's wait, false when it did not (no
// tray on this desktop): then nothing is left on screen and the object can
// only be destroyed or shown again.
//
// Threading: GTK main thread only. The callbacks run on that thread from the
// main loop, never inside a call of this interface.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/support/task.h"

namespace corvadel::platform {

// One line of the tray menu. A separator has no label. Labels are shown as
// they are: an underscore is no mnemonic.
struct TrayMenuLine {
  bool separator = false;
  std::string label;
  bool enabled = true;
  bool operator==(const TrayMenuLine&) const = default;
};

struct TrayIconEvents {
  // The line at that index of the last `setMenu` was clicked.
  std::function<void(std::size_t index)> itemClicked;
  // The menu is about to open.
  std::function<void()> menuOpening;
};

class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  // Removes the icon when it is shown.
  virtual ~TrayIcon() = default;

  // Shows the icon with its image and `title` (what the desktop shows when
  // the pointer rests on it) and an empty menu. Completes true once the
  // desktop took it; false when it did not within the wait, when the image
  // cannot be read, when `remove` came first or when an icon is shown
  // already. Never fails.
  virtual Task<bool> show(std::string title, TrayIconEvents events) = 0;

  // Replaces the menu's lines. `secondary` is the index of the line that
  // the icon's secondary activation (a middle click) runs; none: nothing.
  // Does nothing while no icon is shown or being shown.
  virtual void setMenu(std::vector<TrayMenuLine> lines, std::optional<std::size_t> secondary) = 0;

  // Takes the icon off the desktop and frees its menu; a `show` still
  // waiting completes false. Does nothing when none is shown.
  virtual void remove() = 0;

  // Whether the icon is on the desktop now.
  virtual bool visible() const = 0;
};

}  // namespace corvadel::platform
