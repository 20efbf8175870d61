/*
 * Brings typed boards and tags into one normal form and tests stored values by normalising them
 * again and comparing. Text is decoded from UTF-8 to UTF-16 first, because trimming, joining and
 * cutting all count code units, and is encoded again at the end. A typed tag field is split into
 * pieces, each piece is normalised, and the list is then made unique, sorted and cut, in that
 * order.
 */
#include "core/document/note_labels.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <unordered_set>

#include "core/support/utf16.h"

namespace corvadel {
namespace {

// Surrogates are never white space, so a code unit test is enough.
bool isSpace(char16_t unit) {
  return (unit < 0xD800 || unit > 0xDFFF) && text::isWhiteSpace(static_cast<char32_t>(unit));
}

// Full case mapping in the root locale, so the result never depends on the
// user's language settings (no Turkish dotless i, for one).
std::u16string lowerCased(const std::u16string& text) {
  if (text.empty()) return text;
  // ASCII lowers on its own, without the Unicode tables (the same answer).
  if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; })) {
    std::u16string out = text;
    for (char16_t& unit : out) {
      if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + (u'a' - u'A'));
    }
    return out;
  }
  // Starts with room for a result as long as the input. Mapping can lengthen text: U+0130 is one
  // unit and lowers to two, so the first attempt overflows, reports the length needed, and the
  // second attempt fits.
  std::u16string out(text.size(), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset for each attempt, since ICU does nothing when handed a status that already holds a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                  static_cast<int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    // A result that exactly fills the buffer gives a "not terminated" warning, which does not
    // count as failure.
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return text;
}

// Nothing means invalid UTF-8; valid empty text gives an empty string instead.
std::optional<std::u16string> decoded(std::string_view text) {
  if (!text::isValidUtf8(text)) return std::nullopt;
  return text::toUtf16(text);
}

bool utf16Less(const std::string& a, const std::string& b) { return text::compareUtf16(a, b) < 0; }

}  // namespace

std::optional<std::string> NoteLabels::normalizeBoard(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::optional<std::u16string> units = decoded(*text);
  if (!units) return std::nullopt;
  std::u16string board;
  bool inSpace = false;
  for (char16_t unit : text::trim(*units)) {
    if (isSpace(unit)) {
      if (!inSpace) board.push_back(u' ');
      inSpace = true;
    } else {
      board.push_back(unit);
      inSpace = false;
    }
  }
  if (board.empty()) return std::nullopt;
  if (board.size() > kMaxBoardLength) {
    // The cut can land just after a blank: 59 letters, a blank and more text leave a blank as unit
    // 60, which must go or the result would not be its own normal form.
    board = std::u16string(text::prefixUnits(board, kMaxBoardLength));
    while (!board.empty() && isSpace(board.back())) board.pop_back();
  }
  return text::toUtf8(board);
}

bool NoteLabels::isValidBoard(const std::optional<std::string>& board) {
  if (!board) return true;
  // Empty text normalises to absent, which differs from "", so a stored "" is not valid.
  return normalizeBoard(board) == board;
}

std::optional<std::string> NoteLabels::normalizeTag(std::string_view text) {
  std::optional<std::u16string> units = decoded(text);
  if (!units) return std::nullopt;
  // Lower-cased before the length is measured, because the mapping may add units.
  std::u16string tag = lowerCased(text::trim(*units));
  std::size_t hashes = 0;
  while (hashes < tag.size() && tag[hashes] == u'#') ++hashes;
  // The second trim keeps "# a" from becoming "-a".
  tag = text::trim(std::u16string_view(tag).substr(hashes));
  std::u16string joined;
  bool inSeparator = false;
  for (char16_t unit : tag) {
    if (unit == u'#' || isSpace(unit)) {
      if (!inSeparator) joined.push_back(u'-');
      inSeparator = true;
    } else {
      joined.push_back(unit);
      inSeparator = false;
    }
  }
  if (joined.empty()) return std::nullopt;
  // A trailing "-" can stay: it is no separator for the loop above, so normalising again leaves it
  // alone.
  if (joined.size() > kMaxTagLength) joined = std::u16string(text::prefixUnits(joined, kMaxTagLength));
  return text::toUtf8(joined);
}

std::vector<std::string> NoteLabels::normalizeTags(const std::vector<std::string>& texts) {
  std::vector<std::string> tags;
  std::unordered_set<std::string> seen;
  for (const std::string& text : texts) {
    std::optional<std::string> tag = normalizeTag(text);
    // The set takes a copy before the move, and `second` is false for a repeat.
    if (tag && seen.insert(*tag).second) tags.push_back(std::move(*tag));
  }
  std::sort(tags.begin(), tags.end(), utf16Less);
  // Cut after sorting, so the tags kept are the lowest in order and not the first typed.
  if (tags.size() > kMaxTags) tags.resize(kMaxTags);
  return tags;
}

bool NoteLabels::isValidTags(const std::vector<std::string>& tags) {
  return tags.size() <= kMaxTags && normalizeTags(tags) == tags;
}

bool NoteLabels::isValidTags(const Json& value) {
  if (!value.is_array() || value.size() > kMaxTags) return false;
  std::vector<std::string> tags;
  tags.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string()) return false;
    tags.push_back(element.get<std::string>());
  }
  // A vector argument matches the vector overload exactly, so this does not call itself.
  return isValidTags(tags);
}

std::vector<std::string> NoteLabels::parseTags(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    // The separators are ASCII, whose bytes never occur inside a multi-byte UTF-8 character, so
    // searching bytes cannot split one.
    std::size_t end = text.find_first_of(",;\n", start);
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return normalizeTags(pieces);
}

}  // namespace corvadel
