/*
 * Checks the UTF-8 and UTF-16 text helpers against small tables, mostly by running the same text
 * through both forms and expecting one answer. The cases gather around surrogate pairs, where
 * bytes, code points and code units give different counts and orders. Invalid UTF-8 has its own
 * table, in which the strict functions must throw, while trimming must keep such bytes.
 */
#include "core/support/utf16.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "core/support/errors.h"

namespace corvadel::text {
namespace {

// "😀" is U+1F600 (a surrogate pair in UTF-16), "ｚ" is U+FF5A.
constexpr char kGrin[] = "\xF0\x9F\x98\x80";
constexpr char kFullwidthZ[] = "\xEF\xBD\x9A";

TEST(Utf16, CountsCodeUnits) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0}, {"abc", 3}, {kGrin, 2}, {"\xC3\xA9", 1}, {kFullwidthZ, 1},
      {std::string("a") + kGrin + "b", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
    // The count made without converting must equal the size of the real conversion.
    EXPECT_EQ(toUtf16(c.text).size(), c.units) << c.text;
  }
}

TEST(Utf16, PrefixNeverEndsInsideASurrogatePair) {
  const std::string text = std::string("a") + kGrin + "b";  // units: a, hi, lo, b
  struct Case {
    std::size_t units;
    std::string prefix;
  };
  // A limit of 2 would fall between the halves of the pair, so it gives the same "a" as 1. A limit
  // past the end gives the whole text.
  const Case cases[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, std::string("a") + kGrin}, {4, text}, {99, text},
  };
  const std::u16string wide = toUtf16(text);
  for (const Case& c : cases) {
    EXPECT_EQ(utf16Prefix(text, c.units), c.prefix) << c.units;
    EXPECT_EQ(prefixUnits(wide, c.units), toUtf16(c.prefix)) << c.units;
  }
}

