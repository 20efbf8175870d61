/*
 * Runs the tray against a test watcher standing in for the desktop's StatusNotifier host, over the
 * real bus and a real GTK main loop. The watcher reads the exported item and menu, clicks lines
 * and opens the menu, and the fixture records what comes back through the tray's events. The other
 * tests cover the refusals: no watcher, no image, and a removal while the answer is awaited.
 */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

#include "platform/appindicator_tray.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/status_notifier_test_watcher.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kIcon = corvadel::testing::buildTree() / "host" / "assets" / "corvadel_icon.png";

class AppIndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureGtk(); }
  // What the desktop left of an icon shown before must not be seen here.
  void TearDown() override { testing::pumpFor(50ms); }

  template <class T>
  T run(Task<T> task) {
    // Pumps the main loop until the task is done, with 10 s as the bound; the longest tray wait
    // passed through here is 3 s.
    return runGlibUntilComplete(std::move(task), 10s);
  }

  std::vector<std::size_t> clicks;
  int openings = 0;
  TrayIconEvents events() {
    // Both handlers write into the fixture, so a tray using them must not outlive the test.
    return {[this](std::size_t index) { clicks.push_back(index); }, [this] { ++openings; }};
  }
  GlibExecutor executor;
};

TEST_F(AppIndicatorTrayTest, AWatcherTakesTheIconAndDrivesItsMenu) {
  test::StatusNotifierTestWatcher watcher;
  // Started before show(), so the icon is taken by the watcher and not by the fallback.
  watcher.start();
  AppIndicatorTray tray(executor, kIcon);
  EXPECT_FALSE(tray.visible());
  ASSERT_TRUE(run(tray.show("Corvadel", events())));
  EXPECT_TRUE(tray.visible());
  ASSERT_EQ(watcher.items().size(), 1u);

  const test::StatusNotifierTestItemProperties item = run(watcher.readItem());
  EXPECT_EQ(item.title, "Corvadel");
  EXPECT_EQ(item.status, "Active");
  // The image is the PNG the build rendered from the SVG icon.
  const fs::path image = fs::path(item.iconThemePath) / (item.iconName + ".png");
  EXPECT_EQ(image, kIcon);
  int width = 0, height = 0;
  ASSERT_NE(gdk_pixbuf_get_file_info(image.c_str(), &width, &height), nullptr);
  EXPECT_EQ(width, 128);
  EXPECT_EQ(height, 128);

  tray.setMenu({{false, "New memo", false}, {true, "", true}, {false, "my_note & co", true}, {false, "Quit", true}},
               3u);
  const std::vector<test::StatusNotifierTestMenuEntry> menu = run(watcher.readMenu());
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "New memo");
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_TRUE(menu[1].separator);
  // The label must arrive unchanged, with neither character treated as markup or as a mnemonic.
  EXPECT_EQ(menu[2].label, "my_note & co");
  EXPECT_TRUE(menu[2].enabled);

  run(watcher.click(menu[2].id));
  ASSERT_TRUE(testing::pumpUntil([&] { return !clicks.empty(); }, 3s));
  // Index 2, not 1: the separator counts as a line.
  EXPECT_EQ(clicks, std::vector<std::size_t>{2});
  // The desktop's secondary activation (a middle click) runs the named line.
  run(watcher.secondaryActivate());
  ASSERT_TRUE(testing::pumpUntil([&] { return clicks.size() == 2; }, 3s));
  EXPECT_EQ(clicks[1], 3u);
  run(watcher.openMenu());
  // Only more than zero is asked for, since one opening may be reported by several signals.
  ASSERT_TRUE(testing::pumpUntil([&] { return openings > 0; }, 3s));

  // A refill replaces every line.
  tray.setMenu({{false, "Only", true}}, std::nullopt);
  const std::vector<test::StatusNotifierTestMenuEntry> refilled = run(watcher.readMenu());
  std::vector<std::string> labels;
  for (const auto& entry : refilled) {
    if (entry.visible) labels.push_back(entry.label);
  }
  EXPECT_EQ(labels, std::vector<std::string>{"Only"});

  tray.remove();
  EXPECT_FALSE(tray.visible());
  const std::size_t before = clicks.size();
  testing::pumpFor(100ms);
  EXPECT_EQ(clicks.size(), before);
}

TEST_F(AppIndicatorTrayTest, WithoutAWatcherOrImageTheIconIsRefused) {
  {
    AppIndicatorTray tray(executor, kIcon, "corvadel-unwatched", 600ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(tray.show("Corvadel", events())));
    // Shows that the refusal came from the 600 ms wait running out and not at once, with 50 ms of
    // slack for the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 550ms);
    EXPECT_FALSE(tray.visible());
    // Nothing is left to fill.
    tray.setMenu({{false, "New memo", true}}, std::nullopt);
  }
  test::StatusNotifierTestWatcher watcher;
  watcher.start();
  // A watcher is running here, so the absent file is the only reason left to refuse.
  AppIndicatorTray missing(executor, kIcon.parent_path() / "absent.png", "corvadel-imageless", 600ms);
  EXPECT_FALSE(run(missing.show("Corvadel", events())));
  // The file is checked before an indicator is created, so nothing was ever registered.
  EXPECT_TRUE(watcher.items().empty());
}

TEST_F(AppIndicatorTrayTest, RemovingWhileTheDesktopIsAwaitedRefusesTheShow) {
  // The 5 s wait is far longer than the 1 s allowed below, so only remove() can supply the answer
  // in time.
  AppIndicatorTray tray(executor, kIcon, "corvadel-withdrawn", 5s);
  std::optional<bool> shown;
  Liveness liveness;
  // The lambda captures nothing and takes all it needs as parameters, which live in the
  // coroutine's frame; captures would die with the temporary lambda while the task is still
  // suspended.
  spawn(executor, [](AppIndicatorTray& t, TrayIconEvents e, std::optional<bool>& out) -> Task<void> {
    out = co_await t.show("Corvadel", std::move(e));
  }(tray, events(), shown), liveness.token());
  // Lets show() get as far as its wait before the icon is removed.
  testing::pumpFor(50ms);
  tray.remove();
  ASSERT_TRUE(testing::pumpUntil([&] { return shown.has_value(); }, 1s));
  EXPECT_FALSE(*shown);
}

}  // namespace
}  // namespace corvadel::platform
