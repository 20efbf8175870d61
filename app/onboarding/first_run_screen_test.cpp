/*
 * Drives the first-run screen in a hosted GTK window and checks what a user would see: mapped
 * widgets, captions, sensitivity, positions and pixels. `ScreenWindow` stands in for the Manager,
 * but its callbacks merely record: a style pick lands in `styles`, and a finish runs
 * `probedFinish`, which a `FinishProbe` holds back until the test releases it. A test acts, pumps
 * the main loop so that signals, layout and coroutines can run, and then looks. Lookups find
 * mapped widgets, so a widget on a hidden step counts as absent.
 */
#include "app/onboarding/first_run_screen.h"

#include <gtest/gtest.h>

#include <iostream>

#include "app/memo/memo_card.h"
#include "app/memo/memo_card_parts.h"
#include "app/theme/bundled_fonts.h"
#include "app/theme/memo_app_theme.h"
#include "core/support/errors.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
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
using theme::Brightness;
using theme::MemoStyle;

// Screenshots go into the build tree, leaving the source tree untouched.
const std::filesystem::path kArtefacts = corvadel::testing::buildTree() / "test-artifacts" / "first-run";

// The Manager's side of a finish: recorded, held until released, then
// succeeding or failing with a state error.
struct FinishProbe {
  std::vector<bool> calls;  // `skipped` of each call
  bool released = false;
  // Empty means the finish succeeds; otherwise this is the message of the StateError it throws.
  std::optional<std::string> failure;
  // Set just before the coroutine returns or throws, so it tells that the finish got past its
  // wait, whichever way it went.
  bool ended = false;
};

// The probe is taken by value, so the coroutine holds its own share and can still write to it
// after the `ScreenWindow` that started it is gone.
Task<void> probedFinish(Executor& executor, std::shared_ptr<FinishProbe> probe, bool skipped) {
  // Recorded before the wait, which lets a test see that a finish has begun while it is still
  // held.
  probe->calls.push_back(skipped);
  co_await waitUntil(executor, [probe] { return probe->released; });
  probe->ended = true;
  if (probe->failure) throw StateError(*probe->failure);
}

// GTK, the bundled fonts and the application icon from the source tree, which
// the installed program finds in the icon theme.
struct GtkReady {
  GtkReady() {
    corvadel::testing::ensureGtk();
    theme::registerBundledFonts();
    // A function-local static is initialised once per process. Every `ScreenWindow` makes a
    // `GtkReady`, and without this the same search path would be appended again each time.
    static const bool iconPath = [] {
      Gtk::IconTheme::get_default()->append_search_path((corvadel::testing::sourceTree() / "assets" / "icons").string());
      return true;
    }();
    (void)iconPath;
  }
};

// A first-run screen in a window of the Manager's proportions, reporting to a probe.
class ScreenWindow {
 public:
  // The default argument is evaluated at each call, so every window gets a fresh probe unless the
  // test passes one to prepare or keep.
  explicit ScreenWindow(MemoStyle style = MemoStyle::soft, Brightness brightness = Brightness::light,
                        std::shared_ptr<FinishProbe> probe = std::make_shared<FinishProbe>(),
                        platform::Size size = {960, 700})
      : probe(std::move(probe)) {
    // `params` reads the member `probe`, already filled at this point. Inside this body the bare
    // name means the constructor's argument, which has been moved from.
    screen = std::make_unique<FirstRunScreen>(executor, theme::MemoAppTheme::tokensOf(style, brightness), 1.0,
                                              params(style));
    window = std::make_unique<corvadel::testing::HostedView>(*screen, size);
  }
  ~ScreenWindow() {
    // The hosting window refers to the screen, so it has to go first.
    window.reset();
    screen.reset();
  }

  // Also used to build what a test passes to `update`, so the replacement parameters report to the
  // same `styles` and the same probe.
  FirstRunScreenParams params(MemoStyle style) {
    FirstRunScreenParams p;
    p.style = style;
    // Records the pick and does not call `update`, so the chips stay as they were until a test
    // hands the style back.
    p.onStyleChanged = [this](MemoStyle chosen) { styles.push_back(chosen); };
    p.onFinish = [this, probe = probe](bool skipped) { return probedFinish(executor, probe, skipped); };
    return p;
  }

