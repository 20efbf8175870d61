/*
 * Checks the decoding of HTML bytes on its own, then the GTK reader against a real clipboard
 * owner. The second test runs xclip as a separate process, waits until it owns the selection and
 * drives the GLib loop until each read completes. Its steps share one clipboard, so each new owner
 * replaces the one before and their order matters.
 */
#include "platform/clipboard_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::platform {
namespace {

TEST(ClipboardHtml, DecodesUtf8AndUtf16WithAByteOrderMark) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
  };
  // The UTF-16 inputs contain zero bytes, so their lengths are given explicitly; a plain literal
  // would end at the first zero. The units D83D and DE00 form one surrogate pair and must come out
  // as a single character.
  const Case cases[] = {
      {"UTF-8", "<b>Grüße</b>", "<b>Grüße</b>"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF<i>x</i>", "<i>x</i>"},
      {"UTF-16 little-endian", std::string("\xFF\xFE<\0b\0>\0\xFC\0", 10), "<b>ü"},
      {"UTF-16 big-endian with a pair", std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), "a😀"},
      {"UTF-16 with an odd last byte", std::string("\xFF\xFEh\0i", 5), "h"},
      {"invalid UTF-8", "\xC3\x28", std::nullopt},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeClipboardHtml(c.bytes), c.expected);
  }
}

TEST(GtkClipboardReader, ReadsWhatAnotherProgramOffersAndWritesText) {
  testing::ensureGtk();
  GlibExecutor executor(g_main_context_default());
  GtkClipboardReader reader(executor);
  testing::TempDir folder;
  const auto html = folder.path() / "offer.html";
  {
    // The inner scope closes the stream, so the bytes are on disk before xclip opens the file.
    std::ofstream out(html, std::ios::binary);
    out << std::string("\xFF\xFE<\0p\0>\0", 8);
  }
  testing::ChildProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/html", "-i", html.string()});
  // The child needs time to take the selection; reading earlier could reach a previous owner or
  // none.
  ASSERT_TRUE(testing::pumpUntil([&] {
    return testing::runCommand("xclip -o -selection clipboard -t TARGETS 2>/dev/null").output.find("text/html") !=
           std::string::npos;
  }));
  EXPECT_EQ(runGlibUntilComplete(reader.readHtml()), "<p>");
  EXPECT_EQ(runGlibUntilComplete(reader.readText()), std::nullopt) << "no plain text is offered";

  // An owner that answers every target with its RTF offers no HTML.
  const auto rtf = folder.path() / "offer.rtf";
  std::ofstream(rtf, std::ios::binary) << "{\\rtf1 x}";
  testing::ChildProcess rtfOwner({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/rtf", "-i", rtf.string()});
  ASSERT_TRUE(testing::pumpUntil([&] {
    return testing::runCommand("xclip -o -selection clipboard -t TARGETS 2>/dev/null").output.find("text/rtf") !=
           std::string::npos;
  }));
  EXPECT_EQ(runGlibUntilComplete(reader.readHtml()), std::nullopt);

  // Writing makes this process the owner in place of xclip, and it offers text only, so the HTML
  // read that follows must find nothing.
  reader.writeText("written here");
  EXPECT_EQ(runGlibUntilComplete(reader.readText()), "written here");
  EXPECT_EQ(runGlibUntilComplete(reader.readHtml()), std::nullopt);
}

}  // namespace
}  // namespace corvadel::platform
