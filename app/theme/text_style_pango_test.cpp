/*
 * Checks the Pango side of text styles against real fonts and against hand-made font records. The
 * real ones go through a fresh font map to prove that the shipped files are picked, not a system
 * substitute. The hand-made ones describe variable faces, so the filtering of variations can be
 * tested although the shipped faces are static.
 */
#include "app/theme/text_style_pango.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <memory>

#include "app/theme/memo_tokens.h"
#include "testing/core/comma_locale.h"

namespace corvadel::theme {
namespace {

// What Fontconfig reports for the loaded font. It stays empty with weight 0 when nothing usable
// was loaded, so comparisons with a real file or family fail.
struct FontMatch {
  std::string file;
  std::string family;
  int weight = 0;
};

// Loads the font Pango picks for a description from a fresh font map, with no display.
FontMatch resolve(const Pango::FontDescription& desc) {
  std::unique_ptr<PangoFontMap, decltype(&g_object_unref)> map(pango_cairo_font_map_new(), g_object_unref);
  // Declared after the map, so it is released before the map it was created from.
  std::unique_ptr<PangoContext, decltype(&g_object_unref)> context(pango_font_map_create_context(map.get()),
                                                                   g_object_unref);
  PangoFont* font = pango_font_map_load_font(map.get(), context.get(), desc.gobj());
  FontMatch m;
  if (font == nullptr || !PANGO_IS_FC_FONT(font)) return m;
  FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
  // Points into the pattern, which belongs to the font. The strings are therefore copied before
  // the font is released below.
  FcChar8* s = nullptr;
  if (FcPatternGetString(pattern, FC_FILE, 0, &s) == FcResultMatch) m.file = reinterpret_cast<char*>(s);
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &s) == FcResultMatch) m.family = reinterpret_cast<char*>(s);
  int w = 0;
  // Fontconfig has its own weight scale, where semibold is 180; the conversion gives the 600 that
  // the tokens use.
  if (FcPatternGetInteger(pattern, FC_WEIGHT, 0, &w) == FcResultMatch) m.weight = FcWeightToOpenType(w);
  g_object_unref(font);
  return m;
}

TEST(BundledFontsTest, TheBuildTreeFontsAreFoundAndRegistered) {
  const BundledFonts& fonts = registerBundledFonts();
  ASSERT_TRUE(fonts.folder.has_value()) << "no bundled font folder; run scripts/setup";
  for (const char* family : {"Google Sans Flex", "Bricolage Grotesque", "Onest"}) {
    EXPECT_TRUE(fonts.hasFamily(family)) << family;
  }
  // Signature styles name this family as a fallback, but it is not bundled and has to come from
  // the system.
  EXPECT_FALSE(fonts.hasFamily("Noto Sans"));
  // Registering twice hands back the same record.
  EXPECT_EQ(&registerBundledFonts(), &fonts);
}

// Pango silently substitutes a missing font, so file, family and weight are all compared.
TEST(BundledFontsTest, EveryTextStyleOfBothStylesResolvesToABundledFile) {
  const BundledFonts& fonts = registerBundledFonts();
  ASSERT_TRUE(fonts.folder.has_value());
  const std::string folder = fonts.folder->string();
  // Type depends on the style and not on brightness, so the two light sets cover all text styles.
  for (const MemoTokens& tokens : {memoTokensSoftLight(), memoTokensSignatureLight()}) {
    for (const auto& [name, field] : MemoType::fields()) {
      const TextStyle& style = tokens.type.*field;
      SCOPED_TRACE(std::string(memoStyleName(tokens.style)) + " " + std::string(name));
      const FontMatch m = resolve(fontDescription(style, 1.0, fonts));
      // A prefix test: rfind limited to position 0 matches only if the path starts with the
      // folder.
      EXPECT_EQ(m.file.rfind(folder, 0), 0u) << m.file;
      EXPECT_EQ(m.family, style.families.front());
      EXPECT_EQ(m.weight, style.weight);
    }
  }
}

