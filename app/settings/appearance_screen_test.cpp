/*
 * Checks the settings screen in a real X11 window, after two plain tests of the shortcut table and
 * the text-size slider's arithmetic. A screen test fills in parameters, adjusts them, opens the
 * window, then clicks widgets found by name or sets a notifier by hand. Changed records land in a
 * list and are not fed back to the notifier, so a test plays the echo itself and can tell what the
 * screen sends from what it merely shows. Nothing moves without the GLib main loop, hence the
 * pumping after each step. Fixed pumps also give an unwanted second change time to appear before
 * the count is checked.
 */
#include "app/settings/appearance_screen.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/theme/appearance_sheet.h"
#include "app/theme/bundled_fonts.h"
#include "app/theme/theme_scope.h"
#include "core/support/async.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::settings {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::findMappedWidget;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;

const std::filesystem::path kArtefacts = corvadel::testing::buildTree() / "test-artifacts" / "settings";

// The desktop table has three rows more than the other, 22 against 19, and they bring a third
// group. Two of the desktop-only actions are looked up by name, so swapping one of them for
// another row fails even when the count still fits.
TEST(SettingsSections, ShortcutTableLeavesOutTheDesktopRowsAndGroupOutsideTheManager) {
  struct Case {
    bool desktop;
    std::size_t rows;
    std::vector<std::string_view> groups;
  };
  for (const Case& c : {Case{false, 19, {"Manager", "Memo"}},
                        Case{true, 22, {"Manager", "Memo", "Anywhere on the desktop"}}}) {
    SCOPED_TRACE(c.desktop);
    const auto rows = shortcutRows(c.desktop);
    EXPECT_EQ(rows.size(), c.rows);
    EXPECT_EQ(shortcutGroups(rows), c.groups);
    const bool gather = std::any_of(rows.begin(), rows.end(), [](auto& r) { return r.action == "Gather all memos"; });
    const bool resize = std::any_of(rows.begin(), rows.end(), [](auto& r) { return r.action == "Resize"; });
    EXPECT_EQ(gather, c.desktop);
    EXPECT_EQ(resize, c.desktop);
  }
  // The row is addressed by its index, so inserting or moving a row above it breaks this check
  // even when its text is unchanged.
  EXPECT_EQ(shortcutRows(false)[4].keys, "Ctrl B \u00B7 I \u00B7 U");
}

// Nine positions, 0 to 8, run from 0.9 to 1.3 in steps of 0.05, so position 4 is 0.9 + 4 × 0.05 =
// 1.1. Scales are compared with a tolerance because these steps have no exact binary form.
TEST(SettingsSections, SliderPositionsSnapToStepsOfFiveHundredths) {
  EXPECT_NEAR(textScaleAtPosition(4), 1.1, 1e-9) << "the fifth of nine positions";
  EXPECT_EQ(textScaleLabel(textScaleAtPosition(4)), "110 %");
  EXPECT_EQ(textScaleSpoken(textScaleAtPosition(4)), "110 percent");
  EXPECT_EQ(textScaleLabel(1.15), "115 %");
  struct Case {
    double scale;
    int position;
  };
  // A scale goes to the nearest position: 1.12 lies 4.4 steps above 0.9 and gives 4, while 1.13
  // lies 4.6 steps above and gives 5. Values outside the range stop at the ends, so 2.0 gives 8
  // and 0.5 gives 0. A NaN falls to position 2, the one for 100 %.
  for (const Case& c : {Case{0.9, 0}, Case{1.0, 2}, Case{1.12, 4}, Case{1.13, 5}, Case{1.3, 8}, Case{2.0, 8},
                        Case{0.5, 0}, Case{NAN, 2}}) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(textScalePosition(c.scale), c.position);
  }
  EXPECT_NEAR(textScaleAtPosition(0), 0.9, 1e-12);
  EXPECT_NEAR(textScaleAtPosition(8), 1.3, 1e-12);
  EXPECT_EQ(settingsSectionLabel(SettingsSection::notes), "Notes & editing");
  EXPECT_EQ(allSettingsSections().size(), 7u);
}

