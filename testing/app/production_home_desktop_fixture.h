// A real Manager window (ProductionHome in the engine of a window of a real
// multi-window service) whose memo windows are engines that stand in for
// memos and answer every request true (or, with `unavailable`, none opens).
// Tests give the Manager's engine the host's services by overriding
// `provideManagerServices`.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/production_home.h"
#include "app/shell/data_directory.h"
#include "app/shell/window_service.h"
#include "core/store/local_repository.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager::desktop_testing {

using namespace std::chrono_literals;
using platform::Engine;
using platform::WindowId;
using testing::pumpFor;
using testing::pumpUntil;
namespace fs = std::filesystem;

// A memo window service whose windows never open.
struct UnavailableMemoWindows final : app::MemoWindowService {
  Task<void> open(std::string) override {
    ++attempts;
    throw StateError("no memo windows on this display");
    co_return;
  }
  Task<bool> flushAll() override { co_return true; }
  int attempts = 0;
};

// A real Manager window; its memo windows are engines that stand in for
// memos (or, with `unavailable`, none opens at all).
class ProductionHomeDesktopFixture : public ::testing::Test {
 protected:
  // Services the host would register in the Manager's engine, before its view is made.
  virtual void provideManagerServices(platform::Engine&) {}
  void SetUp() override {
    testing::ensureGtk();
    windows.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<platform::WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
    });
  }

  Task<void> entry(Engine& engine) {
    if (engine.argument() != "manager") {
      engine.window().set_title("Stand-in memo");
      engine.window().set_default_size(240, 200);
      engine.setRequestHandler([](std::string, Json) -> Task<Json> { co_return true; });
      co_return;
    }
    engine.get<platform::WindowController>().setPreventClose(true);
    provideManagerServices(engine);
    engine.window().set_title("Corvadel Manager under test");
    engine.window().set_default_size(900, 600);
    app::ManagerHomeParameters parameters;
    parameters.preferences = &preferences;
    parameters.appearanceError = &appearanceError;
    parameters.memoWindowService = unavailable ? static_cast<app::MemoWindowService*>(&failing) : &memos;
    auto view = std::make_unique<ProductionHome>(engine, parameters);
    home = view.get();
    engine.view().add(*view);
    engine.provide<ProductionHome>(std::move(view));
    co_return;
  }

  void openManager() {
    manager = windows.createWindow("manager");
    runGlibUntilComplete(windows.show(*manager));
    Gtk::Window& window = windows.engine(*manager)->window();
    ASSERT_TRUE(pumpUntil([&] { return testing::xidOf(window) && testing::isViewable(testing::xidOf(window)); }));
    ASSERT_TRUE(home);
    ASSERT_TRUE(pumpUntil([&] { return !home->state().loading; }, 10s));
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(testing::xidOf(window))));
    pumpUntil([] { return backgroundThreadCount() == 0; });
    pumpFor(400ms);
  }
  Gtk::Window& managerWindow() { return windows.engine(*manager)->window(); }
  std::vector<std::string> memoArguments() const {
    std::vector<std::string> found;
    for (const auto& window : windows.listWindows()) {
      if (window.argument != "manager") found.push_back(window.argument);
    }
    return found;
  }
  fs::path storePath() const { return temp.path() / "data" / "notes.db"; }

  testing::TempDir temp;
  testing::ScopedEnv dataDir{app::kDataDirVariable, (temp.path() / "data").string()};
  app::PreferencesNotifier preferences{settings::AppearancePreferences::defaults()};
  app::AppearanceErrorNotifier appearanceError{std::nullopt};
  bool unavailable = false;
  UnavailableMemoWindows failing;
  ProductionHome* home = nullptr;
  std::optional<WindowId> manager;
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
  app::DesktopMemoWindowService memos{windows, 2s};
};

}  // namespace corvadel::manager::desktop_testing
