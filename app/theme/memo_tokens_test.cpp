/*
 * Pins the design tokens of the four style and brightness pairs to literal values and checks what
 * is derived from them: high-contrast sets, interpolated sets, copies and whole themes. Expected
 * values sit in tables, and a loop builds the matching set through MemoAppTheme and compares it
 * field by field. Later tests rest on relations rather than literals, such as type following style
 * and swatches following brightness. The sets are built afresh inside the tests, so one test can
 * alter its copy without touching another.
 */
#include "app/theme/memo_tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/theme/memo_app_theme.h"
#include "core/support/errors.h"

namespace corvadel::theme {
namespace {

// One expected row per style and brightness pair. It samples tokens that tell the pairs apart;
// tokens common to all four are compared with fixed values in the test body instead.
struct PairCase {
  MemoStyle style;
  Brightness brightness;
  NotePalette palette;
  Color surface;
  Color accent;
  Color popover;
  Color warningFill;
  // The ring is a shadow with no offset and no blur, so its last number, the spread, is its
  // visible width: 1.5 for Soft and 3 for Signature.
  Shadow focusRing;
  // Absent in the Soft rows and set in the Signature rows. Comparing optionals keeps "no fill"
  // distinct from a fill that happens to be transparent.
  std::optional<Color> cardFill;
  Color butterPaper;
  // Set in the light rows and absent in the dark ones, whatever the style.
  std::optional<Color> butterTab;
  Color plumMark;
  Color amberHighlight;
};

// Rows are written out by hand rather than computed from the tokens, so a changed token fails here
// until its row is changed too.
const PairCase kPairs[] = {
    {MemoStyle::soft, Brightness::light, NotePalette::pastel, Color::hex(0xFBF7F0), Color::hex(0x2E1A47),
     Color::hex(0xFFFCF5), Color::hex(0xFFAA3C, 0.25), Shadow{Color::hex(0x2E1A47, 0.45), 0, 0, 0, 1.5},
     std::nullopt, Color::hex(0xFFF1C9), Color::hex(0xF5E79A), Color::hex(0x6A3D9A), Color::hex(0xF5BE32, 0.45)},
    {MemoStyle::soft, Brightness::dark, NotePalette::dark, Color::hex(0x1B1814), Color::hex(0xD9CCF5),
     Color::hex(0x2A2520), Color::hex(0xF0B45A, 0.16), Shadow{Color::hex(0xD9CCF5, 0.55), 0, 0, 0, 1.5},
     std::nullopt, Color::hex(0x3A321F), std::nullopt, Color::hex(0xCDB8F2), Color::hex(0xF0C46A, 0.3)},
    {MemoStyle::signature, Brightness::light, NotePalette::pastel, Color::hex(0xFAF8F4), Color::hex(0x2E1A47),
     Color::hex(0x2E1A47), Color::hex(0xF5E79A), Shadow{Color::hex(0xFF7A59, 0.45), 0, 0, 0, 3},
     Color::hex(0xFFFDF8), Color::hex(0xFFF1C9), Color::hex(0xF5E79A), Color::hex(0x6A3D9A),
     Color::hex(0xF5BE32, 0.45)},
    {MemoStyle::signature, Brightness::dark, NotePalette::dark, Color::hex(0x17131D), Color::hex(0xFF7A59),
     Color::hex(0x241E2D), Color::hex(0x3D3214), Shadow{Color::hex(0xFF7A59, 0.45), 0, 0, 0, 3},
     Color::hex(0x221C2B), Color::hex(0x3A321F), std::nullopt, Color::hex(0xCDB8F2), Color::hex(0xF0C46A, 0.3)},
};

// Checks the sampled values first, then the presence rules for optional tokens, then the parts
// that are the same for all four pairs.
TEST(MemoTokensTest, EachPairHasItsOwnOptionalTokensAndValues) {
  for (const auto& c : kPairs) {
    // Names the pair in any failure message, since the assertions below are the same lines for all
    // rows.
    SCOPED_TRACE(std::string(memoStyleName(c.style)) + (c.brightness == Brightness::light ? " light" : " dark"));
    const MemoTokens t = MemoAppTheme::tokensOf(c.style, c.brightness);
    EXPECT_EQ(t.style, c.style);
    EXPECT_EQ(t.brightness, c.brightness);
    EXPECT_EQ(t.palette, c.palette);
    EXPECT_EQ(t.colors.surface, c.surface);
    EXPECT_EQ(t.colors.accent, c.accent);
    EXPECT_EQ(t.colors.popover, c.popover);
    EXPECT_EQ(t.status.warningFill, c.warningFill);
    EXPECT_EQ(t.colors.focusRing, c.focusRing);
    EXPECT_EQ(t.colors.cardFill, c.cardFill);
    EXPECT_EQ(t.swatch(NoteColor::butter).paper, c.butterPaper);
    EXPECT_EQ(t.swatch(NoteColor::butter).tab, c.butterTab);
    EXPECT_EQ(t.markColors.at("plum"), c.plumMark);
    EXPECT_EQ(t.highlightColors.at("amber"), c.amberHighlight);

    // Tab radius and mini card radius exclude each other: Signature defines the first, Soft the
    // second.
    const bool signature = c.style == MemoStyle::signature;
    EXPECT_EQ(t.radii.tab.has_value(), signature);
    EXPECT_EQ(t.radii.miniCard.has_value(), !signature);
    // A fatal check, because the loop below steps through allNoteColors() by index once per swatch
    // and must not run with an unexpected count.
    ASSERT_EQ(t.swatches.size(), 6u);
    size_t i = 0;
    for (const auto& [color, swatch] : t.swatches) {
      // The swatches must iterate in the order of allNoteColors(), not merely hold the same
      // colours.
      EXPECT_EQ(color, allNoteColors()[i++]);
      EXPECT_EQ(swatch.tab.has_value(), c.brightness == Brightness::light);
    }
    EXPECT_EQ(t.brand, (MemoBrand{Color::hex(0x2E1A47), Color::hex(0x9B74D1), Color::hex(0xFF7A59)}));
    EXPECT_EQ(t.spacing, (std::vector<double>{2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 32, 40}));
    // Shadows do not vary by pair, so the Soft light set serves as the reference for all four.
    EXPECT_EQ(t.shadows, memoTokensSoftLight().shadows);
    EXPECT_EQ(t.markColors.size(), 5u);
    EXPECT_EQ(t.highlightColors.size(), 5u);
  }
}

// Compares whole groups of tokens across the four sets. The inequalities matter as much as the
// equalities: without them the test would also pass if every set were identical.
TEST(MemoTokensTest, StyleAloneDecidesTypeAndRadiiBrightnessAloneThePalette) {
  const auto sl = memoTokensSoftLight(), sd = memoTokensSoftDark();
  const auto gl = memoTokensSignatureLight(), gd = memoTokensSignatureDark();
  EXPECT_EQ(sl.type, sd.type);
  EXPECT_EQ(sl.radii, sd.radii);
  EXPECT_EQ(gl.type, gd.type);
  EXPECT_EQ(gl.radii, gd.radii);
  EXPECT_NE(sl.type, gl.type);
  EXPECT_NE(sl.radii, gl.radii);

  // Same brightness, different style: swatches, marks and highlights must match.
  EXPECT_EQ(sl.swatches, gl.swatches);
  EXPECT_EQ(sl.markColors, gl.markColors);
  EXPECT_EQ(sl.highlightColors, gl.highlightColors);
  EXPECT_EQ(sd.swatches, gd.swatches);
  EXPECT_EQ(sd.markColors, gd.markColors);
  EXPECT_EQ(sd.highlightColors, gd.highlightColors);
  EXPECT_NE(sl.swatches, sd.swatches);

  // Every call builds a fresh, equal set.
  EXPECT_EQ(memoTokensSoftLight(), sl);
}

// Uses one light Soft set and one dark Signature set. The previous test ties type and radii to the
// style, so these two samples cover both variants.
TEST(MemoTokensTest, SampledTypeRadiiAndShadows) {
  const auto soft = memoTokensSoftLight();
  const auto sig = memoTokensSignatureDark();

  EXPECT_EQ(soft.type.heading.families, std::vector<std::string>{"Google Sans Flex"});
  EXPECT_EQ(soft.type.heading.size, 16);
  EXPECT_EQ(soft.type.heading.weight, 600);
  EXPECT_FALSE(soft.type.heading.height.has_value());
  // The wght axis value, 650, is separate from the nominal weight of 600 above; a static face can
  // use the weight alone.
  EXPECT_EQ(soft.type.heading.variations, (std::vector<FontVariation>{{"ROND", 50}, {"wght", 650}}));
  EXPECT_EQ(soft.type.body.size, 14.5);
  EXPECT_EQ(soft.type.body.variations, (std::vector<FontVariation>{{"ROND", 50}}));
  EXPECT_EQ(soft.type.label.variations, (std::vector<FontVariation>{{"ROND", 50}, {"wght", 500}}));
  EXPECT_EQ(soft.type.body.color, Color::hex(0x000000));

  // Order counts: the first family is the preferred one and the later ones are fallbacks.
  EXPECT_EQ(sig.type.heading.families, (std::vector<std::string>{"Bricolage Grotesque", "Noto Sans"}));
  EXPECT_EQ(sig.type.heading.size, 13);
  EXPECT_EQ(sig.type.heading.weight, 700);
  EXPECT_EQ(sig.type.heading.variations, (std::vector<FontVariation>{{"wght", 700}}));
  EXPECT_EQ(sig.type.blockSubheading.variations, (std::vector<FontVariation>{{"wght", 650}}));
  EXPECT_EQ(sig.type.body.families, (std::vector<std::string>{"Onest", "Noto Sans"}));
  EXPECT_EQ(sig.type.body.size, 14);
  EXPECT_EQ(sig.type.body.height, 1.55);
  EXPECT_TRUE(sig.type.body.variations.empty());
  EXPECT_EQ(sig.type.overline.letterSpacing, 0.66);

  EXPECT_EQ(soft.radii.card, Corners::all(18));
  EXPECT_EQ(soft.radii.pill, Corners::all(999));
  // Soft has its own mini card radius, so that is returned here. Signature has none, so the same
  // call below falls back to the tile radius.
  EXPECT_EQ(soft.radii.miniCardOrTile(), Corners::all(14));
  EXPECT_EQ(sig.radii.card, (Corners{0, 14, 14, 14}));
  // Compares an optional with a plain value, so an absent tab radius fails as well as a wrong one.
  EXPECT_EQ(sig.radii.tab, (Corners{11, 11, 0, 0}));
  EXPECT_EQ(sig.radii.miniCardOrTile(), (Corners{0, 12, 12, 12}));

  // Fatal, because the next lines index both entries.
  ASSERT_EQ(soft.shadows.card.size(), 2u);
  // The token stores the CSS blur length divided by 1.1547: 31 becomes about 26.85. A tolerance is
  // used because the value comes from a division.
  EXPECT_NEAR(soft.shadows.card[0].blurRadius, 31 / 1.1547, 1e-9);
  EXPECT_EQ(soft.shadows.card[0].spreadRadius, -14);
  EXPECT_EQ(soft.shadows.card[1].color, Color::hex(0x3C2814, 0.06));
  EXPECT_EQ(soft.shadows.modal[0].offsetY, 30);
}

// Builds the high-contrast set from each normal set and checks both what is replaced and what must
// pass through unchanged.
TEST(MemoTokensTest, HighContrastVariants) {
  struct Case {
    MemoStyle style;
    Brightness brightness;
    // Ink and ground are black and white, swapped between light and dark; most interface colours
    // collapse to one of the two.
    Color ink, ground, accentSoft, butterPaper;
    std::optional<Color> butterTab, cardFill;
  };
  const Color black = Color::hex(0x000000), white = Color::hex(0xFFFFFF);
  const Case cases[] = {
      {MemoStyle::soft, Brightness::light, black, white, Color::hex(0xFFF176), Color::hex(0xFFF1C9),
       Color::hex(0xFFF1C9), std::nullopt},
      {MemoStyle::soft, Brightness::dark, white, black, Color::hex(0x1A3A8F), black, std::nullopt, std::nullopt},
      {MemoStyle::signature, Brightness::light, black, white, Color::hex(0xFFF176), Color::hex(0xFFF1C9),
       Color::hex(0xFFF1C9), white},
      {MemoStyle::signature, Brightness::dark, white, black, Color::hex(0x1A3A8F), black, std::nullopt, black},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(memoStyleName(c.style)) + (c.brightness == Brightness::light ? " light" : " dark"));
    const MemoTokens base = MemoAppTheme::tokensOf(c.style, c.brightness);
    const MemoTokens hc = MemoAppTheme::highContrastTokens(base);
    // Secondary and muted text lose their softer shades and share the ink with outlines and the
    // accent.
    for (const Color& v : {hc.colors.text, hc.colors.textSecondary, hc.colors.textMuted, hc.colors.outline,
                           hc.colors.accent}) {
      EXPECT_EQ(v, c.ink);
    }
    // onAccent belongs with the backgrounds: the accent is ink, so text on it has to be the
    // opposite colour to stay readable.
    for (const Color& v :
         {hc.colors.surface, hc.colors.panel, hc.colors.onAccent, hc.colors.raised, hc.colors.popover}) {
      EXPECT_EQ(v, c.ground);
    }
    EXPECT_EQ(hc.colors.accentSoft, c.accentSoft);
    // Both styles get a width of 3, so the ring of Soft doubles from 1.5.
    EXPECT_EQ(hc.colors.focusRing, (Shadow{c.ink, 0, 0, 0, 3}));
    // An absent fill stays absent for Soft, while the Signature fill becomes the ground colour.
    EXPECT_EQ(hc.colors.cardFill, c.cardFill);
    EXPECT_EQ(hc.swatch(NoteColor::butter).paper, c.butterPaper);
    EXPECT_EQ(hc.swatch(NoteColor::butter).ink, c.ink);
    EXPECT_EQ(hc.swatch(NoteColor::butter).edge, c.ink);
    // In light sets the tab takes the paper colour, FFF1C9, in place of its usual F5E79A; the ink
    // edge marks the note instead. Dark sets still have no tab.
    EXPECT_EQ(hc.swatch(NoteColor::butter).tab, c.butterTab);
    // A second note colour shows that the rule is not special to butter: light keeps a tinted
    // note, dark turns black.
    EXPECT_EQ(hc.swatch(NoteColor::lilac).tabOrPaper(),
              c.brightness == Brightness::light ? Color::hex(0xECE3FB) : black);
    // Everything but colours and swatches is the set's own.
    EXPECT_EQ(hc.status, base.status);
    EXPECT_EQ(hc.type, base.type);
    EXPECT_EQ(hc.radii, base.radii);
    EXPECT_EQ(hc.shadows, base.shadows);
    EXPECT_EQ(hc.markColors, base.markColors);
    EXPECT_EQ(hc.brand, base.brand);
    EXPECT_EQ(hc.palette, base.palette);
  }
}

// An extension of an unrelated type, used to show that lerp ignores a partner it cannot blend
// with.
class OtherExtension : public ThemeExtension {};

// Blends Soft light with Signature dark, a pair that differs in style, brightness and optional
// tokens, so each kind of field shows its rule.
TEST(MemoTokensTest, LerpSwitchesDiscreteFieldsAtOneHalfAndNotANumberTakesTheOther) {
  const auto soft = memoTokensSoftLight();
  const auto sig = memoTokensSignatureDark();

  // Just below the switch point, discrete fields still come from the receiver although colours are
  // already 49 percent blended.
  const auto at49 = soft.lerp(&sig, 0.49);
  EXPECT_EQ(at49.style, MemoStyle::soft);
  EXPECT_EQ(at49.brightness, Brightness::light);
  EXPECT_EQ(at49.markColors, soft.markColors);
  EXPECT_EQ(at49.type.heading.families, soft.type.heading.families);
  EXPECT_EQ(at49.colors.surface, Color::lerp(soft.colors.surface, sig.colors.surface, 0.49));

  // Exactly one half already counts as the other side for discrete fields.
  const auto at50 = soft.lerp(&sig, 0.5);
  EXPECT_EQ(at50.style, MemoStyle::signature);
  EXPECT_EQ(at50.brightness, Brightness::dark);
  EXPECT_EQ(at50.palette, NotePalette::dark);
  EXPECT_EQ(at50.highlightColors, sig.highlightColors);
  EXPECT_EQ(at50.type.heading.families, sig.type.heading.families);
  // Halfway between the Soft size of 16 and the Signature size of 13.
  EXPECT_DOUBLE_EQ(at50.type.heading.size, 14.5);
  EXPECT_EQ(at50.type.heading.weight, 700);  // 650 rounds up to the next hundred
  // cardFill fades in from transparent; miniCard and tab radii fade from or to square corners.
  ASSERT_TRUE(at50.colors.cardFill.has_value());
  EXPECT_EQ(*at50.colors.cardFill, Color::lerp(Color::transparent(), Color::hex(0x221C2B), 0.5));
  // Half of the Soft radius of 14, as Signature has no mini card radius. The tab below is half of
  // 11 in the same way.
  EXPECT_EQ(at50.radii.miniCard, Corners::all(7));
  EXPECT_EQ(at50.radii.tab, (Corners{5.5, 5.5, 0, 0}));
  // Light swatches have tabs, dark ones none: the tab fades out.
  EXPECT_EQ(at50.swatch(NoteColor::butter).tab, Color::lerp(Color::hex(0xF5E79A), Color::transparent(), 0.5));
  // Halfway between the ring widths 1.5 and 3.
  EXPECT_EQ(at50.colors.focusRing.spreadRadius, 2.25);

  // NaN would spread through ordinary arithmetic into every size and colour. Fields are compared
  // one by one because the result is not fully equal to the other set: its mini card radius is
  // present but square.
  const auto atNaN = soft.lerp(&sig, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(atNaN.style, MemoStyle::signature);
  EXPECT_EQ(atNaN.colors, sig.colors);
  EXPECT_EQ(atNaN.type, sig.type);
  EXPECT_EQ(atNaN.radii.card, sig.radii.card);
  EXPECT_EQ(atNaN.radii.tab, sig.radii.tab);
  EXPECT_EQ(atNaN.radii.miniCard, Corners{});  // one side has it: it fades to square, not away

  const OtherExtension other;
  // A foreign type or a null partner gives back the receiver unchanged, even at 0.7 where discrete
  // fields would otherwise have switched.
  EXPECT_EQ(soft.lerp(&other, 0.7), soft);
  EXPECT_EQ(soft.lerp(nullptr, 0.7), soft);

  // Two Soft sets: no cardFill on either side stays absent.
  const auto softDark = memoTokensSoftDark();
  EXPECT_FALSE(soft.lerp(&softDark, 0.3).colors.cardFill.has_value());
}

// Covers lists of unequal length and the spacing scale, which neither lerp nor copyWith carries
// over from its inputs.
TEST(MemoTokensTest, LerpOfShadowListsKeepsTheShorterLengthAndSpacingStaysFixed) {
  auto a = memoTokensSoftLight();
  auto b = memoTokensSignatureLight();
  // Shortens one card list from two shadows to one, so the second shadow of the other side has no
  // partner and is dropped.
  b.shadows.card.resize(1);
  b.spacing = {1, 2, 3};
  a.spacing = {9};
  const auto mid = a.lerp(&b, 0.25);
  EXPECT_EQ(mid.shadows.card.size(), 1u);
  EXPECT_EQ(mid.shadows.card[0], Shadow::lerp(a.shadows.card[0], b.shadows.card[0], 0.25));
  // The inputs hold {9} and {1, 2, 3}; neither may show up in the result.
  EXPECT_EQ(mid.spacing, MemoTokens::fixedSpacing());

  // A copy without arguments still resets the altered spacing to the fixed scale.
  const auto copy = a.copyWith();
  EXPECT_EQ(copy.spacing, MemoTokens::fixedSpacing());
  MemoColors colors = a.colors;
  colors.text = Color::hex(0x123456);
  // Passing colours alone replaces that group and leaves the other groups as they were.
  const auto changed = memoTokensSoftLight().copyWith(colors);
  EXPECT_EQ(changed.colors.text, Color::hex(0x123456));
  EXPECT_EQ(changed.swatches, memoTokensSoftLight().swatches);
}

// Checks that the three ways to a theme agree: of() with style and brightness, the named factory,
// and the high-contrast builder compared with its own token function. Then it follows single
// tokens into the general theme fields.
TEST(MemoAppThemeTest, ThemesCarryTheirSetAsTheOnlyExtension) {
  struct Case {
    MemoStyle style;
    Brightness brightness;
    // Points at the named factory that must build the same tokens as of() with this style and
    // brightness.
    MemoTheme (*named)();
  };
  const Case cases[] = {{MemoStyle::soft, Brightness::light, &MemoAppTheme::softLight},
                        {MemoStyle::soft, Brightness::dark, &MemoAppTheme::softDark},
                        {MemoStyle::signature, Brightness::light, &MemoAppTheme::signatureLight},
                        {MemoStyle::signature, Brightness::dark, &MemoAppTheme::signatureDark}};
  for (const auto& c : cases) {
    const MemoTheme theme = MemoAppTheme::of(c.style, c.brightness);
    ASSERT_EQ(theme.extensions.size(), 1u);
    EXPECT_EQ(MemoTokensX::memo(theme), MemoAppTheme::tokensOf(c.style, c.brightness));
    EXPECT_EQ(MemoTokensX::memo(c.named()), MemoTokensX::memo(theme));
    EXPECT_EQ(MemoTokensX::memo(MemoAppTheme::highContrast(c.style, c.brightness)),
              MemoAppTheme::highContrastTokens(MemoAppTheme::tokensOf(c.style, c.brightness)));
  }

  // Kept in a named variable because t below is a reference that may point into it.
  const MemoTheme sig = MemoAppTheme::signatureLight();
  const MemoTokens& t = MemoTokensX::memo(sig);
  EXPECT_EQ(sig.colorScheme.brightness, Brightness::light);
  EXPECT_EQ(sig.colorScheme.primary, t.colors.accent);
  // Primary and secondary share the accent; likewise onError reuses onAccent, as there is no
  // separate token for it.
  EXPECT_EQ(sig.colorScheme.secondary, t.colors.accent);
  EXPECT_EQ(sig.colorScheme.onError, t.colors.onAccent);
  EXPECT_EQ(sig.colorScheme.error, t.status.error);
  EXPECT_EQ(sig.colorScheme.onSurface, t.colors.text);
  EXPECT_EQ(sig.scaffoldBackground, t.colors.surface);
  EXPECT_EQ(sig.fontFamilies, (std::vector<std::string>{"Onest", "Noto Sans"}));
  // Token text styles carry a placeholder black; the theme gives them the text colour of the set.
  EXPECT_EQ(sig.textTheme.titleMedium, t.type.heading.withColor(t.colors.text));
  EXPECT_EQ(sig.textTheme.labelSmall, t.type.overline.withColor(t.colors.text));
  EXPECT_EQ(MemoAppTheme::softDark().fontFamilies, std::vector<std::string>{"Google Sans Flex"});

  // A theme without the token extension is a programming error, so the lookup throws rather than
  // falling back to a default set.
  MemoTheme bare;
  EXPECT_THROW(MemoTokensX::memo(bare), StateError);
}

// Names must survive a round trip; the lookup is exact and case-sensitive, so "Butter" is as
// unknown as "rose".
TEST(NoteColorTest, NamesRoundTripAndUnknownNamesGiveNothing) {
  for (NoteColor c : allNoteColors()) EXPECT_EQ(noteColorByName(noteColorName(c)), c);
  EXPECT_EQ(noteColorName(kDefaultNoteColor), "butter");
  EXPECT_FALSE(noteColorByName("rose").has_value());
  EXPECT_FALSE(noteColorByName("Butter").has_value());
  EXPECT_EQ(memoStyleByName("signature"), MemoStyle::signature);
  EXPECT_FALSE(memoStyleByName("Soft").has_value());
}

}  // namespace
}  // namespace corvadel::theme
