/*
 * Picks one display area for a memo rectangle and fits the rectangle to it. Restoring first shifts
 * or scales a saved position from its old area to a current one, then hands the result to the
 * visibility step, which decides the final size and position. Overlaps are compared strictly, so
 * list order settles ties. Nothing is kept between calls.
 */
#include "app/memo/memo_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/support/errors.h"

namespace corvadel::memo {

using platform::Rect;

namespace {

constexpr double kKeepPositionOverlap = 3500;

// Clamps without std::clamp's precondition: an upper bound below the lower
// one (a memo as wide as its area) gives the lower bound.
double clampTo(double value, double low, double high) { return std::max(low, std::min(value, high)); }

}  // namespace

double overlapArea(const Rect& a, const Rect& b) {
  const double left = std::max(a.x, b.x);
  const double top = std::max(a.y, b.y);
  const double right = std::min(a.right(), b.right());
  const double bottom = std::min(a.bottom(), b.bottom());
  // Disjoint rectangles can have two negative extents, whose product would be a positive area.
  if (!(left < right) || !(top < bottom)) return 0;
  return (right - left) * (bottom - top);
}

Rect visibleMemoBounds(const Rect& bounds, const std::vector<Rect>& areas) {
  if (areas.empty()) return bounds;
  std::size_t target = 0;
  double best = overlapArea(bounds, areas[0]);
  for (std::size_t i = 1; i < areas.size(); ++i) {
    const double o = overlapArea(bounds, areas[i]);
    if (o > best) {
      best = o;
      target = i;
    }
  }
  const Rect& area = areas[target];
  // Checked before the clamps: from here on the minimum size fits, so the clamped size cannot
  // exceed the area.
  if (area.width < kMinMemoWidth || area.height < kMinMemoHeight) {
    throw ArgumentError("areas", "Display area is smaller than a memo window");
  }
  const double width = clampTo(bounds.width, kMinMemoWidth, area.width);
  const double height = clampTo(bounds.height, kMinMemoHeight, area.height);
  // At x = -307.5 a 320 x 280 memo shows 12.5 x 280 = 3500 and is clamped; at -310 it shows 2800
  // and is centred.
  if (best >= kKeepPositionOverlap) {
    return {clampTo(bounds.x, area.x, area.right() - width), clampTo(bounds.y, area.y, area.bottom() - height),
            width, height};
  }
  return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

std::optional<Rect> workAreaFor(const Rect& bounds, const std::vector<Rect>& areas) {
  const double cx = bounds.x + bounds.width / 2;
  const double cy = bounds.y + bounds.height / 2;
  for (const Rect& area : areas) {
    if (cx >= area.x && cx < area.right() && cy >= area.y && cy < area.bottom()) return area;
  }
  std::optional<Rect> found;
  double best = 0;
  for (const Rect& area : areas) {
    const double o = overlapArea(bounds, area);
    if (o > best) {
      best = o;
      found = area;
    }
  }
  return found;
}

Rect restoreMemoBounds(const Rect& bounds, const std::optional<Rect>& savedArea, const std::vector<Rect>& areas) {
  // The empty check also guards areas.front() below.
  if (areas.empty() || !savedArea || std::find(areas.begin(), areas.end(), *savedArea) != areas.end()) {
    return visibleMemoBounds(bounds, areas);
  }
  const Rect& saved = *savedArea;
  const Rect* moved = nullptr;
  double nearest = std::numeric_limits<double>::infinity();
  for (const Rect& area : areas) {
    if (area.width != saved.width || area.height != saved.height) continue;
    const double distance = std::hypot(area.x - saved.x, area.y - saved.y);
    if (distance < nearest) {
      nearest = distance;
      moved = &area;
    }
  }
  Rect result = bounds;
  if (moved) {
    // A memo at x = 2000 on an area at 1920 lands at 80 when that area is now at 0.
    result.x += moved->x - saved.x;
    result.y += moved->y - saved.y;
  } else {
    const Rect* closest = &areas.front();
    double difference = std::numeric_limits<double>::infinity();
    for (const Rect& area : areas) {
      const double d = std::abs(area.width - saved.width) + std::abs(area.height - saved.height);
      if (d < difference) {
        difference = d;
        closest = &area;
      }
    }
    // Only the corner is scaled, not the size: x = 960 of 1920 is half way, so on an area at 2000
    // that is 1600 wide it becomes 2800.
    result.x = closest->x + (bounds.x - saved.x) / saved.width * closest->width;
    result.y = closest->y + (bounds.y - saved.y) / saved.height * closest->height;
  }
  return visibleMemoBounds(result, areas);
}

}  // namespace corvadel::memo