  // Throws when the widget is missing or not mapped. Tests that expect absence call
  // `findMappedWidget` themselves and compare with null.
  Gtk::Widget& named(const std::string& name) {
    Gtk::Widget* w = findMappedWidget(*screen, name);
    if (!w) throw std::runtime_error("no mapped widget named " + name);
    return *w;
  }
  Gtk::Button& button(const std::string& name) { return dynamic_cast<Gtk::Button&>(named(name)); }
  void press(const std::string& name) {
    // Emits the clicked signal directly, without a pointer event, so it reaches the handler of an
    // insensitive button too.
    button(name).clicked();
    pumpFor(50ms);
  }
  // Counts from 1 like the visible text, whereas the flow counts from 0.
  bool onStep(int step) { return showsText(*screen, "Step " + std::to_string(step) + " of 3"); }
  // Back has no widget name and is found by its caption. The result is null on the first step,
  // where the button is hidden.
  Gtk::Button* back() { return findMappedButton(*screen, "Back"); }
  // Searches inside the style's own column and needs the style step to be showing, since the chip
  // is not mapped on the others.
  Gtk::ToggleButton& chip(MemoStyle style) {
    auto* chip = dynamic_cast<Gtk::ToggleButton*>(
        findMappedButton(named("onboarding-style-" + std::string(theme::memoStyleName(style))),
                         style == MemoStyle::soft ? "Soft" : "Signature"));
    if (!chip) throw std::runtime_error("no chip");
    return *chip;
  }
  memo::MemoCard& card(MemoStyle style) {
    return dynamic_cast<memo::MemoCard&>(
        *findMappedWidget(named("onboarding-style-" + std::string(theme::memoStyleName(style))), "memo-card"));
  }

  // Declared first so that GTK, the fonts and the icon path are ready before any later member is
  // built. Members are destroyed in reverse, so the executor, the probe and `styles` outlive the
  // screen that uses them.
  GtkReady ready;
  platform::GlibExecutor executor;
  std::shared_ptr<FinishProbe> probe;
  std::vector<MemoStyle> styles;
  std::unique_ptr<FirstRunScreen> screen;
  std::unique_ptr<corvadel::testing::HostedView> window;
};

TEST(FirstRunScreenOnScreen, ContinueAndBackWalkTheThreeSteps) {
  ScreenWindow w;
  EXPECT_TRUE(w.onStep(1));
  EXPECT_TRUE(showsText(*w.screen, "Welcome to Corvadel"));
  EXPECT_TRUE(showsText(*w.screen, "Notes beside your work"));
  EXPECT_EQ(w.back(), nullptr) << "the first step has no Back";
  corvadel::memo::ThemeIcon* icon = nullptr;
  // A lambda cannot call itself by name, so it receives itself as `self` and walks down through
  // the containers. It keeps the mapped icon it finds, which need not carry a widget name.
  auto visit = [&](auto&& self, Gtk::Widget& widget) -> void {
    if (auto* image = dynamic_cast<corvadel::memo::ThemeIcon*>(&widget); image && image->get_mapped()) icon = image;
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
      for (Gtk::Widget* child : container->get_children()) self(self, *child);
    }
  };
  visit(visit, *w.screen);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->iconName(), "corvadel");
  // Asks the icon theme directly as well, because a widget can hold the right icon name even when
  // no such icon can be found.
  const Gtk::IconInfo found = Gtk::IconTheme::get_default()->lookup_icon("corvadel", 80);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::filesystem::path(found.get_filename()).filename(), "corvadel.svg");
  EXPECT_EQ(icon->get_allocated_width(), 80);
  EXPECT_EQ(icon->get_allocated_height(), 80);
  EXPECT_EQ(w.button("onboarding-next").get_sensitive(), true);
  // The search starts at the button itself, which ties the caption to this button and not to
  // another one on the screen.
  EXPECT_TRUE(findMappedButton(w.button("onboarding-next"), "Continue"));

  w.press("onboarding-next");
  EXPECT_TRUE(w.onStep(2));
  EXPECT_TRUE(showsText(*w.screen, "Choose a memo style"));
  ASSERT_NE(w.back(), nullptr);
  w.press("onboarding-next");
  EXPECT_TRUE(w.onStep(3));
  EXPECT_TRUE(showsText(*w.screen, "Shortcut and sync"));
  EXPECT_TRUE(findMappedButton(w.button("onboarding-next"), "Create welcome memo"));
  EXPECT_FALSE(showsText(*w.screen, "Choose a memo style")) << "one step at a time";

  // `press` looks widgets up by name, so Back is clicked directly and the loop pumped by hand.
  w.back()->clicked();
  pumpFor(50ms);
  EXPECT_TRUE(w.onStep(2));
  EXPECT_TRUE(findMappedButton(w.button("onboarding-next"), "Continue"));
  EXPECT_TRUE(w.probe->calls.empty()) << "walking the steps finishes nothing";
}

