// Small helpers for the editable-text and rich paste tests: building documents
// tersely and writing marked text in a readable notation.
#pragma once

#include <string>
#include <vector>

#include "app/editor/editable_text.h"
#include "core/document/document.h"
#include "core/support/utf16.h"

namespace corvadel::app::testing {

// Builders turn UTF-8 literals into blocks and marks, and the describe functions go the other way,
// flattening a document into parallel text and marks and then into one UTF-8 string that a test
// can compare.
inline std::u16string u(std::string_view utf8) { return text::toUtf16(utf8); }
inline std::string u8(std::u16string_view utf16) { return text::toUtf8(utf16); }

inline NoteMarks bold() { return NoteMarks{{"bold", true}}; }
inline NoteMarks italic() { return NoteMarks{{"italic", true}}; }
inline NoteMarks link(std::string address) { return NoteMarks{{"link", std::move(address)}}; }

inline NoteBlock block(std::string id, NoteBlockKind kind, std::vector<NoteRun> runs = {},
                       std::optional<bool> checked = std::nullopt) {
  // Tests for a missing state, not a false one: a checklist block without a state becomes
  // unchecked, while other kinds keep nullopt.
  if (kind == NoteBlockKind::checklist && !checked) checked = false;
  return NoteBlock(std::move(id), kind, std::move(runs), checked);
}

inline NoteBlock para(std::string id, std::vector<NoteRun> runs = {}) {
  return block(std::move(id), NoteBlockKind::paragraph, std::move(runs));
}

inline std::string describeMarks(const NoteMarks& marks) {
  std::string out;
  for (const auto& [key, value] : marks) {
    if (!out.empty()) out += ',';
    out += key;
    // Only string values are written out, so a link reads "link=address" while a boolean mark
    // shows its key alone, whether true or false.
    if (const auto* textValue = std::get_if<std::string>(&value)) out += "=" + *textValue;
  }
  return out;
}

// Text with each stretch of equal non-empty marks written "<text|keys>".
inline std::string describeMarked(std::u16string_view text, const MarkList& marks) {
  // Needs one marks entry per UTF-16 unit of the text, since the indexing is by unit. With bold on
  // the middle letter, "abc" becomes "a<b|bold>c".
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i + 1;
    while (j < text.size() && marks[j] == marks[i]) ++j;
    std::string piece = u8(text.substr(i, j - i));
    if (marks[i].empty()) {
      out += piece;
    } else {
      out += "<" + piece + "|" + describeMarks(marks[i]) + ">";
    }
    i = j;
  }
  return out;
}

inline std::string describe(const NoteDocument& document) {
  return describeMarked(editableText(document), editableMarks(document));
}

}  // namespace corvadel::app::testing
