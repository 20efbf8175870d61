/*
 * Builds the four fixed token sets and supplies the name lookups, CSS colour text, copying,
 * comparison and blending that work on them. Each public generator calls the local `base`, which
 * fills in what depends on style and brightness alone, then assigns the colours and status colours
 * of its own set. Blending runs top down: `MemoTokens::lerp` hands each part to the `lerp` of its
 * value type, and those end in a few numeric helpers. The only shared state is a handful of
 * constant tables, built on first use and returned by reference. Many aggregates are filled by
 * position, so the field order in the header is part of the contract.
 */
#include "app/theme/memo_tokens.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvadel::theme {

namespace {

double lerpDouble(double a, double b, double t) { return a + (b - a) * t; }

// A fraction that is not a number behaves as the end of the animation.
double sane(double t) { return std::isnan(t) ? 1.0 : t; }

// Rounds to the nearest step, so 10 to 13 at 0.5 gives 11.5 and then 12.
std::uint8_t lerpChannel(std::uint8_t a, std::uint8_t b, double t) {
  double v = std::round(lerpDouble(a, b, t));
  // The clamp has to come before the cast, since converting an out-of-range double to an 8-bit
  // integer is undefined. A fraction beyond 1 gets here: 0 to 200 at 1.5 gives 300, stored as 255.
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The result is empty only when both sides are. Otherwise an empty side counts as transparent
// black, so empty to 0xFFFDF8 at 0.5 gives red 128, green 127, blue 124 and alpha 0.5.
std::optional<Color> lerpOptionalColor(const std::optional<Color>& a, const std::optional<Color>& b, double t) {
  if (!a && !b) return std::nullopt;
  return Color::lerp(a.value_or(Color::transparent()), b.value_or(Color::transparent()), t);
}

// An absent side counts as four square corners. Absent to a radius of 14 at 0.25 gives 3.5, and
// the result holds a value whenever either side does.
std::optional<Corners> lerpOptionalCorners(const std::optional<Corners>& a, const std::optional<Corners>& b,
                                           double t) {
  if (!a && !b) return std::nullopt;
  return Corners::lerp(a.value_or(Corners{}), b.value_or(Corners{}), t);
}

std::vector<Shadow> lerpShadows(const std::vector<Shadow>& a, const std::vector<Shadow>& b, double t) {
  std::vector<Shadow> out;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) out.push_back(Shadow::lerp(a[i], b[i], t));
  return out;
}

// Compares tags position by position and ignores the values. The same axes in another order count
// as different, because the caller pairs the entries by index.
bool sameAxes(const std::vector<FontVariation>& a, const std::vector<FontVariation>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].axis != b[i].axis) return false;
  }
  return true;
}

// ---- generated data -------------------------------------------------------

constexpr Color kBrandPrimary = Color::hex(0x2E1A47);
constexpr Color kBrandSecondary = Color::hex(0x9B74D1);
constexpr Color kBrandTertiary = Color::hex(0xFF7A59);

MemoBrand brand() { return MemoBrand{kBrandPrimary, kBrandSecondary, kBrandTertiary}; }

Shadow ring(Color c, double spread) { return Shadow{c, 0, 0, 0, spread}; }

// Shadow blur lengths are given as the length B of a CSS-style blur; the radius is B / 1.1547.
Shadow drop(Color c, double x, double y, double b, double spread) { return Shadow{c, x, y, b / 1.1547, spread}; }

// Takes neither style nor brightness, so all four sets carry equal shadows and blending between
// them leaves these lists unchanged. The third and fourth numbers are blur length and spread: the
// tile's 15 becomes a radius of about 12.99, and its spread of -10 shrinks the shape that casts
// the shadow.
MemoShadows shadows() {
  MemoShadows s;
  s.tile = {drop(Color::hex(0x3C2814, 0.32), 0, 6, 15, -10)};
  s.card = {drop(Color::hex(0x3C2814, 0.36), 0, 16, 31, -14), drop(Color::hex(0x3C2814, 0.06), 0, 2, 3, 0)};
  s.cardInactive = {drop(Color::hex(0x3C2814, 0.28), 0, 8, 17, -12)};
  s.popover = {drop(Color::hex(0x503214, 0.35), 0, 18, 39, -10)};
  s.modal = {drop(Color::hex(0x1E1E28, 0.45), 0, 30, 59, -20)};
  return s;
}