// Does its work in the constructor, so that holding one as a member prepares GTK and the fonts
// before the members declared after it are built.
struct GtkReady {
  GtkReady() {
    corvadel::testing::ensureGtk();
    theme::registerBundledFonts();
  }
};

// One settings screen in a real window, with recording callbacks and
// labelled stand-ins for the views it only places.
struct ScreenWindow {
  // Must stay the first member: the window below is constructed with the struct and needs GTK
  // initialised by then.
  GtkReady ready;
  platform::GlibExecutor executor{g_main_context_default()};
  app::ChangeNotifier<AppearancePreferences> preferences;
  app::ChangeNotifier<std::optional<std::string>> appearanceError;
  app::ChangeNotifier<std::optional<bool>> startAtSignIn;
  app::ChangeNotifier<std::optional<std::string>> startupError;
  std::vector<AppearancePreferences> changes;
  std::shared_ptr<const theme::AppearanceSheet> sheet;
  Gtk::Window window;
  // Detached before the window goes.
  std::unique_ptr<theme::ThemeScope> scope;
  // Owned here and not managed by GTK. Being the last member it would also be destroyed first,
  // ahead of the notifiers and the executor it borrows.
  std::unique_ptr<AppearanceScreen> screen;

  // Leaves the tips, sign-in and back callbacks unset, so a test that needs one adds it before
  // opening. The pointers and the captured `this` refer to this object, which therefore must stay
  // where it is while the screen lives.
  AppearanceScreenParameters parameters() {
    AppearanceScreenParameters p;
    p.executor = &executor;
    p.preferences = &preferences;
    p.appearanceError = &appearanceError;
    // Records the change and ends at once without touching `preferences`. The record on display
    // thus stays the old one until a test sets the notifier.
    p.onChanged = [this](AppearancePreferences next) -> Task<void> {
      changes.push_back(next);
      co_return;
    };
    p.preview.title = "Groceries";
    p.preview.body = "Oat milk\nLemons\nCoffee beans";
    p.previewIsNote = true;
    p.startAtSignIn = &startAtSignIn;
    p.startupError = &startupError;
    p.accountSettings = standIn("Account settings stand-in");
    p.syncBackupActions = standIn("Sync and backup stand-in");
    p.storageSummary = standIn("Storage summary stand-in");
    p.buildLabel = "Corvadel \u00B7 1.0.0 (test)";
    p.updateSection = standIn("Update section stand-in");
    p.desktop = true;
    return p;
  }

  // Managed, so the container it is placed in takes over its lifetime and the test has nothing to
  // delete.
  static Gtk::Widget* standIn(const char* text) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_xalign(0);
    return label;
  }

  // The style class and the theme scope go on the window before the screen is built and added, so
  // the screen finds its theme from the start. The wait lasts until the X server reports the
  // window viewable, since clicks and captures act on the real window; the extra 300 ms lets the
  // layout settle.
  void open(AppearanceScreenParameters p, int width = 1000, int height = 820) {
    theme::Appearance look;
    sheet = theme::AppearanceSheet::acquire(gdk_screen_get_default(), look);
    window.get_style_context()->add_class(sheet->styleClass());
    scope = std::make_unique<theme::ThemeScope>(theme::themeFor(look), 1.0);
    scope->attach(window);
    window.set_default_size(width, height);
    window.move(100, 60);
    screen = std::make_unique<AppearanceScreen>(std::move(p));
    window.add(*screen);
    window.show_all();
    EXPECT_TRUE(pumpUntil([&] {
      return window.get_mapped() && corvadel::testing::isViewable(corvadel::testing::xidOf(window));
    }));
    pumpFor(300ms);
  }

  // Takes the screen out of the window before destroying it, so the window never holds a dead
  // child. A second call returns at once, which lets a test close early and the destructor call it
  // again.
  void close() {
    if (!screen) return;
    window.remove();
    screen.reset();
  }
  ~ScreenWindow() { close(); }

  // Finds only mapped widgets, so one on a hidden page counts as absent. A widget of another type
  // than W throws the same message as a missing one, and the exception fails the running test.
  template <class W = Gtk::Widget>
  W& find(const std::string& name) {
    auto* w = dynamic_cast<W*>(findMappedWidget(window, name));
    if (!w) throw std::runtime_error("no mapped widget named " + name);
    return *w;
  }
  bool shown(const std::string& name) { return findMappedWidget(window, name) != nullptr; }
  // Scrolls the section on display to its end.
  void scrollToEnd() {
    // An adjustment's value is the top edge of the visible part, so its largest value is the full
    // height less one page: 1200 units of content in a 700-unit view end at 500.
    auto& page = find<Gtk::ScrolledWindow>("settings-section-" + std::string(settingsSectionName(screen->section())));
    auto adjustment = page.get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    pumpFor(200ms);
  }
  void select(SettingsSection section) {
    screen->selectSection(section);
    pumpFor(150ms);
  }
};

