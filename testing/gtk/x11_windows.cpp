/*
 * Runs the GTK main loop from inside a test in small non-blocking steps, and learns about windows
 * by running X11 command-line tools and parsing what they print. The window queries go through
 * runCommand, which blocks without pumping the loop, so pending GTK events wait until it returns.
 * Child processes and environment changes are tied to objects whose destructors undo them.
 * ensureGtk has to succeed before GTK widgets are used.
 */
#include "testing/gtk/x11_windows.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <gdk/gdkx.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/toolkit_start.h"

extern char** environ;

namespace corvadel::testing {

void ensureGtk() {
  // The result is kept for the whole process: after a failed start, later calls fail too without
  // trying again.
  static bool ready = platform::startGtk();
  // ASSERT_TRUE leaves only this function; the calling test runs on unless it checks for the fatal
  // failure itself.
  ASSERT_TRUE(ready) << "no display: run the GUI tests through scripts/test";
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of 0, and no event is dispatched.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // A blocking iteration could sleep past the deadline when no event comes. The short sleep
    // instead keeps an idle loop from using a full core.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

void pumpFor(std::chrono::milliseconds time) {
  pumpUntil([] { return false; }, time);
}

unsigned long xidOf(Gtk::Window& window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
  return gdkWindow ? GDK_WINDOW_XID(gdkWindow) : 0;
}

CommandResult runCommand(const std::string& command) {
  CommandResult result;
  // popen goes through the shell, so the command may hold redirections, and stderr is captured
  // only if the command redirects it to stdout.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t read = 0;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, read);
  const int status = pclose(pipe);
  // An exit code of 3 gives 3; a shell ended by a signal gives -1, the same as a pipe that could
  // not be opened.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string xprop(unsigned long xid, const std::string& property) {
  const std::string target = xid ? "-id " + std::to_string(xid) : "-root";
  return runCommand("xprop " + target + " " + property + " 2>/dev/null").output;
}

unsigned long activeWindow() {
  const std::string text = xprop(0, "_NET_ACTIVE_WINDOW");
  const auto hash = text.find("# ");
  if (hash == std::string::npos) return 0;
  // For "window id # 0x2a00007" the parse starts after "# "; base 16 accepts the 0x prefix, giving
  // 44040199.
  return std::strtoul(text.c_str() + hash + 2, nullptr, 16);
}

bool isViewable(unsigned long xid) {
  return runCommand("xwininfo -id " + std::to_string(xid) + " 2>/dev/null")
             .output.find("IsViewable") != std::string::npos;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnvironment) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment;
  // An extra entry replaces one of the same name: the child would read the first.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited(*entry);
    // Only the part before "=" is compared, so an extra "LANG=C" drops an inherited "LANG=en_US".
    const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                      [&](const std::string& extra) { return nameOf(extra) == nameOf(inherited); });
    if (!replaced) environment.push_back(inherited);
  }
  for (const auto& extra : extraEnvironment) environment.push_back(extra);
  std::vector<char*> env;
  // Pointers are taken only once the list is complete, because growing the vector could move the
  // strings and leave them dangling.
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  // Quiet: a child's chatter would bury the test's own output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The -1 marks that there is no child, which makes running() and stop() do nothing.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs. Once it has exited this call reaps it, and the system
  // may reuse the id, so pid_ is cleared to keep stop() from signalling another process.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<platform::Rect> xdotoolGeometry(unsigned long xid) {
  const CommandResult result = runCommand("xdotool getwindowgeometry " + std::to_string(xid));
  int x = 0, y = 0, width = 0, height = 0;
  const auto position = result.output.find("Position: ");
  const auto geometry = result.output.find("Geometry: ");
  if (result.status != 0 || position == std::string::npos || geometry == std::string::npos) return std::nullopt;
  // "Position: 10,20" and "Geometry: 700x500" give the rectangle 10, 20, 700, 500.
  if (std::sscanf(result.output.c_str() + position, "Position: %d,%d", &x, &y) != 2 ||
      std::sscanf(result.output.c_str() + geometry, "Geometry: %dx%d", &width, &height) != 2) {
    return std::nullopt;
  }
  return platform::Rect{double(x), double(y), double(width), double(height)};
}

void ChildProcess::stop() {
  // kill() with 0 or -1 would signal a whole group or every process it may reach. This test also
  // lets the destructor follow an explicit stop().
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the change, since setenv may invalidate getenv's pointer. An
  // empty old_ means the variable was unset, which differs from set to an empty string.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace corvadel::testing
