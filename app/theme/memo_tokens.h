// The design tokens every view draws with: colours, text styles, corner radii,
// shadows and spacing of one memo style in one brightness. Sets are plain
// immutable values; each generator builds a fresh one on every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvadel::theme {

// The six paper colours, in the order of every colour picker. Persisted by name.
enum class NoteColor { butter, peach, sage, sky, lilac, cloud };
inline constexpr NoteColor kDefaultNoteColor = NoteColor::butter;
const std::vector<NoteColor>& allNoteColors();
std::string_view noteColorName(NoteColor color);
// The colour with that exact name, or nothing; readers fall back to their own default.
std::optional<NoteColor> noteColorByName(std::string_view name);

// The two memo styles. Persisted by name.
enum class MemoStyle { soft, signature };
std::string_view memoStyleName(MemoStyle style);
std::optional<MemoStyle> memoStyleByName(std::string_view name);

enum class Brightness { light, dark };

enum class NotePalette { pastel, dark };

// An sRGB colour with an opacity from 0 to 1.
struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  double alpha = 1.0;

  // 0xRRGGBB with an opacity.
  static constexpr Color hex(std::uint32_t rgb, double alpha = 1.0) {
    return Color{static_cast<std::uint8_t>((rgb >> 16) & 0xFF), static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                 static_cast<std::uint8_t>(rgb & 0xFF), alpha};
  }
  static constexpr Color transparent() { return Color{0, 0, 0, 0.0}; }
  // Channel by channel; the result is clamped to valid channels.
  static Color lerp(const Color& a, const Color& b, double t);
  // "rgba(r,g,b,a)", the form GTK CSS and Pango colour parsing accept.
  std::string css() const;

  bool operator==(const Color&) const = default;
};

// One drop shadow. A blur and an offset of zero make a solid band of the spread.
struct Shadow {
  Color color;
  double offsetX = 0;
  double offsetY = 0;
  double blurRadius = 0;
  double spreadRadius = 0;

  static Shadow lerp(const Shadow& a, const Shadow& b, double t);
  bool operator==(const Shadow&) const = default;
};

// The four circular corner radii of a rounded rectangle.
struct Corners {
  double topLeft = 0;
  double topRight = 0;
  double bottomRight = 0;
  double bottomLeft = 0;

  static constexpr Corners all(double r) { return Corners{r, r, r, r}; }
  static Corners lerp(const Corners& a, const Corners& b, double t);
  bool operator==(const Corners&) const = default;
};

struct FontVariation {
  std::string axis;  // four-letter OpenType axis tag, e.g. "wght"
  double value = 0;
  bool operator==(const FontVariation&) const = default;
};

// One self-contained text style (nothing inherited from the surrounding style).
// Baseline is alphabetic and the extra line height is spread evenly above and
// below the text, which is how Pango applies a line height anyway.
struct TextStyle {
  std::vector<std::string> families;  // the family first, then its fallbacks
  double size = 14;                   // logical pixels
  int weight = 400;                   // 100..900
  std::optional<double> height;       // multiple of the size; absent: the font's own
  double letterSpacing = 0;           // logical pixels
  Color color = Color::hex(0x000000);
  std::vector<FontVariation> variations;

  // Numbers interpolate, the weight snaps to a hundred, families switch at one half,
  // variations interpolate when both sides name the same axes, else switch at one half.
  static TextStyle lerp(const TextStyle& a, const TextStyle& b, double t);
  TextStyle withColor(Color c) const;
  bool operator==(const TextStyle&) const = default;
};

struct MemoBrand {
  Color primary;
  Color secondary;
  Color tertiary;
  bool operator==(const MemoBrand&) const = default;
};

struct MemoColors {
  Color surface;        // window background
  Color panel;          // bars, navigation columns, dividers
  Color text;
  Color textSecondary;
  Color textMuted;
  Color outline;        // borders and hairlines
  Color accentSoft;     // translucent fill of selected rows, chips and buttons
  Color accent;
  Color onAccent;       // content drawn on the accent
  Color raised;         // cards, tiles, notices
  Color popover;        // menus and popovers
  Shadow focusRing;     // drawn around a focused card
  std::optional<Color> cardFill;  // body of a Signature card; Signature sets only
  bool operator==(const MemoColors&) const = default;
};

