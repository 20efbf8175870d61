#include "platform/window_controller.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/support/async.h"
#include "platform/completion.h"

namespace corvadel::platform {

namespace {

// Quiet period after the last configure event that ends a move or a resize.
constexpr unsigned kSettleMillis = 200;
// How long a keep-above request waits for the window manager's answer.
constexpr int kKeepAboveWaitMillis = 1000;
constexpr int kBoundsWaitMillis = 500;
constexpr int kPollMillis = 10;

int rounded(double value) { return static_cast<int>(std::lround(value)); }

GdkWindowEdge gdkEdge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::top: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::bottom: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::left: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::right: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::topLeft: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::topRight: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::bottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::bottomRight: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The button, root position and time of the event being handled; the
// pointer's position and the current time outside an event.
struct PointerPress {
  int button = 1;
  int rootX = 0;
  int rootY = 0;
  guint32 time = GDK_CURRENT_TIME;
};

PointerPress currentPress(Gtk::Window& window) {
  PointerPress press;
  if (GdkEvent* event = gtk_get_current_event()) {
    guint button = 0;
    if (gdk_event_get_button(event, &button) && button > 0) press.button = static_cast<int>(button);
    gdouble x = 0;
    gdouble y = 0;
    if (gdk_event_get_root_coords(event, &x, &y)) {
      press.rootX = rounded(x);
      press.rootY = rounded(y);
      press.time = gdk_event_get_time(event);
      gdk_event_free(event);
      return press;
    }
    press.time = gdk_event_get_time(event);
    gdk_event_free(event);
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gobj()));
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      gdk_device_get_position(pointer, nullptr, &press.rootX, &press.rootY);
    }
  }
  return press;
}

}  // namespace

struct GtkWindowController::Impl {
  Impl(Gtk::Window& w, Executor& e) : window(w), executor(e) {}

