/*
 * Checks which library folders lead to the source icons, and that a build run in place can look up
 * its application icon. The second test works on the process-wide default icon theme, so it
 * compares counts before and after instead of expecting a fresh search path.
 */
#include "app/theme/build_tree_icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::theme {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceIcons = corvadel::testing::sourceTree() / "assets" / "icons";

TEST(BuildTreeIcons, OnlyTheBuildTreesLibraryFolderGivesTheSourceIcons) {
  struct Case {
    const char* name;
    fs::path libraryFolder;
    bool found;
  };
  // The second spelling passes only if folders are compared on disk; the empty path must give
  // nullopt rather than throw.
  const std::vector<Case> cases = {
      {"the build tree's library folder", corvadel::testing::buildTree() / "lib", true},
      {"the same folder by another spelling", corvadel::testing::buildTree() / "lib" / ".." / "lib", true},
      {"the build tree itself", corvadel::testing::buildTree(), false},
      {"an installed program's folder", "/usr/lib/corvadel/lib", false},
      {"no folder at all", "", false},
  };
  for (const Case& c : cases) {
    const std::optional<fs::path> icons = buildTreeIconFolder(c.libraryFolder);
    EXPECT_EQ(icons.has_value(), c.found) << c.name;
    if (icons) {
      EXPECT_TRUE(fs::equivalent(*icons, kSourceIcons)) << c.name;
    }
  }
}

TEST(BuildTreeIcons, AnUninstalledBuildFindsTheApplicationIconOnce) {
  corvadel::testing::ensureGtk();
  const Glib::RefPtr<Gtk::IconTheme> icons = Gtk::IconTheme::get_default();
  auto timesListed = [&] {
    const std::vector<Glib::ustring> path = icons->get_search_path();
    return std::count_if(path.begin(), path.end(), [](const Glib::ustring& folder) {
      std::error_code ec;
      // The error code overload returns false for search path folders that do not exist, where the
      // other overload would throw.
      return fs::equivalent(folder.raw(), kSourceIcons, ec);
    });
  };
  // Other tests of the same process may have listed it already.
  const auto before = timesListed();
  addBuildTreeIcons();
  addBuildTreeIcons();
  EXPECT_GE(timesListed(), 1);
  // With the folder not yet listed the count goes from 0 to 1; if it was listed by an earlier call
  // it stays at 1. A second append would make the difference 2.
  EXPECT_LE(timesListed() - before, 1) << "added more than once";
  const Gtk::IconInfo found = icons->lookup_icon("corvadel", 80);
  ASSERT_TRUE(found);
  const std::string file = found.get_filename();
  EXPECT_TRUE(fs::equivalent(file, kSourceIcons / "corvadel.svg")) << file;
}

}  // namespace
}  // namespace corvadel::theme