// An empty `tab` stays empty in the swatch, and `tabOrPaper` then answers with the paper colour.
NoteSwatch sw(std::uint32_t paper, std::uint32_t ink, std::uint32_t edge, std::optional<std::uint32_t> tab) {
  NoteSwatch s{Color::hex(paper), Color::hex(ink), Color::hex(edge), std::nullopt};
  if (tab) s.tab = Color::hex(*tab);
  return s;
}

// Both branches must list all six colours: `MemoTokens::swatch` throws for a missing key, and
// `MemoTokens::lerp` pairs the two sets by key. The dark swatches have no tab colour of their own.
std::map<NoteColor, NoteSwatch> swatches(Brightness b) {
  if (b == Brightness::light) {
    return {
        {NoteColor::butter, sw(0xFFF1C9, 0x3B2F22, 0xC49A3A, 0xF5E79A)},
        {NoteColor::peach, sw(0xFFE1D3, 0x40261A, 0xD9805A, 0xFFC9A8)},
        {NoteColor::sage, sw(0xDFEED8, 0x26341F, 0x6E9A5E, 0xBFE8D4)},
        {NoteColor::sky, sw(0xDCEBFA, 0x1E3047, 0x5E8CC4, 0xBDD9F5)},
        {NoteColor::lilac, sw(0xECE3FB, 0x33284A, 0x8E77C9, 0xD9CCF5)},
        {NoteColor::cloud, sw(0xF1EDE6, 0x3A352E, 0xA39A8A, 0xE6E0D4)},
    };
  }
  return {
      {NoteColor::butter, sw(0x3A321F, 0xF7E9C0, 0xD9B45A, std::nullopt)},
      {NoteColor::peach, sw(0x3F2A22, 0xFFDCCB, 0xE39A78, std::nullopt)},
      {NoteColor::sage, sw(0x26332A, 0xD7EBCD, 0x86B377, std::nullopt)},
      {NoteColor::sky, sw(0x1F2D3D, 0xD4E6F9, 0x7FA8D8, std::nullopt)},
      {NoteColor::lilac, sw(0x2F2742, 0xE5DAFB, 0xA691DE, std::nullopt)},
      {NoteColor::cloud, sw(0x2F2C28, 0xECE6DC, 0xA9A091, std::nullopt)},
  };
}

// The keys must be the same in both branches and in `highlightColors`, so that a name valid in one
// set resolves in every other. These colours are opaque.
std::map<std::string, Color> markColors(Brightness b) {
  if (b == Brightness::light) {
    return {{"plum", Color::hex(0x6A3D9A)},
            {"coral", Color::hex(0xA8360F)},
            {"green", Color::hex(0x2E6B34)},
            {"blue", Color::hex(0x1F5C9E)},
            {"amber", Color::hex(0x835400)}};
  }
  return {{"plum", Color::hex(0xCDB8F2)},
          {"coral", Color::hex(0xFFA488)},
          {"green", Color::hex(0x9BD3A0)},
          {"blue", Color::hex(0xA2C8F5)},
          {"amber", Color::hex(0xF0C46A)}};
}