// The first two presses walk to step 3 and the third starts the finish. The probe is not released,
// so the screen stays busy for as long as the checks need.
TEST(FirstRunScreenOnScreen, AHeldFinishDisablesTheButtonsAndIgnoresASecondPress) {
  ScreenWindow w;
  w.press("onboarding-next");
  w.press("onboarding-next");
  w.press("onboarding-next");
  ASSERT_TRUE(pumpUntil([&] { return w.probe->calls.size() == 1; }));
  EXPECT_EQ(w.probe->calls, std::vector<bool>{false}) << "Create welcome memo is not a skip";
  for (Gtk::Widget* b : std::initializer_list<Gtk::Widget*>{&w.button("onboarding-skip"), w.back(),
                                                            &w.button("onboarding-next")}) {
    EXPECT_FALSE(b->get_sensitive()) << b->get_name();
  }
  // Presses that reach the buttons anyway (a keyboard activation racing the
  // redraw) start nothing.
  w.button("onboarding-next").clicked();
  // `clicked` ignores sensitivity, so these presses do reach the flow. That the count stays at 1
  // and the step at 3 shows that the flow itself turns them away, not just the greyed buttons.
  w.button("onboarding-skip").clicked();
  w.back()->clicked();
  pumpFor(100ms);
  EXPECT_EQ(w.probe->calls.size(), 1u);
  EXPECT_TRUE(w.onStep(3));

  w.probe->released = true;
  ASSERT_TRUE(pumpUntil([&] { return w.probe->ended; }));
  // `ended` is set inside the coroutine, before the flow has heard of the result; the extra
  // pumping gives it time to react before the buttons are checked.
  pumpFor(50ms);
  EXPECT_FALSE(w.button("onboarding-next").get_sensitive()) << "a finished setup stays busy until replaced";
  EXPECT_EQ(findMappedWidget(*w.screen, "onboarding-error"), nullptr);
}

TEST(FirstRunScreenOnScreen, AFailedFinishShowsTheErrorAndLetsTheUserRetry) {
  auto probe = std::make_shared<FinishProbe>();
  // Released in advance, so the finish fails without being held.
  probe->released = true;
  probe->failure = "Onboarding file is locked";
  ScreenWindow w(MemoStyle::soft, Brightness::light, probe);
  w.press("onboarding-next");
  // Skipping from step 2 rather than step 1 means Back is visible and can be checked, and the
  // style chips are there to compare the error's position with.
  w.press("onboarding-skip");
  ASSERT_TRUE(pumpUntil([&] { return findMappedWidget(*w.screen, "onboarding-error") != nullptr; }));
  // `true` marks the call as a skip; the retry from the last step below records `false`.
  EXPECT_EQ(probe->calls, std::vector<bool>{true});
  auto& error = dynamic_cast<Gtk::Label&>(w.named("onboarding-error"));
  EXPECT_EQ(error.get_text(), "Setup could not be saved: Bad state: Onboarding file is locked");
  EXPECT_TRUE(w.onStep(2)) << "the error sits under the step's content";
  for (Gtk::Widget* b : std::initializer_list<Gtk::Widget*>{&w.button("onboarding-skip"), w.back(),
                                                            &w.button("onboarding-next")}) {
    EXPECT_TRUE(b->get_sensitive()) << b->get_name();
  }
  auto errorRow = corvadel::testing::windowPointOf(error);
  auto stepRow = corvadel::testing::windowPointOf(w.chip(MemoStyle::signature));
  // Window coordinates grow downwards, so a larger y puts the error below the chips.
  EXPECT_GT(errorRow.y, stepRow.y);
  corvadel::testing::saveArtifact(corvadel::testing::captureWindow(w.window->window()), kArtefacts, "soft-light-error");

  // The buttons work again: the next step, then a retry that clears the error while it runs.
  w.press("onboarding-next");
  EXPECT_TRUE(w.onStep(3));
  // Held again, because a finish that ended at once would leave no moment in which to see the
  // error hidden and the button disabled.
  probe->released = false;
  probe->failure.reset();
  w.press("onboarding-next");
  ASSERT_TRUE(pumpUntil([&] { return probe->calls.size() == 2; }));
  EXPECT_EQ(probe->calls.back(), false);
  EXPECT_EQ(findMappedWidget(*w.screen, "onboarding-error"), nullptr);
  EXPECT_FALSE(w.button("onboarding-next").get_sensitive());
  probe->released = true;
  ASSERT_TRUE(pumpUntil([&] { return probe->ended; }));
}

