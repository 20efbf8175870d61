// Driving real widgets as a user would on the test display: finding a widget
// by its name, turning widget coordinates into screen points, moving and
// clicking the pointer with xdotool, and reading back the pixels a window
// shows (gdk_pixbuf_get_from_window) to keep them as PNG test artefacts.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <string>

namespace corvadel::testing {

// The first widget under `root` (depth first, `root` included, internal
// children too) with that name that is mapped; nullptr when none is.
Gtk::Widget* findMappedWidget(Gtk::Widget& root, const std::string& name);

struct ScreenPoint {
  int x = 0;
  int y = 0;
};
// A point given in the widget's own coordinates (its allocation's origin at 0, 0), on the screen.
ScreenPoint screenPointOf(Gtk::Widget& widget, double x, double y);
ScreenPoint centreOf(Gtk::Widget& widget);
// The widget's allocation's origin in its toplevel's window.
ScreenPoint windowPointOf(Gtk::Widget& widget, double x = 0, double y = 0);

// `xdotool <arguments>`; whether it succeeded.
bool xdotool(const std::string& arguments);
bool movePointer(ScreenPoint point);
// Moves the pointer to the widget's centre and clicks the primary button.
bool clickWidget(Gtk::Widget& widget);

// What the window's client area shows now, read back from the display.
Glib::RefPtr<Gdk::Pixbuf> captureWindow(Gtk::Window& window);

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const Rgb&) const = default;
};
Rgb pixelAt(const Glib::RefPtr<Gdk::Pixbuf>& image, int x, int y);
// Whether every channel is within `tolerance`.
bool near(const Rgb& a, const Rgb& b, int tolerance);
std::string describe(const Rgb& colour);

// Writes `image` as `folder`/`name`.png (creating the folder) and answers the path.
std::filesystem::path saveArtifact(const Glib::RefPtr<Gdk::Pixbuf>& image, const std::filesystem::path& folder,
                                   const std::string& name);

}  // namespace corvadel::testing
