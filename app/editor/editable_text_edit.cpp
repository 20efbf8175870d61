/*
 * Carries a note's character marks through edits of its text. A full edit renders the document,
 * lays it over the field's text, finds the changed region and hands the new text with its rebuilt
 * mark list to documentWithVisibleMarks. editMarkedLine is the narrow route: it swaps a single
 * block and gives nullopt when the result might differ from the full edit. The clipboard and
 * formatting functions use the same view of text and marks. Throughout, a mark list holds one
 * entry per UTF-16 code unit, so text and marks must grow and shrink together.
 */
#include <algorithm>
#include <unordered_map>

#include "app/editor/editable_text.h"
#include "app/editor/editable_text_internal.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"

namespace corvadel::app {

using namespace detail;

namespace {

// markSelectedText throws kUnsupportedMark for a key outside this list, so a new kind of mark has
// to be added here before it can be set.
bool isMarkKey(std::string_view key) {
  return key == mark_keys::bold || key == mark_keys::italic || key == mark_keys::underline ||
         key == mark_keys::strike || key == mark_keys::link || key == mark_keys::size ||
         key == mark_keys::color || key == mark_keys::highlight;
}

// The marks an inserted code unit takes from around the edit at [i, old - j).
MarkList::Id inheritedMarks(const MarkedText& old, std::size_t i, std::size_t j) {
  const std::u16string& text = old.text;
  std::size_t removed = text.size() - i - j;
  // An insertion continues the unit before it, and so does a removal that begins at a line feed.
  // At the start of a line there is nothing to continue, so the unit after is used, and an empty
  // line gives no marks. Typing at offset 2 of "ab" takes the marks of "b"; typing at offset 0
  // takes those of "a".
  if (removed == 0 || i == text.size() || text[i] == u'\n') {
    if (i == 0 || text[i - 1] == u'\n') {
      if (i == text.size() || text[i] == u'\n') return MarkList::kEmpty;
      return old.marks.idAt(i);
    }
    return old.marks.idAt(i - 1);
  }
  // Replaced text takes the marks of the first unit it replaces, not of the unit before the
  // selection.
  return old.marks.idAt(i);
}

// Where the field's text changed: the lengths [i] of the common start and
// [j] of the common end, the selection before the change placing an edit
// among repeated characters.
std::pair<std::size_t, std::size_t> editRegion(std::u16string_view oldText, std::u16string_view newText,
                                               std::ptrdiff_t caret, std::ptrdiff_t previousSelectionEnd,
                                               std::ptrdiff_t previousSelectionStart) {
  const std::size_t oldLength = oldText.size();
  const std::size_t newLength = newText.size();

  std::size_t i = 0;
  const std::size_t shorter = std::min(oldLength, newLength);
  while (i < shorter && oldText[i] == newText[i]) ++i;
  // Two characters can share their high surrogate and differ only in the low one. Stepping back
  // one unit keeps the region from cutting such a pair in half.
  if (insideSurrogatePair(oldText, i) || insideSurrogatePair(newText, i)) --i;

  // The end may only use what the start left over. For "aaa" to "aa" the start takes i = 2, so j
  // stays 0; without the bound both would claim the same units and the lengths would no longer add
  // up.
  std::size_t j = 0;
  while (j < shorter - i && oldText[oldLength - 1 - j] == newText[newLength - 1 - j]) ++j;
  if (insideSurrogatePair(oldText, oldLength - j) || insideSurrogatePair(newText, newLength - j)) {
    --j;
  }

  // The selection before the change places an edit among repeated characters.
  const std::ptrdiff_t delta =
      static_cast<std::ptrdiff_t>(newLength) - static_cast<std::ptrdiff_t>(oldLength);
  std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> hint;
  const std::ptrdiff_t s0 = previousSelectionStart;
  const std::ptrdiff_t e0 = previousSelectionEnd;
  // A selection that is reversed, negative or past the old text gives no hint, and the plain
  // comparison above stands.
  if (s0 >= 0 && e0 >= s0 && e0 <= static_cast<std::ptrdiff_t>(oldLength)) {
    if (s0 != e0) {
      hint.emplace(s0, e0);
    } else if (delta >= 0) {
      hint.emplace(s0, s0);
    } else if (caret == s0 + delta) {
      // The caret tells the two kinds of deletion apart. With the old caret at 5 and delta -1, a
      // new caret at 4 means unit [4, 5) went, as with backspace; a new caret still at 5 means [5,
      // 6) went, as with forward delete.
      hint.emplace(s0 + delta, s0);
    } else if (caret == s0) {
      hint.emplace(s0, s0 - delta);
    }
  }
  if (hint) {
    auto [s, e] = *hint;
    // The edit replaces [s, e) of the old text by [s, e2) of the new one, because everything after
    // it moves by delta.
    std::ptrdiff_t e2 = e + delta;
    bool usable = s >= 0 && e <= static_cast<std::ptrdiff_t>(oldLength) && s <= e;
    // The earlier range tests must come first: they short-circuit, so a negative offset is never
    // cast to an unsigned one.
    usable = usable && !insideSurrogatePair(oldText, static_cast<std::size_t>(s)) &&
             !insideSurrogatePair(oldText, static_cast<std::size_t>(e));
    usable = usable && e2 >= s && e2 <= static_cast<std::ptrdiff_t>(newLength);
    if (usable) {
      auto su = static_cast<std::size_t>(s);
      auto eu = static_cast<std::size_t>(e);
      auto e2u = static_cast<std::size_t>(e2);
      // The hint counts only if the texts agree on both sides of it. For "aaa" to "aa" with the
      // caret going from 1 to 0, the hint is [0, 1) with e2 = 0; "aa" follows in both texts, so i
      // = 0 and j = 2 replace the compared 2 and 0, and the first "a" is the one removed.
      usable = !insideSurrogatePair(newText, su) && !insideSurrogatePair(newText, e2u) &&
               std::u16string_view(oldText).substr(0, su) ==
                   std::u16string_view(newText).substr(0, su) &&
               std::u16string_view(oldText).substr(eu) == std::u16string_view(newText).substr(e2u);
      if (usable) {
        i = su;
        j = oldLength - eu;
      }
    }
  }
  return {i, j};
}

}  // namespace

// Offsets and marks are read in the coordinates of previousFieldText when its lines hold the
// document's contents, otherwise in those of the document's own rendering. An unchanged text
// returns the document before any rebuilding.
NoteDocument editMarkedDocument(const NoteDocument& document, std::u16string_view previousFieldText,
                                std::u16string_view rawNewText, std::ptrdiff_t caret,
                                std::ptrdiff_t previousSelectionEnd,
                                std::ptrdiff_t previousSelectionStart) {
  if (rawNewText == previousFieldText) return document;
  const MarkedText rendering = renderMarked(document);
  std::optional<MarkedText> field = fieldView(rendering, previousFieldText);
  const MarkedText& old = field ? *field : rendering;
  if (rawNewText == old.text) return document;
  std::u16string newText = rawNewText.find(u'\r') == std::u16string_view::npos
                               ? std::u16string(rawNewText)
                               : normalizeLineBreaks(rawNewText);
  // Only line markers changed (a list or line style set over several lines,
  // say): every content keeps its own marks, which one edit region could not.
  if (std::optional<MarkedText> markersOnly = fieldView(rendering, newText)) {
    return documentWithVisibleMarks(newText, markersOnly->marks, document);
  }
  const std::u16string& oldText = old.text;
  const std::size_t oldLength = oldText.size();
  const std::size_t newLength = newText.size();
  const auto [i, j] = editRegion(oldText, newText, caret, previousSelectionEnd, previousSelectionStart);

  MarkList::Id inherited = inheritedMarks(old, i, j);
  // A copy of the old list shares its table, so its ids can be copied as they are.
  MarkList next = old.marks;
  // The new list is the kept start, the inserted units and the kept end: i + (newLength - j - i) +
  // j = newLength entries. Inserted line feeds get no marks, so a mark is not carried by the break
  // itself.
  next.resize(i);
  for (std::size_t k = i; k < newLength - j; ++k) {
    next.appendId(newText[k] == u'\n' ? MarkList::kEmpty : inherited);
  }
  next.appendRange(old.marks, oldLength - j, oldLength);
  return documentWithVisibleMarks(newText, next, document);
}

// Does the edit by replacing one block, and returns its index with the document. Each nullopt
// means that this shortcut does not apply, not that the edit is invalid. The checks are there to
// keep the result equal to the full computation, so loosening one can make the two disagree.
std::optional<LineEdit> editMarkedLine(const NoteDocument& document, std::u16string_view oldText,
                                       std::u16string_view newText, std::ptrdiff_t caret,
                                       std::ptrdiff_t previousSelectionEnd, std::ptrdiff_t previousSelectionStart) {
  // A carriage return needs line break normalization, which would shift the offsets used below.
  if (newText == oldText || newText.find(u'\r') != std::u16string_view::npos) return std::nullopt;
  const std::vector<NoteBlock>& blocks = document.blocks();
  const std::vector<std::u16string_view> lines = splitLines(oldText);
  // Equal counts also make the shared index into lines and blocks valid in the loop below.
  if (lines.size() != blocks.size() || lines.size() > kMaxEditableLines) return std::nullopt;
  // Every line must be its block exactly as the full computation would
  // rebuild it (kind, tick, content, runs already joined), or that
  // computation would change more than the edited block.
  std::vector<EditableLine> parsed;
  parsed.reserve(lines.size());
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const NoteBlock& block = blocks[l];
    parsed.push_back(parseEditableLine(lines[l]));
    const EditableLine& line = parsed.back();
    if (line.kind != block.kind()) return std::nullopt;
    if (line.kind == NoteBlockKind::checklist && line.checked.value_or(false) != block.checked().value_or(false)) {
      return std::nullopt;
    }
    std::size_t at = 0;
    const std::vector<NoteRun>& runs = block.runs();
    for (std::size_t r = 0; r < runs.size(); ++r) {
      // runsOfContent joins neighbours with equal marks, so a block with empty or unjoined runs
      // would come out of a rebuild with different runs.
      if (runs[r].text().empty() || (r > 0 && sameMarks(runs[r - 1].marks(), runs[r].marks()))) return std::nullopt;
      const std::u16string piece = text::toUtf16(runs[r].text());
      // Each earlier piece matched in full, so `at` is at most the content's length and substr
      // cannot throw.
      if (line.content.substr(at, piece.size()) != piece) return std::nullopt;
      at += piece.size();
    }
    if (at != line.content.size()) return std::nullopt;
  }

