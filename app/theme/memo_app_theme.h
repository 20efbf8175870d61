// Application themes built from token sets. A theme is what the application
// root hands to every view: the standard colour roles, the text theme, the
// default fonts and, as its only extension, the token set itself, which views
// read through `MemoTokensX::memo`. Every builder call makes a new theme.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/theme/memo_tokens.h"

namespace corvadel::theme {

// The colour roles a theme sets; a role left empty keeps the toolkit's default.
struct ColorScheme {
  Brightness brightness = Brightness::light;
  std::optional<Color> primary;
  std::optional<Color> onPrimary;
  std::optional<Color> secondary;
  std::optional<Color> onSecondary;
  std::optional<Color> error;
  std::optional<Color> onError;
  std::optional<Color> surface;
  std::optional<Color> onSurface;
  std::optional<Color> outline;
  bool operator==(const ColorScheme&) const = default;
};

// The text roles a theme sets; a role left empty keeps the toolkit's default.
struct TextTheme {
  std::optional<TextStyle> displayLarge;
  std::optional<TextStyle> displayMedium;
  std::optional<TextStyle> titleLarge;
  std::optional<TextStyle> titleMedium;
  std::optional<TextStyle> bodyLarge;
  std::optional<TextStyle> bodyMedium;
  std::optional<TextStyle> bodySmall;
  std::optional<TextStyle> labelLarge;
  std::optional<TextStyle> labelMedium;
  std::optional<TextStyle> labelSmall;
  bool operator==(const TextTheme&) const = default;
};

struct MemoTheme {
  ColorScheme colorScheme;
  Color scaffoldBackground;
  Color canvas;
  std::vector<std::string> fontFamilies;  // default family first, then its fallbacks
  TextTheme textTheme;
  std::vector<std::shared_ptr<const ThemeExtension>> extensions;
};

struct MemoTokensX {
  // The token set of a theme. A theme without one is a programming error: throws StateError.
  static const MemoTokens& memo(const MemoTheme& theme);
};

class MemoAppTheme {
 public:
  MemoAppTheme() = delete;

  static MemoTokens tokensOf(MemoStyle style, Brightness brightness);
  static MemoTheme softLight();
  static MemoTheme softDark();
  static MemoTheme signatureLight();
  static MemoTheme signatureDark();
  static MemoTheme of(MemoStyle style, Brightness brightness);
  static MemoTheme highContrast(MemoStyle style, Brightness brightness);
  // Black on white (light) or white on black (dark), keeping the set's layout tokens.
  static MemoTokens highContrastTokens(const MemoTokens& tokens);
  // The theme of one token set.
  static MemoTheme build(const MemoTokens& tokens);
};

}  // namespace corvadel::theme
