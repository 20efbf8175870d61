// What a rich paste inserts: text in the editable form (only "\n" as line
// break, list markers "• " or "N. " at the start of list item lines, never a
// trailing line feed) with one mark map per UTF-16 code unit (keys "bold",
// "italic", "underline", "strike" and "link" only; line feeds and markers
// carry the empty map), and what was left out. The HTML and RTF parsers build
// it (rich_paste_html.h, rich_paste_rtf.h); pasteRichFragment puts it into a
// document. Immutable once built; safe to hand between threads.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/editor/editable_text.h"
#include "core/document/document.h"

namespace corvadel::app {

enum class PasteOmission {
  media,  // an image, media or embedded object was dropped
  links,  // a link whose address is not allowed was pasted as plain text
};

class RichPasteFragment {
 public:
  RichPasteFragment() = default;
  // `marks` must be as long as `text`.
  RichPasteFragment(std::u16string text, MarkList marks, std::set<PasteOmission> omissions);

  const std::u16string& text() const { return text_; }
  const MarkList& marks() const { return marks_; }
  const std::set<PasteOmission>& omissions() const { return omissions_; }

 private:
  std::u16string text_;
  MarkList marks_;
  std::set<PasteOmission> omissions_;
};

// What the paste's notice says was left out: "images were left out" for
// media, "unsupported links were pasted as text" for links, joined by "; " in
// that order; empty when nothing was.
std::string pasteOmissionNotice(const std::set<PasteOmission>& omissions);

// The document with [start, end) replaced by the fragment (see
// replaceVisibleWithMarks for the offsets, `fieldText` and the failures).
NoteDocument pasteRichFragment(const NoteDocument& document, std::ptrdiff_t start, std::ptrdiff_t end,
                               const RichPasteFragment& fragment,
                               std::optional<std::u16string_view> fieldText = std::nullopt);

// The largest clipboard texts the parsers take, in UTF-16 code units; longer
// ones fail with FormatError "Clipboard content is too large".
inline constexpr std::size_t kMaxHtmlPasteLength = 1048576;
inline constexpr std::size_t kMaxRtfPasteLength = 4194304;

namespace detail {

// UTF-8 to UTF-16 where each invalid byte becomes U+FFFD.
std::u16string decodeUtf8Leniently(std::string_view utf8);
// The UTF-16 length of that decoding, without building it.
std::size_t lenientUtf16Length(std::string_view utf8);

// The text and marks being built by a parser.
class FragmentWriter {
 public:
  // Appends each code unit with `marks` ("\n" with the empty map), after
  // turning "\r\n" and "\r" into "\n".
  void add(std::u16string_view text, MarkList::Id marks);
  // "\n" with the empty map once something was written and, unless forced,
  // the last character is not already a line feed.
  void newline(bool force = false);
  bool wroteAnything() const { return !text_.empty(); }
  char16_t last() const { return text_.empty() ? 0 : text_.back(); }
  MarkList::Id intern(const NoteMarks& marks) { return marks_.intern(marks); }
  const NoteMarks& marksOf(MarkList::Id id) const { return marks_.mapOf(id); }
  void omit(PasteOmission omission) { omissions_.insert(omission); }
  // The fragment without trailing line feeds.
  RichPasteFragment finish() &&;

 private:
  std::u16string text_;
  MarkList marks_;
  std::set<PasteOmission> omissions_;
};

}  // namespace detail
}  // namespace corvadel::app