  Gtk::Window& window;
  Executor& executor;
  std::vector<WindowListener*> listeners;
  std::vector<sigc::connection> connections;
  sigc::connection moveSettle;
  sigc::connection resizeSettle;
  std::optional<Size> minimum;
  std::optional<Size> maximum;
  Glib::RefPtr<Gtk::CssProvider> background;
  bool preventClose = false;
  bool wantAbove = false;
  Rect lastBounds{};
  bool haveLastBounds = false;
  // Where the reported position lies from the window's own origin while it is
  // mapped: the frame's extents, or nothing. The position read from the X
  // server takes three round trips; with this offset its origin takes one.
  std::optional<std::pair<int, int>> frameOffset;
  // The bounds read for the configure event being handled: its listeners
  // read them too, all as of that event.
  std::optional<Rect> configured;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  template <class F>
  void notify(F&& member) {
    // A copy: a listener may remove itself while it is being told.
    auto current = listeners;
    for (WindowListener* listener : current) {
      if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) {
        member(*listener);
      }
    }
  }

  Rect queriedBounds() {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    window.get_position(x, y);
    window.get_size(width, height);
    return {double(x), double(y), double(width), double(height)};
  }

  Rect currentBounds() {
    if (configured) return *configured;
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
    if (!shown || !window.get_mapped() || window.property_gravity() != Gdk::GRAVITY_NORTH_WEST) {
      return queriedBounds();
    }
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(shown, &originX, &originY);
    if (!frameOffset) {
      const Rect queried = queriedBounds();
      frameOffset = {originX - rounded(queried.x), originY - rounded(queried.y)};
      return queried;
    }
    int width = 0;
    int height = 0;
    window.get_size(width, height);
    return {double(originX - frameOffset->first), double(originY - frameOffset->second), double(width),
            double(height)};
  }

  void applyHints() {
    GdkGeometry geometry{};
    int mask = 0;
    if (minimum) {
      geometry.min_width = rounded(minimum->width);
      geometry.min_height = rounded(minimum->height);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (maximum) {
      geometry.max_width = rounded(maximum->width);
      geometry.max_height = rounded(maximum->height);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window.gobj(), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(mask));
    // GTK hands the hints over with its next size request; a bounds change
    // that follows at once (see setBounds) must find them in place.
    if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window.gobj())); shown && window.get_mapped()) {
      gdk_window_set_geometry_hints(shown, &geometry, static_cast<GdkWindowHints>(mask));
    }
  }

  // What the window manager has put in the window's _NET_WM_STATE, read from
  // the X server itself: the truth, not GDK's idea of it.
  bool aboveNow() {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
    if (!gdkWindow || !window.get_mapped() || !GDK_IS_X11_WINDOW(gdkWindow)) return wantAbove;
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const Atom state = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
    const Atom above = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_ABOVE");
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(xdisplay, GDK_WINDOW_XID(gdkWindow), state, 0, 1024,
                                          False, XA_ATOM, &type, &format, &count, &remaining, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    bool found = false;
    if (status == Success && data && type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == above;
    }
    if (data) XFree(data);
    return found;
  }

  // Waits (bounded) until a shown window's bounds satisfy `reached`: the
  // window manager applies a request asynchronously.
  Task<void> settle(std::function<bool(const Rect&)> reached) {
    if (!window.get_mapped()) co_return;
    std::weak_ptr<bool> living = alive;
    for (int waited = 0; waited < kBoundsWaitMillis; waited += kPollMillis) {
      if (reached(currentBounds())) co_return;
      co_await delay(executor, std::chrono::milliseconds(kPollMillis));
      if (living.expired()) co_return;
    }
  }

  void onConfigure() {
    const Rect now = currentBounds();
    configured = now;
    struct Ended {
      std::optional<Rect>& configured;
      ~Ended() { configured.reset(); }
    } ended{configured};
    const bool moved = !haveLastBounds || now.origin() != lastBounds.origin();
    const bool resized = !haveLastBounds || now.size() != lastBounds.size();
    lastBounds = now;
    haveLastBounds = true;
    if (moved) {
      notify([](WindowListener& l) { l.onWindowMove(); });
      moveSettle.disconnect();
      moveSettle = Glib::signal_timeout().connect(
          [this] {
            notify([](WindowListener& l) { l.onWindowMoved(); });
            return false;
          },
          kSettleMillis);
    }
    if (resized) {
      notify([](WindowListener& l) { l.onWindowResize(); });
      resizeSettle.disconnect();
      resizeSettle = Glib::signal_timeout().connect(
          [this] {
            notify([](WindowListener& l) { l.onWindowResized(); });
            return false;
          },
          kSettleMillis);
    }
  }
};

GtkWindowController::GtkWindowController(Gtk::Window& window, Executor& executor)
    : impl_(std::make_unique<Impl>(window, executor)) {
  Impl* impl = impl_.get();
  impl->connections.push_back(window.signal_delete_event().connect(
      [impl](GdkEventAny*) {
        impl->notify([](WindowListener& l) { l.onWindowClose(); });
        // Windows are never destroyed by a close request; without prevention
        // the window is hidden and its engine lives on.
        if (!impl->preventClose) impl->window.hide();
        return true;
      },
      false));
  impl->connections.push_back(window.signal_focus_in_event().connect(
      [impl](GdkEventFocus*) {
        impl->notify([](WindowListener& l) { l.onWindowFocus(); });
        return false;
      },
      false));
  impl->connections.push_back(window.signal_focus_out_event().connect(
      [impl](GdkEventFocus*) {
        impl->notify([](WindowListener& l) { l.onWindowBlur(); });
        return false;
      },
      false));
  impl->connections.push_back(window.signal_window_state_event().connect(
      [impl](GdkEventWindowState* event) {
        if (event->changed_mask & ~GDK_WINDOW_STATE_FOCUSED) impl->frameOffset.reset();
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
            (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
          impl->notify([](WindowListener& l) { l.onWindowMinimize(); });
        }
        return false;
      },
      false));
  // The frame can change with any of these: its offset is measured again.
  window.add_events(Gdk::PROPERTY_CHANGE_MASK);
  auto forgetFrame = [impl](GdkEventAny*) {
    impl->frameOffset.reset();
    return false;
  };
  impl->connections.push_back(window.signal_map_event().connect(forgetFrame, false));
  impl->connections.push_back(window.signal_unmap_event().connect(forgetFrame, false));
  impl->connections.push_back(window.signal_property_notify_event().connect(
      [impl](GdkEventProperty* event) {
        static const GdkAtom extents = gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
        if (event->atom == extents) impl->frameOffset.reset();
        return false;
      },
      false));
  impl->connections.push_back(window.signal_configure_event().connect(
      [impl](GdkEventConfigure*) {
        impl->onConfigure();
        return false;
      },
      false));
}