// Sets a single field; `copyWith` takes the other settings from the record it is called on.
AppearancePreferences::Changes continueListsOff() {
  AppearancePreferences::Changes c;
  c.continueLists = false;
  return c;
}

TEST(AppearanceScreenOnScreen, ASwitchChangesOnlyItsSettingOnceAndAnEchoCallsNothing) {
  ScreenWindow w;
  auto p = w.parameters();
  p.initialSection = SettingsSection::notes;
  w.open(std::move(p));
  auto& control = w.find<Gtk::Switch>("continue-lists");
  EXPECT_TRUE(control.get_active());
  ASSERT_TRUE(corvadel::testing::clickWidget(control));
  ASSERT_TRUE(pumpUntil([&] { return !w.changes.empty(); }));
  pumpFor(200ms);
  // Exactly one change after the extra 200 ms: a handler firing twice for one click would show up
  // here. Comparing the whole record next also catches any other setting altered on the way.
  ASSERT_EQ(w.changes.size(), 1u);
  EXPECT_EQ(w.changes[0], AppearancePreferences::defaults().copyWith(continueListsOff()));

  // Plays the owner's part by announcing the record just sent. Setting the switch from it must not
  // run the change handler, or the two would keep calling each other.
  w.preferences.setValue(w.changes[0]);
  pumpFor(200ms);
  EXPECT_EQ(w.changes.size(), 1u) << "a record from the notifier is not a change";
  EXPECT_FALSE(control.get_active());

  // From the notifier alone, e.g. another window's change: shown, not sent back.
  AppearancePreferences::Changes back;
  back.continueLists = true;
  back.pasteKeepsFormatting = true;
  w.preferences.setValue(w.changes[0].copyWith(back));
  pumpFor(200ms);
  EXPECT_TRUE(control.get_active());
  EXPECT_TRUE(w.find<Gtk::Switch>("keep-paste-formatting").get_active());
  EXPECT_EQ(w.changes.size(), 1u);
}

TEST(AppearanceScreenOnScreen, StartAtSignInShowsTheNotifierAndARefusedChangeSnapsBack) {
  ScreenWindow w;
  int calls = 0;
  auto p = w.parameters();
  p.initialSection = SettingsSection::general;
  // Fails only after 50 ms, so the switch has already toggled under the click and has to be put
  // back later, when the exception arrives.
  p.onStartAtSignInChanged = [&](bool) -> Task<void> {
    ++calls;
    co_await delay(w.executor, 50ms);
    throw std::runtime_error("autostart file not writable");
  };
  w.open(std::move(p));
  auto& start = w.find<Gtk::Switch>("start-at-sign-in");
  EXPECT_FALSE(start.get_active()) << "nothing read yet";
  EXPECT_FALSE(start.get_sensitive());
  EXPECT_TRUE(w.shown("keep-in-tray"));

  w.startAtSignIn.setValue(true);
  pumpFor(100ms);
  EXPECT_TRUE(start.get_active());
  EXPECT_TRUE(start.get_sensitive());

  // Starts from a known off state, so the click asks for on and a switch that did not snap back
  // would be left visibly wrong.
  w.startAtSignIn.setValue(false);
  pumpFor(100ms);
  ASSERT_FALSE(start.get_active());
  ASSERT_TRUE(corvadel::testing::clickWidget(start));
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
  // Well beyond the 50 ms delay, so the callback has thrown by the time the switch is read.
  pumpFor(300ms);
  EXPECT_EQ(w.startAtSignIn.value(), std::optional<bool>(false));
  EXPECT_FALSE(start.get_active()) << "the switch shows the notifier, not its own toggle";
  EXPECT_TRUE(w.changes.empty()) << "start at sign-in is no appearance setting";

  w.startupError.setValue("Start at sign-in could not be changed: denied");
  pumpFor(100ms);
  EXPECT_EQ(w.find<Gtk::Label>("startup-error").get_text(), "Start at sign-in could not be changed: denied");
}

