/*
 * Puts a caller's widget in a real window and runs the main loop until the X server shows it.
 * Tests then look up its mapped widgets by name, read their text or save a picture of the window.
 */
#include "testing/gtk/shown_view.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

ShownView::Ready::Ready() {
  ensureGtk();
}

ShownView::ShownView(Gtk::Widget& view, int width, int height, const theme::Color& background, int x, int y) {
  window.set_default_size(width, height);
  window.set_size_request(width, height);
  window.move(x, y);
  window.set_app_paintable(true);
  // Runs ahead of the default handler; returning false lets GTK draw the view over the colour.
  // Channels go from 0 to 255, so 51 becomes 0.2.
  window.signal_draw().connect(
      [background](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgba(background.red / 255.0, background.green / 255.0, background.blue / 255.0, 1.0);
        cr->paint();
        return false;
      },
      false);
  window.add(view);
  window.show_all();
  EXPECT_TRUE(pumpUntil([&] { return window.get_mapped() && isViewable(xidOf(window)); }));
  pumpFor(std::chrono::milliseconds(250));
}

// Takes the view out first, so that destroying the window leaves the caller's widget alone.
ShownView::~ShownView() { window.remove(); }

Gtk::Widget& ShownView::part(const std::string& name) {
  Gtk::Widget* w = findMappedWidget(window, name);
  EXPECT_NE(w, nullptr) << "no mapped widget named " << name;
  // EXPECT_NE records the failure but goes on; the throw keeps the null pointer from being
  // dereferenced.
  if (!w) throw std::runtime_error("no mapped widget named " + name);
  return *w;
}

bool ShownView::has(const std::string& name) { return findMappedWidget(window, name) != nullptr; }

std::string ShownView::textOf(const std::string& name) {
  Gtk::Widget& w = part(name);
  if (auto* label = dynamic_cast<Gtk::Label*>(&w)) return label->get_text();
  if (auto* button = dynamic_cast<Gtk::Button*>(&w)) {
    // Only the button's direct child is looked at; a label nested deeper ends in the failure
    // below.
    if (auto* label = dynamic_cast<Gtk::Label*>(button->get_child())) return label->get_text();
  }
  ADD_FAILURE() << name << " shows no text";
  return {};
}

Glib::RefPtr<Gdk::Pixbuf> ShownView::capture(const std::filesystem::path& folder, const std::string& name) {
  pumpFor(std::chrono::milliseconds(150));
  auto image = captureWindow(window);
  saveArtifact(image, folder, name);
  return image;
}

}  // namespace corvadel::testing
