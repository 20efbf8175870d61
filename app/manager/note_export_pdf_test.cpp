/*
 * Writes PDFs of small and long notes to a temporary folder and reads them back with the command
 * line tools pdfinfo, pdftotext and pdffonts, which must be installed. The text, fonts, page count
 * and paper size are thus judged from the finished file and not from the layout code. The first
 * test goes through the background thread and the main loop as well as the direct call; the second
 * uses the direct call for both paper formats.
 */
#include "app/manager/note_export_pdf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app {
namespace {

namespace t = corvadel::testing;

// Each run is marked bold, so the layout is given marks although the PDF draws none.
NoteBlock block(std::string id, NoteBlockKind kind, std::string text, std::optional<bool> checked = std::nullopt) {
  return NoteBlock(std::move(id), kind, {NoteRun(std::move(text), NoteMarks{{"bold", true}})}, checked);
}

std::filesystem::path writePdf(const t::TempDir& folder, const std::string& name, const std::string& bytes) {
  auto path = folder.path() / (name + ".pdf");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a tool opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Gives -1 when pdfinfo prints no page count, which fails the comparisons in the tests instead of
// throwing.
int pages(const std::filesystem::path& pdf) {
  std::smatch match;
  std::string info = t::runCommand("pdfinfo '" + pdf.string() + "'").output;
  return std::regex_search(info, match, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(match[1]) : -1;
}

TEST(PrintableNote, WritesTheTitleAndPrefixedBlocksInEmbeddedNotoSans) {
  t::TempDir folder;
  LocalNote note("n1", "Shopping list",
                 NoteDocument({block("a", NoteBlockKind::heading, "Groceries"),
                               block("b", NoteBlockKind::bullet, "apples"),
                               block("c", NoteBlockKind::ordered, "first"),
                               block("d", NoteBlockKind::ordered, "second"),
                               block("e", NoteBlockKind::paragraph, "between"),
                               block("f", NoteBlockKind::ordered, "again"),
                               block("g", NoteBlockKind::checklist, "milk", true),
                               block("h", NoteBlockKind::checklist, "bread", false)}));
  platform::GlibExecutor executor(g_main_context_default());
  // The coroutine resumes on the GLib main context, so the loop has to run until the result
  // arrives.
  std::string bytes = runGlibUntilComplete(printableNote(executor, note, PrintPageFormat::a4()));
  // Searching backwards from position 0 can match only at the very start of the bytes.
  ASSERT_EQ(bytes.rfind("%PDF-", 0), 0u);
  auto pdf = writePdf(folder, "note", bytes);
  std::string text = t::runCommand("pdftotext -layout '" + pdf.string() + "' -").output;
  // The paragraph "between" interrupts the ordered blocks, so "again" is numbered 1 and not 3.
  for (const char* expected : {"Shopping list", "Groceries", "• apples", "1. first", "2. second", "between",
                               "1. again", "- [x] milk", "- [ ] bread"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
  std::string fonts = t::runCommand("pdffonts '" + pdf.string() + "'").output;
  // Six capital letters and a plus sign before a font name mark an embedded subset in a PDF.
  EXPECT_TRUE(std::regex_search(fonts, std::regex("[A-Z]{6}\\+NotoSans-Regular\\s+(CID )?TrueType.*yes\\s+yes")))
      << fonts;
  EXPECT_EQ(pages(pdf), 1);

  LocalNote untitled("n2", "", NoteDocument({block("a", NoteBlockKind::paragraph, "x")}));
  std::string plain = t::runCommand("pdftotext '" + writePdf(folder, "untitled", printableNotePdf(untitled, PrintPageFormat::letter())).string() + "' -").output;
  EXPECT_NE(plain.find("Untitled note"), std::string::npos) << plain;
}

TEST(PrintableNote, ALongNoteFillsSeveralPagesOfEitherFormat) {
  t::TempDir folder;
  std::vector<NoteBlock> blocks;
  // Even at 11 points a line and 7 points a gap, 200 blocks need 3600 points, more than four whole
  // A4 pages of 841.89. The test asks for only three, so it does not depend on exact line heights.
  for (int i = 0; i < 200; ++i) {
    blocks.push_back(block("b" + std::to_string(i), i % 2 ? NoteBlockKind::bullet : NoteBlockKind::paragraph,
                           "Line number " + std::to_string(i) + " of the long note"));
  }
  LocalNote note("long", "Long", NoteDocument(blocks));
  struct Case {
    const char* name;
    PrintPageFormat format;
  };
  for (const Case& c : {Case{"A4", PrintPageFormat::a4()}, Case{"Letter", PrintPageFormat::letter()}}) {
    SCOPED_TRACE(c.name);
    auto pdf = writePdf(folder, c.name, printableNotePdf(note, c.format));
    EXPECT_GE(pages(pdf), 3);
    std::string text = t::runCommand("pdftotext '" + pdf.string() + "' -").output;
    EXPECT_NE(text.find("Line number 0 of"), std::string::npos);
    EXPECT_NE(text.find("Line number 199 of"), std::string::npos) << "nothing is cut off";
    std::string size = t::runCommand("pdfinfo '" + pdf.string() + "'").output;
    // The width tells the two formats apart: Letter is 612 points wide and A4 595.28, and pdfinfo
    // prints the page size in points.
    EXPECT_NE(size.find(c.format.width == 612 ? "612 x 792" : "595.28 x 841.89"), std::string::npos) << size;
  }
}

}  // namespace
}  // namespace corvadel::app
