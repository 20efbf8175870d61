/*
 * Checks the normal forms of boards and tags through tables of named cases, where the name is
 * printed when a case fails. Normalising and validating are tested apart: first what typed text
 * becomes, then which stored values already count as normal. The length cases sit on either side
 * of each limit, and the ordering cases use characters that UTF-8 and UTF-16 sort differently.
 */
#include "core/document/note_labels.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvadel {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";        // 😀 U+1F600, two code units
const std::string kFullwidthA = "\xEF\xBC\xA1";       // Ａ U+FF21
const std::string kFullwidthSmallA = "\xEF\xBD\x81";  // ａ U+FF41

TEST(NoteLabelsBoard, NormalisesTypedBoards) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
    std::optional<std::string> expected;
  };
  // In the 70-unit case the cut at 60 leaves 59 letters and a blank, and the blank is then
  // dropped. An emoji after 59 letters would fill units 60 and 61, so the cut removes it whole;
  // after 58 letters it fills 59 and 60 and stays. The split literal before "B" keeps the hex
  // escape from taking in that letter as another digit.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt},
      {"blanks around and between", "  Work   plans  ", "Work plans"},
      {"only blanks", "    ", std::nullopt},
      {"empty", "", std::nullopt},
      {"Unicode white space", "\tA\xC2\xA0\xE3\x80\x80" "B\n", "A B"},  // NBSP, ideographic space
      {"exactly 60", std::string(60, 'a'), std::string(60, 'a')},
      {"70 with a blank at 60", std::string(59, 'a') + " " + std::string(10, 'b'), std::string(59, 'a')},
      {"astral character across the cut", std::string(59, 'a') + kEmoji + "b", std::string(59, 'a')},
      {"astral character ending at 60", std::string(58, 'a') + kEmoji + "b", std::string(58, 'a') + kEmoji},
      {"not UTF-8", std::string("a\xFF"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteLabels::normalizeBoard(c.input), c.expected) << c.name;
  }
}

TEST(NoteLabelsBoard, ValidBoardsAreTheirOwnNormalForm) {
  EXPECT_TRUE(NoteLabels::isValidBoard(std::nullopt));
  EXPECT_TRUE(NoteLabels::isValidBoard("Work plans"));
  EXPECT_TRUE(NoteLabels::isValidBoard(std::string(60, 'a')));
  // One breach per value: empty, leading blank, trailing blank, double blank, a tab in place of a
  // blank, and one unit too many.
  for (const std::string& bad : {std::string(""), std::string(" Work"), std::string("Work "),
                                 std::string("a  b"), std::string("a\tb"), std::string(61, 'a')}) {
    EXPECT_FALSE(NoteLabels::isValidBoard(bad)) << '"' << bad << '"';
  }
}

TEST(NoteLabelsTag, NormalisesTypedTags) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"hash prefix and capitals", "#Work", "work"},
      {"two hashes and a blank", "##a b", "a-b"},
      {"hash inside", "a#b", "a-b"},
      {"mixed run of separators", "  a # \t#b ", "a-b"},
      {"trailing hash", "a#", "a-"},
      {"only hashes", " ### ", std::nullopt},
      {"hashes after a blank are inside the tag", " # ## ", "-"},
      {"empty", "", std::nullopt},
      {"41 letters", std::string(41, 'a'), std::string(40, 'a')},
      {"cut leaves a dash", std::string(39, 'a') + " bc", std::string(39, 'a') + "-"},
      {"astral character across the cut", std::string(39, 'a') + kEmoji, std::string(39, 'a')},
      // Root-locale full case mapping: capital I with dot gives i + combining dot,
      // plain I gives i (not the Turkish dotless i), final sigma is context-aware,
      // and astral capitals lower-case too.
      {"dotted capital I", "\xC4\xB0", "i\xCC\x87"},
      {"plain capital I", "I", "i"},
      {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"astral capital", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret U+10400 -> U+10428
      {"fullwidth capital", kFullwidthA, kFullwidthSmallA},
      {"not UTF-8", std::string("\xE2\x82"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteLabels::normalizeTag(c.input), c.expected) << c.name;
  }
  // Every printable ASCII character lowers as the Unicode tables have it,
  // alone and beside a character outside ASCII.
  for (char c = '!'; c <= '~'; ++c) {
    // A hash is removed or made a dash, so it has no lower-case form to compare.
    if (c == '#') continue;
    const std::string lowered(1, static_cast<char>(u_tolower(static_cast<unsigned char>(c))));
    // A lone ASCII character takes the ASCII shortcut.
    EXPECT_EQ(NoteLabels::normalizeTag(std::string(1, c)), lowered) << c;
    // The fullwidth letter forces the whole text through ICU, which must give the same answer for
    // the ASCII character.
    EXPECT_EQ(NoteLabels::normalizeTag(std::string(1, c) + kFullwidthA), lowered + kFullwidthSmallA) << c;
  }
}