// Runs both outcomes, as a late failure and a late success reach the flow by different ways. The
// test keeps its own share of the probe, since the window's share goes with the window.
TEST(FirstRunScreenOnScreen, AFinishEndingAfterTheScreenWentChangesNothing) {
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failing" : "succeeding");
    auto probe = std::make_shared<FinishProbe>();
    if (fails) probe->failure = "Onboarding file is locked";
    auto w = std::make_unique<ScreenWindow>(MemoStyle::signature, Brightness::light, probe);
    w->press("onboarding-skip");
    ASSERT_TRUE(pumpUntil([&] { return probe->calls.size() == 1; }));
    w.reset();  // the Manager replaced the screen while its finish runs
    probe->released = true;
    EXPECT_TRUE(pumpUntil([&] { return probe->ended; })) << "the Manager's finish runs to its end";
    // Gives whatever the finish still has queued a chance to run now that the screen is gone; a
    // callback touching the old widgets would show up here.
    pumpFor(100ms);
  }
}

TEST(FirstRunScreenOnScreen, PickingAStyleReportsItAndOnlyANewStyleSelectsTheChip) {
  ScreenWindow w;
  w.press("onboarding-next");
  ASSERT_TRUE(w.onStep(2));
  EXPECT_TRUE(w.chip(MemoStyle::soft).get_active());
  EXPECT_FALSE(w.chip(MemoStyle::signature).get_active());

  // A real click on the Signature card.
  corvadel::testing::clickWidget(w.card(MemoStyle::signature));
  // A real click travels through the event queue, so its effect has to be waited for.
  ASSERT_TRUE(pumpUntil([&] { return !w.styles.empty(); }));
  EXPECT_EQ(w.styles, std::vector<MemoStyle>{MemoStyle::signature});
  EXPECT_FALSE(w.chip(MemoStyle::signature).get_active());
  EXPECT_TRUE(w.chip(MemoStyle::soft).get_active());

  // The chip toggles itself on a click; the screen puts it back.
  w.chip(MemoStyle::signature).clicked();
  pumpFor(50ms);
  // Exactly one more entry: putting the chip back toggles it a second time, and that toggle must
  // not be reported as another pick.
  EXPECT_EQ(w.styles, (std::vector<MemoStyle>{MemoStyle::signature, MemoStyle::signature}));
  EXPECT_FALSE(w.chip(MemoStyle::signature).get_active());
  EXPECT_TRUE(w.chip(MemoStyle::soft).get_active());

  // The Manager applies the style and hands it back; the screen keeps its step.
  w.screen->update(w.params(MemoStyle::signature));
  // The new style and the new tokens arrive in separate calls, as `update` does not recolour the
  // screen.
  w.screen->setTheme(theme::MemoAppTheme::tokensOf(MemoStyle::signature, Brightness::light), 1.0);
  pumpFor(100ms);
  EXPECT_TRUE(w.chip(MemoStyle::signature).get_active());
  EXPECT_FALSE(w.chip(MemoStyle::soft).get_active());
  EXPECT_TRUE(w.onStep(2));
  EXPECT_EQ(w.styles.size(), 2u) << "handing the style back reports nothing";

  // A click on the chosen chip reports it again and leaves it chosen.
  w.chip(MemoStyle::signature).clicked();
  pumpFor(50ms);
  EXPECT_EQ(w.styles.back(), MemoStyle::signature);
  // The click had turned the active chip off, so finding it active proves that the screen turned
  // it on again.
  EXPECT_TRUE(w.chip(MemoStyle::signature).get_active());
}

