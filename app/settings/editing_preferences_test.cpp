/*
 * Runs the settings container in real GTK widget trees and checks three things: which record
 * changes call a registered callback, what a caller reads with and without a container above it,
 * and how much room the child gets. The first two tests register callbacks that count or fail,
 * replace the record through the container and compare the totals. The fixture initialises GTK
 * before a test builds its widgets, so the tests need a display.
 */
#include "app/settings/editing_preferences.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvadel::settings {
namespace {

class EditingPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display this is false, and the fatal assertion in SetUp keeps the test body from
    // running, so no widget is built on an uninitialised toolkit.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Making an application sets up gtkmm's C++ wrappers.
    static Glib::RefPtr<Gtk::Application> app = Gtk::Application::create("com.brisklane.corvadel.editingtest",
                                                                         Gio::APPLICATION_NON_UNIQUE);
  }
};

TEST_F(EditingPreferencesTest, OnlyTheThreeEditingSettingsRebuildDependants) {
  Gtk::Window window;
  EditingPreferences holder(AppearancePreferences().copyWith({.textScale = 1.2}));
  Gtk::Box box;
  Gtk::Label label("body");
  box.pack_start(label);
  holder.add(box);
  window.add(holder);

  int rebuilds = 0;
  EXPECT_EQ(EditingPreferences::of(label, [&] { ++rebuilds; }).textScale(), 1.2);
  // Asking again replaces the registration instead of adding a second one.
  EditingPreferences::of(label, [&] { ++rebuilds; });

  // rebuildsAfter is a running total. The three editing settings raise it to 1, 2 and 3, and the
  // last row leaves it at 3. Had the second registration been added to the first, the first
  // editing change would already give 2.
  struct Step {
    AppearancePreferences::Changes change;
    int rebuildsAfter;
  };
  const Step steps[] = {
      {{.themeMode = ThemeChoice::dark}, 0},
      {{.style = theme::MemoStyle::signature, .textScale = 1.3, .highContrast = true, .keepInTray = true}, 0},
      {{.continueLists = false}, 1},
      {{.pasteKeepsFormatting = true}, 2},
      {{.plainClickOpensLinks = true}, 3},
      {{.remindersEnabled = false, .checkForUpdates = false}, 3},
  };
  AppearancePreferences current = holder.preferences();
  for (const auto& step : steps) {
    // Changes accumulate, so each record differs from the one before it only in the fields its
    // step names.
    current = current.copyWith(step.change);
    holder.setPreferences(current);
    EXPECT_EQ(rebuilds, step.rebuildsAfter);
    EXPECT_EQ(EditingPreferences::read(label), current);
  }
  // Setting an equal record changes nothing.
  holder.setPreferences(current);
  EXPECT_EQ(rebuilds, 3);
}

TEST_F(EditingPreferencesTest, WithoutAHolderTheDefaultsAndADestroyedCallerIsNotCalled) {
  Gtk::Label lonely("x");
  EXPECT_EQ(EditingPreferences::read(lonely), AppearancePreferences::defaults());
  EXPECT_EQ(EditingPreferences::of(lonely, [] { FAIL(); }), AppearancePreferences::defaults());

  EditingPreferences holder;
  Gtk::Box box;
  holder.add(box);
  Gtk::Label stays("stays");
  box.pack_start(stays);
  int calls = 0;
  // The weights tell the callers apart: 10 means only this one ran, 11 that both did, 1 that only
  // the other did.
  EditingPreferences::of(stays, [&] { calls += 10; });
  {
    auto gone = std::make_unique<Gtk::Label>("gone");
    box.pack_start(*gone);
    EditingPreferences::of(*gone, [&] { ++calls; });
    box.remove(*gone);
  }
  holder.setPreferences(AppearancePreferences().copyWith({.continueLists = false}));
  EXPECT_EQ(calls, 10);
}

TEST_F(EditingPreferencesTest, TheChildGetsTheWholeRoom) {
  Gtk::Window window;
  EditingPreferences holder;
  Gtk::Label label("a label wide enough to measure");
  holder.add(label);
  window.add(holder);
  window.set_default_size(300, 200);
  window.show_all();
  int minimum = 0, natural = 0, childMinimum = 0, childNatural = 0;
  holder.get_preferred_width(minimum, natural);
  label.get_preferred_width(childMinimum, childNatural);
  EXPECT_EQ(minimum, childMinimum);
  EXPECT_EQ(natural, childNatural);
  // The size is handed over directly, so the result does not hang on what size a window manager
  // grants.
  Gtk::Allocation all(0, 0, 300, 200);
  holder.size_allocate(all);
  EXPECT_EQ(label.get_allocated_width(), 300);
  EXPECT_EQ(label.get_allocated_height(), 200);
}

}  // namespace
}  // namespace corvadel::settings
