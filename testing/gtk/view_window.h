// A plain toplevel window for view tests (GTK is initialised first): holds
// one view, optionally styled
// with a style sheet, is shown and mapped by the window manager, and saves
// PNGs of itself under the build folder's "screenshots" folder.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <string>

namespace corvadel::testing {

class ViewWindow {
 public:
  // `css` is loaded for the whole screen while the window exists.
  ViewWindow(int width, int height, const std::string& css = {});
  ~ViewWindow();
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  Gtk::Window& window() { return window_; }
  // Puts `view` in the window, replacing the one there.
  void hold(Gtk::Widget& view);
  void release();
  // Shows the window and waits until it is mapped and active; false if not.
  bool showAndWait();
  // Writes `<folder>/screenshots/<name>.png`; false on failure.
  bool shoot(const std::filesystem::path& folder, const std::string& name);

 private:
  bool gtkReady_;
  Gtk::Window window_;
  Gtk::Box frame_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

}  // namespace corvadel::testing