  const auto [i, j] = editRegion(oldText, newText, caret, previousSelectionEnd, previousSelectionStart);
  const std::size_t oldEnd = oldText.size() - j;
  const std::size_t newEnd = newText.size() - j;
  // With no line feed removed or inserted, the line count stays the same and the whole edit lies
  // in one line.
  if (oldText.substr(i, oldEnd - i).find(u'\n') != std::u16string_view::npos ||
      newText.substr(i, newEnd - i).find(u'\n') != std::u16string_view::npos) {
    return std::nullopt;
  }
  std::size_t k = 0;
  std::size_t lineStart = 0;
  while (lineStart + lines[k].size() < i) lineStart += lines[k++].size() + 1;
  const EditableLine& before = parsed[k];
  // An edit that touches the marker can change the line's kind, so only edits within the content
  // go on.
  if (i < lineStart + before.prefix) return std::nullopt;

  // Only this line changed length, by newEnd - oldEnd. The string must outlive `after`, whose
  // content is a view into it.
  std::u16string lineText(newText.substr(lineStart, lines[k].size() + newEnd - oldEnd));
  replaceLoneSurrogates(lineText);
  const EditableLine after = parseEditableLine(lineText);
  // Typing within the content can still complete a marker, such as the space after "1." at the
  // start of a line, so the parsed result is compared and not just the position of the edit.
  if (after.kind != before.kind || after.checked != before.checked || after.prefix != before.prefix ||
      std::u16string_view(lineText).substr(0, after.prefix) != lines[k].substr(0, before.prefix) ||
      after.content == before.content) {
    return std::nullopt;
  }
  // Block ids go to lines by equal text first: a later line with the old or
  // the new text would take this block's id.
  for (std::size_t l = k + 1; l < lines.size(); ++l) {
    if (parsed[l].content == before.content || parsed[l].content == after.content) return std::nullopt;
  }

