/*
 * Keeps the texts and icon names of the format marks in one table, which the small accessors read
 * by enum value. The tooltip is put together from those accessors, while list membership and the
 * document keys are decided separately.
 */
#include "app/editor/format_mark.h"

#include <string>

namespace corvadel::app {
namespace {

struct MarkFacts {
  std::string_view name, label, keys, icon;
};

// The enum value is the row index, so rows must stay in enum order: link is 7 and reads the eighth
// row. A new mark needs its row at the same place.
const MarkFacts& factsOf(FormatMark mark) {
  static const MarkFacts facts[] = {
      {"bold", "Bold", "Ctrl B", "format-text-bold-symbolic"},
      {"italic", "Italic", "Ctrl I", "format-text-italic-symbolic"},
      {"underline", "Underline", "Ctrl U", "format-text-underline-symbolic"},
      {"strikethrough", "Strikethrough", "Ctrl Shift X", "format-text-strikethrough-symbolic"},
      {"bulletList", "Bulleted list", "Ctrl Shift 8", "view-list-bullet-symbolic"},
      {"numberedList", "Numbered list", "Ctrl Shift 7", "view-list-ordered-symbolic"},
      {"checklist", "Checklist", "Ctrl Shift 9", "checkbox-checked-symbolic"},
      {"link", "Link", "Ctrl K", "insert-link-symbolic"},
      {"textStyle", "Text style", "", "font-select-symbolic"},
  };
  return facts[static_cast<int>(mark)];
}

}  // namespace

// Built once on first use; the returned reference stays valid for the rest of the program. The
// formatting pill indexes its buttons by enum value and relies on this order.
const std::vector<FormatMark>& allFormatMarks() {
  static const std::vector<FormatMark> marks = {
      FormatMark::bold,         FormatMark::italic,    FormatMark::underline, FormatMark::strikethrough,
      FormatMark::bulletList,   FormatMark::numberedList, FormatMark::checklist, FormatMark::link,
      FormatMark::textStyle};
  return marks;
}

std::string_view formatMarkName(FormatMark mark) { return factsOf(mark).name; }
std::string_view formatMarkLabel(FormatMark mark) { return factsOf(mark).label; }
std::string_view formatMarkKeys(FormatMark mark) { return factsOf(mark).keys; }
std::string_view formatMarkIcon(FormatMark mark) { return factsOf(mark).icon; }

std::string formatMarkTooltip(FormatMark mark) {
  std::string out(formatMarkLabel(mark));
  // Bold gives "Bold · Ctrl B"; textStyle has empty keys and stays "Text style", without a
  // dangling separator.
  if (!formatMarkKeys(mark).empty()) out.append(" · ").append(formatMarkKeys(mark));
  return out;
}

bool isListMark(FormatMark mark) {
  return mark == FormatMark::bulletList || mark == FormatMark::numberedList || mark == FormatMark::checklist;
}

std::optional<std::string_view> formatMarkKey(FormatMark mark) {
  switch (mark) {
    case FormatMark::bold: return "bold";
    case FormatMark::italic: return "italic";
    case FormatMark::underline: return "underline";
    // Differs from the mark's name, "strikethrough", so the two strings are not interchangeable.
    case FormatMark::strikethrough: return "strike";
    // Lists, link and textStyle end here, and callers must handle the empty result.
    default: return std::nullopt;
  }
}

}  // namespace corvadel::app
