/*
 * Works out how much space a popover may use, places it there, and lays it over a click-catching
 * barrier in a GTK overlay. popoverArea yields the area, placePopover turns it into a placement,
 * and OverlayPopover answers the overlay's position signal from that placement at each layout. The
 * widget and key handlers are tied to object lifetimes: destroying the object disconnects them.
 */
#include "app/editor/editor_popover.h"

#include <algorithm>
#include <cmath>

namespace corvadel::app {
namespace {

// std::clamp with lo above hi is undefined; the lower bound wins here.
double clampBetween(double value, double lo, double hi) { return std::max(lo, std::min(value, hi)); }

}  // namespace

platform::Size popoverArea(const std::function<platform::Size(platform::Size)>& room,
                           std::optional<platform::Size> editor, platform::Size overlay, platform::Point anchor,
                           platform::Size popover) {
  if (!room || !editor) return overlay;
  // With the anchor at 300, a popover 200 wide and an editor 400 wide, 300 + 200 + 8 - 400 = 108
  // is lacking. An axis that already fits asks for 0.
  const platform::Size lacking{std::max(0.0, anchor.x + popover.width + 8 - editor->width),
                               std::max(0.0, anchor.y + popover.height + 8 - editor->height)};
  const platform::Size granted = room(lacking);
  // A negative grant counts as nothing, so the area is never smaller than the editor.
  return {editor->width + std::max(0.0, granted.width), editor->height + std::max(0.0, granted.height)};
}

PopoverPlacement placePopover(platform::Size area, double preferredWidth, platform::Point anchor) {
  PopoverPlacement out;
  // An area 300 wide and a preferred 320 give width 292; the left bound below then becomes 4 on
  // both sides.
  out.width = std::max(0.0, std::min(preferredWidth, area.width - 8));
  out.left = clampBetween(anchor.x, 4, area.width - out.width - 4);
  // Stopping 44 above the bottom leaves at least 40 of height after the margin of 4, once the area
  // is 48 or taller.
  out.top = clampBetween(anchor.y, 4, area.height - 44);
  out.maxHeight = std::max(0.0, area.height - out.top - 4);
  return out;
}

OverlayPopover::OverlayPopover(Gtk::Overlay& overlay, Gtk::Widget& content, PopoverPlacement placement,
                               std::function<void()> onBarrier)
    : overlay_(overlay), content_(content), placement_(placement), onBarrier_(std::move(onBarrier)) {
  barrier_.set_name("popover-barrier");
  // Without a visible window the barrier catches presses but paints nothing, so the card stays
  // visible beneath it.
  barrier_.set_visible_window(false);
  barrier_.set_above_child(true);
  barrier_.add_events(Gdk::BUTTON_PRESS_MASK);
  barrier_.signal_button_press_event().connect([this](GdkEventButton*) {
    // Calls a copy, because the callback may destroy this popover and onBarrier_ with it.
    if (auto close = onBarrier_) close();
    return true;
  });
  frame_.set_name("popover-frame");
  // No sideways scrolling: the content must fit the placed width, and only its height may
  // overflow.
  frame_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  frame_.set_propagate_natural_height(true);
  frame_.set_max_content_height(static_cast<int>(placement_.maxHeight));
  frame_.add(content_);
  overlayAlive_ = overlay_.gobj();
  // GObject nulls overlayAlive_ when the overlay dies. It holds the address of this member, so the
  // destructor must unregister it.
  g_object_add_weak_pointer(G_OBJECT(overlayAlive_), reinterpret_cast<gpointer*>(&overlayAlive_));
  // Runs before the overlay's default placement, and is connected before the children are added so
  // that it covers their first layout.
  positioning_ = overlay_.signal_get_child_position().connect(sigc::mem_fun(*this, &OverlayPopover::position), false);
  // Later overlay children lie on top, so the barrier goes in first and the frame keeps its own
  // clicks.
  overlay_.add_overlay(barrier_);
  overlay_.add_overlay(frame_);
  barrier_.show();
  frame_.show_all();
}

OverlayPopover::~OverlayPopover() {
  positioning_.disconnect();
  if (overlayAlive_) {
    g_object_remove_weak_pointer(G_OBJECT(overlayAlive_), reinterpret_cast<gpointer*>(&overlayAlive_));
    // The cast reaches the container's remove(widget), which the argumentless remove() of Gtk::Bin
    // hides.
    auto& container = static_cast<Gtk::Container&>(overlay_);
    container.remove(frame_);
    container.remove(barrier_);
  }
  // The content belongs to the caller, so the frame lets go of its child even when the overlay
  // went first.
  frame_.remove();
}

bool OverlayPopover::position(Gtk::Widget* child, Gdk::Rectangle& where) {
  if (child == &barrier_) {
    where = Gdk::Rectangle(0, 0, overlay_.get_allocated_width(), overlay_.get_allocated_height());
    return true;
  }
  // False leaves other children of the overlay to their own handlers or the default placement.
  if (child != &frame_) return false;
  const int width = static_cast<int>(std::lround(placement_.width));
  int minimum = 0, natural = 0;
  // Height is asked for at the final width, since wrapped content grows taller as it narrows.
  frame_.get_preferred_height_for_width(width, minimum, natural);
  const int height = std::min(natural, static_cast<int>(placement_.maxHeight));
  where = Gdk::Rectangle(static_cast<int>(std::lround(placement_.left)), static_cast<int>(std::lround(placement_.top)),
                         width, std::max(height, 1));
  return true;
}

Gtk::Overlay* popoverOverlayOf(Gtk::Widget& widget) {
  Gtk::Overlay* found = nullptr;
  for (Gtk::Widget* at = &widget; at; at = at->get_parent()) {
    // Keeps overwriting the result on the way up, so the last overlay met, the outermost, wins.
    if (auto* overlay = dynamic_cast<Gtk::Overlay*>(at)) found = overlay;
  }
  return found;
}

WindowEscapeWatch::WindowEscapeWatch(Gtk::Window& window, std::function<bool()> onEscape) {
  connection_ = window.signal_key_press_event().connect(
      [onEscape = std::move(onEscape)](GdkEventKey* event) {
        // Short-circuiting asks onEscape for Escape alone; an empty function counts as not
        // handled, and the key goes on to the focused widget.
        return event->keyval == GDK_KEY_Escape && onEscape && onEscape();
      },
      false);
}

WindowEscapeWatch::~WindowEscapeWatch() { connection_.disconnect(); }

}  // namespace corvadel::app
