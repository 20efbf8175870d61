// The formats a user applies to memo text from the formatting pill, the
// memo context menu's format row and the shortcuts, with the label, the
// keys and the icon each of those shows for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvadel::app {

enum class FormatMark { bold, italic, underline, strikethrough, bulletList, numberedList, checklist, link, textStyle };

// Every mark, in its defined order.
const std::vector<FormatMark>& allFormatMarks();
// "bold", "bulletList", ...: the enum's own names.
std::string_view formatMarkName(FormatMark mark);
// "Bold", "Bulleted list", ...
std::string_view formatMarkLabel(FormatMark mark);
// "Ctrl B", ...; empty for textStyle, which has no keys.
std::string_view formatMarkKeys(FormatMark mark);
// The label, " · " and the keys; the label alone without keys.
std::string formatMarkTooltip(FormatMark mark);
// A symbolic icon name of the icon theme.
std::string_view formatMarkIcon(FormatMark mark);
// The bulleted, numbered and checklist marks.
bool isListMark(FormatMark mark);
// The document's mark key of bold, italic, underline and strikethrough; none otherwise.
std::optional<std::string_view> formatMarkKey(FormatMark mark);

}  // namespace corvadel::app
