// The desktop journey through the installed program: its tray icon in a
// StatusNotifier watcher that this test runs on the test bus (the desktop's
// tray), its global Ctrl+Shift+N pressed while another program has the
// focus, five memos typed into, and "Quit Corvadel" from the tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "testing/e2e/journey_fixture.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/hot_key_testing.h"
#include "testing/gtk/status_notifier_test_watcher.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::e2e {
namespace {

using Role = JourneyWindowRole;

class DesktopJourney : public CorvadelJourney {
 protected:
  // Waits while serving the watcher's calls (the program registers its item
  // with this process).
  bool desktopWait(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    return testing::pumpUntil(condition, limit);
  }
  template <class T>
  T tray(Task<T> call) {
    return runGlibUntilComplete(std::move(call), 10s);
  }
  std::vector<std::string> trayLabels() {
    std::vector<std::string> labels;
    for (const auto& entry : tray(watcher.readMenu())) {
      if (entry.visible && !entry.separator) labels.push_back(entry.label);
    }
    return labels;
  }
  void trayClick(const std::string& label) { tray(watcher.clickLabel(label)); }

  // The memo window that appears beside `known` (0 when none did).
  unsigned long newDesktopMemo(CorvadelRun& run, std::set<unsigned long>& known) {
    unsigned long found = 0;
    desktopWait([&] {
      for (unsigned long window : run.windows(Role::memo)) {
        if (!known.count(window)) found = window;
      }
      return found != 0;
    });
    if (found) known.insert(found);
    return found;
  }

  // Another program with the focus, so the key reaches no window of Corvadel.
  void focusAnotherProgram() { elsewhere = testing::focusAnotherClientForHotKey("corvadel-desktop-journey-elsewhere"); }

  test::StatusNotifierTestWatcher watcher;
  std::unique_ptr<testing::ChildProcess> elsewhere;
};

// Breaks when the quit does not ask the memo windows to save first
// (manager_memo_windows.cpp, `_quitNative`: the line
// `if (services_.memoWindowService) flushed = co_await services_.memoWindowService->flushAll();`
// removed): the keys typed last, within the memo's 500 ms save delay, are lost.
TEST_F(DesktopJourney, TrayAndGlobalHotKeyMakeMemosAndQuitFromTheTraySavesEveryText) {
  watcher.start();
  // A store with a note: no first-run screen. Closing the Manager keeps it in the tray.
  generateNotes(dataDirectory() / "notes.db", {{"Seed", "Kept as it was", std::nullopt}});
  std::ofstream(dataDirectory() / "appearance.json")
      << R"({"version":1,"style":"soft","themeMode":"light","keepInTray":true,"checkForUpdates":false})";
  auto run = start();
  ASSERT_TRUE(run);
  unsigned long manager = 0;
  // A start on a loaded machine can take a while: the first wait is the longest.
  const bool started = desktopWait(
      [&] {
        const auto shown = run->windows(Role::manager);
        manager = shown.empty() ? 0 : shown.front();
        return manager != 0 && !watcher.items().empty();
      },
      40s);
  ASSERT_TRUE(started) << (manager == 0 ? "no Manager window" : "the Manager shows but no tray item registered");

  const test::StatusNotifierTestItemProperties item = tray(watcher.readItem());
  EXPECT_EQ(item.title, "Corvadel");
  EXPECT_EQ(item.iconName, "corvadel_icon");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(item.iconThemePath) / "corvadel_icon.png"))
      << item.iconThemePath;
  std::vector<std::string> labels;
  ASSERT_TRUE(desktopWait([&] {
    labels = trayLabels();
    return labels.size() == 7;
  }, 5s));
  EXPECT_EQ(labels, (std::vector<std::string>{"New memo", "Open manager", "No notes on screen", "Hide all",
                                              "Gather all", "Settings", "Quit Corvadel"}));

  // Closed, the Manager stays in the tray; the tray opens it again.
  activate(manager);
  pressKeys("alt+F4");
  ASSERT_TRUE(desktopWait([&] { return run->windows(Role::manager).empty(); }, 5s)) << "the Manager did not hide";
  EXPECT_TRUE(run->running());
  trayClick("Open manager");
  ASSERT_TRUE(desktopWait([&] { return !run->windows(Role::manager).empty(); }, 5s)) << "the tray did not open it";
  picture(manager, "manager-opened-from-tray");

  // The tray's New memo, then the global hot key from another program, then three more.
  std::set<unsigned long> memos;
  std::vector<std::pair<unsigned long, std::string>> typed;
  const auto typeInto = [&](unsigned long memo, const std::string& text) {
    activate(memo);
    std::this_thread::sleep_for(300ms);
    typeText(text);
    typed.emplace_back(memo, text);
  };
  trayClick("New memo");
  const unsigned long first = newDesktopMemo(*run, memos);
  ASSERT_NE(first, 0u) << "the tray's New memo opened no memo";
  typeInto(first, "From the tray menu");

  focusAnotherProgram();
  pressKeys("ctrl+shift+n");
  const unsigned long second = newDesktopMemo(*run, memos);
  ASSERT_NE(second, 0u) << "Ctrl+Shift+N from another program opened no memo";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(run->windows(Role::memo).size(), 2u) << "one key press, one memo";
  picture(second, "memo-from-global-hot-key");
  typeInto(second, "From the global hot key");

  for (int n = 3; n <= 5; ++n) {
    focusAnotherProgram();
    pressKeys("ctrl+shift+n");
    const unsigned long memo = newDesktopMemo(*run, memos);
    ASSERT_NE(memo, 0u) << "memo " << n << " did not open";
    typeInto(memo, "Memo number " + std::to_string(n));
  }
  ASSERT_EQ(run->windows(Role::memo).size(), 5u);
  picture(manager, "manager-with-five-memos");

  // The last keys go in just before the quit, well within a memo's save delay.
  activate(typed.front().first);
  typeText(" and the last keys", 10ms);
  typed.front().second += " and the last keys";
  trayClick("Quit Corvadel");
  ASSERT_TRUE(desktopWait([&] { return !run->running(); }, 20s)) << "the program did not quit";
  EXPECT_EQ(run->exitStatus(), 0);

  std::multiset<std::string> stored;
  for (const StoredNote& note : store().notes()) {
    if (note.note.title() != "Seed") stored.insert(note.text());
  }
  std::multiset<std::string> expected;
  for (const auto& [memo, text] : typed) expected.insert(text);
  EXPECT_EQ(stored, expected);
}

}  // namespace
}  // namespace corvadel::e2e
