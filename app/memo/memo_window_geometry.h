// The rules of a memo window's size and place that need no window: the
// intervals of its geometry timers, the room it grants an editor popover and
// the bounds it grows to. MemoWindowState applies them to the real window.
#pragma once

#include <chrono>
#include <optional>

#include "platform/geometry.h"

namespace corvadel::memo {

// The intervals of a memo window's four geometry timers. An engine that
// provides one makes its memo window use it (tests shorten them).
struct MemoWindowTimings {
  // Saves the geometry when it changed.
  std::chrono::milliseconds geometryTicker{3000};
  // Saves the geometry after the last move or resize event.
  std::chrono::milliseconds geometryDebounce{350};
  // Removes the resize readout after the last resize event.
  std::chrono::milliseconds readout{400};
  // Gives the popover room back after the last popover closed.
  std::chrono::milliseconds shrink{150};
};

// The room granted to a popover that asks for `requested` below and right of
// a card at `base`: at most what lies between the base's right (bottom) edge
// and the work area's (any amount without a work area), never below 0, and
// never less than what was `granted` already.
platform::Size popoverRoomFor(const platform::Rect& base, const std::optional<platform::Rect>& workArea,
                              platform::Size requested, platform::Size granted);

// The base's top-left corner with the growth added to its size.
platform::Rect grownBounds(const platform::Rect& base, platform::Size growth);

}  // namespace corvadel::memo
