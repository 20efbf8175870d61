/*
 * Converts, measures, cuts, compares and trims text that is stored as UTF-8 but counted in UTF-16
 * code units. The UTF-8 functions walk the bytes one code point at a time with one shared decoder.
 * The strict ones throw or report false when it returns 0, while comparing and trimming read a bad
 * byte as U+FFFD and go on. The overloads on UTF-16 input join surrogate pairs themselves. There
 * is no shared mutable state.
 */
#include "core/support/utf16.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

#include "core/support/errors.h"

namespace corvadel::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kInvalidUtf8[] = "Invalid UTF-8 text";

// Decodes one code point at `pos`. Returns its length in bytes, or 0 when the
// bytes there are not well-formed UTF-8.
std::size_t decodeOne(std::string_view s, std::size_t pos, char32_t& out) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;        // overlong
    if (b0 == 0xED) hi = 0x9F;        // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;        // overlong
    if (b0 == 0xF4) hi = 0x8F;        // above U+10FFFF
  } else {
    // Continuation bytes in first place, 0xC0, 0xC1 and everything from 0xF5 up end here.
    return 0;
  }
  // Must come before the loop, which reads up to len - 1 bytes past `pos` without another bounds
  // check.
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    // The narrowed range applies to the second byte only; later bytes may be anything from 0x80 to
    // 0xBF.
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Each continuation byte adds six bits. E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

// Like decodeOne, but an invalid byte reads as U+FFFD of length 1.
std::size_t decodeLenient(std::string_view s, std::size_t pos, char32_t& out) {
  const std::size_t n = decodeOne(s, pos, out);
  if (n != 0) return n;
  // decodeOne leaves `out` unset on failure, so it is filled in here. Stepping a single byte lets
  // decoding pick up again at the next valid start: the cut-off F0 9F 98 reads as three U+FFFD.
  out = kReplacement;
  return 1;
}

std::size_t unitsOf(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A key whose numeric order is the order of the code point's first UTF-16
// code unit, then its second: supplementary code points (high surrogate
// first) sit between U+D7FF and U+E000.
std::uint32_t utf16OrderKey(char32_t cp) {
  if (cp < 0xD800) return cp;
  // U+1F600 gets 0x1CE00. The highest key here is 0x10D7FF, below the 0x11E000 that U+E000 gets,
  // so the ranges cannot overlap.
  if (cp >= 0x10000) return 0xD800 + (cp - 0x10000);
  return cp + 0x110000;
}

}  // namespace

bool isValidUtf8(std::string_view utf8) {
  char32_t cp;
  for (std::size_t pos = 0; pos < utf8.size();) {
    // Most text is ASCII: eight bytes without a high bit pass at once.
    std::uint64_t eight;
    if (pos + sizeof eight <= utf8.size()) {
      std::memcpy(&eight, utf8.data() + pos, sizeof eight);
      // The mask tests the top bit of each of the eight bytes, so the machine's byte order does
      // not matter. When a bit is set, one code point is decoded below and the fast path is tried
      // again from there.
      if ((eight & 0x8080808080808080ULL) == 0) {
        pos += sizeof eight;
        continue;
      }
    }
    const std::size_t n = decodeOne(utf8, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: up to three bytes make one unit, and four bytes make two.
  out.reserve(utf8.size());
  char32_t cp;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t n = decodeOne(utf8, pos, cp);
    if (n == 0) throw FormatError(kInvalidUtf8);
    pos += n;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
      // give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  // Replacing first keeps the output well-formed for every argument, since the branches below
  // would encode a surrogate like any other value.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (isHigh(u) && i + 1 < utf16.size() && isLow(utf16[i + 1])) {
      appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
      // The low half was used up with the high one; without this step it would be written again as
      // U+FFFD.
      ++i;
    } else {
      appendUtf8(out, u);  // a lone surrogate turns into U+FFFD there
    }
  }
  return out;
}

std::string toUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t cp : codePoints) appendUtf8(out, cp);
  return out;
}

std::u32string decodeUtf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  char32_t cp;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t n = decodeOne(utf8, pos, cp);
    if (n == 0) throw FormatError(kInvalidUtf8);
    pos += n;
    out.push_back(cp);
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  char32_t cp;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t n = decodeOne(utf8, pos, cp);
    if (n == 0) throw FormatError(kInvalidUtf8);
    pos += n;
    units += unitsOf(cp);
  }
  return units;
}

