// Plain geometry values of the window and display interfaces, in the logical
// pixels of the desktop (GTK's application pixels; multiply by a display's
// scale factor for device pixels). Value types, freely copied.
#pragma once

namespace corvadel::platform {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double right() const noexcept { return x + width; }
  double bottom() const noexcept { return y + height; }
  Point origin() const noexcept { return {x, y}; }
  Size size() const noexcept { return {width, height}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace corvadel::platform
