// The memo body as the editor edits it: one text with one line per block,
// block kinds written as line markers at the start of each line, and beside it
// one mark map per UTF-16 code unit. These pure functions turn a document into
// that text and its marks, parse text back into a document, and apply edits,
// pasted fragments, marks and line formats while keeping block ids and marks.
//
// Line markers: "• " bullet, a number and ". " ordered (the number is derived
// from the position in its run of ordered lines, never stored), "☐ " / "☑ "
// checklist, U+E001 heading, U+E002 subheading, nothing for a paragraph; a
// paragraph whose content would read as a marker (or begins with "\") is
// written with one "\" in front.
//
// Every offset and length counts UTF-16 code units. Nothing reads or writes
// outside its arguments and nothing is cached, so every function is safe on
// any thread. Failures are FormatError with a fixed message; a function that
// fails changes nothing (each builds a new document).
//
// The editor does not re-render the body field after each change, so the
// field may show list numbers that are out of date ("1. " on every line after
// several lines were made ordered at once). Functions that take offsets
// therefore accept the text the field shows (`fieldText`): when its lines have
// exactly the document's contents, offsets are taken in the field's text and
// the marks follow the contents; otherwise the document's own rendering is
// used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.h"

namespace corvadel::app {

// One mark map per code unit. Equal maps are stored once in a table shared by
// copies of the list (copied on the first change after a copy), so a list of a
// million code units costs four bytes per unit. A list is not safe to change
// from two threads at once; distinct copies are independent.
class MarkList {
 public:
  using Id = std::uint32_t;
  // The id of the empty map in every list.
  static constexpr Id kEmpty = 0;

  MarkList();

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const NoteMarks& operator[](std::size_t i) const { return mapOf(ids_[i]); }
  Id idAt(std::size_t i) const { return ids_[i]; }
  const NoteMarks& mapOf(Id id) const;

  // The id of `marks` in this list's table, adding it when new.
  Id intern(const NoteMarks& marks);
  void push_back(const NoteMarks& marks) { append(marks, 1); }
  void append(const NoteMarks& marks, std::size_t count);
  void appendId(Id id, std::size_t count = 1) { ids_.insert(ids_.end(), count, id); }
  // Appends the maps of `from` at [begin, end).
  void appendRange(const MarkList& from, std::size_t begin, std::size_t end);
  void reserve(std::size_t n) { ids_.reserve(n); }
  void resize(std::size_t n) { ids_.resize(n, kEmpty); }

  // Element-wise, by NoteMarks equality (key order included).
  bool operator==(const MarkList& other) const;

 private:
  struct Table;
  void ownTable();

  std::shared_ptr<Table> table_;
  std::vector<Id> ids_;
};

// Same entries with equal values, whatever their order.
bool sameMarks(const NoteMarks& a, const NoteMarks& b);

// A selection in field offsets: base and extent, -1 when there is none.
struct TextSelection {
  std::ptrdiff_t base = -1;
  std::ptrdiff_t extent = -1;

