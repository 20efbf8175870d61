/*
 * Lets a program run from its build tree find its icon by adding the source icon folder to GTK's
 * default icon theme. `addBuildTreeIcons` locates its own library with `dladdr` and passes that
 * library's folder to `buildTreeIconFolder`.
 */
#include "app/theme/build_tree_icons.h"

#include <dlfcn.h>

#include <gtkmm.h>

#include <system_error>

namespace corvadel::theme {

namespace fs = std::filesystem;

std::optional<fs::path> buildTreeIconFolder(const fs::path& libraryFolder) {
#if defined(CORVADEL_BUILD_LIBRARY_DIR) && defined(CORVADEL_ICON_DIR_BUILD)
  std::error_code ec;
  // Compares the folders themselves, not their spelling; a path that does not exist sets `ec` and
  // counts as no match.
  if (!fs::equivalent(libraryFolder, CORVADEL_BUILD_LIBRARY_DIR, ec) || ec) return std::nullopt;
  const fs::path icons(CORVADEL_ICON_DIR_BUILD);
  if (!fs::is_directory(icons, ec)) return std::nullopt;
  return icons;
#else
  (void)libraryFolder;
  return std::nullopt;
#endif
}

void addBuildTreeIcons() {
  // The static's initializer runs once, so a failed attempt is not repeated either.
  static const bool added = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&addBuildTreeIcons), &info) == 0 || info.dli_fname == nullptr) return false;
    std::error_code ec;
    const fs::path library = fs::canonical(info.dli_fname, ec);
    if (ec) return false;
    const std::optional<fs::path> icons = buildTreeIconFolder(library.parent_path());
    if (!icons) return false;
    Gtk::IconTheme::get_default()->append_search_path(icons->string());
    return true;
  }();
  (void)added;
}

}  // namespace corvadel::theme
