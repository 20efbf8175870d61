// What the memo body field paints, worked out from its text and marks alone:
// the role of every code unit (markers drawn as icons, hidden heading
// markers, heading lines, ticked items) and, per line, the stretches of equal
// field tags. The GTK binding applies these plans to its buffer; keeping them
// here lets an incremental repaint be compared with a full one. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/editable_text.h"

namespace corvadel::app {

// One per UTF-16 code unit of the field's text.
enum class CharRole : std::uint8_t {
  text = 0,            // text with its marks
  checkedContent = 1,  // content of a "☑ " line: struck through and faded
  checkbox = 2,        // first character of a "☐ " or "☑ " line: a checkbox icon
  bullet = 3,          // first character of a "• " line: a bullet icon
  hiddenMarker = 4,    // first character of a heading or subheading line: not shown
  heading = 5,         // rest of a heading line
  subheading = 6,      // rest of a subheading line
};

std::vector<CharRole> markedTextRoles(std::u16string_view text);

// The colour names of "color" and "highlight" marks, in tag order.
inline constexpr std::array<std::string_view, 5> kMarkColorNames{"plum", "coral", "green", "blue", "amber"};

// The field's fixed tag table, in priority order (a later tag wins where two
// set the same property): size and colour beat the heading shape, the
// combined ticked-and-coloured tags beat both the plain colour and the fade.
enum FieldTag : std::uint8_t {
  kTagHeading,
  kTagSubheading,
  kTagMarker,  // the character under a bullet or checkbox icon
  kTagHidden,
  kTagBold,
  kTagItalic,
  kTagUnderline,
  kTagStrike,
  kTagLink,
  kTagChecked,  // a ticked item's text without a colour mark
  kTagSizeSmall,
  kTagSizeLarge,
  kTagColorFirst,
  kTagCheckedColorFirst = kTagColorFirst + kMarkColorNames.size(),
  kTagHighlightFirst = kTagCheckedColorFirst + kMarkColorNames.size(),
  kFieldTagCount = kTagHighlightFirst + kMarkColorNames.size(),
};

using FieldTagSet = std::uint32_t;
static_assert(kFieldTagCount <= 32);

// The tag names, for reading a buffer back.
std::string_view fieldTagName(FieldTag tag);

// The tags of one code unit that carries `marks`, with the ticked flag of
// its line's content.
FieldTagSet tagsForMarks(const NoteMarks& marks, bool checked);

// A stretch [start, end) of one line (line offsets in code units) with one
// non-empty tag set.
struct TagSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  FieldTagSet tags = 0;
  bool operator==(const TagSpan&) const = default;
};

// One line of the field (without its line feed) as painted.
struct PaintedLine {
  std::u16string text;
  std::vector<TagSpan> spans;
  bool operator==(const PaintedLine&) const = default;
};

// The lines of `text` split at "\n" with their spans. `marks` is one map per
// code unit of `text`, or null to paint without marks (markers, headings and
// ticked items still show: roles come from the text).
std::vector<PaintedLine> paintLines(std::u16string_view text, const MarkList* marks);

// The same for one line that starts at `offset` of `marks`' text.
PaintedLine paintLine(std::u16string_view line, const MarkList* marks, std::size_t offset);

}  // namespace corvadel::app