std::string utf16Prefix(std::string_view utf8, std::size_t units) {
  std::size_t taken = 0;
  std::size_t pos = 0;
  char32_t cp;
  while (pos < utf8.size()) {
    const std::size_t n = decodeOne(utf8, pos, cp);
    if (n == 0) throw FormatError(kInvalidUtf8);
    // Stops with `pos` at the start of the code point that does not fit. For "a" plus U+1F600 and
    // a limit of 2, 1 + 2 exceeds 2, so only "a" is kept.
    if (taken + unitsOf(cp) > units) break;
    taken += unitsOf(cp);
    pos += n;
  }
  // The rest is checked too, so that invalid text throws wherever the cut falls. `pos` is on a
  // code point boundary, so the tail can be judged alone.
  if (pos < utf8.size() && !isValidUtf8(utf8.substr(pos))) throw FormatError(kInvalidUtf8);
  return std::string(utf8.substr(0, pos));
}

std::u16string prefixUnits(std::u16string_view text, std::size_t units) {
  // Also keeps text[units] on the next line inside the text.
  if (units >= text.size()) return std::u16string(text);
  if (units > 0 && isHigh(text[units - 1]) && isLow(text[units])) --units;
  return std::u16string(text.substr(0, units));
}

int compareUtf16(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca;
    char32_t cb;
    i += decodeLenient(a, i, ca);
    j += decodeLenient(b, j, cb);
    // The first differing code point decides. As bad bytes read as U+FFFD, a result of 0 does not
    // prove that the bytes are equal.
    if (ca != cb) return utf16OrderKey(ca) < utf16OrderKey(cb) ? -1 : 1;
  }
  // One text is a prefix of the other, and the longer one sorts later.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int compareUtf16(std::u16string_view a, std::u16string_view b) {
  const int c = a.compare(b);  // char_traits<char16_t> compares code units
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool isWhiteSpace(char32_t cp) {
  // Most text is ASCII: answered without the Unicode tables (the same answer).
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp == 0xFEFF) return true;
  // No code point lies up here, and a large value could turn negative in the signed UChar32.
  if (cp > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // end of the last non-white-space code point
  bool seen = false;
  char32_t cp;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t n = decodeLenient(text, pos, cp);
    const bool white = n > 0 && isWhiteSpace(cp) && cp != kReplacement;
    if (!white) {
      if (!seen) begin = pos;
      seen = true;
      // Moves on with each code point that is not white space, so inner white space stays and only
      // the run after the last one is dropped.
      end = pos + n;
    }
    pos += n;
  }
  if (!seen) return std::string();
  return std::string(text.substr(begin, end - begin));
}

std::u16string trim(std::u16string_view text) {
  const auto codePointAt = [&](std::size_t i, std::size_t& len) -> char32_t {
    if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) {
      len = 2;
      return 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
    }
    len = 1;
    // A lone surrogate is returned as it is. It is not white space, so it is kept.
    return text[i];
  };
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    const char32_t cp = codePointAt(i, len);
    if (!isWhiteSpace(cp)) {
      if (!seen) begin = i;
      seen = true;
      end = i + len;
    }
    i += len;
  }
  if (!seen) return std::u16string();
  return std::u16string(text.substr(begin, end - begin));
}

std::string collapseWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  char32_t cp;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = decodeOne(text, pos, cp);
    if (n == 0) {
      // Invalid bytes are kept as they are.
      out.push_back(text[pos]);
      // A bad byte ends the run, so white space after it gets a space of its own.
      inRun = false;
      ++pos;
      continue;
    }
    if (isWhiteSpace(cp)) {
      // The space is written at the first character of a run, whichever kind it is, and the rest
      // of the run adds nothing.
      if (!inRun) out.push_back(' ');
      inRun = true;
    } else {
      out.append(text.substr(pos, n));
      inRun = false;
    }
    pos += n;
  }
  return out;
}

bool hasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHigh(text[i])) {
      if (i + 1 < text.size() && isLow(text[i + 1])) {
        ++i;
      } else {
        return true;
      }
    } else if (isLow(text[i])) {
      // The low half of a proper pair was skipped above, so a low surrogate met here has no high
      // one before it.
      return true;
    }
  }
  return false;
}

}  // namespace corvadel::text