// The two absences differ. Without the callback the switch still shows the notifier's value but
// cannot be used; without the notifier both it and the tray switch are gone. `desktop` stays true
// in both halves, so that flag does not explain the difference.
TEST(AppearanceScreenOnScreen, StartAtSignInWithoutItsCallbackStaysDisabledAndWithoutNotifierIsAbsent) {
  {
    ScreenWindow w;
    auto p = w.parameters();
    p.initialSection = SettingsSection::general;
    w.startAtSignIn.setValue(true);
    w.open(std::move(p));
    EXPECT_TRUE(w.find<Gtk::Switch>("start-at-sign-in").get_active());
    EXPECT_FALSE(w.find<Gtk::Switch>("start-at-sign-in").get_sensitive());
  }
  ScreenWindow w;
  auto p = w.parameters();
  p.initialSection = SettingsSection::general;
  p.startAtSignIn = nullptr;
  p.startupError = nullptr;
  w.open(std::move(p));
  EXPECT_FALSE(w.shown("start-at-sign-in"));
  EXPECT_FALSE(w.shown("keep-in-tray"));
  EXPECT_TRUE(w.shown("check-for-updates"));
}

TEST(AppearanceScreenOnScreen, ChipsBelowSixHundredUnitsAndTheSideListFromThere) {
  struct Case {
    int width;
    bool sideList;
  };
  // The two sides of the limit: 599 is the widest chip layout and 600 the narrowest side list.
  for (const Case& c : {Case{599, false}, Case{600, true}}) {
    SCOPED_TRACE(c.width);
    ScreenWindow w;
    w.open(w.parameters(), c.width, 700);
    // The width is awaited before the layout, because the window reaches its requested size only
    // through the main loop and the layout follows from the allocated width.
    ASSERT_TRUE(pumpUntil([&] { return w.screen->get_allocated_width() == c.width; }));
    ASSERT_TRUE(pumpUntil([&] { return w.shown("settings-side-list") == c.sideList; }));
    pumpFor(200ms);
    EXPECT_EQ(w.screen->sideListShown(), c.sideList);
    EXPECT_EQ(w.shown("settings-chips"), !c.sideList);
    EXPECT_EQ(w.screen->get_allocated_width(), c.width) << "the switch does not widen the window";
    // A section entry of whichever layout is shown selects.
    ASSERT_TRUE(corvadel::testing::clickWidget(w.find("settings-nav-general")));
    // Both layouts give their entries the same names, so the lookup of mapped widgets picks the
    // one in use and the same checks serve both widths.
    ASSERT_TRUE(pumpUntil([&] { return w.screen->section() == SettingsSection::general; }));
    EXPECT_TRUE(w.find<Gtk::ToggleButton>("settings-nav-general").get_active());
    EXPECT_FALSE(w.find<Gtk::ToggleButton>("settings-nav-appearance").get_active());
    EXPECT_TRUE(w.shown("settings-section-general"));
    corvadel::testing::saveArtifact(corvadel::testing::captureWindow(w.window), kArtefacts,
                                    "layout-" + std::to_string(c.width));
  }
}

