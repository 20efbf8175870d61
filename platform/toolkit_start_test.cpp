/*
 * Checks the effect of the GL setting in this process's own memory map, then the handling of
 * GDK_GL alone, without opening a display again.
 */
#include "platform/toolkit_start.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>
#include <optional>
#include <string>

#include "testing/gtk/x11_windows.h"

namespace corvadel::platform {
namespace {

std::optional<std::string> glVariable() {
  const char* value = g_getenv("GDK_GL");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ToolkitStartTest, AShownWindowLoadsNoGlDriverAndLeavesNothingForChildProcesses) {
  testing::ensureGtk();
  Gtk::Window window;
  window.set_default_size(200, 120);
  window.show_all();
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);

  // Lists each library mapped into this process, so a loaded driver shows up by its file name.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    for (const char* driver : {"_dri.so", "libLLVM", "libGLX_mesa", "libEGL_mesa"}) {
      EXPECT_EQ(line.find(driver), std::string::npos) << line;
    }
  }
  EXPECT_EQ(glVariable(), std::nullopt);
}

TEST(ToolkitStartTest, ASettingTheUserMadeIsLeftAsItIs) {
  struct Case {
    std::optional<std::string> user;
    std::optional<std::string> duringStart;
  };
  // Unset becomes "disable" and is unset again afterwards; "always" and the empty string stay as
  // they are throughout.
  for (const Case& c : {Case{std::nullopt, "disable"}, Case{"always", "always"}, Case{"", ""}}) {
    if (c.user) {
      g_setenv("GDK_GL", c.user->c_str(), TRUE);
    } else {
      g_unsetenv("GDK_GL");
    }
    keepGlDriverUnloaded();
    EXPECT_EQ(glVariable(), c.duringStart);
    toolkitStarted();
    EXPECT_EQ(glVariable(), c.user);
  }
  // The last case leaves an empty value behind, which later tests would inherit.
  g_unsetenv("GDK_GL");
}

}  // namespace
}  // namespace corvadel::platform
