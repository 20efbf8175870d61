/*
 * Supplies what rich paste parsers share: UTF-8 decoding that never fails on bad bytes, and a
 * writer that grows text and marks in step, one mark id per UTF-16 unit. A parser feeds the writer
 * through add and newline, then calls finish once to get the fragment. That fragment goes into a
 * document through pasteRichFragment, and its omissions become the notice text.
 */
#include "app/editor/rich_paste.h"

#include <stdexcept>

#include "app/editor/editable_text_internal.h"

namespace corvadel::app {

RichPasteFragment::RichPasteFragment(std::u16string text, MarkList marks,
                                     std::set<PasteOmission> omissions)
    : text_(std::move(text)), marks_(std::move(marks)), omissions_(std::move(omissions)) {
  // Compares the members, since the parameters have already been moved from.
  if (marks_.size() != text_.size()) throw std::invalid_argument("fragment marks must match its text");
}

std::string pasteOmissionNotice(const std::set<PasteOmission>& omissions) {
  std::string notice;
  if (omissions.count(PasteOmission::media) > 0) notice = "images were left out";
  if (omissions.count(PasteOmission::links) > 0) {
    if (!notice.empty()) notice += "; ";
    notice += "unsupported links were pasted as text";
  }
  return notice;
}

NoteDocument pasteRichFragment(const NoteDocument& document, std::ptrdiff_t start, std::ptrdiff_t end,
                               const RichPasteFragment& fragment,
                               std::optional<std::u16string_view> fieldText) {
  return replaceVisibleWithMarks(document, start, end, fragment.text(), fragment.marks(), fieldText);
}

namespace detail {
namespace {

// The code point of a well-formed sequence at `i` and its length, or length 0.
std::pair<char32_t, std::size_t> decodeOne(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 are no valid lead bytes: they could only encode values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + length > s.size()) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms, such as E0 80 80, which decodes to 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

}  // namespace

std::u16string decodeUtf8Leniently(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto [cp, length] = decodeOne(utf8, i);
    if (length == 0) {
      out += static_cast<char16_t>(0xFFFD);
      // Steps over one byte only, so valid text after a broken sequence survives: E2 82 41 gives
      // two U+FFFD and then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

// Must advance and count exactly as decodeUtf8Leniently does, or the two disagree on length.
std::size_t lenientUtf16Length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto [cp, length] = decodeOne(utf8, i);
    if (length == 0) {
      ++units;
      ++i;
      continue;
    }
    units += cp >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

void FragmentWriter::add(std::u16string_view text, MarkList::Id marks) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r') {
      // The pair is joined only within one call.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      c = u'\n';
    }
    text_ += c;
    marks_.appendId(c == u'\n' ? MarkList::kEmpty : marks);
  }
}

void FragmentWriter::newline(bool force) {
  // Even a forced break is dropped at the start, and the empty test keeps back() from reading an
  // empty string.
  if (text_.empty() || (!force && text_.back() == u'\n')) return;
  text_ += u'\n';
  marks_.appendId(MarkList::kEmpty);
}

RichPasteFragment FragmentWriter::finish() && {
  std::size_t end = text_.size();
  while (end > 0 && text_[end - 1] == u'\n') --end;
  // Text and marks are cut to the same length, which the fragment's constructor checks.
  text_.resize(end);
  marks_.resize(end);
  // A surrogate can only arrive alone from an RTF code; it never enters a note.
  replaceLoneSurrogates(text_);
  return RichPasteFragment(std::move(text_), std::move(marks_), std::move(omissions_));
}

}  // namespace detail
}  // namespace corvadel::app