TEST(AppearanceScreenOnScreen, TheAppearanceErrorShowsInTheFirstFourSectionsOnly) {
  ScreenWindow w;
  w.open(w.parameters());
  EXPECT_FALSE(w.shown("appearance-save-error"));
  const std::string error = "Appearance choice could not be saved: disk full";
  // Set once, while the Appearance section is on display; the loop then checks that pages opened
  // later show it too.
  w.appearanceError.setValue(error);
  pumpFor(100ms);
  struct Case {
    SettingsSection section;
    bool shown;
  };
  for (const Case& c : {Case{SettingsSection::general, true}, Case{SettingsSection::appearance, true},
                        Case{SettingsSection::notes, true}, Case{SettingsSection::reminders, true},
                        Case{SettingsSection::sync, false}, Case{SettingsSection::shortcuts, false},
                        Case{SettingsSection::about, false}}) {
    SCOPED_TRACE(std::string(settingsSectionName(c.section)));
    w.select(c.section);
    ASSERT_TRUE(w.shown("settings-section-" + std::string(settingsSectionName(c.section))));
    // The lookup sees only mapped widgets, so an error label on a page that is not on display does
    // not count.
    EXPECT_EQ(w.shown("appearance-save-error"), c.shown);
    if (c.shown) {
      EXPECT_EQ(w.find<Gtk::Label>("appearance-save-error").get_text(), error);
    }
  }
  w.appearanceError.setValue(std::nullopt);
  w.select(SettingsSection::general);
  EXPECT_FALSE(w.shown("appearance-save-error"));
}

TEST(AppearanceScreenOnScreen, TipsResetTellsHowItWentOnlyWhileTheScreenIsOpen) {
  {
    ScreenWindow w;
    auto p = w.parameters();
    p.initialSection = SettingsSection::general;
    w.open(std::move(p));
    EXPECT_FALSE(w.shown("show-tips-again")) << "no reset, no Tips block";
  }
  struct Case {
    bool fails;
    const char* notice;
  };
  for (const Case& c : {Case{false, "Tips will appear again when you use their features."},
                        Case{true, "Tips could not be reset. Try again."}}) {
    SCOPED_TRACE(c.notice);
    ScreenWindow w;
    auto p = w.parameters();
    p.initialSection = SettingsSection::general;
    // The lambda captures the loop's case and the window by reference. Waiting for the notice
    // below keeps both alive until the task has used them.
    p.onResetTips = [&]() -> Task<void> {
      co_await delay(w.executor, 20ms);
      if (c.fails) throw std::runtime_error("store closed");
    };
    w.open(std::move(p));
    ASSERT_TRUE(corvadel::testing::clickWidget(w.find("show-tips-again")));
    ASSERT_TRUE(pumpUntil([&] { return !w.screen->notice().empty(); }));
    EXPECT_EQ(w.screen->notice(), c.notice);
    EXPECT_TRUE(w.shown("settings-notice"));
    // Six seconds leave two of margin over the notice's four. The failing case skips this wait, so
    // its window closes while the notice is still up.
    if (!c.fails) {
      EXPECT_TRUE(pumpUntil([&] { return w.screen->notice().empty(); }, 6s)) << "the notice goes after 4 s";
    }
  }
}

TEST(AppearanceScreenOnScreen, AResetEndingAfterTheScreenClosedFinishesAndShowsNothing) {
  // Both flags are declared before the window, so they outlive it and the detached task that
  // refers to them.
  bool release = false;
  bool finished = false;
  ScreenWindow w;
  auto p = w.parameters();
  p.initialSection = SettingsSection::general;
  p.onResetTips = [&]() -> Task<void> {
    co_await waitUntil(w.executor, [&] { return release; });
    finished = true;
  };
  w.open(std::move(p));
  // Emits the signal directly instead of sending a pointer click; the reset then waits for
  // `release`.
  w.find<Gtk::Button>("show-tips-again").clicked();
  pumpFor(100ms);
  // Destroys only the screen. The executor belongs to the fixture and keeps running, so the reset
  // can still finish.
  w.close();
  release = true;
  EXPECT_TRUE(pumpUntil([&] { return finished; })) << "the reset itself runs to its end";
  // Runs whatever follows the reset's end, where reporting the outcome to the destroyed screen
  // would do harm.
  pumpFor(100ms);
}

