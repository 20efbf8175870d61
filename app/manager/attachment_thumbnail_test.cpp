/*
 * Checks thumbnail decoding first as a plain function, then inside widgets on a real window. The
 * images are made in memory: whole PNGs of one colour, or a tiny one whose header is rewritten to
 * declare huge dimensions. The decoding tests compare sizes and peak memory, while the on-screen
 * test gives widgets loaders with different outcomes, pumps the main loop until those loads
 * settle, and then reads back state and captured pixels.
 */
#include "app/manager/attachment_thumbnail.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/manager/attachment_icons.h"
#include "core/support/async.h"
#include "platform/glib_executor.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpUntil;

// The image has no alpha channel, so the last byte of `rgba` has no effect. GLib allocates the
// encoded buffer, so it is copied into the vector and then released with g_free.
std::vector<std::uint8_t> pngOf(int width, int height, guint32 rgba) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
  pixbuf->fill(rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  pixbuf->save_to_buffer(buffer, size, "png");
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

// The CRC-32 of PNG chunks, one bit at a time. `0u - (crc & 1u)` is all ones for a set low bit and
// zero otherwise, so the polynomial is mixed in only for a set bit.
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG whose header declares other dimensions (with a valid header checksum).
std::vector<std::uint8_t> pngDeclaring(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes = pngOf(4, 4, 0x336699ff);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // PNG numbers are big-endian, with the width at byte 16 and the height at 20. The checksum at 29
  // covers the 4 type bytes and 13 data bytes from 12 on, so it must be computed after both
  // writes.
  put(16, width);
  put(20, height);
  put(29, crc32Of(bytes.data() + 12, 17));
  return bytes;
}

// Reads the number after the line start `field`; stol skips the blanks before it and stops at the
// unit. Answers -1 when no line matches.
long residentKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

TEST(DecodeThumbnail, AtTheShownWidthTimesTheScaleAndNeverAnOversizedImage) {
  corvadel::testing::ensureGtk();
  const auto png = pngOf(400, 200, 0xff0000ff);
  auto one = decodeThumbnail(png, 1.0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->get_width(), 48);
  // Going from 400 to 48 wide is a factor of 0.12, which turns the height of 200 into 24.
  EXPECT_EQ(one->get_height(), 24);
  auto two = decodeThumbnail(png, 2.0);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->get_width(), 96) << "GDK_SCALE=2 decodes twice as wide";
  EXPECT_EQ(thumbnailDecodeWidth(1.5), 72);

  std::vector<std::uint8_t> corrupt = png;
  corrupt.resize(corrupt.size() / 2);
  // The damage starts past the 33 bytes of signature and header, so the declared dimensions stay
  // readable and the failure comes from later data.
  for (std::size_t i = 40; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  EXPECT_FALSE(decodeThumbnail(corrupt, 1.0));
  EXPECT_FALSE(decodeThumbnail({'n', 'o', 'p', 'e'}, 1.0));
  EXPECT_FALSE(decodeThumbnail({}, 1.0));
  EXPECT_FALSE(decodeThumbnail(pngDeclaring(60000, 60000), 1.0));
}

TEST(DecodeThumbnail, AValidImageOverFiftyMegapixelsIsNotDecoded) {
  corvadel::testing::ensureGtk();
  // 8000 × 6300 (50.4 MP) of one colour: a small file that decodes to 151 MB.
  const auto big = pngOf(8000, 6300, 0x00ff00ff);
  ASSERT_LT(big.size(), 4u << 20);
  // Reset the peak so it measures the decoding alone.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // Measured once the PNG exists, so memory still held from building it belongs to the baseline
  // and not to the rise.
  const long before = residentKb("VmRSS:");
  EXPECT_FALSE(decodeThumbnail(big, 1.0));
  const long peak = residentKb("VmHWM:");
  ASSERT_GT(before, 0);
  EXPECT_LT(peak - before, 10 * 1024) << "resident memory rose by " << (peak - before) << " kB";
  EXPECT_FALSE(decodeThumbnail(pngDeclaring(60000, 60000), 1.0));
  EXPECT_LT(residentKb("VmHWM:") - before, 10 * 1024);
}

Task<ThumbnailBytes> answer(ThumbnailBytes bytes) { co_return bytes; }
Task<ThumbnailBytes> failing() {
  // The co_return below makes this a coroutine, so the exception arises in its body rather than in
  // an ordinary function call.
  throw std::runtime_error("store gone");
  co_return std::nullopt;
}

TEST(AttachmentThumbnailOnScreen, AsksOnceShowsThePictureOrTheIcon) {
  corvadel::testing::ensureGtk();
  platform::GlibExecutor executor;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  const auto png = pngOf(300, 300, 0xd03030ff);
  int calls = 0;
  // Each loader keeps its own copy of the bytes, but they all count into the one `calls`.
  auto counted = [&calls](ThumbnailBytes b) {
    return [&calls, b] {
      ++calls;
      return answer(b);
    };
  };
  Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL, 12);
  box.set_margin_start(12);
  box.set_margin_top(12);
  auto* picture = Gtk::make_managed<AttachmentThumbnail>("red.png", counted(png), executor, t);
  auto* corrupt = Gtk::make_managed<AttachmentThumbnail>(
      "bad.png", counted(std::vector<std::uint8_t>{1, 2, 3, 4, 5}), executor, t);
  auto* huge = Gtk::make_managed<AttachmentThumbnail>("huge.png", counted(pngDeclaring(60000, 60000)), executor, t);
  auto* none = Gtk::make_managed<AttachmentThumbnail>("gone.png", counted(std::nullopt), executor, t);
  auto* failed = Gtk::make_managed<AttachmentThumbnail>("fail.png", [] { return failing(); }, executor, t);
  auto* pdf = Gtk::make_managed<AttachmentThumbnail>("scan.pdf", ThumbnailLoader{}, executor, t);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{picture, corrupt, huge, none, failed, pdf}) {
    box.pack_start(*w, Gtk::PACK_SHRINK);
  }
  corvadel::testing::ShownView w(box, 400, 72, t.colors.surface);
  ASSERT_TRUE(pumpUntil([&] {
    return picture->settled() && corrupt->settled() && huge->settled() && none->settled() && failed->settled();
  }));
  // Four loaders count: `failed` has a loader of its own that does not, and `pdf` has none, which
  // is also why the wait above leaves it out.
  EXPECT_EQ(calls, 4);
  ASSERT_TRUE(picture->image());
  EXPECT_EQ(picture->image()->get_width(), thumbnailDecodeWidth(picture->get_scale_factor()));
  EXPECT_EQ(picture->get_name(), "attachment-thumbnail-image");
  EXPECT_EQ(picture->get_allocated_width(), 48);
  EXPECT_EQ(picture->get_allocated_height(), 48);
  for (AttachmentThumbnail* fallback : {corrupt, huge, none, failed, pdf}) {
    EXPECT_FALSE(fallback->image());
    EXPECT_NE(fallback->get_name(), "attachment-thumbnail-image");
  }
  EXPECT_FALSE(pdf->loaderCalled());
  EXPECT_EQ(pdf->iconName(), attachmentIconName(AttachmentIconKind::pdf));

  auto image = w.capture(corvadel::testing::artefactFolder("manager-views"), "thumbnails");
  const auto centre = corvadel::testing::windowPointOf(*picture, 24, 24);
  EXPECT_TRUE(corvadel::testing::near(corvadel::testing::pixelAt(image, centre.x, centre.y), {0xd0, 0x30, 0x30}, 3));
  const auto corner = corvadel::testing::windowPointOf(*corrupt, 4, 24);
  const theme::Color fill = t.colors.accentSoft;
  const theme::Color& under = t.colors.surface;
  // Blends the fill over the surface and rounds: with an alpha of 0.25, 100 over 200 gives 25 +
  // 150 = 175.
  auto mix = [&](int a, int b) { return static_cast<int>(a * fill.alpha + b * (1 - fill.alpha) + 0.5); };
  EXPECT_TRUE(corvadel::testing::near(corvadel::testing::pixelAt(image, corner.x, corner.y),
                                      {mix(fill.red, under.red), mix(fill.green, under.green), mix(fill.blue, under.blue)},
                                      3))
      << "the fallback's soft accent square";

  // Redrawing asks no more.
  box.queue_draw();
  // The queued redraw needs turns of the main loop before the count can show whether it asked
  // again.
  corvadel::testing::pumpFor(200ms);
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace corvadel::manager
