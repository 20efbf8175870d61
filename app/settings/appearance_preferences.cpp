/*
 * Keeps the appearance settings as a value, turns it into JSON and back, and stores that JSON in
 * one file. Loading goes through readAppearanceFile, strict parsing and fromJson; saving goes
 * through toJson and writeAppearanceFile, and FileAppearanceStore moves both to a background
 * thread. A bad version, style or theme mode rejects the whole record, while another bad field
 * only loses its own value. Each setting is listed separately in copyWith, fromJson, toJson,
 * operator== and hash, so a new one has to be added to all five.
 */
#include "app/settings/appearance_preferences.h"

#include <algorithm>

#include "app/settings/settings_file.h"
#include "core/support/async.h"
#include "core/support/errors.h"

namespace corvadel::settings {

namespace {

constexpr const char* kInvalidSettings = "Invalid appearance settings";
constexpr const char* kInvalidChoice = "Invalid appearance choice";

// Returns a pointer into `object`, valid only while that object lives unchanged; null means the
// key is absent. A key holding JSON null still gives a pointer, so callers test the type as well.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Missing or not a boolean: the default.
bool trueUnlessFalse(const Json& object, const char* key) {
  // Only a literal false turns the setting off; "off", 0 and null all read as true.
  const Json* v = member(object, key);
  return !(v && v->is_boolean() && !v->get<bool>());
}

// The mirror case for settings that are off by default: 1 and "true" read as false.
bool trueOnlyIfTrue(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Folds one field into the running hash. The shifts make each step depend on the seed so far, so
// two true flags do not cancel as they would under plain xor, and a zero value still changes a
// zero seed.
void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::string_view themeChoiceName(ThemeChoice choice) {
  switch (choice) {
    case ThemeChoice::system: return "system";
    case ThemeChoice::light: return "light";
    case ThemeChoice::dark: return "dark";
  }
  return "system";
}

// Exact, case-sensitive match against themeChoiceName, so "Dark" finds nothing. A new choice must
// join this list, or its name could be saved but not read back.
std::optional<ThemeChoice> themeChoiceByName(std::string_view name) {
  for (ThemeChoice c : {ThemeChoice::system, ThemeChoice::light, ThemeChoice::dark}) {
    if (themeChoiceName(c) == name) return c;
  }
  return std::nullopt;
}

const AppearancePreferences& AppearancePreferences::defaults() {
  static const AppearancePreferences d;
  return d;
}

AppearancePreferences AppearancePreferences::copyWith(const Changes& c) const {
  AppearancePreferences p = *this;
  if (c.style) p.style_ = *c.style;
  if (c.themeMode) p.themeMode_ = *c.themeMode;
  if (c.remindersEnabled) p.remindersEnabled_ = *c.remindersEnabled;
  if (c.textScale) p.textScale_ = *c.textScale;
  if (c.defaultColor) p.defaultColor_ = *c.defaultColor;
  if (c.highContrast) p.highContrast_ = *c.highContrast;
  if (c.continueLists) p.continueLists_ = *c.continueLists;
  if (c.pasteKeepsFormatting) p.pasteKeepsFormatting_ = *c.pasteKeepsFormatting;
  if (c.plainClickOpensLinks) p.plainClickOpensLinks_ = *c.plainClickOpensLinks;
  if (c.keepInTray) p.keepInTray_ = *c.keepInTray;
  if (c.checkForUpdates) p.checkForUpdates_ = *c.checkForUpdates;
  return p;
}

AppearancePreferences AppearancePreferences::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatError(kInvalidSettings);
  const Json* version = member(json, "version");
  // 1 and 1.0 both pass; "1" and true are not numbers and fail before get is called.
  if (!version || !version->is_number() || version->get<double>() != 1.0) throw FormatError(kInvalidSettings);

  const Json* style = member(json, "style");
  const Json* mode = member(json, "themeMode");
  std::optional<theme::MemoStyle> parsedStyle;
  std::optional<ThemeChoice> parsedMode;
  if (style && style->is_string()) parsedStyle = theme::memoStyleByName(style->get_ref<const std::string&>());
  if (mode && mode->is_string()) parsedMode = themeChoiceByName(mode->get_ref<const std::string&>());
  // Absent, wrongly typed and unknown values all leave the optional empty and end here.
  if (!parsedStyle || !parsedMode) throw FormatError(kInvalidChoice);

  AppearancePreferences p;
  p.style_ = *parsedStyle;
  p.themeMode_ = *parsedMode;
  p.remindersEnabled_ = trueUnlessFalse(json, "remindersEnabled");
  p.continueLists_ = trueUnlessFalse(json, "continueLists");
  p.checkForUpdates_ = trueUnlessFalse(json, "checkForUpdates");
  p.highContrast_ = trueOnlyIfTrue(json, "highContrast");
  p.pasteKeepsFormatting_ = trueOnlyIfTrue(json, "pasteKeepsFormatting");
  p.plainClickOpensLinks_ = trueOnlyIfTrue(json, "plainClickOpensLinks");
  p.keepInTray_ = trueOnlyIfTrue(json, "keepInTray");
  if (const Json* scale = member(json, "textScale"); scale && scale->is_number()) {
    // 2 becomes 1.3 and 0.5 becomes 0.9; a string does not get here and leaves the default 1.0.
    p.textScale_ = std::clamp(scale->get<double>(), kMinTextScale, kMaxTextScale);
  }
  if (const Json* color = member(json, "defaultColor"); color && color->is_string()) {
    p.defaultColor_ = theme::noteColorByName(color->get_ref<const std::string&>()).value_or(theme::kDefaultNoteColor);
  }
  return p;
}

Json AppearancePreferences::toJson() const {
  Json j = Json::object();
  j["version"] = 1;
  j["style"] = std::string(theme::memoStyleName(style_));
  j["themeMode"] = std::string(themeChoiceName(themeMode_));
  j["remindersEnabled"] = remindersEnabled_;
  j["textScale"] = textScale_;  // a double, so always written with a fraction ("1.0")
  j["defaultColor"] = std::string(theme::noteColorName(defaultColor_));
  j["highContrast"] = highContrast_;
  j["continueLists"] = continueLists_;
  j["pasteKeepsFormatting"] = pasteKeepsFormatting_;
  j["plainClickOpensLinks"] = plainClickOpensLinks_;
  j["keepInTray"] = keepInTray_;
  j["checkForUpdates"] = checkForUpdates_;
  return j;
}

bool AppearancePreferences::operator==(const AppearancePreferences& o) const {
  return style_ == o.style_ && themeMode_ == o.themeMode_ && remindersEnabled_ == o.remindersEnabled_ &&
         textScale_ == o.textScale_ && defaultColor_ == o.defaultColor_ && highContrast_ == o.highContrast_ &&
         continueLists_ == o.continueLists_ && pasteKeepsFormatting_ == o.pasteKeepsFormatting_ &&
         plainClickOpensLinks_ == o.plainClickOpensLinks_ && keepInTray_ == o.keepInTray_ &&
         checkForUpdates_ == o.checkForUpdates_;
}

std::size_t AppearancePreferences::hash() const noexcept {
  std::size_t seed = 0;
  combine(seed, static_cast<std::size_t>(style_));
  combine(seed, static_cast<std::size_t>(themeMode_));
  combine(seed, remindersEnabled_);
  // 0.0 and -0.0 are equal, so they must hash alike.
  combine(seed, textScale_ == 0.0 ? 0 : std::hash<double>{}(textScale_));
  combine(seed, static_cast<std::size_t>(defaultColor_));
  combine(seed, highContrast_);
  combine(seed, continueLists_);
  combine(seed, pasteKeepsFormatting_);
  combine(seed, plainClickOpensLinks_);
  combine(seed, keepInTray_);
  combine(seed, checkForUpdates_);
  return seed;
}

std::filesystem::path appearanceFileBeside(const std::filesystem::path& databaseFile) {
  return databaseFile.parent_path() / "appearance.json";
}

AppearancePreferences readAppearanceFile(const std::filesystem::path& path) {
  // Read outside the try, so file errors reach the caller; only a bad record turns into the
  // defaults.
  std::optional<std::string> text = readSettingsFile(path);
  if (!text) return AppearancePreferences::defaults();
  try {
    return AppearancePreferences::fromJson(parseJsonStrict(*text, kInvalidSettings));
  } catch (const FormatError&) {
    return AppearancePreferences::defaults();
  }
}

void writeAppearanceFile(const std::filesystem::path& path, const AppearancePreferences& preferences) {
  writeSettingsFile(path, writeCompact(preferences.toJson()));
}

Task<AppearancePreferences> FileAppearanceStore::load() {
  // The path is copied into the lambda, so the background thread does not touch the store's
  // member.
  auto read = [path = path_] { return readAppearanceFile(path); };
  co_return co_await runOnThread(executor_, std::move(read));
}

Task<void> FileAppearanceStore::save(AppearancePreferences preferences) {
  auto write = [path = path_, preferences] { writeAppearanceFile(path, preferences); };
  co_await runOnThread(executor_, std::move(write));
}

}  // namespace corvadel::settings
