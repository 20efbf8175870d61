/*
 * Finds the folder of shipped fonts, adds its files to fontconfig and records the family, weight
 * and variation axes of each. `registerBundledFonts` runs this once: it takes the first candidate
 * folder with a ".ttf" file and hands it to `registerFontFolder`. That adds the files first, then
 * reads the patterns fontconfig made of them, and last tells Pango's default font map that the
 * configuration changed. HarfBuzz supplies the axes, which are read from the files directly.
 */
#include "app/theme/bundled_fonts.h"

#include <dlfcn.h>
#include <fontconfig/fcfreetype.h>
#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <mutex>
#include <system_error>

namespace corvadel::theme {

namespace fs = std::filesystem;

namespace {

bool isTtf(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".ttf";
}

std::vector<fs::path> ttfFilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // A folder that is missing or cannot be opened counts as empty, so candidates need no check
  // beforehand.
  if (ec) return files;
  for (const auto& entry : it) {
    std::error_code fileEc;
    if (entry.is_regular_file(fileEc) && isTtf(entry.path())) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting gives `faces` its path order and makes registration
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::set<std::string> variationAxes(const fs::path& file) {
  std::set<std::string> axes;
  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  hb_face_t* face = hb_face_create(blob, 0);
  // A static font reports zero axes, which leaves the set empty.
  unsigned count = hb_ot_var_get_axis_count(face);
  std::vector<hb_ot_var_axis_info_t> infos(count);
  hb_ot_var_get_axis_infos(face, 0, &count, infos.data());
  for (unsigned i = 0; i < count; ++i) {
    // `hb_tag_to_string` writes four characters and no terminator; the fifth, zeroed element ends
    // the string.
    char tag[5] = {};
    hb_tag_to_string(infos[i].tag, tag);
    axes.insert(tag);
  }
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return axes;
}

std::optional<fs::path> folderOf(const char* file) {
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::error_code ec;
  fs::path p = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  return p.parent_path();
}

}  // namespace

bool BundledFonts::hasFamily(const std::string& family) const {
  return std::any_of(faces.begin(), faces.end(), [&](const BundledFontFace& f) { return f.family == family; });
}

bool BundledFonts::familyHasAxis(const std::string& family, const std::string& axis) const {
  // Stays false until a face of the family has passed, so an unknown family has no axis. With one
  // face that varies along "wght" and one static face, asking for "wght" gives false.
  bool any = false;
  for (const auto& face : faces) {
    if (face.family != family) continue;
    if (!face.axes.contains(axis)) return false;
    any = true;
  }
  return any;
}

std::vector<fs::path> bundledFontFolderCandidates() {
  std::vector<fs::path> candidates;
  if (auto programFolder = folderOf("/proc/self/exe")) candidates.push_back(*programFolder / "fonts");
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&bundledFontFolderCandidates), &info) != 0) {
    // For a library in /opt/app/lib this adds /opt/app/lib/fonts and then /opt/app/fonts. Symbolic
    // links are resolved first, so the folder is that of the real file.
    if (auto libraryFolder = folderOf(info.dli_fname)) {
      candidates.push_back(*libraryFolder / "fonts");
      candidates.push_back(libraryFolder->parent_path() / "fonts");
    }
  }
#ifdef CORVADEL_FONT_DIR_BUILD
  candidates.emplace_back(CORVADEL_FONT_DIR_BUILD);
#endif
  return candidates;
}

std::optional<fs::path> findBundledFontFolder() {
  for (const auto& candidate : bundledFontFolderCandidates()) {
    if (!ttfFilesUnder(candidate).empty()) return candidate;
  }
  return std::nullopt;
}

BundledFonts registerFontFolder(const fs::path& folder) {
  BundledFonts fonts;
  fonts.folder = folder;
  FcConfig* config = FcConfigGetCurrent();
  std::vector<fs::path> added;
  for (const auto& file : ttfFilesUnder(folder)) {
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) added.push_back(file);
  }
  // Each file's first face, as fontconfig read it while adding the file: the
  // file is not parsed a second time for its family and weight.
  std::map<std::string, FcPattern*> firstFaces;
  if (FcFontSet* set = FcConfigGetFonts(config, FcSetApplication)) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      int index = -1;
      // Fontconfig can list several patterns for one file, such as further faces of a collection
      // or named instances of a variable font, and these carry a nonzero index. `emplace` keeps
      // the first pattern if a file is listed twice.
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
          FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) == FcResultMatch && index == 0) {
        firstFaces.emplace(reinterpret_cast<const char*>(file), set->fonts[i]);
      }
    }
  }
  for (const auto& file : added) {
    const auto found = firstFaces.find(file.string());
    // Such a file stays registered with fontconfig but is left out of `faces`.
    if (found == firstFaces.end()) continue;
    BundledFontFace face;
    face.file = file;
    FcChar8* family = nullptr;
    if (FcPatternGetString(found->second, FC_FAMILY, 0, &family) == FcResultMatch) {
      face.family = reinterpret_cast<const char*>(family);
    }
    int weight = 0;
    if (FcPatternGetInteger(found->second, FC_WEIGHT, 0, &weight) == FcResultMatch) {
      // Fontconfig has its own weight scale: its regular, 80, becomes 400 and its bold, 200,
      // becomes 700. A weight that cannot be read as a number leaves the default of 400.
      face.weight = FcWeightToOpenType(weight);
    }
    face.axes = variationAxes(file);
    fonts.faces.push_back(std::move(face));
  }
  // A font map made before the files were added keeps its old list until told.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return fonts;
}

const BundledFonts& registerBundledFonts() {
  static std::once_flag once;
  static BundledFonts fonts;
  std::call_once(once, [] {
    // Without a folder the result stays empty, and its absent `folder` tells callers so.
    if (auto folder = findBundledFontFolder()) fonts = registerFontFolder(*folder);
  });
  return fonts;
}

}  // namespace corvadel::theme