struct MemoStatusColors {
  Color success;
  Color warning;
  Color warningFill;
  Color error;
  Color errorFill;
  bool operator==(const MemoStatusColors&) const = default;
};

struct NoteSwatch {
  Color paper;
  Color ink;   // text on the paper
  Color edge;  // darker edge, e.g. the ring of a chosen swatch
  std::optional<Color> tab;  // the Signature tab; absent means the paper colour
  Color tabOrPaper() const { return tab.value_or(paper); }
  bool operator==(const NoteSwatch&) const = default;
};

struct MemoType {
  TextStyle display;
  TextStyle title;
  TextStyle heading;          // memo card title
  TextStyle body;             // memo body
  TextStyle bodySmall;        // body of a compact card
  TextStyle bodyLarge;
  TextStyle label;
  TextStyle caption;          // status line
  TextStyle meta;             // small chips and readouts
  TextStyle overline;
  TextStyle blockHeading;     // heading paragraphs
  TextStyle blockSubheading;  // subheading paragraphs
  TextStyle runSmall;         // runs marked size small
  TextStyle runLarge;         // runs marked size large

  // The fourteen styles with their names, in declaration order.
  static const std::vector<std::pair<std::string_view, TextStyle MemoType::*>>& fields();
  bool operator==(const MemoType&) const = default;
};

struct MemoRadii {
  Corners card;
  Corners tile;
  Corners popover;
  Corners control;
  Corners pill;
  std::optional<Corners> miniCard;  // Soft only
  std::optional<Corners> tab;       // Signature only
  Corners miniCardOrTile() const { return miniCard.value_or(tile); }
  bool operator==(const MemoRadii&) const = default;
};

struct MemoShadows {
  std::vector<Shadow> tile;
  std::vector<Shadow> card;  // memo card while its window is active
  std::vector<Shadow> cardInactive;
  std::vector<Shadow> popover;
  std::vector<Shadow> modal;
  bool operator==(const MemoShadows&) const = default;
};

// Base of the values a theme carries beside its standard roles.
class ThemeExtension {
 public:
  virtual ~ThemeExtension() = default;
};

// One complete token set. Copies are independent values.
class MemoTokens : public ThemeExtension {
 public:
  MemoStyle style = MemoStyle::soft;
  Brightness brightness = Brightness::light;
  NotePalette palette = NotePalette::pastel;
  MemoBrand brand;
  MemoColors colors;
  MemoStatusColors status;
  std::map<NoteColor, NoteSwatch> swatches;  // all six colours, in NoteColor order
  MemoType type;
  MemoRadii radii;
  MemoShadows shadows;
  std::vector<double> spacing = fixedSpacing();
  std::map<std::string, Color> markColors;       // "plum", "coral", "green", "blue", "amber"
  std::map<std::string, Color> highlightColors;  // the same five names

  static const std::vector<double>& fixedSpacing();

  // The swatch of a paper colour; every set has all six, so a miss is a programming error
  // and throws std::out_of_range.
  const NoteSwatch& swatch(NoteColor color) const { return swatches.at(color); }

  // Animation step from this set towards `other`. Another kind of extension (or none)
  // gives this set unchanged. A fraction that is not a number counts as 1.
  MemoTokens lerp(const ThemeExtension* other, double t) const;
  MemoTokens copyWith(std::optional<MemoColors> colors = std::nullopt,
                      std::optional<std::map<NoteColor, NoteSwatch>> swatches = std::nullopt) const;

  bool operator==(const MemoTokens& o) const;
};

MemoTokens memoTokensSoftLight();
MemoTokens memoTokensSoftDark();
MemoTokens memoTokensSignatureLight();
MemoTokens memoTokensSignatureDark();

}  // namespace corvadel::theme
