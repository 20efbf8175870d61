/*
 * Finds the mapped GTK file chooser and works it with keys sent through xdotool, running the main
 * loop between steps so the dialog can react to them.
 */
#include "testing/gtk/file_chooser_typing.h"

#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

using namespace std::chrono_literals;

Gtk::Window* shownFileChooser() {
  Gtk::Window* found = nullptr;
  pumpUntil([&] {
    for (Gtk::Window* window : visibleWindowsNamed("GtkFileChooserDialog")) {
      // No break here: of several matches the last in the list wins.
      if (window->get_mapped() && isViewable(xidOf(*window))) found = window;
    }
    return found != nullptr;
  });
  return found;
}

bool typePathAndReturn(Gtk::Window& dialog, const std::filesystem::path& path, bool intoName) {
  if (!pressKeysIn(dialog, intoName ? "ctrl+a" : "ctrl+l")) return false;
  pumpFor(200ms);
  if (!xdotool("type --delay 15 '" + path.string() + "'")) return false;
  pumpFor(500ms);
  // Each Return gets 2 s to close the dialog, so three vain attempts take about 6 s.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!xdotool("key Return")) return false;
    if (pumpUntil([&] { return !dialog.get_visible(); }, 2s)) return true;
  }
  return false;
}

}  // namespace corvadel::testing
