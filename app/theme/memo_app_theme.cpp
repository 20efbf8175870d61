/*
 * Turns a set of memo tokens into a complete `MemoTheme`. The public factories choose tokens by
 * style and brightness and pass them to `build`, which fills the colour scheme, fonts and text
 * theme and attaches a copy of the tokens as an extension. `MemoTokensX::memo` later finds that
 * copy again. High contrast is a change to the tokens made before `build`, so everything derived
 * from them follows.
 */
#include "app/theme/memo_app_theme.h"

#include "core/support/errors.h"

namespace corvadel::theme {

namespace {

TextTheme textThemeFrom(const MemoTokens& t) {
  // Each text style gets the plain text colour, so the high-contrast ink reaches all of them
  // through this one value.
  const Color ink = t.colors.text;
  TextTheme tt;
  tt.displayLarge = t.type.display.withColor(ink);
  tt.displayMedium = t.type.display.withColor(ink);
  tt.titleLarge = t.type.title.withColor(ink);
  tt.titleMedium = t.type.heading.withColor(ink);
  tt.bodyLarge = t.type.bodyLarge.withColor(ink);
  tt.bodyMedium = t.type.body.withColor(ink);
  tt.bodySmall = t.type.bodySmall.withColor(ink);
  tt.labelLarge = t.type.label.withColor(ink);
  tt.labelMedium = t.type.caption.withColor(ink);
  tt.labelSmall = t.type.overline.withColor(ink);
  return tt;
}

}  // namespace

const MemoTokens& MemoTokensX::memo(const MemoTheme& theme) {
  for (const auto& extension : theme.extensions) {
    // Extensions are told apart by their dynamic type, and the first match wins. Themes made by
    // `build` carry exactly one set of tokens.
    if (const auto* tokens = dynamic_cast<const MemoTokens*>(extension.get())) return *tokens;
  }
  throw StateError("The theme carries no memo tokens");
}

MemoTokens MemoAppTheme::tokensOf(MemoStyle style, Brightness brightness) {
  if (style == MemoStyle::soft) {
    return brightness == Brightness::light ? memoTokensSoftLight() : memoTokensSoftDark();
  }
  return brightness == Brightness::light ? memoTokensSignatureLight() : memoTokensSignatureDark();
}

MemoTheme MemoAppTheme::build(const MemoTokens& t) {
  MemoTheme theme;
  ColorScheme& cs = theme.colorScheme;
  cs.brightness = t.brightness;
  cs.primary = t.colors.accent;
  cs.secondary = t.colors.accent;
  cs.onPrimary = t.colors.onAccent;
  cs.onSecondary = t.colors.onAccent;
  cs.onError = t.colors.onAccent;
  cs.error = t.status.error;
  cs.surface = t.colors.surface;
  cs.onSurface = t.colors.text;
  cs.outline = t.colors.outline;
  theme.scaffoldBackground = t.colors.surface;
  theme.canvas = t.colors.surface;
  if (t.style == MemoStyle::soft) {
    theme.fontFamilies = {"Google Sans Flex"};
  } else {
    theme.fontFamilies = {"Onest", "Noto Sans"};
  }
  theme.textTheme = textThemeFrom(t);
  // The theme owns its copy, so the tokens passed in may be temporaries, as they are in the
  // factories.
  theme.extensions.push_back(std::make_shared<const MemoTokens>(t));
  return theme;
}

MemoTheme MemoAppTheme::softLight() { return build(memoTokensSoftLight()); }
MemoTheme MemoAppTheme::softDark() { return build(memoTokensSoftDark()); }
MemoTheme MemoAppTheme::signatureLight() { return build(memoTokensSignatureLight()); }
MemoTheme MemoAppTheme::signatureDark() { return build(memoTokensSignatureDark()); }

MemoTheme MemoAppTheme::of(MemoStyle style, Brightness brightness) { return build(tokensOf(style, brightness)); }

MemoTheme MemoAppTheme::highContrast(MemoStyle style, Brightness brightness) {
  return build(highContrastTokens(tokensOf(style, brightness)));
}

MemoTokens MemoAppTheme::highContrastTokens(const MemoTokens& t) {
  const bool light = t.brightness == Brightness::light;
  const Color ink = light ? Color::hex(0x000000) : Color::hex(0xFFFFFF);
  const Color ground = light ? Color::hex(0xFFFFFF) : Color::hex(0x000000);

  MemoColors c = t.colors;
  // `onAccent` takes the ground colour because `accent` becomes ink: in light brightness, content
  // on the accent is white on black.
  c.surface = c.panel = c.onAccent = c.raised = c.popover = ground;
  c.text = c.textSecondary = c.textMuted = c.outline = c.accent = ink;
  // The soft accent keeps a hue, pale under black ink in light and deep under white ink in dark.
  c.accentSoft = light ? Color::hex(0xFFF176) : Color::hex(0x1A3A8F);
  c.focusRing = Shadow{ink, 0, 0, 0, 3};
  // Replaces a card fill only where the tokens have one; an absent fill stays absent.
  if (c.cardFill) c.cardFill = ground;

  std::map<NoteColor, NoteSwatch> swatches;
  for (const auto& [color, s] : t.swatches) {
    NoteSwatch out;
    // In light the note keeps its paper colour under black ink. In dark the paper turns black, so
    // the note's own colour shows only on the tab, and only for swatches that had a tab.
    out.paper = light ? s.paper : ground;
    out.ink = ink;
    out.edge = ink;
    if (s.tab) out.tab = s.paper;
    swatches.emplace(color, out);
  }
  return t.copyWith(c, swatches);
}

}  // namespace corvadel::theme