TEST(AppearanceScreenOnScreen, TheDefaultColourIsCheckedAndChoosingItAgainStillCallsOnChanged) {
  ScreenWindow w;
  w.open(w.parameters());
  w.scrollToEnd();
  // Butter is the default, so its swatch alone may be active; each accessible name is built from
  // the colour's own name.
  for (theme::NoteColor color : theme::allNoteColors()) {
    const std::string name(theme::noteColorName(color));
    SCOPED_TRACE(name);
    auto& swatch = w.find<Gtk::ToggleButton>("default-color-" + name);
    EXPECT_EQ(swatch.get_active(), color == theme::NoteColor::butter);
    EXPECT_EQ(swatch.get_accessible()->get_name(), name + " for new memos");
  }
  // The check mark is drawn in the paper's ink over the swatch.
  auto& butter = w.find<Gtk::ToggleButton>("default-color-butter");
  // Taken after scrolling to the end, so the swatches are inside the captured window.
  const auto image = corvadel::testing::captureWindow(w.window);
  corvadel::testing::saveArtifact(image, kArtefacts, "section-appearance-end");
  Gtk::Widget& area = *butter.get_child();
  const auto origin = corvadel::testing::windowPointOf(area);
  const double size = area.get_allocated_width();
  const auto ink = w.scope->tokens().swatch(theme::NoteColor::butter).ink;
  const auto paper = w.scope->tokens().swatch(theme::NoteColor::butter).paper;
  // Sample points are fractions of the swatch's width, so they follow its size: at 40 units the
  // first is 17 across and 26 down, on the check mark, and the second 20 across and 12 down, on
  // bare paper. The ink gets the wider tolerance, 40 against 12, as a drawn line blends with the
  // paper at its edges.
  const auto onCheck = corvadel::testing::pixelAt(image, origin.x + int(size * 0.44), origin.y + int(size * 0.66));
  const auto offCheck = corvadel::testing::pixelAt(image, origin.x + int(size * 0.5), origin.y + int(size * 0.3));
  EXPECT_TRUE(corvadel::testing::near(onCheck, {ink.red, ink.green, ink.blue}, 40))
      << corvadel::testing::describe(onCheck);
  EXPECT_TRUE(corvadel::testing::near(offCheck, {paper.red, paper.green, paper.blue}, 12))
      << corvadel::testing::describe(offCheck);

  // A click on an active toggle button turns it off by itself, so the screen has to set it active
  // again. The record sent equals the defaults because the colour did not change.
  ASSERT_TRUE(corvadel::testing::clickWidget(butter));
  ASSERT_TRUE(pumpUntil([&] { return w.changes.size() == 1; }));
  EXPECT_EQ(w.changes[0], AppearancePreferences::defaults());
  EXPECT_TRUE(butter.get_active()) << "tapping the chosen colour keeps it chosen";

  ASSERT_TRUE(corvadel::testing::clickWidget(w.find("default-color-sky")));
  ASSERT_TRUE(pumpUntil([&] { return w.changes.size() == 2; }));
  EXPECT_EQ(w.changes[1].defaultColor(), theme::NoteColor::sky);
}