GtkWindowController::~GtkWindowController() {
  impl_->alive.reset();
  impl_->moveSettle.disconnect();
  impl_->resizeSettle.disconnect();
  for (auto& connection : impl_->connections) connection.disconnect();
  if (impl_->background) {
    impl_->window.get_style_context()->remove_provider(impl_->background);
  }
}

Task<void> GtkWindowController::waitUntilReadyToShow() {
  gtk_widget_realize(GTK_WIDGET(impl_->window.gobj()));
  Completion<> ready(impl_->executor);
  impl_->executor.post([ready]() mutable { ready.setValue({}); });
  co_await ready;
}

Rect GtkWindowController::bounds() { return impl_->currentBounds(); }

Task<void> GtkWindowController::setBounds(Rect bounds) {
  const Rect wanted{double(rounded(bounds.x)), double(rounded(bounds.y)),
                    double(std::max(1, rounded(bounds.width))),
                    double(std::max(1, rounded(bounds.height)))};
  impl_->configured.reset();
  impl_->window.resize(int(wanted.width), int(wanted.height));
  impl_->window.move(int(wanted.x), int(wanted.y));
  if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(impl_->window.gobj()));
      shown && impl_->window.get_mapped()) {
    // GTK holds a shown window's new size back until the window manager has
    // answered its previous request, and a request that changed nothing gets
    // no answer: asked at once, the window manager's answer frees GTK again.
    gdk_window_move_resize(shown, int(wanted.x), int(wanted.y), int(wanted.width), int(wanted.height));
  }
  // Named first: g++ 12 destroys a capturing lambda in a co_await expression twice.
  std::function<bool(const Rect&)> reached = [wanted](const Rect& now) { return now == wanted; };
  co_await impl_->settle(std::move(reached));
}

Task<void> GtkWindowController::setSize(Size size) {
  const Size wanted{double(std::max(1, rounded(size.width))),
                    double(std::max(1, rounded(size.height)))};
  impl_->configured.reset();
  impl_->window.resize(int(wanted.width), int(wanted.height));
  std::function<bool(const Rect&)> reached = [wanted](const Rect& now) {
    return now.size() == wanted;
  };
  co_await impl_->settle(std::move(reached));
}

void GtkWindowController::center() {
  Gtk::Window& window = impl_->window;
  auto display = window.get_display();
  Glib::RefPtr<Gdk::Monitor> monitor;
  if (window.get_mapped() && window.get_window()) {
    monitor = display->get_monitor_at_window(window.get_window());
  }
  if (!monitor) monitor = display->get_primary_monitor();
  if (!monitor && display->get_n_monitors() > 0) monitor = display->get_monitor(0);
  if (!monitor) return;
  Gdk::Rectangle area;
  monitor->get_workarea(area);
  int width = 0;
  int height = 0;
  window.get_size(width, height);
  impl_->configured.reset();
  window.move(area.get_x() + (area.get_width() - width) / 2,
              area.get_y() + (area.get_height() - height) / 2);
}

void GtkWindowController::setMinimumSize(const Size& size) {
  impl_->minimum = size;
  impl_->applyHints();
}

void GtkWindowController::setMaximumSize(const std::optional<Size>& size) {
  impl_->maximum = size;
  impl_->applyHints();
}

