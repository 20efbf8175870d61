// Reading a view as a user sees it and showing it in a real window: the texts
// of the mapped labels, a mapped button found by its caption, and a window on
// the test display that holds one view until the test ends.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "platform/geometry.h"

namespace corvadel::testing {

// The text of every mapped label under `root`, depth first (buttons' captions included).
std::vector<std::string> mappedTexts(Gtk::Widget& root);
bool showsText(Gtk::Widget& root, const std::string& text);

// The first mapped button under `root` whose caption (a label inside it) is `caption`;
// nullptr when none is.
Gtk::Button* findMappedButton(Gtk::Widget& root, const std::string& caption);

// A toplevel window of `size` (as its default size) at `position` showing `view`, mapped by the window
// manager before the constructor returns; the view is taken out again (not
// destroyed) when the window goes.
class HostedView {
 public:
  HostedView(Gtk::Widget& view, platform::Size size, platform::Point position = {100, 80});
  HostedView(const HostedView&) = delete;
  HostedView& operator=(const HostedView&) = delete;
  ~HostedView();

  Gtk::Window& window() noexcept { return window_; }
  // Presents the window and waits until it holds the keyboard focus; whether it does.
  bool takeFocus();

 private:
  Gtk::Window window_;
};

}  // namespace corvadel::testing