TEST(Utf16, ComparesInCodeUnitOrder) {
  // U+1F600 is 0xD83D 0xDE00 in UTF-16, below 0xFF5A; in UTF-8 and in code
  // points it is the other way round.
  EXPECT_LT(compareUtf16(kGrin, kFullwidthZ), 0);
  EXPECT_GT(compareUtf16(kFullwidthZ, kGrin), 0);
  // Shows that plain byte order is the reverse, so std::string comparison cannot stand in for
  // compareUtf16.
  EXPECT_GT(std::string(kGrin), std::string(kFullwidthZ));
  EXPECT_LT(compareUtf16(toUtf16(kGrin), toUtf16(kFullwidthZ)), 0);
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"", "", 0}, {"a", "", 1}, {"", "a", -1}, {"abc", "abd", -1}, {"ab", "abc", -1},
      {"\xED\x9F\xBF", kGrin, -1},  // U+D7FF sorts before any pair
      {"\xEE\x80\x80", kGrin, 1},   // U+E000 sorts after every pair
      {kGrin, kGrin, 0},
  };
  for (const Case& c : cases) {
    const int r = compareUtf16(c.a, c.b);
    // Only the sign is compared, as the interface promises no particular magnitude.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int w = compareUtf16(toUtf16(c.a), toUtf16(c.b));
    EXPECT_EQ((w > 0) - (w < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(Utf16, WhiteSpaceIsUnicodeWhiteSpacePlusByteOrderMark) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u2003',
                     U'\u2028', U'\u3000', U'\uFEFF'}) {
    EXPECT_TRUE(isWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // U+200B has no White_Space property despite being called a space. U+FFFD must not count either,
  // since it stands for bad bytes that trimming keeps, and 0x110000 is past the last code point.
  for (char32_t c : {U'a', U'\u200B', U'\0', U'\uFFFD', char32_t(0x110000)}) {
    EXPECT_FALSE(isWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // The first 256 code points, ASCII answered without the tables, as the tables answer.
  for (char32_t c = 0; c < 0x100; ++c) {
    // The two can be equal over this whole range because U+FEFF, the one addition to the property,
    // lies above it.
    EXPECT_EQ(isWhiteSpace(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
        << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf16, TrimsAndCollapsesWhiteSpace) {
  struct Case {
    std::string in;
    std::string trimmed;
    std::string collapsed;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\n", "", " "},
      {"\xEF\xBB\xBF" "a b\xC2\xA0", "a b", " a b "},     // BOM and no-break space
      {"a \t\r\n b\xE3\x80\x80\xE3\x80\x80" "c", "a \t\r\n b\xE3\x80\x80\xE3\x80\x80" "c", "a b c"},
      {std::string("  ") + kGrin + "  ", kGrin, std::string(" ") + kGrin + " "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(trim(toUtf16(c.in)), toUtf16(c.trimmed)) << c.in;
    EXPECT_EQ(collapseWhiteSpace(c.in), c.collapsed) << c.in;
  }
}

TEST(Utf16, ConvertsAndRefusesInvalidUtf8) {
  // One character each of one, two, three and four bytes, so every branch of the encoder and
  // decoder is used.
  const std::string mixed = std::string("a\xC3\xA9\xE2\x82\xAC") + kGrin;
  EXPECT_EQ(toUtf8(toUtf16(mixed)), mixed);
  EXPECT_EQ(decodeUtf8(mixed), (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
  EXPECT_EQ(toUtf8(decodeUtf8(mixed)), mixed);

  const char* const invalid[] = {
      "\x80",              // lone continuation byte
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\x80",      // overlong
      "\xED\xA0\x80",      // encoded surrogate U+D800
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF0\x9F\x98",      // cut short
      "\xFF",
  };
  for (const char* s : invalid) {
    EXPECT_FALSE(isValidUtf8(s)) << s;
    // Found after runs of ASCII of every length around the eight bytes the
    // check passes at once.
    for (std::size_t ascii = 1; ascii <= 17; ++ascii) {
      // The changing length moves the bad bytes through every position of the eight-byte window.
      // The tail also gives the cut-short sequence a following byte, so there it has to fail on
      // that byte's value and not on the end of the text.
      EXPECT_FALSE(isValidUtf8(std::string(ascii, 'a') + s + "tail tail")) << ascii << ' ' << s;
    }
    EXPECT_THROW(toUtf16(s), FormatError);
    EXPECT_THROW(utf16Length(s), FormatError);
    EXPECT_THROW(decodeUtf8(s), FormatError);
    // The limit of 1 is met before the bad bytes, which must still be noticed behind the cut.
    EXPECT_THROW(utf16Prefix(std::string("ab") + s, 1), FormatError);
  }
  EXPECT_TRUE(isValidUtf8(mixed));
  EXPECT_TRUE(isValidUtf8(std::string(13, 'a') + mixed + std::string(9, 'b') + mixed));
  EXPECT_EQ(trim(" \xFF "), "\xFF");
}

TEST(Utf16, LoneSurrogates) {
  const std::u16string pair = u"\U0001F600";
  // Built from single units, because a string literal cannot name a surrogate by its code point.
  const std::u16string loneHigh = {u'a', char16_t(0xD83D), u'b'};
  const std::u16string loneLow = {char16_t(0xDE00)};
  const std::u16string reversed = {pair[1], pair[0]};
  EXPECT_FALSE(hasLoneSurrogate(pair));
  EXPECT_FALSE(hasLoneSurrogate(u"plain"));
  EXPECT_TRUE(hasLoneSurrogate(loneHigh));
  EXPECT_TRUE(hasLoneSurrogate(loneLow));
  EXPECT_TRUE(hasLoneSurrogate(reversed));
  // A high surrogate as the very last unit, where there is no next one to look at.
  EXPECT_TRUE(hasLoneSurrogate(std::u16string(1, pair[0])));
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(toUtf8(loneHigh), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(toUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvadel::text
