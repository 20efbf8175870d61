/*
 * Turns clipboard RTF into a paste fragment in a single pass over UTF-16 text. The entry function
 * checks the size and the opening characters, then a parser walks the text: braces save and
 * restore the formatting state, backslash controls change it or emit characters, and the rest is
 * emitted as text. Emitted units pass one gate that drops skipped groups and the fallback after a
 * Unicode escape, then reach the fragment writer with the current marks.
 */
#include "app/editor/rich_paste_rtf.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/support/async.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

// Windows-1252 at 0x80 to 0x9F; the five undefined positions keep their value.
constexpr std::array<char16_t, 32> kCp1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Numbers are clamped to this range while they are read.
constexpr std::int64_t kNumberLimit = 0x7FFFFFFF;

// What a group inherits from the one around it and gives back at its closing brace. Since skip is
// part of it, skipping ends by itself when the outer state returns.
struct RtfState {
  bool skip = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  std::int64_t unicodeSkip = 1;
  bool operator==(const RtfState&) const = default;
};

bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

class RtfParser {
 public:
  explicit RtfParser(std::u16string_view text) : text_(text) {}

  RichPasteFragment run() && {
    std::size_t i = 0;
    while (i < text_.size()) {
      char16_t c = text_[i];
      if (c == u'{') {
        // Equal states saved one after another are counted, not copied, so
        // deep nesting costs little.
        if (!saved_.empty() && saved_.back().first == state_) {
          // "{{{" with no control between gives one entry with count 3, and three closing braces
          // use it up.
          ++saved_.back().second;
        } else {
          saved_.emplace_back(state_, 1);
        }
        ++i;
      } else if (c == u'}') {
        // A closing brace without an open group leaves the state as it is.
        if (!saved_.empty()) {
          state_ = saved_.back().first;
          if (--saved_.back().second == 0) saved_.pop_back();
        }
        ++i;
      } else if (c == u'\r' || c == u'\n') {
        ++i;
      } else if (c == u'\\') {
        if (i + 1 >= text_.size()) break;
        i = control(i + 1);
      } else {
        emit(std::u16string_view(&text_[i], 1));
        ++i;
      }
    }
    return std::move(writer_).finish();
  }

 private:
  // The control whose first character is at `at`; returns where scanning goes on.
  std::size_t control(std::size_t at) {
    char16_t c = text_[at];
    if (c == u'{' || c == u'}' || c == u'\\') {
      emit(std::u16string_view(&text_[at], 1));
      return at + 1;
    }
    if (c == u'*') {
      // Skips the rest of the group, whatever control word follows; its closing brace restores the
      // saved state.
      state_.skip = true;
      return at + 1;
    }
    if (c == u'\'') {
      std::size_t from = at + 1;
      std::size_t end = std::min(from + 2, text_.size());
      int value = 0;
      // An escape cut off at the end of the text has no digits and emits nothing.
      bool valid = end > from;
      for (std::size_t k = from; k < end && valid; ++k) {
        int digit = hexValue(text_[k]);
        valid = digit >= 0;
        value = value * 16 + digit;
      }
      if (valid) {
        // \'93 gives index 19, U+201C, while \'e9 lies outside the table and stays U+00E9.
        char16_t unit = value >= 0x80 && value <= 0x9F ? kCp1252[static_cast<std::size_t>(value - 0x80)]
                                                       : static_cast<char16_t>(value);
        emit(std::u16string_view(&unit, 1));
      }
      return end;
    }
    if (c == u'~') {
      emit(u"\u00A0");
      return at + 1;
    }
    if (c == u'-' || c == u'_') return at + 1;
    if (!isLetter(c)) return at + 1;

    std::size_t i = at;
    while (i < text_.size() && isLetter(text_[i])) ++i;
    std::u16string_view name = text_.substr(at, i - at);
    std::optional<std::int64_t> number;
    // A hyphen belongs to the number when a digit follows; in "\b-x" it is text.
    bool negative = i + 1 < text_.size() && text_[i] == u'-' && isDigit(text_[i + 1]);
    if (negative || (i < text_.size() && isDigit(text_[i]))) {
      if (negative) ++i;
      std::int64_t value = 0;
      while (i < text_.size() && isDigit(text_[i])) {
        // Clamping at each digit keeps the product far inside 64 bits, however long the number is.
        value = std::min(kNumberLimit, value * 10 + (text_[i] - u'0'));
        ++i;
      }
      number = negative ? -value : value;
    }
    // One space ends the control word and is not text; a second one would be.
    if (i < text_.size() && text_[i] == u' ') ++i;
    word(name, number);
    return i;
  }

