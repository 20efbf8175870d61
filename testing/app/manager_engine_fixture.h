// A real Manager window in an engine of the multi-window service, on the test
// display, over a profile whose setup is finished (so it opens on its notes,
// not on the first-run screen) and with no sync variables in the
// environment. Subclasses hand the Manager's engine further services and
// give the process's other windows their handlers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/manager/production_home.h"
#include "app/onboarding/onboarding_state.h"
#include "app/theme/build_tree_icons.h"
#include "core/support/async.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

class ManagerEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureGtk();
    theme::addBuildTreeIcons();
    windows.setWindowCreatedCallback([this](platform::Engine& engine) {
      engine.provide<platform::WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
      if (engine.argument() == "manager") provideManagerServices(engine);
    });
  }

  virtual void provideManagerServices(platform::Engine&) {}
  // What a window other than the Manager does when it starts.
  virtual void startOtherWindow(platform::Engine&) {}

  Task<void> entry(platform::Engine& engine) {
    engine.get<platform::WindowController>().setPreventClose(true);
    if (engine.argument() != "manager") {
      startOtherWindow(engine);
      co_return;
    }
    engine.window().set_title("Corvadel Manager under test");
    engine.window().set_default_size(1100, 700);
    app::ManagerHomeParameters parameters;
    parameters.preferences = &preferences;
    parameters.appearanceError = &appearanceError;
    auto view = std::make_unique<manager::ProductionHome>(engine, parameters);
    home = view.get();
    engine.view().add(*view);
    engine.provide<manager::ProductionHome>(std::move(view));
    co_return;
  }

  Gtk::Window& window() { return windows.engine(*manager)->window(); }
  unsigned long xid() { return xidOf(window()); }
  manager::ProductionHomeState& state() { return home->state(); }
  std::filesystem::path dataDir() const { return temp.path() / "data"; }
  std::filesystem::path storePath() const { return dataDir() / "notes.db"; }

  // Shows the Manager, waits for its start to finish and gives it the keyboard.
  void openManager() {
    std::filesystem::create_directories(dataDir());
    onboarding::writeOnboardingFile(dataDir() / "onboarding.json",
                                    onboarding::OnboardingState().copyWith({.setupComplete = true}));
    manager = windows.createWindow("manager");
    runGlibUntilComplete(windows.show(*manager));
    ASSERT_TRUE(pumpUntil([&] { return xid() && isViewable(xid()); }));
    ASSERT_TRUE(home);
    ASSERT_TRUE(pumpUntil([&] { return !state().loading; }, std::chrono::seconds(15)));
    ASSERT_FALSE(state().showFirstRun);
    ASSERT_TRUE(runCommand("xdotool windowactivate --sync " + std::to_string(xid()) + " 2>&1").status == 0);
    ASSERT_TRUE(pumpUntil([&] { return window().has_toplevel_focus() && backgroundThreadCount() == 0; },
                          std::chrono::seconds(15)));
  }

  // Asks the Manager's window for frames and waits until it has painted
  // `count`: what was laid out before is then where the pointer meets it.
  void paintFrames(int count) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window().gobj()));
    int painted = 0;
    const gulong handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* n) { ++*n; }), &painted);
    for (int frame = 1; frame <= count; ++frame) {
      window().queue_draw();
      pumpUntil([&] { return painted >= frame; }, std::chrono::seconds(2));
    }
    g_signal_handler_disconnect(clock, handler);
  }

  TempDir temp;
  ScopedEnv dataEnv{"CORVADEL_ALPHA_DATA_DIR", (temp.path() / "data").string()};
  ScopedEnv syncUrlEnv{"CORVADEL_SYNC_URL", std::nullopt};
  ScopedEnv syncTokenEnv{"CORVADEL_SYNC_TOKEN", std::nullopt};
  app::PreferencesNotifier preferences{settings::AppearancePreferences::defaults()};
  app::AppearanceErrorNotifier appearanceError{std::nullopt};
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](platform::Engine& e) { return entry(e); }};
  std::optional<platform::WindowId> manager;
  manager::ProductionHome* home = nullptr;
};

}  // namespace corvadel::testing