  // The line's marks in the field's offsets, then as the full computation edits them.
  MarkedText line;
  line.text = std::u16string(lines[k]);
  // The marker takes up units in the line but has no run in the block, so it gets empty entries to
  // keep marks and text aligned.
  line.marks.appendId(MarkList::kEmpty, before.prefix);
  for (const NoteRun& run : blocks[k].runs()) line.marks.append(run.marks(), text::utf16Length(run.text()));
  const std::size_t from = i - lineStart;
  const std::size_t to = oldEnd - lineStart;
  // The single line gives the same answer as the full text would, since inheritedMarks treats the
  // text's start and end like a neighbouring line feed.
  const MarkList::Id inherited = inheritedMarks(line, from, line.text.size() - to);
  MarkList marks = line.marks;
  marks.resize(from);
  marks.appendId(inherited, newEnd - i);
  marks.appendRange(line.marks, to, line.text.size());

  std::optional<bool> checked;
  if (after.kind == NoteBlockKind::checklist) checked = after.checked.value_or(false);
  std::vector<NoteBlock> edited = blocks;
  // Keeping the id makes this the same block to whoever tracks blocks by id.
  edited[k] = NoteBlock(blocks[k].id(), after.kind, runsOfContent(after.content, marks, after.prefix), checked);
  return LineEdit{NoteDocument(std::move(edited)), k};
}