  void word(std::u16string_view name, std::optional<std::int64_t> number) {
    auto is = [&](std::initializer_list<std::u16string_view> names) {
      for (auto n : names) {
        if (name == n) return true;
      }
      return false;
    };
    bool on = !number || *number != 0;
    if (is({u"fonttbl", u"colortbl", u"stylesheet", u"info", u"header", u"footer", u"fldinst",
            u"themedata", u"listtable", u"listoverridetable", u"generator"})) {
      state_.skip = true;
    } else if (is({u"pict", u"object", u"shppict", u"nonshppict"})) {
      state_.skip = true;
      // Control words are still read inside skipped groups, so a picture in a \* group is reported
      // too.
      writer_.omit(PasteOmission::media);
    } else if (is({u"par", u"line", u"sect", u"page", u"row"})) {
      emit(u"\n");
    } else if (is({u"tab", u"cell"})) {
      emit(u"\t");
    } else if (name == u"b") {
      state_.bold = on;
    } else if (name == u"i") {
      state_.italic = on;
    } else if (name == u"ul") {
      state_.underline = on;
    } else if (name == u"strike") {
      state_.strike = on;
    } else if (name == u"ulnone") {
      state_.underline = false;
    } else if (name == u"plain") {
      // Leaves skip alone, so it cannot make a skipped group visible.
      state_.bold = state_.italic = state_.underline = state_.strike = false;
    } else if (name == u"uc") {
      state_.unicodeSkip = number.value_or(1);
    } else if (name == u"u") {
      if (!number) return;
      std::int64_t unit = *number < 0 ? *number + 65536 : *number;
      if (unit >= 0 && unit <= 0xFFFF) {
        char16_t code = static_cast<char16_t>(unit);
        emit(std::u16string_view(&code, 1));
      }
      pendingSkip_ = state_.unicodeSkip;
    } else if (name == u"emdash") {
      emit(u"\u2014");
    } else if (name == u"endash") {
      emit(u"\u2013");
    } else if (name == u"bullet") {
      emit(u"\u2022");
    } else if (name == u"lquote") {
      emit(u"\u2018");
    } else if (name == u"rquote") {
      emit(u"\u2019");
    } else if (name == u"ldblquote") {
      emit(u"\u201C");
    } else if (name == u"rdblquote") {
      emit(u"\u201D");
    }
  }

  void emit(std::u16string_view units) {
    if (state_.skip) return;
    for (char16_t unit : units) {
      if (pendingSkip_ > 0) {
        --pendingSkip_;
        continue;
      }
      // Line feeds carry no marks, even inside a bold stretch.
      writer_.add(std::u16string_view(&unit, 1), unit == u'\n' ? MarkList::kEmpty : currentMarks());
    }
  }

  MarkList::Id currentMarks() {
    // One bit for each mark, so bold with underline is 1 + 4 = 5. Each of the 16 combinations is
    // interned on first use and its id reused for later characters.
    std::size_t key = (state_.bold ? 1 : 0) | (state_.italic ? 2 : 0) | (state_.underline ? 4 : 0) |
                      (state_.strike ? 8 : 0);
    if (!markIds_[key]) {
      NoteMarks marks;
      if (state_.bold) marks.set(std::string(mark_keys::bold), true);
      if (state_.italic) marks.set(std::string(mark_keys::italic), true);
      if (state_.underline) marks.set(std::string(mark_keys::underline), true);
      if (state_.strike) marks.set(std::string(mark_keys::strike), true);
      markIds_[key] = writer_.intern(marks);
    }
    return *markIds_[key];
  }

  // A view: the caller's string must outlive the parser, as the local in parseRtfPaste does.
  std::u16string_view text_;
  RtfState state_;
  std::vector<std::pair<RtfState, std::size_t>> saved_;
  std::int64_t pendingSkip_ = 0;
  detail::FragmentWriter writer_;
  std::array<std::optional<MarkList::Id>, 16> markIds_;
};

}  // namespace

RichPasteFragment parseRtfPaste(std::string_view rtf) {
  // UTF-8 has at least as many bytes as UTF-16 units, so the count is needed just when the byte
  // size exceeds the limit.
  if (rtf.size() > kMaxRtfPasteLength && detail::lenientUtf16Length(rtf) > kMaxRtfPasteLength) {
    throw FormatError("Clipboard content is too large");
  }
  std::u16string text = detail::decodeUtf8Leniently(rtf);
  std::size_t start = 0;
  while (start < text.size() && text::isWhiteSpace(text[start])) ++start;
  // Empty or blank input also ends here, since the prefix cannot match.
  if (std::u16string_view(text).substr(start, 5) != u"{\\rtf") throw FormatError("Clipboard RTF is not valid");
  return RtfParser(text).run();
}

Task<RichPasteFragment> parseRtfPasteAsync(Executor& executor, std::string rtf) {
  // The closure owns the string, so the background thread does not depend on the caller's copy.
  auto parse = [rtf = std::move(rtf)] { return parseRtfPaste(rtf); };
  RichPasteFragment fragment = co_await runOnThread(executor, std::move(parse));
  co_return fragment;
}

}  // namespace corvadel::app
