// Overlay popovers of the memo card: the area a popover may use once the
// host has granted it room, where it is placed in that area, and the popover
// itself, laid in the window's overlay above a transparent barrier that
// closes it on a click. The memo menus build on the same pieces.
//
// Threading: GTK main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <utility>

#include "app/theme/memo_tokens.h"
#include "platform/geometry.h"

namespace corvadel::app {

// The area a popover of `popover` size at `anchor` (overlay coordinates) may
// use. Without `room` (a host without a window of its own) or before the
// editor is laid out (`editor` none), the overlay's size; otherwise the
// editor's size plus what `room` grants of the width and height it lacks
// (8 to spare at the right and bottom).
platform::Size popoverArea(const std::function<platform::Size(platform::Size)>& room,
                           std::optional<platform::Size> editor, platform::Size overlay, platform::Point anchor,
                           platform::Size popover);

struct PopoverPlacement {
  double left = 0;
  double top = 0;
  double width = 0;
  double maxHeight = 0;
  friend bool operator==(const PopoverPlacement&, const PopoverPlacement&) = default;
};

// Where a popover of `preferredWidth` at `anchor` goes in `area`: at most the
// area's width less 8, kept 4 inside the left and right, its top at most 44
// above the bottom; what is taller than the room below its top scrolls. No
// bound is ever inverted, however small the area.
PopoverPlacement placePopover(platform::Size area, double preferredWidth, platform::Point anchor);

// One popover shown in `overlay` at `placement` above a barrier over the
// whole overlay. A primary click on the barrier calls `onBarrier`. The
// content scrolls vertically beyond `placement.maxHeight`. Removed from the
// overlay when destroyed.
class OverlayPopover {
 public:
  OverlayPopover(Gtk::Overlay& overlay, Gtk::Widget& content, PopoverPlacement placement,
                 std::function<void()> onBarrier);
  OverlayPopover(const OverlayPopover&) = delete;
  OverlayPopover& operator=(const OverlayPopover&) = delete;
  ~OverlayPopover();

  const PopoverPlacement& placement() const noexcept { return placement_; }
  Gtk::Widget& frame() noexcept { return frame_; }
  Gtk::Widget& barrier() noexcept { return barrier_; }

 private:
  bool position(Gtk::Widget* child, Gdk::Rectangle& where);

  Gtk::Overlay& overlay_;
  GtkOverlay* overlayAlive_ = nullptr;  // cleared when the overlay goes first
  Gtk::Widget& content_;
  PopoverPlacement placement_;
  std::function<void()> onBarrier_;
  Gtk::EventBox barrier_;
  Gtk::ScrolledWindow frame_;
  sigc::connection positioning_;
};

// The outermost overlay at or above `widget`: the window's overlay, where
// popovers of the memo card are laid; nullptr when there is none.
Gtk::Overlay* popoverOverlayOf(Gtk::Widget& widget);

// A handler of the window's key presses that runs before the focused views:
// `onEscape` is asked on every key-down of Escape (no other key) and answers
// whether it handled it. Removed when destroyed.
class WindowEscapeWatch {
 public:
  WindowEscapeWatch(Gtk::Window& window, std::function<bool()> onEscape);
  WindowEscapeWatch(const WindowEscapeWatch&) = delete;
  WindowEscapeWatch& operator=(const WindowEscapeWatch&) = delete;
  ~WindowEscapeWatch();

 private:
  sigc::connection connection_;
};

// A view of the editor's built from `Fields` and shown in the window's
// overlay, above the barrier that closes it.
template <class View, class Fields>
struct ShownInOverlay {
  ShownInOverlay(Gtk::Overlay& overlay, Fields fields, const theme::MemoTokens& tokens, PopoverPlacement placement,
                 std::function<void()> onBarrier)
      : view(std::move(fields), tokens), popover(overlay, view, placement, std::move(onBarrier)) {}

  View view;
  OverlayPopover popover;
};

}  // namespace corvadel::app