TEST(TextStylePangoTest, DescriptionScalesAbsoluteSizesAndSkipsVariationsTheFontLacks) {
  const BundledFonts& real = registerBundledFonts();
  const TextStyle heading = memoTokensSoftLight().type.heading;  // 16 px, 600, ROND 50 and wght 650

  const Pango::FontDescription desc = fontDescription(heading, 1.2, real);
  EXPECT_TRUE(desc.get_size_is_absolute());
  // 16 * 1.2 * 1024 is 19660.8, which is cut to 19660 and not rounded up.
  EXPECT_EQ(desc.get_size(), static_cast<int>(16 * 1.2 * PANGO_SCALE));
  EXPECT_EQ(desc.get_weight(), Pango::WEIGHT_SEMIBOLD);
  EXPECT_EQ(desc.get_family(), "Google Sans Flex");
  // The shipped faces are static: no axis, no variation.
  EXPECT_EQ(applicableVariations(heading, real), "");
  // Null rather than an empty string, because fontDescription skips the setter when no variation
  // applies.
  EXPECT_EQ(pango_font_description_get_variations(desc.gobj()), nullptr);

  BundledFonts variable;
  // Fields are file, family, weight and axes. The paths need not exist, as these checks read the
  // record and load no font.
  variable.faces.push_back({"/x/GoogleSansFlex.ttf", "Google Sans Flex", 400, {"ROND", "wght"}});
  variable.faces.push_back({"/x/Onest.ttf", "Onest", 400, {"wght"}});
  EXPECT_EQ(applicableVariations(heading, variable), "ROND=50,wght=650");
  EXPECT_STREQ(pango_font_description_get_variations(fontDescription(heading, 1.0, variable).gobj()),
               "ROND=50,wght=650");
  const TextStyle sigLabel = memoTokensSignatureLight().type.label;
  // The lookup uses the first family, Onest, which has the wght axis here.
  EXPECT_EQ(applicableVariations(sigLabel, variable), "wght=500");
  EXPECT_EQ(fontDescription(sigLabel, 1.0, variable).get_family(), "Onest,Noto Sans");
  // A family with one static face among variable ones may be drawn from the static face.
  variable.faces.push_back({"/x/GoogleSansFlex-Bold.ttf", "Google Sans Flex", 700, {}});
  EXPECT_EQ(applicableVariations(heading, variable), "");
}

TEST(TextStylePangoTest, AttributesCarryColourLetterSpacingAndLineHeight) {
  // With no faces recorded no variation applies, which leaves the attributes as the sole subject.
  BundledFonts none;
  TextStyle overline = memoTokensSignatureLight().type.overline.withColor(Color::hex(0x24152F, 0.8));
  overline.height = 1.5;
  Pango::AttrList attrs = textAttributes(overline, 1.1, none);

  // Each flag stays false if its attribute is missing, so absence and a wrong value both fail.
  bool font = false, foreground = false, alpha = false, spacing = false, height = false;
  PangoAttrIterator* it = pango_attr_list_get_iterator(attrs.gobj());
  // The iterator starts at the beginning of the text, where the attributes apply. The returned
  // list holds copies, which are freed after the loop.
  GSList* all = pango_attr_iterator_get_attrs(it);
  for (GSList* l = all; l != nullptr; l = l->next) {
    auto* a = static_cast<PangoAttribute*>(l->data);
    switch (a->klass->type) {
      case PANGO_ATTR_FONT_DESC:
        font = pango_font_description_get_size(reinterpret_cast<PangoAttrFontDesc*>(a)->desc) ==
               static_cast<int>(11 * 1.1 * PANGO_SCALE);
        break;
      case PANGO_ATTR_FOREGROUND: {
        const PangoColor& c = reinterpret_cast<PangoAttrColor*>(a)->color;
        foreground = c.red == 0x24 * 257 && c.green == 0x15 * 257 && c.blue == 0x2F * 257;
        break;
      }
      case PANGO_ATTR_FOREGROUND_ALPHA:
        // 0.8 * 65535 is 52428.
        alpha = reinterpret_cast<PangoAttrInt*>(a)->value == 52428;
        break;
      case PANGO_ATTR_LETTER_SPACING:
        // 0.66 * 1024 is 675.84, rounded to 676; adding one half before the cut does the same as
        // lround.
        spacing = reinterpret_cast<PangoAttrInt*>(a)->value == static_cast<int>(0.66 * PANGO_SCALE + 0.5);
        break;
      case PANGO_ATTR_LINE_HEIGHT:
        height = reinterpret_cast<PangoAttrFloat*>(a)->value == 1.5;
        break;
      default:
        break;
    }
  }
  g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  pango_attr_iterator_destroy(it);
  EXPECT_TRUE(font);
  EXPECT_TRUE(foreground);
  EXPECT_TRUE(alpha);
  EXPECT_TRUE(spacing);
  EXPECT_TRUE(height);
}

// A comma would split one variation value into two entries of the list.
TEST(TextStylePangoTest, VariationValuesKeepTheirDotUnderACommaDecimalLocale) {
  auto comma = testing::CommaDecimalLocale::activate();
  // Skipped rather than passed, since without such a locale the test would prove nothing.
  if (!comma) GTEST_SKIP() << "no locale can be built here";
  BundledFonts variable;
  variable.faces.push_back({"/x/GoogleSansFlex.ttf", "Google Sans Flex", 400, {"ROND", "wght"}});
  TextStyle style = memoTokensSoftLight().type.heading;
  style.variations = {{"ROND", 12.5}, {"wght", 650}};
  EXPECT_EQ(applicableVariations(style, variable), "ROND=12.5,wght=650");
}

}  // namespace
}  // namespace corvadel::theme
