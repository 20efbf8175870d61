// Opening the display without its GL driver. GTK 3 loads the driver when it
// opens an X11 display, only to pick visuals GL could draw into; nothing in
// this program draws with GL, and the driver costs start time and about 50 MB
// resident (a software renderer brings all of LLVM with it).
#pragma once

namespace corvadel::platform {

// Before GTK opens the display. A GDK_GL the user set stays as it is.
void keepGlDriverUnloaded();

// Once GTK has opened the display and read the setting: programs started from
// here (a file's default application, say) must not inherit it.
void toolkitStarted();

// gtkmm's type system and gtk_init_check, with the GL driver left unloaded:
// for programs that start GTK without a GtkApplication. False without a display.
bool startGtk();

}  // namespace corvadel::platform
