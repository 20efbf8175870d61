// Standard user directories of the desktop (XDG user directories).
//
// Threading: any thread; the values are read once per process by GLib.
#pragma once

#include <optional>
#include <string>

namespace corvadel::platform {

// The user's documents folder. When the desktop names none (no
// user-dirs.dirs, as on minimal installs) it is the XDG default
// "$HOME/Documents", which need not exist yet; none when HOME is unset, empty
// or relative.
std::optional<std::string> documentsDirectory();

// The folder for temporary files (TMPDIR, else /tmp).
std::string temporaryDirectory();

}  // namespace corvadel::platform
