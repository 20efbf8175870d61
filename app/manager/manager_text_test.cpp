#include "app/manager/manager_text.h"

#include <gtest/gtest.h>

#include "app/manager/manager_view_model.h"
#include "core/support/utf16.h"

namespace corvadel::manager {
namespace {

// The runs as the pieces of text they cover, marked ones in brackets.
std::string pieces(std::string_view text, const std::vector<TextRun>& runs) {
  std::string out;
  for (const TextRun& r : runs) {
    if (!out.empty()) out += "|";
    const std::string piece(text.substr(r.start, r.end - r.start));
    out += r.marked ? "[" + piece + "]" : piece;
  }
  return out;
}

TEST(SearchRuns, MarksEachOccurrenceOnceInTheTextsOwnCase) {
  struct Case {
    const char* text;
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"Baaad", "aa", "B|[aa]|ad"},
      {"My note and Notes", "NOTE", "My |[note]| and |[Note]|s"},
      {"My note", "  ", "My note"},
      {"My note", "", "My note"},
      {"", "note", ""},
      {"note", " note ", "[note]"},
      {"<b>&amp;", "&", "<b>|[&]|amp;"},
      // Lower-casing İ shortens it from two bytes to one; the mark stays on the hit.
      {"\u0130stanbul note", "NOTE", "\u0130stanbul |[note]"},
      {"\u0130I", "i", "[\u0130]|[I]"},
      {"caf\u00C9 caf\u00E9", "CAF\u00C9", "[caf\u00C9]| |[caf\u00E9]"},
  };
  for (const Case& c : cases) {
    const auto runs = searchRuns(c.text, c.query);
    EXPECT_EQ(pieces(c.text, runs), c.expected) << c.text << " / " << c.query;
    for (const TextRun& r : runs) EXPECT_LE(r.end, std::string_view(c.text).size());
  }
}

TEST(SearchRuns, StrayBytesStayInThePlainRuns) {
  const std::string text = "ab\xFF" "cd";
  EXPECT_EQ(pieces(text, searchRuns(text, "CD")), "ab\xFF|[cd]");
}

TEST(ManagerLowercase, MapsEachCodePointToOne) {
  EXPECT_EQ(managerLowercase("Work ITEMS"), "work items");
  EXPECT_EQ(managerLowercase("\u0130\u1E9E\u00C9"), "i\u00DF\u00E9") << "simple mappings, one code point each";
  EXPECT_EQ(lowercaseCodePoints("\u0130x").size(), 2u);
  // The byte-wise path for ASCII gives what lower-casing code point by code point gives.
  const std::string mixed[] = {"",
                               "Plain ASCII @[]`{} 0-9 AZaz",
                               "Gr\u00DC\u00DFe \u0391\u03A3\u03A3 \U0001F600 \U00010400x",
                               "stray \xFF and \xC3 cut \xE2\x82 lead, \xED\xA0\x80 surrogate, \xC0\xAF overlong",
                               "ends cut \xF0\x9F\x98"};
  for (const std::string& t : mixed) EXPECT_EQ(managerLowercase(t), text::toUtf8(lowercaseCodePoints(t))) << t;
}

// Against the search of the lower-cased text it stands for: every needle at
// every offset of texts long and short enough to cross the 16-byte steps.
TEST(ContainsFoldingAscii, FindsWhatTheLowerCasedTextContains) {
  const std::string texts[] = {"",
                               "P",
                               "Performance Review @ 9 [draft] `code` {x}",
                               std::string(40, 'a') + "PERF" + std::string(23, 'Z'),
                               "caf\u00E9 CAF\u00C9 na\u00EFve \U0001F600 end",
                               // Long enough for every width of scan and a tail.
                               std::string(30, 'x') + "Perf [draft] " + std::string(33, 'q') + "Z9 END"};
  const std::string needles[] = {"p", "perf", "@", "`", "[", "{", "z", "zzz", "aaaap", "9 [d", "caf\u00E9",
                                 "\u00EFve", "end", "n", "Perf", "", "x}", "perfz", "performance review @ 9 [draft] `c"};
  for (const std::string& text : texts) {
    std::string folded = text;
    for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    for (const std::string& needle : needles) {
      EXPECT_EQ(containsFoldingAscii(text, needle), folded.find(needle) != std::string::npos)
          << "'" << needle << "' in '" << text << "'";
    }
    // Each piece of the text, lower-cased, is found; the text shifted by one byte is the needle's edge.
    for (std::size_t at = 0; at < folded.size(); ++at) {
      for (std::size_t length = 1; at + length <= folded.size() && length <= 20; length += 3) {
        ASSERT_TRUE(containsFoldingAscii(text, folded.substr(at, length))) << at << "+" << length << " of " << text;
      }
    }
  }
  // No byte but A\u2013Z is folded: '@' is not '`' and '[' is not '{'.
  EXPECT_FALSE(containsFoldingAscii("@[", "`{"));
  EXPECT_FALSE(containsFoldingAscii(std::string(33, '@'), "`"));
}

TEST(LowercasesAsAscii, HoldsOnlyWhereLowerCasingChangesNoOtherByte) {
  struct Case {
    const char* text;
    bool ascii;
  };
  const Case cases[] = {
      {"", true},
      {"Plain ASCII Text", true},
      {"caf\u00E9 \U0001F600 \u65E5\u672C", true},
      {"CAF\u00C9", false},
      {"\u0130stanbul", false},
      {"stray \xFF byte", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lowercasesAsAscii(c.text), c.ascii) << c.text;
}

TEST(ManagerMemo, DerivedValues) {
  ManagerMemo memo;
  EXPECT_FALSE(memo.hasTitle());
  EXPECT_FALSE(memo.hasReminder());
  EXPECT_EQ(memo.attachmentCount(), 0u);
  memo.title = " \u00A0\t";
  memo.reminderLabel = "  ";
  EXPECT_FALSE(memo.hasTitle()) << "white space only";
  EXPECT_FALSE(memo.hasReminder());
  memo.title = " Plans ";
  memo.reminderLabel = "9:05 AM";
  memo.attachments = {"a.png", "b.pdf", "c"};
  EXPECT_TRUE(memo.hasTitle());
  EXPECT_TRUE(memo.hasReminder());
  EXPECT_EQ(memo.attachmentCount(), 3u);
}

}  // namespace
}  // namespace corvadel::manager
