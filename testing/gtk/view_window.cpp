/*
 * Holds one view at a time in a padded, styled window for tests. hold swaps the view, showAndWait
 * brings the window to the front, and shoot saves it as a picture.
 */
#include "testing/gtk/view_window.h"

#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

// The comma expression runs ensureGtk inside an initialiser. Members initialise in declaration
// order, so gtkReady_ has to be declared ahead of the widgets.
ViewWindow::ViewWindow(int width, int height, const std::string& css)
    : gtkReady_((ensureGtk(), true)), frame_(Gtk::ORIENTATION_VERTICAL) {
  window_.set_default_size(width, height);
  window_.set_title("Corvadel view test");
  window_.get_style_context()->add_class("memo-surface");
  frame_.set_border_width(24);
  window_.add(frame_);
  if (!css.empty()) {
    css_ = Gtk::CssProvider::create();
    css_->load_from_data(css);
    // Applies to every window on the screen, which is why the destructor removes it.
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

ViewWindow::~ViewWindow() {
  // Detaches the view before the window goes, leaving it to its owner.
  release();
  window_.hide();
  if (css_) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css_);
}

void ViewWindow::hold(Gtk::Widget& view) {
  release();
  frame_.pack_start(view, Gtk::PACK_SHRINK);
  view.show();
}

void ViewWindow::release() {
  // get_children returns a separate list, so removing while looping does not disturb it.
  for (Gtk::Widget* child : frame_.get_children()) frame_.remove(*child);
}

bool ViewWindow::showAndWait() {
  window_.show_all();
  window_.present();
  return pumpUntil([&] {
    // An id of 0 means there is no X window yet, so it is ruled out before the server is asked.
    const unsigned long id = xidOf(window_);
    return window_.get_mapped() && id != 0 && isViewable(id) && activeWindow() == id;
  }, std::chrono::seconds(10));
}

bool ViewWindow::shoot(const std::filesystem::path& folder, const std::string& name) {
  return savePng(window_, folder / "screenshots" / (name + ".png"));
}

}  // namespace corvadel::testing