TEST(NoteLabelsTags, ParsesOneTypedFieldIntoASortedUniqueList) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  // The first input splits into "work", " Home", "#urgent" and "work"; normalising, dropping the
  // repeat and sorting give the three tags. The second splits into five pieces that all normalise
  // to nothing.
  const std::vector<Case> cases = {
      {"separators and repeats", "work, Home;#urgent\nwork", {"home", "urgent", "work"}},
      {"nothing usable", " ,;\n# ,", {}},
      {"empty", "", {}},
      {"carriage return trimmed", "a\r\nb", {"a", "b"}},
      {"case-folded repeats", "Work,WORK,work", {"work"}},
      // UTF-16 order puts the astral emoji (0xD83D…) before fullwidth ａ (0xFF41),
      // although UTF-8 byte order would put it after.
      {"emoji before fullwidth", kFullwidthA + "," + kEmoji, {kEmoji, kFullwidthSmallA}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteLabels::parseTags(c.input), c.expected) << c.name;
  }

  std::vector<std::string> many;
  // Padded to two digits so that text order is number order; without it "t10" would sort before
  // "t2".
  for (int i = 0; i < 22; ++i) many.push_back("t" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  // Taken before the shuffle, while the list is still sorted: t00 to t19.
  std::vector<std::string> expected(many.begin(), many.begin() + NoteLabels::kMaxTags);
  // The fixed seed repeats the same shuffle for a given library. Wherever t20 and t21 land, they
  // must be the two dropped.
  std::shuffle(many.begin(), many.end(), std::mt19937(7));
  EXPECT_EQ(NoteLabels::normalizeTags(many), expected);
  EXPECT_EQ(NoteLabels::kMaxTags, 20u);
}

TEST(NoteLabelsTags, ValidTagListsAreAlreadyNormalised) {
  std::vector<std::string> twenty;
  std::vector<std::string> twentyOne;
  // The lists share their first twenty tags, so length alone makes the longer one invalid.
  for (int i = 0; i < 21; ++i) {
    std::string tag = "t" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    if (i < 20) twenty.push_back(tag);
    twentyOne.push_back(tag);
  }
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    bool valid;
  };
  // In the emoji pair the first unit decides: 0xD83D is below 0xFF41, so the emoji must come
  // first, while its UTF-8 lead byte 0xF0 is above 0xEF and would put it last.
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"sorted normal tags", {"a-b", "home", "work"}, true},
      {"twenty", twenty, true},
      {"emoji before fullwidth", {kEmoji, kFullwidthSmallA}, true},
      {"twenty-one", twentyOne, false},
      {"unsorted", {"work", "home"}, false},
      {"byte order instead of UTF-16 order", {kFullwidthSmallA, kEmoji}, false},
      {"repeated", {"home", "home"}, false},
      {"upper case", {"Home"}, false},
      {"hash", {"#home"}, false},
      {"blank inside", {"a b"}, false},
      {"empty tag", {""}, false},
      {"too long", {std::string(41, 'a')}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteLabels::isValidTags(c.tags), c.valid) << c.name;
  }

  // The JSON overload adds type checks: a single element that is no text spoils the array, and a
  // bare text or null is no list.
  EXPECT_TRUE(NoteLabels::isValidTags(Json::parse(R"(["a","b"])")));
  EXPECT_TRUE(NoteLabels::isValidTags(Json::parse("[]")));
  EXPECT_FALSE(NoteLabels::isValidTags(Json::parse(R"(["a",1])")));
  EXPECT_FALSE(NoteLabels::isValidTags(Json::parse(R"(["a",null])")));
  EXPECT_FALSE(NoteLabels::isValidTags(Json::parse(R"("a")")));
  EXPECT_FALSE(NoteLabels::isValidTags(Json::parse("null")));
  // Otherwise well formed, this array is refused for its size.
  EXPECT_FALSE(NoteLabels::isValidTags(Json(twentyOne)));
}

}  // namespace
}  // namespace corvadel
