/*
 * Shows the banner in a real window and drives it with clicks and key events, then checks its
 * colours in a screenshot. BannerWindow sets up GTK, the fonts, the surrounding column and a
 * dismissal counter for both tests. Actions are followed by pumping the main loop, since GTK
 * handles events and redraws there; the assertions read the counter or the captured image
 * afterwards.
 */
#include "app/onboarding/tip_banner.h"

#include <gtest/gtest.h>

#include <iostream>

#include "app/memo/memo_card_parts.h"
#include "app/theme/bundled_fonts.h"
#include "app/theme/memo_app_theme.h"
#include "testing/gtk/view_testing.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::onboarding {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::findMappedButton;
using corvadel::testing::findMappedWidget;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
using corvadel::testing::showsText;

const std::filesystem::path kArtefacts = corvadel::testing::buildTree() / "test-artifacts" / "tip-banner";

// A banner in a column of notices with a button of its own beside it, as the Manager places it.
struct BannerWindow {
  BannerWindow(const theme::MemoTokens& tokens, OnboardingTip tip)
      : ready((corvadel::testing::ensureGtk(), theme::registerBundledFonts(), true)),
        banner(tokens, 1.0, tip, [this] { ++dismissals; }),
        other("Elsewhere") {
    column.set_border_width(16);
    column.pack_start(banner, Gtk::PACK_SHRINK);
    column.pack_start(other, Gtk::PACK_SHRINK);
    other.set_halign(Gtk::ALIGN_START);
    // The banner's rounded box is drawn over the Manager's surface.
    page.setFill(tokens.colors.surface);
    page.set_size_request(560, -1);  // the Manager's column: the body wraps within it
    page.add(column);
    window = std::make_unique<corvadel::testing::HostedView>(page, platform::Size{560, 180});
    page.show_all();
    // Gives the window time to be mapped and drawn before a test looks for mapped widgets.
    pumpFor(100ms);
  }
  // Drops the hosting window while the page and its children still exist.
  ~BannerWindow() { window.reset(); }

  bool ready;
  int dismissals = 0;
  memo::PaintedBox page{false};
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 12};
  OnboardingTipBanner banner;
  Gtk::Button other;
  std::unique_ptr<corvadel::testing::HostedView> window;
};

// Counts dismissals: a click makes one, Escape inside the banner a second, and Escape elsewhere or
// with Ctrl adds none. The banner must stay mapped after dismissal.
TEST(TipBannerOnScreen, GotItAndEscapeInsideTheBannerDismissAndTheBannerStays) {
  BannerWindow w(theme::memoTokensSoftLight(), OnboardingTip::formatting);
  ASSERT_EQ(findMappedWidget(w.page, "onboarding-tip"), &w.banner);
  EXPECT_TRUE(showsText(w.banner, "Select text to format it"));
  EXPECT_TRUE(showsText(w.banner, "The formatting menu can add bold, italic, underline, and links."));
  Gtk::Button* gotIt = findMappedButton(w.banner, "Got it");
  ASSERT_NE(gotIt, nullptr);

  // Emits the signal directly, so this step needs neither pointer nor focus.
  gotIt->clicked();
  pumpFor(50ms);
  EXPECT_EQ(w.dismissals, 1);
  EXPECT_TRUE(w.banner.get_mapped()) << "the Manager, not the banner, removes it";

  // xdotool sends its keys through the X server, so the window must hold the input focus before
  // the widget focus matters.
  ASSERT_TRUE(w.window->takeFocus());
  gotIt->grab_focus();
  ASSERT_TRUE(pumpUntil([&] { return gotIt->has_focus(); }));
  corvadel::testing::xdotool("key Escape");
  EXPECT_TRUE(pumpUntil([&] { return w.dismissals == 2; }));
  // The count has already reached 2; pumping on gives a surplus dismissal the chance to show
  // itself.
  pumpFor(100ms);
  EXPECT_EQ(w.dismissals, 2) << "one Escape, one dismissal";
  EXPECT_TRUE(w.banner.get_mapped());

  // Outside the banner, Escape is not the banner's.
  w.other.grab_focus();
  ASSERT_TRUE(pumpUntil([&] { return w.other.has_focus(); }));
  corvadel::testing::xdotool("key Escape");
  // The expected result is that nothing happens, so there is no condition to wait for, just a
  // fixed time.
  pumpFor(200ms);
  EXPECT_EQ(w.dismissals, 2);
  // Nor is Escape with a modifier.
  gotIt->grab_focus();
  corvadel::testing::xdotool("key ctrl+Escape");
  pumpFor(200ms);
  EXPECT_EQ(w.dismissals, 2);
}

// Saves a picture of each tip in a different style and checks one pixel of the banner's fill
// against computed blending.
TEST(TipBannerOnScreen, ScreenshotsOfTheBannerInEachStyle) {
  struct Case {
    const char* name;
    theme::MemoTokens tokens;
    OnboardingTip tip;
  };
  const Case cases[] = {{"soft-light-formatting", theme::memoTokensSoftLight(), OnboardingTip::formatting},
                        {"signature-light-status", theme::memoTokensSignatureLight(), OnboardingTip::status},
                        {"soft-dark-listView", theme::memoTokensSoftDark(), OnboardingTip::listView}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parks the pointer in a far corner so that no hover fill gets into the screenshot.
    corvadel::testing::movePointer({1900, 1070});
    BannerWindow w(c.tokens, c.tip);
    EXPECT_TRUE(showsText(w.banner, std::string(onboardingTipTitle(c.tip))));
    EXPECT_TRUE(showsText(w.banner, std::string(onboardingTipBody(c.tip))));
    const auto image = corvadel::testing::captureWindow(w.window->window());
    // Stops before the pixel reads below, which need an image.
    ASSERT_TRUE(image);
    std::cout << "screenshot: " << corvadel::testing::saveArtifact(image, kArtefacts, c.name).string() << "\n";
    // The box's fill 4 px inside its left edge, at mid-height: the soft accent over the window's surface.
    const auto at = corvadel::testing::windowPointOf(w.banner, 4, w.banner.get_allocated_height() / 2.0);
    const theme::Color& top = c.tokens.colors.accentSoft;
    const theme::Color& under = c.tokens.colors.surface;
    // Blends one channel of the fill over the surface by the fill's alpha. With 200 over 100 at
    // alpha 0.25 that is 50 + 75 = 125.
    auto mix = [&](int t, int u) { return static_cast<int>(std::lround(t * top.alpha + u * (1 - top.alpha))); };
    const corvadel::testing::Rgb expected{mix(top.red, under.red), mix(top.green, under.green),
                                          mix(top.blue, under.blue)};
    const auto got = corvadel::testing::pixelAt(image, at.x, at.y);
    // The tolerance of 3 leaves room for rounding differences between this sum and the drawn
    // pixel.
    EXPECT_TRUE(corvadel::testing::near(got, expected, 3))
        << corvadel::testing::describe(got) << ", expected " << corvadel::testing::describe(expected);
  }
}

}  // namespace
}  // namespace corvadel::onboarding
