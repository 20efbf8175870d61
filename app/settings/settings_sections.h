// What the settings screen shows that needs no window: its sections, the
// shortcut table and the positions of the text-size slider.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvadel::settings {

// In the order of the side list and the chips.
enum class SettingsSection { general, appearance, notes, reminders, sync, shortcuts, about };

const std::vector<SettingsSection>& allSettingsSections();
// The value's name, as in the keys "settings-section-" and "settings-nav-" plus the name.
std::string_view settingsSectionName(SettingsSection section);
// "General", "Appearance", "Notes & editing", …
std::string_view settingsSectionLabel(SettingsSection section);
// A symbolic icon name of the desktop's icon theme.
std::string_view settingsSectionIcon(SettingsSection section);

struct ShortcutRow {
  std::string_view group;
  std::string_view action;
  std::string_view keys;
};
// The rows to show, in table order; without `desktop` the rows and the group
// that need memo windows and the global shortcut are left out.
std::vector<ShortcutRow> shortcutRows(bool desktop);
// The distinct groups of `rows`, in order of first appearance.
std::vector<std::string_view> shortcutGroups(const std::vector<ShortcutRow>& rows);

// The text-size slider: nine positions 0 … 8 from 0.9 to 1.3.
inline constexpr int kTextScaleSteps = 8;
double textScaleAtPosition(int position);
// The nearest position of a scale, clamped to the slider's range.
int textScalePosition(double scale);
// "110 %": the scale × 100, rounded to a whole number.
std::string textScaleLabel(double scale);
// "110 percent", what assistive technology reads.
std::string textScaleSpoken(double scale);

}  // namespace corvadel::settings
