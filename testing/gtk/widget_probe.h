// Looking at and driving GTK views in tests as a user sees them: widgets by
// name (internal children of dialogs included), the open toplevel windows, a
// click or key press through xdotool, and a PNG of a window for a person to
// look at afterwards.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvadel::testing {

// Every widget under `root` (root included) named `name`, in depth-first order.
std::vector<Gtk::Widget*> widgetsNamed(Gtk::Widget& root, const std::string& name);
// The first of them, or nullptr.
Gtk::Widget* widgetNamed(Gtk::Widget& root, const std::string& name);

template <class T>
T* widgetNamedAs(Gtk::Widget& root, const std::string& name) {
  return dynamic_cast<T*>(widgetNamed(root, name));
}

// The text of the label named `name` under `root`; "<missing>" when there is none.
std::string labelTextOf(Gtk::Widget& root, const std::string& name);

// The texts of the labels under `root` that are shown, in depth-first order
// (the labels inside buttons included).
std::vector<std::string> shownLabelTexts(Gtk::Widget& root);

// Whether the widget and all its parents are visible (what GTK draws).
bool shownOnScreen(Gtk::Widget& widget);

// The visible toplevel windows named `name`, newest last.
std::vector<Gtk::Window*> visibleWindowsNamed(const std::string& name);

// Moves the pointer to the middle of `widget` and clicks the first button.
void clickWithPointer(Gtk::Widget& widget);

// Waits until the window manager has made `window` the active window, then
// sends `keys` (xdotool key syntax, "Escape", "ctrl+s") to it. False when it
// never became active.
bool pressKeysIn(Gtk::Window& window, const std::string& keys);

// Draws what is pending and writes the window's pixels as a PNG, replacing
// `path` (folders are made). False when the window is not realised.
bool savePng(Gtk::Window& window, const std::filesystem::path& path);

// Like savePng, but what the screen shows where the window is, its window
// manager frame (title bar) included, and any window above it, such as a
// dialog over its parent.
bool saveScreenPng(Gtk::Window& window, const std::filesystem::path& path);

}  // namespace corvadel::testing
