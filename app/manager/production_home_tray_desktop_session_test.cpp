// The Manager with the real tray icon and global hot key: a StatusNotifier
// watcher on the tests' session bus plays the desktop's tray, xdotool the
// keyboard of the tests' display.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/appindicator_tray.h"
#include "platform/application_quit.h"
#include "platform/keybinder_hot_key.h"
#include "testing/app/production_home_desktop_fixture.h"
#include "testing/gtk/hot_key_testing.h"
#include "testing/gtk/status_notifier_test_watcher.h"
#include "testing/gtk/view_testing.h"
#include "testing/core/build_paths.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
namespace fs = std::filesystem;

// The tray test joins the published icon folder, icon name and ".png" and compares the result with
// this path, so the file has to keep its png suffix.
const fs::path kIcon = corvadel::testing::buildTree() / "host" / "assets" / "corvadel_icon.png";
constexpr const char* kHotkeyUnavailable =
    "Global Ctrl+Shift+N is unavailable here. New memo remains available in Manager.";

// Counts instead of ending the process, so the test can go on after a quit and look at what the
// tray and the hot key did.
struct CountingQuit final : platform::ApplicationQuit {
  void quit() override { ++quits; }
  int quits = 0;
};

// The defaulted comparison lets whole menus be checked in one EXPECT_EQ, and the stream operator
// makes gtest print a mismatch as readable lines.
struct MenuLine {
  std::string label;
  bool enabled;
  bool operator==(const MenuLine&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MenuLine& line) {
  return out << '"' << line.label << '"' << (line.enabled ? "" : " (disabled)");
}

class ManagerTrayTest : public desktop_testing::ProductionHomeDesktopFixture {
 protected:
  // The engine takes ownership of the tray and the hot key; the raw pointers kept here are for
  // looking at them and are good no longer than that engine. trayWait is read at this point, so a
  // test that wants another wait must set it before openManager().
  void provideManagerServices(platform::Engine& engine) override {
    auto ownTray = std::make_unique<platform::AppIndicatorTray>(executor, kIcon, "corvadel", trayWait);
    tray = ownTray.get();
    engine.provide<platform::TrayIcon>(std::move(ownTray));
    auto ownKey = std::make_unique<platform::KeybinderHotKey>(executor);
    hotKey = ownKey.get();
    engine.provide<platform::GlobalHotKey>(std::move(ownKey));
    engine.provideBorrowed<platform::ApplicationQuit>(quit);
  }
  void TearDown() override {
    // The Manager's engine goes first: its tray and hot key with it.
    home = nullptr;
  }

  // Writes straight to the store on disk, so it has to run before openManager() for the notes to
  // be there when the Manager loads. An empty list still creates the folder and opens the store.
  void seed(std::vector<std::pair<std::string, std::string>> notes) {
    fs::create_directories(temp.path() / "data");
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), systemClock());
    for (const auto& [id, title] : notes) repository.save(testing_store::newNote(id, title));
  }

  // The menu as the tray shows it: visible lines, separators as "-".
  std::vector<MenuLine> menu() {
    std::vector<MenuLine> lines;
    for (const auto& entry : runGlibUntilComplete(watcher.readMenu())) {
      if (!entry.visible) continue;
      // A separator gets a fixed label and counts as enabled whatever the entry itself says, so
      // expected menus can write it as one constant.
      lines.push_back(entry.separator ? MenuLine{"-", true} : MenuLine{entry.label, entry.enabled});
    }
    return lines;
  }
  // Opens the menu (the Manager refills it) and reads it once the refill is in.
  std::vector<MenuLine> openedMenu(const std::function<bool(const std::vector<MenuLine>&)>& ready) {
    std::vector<MenuLine> lines;
    // Each round opens the menu again, because a single read could still see the lines from before
    // the refill. If `ready` is not met within five seconds the last lines read are returned all
    // the same, and the caller's comparison shows how they differ.
    pumpUntil([&] {
      runGlibUntilComplete(watcher.openMenu());
      pumpFor(50ms);
      lines = menu();
      return ready(lines);
    }, 5s);
    return lines;
  }
  void click(const std::string& label) { runGlibUntilComplete(watcher.clickLabel(label)); }
  bool shown(Gtk::Window& window) {
    // Both GTK and the X server must agree: a window GTK calls visible may not be viewable yet.
    // The id is tested first so that the server is not asked about a window without one.
    const unsigned long xid = testing::xidOf(window);
    return window.get_visible() && xid && testing::isViewable(xid);
  }
  // Looks the window up afresh on each call and throws when there is none, so a missing memo fails
  // the test with its id.
  Gtk::Window& memoWindow(const std::string& noteId) {
    for (const auto& window : windows.listWindows()) {
      if (window.argument == "memo:" + noteId) return windows.engine(window.id)->window();
    }
    throw std::runtime_error("no memo window of " + noteId);
  }
  // As a user closes it: the window manager's close key.
  void closeManager() {
    // The key goes to whichever window has the focus, so the activation has to be complete, hence
    // --sync, before it is sent.
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(testing::xidOf(managerWindow()))));
    ASSERT_TRUE(testing::xdotool("key alt+F4"));
  }
  // The client is kept in a member so that it outlives this call and can hold the focus while the
  // test sends keys.
  void focusElsewhere() { elsewhere = testing::focusAnotherClientForHotKey("corvadel-manager-elsewhere"); }

  test::StatusNotifierTestWatcher watcher;
  std::chrono::milliseconds trayWait = platform::AppIndicatorTray::kDefaultWait;
  platform::AppIndicatorTray* tray = nullptr;
  platform::KeybinderHotKey* hotKey = nullptr;
  CountingQuit quit;
  std::unique_ptr<testing::ChildProcess> elsewhere;
};