// Uses the mark names again, but with opacities between 0.26 and 0.45, so what lies beneath a
// highlight shows through.
std::map<std::string, Color> highlightColors(Brightness b) {
  if (b == Brightness::light) {
    return {{"plum", Color::hex(0x9B74D1, 0.3)},
            {"coral", Color::hex(0xFF7A59, 0.32)},
            {"green", Color::hex(0x6EB46E, 0.32)},
            {"blue", Color::hex(0x5A96E6, 0.3)},
            {"amber", Color::hex(0xF5BE32, 0.45)}};
  }
  return {{"plum", Color::hex(0xC9B3F0, 0.28)},
          {"coral", Color::hex(0xFFA488, 0.28)},
          {"green", Color::hex(0x9BD3A0, 0.26)},
          {"blue", Color::hex(0xA2C8F5, 0.26)},
          {"amber", Color::hex(0xF0C46A, 0.3)}};
}

// The "wght" value that goes with a weight; 600 is drawn a little heavier.
double wghtFor(int weight) { return weight == 600 ? 650 : weight; }

// The colour is left at the struct's black default; `withColor` makes a coloured copy. An empty
// `height` leaves the line height to the font.
TextStyle softStyle(double size, int weight, std::optional<double> height, double letterSpacing = 0) {
  TextStyle s;
  s.families = {"Google Sans Flex"};
  s.size = size;
  s.weight = weight;
  s.height = height;
  s.letterSpacing = letterSpacing;
  s.variations = {{"ROND", 50}};
  // Regular weight names no "wght" axis, so a 400 style carries "ROND" alone while a 600 style
  // carries "ROND" and "wght" 650. This decides whether two styles blend their axes or switch,
  // since `sameAxes` needs equal lists.
  if (weight != 400) s.variations.push_back({"wght", wghtFor(weight)});
  return s;
}

enum class SignatureFace { display, text };

// Names no "ROND" axis, so its variation list never matches that of a soft style. A blend between
// the two styles therefore switches variations at one half, while sizes and weights still move
// gradually.
TextStyle signatureStyle(SignatureFace face, double size, int weight, std::optional<double> height,
                         double letterSpacing = 0) {
  TextStyle s;
  s.families = {face == SignatureFace::display ? "Bricolage Grotesque" : "Onest", "Noto Sans"};
  s.size = size;
  s.weight = weight;
  s.height = height;
  s.letterSpacing = letterSpacing;
  if (weight != 400) s.variations.push_back({"wght", wghtFor(weight)});
  return s;
}

MemoType softType() {
  MemoType t;
  t.display = softStyle(28, 700, 1.2);
  t.title = softStyle(21, 700, 1.25);
  t.heading = softStyle(16, 600, std::nullopt);
  t.body = softStyle(14.5, 400, 1.55);
  t.bodySmall = softStyle(13.5, 400, 1.45);
  t.bodyLarge = softStyle(15.5, 400, 1.65);
  t.label = softStyle(13.5, 500, 1.3);
  t.caption = softStyle(12.5, 400, 1.4);
  t.meta = softStyle(11.5, 400, 1.3);
  // Letter spacing is in pixels, not relative to the size: 0.66 is 0.06 of the 11 pixel text, so
  // it needs adjusting by hand when the size changes.
  t.overline = softStyle(11, 700, std::nullopt, 0.66);
  t.blockHeading = softStyle(20, 700, 1.3);
  t.blockSubheading = softStyle(16.5, 600, 1.35);
  t.runSmall = softStyle(12.5, 400, 1.45);
  t.runLarge = softStyle(18, 400, 1.4);
  return t;
}

MemoType signatureType() {
  using enum SignatureFace;
  MemoType t;
  // The bare `display` is the enumerator brought in by `using enum`, while `t.display` is the
  // style being filled.
  t.display = signatureStyle(display, 28, 700, 1.2);
  t.title = signatureStyle(display, 21, 700, 1.25);
  t.heading = signatureStyle(display, 13, 700, std::nullopt);
  t.body = signatureStyle(text, 14, 400, 1.55);
  t.bodySmall = signatureStyle(text, 13.5, 400, 1.45);
  t.bodyLarge = signatureStyle(text, 15.5, 400, 1.65);
  t.label = signatureStyle(text, 13.5, 500, 1.3);
  t.caption = signatureStyle(text, 12.5, 400, 1.4);
  t.meta = signatureStyle(text, 11.5, 400, 1.3);
  t.overline = signatureStyle(text, 11, 700, std::nullopt, 0.66);
  t.blockHeading = signatureStyle(display, 20, 700, 1.3);
  t.blockSubheading = signatureStyle(display, 16.5, 600, 1.35);
  t.runSmall = signatureStyle(text, 12.5, 400, 1.45);
  t.runLarge = signatureStyle(text, 18, 400, 1.4);
  return t;
}

