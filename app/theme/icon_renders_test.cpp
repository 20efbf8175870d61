/*
 * Tests the render cache with real icon lookups on a temporary folder. The fixture writes one SVG
 * and one PNG icon, adds their folder to the default theme and names a render folder that does not
 * exist yet. The tests load icons, call `settle` so that background writes have ended, and then
 * inspect the kept files. Images are compared through `pixelsOf`, which turns size and pixels into
 * one string.
 */
#include "app/theme/icon_renders.h"

#include <gtest/gtest.h>

#include <gtkmm.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/core/temp_dir.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::theme {
namespace {

namespace fs = std::filesystem;

// A square filled in its left half, so that any render shows where it came from.
constexpr const char* kHalfSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="0" y="0" width="8" height="16" fill="#222222"/></svg>)";

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Icons found through the default theme's search path, in a folder of their own.
class IconRendersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvadel::testing::ensureGtk();
    icons_ = temp_.path() / "icons";
    fs::create_directories(icons_);
    writeText(icons_ / (name_ + ".svg"), kHalfSvg);
    auto flat = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 16, 16);
    flat->fill(0x3366ccff);
    flat->save((icons_ / (flatName_ + ".png")).string(), "png");
    // The default theme is shared by the whole process and the folder is not taken out again,
    // which is another reason for names that differ between tests.
    Gtk::IconTheme::get_default()->append_search_path(icons_.string());
    renders_ = temp_.path() / "renders";
  }

  std::size_t rendersKept() const {
    // The render folder is made by the first write, so a missing one means that nothing was kept.
    if (!fs::exists(renders_)) return 0;
    return std::size_t(std::distance(fs::directory_iterator(renders_), fs::directory_iterator()));
  }

  corvadel::testing::TempDir temp_;
  fs::path icons_;
  fs::path renders_;
  // Unique per test, so that the theme's own cache of lookups never answers.
  std::string name_ = "corvadel-test-half-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                      "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Depends on `name_` being declared earlier, since members are initialized in declaration order.
  std::string flatName_ = name_ + "-flat";
};

std::string pixelsOf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
  if (!pixbuf) return {};
  std::string bytes;
  for (int y = 0; y < pixbuf->get_height(); ++y) {
    const auto* row = pixbuf->get_pixels() + std::ptrdiff_t(y) * pixbuf->get_rowstride();
    // Rows may end in padding, so only width times channels bytes are taken: 72 for an 18 pixel
    // row with alpha. Equal images with different row strides thus compare equal.
    bytes.append(reinterpret_cast<const char*>(row), std::size_t(pixbuf->get_width() * pixbuf->get_n_channels()));
  }
  return std::to_string(pixbuf->get_width()) + "x" + std::to_string(pixbuf->get_height()) + ":" + bytes;
}

TEST_F(IconRendersTest, AScalableIconIsRenderedOnceAndReadBackFromThen) {
  IconRenders first(renders_);
  const Glib::RefPtr<Gdk::Pixbuf> rendered = first.load(name_, 18);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->get_width(), 18);
  // The write runs on another thread; without this wait the file might not exist yet when it is
  // checked.
  first.settle();
  const std::optional<fs::path> kept = first.renderFileFor(icons_ / (name_ + ".svg"), 18);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(fs::exists(*kept));
  EXPECT_EQ(rendersKept(), 1u);
  // PNG is lossless, so the kept file must match the rendered pixels exactly.
  EXPECT_EQ(pixelsOf(Gdk::Pixbuf::create_from_file(kept->string())), pixelsOf(rendered));

  // What a later process reads is the kept file, not a new render: a kept
  // file of other pixels shows.
  auto marked = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 18, 18);
  // Solid red cannot come from the half-filled SVG, so getting it back proves that the file was
  // read.
  marked->fill(0xff0000ff);
  marked->save(kept->string(), "png");
  IconRenders later(renders_);
  EXPECT_EQ(pixelsOf(later.load(name_, 18)), pixelsOf(marked));

  // A kept file that cannot be read is rendered and kept again.
  writeText(*kept, "not a picture");
  // The unreadable file makes `load` fall back to drawing, and that same call starts the write
  // which replaces the file.
  EXPECT_EQ(pixelsOf(later.load(name_, 18)), pixelsOf(rendered));
  later.settle();
  EXPECT_EQ(pixelsOf(Gdk::Pixbuf::create_from_file(kept->string())), pixelsOf(rendered));
}

TEST_F(IconRendersTest, EachSizeAndEachVersionOfTheFileIsARenderOfItsOwn) {
  IconRenders renders(renders_);
  const fs::path svg = icons_ / (name_ + ".svg");
  const std::optional<fs::path> at16 = renders.renderFileFor(svg, 16);
  const std::optional<fs::path> at18 = renders.renderFileFor(svg, 18);
  ASSERT_TRUE(at16);
  ASSERT_TRUE(at18);
  EXPECT_NE(*at16, *at18);
  // An unchanged file and size must give the same path again, or no render would ever be found.
  EXPECT_EQ(renders.renderFileFor(svg, 18), at18);
  EXPECT_EQ(at18->parent_path(), renders_);

  // Another theme version installs other content under the same name.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The added newline leaves the drawing as it was but makes the file one byte longer, and the
  // pause before it lets the modification time differ too. Either change is enough for a new key.
  writeText(svg, std::string(kHalfSvg) + "\n");
  EXPECT_NE(renders.renderFileFor(svg, 18), at18);

  // The three cases without a render path: a file that is not scalable, a file that does not
  // exist, and no render folder.
  EXPECT_FALSE(renders.renderFileFor(icons_ / (flatName_ + ".png"), 16)) << "pictures are read as they are";
  EXPECT_FALSE(renders.renderFileFor(icons_ / "missing.svg", 16));
  EXPECT_FALSE(IconRenders(std::nullopt).renderFileFor(svg, 16));
}

TEST_F(IconRendersTest, IconsLoadWhereNoRenderCanBeKept) {
  struct Case {
    const char* what;
    std::optional<fs::path> folder;
  };
  // A regular file where a parent folder is needed makes `create_directories` fail in the writer
  // thread. The icon must load all the same.
  writeText(temp_.path() / "a-file", "");
  const std::vector<Case> cases = {
      {"no folder", std::nullopt},
      {"a folder that cannot be made", temp_.path() / "a-file" / "renders"},
  };
  for (const Case& c : cases) {
    IconRenders renders(c.folder);
    const Glib::RefPtr<Gdk::Pixbuf> icon = renders.load(name_, 20);
    ASSERT_TRUE(icon) << c.what;
    EXPECT_EQ(icon->get_width(), 20) << c.what;
    // Also shows that a failed write still lowers the pending count; if it did not, this would
    // wait forever.
    renders.settle();
  }
  EXPECT_EQ(rendersKept(), 0u);

  IconRenders renders(renders_);
  EXPECT_FALSE(renders.load("corvadel-test-no-such-icon", 16));
  const Glib::RefPtr<Gdk::Pixbuf> flat = renders.load(flatName_, 16);
  ASSERT_TRUE(flat);
  renders.settle();
  // The PNG icon loads through GTK each time and leaves no file, and neither does the unknown
  // name.
  EXPECT_EQ(rendersKept(), 0u) << "a picture icon is not rendered";
}

}  // namespace
}  // namespace corvadel::theme