// Ten lines, with a disabled one standing where the memos would be listed.
const std::vector<MenuLine> kEmptyMenu = {
    {"New memo", true}, {"Open manager", true}, {"-", true},        {"No notes on screen", false}, {"-", true},
    {"Hide all", true}, {"Gather all", true},   {"Settings", true}, {"-", true},  {"Quit Corvadel", true}};

TEST_F(ManagerTrayTest, TheTrayMenuListsTheMemosOnScreenAndItsItemsTakeEffect) {
  watcher.start();
  seed({{"a", "Alpha"}, {"b", "beta"}});
  openManager();
  ASSERT_TRUE(pumpUntil([&] { return tray->visible() && !home->state().trayItems.empty(); }, 5s));
  ASSERT_EQ(watcher.items().size(), 1u);
  const test::StatusNotifierTestItemProperties item = runGlibUntilComplete(watcher.readItem());
  EXPECT_EQ(item.title, "Corvadel");
  EXPECT_EQ(fs::path(item.iconThemePath) / (item.iconName + ".png"), kIcon);
  EXPECT_EQ(menu(), kEmptyMenu);

  // "New memo" opens one new memo window.
  click("New memo");
  ASSERT_TRUE(pumpUntil([&] { return memoArguments().size() == 1; }));
  runGlibUntilComplete(home->state()._openMemoById("b"));
  runGlibUntilComplete(home->state()._openMemoById("a"));
  ASSERT_EQ(memoArguments().size(), 3u);
  // Three memos turn the one "No notes on screen" line into a heading and three entries: 10 - 1 +
  // 4 = 13 lines.
  const std::vector<MenuLine> listed = openedMenu([](const auto& lines) { return lines.size() == 13; });
  // The memos were opened as New memo, beta, Alpha, and the menu is expected to list them in a
  // different order. The three leading spaces belong to the label, so a click on an entry has to
  // name them too.
  const std::vector<MenuLine> expected = {
      {"New memo", true}, {"Open manager", true}, {"-", true},    {"On screen", false},
      {"   Alpha", true}, {"   beta", true},      {"   New memo", true}, {"-", true},
      {"Hide all", true}, {"Gather all", true},   {"Settings", true},    {"-", true},
      {"Quit Corvadel", true}};
  EXPECT_EQ(listed, expected);

  // "Hide all": every memo window saves and hides; the menu lists none.
  click("Hide all");
  // The memo made by the menu has an id the test does not know, so this waits for the two seeded
  // ones; the count of three hidden ids below covers the other.
  ASSERT_TRUE(pumpUntil([&] { return !shown(memoWindow("a")) && !shown(memoWindow("b")); }, 5s));
  EXPECT_EQ(home->state().hiddenMemoIds.size(), 3u);
  EXPECT_EQ(openedMenu([](const auto& lines) { return lines.size() == 10; }), kEmptyMenu);

  // "Gather all" shows them again and lists them again.
  click("Gather all");
  ASSERT_TRUE(pumpUntil([&] { return shown(memoWindow("a")) && shown(memoWindow("b")); }, 5s));
  EXPECT_EQ(openedMenu([](const auto& lines) { return lines.size() == 13; }), expected);

  // A memo's entry brings its window back to the front.
  windows.hide(windows.listWindows().back().id);
  ASSERT_TRUE(pumpUntil([&] { return !shown(memoWindow("a")); }));
  click("   Alpha");
  ASSERT_TRUE(pumpUntil([&] { return shown(memoWindow("a")); }, 5s));

  // The desktop's secondary activation shows the Manager.
  windows.hide(*manager);
  ASSERT_TRUE(pumpUntil([&] { return !shown(managerWindow()); }));
  runGlibUntilComplete(watcher.secondaryActivate());
  ASSERT_TRUE(pumpUntil([&] { return shown(managerWindow()); }, 5s));

  // "Quit Corvadel": every memo saved, the hot key and the tray go, then the process.
  ASSERT_TRUE(hotKey->registered());
  click("Quit Corvadel");
  ASSERT_TRUE(pumpUntil([&] { return quit.quits == 1; }, 10s));
  EXPECT_FALSE(tray->visible());
  EXPECT_FALSE(hotKey->registered());
  // Its item is gone from the bus.
  EXPECT_THROW(runGlibUntilComplete(watcher.readItem()), std::runtime_error);
}

