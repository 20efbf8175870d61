// The font files shipped with the program (Google Sans Flex, Bricolage Grotesque,
// Onest) and their registration with fontconfig, so that Pango resolves each
// style's families to these files rather than to a fallback.
//
// Registration is process-wide by nature (fontconfig's current configuration
// serves every window of the process), so it happens once per process and its
// result is read-only afterwards. Call `registerBundledFonts` on the main
// thread at start, before the first text is laid out.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvadel::theme {

struct BundledFontFace {
  std::filesystem::path file;
  std::string family;           // as fontconfig names it, e.g. "Onest"
  int weight = 400;             // CSS weight, 100..900
  std::set<std::string> axes;   // variation axis tags; empty for a static face
};

struct BundledFonts {
  std::optional<std::filesystem::path> folder;  // absent when no folder was found
  std::vector<BundledFontFace> faces;            // in path order

  bool hasFamily(const std::string& family) const;
  // Whether every face of `family` can vary along `axis`; a family with a static face
  // lacks the axis, since Pango may pick that face.
  bool familyHasAxis(const std::string& family, const std::string& axis) const;
};

// Where the fonts are looked for, in order: "fonts" in the program's folder, in the
// application library's folder and beside that folder, then the build tree's copy.
std::vector<std::filesystem::path> bundledFontFolderCandidates();
// The first candidate that holds a ".ttf" file, or nothing.
std::optional<std::filesystem::path> findBundledFontFolder();

// Reads every ".ttf" under `folder` and adds it to fontconfig's current configuration.
// A file fontconfig refuses is skipped. Raises nothing.
BundledFonts registerFontFolder(const std::filesystem::path& folder);

// Finds and registers the bundled fonts once per process; later calls return the same result.
const BundledFonts& registerBundledFonts();

}  // namespace corvadel::theme