TEST(FirstRunScreenOnScreen, TheBodyIsCentredAtMost800WideAndTheChoicesWrap) {
  // One width on each side of the limit. At 960 the body is held to 800, leaving 80 on both sides;
  // at 420 it is 420 - 2 * 16 = 388, too narrow for two cards.
  for (double width : {960.0, 420.0}) {
    SCOPED_TRACE(width);
    ScreenWindow w(MemoStyle::soft, Brightness::light, std::make_shared<FinishProbe>(), {width, 700});
    w.press("onboarding-next");
    ASSERT_TRUE(w.onStep(2));
    pumpFor(100ms);
    Gtk::Widget& soft = w.named("onboarding-style-soft");
    Gtk::Widget& signature = w.named("onboarding-style-signature");
    const auto softAt = corvadel::testing::windowPointOf(soft);
    const auto signatureAt = corvadel::testing::windowPointOf(signature);
    if (width == 960.0) {
      EXPECT_EQ(softAt.x, 80) << "800 wide, centred";
      EXPECT_EQ(signatureAt.y, softAt.y) << "side by side";
      // The 12 is the flow box's column spacing, and in the wrapped case below its row spacing.
      // The match is exact because the slots have no padding.
      EXPECT_EQ(signatureAt.x, softAt.x + soft.get_allocated_width() + 12);
    } else {
      EXPECT_EQ(softAt.x, 16) << "the margin";
      EXPECT_EQ(signatureAt.x, softAt.x) << "wrapped";
      EXPECT_EQ(signatureAt.y, softAt.y + soft.get_allocated_height() + 12);
    }
  }
}

// A screenshot of every step in each style, and of the style step in the dark;
// on the style step each preview shows its own style's lilac fill at the
// screen's brightness.
TEST(FirstRunScreenOnScreen, ScreenshotsOfEachStepShowThePreviewsInTheirOwnStyle) {
  struct Case {
    MemoStyle style;
    Brightness brightness;
    // When false, the steps are still walked but only the style step is captured. The four cases
    // make 3 + 3 + 1 + 1 = 8 screenshots.
    bool everyStep;
  };
  const Case cases[] = {{MemoStyle::soft, Brightness::light, true},
                        {MemoStyle::signature, Brightness::light, true},
                        {MemoStyle::soft, Brightness::dark, false},
                        {MemoStyle::signature, Brightness::dark, false}};
  for (const Case& c : cases) {
    const std::string look = std::string(theme::memoStyleName(c.style)) +
                             (c.brightness == Brightness::light ? "-light" : "-dark");
    SCOPED_TRACE(look);
    // A pointer resting over a button could give it a hover look and change the captured pixels,
    // so it is moved before the window opens.
    corvadel::testing::movePointer({1900, 1070});
    ScreenWindow w(c.style, c.brightness);
    for (int step = 1; step <= 3; ++step) {
      ASSERT_TRUE(w.onStep(step));
      pumpFor(150ms);
      if (c.everyStep || step == 2) {
        const auto image = corvadel::testing::captureWindow(w.window->window());
        ASSERT_TRUE(image);
        std::cout << "screenshot: "
                  << corvadel::testing::saveArtifact(image, kArtefacts, look + "-step-" + std::to_string(step)).string()
                  << "\n";
        if (step == 2) {
          for (MemoStyle preview : {MemoStyle::soft, MemoStyle::signature}) {
            const theme::MemoTokens t = theme::MemoAppTheme::tokensOf(preview, c.brightness);
            // The two styles colour a card differently: soft takes the paper of the note's lilac
            // swatch, signature the single `cardFill` of its tokens.
            const theme::Color fill =
                preview == MemoStyle::soft ? t.swatch(theme::NoteColor::lilac).paper : *t.colors.cardFill;
            memo::MemoCard& card = w.card(preview);
            const memo::MemoCardLayout& l = card.layout();
            // The filled area is a different rectangle in each layout. The sample lies 6 inside
            // its left edge at mid-height, so a rectangle at x 0, y 0 and 160 high would be read
            // at (6, 80).
            const platform::Rect& edge = preview == MemoStyle::soft ? l.form : l.panel;
            const auto at = corvadel::testing::windowPointOf(card, edge.x + 6, edge.y + edge.height / 2);
            const corvadel::testing::Rgb got = corvadel::testing::pixelAt(image, at.x, at.y);
            EXPECT_TRUE(corvadel::testing::near(got, {fill.red, fill.green, fill.blue}, 3))
                << theme::memoStyleName(preview) << " preview at " << at.x << "," << at.y << ": "
                << corvadel::testing::describe(got) << ", expected "
                << corvadel::testing::describe({fill.red, fill.green, fill.blue});
          }
        }
      }
      // No press after step 3, where the same button would start a finish instead of moving on.
      if (step < 3) w.press("onboarding-next");
    }
  }
}

}  // namespace
}  // namespace corvadel::onboarding