  static TextSelection collapsed(std::ptrdiff_t offset) { return {offset, offset}; }
  bool isValid() const { return base >= 0 && extent >= 0; }
  bool isCollapsed() const { return base == extent; }
  std::ptrdiff_t start() const { return base < extent ? base : extent; }
  std::ptrdiff_t end() const { return base < extent ? extent : base; }
  bool operator==(const TextSelection&) const = default;
};

// What a text field holds: its text and selection.
struct EditableValue {
  std::u16string text;
  TextSelection selection;
  bool operator==(const EditableValue&) const = default;
};

// The editable text of `document`: each block's line (marker + content), joined
// by "\n".
std::u16string editableText(const NoteDocument& document);

// One map per code unit of editableText: the empty map on markers and line
// feeds, the run's marks on content.
MarkList editableMarks(const NoteDocument& document);

// Both of the above, worked out in one pass.
struct EditableRendering {
  std::u16string text;
  MarkList marks;
};
EditableRendering editableRendering(const NoteDocument& document);

// editableRendering(after) from `previous` = editableRendering(before) when
// `after` differs from `before` in block `changed` alone: that block's line is
// rendered afresh and the rest copied. Otherwise the full computation.
EditableRendering editableRenderingAfterBlockEdit(EditableRendering previous, const NoteDocument& before,
                                                  const NoteDocument& after, std::size_t changed);

// The blocks' plain texts joined by "\n", without markers (UTF-8).
std::string plainText(const NoteDocument& document);

// The document of an editable text: parsed kinds and checked flags, one
// unmarked run per non-empty line, all ids new. "\r\n" and "\r" count as "\n".
// More than 1,000 lines: "A note may have at most 1,000 paragraphs.".
NoteDocument editableTextDocument(std::u16string_view text);

// A document of unmarked paragraphs, one per line of `text`. Ids come from
// `previous` when given: first a block whose plain text equals the line
// (earliest unused), then the unused block nearest in position (lower index on
// a tie), else a new id. Same line limit as above.
NoteDocument plainTextDocument(std::u16string_view text, const NoteDocument* previous = nullptr);

// The document after the body field changed from `previousFieldText` to
// `newText`, called after every change of the field. `caret` is the caret
// after the change; `previousSelectionEnd` and `previousSelectionStart` the
// selection before it (-1 when none). The change is the difference between the
// two field texts, placed by the selection among repeated characters; marks of
// untouched text are kept (stale list numbers in the field lose nothing) and
// inserted text takes the marks of its neighbour as typing does (none after a
// marker, on an empty line or for a line feed). When only line markers
// changed (a list set over several lines), each line keeps its marks. Returns
// `document` unchanged when the texts are equal. A lone surrogate becomes
// U+FFFD.
NoteDocument editMarkedDocument(const NoteDocument& document, std::u16string_view previousFieldText,
                                std::u16string_view newText, std::ptrdiff_t caret,
                                std::ptrdiff_t previousSelectionEnd,
                                std::ptrdiff_t previousSelectionStart);

// editMarkedDocument for an edit inside one line's content, rebuilding that
// line's block alone: the same document as the full computation and the
// index of the one block that changed. Nullopt when this shortcut does not
// apply: the edit crosses or changes a line break or the line's marker, the
// field's lines are not the document's blocks exactly, or the full
// computation would move a block id; the caller then makes that computation.
struct LineEdit {
  NoteDocument document;
  std::size_t block = 0;
};
std::optional<LineEdit> editMarkedLine(const NoteDocument& document, std::u16string_view previousFieldText,
                                       std::u16string_view newText, std::ptrdiff_t caret,
                                       std::ptrdiff_t previousSelectionEnd, std::ptrdiff_t previousSelectionStart);

// The same with the field known to show the document's own rendering.
NoteDocument editMarkedDocument(const NoteDocument& document, std::u16string_view newText,
                                std::ptrdiff_t caret, std::ptrdiff_t previousSelectionEnd,
                                std::ptrdiff_t previousSelectionStart);

// The document with [start, end) of the text replaced by `text` carrying
// `marks` (one map per code unit). Fails with "Invalid clipboard replacement"
// unless 0 <= start <= end <= length, `text` holds no "\r", the marks are as
// long as the text and neither bound splits a surrogate pair.
NoteDocument replaceVisibleWithMarks(const NoteDocument& document, std::ptrdiff_t start,
                                     std::ptrdiff_t end, std::u16string_view text,
                                     const MarkList& marks,
                                     std::optional<std::u16string_view> fieldText = std::nullopt);

// The document with `key` set to `value` (or removed when nullopt) on every
// content code unit in [start, end); markers and line feeds are left alone.
// "Unsupported text mark" for another key; "Select text before formatting"
// for an empty or out-of-range selection; "Select complete characters before
// formatting" when a bound splits a surrogate pair; the run checks of the
// document model for a bad value.
NoteDocument markSelectedText(const NoteDocument& document, std::ptrdiff_t start, std::ptrdiff_t end,
                              std::string_view key, std::optional<MarkValue> value,
                              std::optional<std::u16string_view> fieldText = std::nullopt);

// Whether every content code unit in [start, end) has `key`; false for an
// invalid or empty range and for a range without content.
bool selectionHasMark(const NoteDocument& document, std::ptrdiff_t start, std::ptrdiff_t end,
                      std::string_view key,
                      std::optional<std::u16string_view> fieldText = std::nullopt);

// The link under the caret (the unit at it, else the one before) or shared by
// every unit of the range; only http/https addresses with a host and mailto
// addresses with a path. Never fails.
std::optional<std::string> selectedLink(const NoteDocument& document, std::ptrdiff_t start,
                                        std::ptrdiff_t end,
                                        std::optional<std::u16string_view> fieldText = std::nullopt);

// An unmarked web address typed in the text.
struct DetectedWebLink {
  std::size_t start;
  std::size_t end;
  std::string address;  // the address text, UTF-8
  bool operator==(const DetectedWebLink&) const = default;
};

// The first http(s) address in the text around [start, end) that is not glued
// to a preceding word character or "@", after trailing punctuation is trimmed
// (a ")" or "]" is kept when it closes one opened inside), that carries no link
// mark and has a host. Never fails.
std::optional<DetectedWebLink> detectedWebLink(
    const NoteDocument& document, std::ptrdiff_t start, std::ptrdiff_t end,
    std::optional<std::u16string_view> fieldText = std::nullopt);

struct FormattedLine {
  std::u16string text;
  std::size_t caret;
  bool operator==(const FormattedLine&) const = default;
};

// The text with the line holding `offset` (clamped) re-rendered as `kind`
// (checked defaults to false for a checklist and is ignored otherwise; a line
// made ordered reads "1. "), and the caret kept on the same content character.
FormattedLine formatEditableLine(std::u16string_view text, std::ptrdiff_t offset, NoteBlockKind kind,
                                 std::optional<bool> checked = std::nullopt);

// The checked flag of the line at `offset` when it is a checklist line.
std::optional<bool> checklistStateAt(std::u16string_view text, std::ptrdiff_t offset);

// After a typed line feed at the end of or inside a list item, the next item's
// marker ("• ", "☐ ", the next number); a line feed typed on an item with no
// content removes that marker instead, ending the list. Any other change is
// returned unchanged. Never fails.
EditableValue continueListOnNewline(const EditableValue& oldValue, const EditableValue& newValue);

// The field's input filter that continues lists while the editing setting is on.
class ListContinuationFormatter {
 public:
  EditableValue formatEditUpdate(const EditableValue& oldValue, const EditableValue& newValue) const {
    return continueListOnNewline(oldValue, newValue);
  }
};

// A new block or note id: 32 lowercase hexadecimal digits of 16 secure random
// bytes.
std::string newId();

// The most blocks a document built here may have.
inline constexpr std::size_t kMaxEditableLines = 1000;

}  // namespace corvadel::app
