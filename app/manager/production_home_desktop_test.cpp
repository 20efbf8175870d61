#include <gtest/gtest.h>

#include <map>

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

namespace corvadel::manager {
namespace {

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
class ProductionHomeDesktopTest : public ::testing::Test {
 protected:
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

TEST_F(ProductionHomeDesktopTest, NewMemoWithoutMemoWindowsOpensTheEditorPageThatSaves) {
  unavailable = true;
  fs::create_directories(temp.path() / "data");
  LocalNoteRepository::open(storePath(), systemClock()).save(testing_store::newNote("seed", "Seed"));
  openManager();
  ASSERT_TRUE(testing::pressKeysIn(managerWindow(), "ctrl+n"));
  ASSERT_TRUE(pumpUntil([&] { return home->pageEditor() != nullptr; }));
  EXPECT_EQ(failing.attempts, 1);
  EXPECT_EQ(home->topPage(), "editor");
  ASSERT_EQ(home->state().toasts.size(), 1u);
  EXPECT_EQ(home->state().toasts[0].message, "Memo window unavailable; opening here: Bad state: no memo windows on this display");
  ASSERT_TRUE(home->pageEditorKey.has_value());

  pumpFor(300ms);
  testing::saveArtifact(testing::captureWindow(managerWindow()), testing::artefactFolder("production_home"),
                        "editor_page_opened");
  home->pageEditor()->bodyView().grab_focus();
  pumpFor(200ms);
  ASSERT_TRUE(testing::xdotool("type --delay 30 'Typed on the page'"));
  const std::string id = *home->pageEditorKey;
  ASSERT_TRUE(pumpUntil(
      [&] {
        const std::optional<LocalNote> saved = LocalNoteRepository::open(storePath(), systemClock()).load(id);
        return saved && app::plainText(saved->document()) == "Typed on the page";
      },
      10s));
  // The Manager reloads after the save and lists the new note.
  EXPECT_TRUE(pumpUntil([&] {
    return std::any_of(home->state().notes.begin(), home->state().notes.end(),
                       [&](const auto& n) { return n.id() == id; });
  }));
  pumpFor(300ms);
  const auto path = testing::saveArtifact(testing::captureWindow(managerWindow()),
                                          testing::artefactFolder("production_home"), "editor_page_fallback");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(ProductionHomeDesktopTest, ShortcutsOpenMemoWindowsReopenAndGather) {
  fs::create_directories(temp.path() / "data");
  LocalNoteRepository::open(storePath(), systemClock()).save(testing_store::newNote("seed", "Seed"));
  openManager();
  ASSERT_TRUE(testing::pressKeysIn(managerWindow(), "ctrl+n"));
  ASSERT_TRUE(pumpUntil([&] { return memoArguments().size() == 1; }));
  const std::string argument = memoArguments().front();
  EXPECT_EQ(argument.rfind("memo:", 0), 0u);
  EXPECT_EQ(argument.size(), 5u + 32u);
  EXPECT_EQ(home->pageEditor(), nullptr);

  // The memo of a stored note reports itself hidden; Ctrl+Shift+T brings it back.
  Gtk::Window& memo = windows.engine(windows.listWindows().back().id)->window();
  home->state().hiddenMemoIds.clear();
  runGlibUntilComplete(home->state()._handleManagerRequest("memoHidden", "seed"));
  EXPECT_EQ(home->state().lastHiddenMemoId, "seed");
  ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(testing::xidOf(managerWindow()))));
  ASSERT_TRUE(testing::pressKeysIn(managerWindow(), "ctrl+shift+t"));
  ASSERT_TRUE(pumpUntil([&] { return memoArguments().size() == 2; }));
  EXPECT_EQ(memoArguments().back(), "memo:seed");

  // Ctrl+Shift+G shows every memo window again.
  windows.hide(windows.listWindows()[1].id);
  ASSERT_TRUE(pumpUntil([&] { return !memo.get_visible(); }));
  ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(testing::xidOf(managerWindow()))));
  ASSERT_TRUE(testing::pressKeysIn(managerWindow(), "ctrl+shift+g"));
  EXPECT_TRUE(pumpUntil([&] { return memo.get_visible(); }));
}

}  // namespace
}  // namespace corvadel::manager
