/*
 * Inspects a widget tree by one depth-first walk that the name and label lookups share, and drives
 * windows through xdotool. Lookups by name also find hidden widgets; shownOnScreen is the separate
 * test for visibility. Input and captures depend on the main loop: they pump it first so that
 * layout, focus or painting can catch up, and the input functions pump again so that handlers have
 * had time to run on return.
 */
#include "testing/gtk/widget_probe.h"

#include <chrono>
#include <functional>

#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {
namespace {

// Depth-first over every child, internal ones too: a dialog's buttons sit in
// internal children, which gtk_container_foreach skips.
void walk(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  // Visiting the parent before its children puts an outer widget ahead of an inner one of the same
  // name, which decides what widgetNamed returns.
  visit(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        // A C callback cannot capture, so the visitor travels as a pointer. It stays valid because
        // gtk_container_forall makes its calls before it returns.
        walk(child, *static_cast<const std::function<void(GtkWidget*)>*>(data));
      },
      const_cast<std::function<void(GtkWidget*)>*>(&visit));
}

// Writes and releases `pixels`; false for none.
bool writePng(GdkPixbuf* pixels, const std::filesystem::path& path) {
  if (!pixels) return false;
  std::filesystem::create_directories(path.parent_path());
  // With no error pointer passed, the cause of a failed save is dropped and only false remains.
  const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr) != FALSE;
  // gdk_pixbuf_get_from_window hands its caller a reference, which is given up here whether or not
  // the save worked.
  g_object_unref(pixels);
  return saved;
}

}  // namespace

std::vector<Gtk::Widget*> widgetsNamed(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> found;
  walk(root.gobj(), [&](GtkWidget* widget) {
    if (name == gtk_widget_get_name(widget)) found.push_back(Glib::wrap(widget));
  });
  return found;
}

std::vector<std::string> shownLabelTexts(Gtk::Widget& root) {
  std::vector<std::string> texts;
  walk(root.gobj(), [&](GtkWidget* widget) {
    if (!GTK_IS_LABEL(widget)) return;
    Gtk::Widget* label = Glib::wrap(widget);
    if (shownOnScreen(*label)) texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
  });
  return texts;
}

Gtk::Widget* widgetNamed(Gtk::Widget& root, const std::string& name) {
  auto found = widgetsNamed(root, name);
  return found.empty() ? nullptr : found.front();
}

std::string labelTextOf(Gtk::Widget& root, const std::string& name) {
  // Only the first match is cast, so a widget of another type with that name ahead of the label
  // also gives "<missing>".
  auto* label = widgetNamedAs<Gtk::Label>(root, name);
  return label ? std::string(label->get_text()) : "<missing>";
}

bool shownOnScreen(Gtk::Widget& widget) {
  // The visible flag is each widget's own: a label in a hidden box still has it set, so the
  // parents must be asked too.
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (!w->get_visible()) return false;
  }
  return true;
}

std::vector<Gtk::Window*> visibleWindowsNamed(const std::string& name) {
  std::vector<Gtk::Window*> windows;
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    if (window->get_visible() && window->get_name() == name) windows.push_back(window);
  }
  return windows;
}

void clickWithPointer(Gtk::Widget& widget) {
  // GTK gives a widget a 1 by 1 allocation until it is laid out, and the middle of that would be
  // the wrong place to click.
  pumpUntil([&] { return widget.get_mapped() && widget.get_allocated_width() > 1; });
  Gtk::Widget* top = widget.get_toplevel();
  int x = 0;
  int y = 0;
  widget.translate_coordinates(*top, widget.get_allocated_width() / 2,
                               widget.get_allocated_height() / 2, x, y);
  int originX = 0;
  int originY = 0;
  top->get_window()->get_origin(originX, originY);
  // The --sync option holds the click back until the pointer has moved.
  runCommand("xdotool mousemove --sync " + std::to_string(originX + x) + " " +
             std::to_string(originY + y) + " click 1");
  pumpFor(std::chrono::milliseconds(50));
}

bool pressKeysIn(Gtk::Window& window, const std::string& keys) {
  const bool active = pumpUntil([&] {
    const unsigned long id = xidOf(window);
    // xidOf and activeWindow both answer 0 for "none", so without the id != 0 test an unrealised
    // window could pass as active. GTK's own focus flag is needed as well, since it changes only
    // once the focus event has been handled.
    return id != 0 && activeWindow() == id && window.has_toplevel_focus();
  }, std::chrono::seconds(10));
  if (!active) return false;
  runCommand("xdotool key --clearmodifiers " + keys);
  pumpFor(std::chrono::milliseconds(50));
  return true;
}

bool savePng(Gtk::Window& window, const std::filesystem::path& path) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
  if (!gdkWindow) return false;
  // Let the frame clock paint what the last changes queued.
  pumpFor(std::chrono::milliseconds(150));
  return writePng(gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                             gdk_window_get_height(gdkWindow)),
                  path);
}

bool saveScreenPng(Gtk::Window& window, const std::filesystem::path& path) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
  if (!gdkWindow) return false;
  pumpFor(std::chrono::milliseconds(150));
  GdkRectangle frame{};
  // The extents are in root-window coordinates, so they can serve directly as the area to read
  // from the root window.
  gdk_window_get_frame_extents(gdkWindow, &frame);
  GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(gdkWindow));
  return writePng(gdk_pixbuf_get_from_window(root, frame.x, frame.y, frame.width, frame.height),
                  path);
}

}  // namespace corvadel::testing