// For a field that shows exactly the document's rendering, which then serves as the previous text.
NoteDocument editMarkedDocument(const NoteDocument& document, std::u16string_view newText,
                                std::ptrdiff_t caret, std::ptrdiff_t previousSelectionEnd,
                                std::ptrdiff_t previousSelectionStart) {
  std::u16string rendering = editableText(document);
  return editMarkedDocument(document, rendering, newText, caret, previousSelectionEnd,
                            previousSelectionStart);
}

NoteDocument replaceVisibleWithMarks(const NoteDocument& document, std::ptrdiff_t start,
                                     std::ptrdiff_t end, std::u16string_view text,
                                     const MarkList& marks,
                                     std::optional<std::u16string_view> fieldText) {
  MarkedText old = markedView(document, fieldText);
  const auto length = static_cast<std::ptrdiff_t>(old.text.size());
  // `marks` must have one entry per unit of `text`, and carriage returns are refused because
  // normalizing them would break that match. An empty range is allowed and inserts.
  if (start < 0 || start > end || end > length || text.find(u'\r') != std::u16string_view::npos ||
      marks.size() != text.size() ||
      insideSurrogatePair(old.text, static_cast<std::size_t>(start)) ||
      insideSurrogatePair(old.text, static_cast<std::size_t>(end))) {
    throw FormatError(kInvalidReplacement);
  }
  auto s = static_cast<std::size_t>(start);
  auto e = static_cast<std::size_t>(end);
  std::u16string newText = old.text.substr(0, s);
  newText += text;
  newText += std::u16string_view(old.text).substr(e);
  MarkList newMarks = old.marks;
  // Replacing [1, 3) of "abcd" by "X" keeps 1 entry, adds 1 and keeps 1, matching the 3 units of
  // "aXd".
  newMarks.resize(s);
  newMarks.appendRange(marks, 0, marks.size());
  newMarks.appendRange(old.marks, e, old.text.size());
  return documentWithVisibleMarks(newText, newMarks, document);
}

// Sets `key` to `value` over the range, or removes it when there is no value. Only marks change;
// the text goes on as it was.
NoteDocument markSelectedText(const NoteDocument& document, std::ptrdiff_t start, std::ptrdiff_t end,
                              std::string_view key, std::optional<MarkValue> value,
                              std::optional<std::u16string_view> fieldText) {
  if (!isMarkKey(key)) throw FormatError(kUnsupportedMark);
  MarkedText view = markedView(document, fieldText);
  const auto length = static_cast<std::ptrdiff_t>(view.text.size());
  if (start < 0 || end > length || start >= end) throw FormatError(kSelectText);
  auto s = static_cast<std::size_t>(start);
  auto e = static_cast<std::size_t>(end);
  if (insideSurrogatePair(view.text, s) || insideSurrogatePair(view.text, e)) {
    throw FormatError(kSelectComplete);
  }
  // Each distinct map in the range is changed once.
  std::unordered_map<MarkList::Id, MarkList::Id> changed;
  MarkList marks = view.marks;
  MarkList result = view.marks;
  // `result` is cut back and rebuilt while `marks` stays whole to read from. Both come from one
  // list and share its table, so an id read from one fits the other.
  result.resize(s);
  for (std::size_t k = s; k < e; ++k) {
    MarkList::Id id = marks.idAt(k);
    // Units outside the contents, such as list markers, keep the marks they have.
    if (!view.content[k]) {
      result.appendId(id);
      continue;
    }
    auto found = changed.find(id);
    if (found == changed.end()) {
      // The map is copied because units outside the range may use the same id and must keep their
      // marks.
      NoteMarks copy = marks.mapOf(id);
      if (value) {
        copy.set(std::string(key), *value);
      } else {
        copy.erase(key);
      }
      found = changed.emplace(id, result.intern(copy)).first;
    }
    result.appendId(found->second);
  }
  result.appendRange(marks, e, marks.size());
  return documentWithVisibleMarks(view.text, result, document);
}

// True when every content unit in the range has the key, whatever its value. An invalid or empty
// range gives false, not an error.
bool selectionHasMark(const NoteDocument& document, std::ptrdiff_t start, std::ptrdiff_t end,
                      std::string_view key, std::optional<std::u16string_view> fieldText) {
  MarkedText view = markedView(document, fieldText);
  const auto length = static_cast<std::ptrdiff_t>(view.text.size());
  if (start < 0 || end > length || start >= end) return false;
  // Without this flag, a range holding only marker units would count as marked.
  bool seen = false;
  for (auto k = static_cast<std::size_t>(start); k < static_cast<std::size_t>(end); ++k) {
    if (!view.content[k]) continue;
    if (!view.marks[k].contains(key)) return false;
    seen = true;
  }
  return seen;
}

}  // namespace corvadel::app
