/*
 * Reads the text of mapped widgets and hosts a view in a real window. The text and button searches
 * share walkMapped, which calls a visitor for each mapped widget. HostedView runs the main loop
 * until its window is up, so that such searches find mapped widgets.
 */
#include "testing/gtk/view_testing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

namespace {

// Depth first over mapped widgets, internal children included.
template <class Visit>
void walkMapped(GtkWidget* widget, Visit& visit) {
  // An unmapped widget ends the descent, so nothing beneath it is visited.
  if (!gtk_widget_get_mapped(widget)) return;
  visit(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  // The C callback cannot capture, so the visitor travels through the data pointer; it is passed
  // by reference and keeps its state across the recursion.
  gtk_container_forall(
      GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) { walkMapped(child, *static_cast<Visit*>(data)); },
      &visit);
}

}  // namespace

std::vector<std::string> mappedTexts(Gtk::Widget& root) {
  std::vector<std::string> texts;
  auto visit = [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  };
  walkMapped(root.gobj(), visit);
  return texts;
}

bool showsText(Gtk::Widget& root, const std::string& text) {
  for (const auto& t : mappedTexts(root)) {
    if (t == text) return true;
  }
  return false;
}

Gtk::Button* findMappedButton(Gtk::Widget& root, const std::string& caption) {
  GtkWidget* found = nullptr;
  auto visit = [&](GtkWidget* w) {
    // The walk cannot stop early, so this check keeps the first match.
    if (found || !GTK_IS_BUTTON(w)) return;
    bool match = false;
    auto label = [&](GtkWidget* inner) {
      if (GTK_IS_LABEL(inner) && caption == gtk_label_get_text(GTK_LABEL(inner))) match = true;
    };
    // A second walk inside the button finds a caption at any depth, for example in a box beside an
    // icon.
    walkMapped(w, label);
    if (match) found = w;
  };
  walkMapped(root.gobj(), visit);
  return found ? Glib::wrap(GTK_BUTTON(found)) : nullptr;
}

HostedView::HostedView(Gtk::Widget& view, platform::Size size, platform::Point position) {
  // The size is rounded and the position truncated: a width of 320.6 gives 321, an x of 100.6
  // gives 100.
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  window_.set_default_size(width, height);
  window_.move(static_cast<int>(position.x), static_cast<int>(position.y));
  window_.add(view);
  view.show();
  window_.show();
  EXPECT_TRUE(pumpUntil([&] { return window_.get_mapped() && isViewable(xidOf(window_)); }));
  // The result is ignored, as a window manager may choose another size.
  pumpUntil([&] { return window_.get_allocated_width() == width && window_.get_allocated_height() == height; });
  pumpFor(std::chrono::milliseconds(200));
}

HostedView::~HostedView() { window_.remove(); }

bool HostedView::takeFocus() {
  window_.present();
  return pumpUntil([&] { return window_.has_toplevel_focus(); });
}

}  // namespace corvadel::testing
