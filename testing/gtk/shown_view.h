// One view shown alone in a real window on the test display, for tests that
// drive it as a user would: the window is shown at a fixed place and size on
// the tokens' surface colour, waited for until the window manager maps it,
// and its widgets are found by name. GTK is set up first; the bundled fonts
// are the test's to register.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <string>

#include "app/theme/memo_tokens.h"
#include "testing/gtk/widget_driving.h"
#include "testing/core/build_paths.h"

namespace corvadel::testing {

class ShownView {
 public:
  // `view` is added to the window, which does not own it unless it is managed.
  ShownView(Gtk::Widget& view, int width, int height, const theme::Color& background, int x = 120, int y = 100);
  ShownView(const ShownView&) = delete;
  ShownView& operator=(const ShownView&) = delete;
  ~ShownView();

  // The mapped widget of that name; fails the test and throws when there is none.
  Gtk::Widget& part(const std::string& name);
  // Whether a mapped widget of that name exists.
  bool has(const std::string& name);
  // The text of the mapped label (or the label of the button) of that name.
  std::string textOf(const std::string& name);
  // Writes what the window shows as `folder`/`name`.png and answers it.
  Glib::RefPtr<Gdk::Pixbuf> capture(const std::filesystem::path& folder, const std::string& name);

  Gtk::Window window;

 private:
  struct Ready {
    Ready();
  } ready_;
};

// The build's folder of test artefacts of one kind of view (test programs
// know their build folder).
inline std::filesystem::path artefactFolder(const std::string& kind) {
  return corvadel::testing::buildTree() / "test-artifacts" / kind;
}

}  // namespace corvadel::testing
