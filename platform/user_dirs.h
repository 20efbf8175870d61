// Standard user directories of the desktop (XDG user directories).
//
// Threading: any thread; the values are read once per process by GLib.
#pragma once

#include <optional>
#include <string>

namespace corvadel::platform {

// The user's documents folder, or none when the desktop names none.
std::optional<std::string> documentsDirectory();

// The folder for temporary files (TMPDIR, else /tmp).
std::string temporaryDirectory();

}  // namespace corvadel::platform
