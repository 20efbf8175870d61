/*
 * Holds the settings screen's fixed data and the arithmetic of its text-size slider, without
 * touching a widget. Section texts come from one table indexed by the enum value. Shortcut rows
 * are filtered from a second table, and the group headings are derived from the rows passed in, so
 * a group whose rows were all filtered out leaves no empty heading. The slider functions convert
 * between whole positions and scale factors in both directions. The views in both tables point at
 * string literals, which last as long as the program.
 */
#include "app/settings/settings_sections.h"

#include <algorithm>
#include <cmath>

#include "app/settings/appearance_preferences.h"

namespace corvadel::settings {
namespace {

struct SectionInfo {
  std::string_view name;
  std::string_view label;
  std::string_view icon;
};

const SectionInfo& infoOf(SettingsSection section) {
  // The enum value is the index, so these rows must stay in the order of the enumerators: sync has
  // the value 4 and picks the fifth row.
  static const SectionInfo kInfo[] = {
      {"general", "General", "preferences-system-symbolic"},
      {"appearance", "Appearance", "applications-graphics-symbolic"},
      {"notes", "Notes & editing", "accessories-text-editor-symbolic"},
      {"reminders", "Reminders", "alarm-symbolic"},
      {"sync", "Sync & accounts", "emblem-synchronizing-symbolic"},
      {"shortcuts", "Keyboard shortcuts", "input-keyboard-symbolic"},
      {"about", "About", "help-about-symbolic"},
  };
  return kInfo[static_cast<int>(section)];
}

struct ShortcutEntry {
  ShortcutRow row;
  bool desktopOnly;
};

constexpr std::string_view kDesktopGroup = "Anywhere on the desktop";

const std::vector<ShortcutEntry>& shortcutTable() {
  static const std::vector<ShortcutEntry> kTable = {
      {{"Manager", "New memo", "Ctrl N"}, false},
      {{"Manager", "Search", "Ctrl K or Ctrl F"}, false},
      {{"Manager", "Clear search", "Esc"}, false},
      {{"Manager", "Reopen last closed memo", "Ctrl Shift T"}, false},
      {{"Manager", "Gather all memos", "Ctrl Shift G"}, true},
      {{"Memo", "Bold, italic, underline", "Ctrl B \u00B7 I \u00B7 U"}, false},
      {{"Memo", "Strikethrough", "Ctrl Shift X"}, false},
      {{"Memo", "Numbered, bulleted, checklist", "Ctrl Shift 7 \u00B7 8 \u00B7 9"}, false},
      {{"Memo", "Link", "Ctrl K"}, false},
      {{"Memo", "Open link", "Ctrl + click"}, false},
      {{"Memo", "Tick checklist item", "Ctrl Enter"}, false},
      {{"Memo", "Save now", "Ctrl S"}, false},
      {{"Memo", "Close memo", "Ctrl W"}, false},
      {{"Memo", "Keep on top", "Ctrl T"}, false},
      {{"Memo", "Remind me", "Ctrl R"}, false},
      {{"Memo", "Next color", "Ctrl Shift C"}, false},
      {{"Memo", "Print", "Ctrl P"}, false},
      {{"Memo", "Open manager", "Ctrl M"}, false},
      {{"Memo", "Move to Trash", "Ctrl Delete"}, false},
      {{"Memo", "Open the memo menu", "Shift F10"}, false},
      {{"Memo", "Resize", "Ctrl Alt Arrow keys"}, true},
      {{kDesktopGroup, "New memo", "Ctrl Shift N"}, true},
  };
  return kTable;
}

// With the range 0.9 to 1.3 and eight steps, one step is 0.05.
constexpr double kScaleStep = (AppearancePreferences::kMaxTextScale - AppearancePreferences::kMinTextScale) /
                              kTextScaleSteps;

}  // namespace

const std::vector<SettingsSection>& allSettingsSections() {
  static const std::vector<SettingsSection> kAll = {
      SettingsSection::general, SettingsSection::appearance, SettingsSection::notes, SettingsSection::reminders,
      SettingsSection::sync,    SettingsSection::shortcuts,  SettingsSection::about,
  };
  return kAll;
}

std::string_view settingsSectionName(SettingsSection section) { return infoOf(section).name; }
std::string_view settingsSectionLabel(SettingsSection section) { return infoOf(section).label; }
std::string_view settingsSectionIcon(SettingsSection section) { return infoOf(section).icon; }

std::vector<ShortcutRow> shortcutRows(bool desktop) {
  std::vector<ShortcutRow> rows;
  for (const ShortcutEntry& entry : shortcutTable()) {
    // Without the desktop, the row for the global shortcut goes, and as it is the only one of its
    // group, the group goes too.
    if (desktop || !entry.desktopOnly) rows.push_back(entry.row);
  }
  return rows;
}

std::vector<std::string_view> shortcutGroups(const std::vector<ShortcutRow>& rows) {
  std::vector<std::string_view> groups;
  for (const ShortcutRow& row : rows) {
    // The search covers all groups found so far, so rows of one group need not be adjacent to
    // yield a single heading.
    if (std::find(groups.begin(), groups.end(), row.group) == groups.end()) groups.push_back(row.group);
  }
  return groups;
}

double textScaleAtPosition(int position) {
  // Out-of-range positions land on the ends: -3 gives 0.9 and 12 gives 1.3, while 4 gives 1.1.
  position = std::clamp(position, 0, kTextScaleSteps);
  return AppearancePreferences::kMinTextScale + position * kScaleStep;
}

int textScalePosition(double scale) {
  // NaN would pass through the clamp and has no int value. The call with 1.0 is finite, so it
  // recurses just once and gives position 2.
  if (!std::isfinite(scale)) return textScalePosition(1.0);
  const double steps = std::round((scale - AppearancePreferences::kMinTextScale) / kScaleStep);
  // Clamped while still a double, because a huge scale would not fit an int. Within the range,
  // 1.12 is 4.4 steps and gives 4, and 1.13 is 4.6 steps and gives 5.
  return static_cast<int>(std::clamp(steps, 0.0, static_cast<double>(kTextScaleSteps)));
}

std::string textScaleLabel(double scale) {
  // Rounding matters because 1.15 * 100 comes out just below 115 in binary floating point; cutting
  // it off would show 114.
  return std::to_string(static_cast<long>(std::lround(scale * 100))) + " %";
}

std::string textScaleSpoken(double scale) {
  return std::to_string(static_cast<long>(std::lround(scale * 100))) + " percent";
}

}  // namespace corvadel::settings