Task<void> GtkWindowController::setAlwaysOnTop(bool above) {
  Impl* impl = impl_.get();
  std::weak_ptr<bool> alive = impl->alive;
  impl->wantAbove = above;
  impl->window.set_keep_above(above);
  // Before the window is mapped GTK keeps the wish and hands it to the window
  // manager at map; afterwards the window manager answers by changing the
  // window's state, which arrives as a property change in the main loop.
  if (!impl->window.get_mapped()) co_return;
  Executor& executor = impl->executor;
  for (int waited = 0; waited < kKeepAboveWaitMillis; waited += kPollMillis) {
    if (impl->aboveNow() == above) co_return;
    co_await delay(executor, std::chrono::milliseconds(kPollMillis));
    if (alive.expired()) co_return;
  }
}

Task<bool> GtkWindowController::isAlwaysOnTop() { co_return impl_->aboveNow(); }

void GtkWindowController::show() { impl_->window.show(); }

void GtkWindowController::hide() { impl_->window.hide(); }

void GtkWindowController::focus() {
  Gtk::Window& window = impl_->window;
  if (!window.get_visible()) return;
  guint32 time = GDK_CURRENT_TIME;
  if (auto gdkWindow = window.get_window(); gdkWindow && GDK_IS_X11_WINDOW(gdkWindow->gobj())) {
    // A real timestamp: window managers refuse focus requests that look older
    // than the user's last interaction.
    time = gdk_x11_get_server_time(gdkWindow->gobj());
  }
  window.present(time);
}

bool GtkWindowController::isVisible() { return impl_->window.get_visible(); }

bool GtkWindowController::isFocused() { return impl_->window.is_active(); }

void GtkWindowController::setTitle(const std::string& title) { impl_->window.set_title(title); }

void GtkWindowController::setTitleBarStyle(TitleBarStyle style) {
  impl_->window.set_decorated(style == TitleBarStyle::normal);
}

void GtkWindowController::setSkipTaskbar(bool skip) { impl_->window.set_skip_taskbar_hint(skip); }

void GtkWindowController::startDragging() {
  if (!impl_->window.get_window()) return;
  const PointerPress press = currentPress(impl_->window);
  impl_->window.begin_move_drag(press.button, press.rootX, press.rootY, press.time);
}

void GtkWindowController::startResizing(ResizeEdge edge) {
  if (!impl_->window.get_window()) return;
  const PointerPress press = currentPress(impl_->window);
  gtk_window_begin_resize_drag(impl_->window.gobj(), gdkEdge(edge), press.button, press.rootX,
                               press.rootY, press.time);
}

void GtkWindowController::setPreventClose(bool prevent) { impl_->preventClose = prevent; }

bool GtkWindowController::isPreventClose() { return impl_->preventClose; }

void GtkWindowController::leaveFullScreen() { impl_->window.unfullscreen(); }

void GtkWindowController::unmaximize() { impl_->window.unmaximize(); }

void GtkWindowController::restore() { impl_->window.deiconify(); }

void GtkWindowController::setBackgroundColor(const Rgba& color) {
  auto context = impl_->window.get_style_context();
  if (impl_->background) context->remove_provider(impl_->background);
  impl_->background = Gtk::CssProvider::create();
  auto channel = [](double value) { return std::clamp(rounded(value * 255), 0, 255); };
  // Written without the C locale, which GTK set from the desktop: a decimal
  // comma would make the style sheet unreadable.
  char alpha[32];
  const auto written = std::to_chars(alpha, alpha + sizeof alpha, std::clamp(color.alpha, 0.0, 1.0),
                                     std::chars_format::fixed, 6);
  const std::string css = "* { background-color: rgba(" + std::to_string(channel(color.red)) +
                          "," + std::to_string(channel(color.green)) + "," +
                          std::to_string(channel(color.blue)) + "," +
                          std::string(alpha, written.ptr) + "); }";
  impl_->background->load_from_data(css);
  context->add_provider(impl_->background, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

void GtkWindowController::addListener(WindowListener& listener) {
  auto& listeners = impl_->listeners;
  if (std::find(listeners.begin(), listeners.end(), &listener) == listeners.end()) {
    listeners.push_back(&listener);
  }
}

void GtkWindowController::removeListener(WindowListener& listener) {
  auto& listeners = impl_->listeners;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), &listener), listeners.end());
}

}  // namespace corvadel::platform
