// Display query: the displays (monitors) of the desktop, with their full size,
// the part left free by panels and docks, and their scale factor.
//
// Threading: call from the GTK main thread only. Every call reads the current
// state of the display server; nothing is cached between calls.
#pragma once

#include <optional>
#include <vector>

#include "platform/geometry.h"

namespace corvadel::platform {

struct DisplayInfo {
  // Full size of the display in logical pixels.
  Size size;
  // Top-left corner of the area free of panels and docks, in desktop
  // coordinates. Absent when the display server does not report it.
  std::optional<Point> visiblePosition;
  // Size of that free area. Absent when the display server does not report it.
  std::optional<Size> visibleSize;
  // Device pixels per logical pixel.
  double scaleFactor = 1;
};

class DisplayQuery {
 public:
  DisplayQuery() = default;
  DisplayQuery(const DisplayQuery&) = delete;
  DisplayQuery& operator=(const DisplayQuery&) = delete;
  virtual ~DisplayQuery() = default;

  // Every display, the primary one first when the display server names one,
  // then the others in the display server's order. An empty list when there
  // is no display. Never throws.
  virtual std::vector<DisplayInfo> displays() = 0;
};

// The display query of the default GDK display (GdkMonitor). The display
// server's work area is the visible area; X11 reports one through the window
// manager's _NET_WORKAREA, otherwise the full monitor.
class GdkDisplayQuery final : public DisplayQuery {
 public:
  std::vector<DisplayInfo> displays() override;
};

// The visible rectangle of a display: its visible position, (0, 0) when
// absent, and its visible size, the full size when absent.
Rect visibleRect(const DisplayInfo& display);

}  // namespace corvadel::platform
