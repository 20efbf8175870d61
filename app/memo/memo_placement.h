// Where a memo window may stand: pure rules that keep a memo on the displays
// as they are now, whatever was added, removed, moved or resized since its
// place was saved. Rectangles are the window controller's logical pixels;
// the areas are the displays' visible rectangles in the display query's
// order.
#pragma once

#include <optional>
#include <vector>

#include "platform/geometry.h"

namespace corvadel::memo {

inline constexpr double kMinMemoWidth = 240;
inline constexpr double kMinMemoHeight = 160;

// The area of the intersection of two rectangles; 0 when they do not meet.
double overlapArea(const platform::Rect& a, const platform::Rect& b);

// The bounds kept on the area they overlap most (ties to the earlier area;
// the first area when they overlap none): the size clamped to the area and,
// when at least 3500 square pixels of the original bounds lie on it, the
// position clamped into it; otherwise centred on it. No areas: the bounds
// unchanged. Throws ArgumentError when the chosen area is smaller than
// 240 x 160.
platform::Rect visibleMemoBounds(const platform::Rect& bounds, const std::vector<platform::Rect>& areas);

// The area that holds the centre of the bounds (left and top edges in, right
// and bottom edges out); else the one they overlap most (ties to the earlier
// area); none when they overlap no area.
std::optional<platform::Rect> workAreaFor(const platform::Rect& bounds, const std::vector<platform::Rect>& areas);

// Bounds saved on `savedArea` carried onto today's areas: unchanged when that
// area still exists; moved along with an area of the same size that now lies
// elsewhere (the nearest one); mapped proportionally onto the area closest in
// size otherwise. The result then goes through visibleMemoBounds, whose
// ArgumentError it passes on.
platform::Rect restoreMemoBounds(const platform::Rect& bounds, const std::optional<platform::Rect>& savedArea,
                                 const std::vector<platform::Rect>& areas);

}  // namespace corvadel::memo
