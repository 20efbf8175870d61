// The application icon of a build that runs where it was built. An installed
// program finds it in the icon theme (share/icons); an uninstalled one only
// beside the sources, so that folder joins the theme's search path when this
// library is the build tree's own.
#pragma once

#include <filesystem>
#include <optional>

namespace corvadel::theme {

// The icon folder of the sources when `libraryFolder` is the build tree's
// library folder; nullopt anywhere else (an installed program).
std::optional<std::filesystem::path> buildTreeIconFolder(const std::filesystem::path& libraryFolder);

// Adds the folder for the library this code runs from to the default icon
// theme, once. Main thread.
void addBuildTreeIcons();

}  // namespace corvadel::theme
