// The application's life-cycle state, derived from the process's own
// top-level windows, since GTK keeps none: resumed while one of them has the
// keyboard focus; inactive while one is shown and none has the focus; hidden
// while none is shown or every shown one is minimised. (paused and detached
// are never reported here; they exist for observers written against the
// full set.)
//
// A move of the focus between two windows of the process is no change: the
// state is judged once the focus has settled, so resumed is reported only
// when a window gains the focus while none of the process's windows had it.
//
// Threading: GTK main thread only; observers are told from the main loop,
// never inside the event that caused the change. Each monitor watches every
// window of the process on its own and shares nothing with another monitor.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

namespace corvadel::platform {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class AppLifecycleObserver {
 public:
  virtual void didChangeAppLifecycleState(AppLifecycleState state) = 0;

 protected:
  ~AppLifecycleObserver() = default;
};

class WindowLifecycleMonitor {
 public:
  // Starts in the state the windows are in now, without telling anyone.
  WindowLifecycleMonitor();
  WindowLifecycleMonitor(const WindowLifecycleMonitor&) = delete;
  WindowLifecycleMonitor& operator=(const WindowLifecycleMonitor&) = delete;
  ~WindowLifecycleMonitor();

  AppLifecycleState state() const;

  // Not owned: remove an observer before destroying it. Adding twice counts once.
  void addObserver(AppLifecycleObserver& observer);
  void removeObserver(AppLifecycleObserver& observer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvadel::platform
