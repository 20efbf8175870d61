// Window controller: what the application logic may do to its own top-level
// window — bounds and size limits, keep-above with read-back, showing,
// hiding and focusing, title and title-bar style, task-bar visibility,
// interactive move and edge resize, interception of close, leaving the
// full-screen, maximised and minimised states, centring, the background
// colour — and the events the window reports.
//
// Threading: every member must be called on the GTK main thread, and every
// listener is called there. Members that wait return a Task that completes
// from the main loop, never before the call returns.
//
// Coordinates and sizes are logical pixels in desktop coordinates; a
// window's position is the top-left corner of its frame, its size that of its
// content. Members never throw unless they say so.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "core/support/executor.h"
#include "core/support/task.h"
#include "platform/geometry.h"

namespace corvadel::platform {

enum class TitleBarStyle { normal, hidden };

enum class ResizeEdge { top, bottom, left, right, topLeft, topRight, bottomLeft, bottomRight };

struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
};

// Receives the events of one window. Every member has an empty default, so a
// listener overrides only what it needs. The controller does not own its
// listeners: remove a listener before destroying it.
class WindowListener {
 public:
  // A close request (the window manager's close button, Alt+F4). While close
  // is prevented the window stays as it is; otherwise it is hidden (never
  // destroyed: its engine lives on).
  virtual void onWindowClose() {}
  virtual void onWindowFocus() {}
  // The window became minimised (iconified), by the user or the window
  // manager; told once per change into that state.
  virtual void onWindowMinimize() {}
  virtual void onWindowBlur() {}
  // The window's position changed (repeated while the user drags it).
  virtual void onWindowMove() {}
  // No further move for a short quiet period: the move has ended.
  virtual void onWindowMoved() {}
  // The window's size changed (repeated while the user drags an edge).
  virtual void onWindowResize() {}
  // No further resize for a short quiet period: the resize has ended.
  virtual void onWindowResized() {}

 protected:
  ~WindowListener() = default;
};

class WindowController {
 public:
  WindowController() = default;
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;
  virtual ~WindowController() = default;

  // Completes once the window is realised and its widgets built, so that
  // options applied now take effect before the window is first mapped.
  virtual Task<void> waitUntilReadyToShow() = 0;

  // Current position and size. Before the window is first shown, the values
  // it will be shown with.
  virtual Rect bounds() = 0;
  // Asks for new bounds (or only a new size). A window not shown takes them
  // at once; a shown one completes when the window manager has applied them,
  // or after a short time-out when it keeps other bounds (a size limit, the
  // screen edge), so that `bounds()` afterwards reads what is on screen.
  virtual Task<void> setBounds(Rect bounds) = 0;
  virtual Task<void> setSize(Size size) = 0;
  // Centres the window in the visible area of the display it is on; a window
  // not yet shown is centred on the primary display (the first one when no
  // display is primary).
  virtual void center() = 0;

  virtual void setMinimumSize(const Size& size) = 0;
  // No value removes the limit.
  virtual void setMaximumSize(const std::optional<Size>& size) = 0;

  // Asks the window manager to keep the window above others (or to stop) and
  // completes when it has answered, or after a short time-out when it ignores
  // the request. `isAlwaysOnTop` then reads back what the window manager
  // reports, which may differ from what was asked. Before the window is
  // first mapped it reads back the wish, which is handed over at map.
  virtual Task<void> setAlwaysOnTop(bool above) = 0;
  virtual Task<bool> isAlwaysOnTop() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Raises the window and asks for the keyboard focus.
  virtual void focus() = 0;
  virtual bool isVisible() = 0;
  virtual bool isFocused() = 0;

  virtual void setTitle(const std::string& title) = 0;
  // `hidden` removes the window manager's decorations altogether.
  virtual void setTitleBarStyle(TitleBarStyle style) = 0;
  virtual void setSkipTaskbar(bool skip) = 0;

  // Hand the pointer to the window manager for a move, or for a resize from
  // one edge or corner, as if the user had pressed on the frame. Call from a
  // button-press handler; outside one the current pointer position is used.
  virtual void startDragging() = 0;
  virtual void startResizing(ResizeEdge edge) = 0;

  // While prevented, a close request only reaches the listeners
  // (`onWindowClose`) and the window stays as it is.
  virtual void setPreventClose(bool prevent) = 0;
  virtual bool isPreventClose() = 0;

  virtual void leaveFullScreen() = 0;
  virtual void unmaximize() = 0;
  // Leaves the minimised (iconified) state.
  virtual void restore() = 0;

  // A fully transparent colour makes the window's own background see-through
  // wherever its content draws nothing (with a compositing window manager).
  virtual void setBackgroundColor(const Rgba& color) = 0;

  virtual void addListener(WindowListener& listener) = 0;
  virtual void removeListener(WindowListener& listener) = 0;
};

// The controller of one Gtk::Window (X11 backend). Does not own the window,
// which must outlive it; the executor runs its time-outs.
class GtkWindowController final : public WindowController {
 public:
  GtkWindowController(Gtk::Window& window, Executor& executor);
  ~GtkWindowController() override;

  Task<void> waitUntilReadyToShow() override;
  Rect bounds() override;
  Task<void> setBounds(Rect bounds) override;
  Task<void> setSize(Size size) override;
  void center() override;
  void setMinimumSize(const Size& size) override;
  void setMaximumSize(const std::optional<Size>& size) override;
  Task<void> setAlwaysOnTop(bool above) override;
  Task<bool> isAlwaysOnTop() override;
  void show() override;
  void hide() override;
  void focus() override;
  bool isVisible() override;
  bool isFocused() override;
  void setTitle(const std::string& title) override;
  void setTitleBarStyle(TitleBarStyle style) override;
  void setSkipTaskbar(bool skip) override;
  void startDragging() override;
  void startResizing(ResizeEdge edge) override;
  void setPreventClose(bool prevent) override;
  bool isPreventClose() override;
  void leaveFullScreen() override;
  void unmaximize() override;
  void restore() override;
  void setBackgroundColor(const Rgba& color) override;
  void addListener(WindowListener& listener) override;
  void removeListener(WindowListener& listener) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvadel::platform
