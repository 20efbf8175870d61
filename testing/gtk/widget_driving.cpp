/*
 * Locates widgets in the GTK tree, turns their coordinates into root-window pixels and hands those
 * to xdotool, so that input arrives through the X server as a user's would. A point goes from
 * widget to toplevel to screen. The toplevel must be realised before a screen point or a capture
 * is asked for, since both use its GdkWindow. A capture is a pixbuf that pixelAt samples and
 * saveArtifact stores.
 */
#include "testing/gtk/widget_driving.h"

#include <cmath>
#include <cstdio>

#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

namespace {

void collect(GtkWidget* widget, const std::string& name, GtkWidget** found) {
  // gtk_container_forall cannot be stopped early, so after a match the remaining calls return here
  // and the first match stands.
  if (*found) return;
  if (gtk_widget_get_mapped(widget) && name == gtk_widget_get_name(widget)) {
    *found = widget;
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  struct Search {
    const std::string* name;
    GtkWidget** found;
  } search{&name, found};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        collect(child, *s->name, s->found);
      },
      &search);
}

}  // namespace

Gtk::Widget* findMappedWidget(Gtk::Widget& root, const std::string& name) {
  GtkWidget* found = nullptr;
  collect(root.gobj(), name, &found);
  return found ? Glib::wrap(found) : nullptr;
}

ScreenPoint windowPointOf(Gtk::Widget& widget, double x, double y) {
  Gtk::Widget* top = widget.get_toplevel();
  int tx = 0, ty = 0;
  // Unlike a bare cast, floor also rounds negatives down: -0.5 becomes -1, not 0.
  widget.translate_coordinates(*top, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), tx, ty);
  return {tx, ty};
}

ScreenPoint screenPointOf(Gtk::Widget& widget, double x, double y) {
  const ScreenPoint inWindow = windowPointOf(widget, x, y);
  int ox = 0, oy = 0;
  widget.get_toplevel()->get_window()->get_origin(ox, oy);
  return {ox + inWindow.x, oy + inWindow.y};
}

ScreenPoint centreOf(Gtk::Widget& widget) {
  // A width of 75 gives 37.5, which windowPointOf floors to 37.
  return screenPointOf(widget, widget.get_allocated_width() / 2.0, widget.get_allocated_height() / 2.0);
}

bool xdotool(const std::string& arguments) { return runCommand("xdotool " + arguments + " 2>&1").status == 0; }

bool movePointer(ScreenPoint point) {
  return xdotool("mousemove " + std::to_string(point.x) + " " + std::to_string(point.y));
}

bool clickWidget(Gtk::Widget& widget) {
  if (!movePointer(centreOf(widget))) return false;
  // Lets GTK handle the pointer's arrival before the press. Nothing is pumped after the click, so
  // the caller must run the loop to see its effect.
  pumpFor(std::chrono::milliseconds(50));
  return xdotool("click 1");
}

Glib::RefPtr<Gdk::Pixbuf> captureWindow(Gtk::Window& window) {
  auto gdkWindow = window.get_window();
  return Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height());
}

Rgb pixelAt(const Glib::RefPtr<Gdk::Pixbuf>& image, int x, int y) {
  // Rows may be padded, so they are stepped by rowstride, not by width times channels. x and y
  // must lie inside the image.
  const guint8* row = image->get_pixels() + y * image->get_rowstride();
  const guint8* p = row + x * image->get_n_channels();
  return {p[0], p[1], p[2]};
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

std::string describe(const Rgb& c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
  return text;
}

std::filesystem::path saveArtifact(const Glib::RefPtr<Gdk::Pixbuf>& image, const std::filesystem::path& folder,
                                   const std::string& name) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / (name + ".png");
  // A failed write throws Glib::Error, so a returned path means the image was saved.
  image->save(path.string(), "png");
  return path;
}

}  // namespace corvadel::testing