// Leaves `tab` empty, as only the signature radii define one.
MemoRadii softRadii() {
  MemoRadii r;
  r.card = Corners::all(18);
  r.tile = Corners::all(16);
  r.popover = Corners::all(16);
  r.control = Corners::all(10);
  r.pill = Corners::all(999);
  r.miniCard = Corners::all(14);
  return r;
}

MemoRadii signatureRadii() {
  MemoRadii r;
  // The order is top left, top right, bottom right, bottom left. Cards and tiles thus have a
  // square top left corner, and the tab below is rounded only along its top edge.
  r.card = Corners{0, 14, 14, 14};
  r.tile = Corners{0, 12, 12, 12};
  r.popover = Corners::all(12);
  r.control = Corners::all(8);
  r.pill = Corners::all(10);
  r.tab = Corners{11, 11, 0, 0};
  // `miniCard` stays empty here, so `miniCardOrTile` returns the tile corners 0, 12, 12, 12.
  return r;
}

// Leaves `colors` and `status` at their defaults, so each caller must assign both before returning
// the set. Spacing needs no line here, because its member initializer already takes the fixed
// scale.
MemoTokens base(MemoStyle style, Brightness b) {
  MemoTokens t;
  t.style = style;
  t.brightness = b;
  t.palette = b == Brightness::light ? NotePalette::pastel : NotePalette::dark;
  t.brand = brand();
  t.swatches = swatches(b);
  t.type = style == MemoStyle::soft ? softType() : signatureType();
  t.radii = style == MemoStyle::soft ? softRadii() : signatureRadii();
  t.shadows = shadows();
  t.markColors = markColors(b);
  t.highlightColors = highlightColors(b);
  return t;
}

MemoStatusColors softLightStatus() {
  // Filled by position: success, warning, warning fill, error, error fill. The error fill is the
  // error colour at 0.12 opacity.
  return {Color::hex(0x3C8A55), Color::hex(0x9A5B00), Color::hex(0xFFAA3C, 0.25), Color::hex(0xB4372F),
          Color::hex(0xB4372F, 0.12)};
}

MemoStatusColors softDarkStatus() {
  return {Color::hex(0x5CC283), Color::hex(0xF0B45A), Color::hex(0xF0B45A, 0.16), Color::hex(0xFF9C82),
          Color::hex(0xB4372F, 0.12)};
}

}  // namespace

// ---- names ------------------------------------------------------------------

const std::vector<NoteColor>& allNoteColors() {
  // Built once and shared by all callers, so the reference stays valid. A new enumerator has to be
  // added here too, or `noteColorByName` can't find it.
  static const std::vector<NoteColor> all{NoteColor::butter, NoteColor::peach, NoteColor::sage,
                                          NoteColor::sky,    NoteColor::lilac, NoteColor::cloud};
  return all;
}

