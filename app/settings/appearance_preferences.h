// The user's appearance, editing and Manager settings shared by every window,
// and their file "appearance.json" beside the note database.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/theme/memo_tokens.h"
#include "core/support/executor.h"
#include "core/support/json.h"
#include "core/support/task.h"

namespace corvadel::settings {

// Follow the desktop's brightness, or force one. Persisted by name.
enum class ThemeChoice { system, light, dark };
std::string_view themeChoiceName(ThemeChoice choice);
std::optional<ThemeChoice> themeChoiceByName(std::string_view name);

class AppearancePreferences {
 public:
  // Every field absent keeps the current value.
  struct Changes {
    std::optional<theme::MemoStyle> style{};
    std::optional<ThemeChoice> themeMode{};
    std::optional<bool> remindersEnabled{};
    std::optional<double> textScale{};
    std::optional<theme::NoteColor> defaultColor{};
    std::optional<bool> highContrast{};
    std::optional<bool> continueLists{};
    std::optional<bool> pasteKeepsFormatting{};
    std::optional<bool> plainClickOpensLinks{};
    std::optional<bool> keepInTray{};
    std::optional<bool> checkForUpdates{};
  };

  static constexpr double kMinTextScale = 0.9;
  static constexpr double kMaxTextScale = 1.3;

  // The defaults: soft, system, reminders on, 1.0, butter, high contrast off, continue lists on,
  // paste with formatting off, single-click links off, keep in tray off, update checks on.
  AppearancePreferences() = default;
  static const AppearancePreferences& defaults();

  theme::MemoStyle style() const noexcept { return style_; }
  ThemeChoice themeMode() const noexcept { return themeMode_; }
  bool remindersEnabled() const noexcept { return remindersEnabled_; }
  double textScale() const noexcept { return textScale_; }
  theme::NoteColor defaultColor() const noexcept { return defaultColor_; }
  bool highContrast() const noexcept { return highContrast_; }
  bool continueLists() const noexcept { return continueLists_; }
  bool pasteKeepsFormatting() const noexcept { return pasteKeepsFormatting_; }
  bool plainClickOpensLinks() const noexcept { return plainClickOpensLinks_; }
  bool keepInTray() const noexcept { return keepInTray_; }
  bool checkForUpdates() const noexcept { return checkForUpdates_; }

  // Validates and clamps nothing.
  AppearancePreferences copyWith(const Changes& changes) const;

  // Raises FormatError "Invalid appearance settings" (not an object, version not 1) or
  // "Invalid appearance choice" (style or theme mode missing or unknown); every other
  // key falls back to its default on a wrong value.
  static AppearancePreferences fromJson(const Json& json);
  // The twelve keys, "version" first, in field order.
  Json toJson() const;

  bool operator==(const AppearancePreferences& other) const;
  std::size_t hash() const noexcept;

 private:
  theme::MemoStyle style_ = theme::MemoStyle::soft;
  ThemeChoice themeMode_ = ThemeChoice::system;
  bool remindersEnabled_ = true;
  double textScale_ = 1.0;
  theme::NoteColor defaultColor_ = theme::kDefaultNoteColor;
  bool highContrast_ = false;
  bool continueLists_ = true;
  bool pasteKeepsFormatting_ = false;
  bool plainClickOpensLinks_ = false;
  bool keepInTray_ = false;
  bool checkForUpdates_ = true;
};

// "appearance.json" in the folder of the database file.
std::filesystem::path appearanceFileBeside(const std::filesystem::path& databaseFile);

// Synchronous halves of the store; run them off the main thread.
// Missing file, malformed JSON and an invalid record give the defaults; a file that cannot
// be read or is not UTF-8 raises std::filesystem::filesystem_error.
AppearancePreferences readAppearanceFile(const std::filesystem::path& path);
// Compact JSON, replacing the file in one step; on failure the old file stays intact.
void writeAppearanceFile(const std::filesystem::path& path, const AppearancePreferences& preferences);

// Where the settings are kept. Called on the window's main thread; the file work
// runs elsewhere.
class AppearanceStore {
 public:
  virtual ~AppearanceStore() = default;
  virtual Task<AppearancePreferences> load() = 0;
  // Completes when the file is in place.
  virtual Task<void> save(AppearancePreferences preferences) = 0;
};

// The store over one file; it holds nothing but its path, so every load reads the
// file again and every save writes it whole. Each operation runs on a background
// thread and resumes on `executor`. The store and the executor must outlive the
// tasks they hand out.
class FileAppearanceStore final : public AppearanceStore {
 public:
  FileAppearanceStore(std::filesystem::path path, Executor& executor)
      : path_(std::move(path)), executor_(executor) {}

  const std::filesystem::path& path() const noexcept { return path_; }

  // As readAppearanceFile.
  Task<AppearancePreferences> load() override;
  // As writeAppearanceFile.
  Task<void> save(AppearancePreferences preferences) override;

 private:
  std::filesystem::path path_;
  Executor& executor_;
};

}  // namespace corvadel::settings

template <>
struct std::hash<corvadel::settings::AppearancePreferences> {
  std::size_t operator()(const corvadel::settings::AppearancePreferences& p) const noexcept { return p.hash(); }
};