TEST(AppearanceScreenOnScreen, StyleCardsThemeChipsAndTheSliderEachPassOneField) {
  ScreenWindow w;
  auto p = w.parameters();
  p.previewIsNote = false;
  w.open(std::move(p), 1000, 1000);
  EXPECT_EQ(w.find<Gtk::Label>("appearance-preview-text").get_text(), "Previewing a sample memo.");
  EXPECT_TRUE(w.find<Gtk::ToggleButton>("appearance-style-soft").get_active());
  EXPECT_EQ(w.find<Gtk::ToggleButton>("appearance-style-signature").get_accessible()->get_name(),
            "Signature memo style");
  EXPECT_TRUE(w.find<Gtk::ToggleButton>("appearance-theme-system").get_active());

  ASSERT_TRUE(corvadel::testing::clickWidget(w.find("appearance-style-signature")));
  ASSERT_TRUE(pumpUntil([&] { return w.changes.size() == 1; }));
  AppearancePreferences::Changes signature;
  signature.style = theme::MemoStyle::signature;
  EXPECT_EQ(w.changes[0], AppearancePreferences::defaults().copyWith(signature));

  // The signature style chosen above was never announced, so the record on display is still the
  // default one and this change carries the soft style.
  ASSERT_TRUE(corvadel::testing::clickWidget(w.find("appearance-theme-dark")));
  ASSERT_TRUE(pumpUntil([&] { return w.changes.size() == 2; }));
  EXPECT_EQ(w.changes[1].themeMode(), ThemeChoice::dark);
  EXPECT_EQ(w.changes[1].style(), theme::MemoStyle::soft) << "built from the record on display";

  auto& scale = w.find<Gtk::Scale>("text-scale");
  EXPECT_EQ(w.find<Gtk::Label>("text-scale-label").get_text(), "100 %");
  // 1.09 lies 3.8 steps above 0.9 and rounds to position 4. The 1.11 set next lies 4.2 steps above
  // and rounds to 4 as well, so it sends nothing.
  scale.set_value(textScaleAtPosition(4) - 0.01);  // between positions, as a drag moves
  ASSERT_TRUE(pumpUntil([&] { return w.changes.size() == 3; }));
  scale.set_value(textScaleAtPosition(4) + 0.01);
  pumpFor(100ms);
  EXPECT_EQ(w.changes.size(), 3u) << "one change per step";
  EXPECT_NEAR(w.changes[2].textScale(), 1.1, 1e-9);
  EXPECT_EQ(w.changes[2].themeMode(), ThemeChoice::system);
  // Slider and label already stand at the new step although the notifier still holds the old
  // record, so a drag does not wait for the round trip.
  EXPECT_NEAR(scale.get_value(), textScaleAtPosition(4), 1e-12) << "snapped";
  EXPECT_EQ(w.find<Gtk::Label>("text-scale-label").get_text(), "110 %");
  EXPECT_EQ(scale.get_accessible()->get_description(), "110 percent");

  // The record comes back: nothing more is sent and the slider stays where it is.
  w.preferences.setValue(w.changes[2]);
  pumpFor(100ms);
  EXPECT_EQ(w.changes.size(), 3u);
  EXPECT_NEAR(scale.get_value(), textScaleAtPosition(4), 1e-12);
}

TEST(AppearanceScreenOnScreen, EverySectionShowsItsContentAndIsKeptAsAScreenshot) {
  ScreenWindow w;
  auto p = w.parameters();
  // Both callbacks are given and the sign-in state is set, so the General page shows its Tips
  // block and a usable sign-in switch in the screenshot.
  p.onResetTips = []() -> Task<void> { co_return; };
  p.onStartAtSignInChanged = [](bool) -> Task<void> { co_return; };
  w.startAtSignIn.setValue(true);
  w.open(std::move(p), 1000, 900);
  EXPECT_EQ(w.screen->section(), SettingsSection::appearance) << "the initial section";
  for (SettingsSection section : allSettingsSections()) {
    const std::string name(settingsSectionName(section));
    SCOPED_TRACE(name);
    ASSERT_TRUE(corvadel::testing::clickWidget(w.find("settings-nav-" + name)));
    ASSERT_TRUE(pumpUntil([&] { return w.shown("settings-section-" + name); }));
    pumpFor(250ms);
    const auto path = corvadel::testing::saveArtifact(corvadel::testing::captureWindow(w.window), kArtefacts,
                                                      "section-" + name);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  w.select(SettingsSection::shortcuts);
  int actions = 0;
  // A `std::function` and not a plain lambda, because it calls itself through the captured
  // reference. It walks the containers downwards and counts only mapped action cells.
  std::function<void(Gtk::Widget&)> count = [&](Gtk::Widget& widget) {
    if (widget.get_name() == "shortcut-action" && widget.get_mapped()) ++actions;
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
      for (Gtk::Widget* child : container->get_children()) count(*child);
    }
  };
  count(w.find("shortcut-table"));
  // One action for each of the 22 rows in the desktop table, since the fixture sets `desktop`.
  EXPECT_EQ(actions, 22);
  w.select(SettingsSection::about);
  EXPECT_EQ(w.find<Gtk::Label>("about-build").get_text(), "Corvadel \u00B7 1.0.0 (test)");
}

}  // namespace
}  // namespace corvadel::settings
