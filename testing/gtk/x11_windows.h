// What GUI tests share to look at real windows on the test display: GTK set-up,
// pumping the main loop until a condition holds (bounded), the X11 window
// behind a Gtk::Window, its properties as xprop prints them, child processes,
// temporary directories and environment variables.
#pragma once

#include <gtkmm.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "testing/core/temp_dir.h"

namespace corvadel::testing {

// Initialises GTK (and gtkmm's wrappers) once per process; fails the calling
// test when there is no display.
void ensureGtk();

// Runs main-loop iterations until `condition` holds or `limit` has passed;
// answers whether it held.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
// Runs main-loop iterations for `time`.
void pumpFor(std::chrono::milliseconds time);

// The X11 window id of a realised Gtk::Window (0 when not realised).
unsigned long xidOf(Gtk::Window& window);

// Output of a shell command (stdout only) and its exit status.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult runCommand(const std::string& command);

// `xprop -id <xid> <property>` output, or of the root window when xid is 0.
std::string xprop(unsigned long xid, const std::string& property);
// The window the window manager reports as active (_NET_ACTIVE_WINDOW).
unsigned long activeWindow();
// Whether the window manager has mapped (framed and shown) the window.
bool isViewable(unsigned long xid);
// Where the X server has the window, as `xdotool getwindowgeometry` reads it
// back; none when xdotool fails.
std::optional<platform::Rect> xdotoolGeometry(unsigned long xid);

// A child process started with an argument vector (searched in PATH), its
// output discarded; killed (SIGTERM, then waited for) when destroyed.
class ChildProcess {
 public:
  // Each "NAME=value" of `extraEnvironment` sets NAME for the child, over an inherited one.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& extraEnvironment = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
  pid_t pid() const noexcept { return pid_; }
  // Whether the process has not exited yet.
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
};

// Sets (or with no value, unsets) an environment variable for the scope and
// restores the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace corvadel::testing
