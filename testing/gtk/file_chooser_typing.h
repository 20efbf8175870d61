// Driving GTK's file chooser dialog as a user does: the shown dialog, and a
// path typed into its location entry and accepted with Return. GTK's own
// file chooser is what Gtk::FileChooserNative shows where no portal runs.
#pragma once

#include <gtkmm.h>

#include <filesystem>

namespace corvadel::testing {

// The newest file chooser dialog the window manager has mapped, or null
// after a few seconds without one.
Gtk::Window* shownFileChooser();

// Focuses the dialog, opens its location entry (ctrl+l, unless `intoName`:
// a save dialog's name field, selected with ctrl+a), types `path` and
// presses Return until the dialog closes (the entry's completion popup may
// take the first Return). False when the dialog is still shown after that.
bool typePathAndReturn(Gtk::Window& dialog, const std::filesystem::path& path, bool intoName = false);

}  // namespace corvadel::testing
