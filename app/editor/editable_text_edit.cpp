#include <algorithm>
#include <unordered_map>

#include "app/editor/editable_text.h"
#include "app/editor/editable_text_internal.h"
#include "core/support/errors.h"

namespace corvadel::app {

using namespace detail;

namespace {

bool isMarkKey(std::string_view key) {
  return key == mark_keys::bold || key == mark_keys::italic || key == mark_keys::underline ||
         key == mark_keys::strike || key == mark_keys::link || key == mark_keys::size ||
         key == mark_keys::color || key == mark_keys::highlight;
}

// The marks an inserted code unit takes from around the edit at [i, old - j).
MarkList::Id inheritedMarks(const MarkedText& old, std::size_t i, std::size_t j) {
  const std::u16string& text = old.text;
  std::size_t removed = text.size() - i - j;
  if (removed == 0 || i == text.size() || text[i] == u'\n') {
    if (i == 0 || text[i - 1] == u'\n') {
      if (i == text.size() || text[i] == u'\n') return MarkList::kEmpty;
      return old.marks.idAt(i);
    }
    return old.marks.idAt(i - 1);
  }
  return old.marks.idAt(i);
}

}  // namespace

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

  std::size_t i = 0;
  const std::size_t shorter = std::min(oldLength, newLength);
  while (i < shorter && oldText[i] == newText[i]) ++i;
  if (insideSurrogatePair(oldText, i) || insideSurrogatePair(newText, i)) --i;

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
  if (s0 >= 0 && e0 >= s0 && e0 <= static_cast<std::ptrdiff_t>(oldLength)) {
    if (s0 != e0) {
      hint.emplace(s0, e0);
    } else if (delta >= 0) {
      hint.emplace(s0, s0);
    } else if (caret == s0 + delta) {
      hint.emplace(s0 + delta, s0);
    } else if (caret == s0) {
      hint.emplace(s0, s0 - delta);
    }
  }
  if (hint) {
    auto [s, e] = *hint;
    std::ptrdiff_t e2 = e + delta;
    bool usable = s >= 0 && e <= static_cast<std::ptrdiff_t>(oldLength) && s <= e;
    usable = usable && !insideSurrogatePair(oldText, static_cast<std::size_t>(s)) &&
             !insideSurrogatePair(oldText, static_cast<std::size_t>(e));
    usable = usable && e2 >= s && e2 <= static_cast<std::ptrdiff_t>(newLength);
    if (usable) {
      auto su = static_cast<std::size_t>(s);
      auto eu = static_cast<std::size_t>(e);
      auto e2u = static_cast<std::size_t>(e2);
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

  MarkList::Id inherited = inheritedMarks(old, i, j);
  // A copy of the old list shares its table, so its ids can be copied as they are.
  MarkList next = old.marks;
  next.resize(i);
  for (std::size_t k = i; k < newLength - j; ++k) {
    next.appendId(newText[k] == u'\n' ? MarkList::kEmpty : inherited);
  }
  next.appendRange(old.marks, oldLength - j, oldLength);
  return documentWithVisibleMarks(newText, next, document);
}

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
  newMarks.resize(s);
  newMarks.appendRange(marks, 0, marks.size());
  newMarks.appendRange(old.marks, e, old.text.size());
  return documentWithVisibleMarks(newText, newMarks, document);
}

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
  result.resize(s);
  for (std::size_t k = s; k < e; ++k) {
    MarkList::Id id = marks.idAt(k);
    if (!view.content[k]) {
      result.appendId(id);
      continue;
    }
    auto found = changed.find(id);
    if (found == changed.end()) {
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

bool selectionHasMark(const NoteDocument& document, std::ptrdiff_t start, std::ptrdiff_t end,
                      std::string_view key, std::optional<std::u16string_view> fieldText) {
  MarkedText view = markedView(document, fieldText);
  const auto length = static_cast<std::ptrdiff_t>(view.text.size());
  if (start < 0 || end > length || start >= end) return false;
  bool seen = false;
  for (auto k = static_cast<std::size_t>(start); k < static_cast<std::size_t>(end); ++k) {
    if (!view.content[k]) continue;
    if (!view.marks[k].contains(key)) return false;
    seen = true;
  }
  return seen;
}

}  // namespace corvadel::app