// These strings are the persisted form, so changing one makes names saved earlier unreadable to
// `noteColorByName`.
std::string_view noteColorName(NoteColor color) {
  switch (color) {
    case NoteColor::butter: return "butter";
    case NoteColor::peach: return "peach";
    case NoteColor::sage: return "sage";
    case NoteColor::sky: return "sky";
    case NoteColor::lilac: return "lilac";
    case NoteColor::cloud: return "cloud";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it gets the
  // name of the default colour.
  return "butter";
}

// Searches through `noteColorName`, so the two directions can't drift apart. The match is
// case-sensitive: "sage" is found, "Sage" and an empty name give nothing.
std::optional<NoteColor> noteColorByName(std::string_view name) {
  for (NoteColor c : allNoteColors()) {
    if (noteColorName(c) == name) return c;
  }
  return std::nullopt;
}

std::string_view memoStyleName(MemoStyle style) { return style == MemoStyle::soft ? "soft" : "signature"; }

// The literals must stay equal to those in `memoStyleName`, since nothing but this pairing keeps a
// saved style readable.
std::optional<MemoStyle> memoStyleByName(std::string_view name) {
  if (name == "soft") return MemoStyle::soft;
  if (name == "signature") return MemoStyle::signature;
  return std::nullopt;
}

// ---- value operations ---------------------------------------------------------

Color Color::lerp(const Color& a, const Color& b, double t) {
  t = sane(t);
  return Color{lerpChannel(a.red, b.red, t), lerpChannel(a.green, b.green, t), lerpChannel(a.blue, b.blue, t),
               std::clamp(lerpDouble(a.alpha, b.alpha, t), 0.0, 1.0)};
}

// For 0x9B74D1 at 0.16 the result is "rgba(155,116,209,0.16)".
std::string Color::css() const {
  // The alpha is written without printf: GTK set the C locale from the
  // desktop, and its CSS parser reads only a decimal dot.
  char buf[32];
  // Four significant digits turn 1.0 into "1" and a third into "0.3333". At that precision any
  // double fits well within 32 characters, which is why the error code isn't examined. No
  // terminator is written, so the string must be cut at `written.ptr`.
  const auto written = std::to_chars(buf, buf + sizeof buf, alpha, std::chars_format::general, 4);
  return "rgba(" + std::to_string(red) + "," + std::to_string(green) + "," + std::to_string(blue) + "," +
         std::string(buf, written.ptr) + ")";
}

// Only the colour is clamped. Offsets, blur and spread follow a fraction outside 0 to 1: a blur of
// 10 to 20 at 1.2 gives 22.
Shadow Shadow::lerp(const Shadow& a, const Shadow& b, double t) {
  t = sane(t);
  return Shadow{Color::lerp(a.color, b.color, t), lerpDouble(a.offsetX, b.offsetX, t),
                lerpDouble(a.offsetY, b.offsetY, t), lerpDouble(a.blurRadius, b.blurRadius, t),
                lerpDouble(a.spreadRadius, b.spreadRadius, t)};
}

Corners Corners::lerp(const Corners& a, const Corners& b, double t) {
  t = sane(t);
  return Corners{lerpDouble(a.topLeft, b.topLeft, t), lerpDouble(a.topRight, b.topRight, t),
                 lerpDouble(a.bottomRight, b.bottomRight, t), lerpDouble(a.bottomLeft, b.bottomLeft, t)};
}

TextStyle TextStyle::lerp(const TextStyle& a, const TextStyle& b, double t) {
  t = sane(t);
  // Supplies what can't be blended. At exactly 0.5 it is already `b`, the same side
  // `MemoTokens::lerp` picks, so all switches in a set fall on the same step.
  const TextStyle& near = t < 0.5 ? a : b;
  TextStyle out;
  out.families = near.families;
  out.size = lerpDouble(a.size, b.size, t);
  // Works in hundreds so that rounding lands on a valid weight: 400 to 700 at 0.5 gives 5.5,
  // rounded to 6, hence 600. The clamp then keeps an overshooting fraction within 100 to 900.
  double w = std::round(lerpDouble(a.weight / 100.0, b.weight / 100.0, t));
  out.weight = static_cast<int>(std::clamp(w, 1.0, 9.0)) * 100;
  // A side without a line height borrows the other's, so the default never blends with a number.
  if (a.height || b.height) {
    // With `a` absent and `b` at 1.25 both ends become 1.25, so the height is 1.25 for the whole
    // animation.
    double ha = a.height ? *a.height : *b.height;
    double hb = b.height ? *b.height : *a.height;
    out.height = lerpDouble(ha, hb, t);
  }
  out.letterSpacing = lerpDouble(a.letterSpacing, b.letterSpacing, t);
  out.color = Color::lerp(a.color, b.color, t);
  // Equal lists let the loop pair entries by index. Axis values aren't snapped as the weight is:
  // "wght" 650 to 700 at 0.5 gives 675.
  if (sameAxes(a.variations, b.variations)) {
    for (size_t i = 0; i < a.variations.size(); ++i) {
      out.variations.push_back({a.variations[i].axis, lerpDouble(a.variations[i].value, b.variations[i].value, t)});
    }
  } else {
    out.variations = near.variations;
  }
  return out;
}

TextStyle TextStyle::withColor(Color c) const {
  TextStyle s = *this;
  s.color = c;
  return s;
}

// Member pointers let `MemoTokens::lerp` walk both sets in one loop. A style added to the struct
// but not listed here would come out of a blend with default values.
const std::vector<std::pair<std::string_view, TextStyle MemoType::*>>& MemoType::fields() {
  static const std::vector<std::pair<std::string_view, TextStyle MemoType::*>> f{
      {"display", &MemoType::display},
      {"title", &MemoType::title},
      {"heading", &MemoType::heading},
      {"body", &MemoType::body},
      {"bodySmall", &MemoType::bodySmall},
      {"bodyLarge", &MemoType::bodyLarge},
      {"label", &MemoType::label},
      {"caption", &MemoType::caption},
      {"meta", &MemoType::meta},
      {"overline", &MemoType::overline},
      {"blockHeading", &MemoType::blockHeading},
      {"blockSubheading", &MemoType::blockSubheading},
      {"runSmall", &MemoType::runSmall},
      {"runLarge", &MemoType::runLarge},
  };
  return f;
}

// One scale for every set; blending and copying put it back instead of carrying over the source's
// spacing.
const std::vector<double>& MemoTokens::fixedSpacing() {
  static const std::vector<double> s{2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 32, 40};
  return s;
}

bool MemoTokens::operator==(const MemoTokens& o) const {
  // Written out by hand because a defaulted comparison would also need one for the base class,
  // which has none. A new field must be added here or sets differing only in it compare equal.
  // Numbers are compared exactly, without tolerance.
  return style == o.style && brightness == o.brightness && palette == o.palette && brand == o.brand &&
         colors == o.colors && status == o.status && swatches == o.swatches && type == o.type &&
         radii == o.radii && shadows == o.shadows && spacing == o.spacing && markColors == o.markColors &&
         highlightColors == o.highlightColors;
}

MemoTokens MemoTokens::lerp(const ThemeExtension* otherExtension, double t) const {
  // The cast gives null both for a null pointer and for another kind of extension, so one test
  // covers both.
  const auto* other = dynamic_cast<const MemoTokens*>(otherExtension);
  if (other == nullptr) return *this;
  t = sane(t);
  // Must follow the NaN replacement above: NaN becomes 1 and selects the other set, whereas an
  // unfiltered NaN would fail the comparison and select this one.
  const MemoTokens& near = t >= 0.5 ? *other : *this;

  MemoTokens out;
  out.style = near.style;
  out.brightness = near.brightness;
  out.palette = near.palette;
  // The two name maps switch as a whole at one half, unlike the swatches below, which are blended
  // colour by colour.
  out.markColors = near.markColors;
  out.highlightColors = near.highlightColors;

  out.brand = {Color::lerp(brand.primary, other->brand.primary, t),
               Color::lerp(brand.secondary, other->brand.secondary, t),
               Color::lerp(brand.tertiary, other->brand.tertiary, t)};

  const MemoColors& a = colors;
  const MemoColors& b = other->colors;
  // Filled by position in the order `MemoColors` declares. Nearly all fields are plain colours, so
  // two swapped lines would still compile and merely exchange roles.
  out.colors = {Color::lerp(a.surface, b.surface, t),
                Color::lerp(a.panel, b.panel, t),
                Color::lerp(a.text, b.text, t),
                Color::lerp(a.textSecondary, b.textSecondary, t),
                Color::lerp(a.textMuted, b.textMuted, t),
                Color::lerp(a.outline, b.outline, t),
                Color::lerp(a.accentSoft, b.accentSoft, t),
                Color::lerp(a.accent, b.accent, t),
                Color::lerp(a.onAccent, b.onAccent, t),
                Color::lerp(a.raised, b.raised, t),
                Color::lerp(a.popover, b.popover, t),
                Shadow::lerp(a.focusRing, b.focusRing, t),
                lerpOptionalColor(a.cardFill, b.cardFill, t)};

  out.status = {Color::lerp(status.success, other->status.success, t),
                Color::lerp(status.warning, other->status.warning, t),
                Color::lerp(status.warningFill, other->status.warningFill, t),
                Color::lerp(status.error, other->status.error, t),
                Color::lerp(status.errorFill, other->status.errorFill, t)};

  for (const auto& [color, mine] : swatches) {
    auto it = other->swatches.find(color);
    if (it == other->swatches.end()) {
      // A colour the other set lacks is kept unblended, so none of this set's swatches is lost on
      // the way.
      out.swatches.emplace(color, mine);
      continue;
    }
    const NoteSwatch& theirs = it->second;
    out.swatches.emplace(color, NoteSwatch{Color::lerp(mine.paper, theirs.paper, t),
                                           Color::lerp(mine.ink, theirs.ink, t),
                                           Color::lerp(mine.edge, theirs.edge, t),
                                           lerpOptionalColor(mine.tab, theirs.tab, t)});
  }

  for (const auto& [name, field] : MemoType::fields()) {
    // `field` selects the same style in the result, this set and the other one.
    out.type.*field = TextStyle::lerp(type.*field, other->type.*field, t);
  }

  // Going from soft to signature at 0.25, the mini card radius has shrunk from 14 to 10.5 while
  // the top corners of the tab have grown from 0 to 2.75.
  out.radii = {Corners::lerp(radii.card, other->radii.card, t),
               Corners::lerp(radii.tile, other->radii.tile, t),
               Corners::lerp(radii.popover, other->radii.popover, t),
               Corners::lerp(radii.control, other->radii.control, t),
               Corners::lerp(radii.pill, other->radii.pill, t),
               lerpOptionalCorners(radii.miniCard, other->radii.miniCard, t),
               lerpOptionalCorners(radii.tab, other->radii.tab, t)};

  out.shadows = {lerpShadows(shadows.tile, other->shadows.tile, t),
                 lerpShadows(shadows.card, other->shadows.card, t),
                 lerpShadows(shadows.cardInactive, other->shadows.cardInactive, t),
                 lerpShadows(shadows.popover, other->shadows.popover, t),
                 lerpShadows(shadows.modal, other->shadows.modal, t)};

  out.spacing = fixedSpacing();
  return out;
}

// An empty argument keeps the current value. The arguments are taken by value, so moving out of
// them touches only this call's copies, and this set stays as it was.
MemoTokens MemoTokens::copyWith(std::optional<MemoColors> newColors,
                                std::optional<std::map<NoteColor, NoteSwatch>> newSwatches) const {
  MemoTokens out = *this;
  if (newColors) out.colors = std::move(*newColors);
  if (newSwatches) out.swatches = std::move(*newSwatches);
  out.spacing = fixedSpacing();
  return out;
}

// ---- the four sets ------------------------------------------------------------

MemoTokens memoTokensSoftLight() {
  MemoTokens t = base(MemoStyle::soft, Brightness::light);
  // Text, secondary and muted text share this one ink at falling opacity, so a single edit retints
  // all three.
  const std::uint32_t ink = 0x3B2F22;
  // The last two entries are the focus ring, a band 1.5 wide with no blur, and the card fill,
  // which the soft sets leave empty.
  t.colors = {Color::hex(0xFBF7F0),
              Color::hex(0xF5EEE3),
              Color::hex(ink),
              Color::hex(ink, 0.8),
              Color::hex(ink, 0.72),
              Color::hex(ink, 0.1),
              Color::hex(0x9B74D1, 0.16),
              Color::hex(0x2E1A47),
              Color::hex(0xFFFDF8),
              Color::hex(0xFFFFFF),
              Color::hex(0xFFFCF5),
              ring(Color::hex(0x2E1A47, 0.45), 1.5),
              std::nullopt};
  t.status = softLightStatus();
  return t;
}

// Differs from the light soft set in direction: a light ink on dark surfaces, with the accent
// light and the content on it dark. The outline has its own tint here instead of reusing the ink.
MemoTokens memoTokensSoftDark() {
  MemoTokens t = base(MemoStyle::soft, Brightness::dark);
  const std::uint32_t ink = 0xF2EBE1;
  t.colors = {Color::hex(0x1B1814),
              Color::hex(0x221E19),
              Color::hex(ink),
              Color::hex(ink, 0.78),
              Color::hex(ink, 0.62),
              Color::hex(0xFFF0DC, 0.09),
              Color::hex(0xC9B3F0, 0.14),
              Color::hex(0xD9CCF5),
              Color::hex(0x2E1A47),
              Color::hex(0x2A2520),
              Color::hex(0x2A2520),
              ring(Color::hex(0xD9CCF5, 0.55), 1.5),
              std::nullopt};
  t.status = softDarkStatus();
  return t;
}

MemoTokens memoTokensSignatureLight() {
  MemoTokens t = base(MemoStyle::signature, Brightness::light);
  const std::uint32_t ink = 0x24152F;
  // Unlike the soft sets this one ends with a card fill, and its focus ring is twice as wide, 3
  // instead of 1.5, in the brand's tertiary colour.
  t.colors = {Color::hex(0xFAF8F4),
              Color::hex(0xF2EFE8),
              Color::hex(ink),
              Color::hex(ink, 0.8),
              Color::hex(ink, 0.72),
              Color::hex(0x2E1A47, 0.12),
              Color::hex(0x2E1A47, 0.08),
              Color::hex(0x2E1A47),
              Color::hex(0xFFFDF8),
              Color::hex(0xFFFFFF),
              Color::hex(0x2E1A47),
              ring(Color::hex(0xFF7A59, 0.45), 3),
              Color::hex(0xFFFDF8)};
  t.status = softLightStatus();
  // Both fills replace the translucent ones with opaque colours. They must come after the
  // assignment of the whole status, which would otherwise overwrite them.
  t.status.warningFill = Color::hex(0xF5E79A);
  t.status.errorFill = Color::hex(0xFFD9CC);
  return t;
}

MemoTokens memoTokensSignatureDark() {
  MemoTokens t = base(MemoStyle::signature, Brightness::dark);
  const std::uint32_t ink = 0xEFE8F5;
  // The accent is the brand's tertiary colour and the content on it the primary, both repeated as
  // literals, so a change to the brand constants doesn't reach them.
  t.colors = {Color::hex(0x17131D),
              Color::hex(0x1E1926),
              Color::hex(ink),
              Color::hex(ink, 0.78),
              Color::hex(ink, 0.62),
              Color::hex(0xF0E6FF, 0.09),
              Color::hex(0xF0E6FF, 0.09),
              Color::hex(0xFF7A59),
              Color::hex(0x2E1A47),
              Color::hex(0x241E2D),
              Color::hex(0x241E2D),
              ring(Color::hex(0xFF7A59, 0.45), 3),
              Color::hex(0x221C2B)};
  // Success, warning and error come from the shared dark values; only the two fills are then
  // replaced, in that order.
  t.status = softDarkStatus();
  t.status.warningFill = Color::hex(0x3D3214);
  t.status.errorFill = Color::hex(0x3F2420);
  return t;
}

}  // namespace corvadel::theme
