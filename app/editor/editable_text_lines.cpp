/*
 * Works on single lines of an editable text, with no document involved. A raw caret offset is
 * clamped, widened to its line and parsed; formatEditableLine then writes the line back with
 * another marker, and checklistStateAt reports its tick. continueListOnNewline instead compares
 * the field's value before and after a typed line feed, and either continues the list or ends it.
 * No state is kept, and values that do not qualify come back unchanged.
 */
#include <algorithm>

#include "app/editor/editable_text.h"
#include "app/editor/editable_text_internal.h"

namespace corvadel::app {

using namespace detail;

namespace {

// Half-open range of a line; `end` is the offset of its line feed, which is not included, or the
// text's length.
struct LineSpan {
  std::size_t start;
  std::size_t end;
};

// The line holding `offset`: from after the last line feed before it to the
// next line feed or the end.
LineSpan lineAt(std::u16string_view text, std::size_t offset) {
  std::size_t start = 0;
  // At offset 0 the subtraction would wrap around and rfind would search the whole text.
  if (offset > 0) {
    std::size_t feed = text.rfind(u'\n', offset - 1);
    start = feed == std::u16string_view::npos ? 0 : feed + 1;
  }
  // A line feed belongs to the line it ends. In "ab\ncd", offset 2 gives [0, 2) and offset 3 gives
  // [3, 5).
  std::size_t feed = text.find(u'\n', offset);
  return {start, feed == std::u16string_view::npos ? text.size() : feed};
}

std::size_t clampOffset(std::u16string_view text, std::ptrdiff_t offset) {
  // Tested before the cast, which would turn -1 into a huge number and so into the end of the
  // text.
  if (offset < 0) return 0;
  return std::min(static_cast<std::size_t>(offset), text.size());
}

// The decimal number one above `digits`, however long, without the leading
// zeros the typed number may have had ("007" gives "8").
std::u16string nextNumber(std::u16string_view digits) {
  // For all zeros nothing is found, the length is used instead, and the empty rest becomes "1"
  // below.
  std::u16string out(digits.substr(std::min(digits.find_first_not_of(u'0'), digits.size())));
  std::size_t k = out.size();
  while (k > 0) {
    --k;
    // A 9 turns to 0 and carries to the left: "199" becomes "200". Working on the digits avoids
    // overflow for any length.
    if (out[k] == u'9') {
      out[k] = u'0';
    } else {
      ++out[k];
      return out;
    }
  }
  // Reached when the carry runs off the front, as "99" leaves "00" and gives "100".
  return u"1" + out;
}

}  // namespace

FormattedLine formatEditableLine(std::u16string_view text, std::ptrdiff_t rawOffset,
                                 NoteBlockKind kind, std::optional<bool> checked) {
  std::size_t offset = clampOffset(text, rawOffset);
  LineSpan span = lineAt(text, offset);
  EditableLine line = parseEditableLine(text.substr(span.start, span.end - span.start));
  std::optional<bool> flag;
  if (kind == NoteBlockKind::checklist) flag = checked.value_or(false);
  std::u16string rendered;
  renderEditableLine(rendered, line.content, kind, flag);
  // The marker comes before the content, so what the rendered line has beyond the content is the
  // new marker's length.
  std::size_t newPrefix = rendered.size() - line.content.size();
  std::ptrdiff_t into = static_cast<std::ptrdiff_t>(offset) - static_cast<std::ptrdiff_t>(span.start) -
                        static_cast<std::ptrdiff_t>(line.prefix);
  // Keeps the caret at the same place in the content. With the line at 10 and an old prefix of 2,
  // offset 14 gives 2, while offset 11, inside the old marker, gives -1 and is moved to the
  // content's start.
  into = std::clamp<std::ptrdiff_t>(into, 0, static_cast<std::ptrdiff_t>(line.content.size()));
  FormattedLine out;
  out.text = std::u16string(text.substr(0, span.start));
  out.text += rendered;
  out.text += text.substr(span.end);
  out.caret = span.start + newPrefix + static_cast<std::size_t>(into);
  return out;
}

std::optional<bool> checklistStateAt(std::u16string_view text, std::ptrdiff_t rawOffset) {
  std::size_t offset = clampOffset(text, rawOffset);
  LineSpan span = lineAt(text, offset);
  EditableLine line = parseEditableLine(text.substr(span.start, span.end - span.start));
  if (line.kind != NoteBlockKind::checklist) return std::nullopt;
  return line.checked;
}

EditableValue continueListOnNewline(const EditableValue& oldValue, const EditableValue& newValue) {
  const TextSelection& selection = newValue.selection;
  if (!selection.isValid() || !selection.isCollapsed() || selection.base <= 0) return newValue;
  const std::u16string& text = newValue.text;
  auto p = static_cast<std::size_t>(selection.base);
  // Only a change of exactly one line feed, just before the caret, counts as a typed newline;
  // pastes and other edits pass through.
  if (text.size() != oldValue.text.size() + 1 || p > text.size() || text[p - 1] != u'\n') {
    return newValue;
  }
  if (std::u16string_view(text).substr(0, p - 1) != std::u16string_view(oldValue.text).substr(0, p - 1) ||
      std::u16string_view(text).substr(p) != std::u16string_view(oldValue.text).substr(p - 1)) {
    return newValue;
  }
  std::size_t lineStart = 0;
  if (p > 1) {
    // The search starts at p - 2 to skip the line feed just typed at p - 1.
    std::size_t feed = text.rfind(u'\n', p - 2);
    lineStart = feed == std::u16string::npos ? 0 : feed + 1;
  }
  std::u16string_view line = std::u16string_view(text).substr(lineStart, p - 1 - lineStart);
  std::size_t markerLength = 0;
  std::u16string continuation;
  if (line.size() >= 2 && line[1] == u' ' &&
      (line[0] == kBulletChar || line[0] == kBoxChar || line[0] == kTickedChar)) {
    markerLength = 2;
    // A ticked item is continued by an unticked one.
    continuation = line[0] == kTickedChar ? std::u16string{kBoxChar, u' '}
                                          : std::u16string(line.substr(0, 2));
  } else if (std::size_t ordered = orderedMarkerLength(line); ordered > 0) {
    markerLength = ordered;
    // The last two units of the marker are ". ", so "12. " yields "12" and continues with "13. ".
    continuation = nextNumber(line.substr(0, ordered - 2)) + u". ";
  } else {
    return newValue;
  }
  EditableValue out;
  // Both the marker and the typed line feed go: "• " plus a newline becomes an empty line with the
  // caret at its start.
  if (line.size() == markerLength) {
    // An empty item ends the list.
    out.text = text.substr(0, lineStart) + text.substr(p);
    out.selection = TextSelection::collapsed(static_cast<std::ptrdiff_t>(lineStart));
  } else {
    out.text = text.substr(0, p) + continuation + text.substr(p);
    out.selection = TextSelection::collapsed(static_cast<std::ptrdiff_t>(p + continuation.size()));
  }
  return out;
}

}  // namespace corvadel::app