TEST_F(ManagerTrayTest, ClosingTheManagerKeptInTheTrayHidesIt) {
  preferences.setValue(settings::AppearancePreferences::defaults().copyWith({.keepInTray = true}));
  watcher.start();
  seed({});
  openManager();
  // _keepInTray() needs more than the preference: the test without a tray sets the same preference
  // and gets false. Closing before it turns true could quit instead of hide.
  ASSERT_TRUE(pumpUntil([&] { return tray->visible() && home->state()._keepInTray(); }, 5s));
  closeManager();
  ASSERT_TRUE(pumpUntil([&] { return !shown(managerWindow()); }, 5s));
  // Leaves time for a late quit to arrive, so that the zero below means something.
  pumpFor(300ms);
  EXPECT_EQ(quit.quits, 0);
  click("Open manager");
  EXPECT_TRUE(pumpUntil([&] { return shown(managerWindow()); }, 5s));
}

TEST_F(ManagerTrayTest, WithoutATrayClosingTheManagerQuitsWithoutAMessage) {
  preferences.setValue(settings::AppearancePreferences::defaults().copyWith({.keepInTray = true}));
  // No watcher is started, so the tray waits in vain. The 800 ms pumped below outlast this wait by
  // 300 ms, and the checks then see the state after the tray has given up.
  trayWait = 500ms;
  seed({});
  openManager();
  pumpFor(800ms);
  EXPECT_FALSE(tray->visible());
  EXPECT_FALSE(home->state()._keepInTray());
  EXPECT_TRUE(home->state().trayItems.empty());
  EXPECT_FALSE(home->state().noteActionMessage);
  closeManager();
  ASSERT_TRUE(pumpUntil([&] { return quit.quits == 1; }, 5s));
}

TEST_F(ManagerTrayTest, TheGlobalHotKeyOpensOneMemoWhereverTheFocusIs) {
  seed({});
  openManager();
  ASSERT_TRUE(hotKey->registered());
  EXPECT_FALSE(home->state().noteActionMessage);
  // With the focus in another client, the Manager's own Ctrl+Shift+N cannot be what makes the
  // memo.
  focusElsewhere();
  ASSERT_TRUE(testing::xdotool("key ctrl+shift+n"));
  ASSERT_TRUE(pumpUntil([&] { return memoArguments().size() == 1; }, 5s));
  // A second memo from the same key press would show up in this time.
  pumpFor(500ms);
  EXPECT_EQ(memoArguments().size(), 1u);
}

TEST_F(ManagerTrayTest, AHotKeyHeldByAnotherProgramIsReported) {
  // The other program must hold the key before the Manager opens, since the Manager tries to
  // register it while opening.
  testing::HotKeyGrabHolder holder(temp.path() / "held");
  ASSERT_TRUE(holder.held());
  seed({{"a", "Alpha"}});
  openManager();
  EXPECT_FALSE(hotKey->registered());
  ASSERT_EQ(home->state().noteActionMessage, kHotkeyUnavailable);
  ASSERT_TRUE(pumpUntil([&] { return testing::showsText(home->screen(), kHotkeyUnavailable); }));
  pumpFor(300ms);
  const fs::path picture = testing::saveArtifact(testing::captureWindow(managerWindow()),
                                                 testing::artefactFolder("production_home"), "hotkey_unavailable");
  EXPECT_TRUE(fs::exists(picture));
  // The Manager's own Ctrl+Shift+N still makes a memo once the other program lets go.
  holder.release();
  ASSERT_TRUE(testing::pressKeysIn(managerWindow(), "ctrl+shift+n"));
  EXPECT_TRUE(pumpUntil([&] { return memoArguments().size() == 1; }, 5s));
}

}  // namespace
}  // namespace corvadel::manager
