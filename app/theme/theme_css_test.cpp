/*
 * Checks the text that themeCss produces in two ways: whole sheets go through GTK's own CSS
 * parser, and exact rules are searched for in the string. Each test builds a MemoTheme and turns
 * it into a sheet at a chosen text scale; no widget is styled. The last test repeats some of the
 * searches with a comma as the decimal separator of the process locale.
 */
#include "app/theme/theme_css.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "testing/core/comma_locale.h"

namespace corvadel::theme {
namespace {

TEST(ThemeCssTest, EveryThemeParsesAsGtkCss) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  for (MemoStyle style : {MemoStyle::soft, MemoStyle::signature}) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
      for (bool hc : {false, true}) {
        const MemoTheme theme = hc ? MemoAppTheme::highContrast(style, b) : MemoAppTheme::of(style, b);
        const std::string css = themeCss(theme, 1.3);
        GtkCssProvider* provider = gtk_css_provider_new();
        GError* error = nullptr;
        // A length of -1 makes GTK read up to the terminating zero. Two styles, two brightness
        // values and contrast on or off give eight sheets, and a failure prints the whole sheet
        // beside the parser's message.
        EXPECT_TRUE(gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error))
            << (error ? error->message : "") << "\n" << css;
        if (error) g_error_free(error);
        g_object_unref(provider);
      }
    }
  }
}

TEST(ThemeCssTest, CarriesTokenValuesAndScaledSizes) {
  const std::string soft = themeCss(MemoAppTheme::softLight(), 1.2);
  EXPECT_NE(soft.find("@define-color memo_surface rgba(251,247,240,1);"), std::string::npos);
  EXPECT_NE(soft.find("@define-color memo_textSecondary rgba(59,47,34,0.8);"), std::string::npos);
  EXPECT_NE(soft.find("@define-color memo_tab_butter rgba(245,231,154,1);"), std::string::npos);
  // Font sizes carry the scale: 17.4px at scale 1.2 is a size of 14.5 logical pixels.
  EXPECT_NE(soft.find(".memo-text-body { font-family: \"Google Sans Flex\"; font-size: 17.4px; font-weight: 400;"),
            std::string::npos);
  EXPECT_NE(soft.find(".memo-card { border-radius: 18px 18px 18px 18px; box-shadow: 0px 16px 31px -14px "
                      "rgba(60,40,20,0.36), 0px 2px 3px 0px rgba(60,40,20,0.06); }"),
            std::string::npos);
  EXPECT_EQ(soft.find(".memo-tab {"), std::string::npos);

  const std::string sig = themeCss(MemoAppTheme::signatureDark(), 1.0);
  EXPECT_NE(sig.find(".memo-text-heading { font-family: \"Bricolage Grotesque\", \"Noto Sans\"; font-size: 13px; "
                     "font-weight: 700;"),
            std::string::npos);
  EXPECT_NE(sig.find(".memo-tab { border-radius: 11px 11px 0px 0px; }"), std::string::npos);
  EXPECT_NE(sig.find("@define-color memo_cardFill rgba(34,28,43,1);"), std::string::npos);
  // Dark swatches have no tab colour: the tab is drawn in the paper colour.
  EXPECT_NE(sig.find("@define-color memo_tab_sky rgba(31,45,61,1);"), std::string::npos);
  // The comma that ends the searched text shows that the focus ring comes first and that other
  // shadows follow it.
  EXPECT_NE(sig.find(".memo-card.focused { box-shadow: 0px 0px 0px 3px rgba(255,122,89,0.45), "),
            std::string::npos);
}

// GTK adopts the desktop's locale at start; its CSS parser reads only a dot.
TEST(ThemeCssTest, NumbersKeepTheirDotUnderACommaDecimalLocale) {
  auto comma = testing::CommaDecimalLocale::activate();
  if (!comma) GTEST_SKIP() << "no locale can be built here";
  const std::string soft = themeCss(MemoAppTheme::softLight(), 1.2);
  EXPECT_NE(soft.find("@define-color memo_textSecondary rgba(59,47,34,0.8);"), std::string::npos);
  EXPECT_NE(soft.find("font-size: 17.4px;"), std::string::npos);
  // The bytes 24, 15 and 2F in hexadecimal are 36, 21 and 47 in decimal.
  EXPECT_EQ(Color::hex(0x24152F, 0.25).css(), "rgba(36,21,47,0.25)");
}

}  // namespace
}  // namespace corvadel::theme
