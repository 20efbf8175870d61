/*
 * Lists the monitors of the default GDK display, primary first, and works out the usable rectangle
 * of one of them.
 */
#include "platform/display_query.h"

#include <gtkmm.h>

namespace corvadel::platform {

std::vector<DisplayInfo> GdkDisplayQuery::displays() {
  std::vector<DisplayInfo> result;
  auto display = Gdk::Display::get_default();
  // Without a display, the list stays empty.
  if (!display) return result;
  auto primary = display->get_primary_monitor();
  auto describe = [](const Glib::RefPtr<Gdk::Monitor>& monitor) {
    Gdk::Rectangle geometry;
    Gdk::Rectangle workarea;
    monitor->get_geometry(geometry);
    monitor->get_workarea(workarea);
    DisplayInfo info;
    info.size = {double(geometry.get_width()), double(geometry.get_height())};
    info.visiblePosition = Point{double(workarea.get_x()), double(workarea.get_y())};
    info.visibleSize = Size{double(workarea.get_width()), double(workarea.get_height())};
    info.scaleFactor = monitor->get_scale_factor();
    return info;
  };
  if (primary) result.push_back(describe(primary));
  const int count = display->get_n_monitors();
  for (int i = 0; i < count; ++i) {
    auto monitor = display->get_monitor(i);
    // The primary was already added above, so it is skipped here. When none is named, primary is
    // null and every monitor is added in this loop.
    if (!monitor || monitor == primary) continue;
    result.push_back(describe(monitor));
  }
  return result;
}

Rect visibleRect(const DisplayInfo& display) {
  // Position and size fall back separately: a 1920 by 1080 display with neither reported gives {0,
  // 0, 1920, 1080}.
  const Point origin = display.visiblePosition.value_or(Point{0, 0});
  const Size size = display.visibleSize.value_or(display.size);
  return {origin.x, origin.y, size.width, size.height};
}

}  // namespace corvadel::platform
