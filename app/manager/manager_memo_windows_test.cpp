/*
 * Drives the Manager's tray menu, hide, gather, bring-to-front and quit actions against real GTK
 * windows and checks the outcome. SetUp puts two notes in a temporary store, starts the controller
 * and waits for its first menu; a test then opens memos, sets their flush answers where needed and
 * runs controller coroutines on the GLib loop until they complete. Requests sent to a memo land in
 * `asked`, menus in `fills` and process exits in `exits`, and the tests compare these records with
 * the windows' visibility.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/manager/production_home_state.h"
#include "app/shell/window_service.h"
#include "core/store/local_repository.h"
#include "platform/glib_executor.h"
#include "testing/app/manager_data_dir_env.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using platform::Engine;
namespace fs = std::filesystem;

// How a stand-in memo engine answers "flushForQuit".
enum class Flush { saved, notSaved, silent };

// A Manager controller with real windows of the multi-window service whose
// engines stand in for memo windows: they record the Manager's requests and
// answer the flush as told. The store holds "a" (Alpha) and "b" (beta).
class ManagerMemoWindowsTest : public ::testing::Test {
 public:
  void SetUp() override {
    testing::ensureGtk();
    fs::create_directories(dataDir);
    LocalNoteRepository repository = LocalNoteRepository::open(dataDir / "notes.db", clock);
    repository.save(testing_store::newNote("a", "Alpha"));
    repository.save(testing_store::newNote("b", "beta"));
    ProductionHomeServices services;
    services.executor = &executor;
    services.memoWindowService = &memos;
    services.windows = &windows;
    services.hooks.installTray = []() -> Task<bool> { co_return true; };
    services.fillTrayMenu = [this](std::vector<TrayMenuItem> items) { fills.push_back(std::move(items)); };
    services.exitProcess = [this] { ++exits; };
    state = std::make_unique<ProductionHomeState>(std::move(services));
    runGlibUntilComplete(state->_start());
    // The tray's installation ends in a first fill.
    ASSERT_TRUE(testing::pumpUntil([&] { return !fills.empty(); }));
    // Leaves one fill, so a test can count from 1. The assertion above returns on an empty list,
    // which keeps `end() - 1` valid.
    fills.erase(fills.begin(), fills.end() - 1);
  }
  // The controller was given pointers to the executor, the window service and the memo service, so
  // it goes before they do.
  void TearDown() override { state.reset(); }

  Task<void> entry(Engine& engine) {
    // Drops the five characters of "memo:", so "memo:a" leaves "a".
    const std::string noteId = engine.argument().substr(5);
    engine.setRequestHandler([this, noteId](std::string method, Json) -> Task<Json> {
      asked[noteId].push_back(method);
      if (method != "flushForQuit") co_return true;
      // Looked up at each request, so a test can change a memo's answer while its window stays
      // open; a memo without an entry answers saved.
      const Flush flush = flushes.count(noteId) ? flushes[noteId] : Flush::saved;
      // 25 times the 200 ms given to the memo service. Were the wait to end, the answer would
      // still be false, as `flush` is not `saved`.
      if (flush == Flush::silent) co_await delay(executor, 5s);
      co_return flush == Flush::saved;
    });
    co_return;
  }
  void open(const std::string& noteId) { runGlibUntilComplete(memos.open(noteId)); }
  bool visible(const std::string& noteId) {
    for (const auto& window : windows.listWindows()) {
      if (window.argument == "memo:" + noteId) return windows.engine(window.id)->window().get_visible();
    }
    return false;
  }
  // The labels of the menu as last put in.
  std::vector<std::string> lastMenu() const {
    std::vector<std::string> labels;
    if (fills.empty()) return labels;
    // What went to the tray must equal what the controller keeps as its items; the labels below
    // can then stand for both.
    EXPECT_EQ(fills.back(), state->trayItems);
    for (const TrayMenuItem& item : state->trayItems) {
      if (!item.separator) labels.push_back(item.label);
    }
    return labels;
  }

  testing::TempDir temp;
  fs::path dataDir = temp.path() / "data";
  testing::ManagerDataDirEnv env{dataDir};
  ManualClock clock{testing_store::kMarch1};
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
  app::DesktopMemoWindowService memos{windows, 200ms};
  std::map<std::string, Flush> flushes;
  std::map<std::string, std::vector<std::string>> asked;
  std::vector<std::vector<TrayMenuItem>> fills;
  int exits = 0;
  std::unique_ptr<ProductionHomeState> state;
};

const std::vector<std::string> kMenuHead = {"New memo", "Open manager"};

// The full list of labels expected in the tray. With one middle label it has 2 + 1 + 4 = 7
// entries, the middle one third.
std::vector<std::string> menu(std::vector<std::string> middle) {
  std::vector<std::string> labels = kMenuHead;
  labels.insert(labels.end(), middle.begin(), middle.end());
  for (const char* tail : {"Hide all", "Gather all", "Settings", "Quit Corvadel"}) labels.push_back(tail);
  return labels;
}

TEST_F(ManagerMemoWindowsTest, TrayListsMemosOnScreenSortedAndSkipsAnUnchangedRefill) {
  open("b");
  open("a");
  // The store has no note of this id, so the menu is expected to name it "New memo".
  open("fresh");
  runGlibUntilComplete(state->_rebuildTrayMenu());
  // Case is ignored in the order: by byte values "New memo" would come before "beta".
  EXPECT_EQ(lastMenu(), menu({"On screen", "   Alpha", "   beta", "   New memo"}));
  runGlibUntilComplete(state->_rebuildTrayMenu());
  // SetUp left one fill and the first rebuild added one, so the count stays at 2.
  EXPECT_EQ(fills.size(), 2u);  // same signature: no refill

  // A hidden memo leaves the menu.
  runGlibUntilComplete(state->_handleManagerRequest("memoHidden", "b"));
  testing::pumpUntil([&] { return fills.size() == 3; });
  EXPECT_EQ(lastMenu(), menu({"On screen", "   Alpha", "   New memo"}));
}

TEST_F(ManagerMemoWindowsTest, HideAllHidesEveryMemoOnlyAfterAllSaved) {
  open("a");
  open("b");
  flushes["b"] = Flush::notSaved;
  runGlibUntilComplete(state->_hideAllMemos());
  EXPECT_EQ(state->noteActionMessage, "Hide all paused. Check an open memo for unsaved changes.");
  // Memo a would have answered saved, yet it stays on screen because b did not: no window is
  // hidden until all flushes succeed.
  EXPECT_TRUE(visible("a"));
  EXPECT_TRUE(visible("b"));
  EXPECT_TRUE(state->hiddenMemoIds.empty());

  flushes["b"] = Flush::saved;
  runGlibUntilComplete(state->_hideAllMemos());
  EXPECT_FALSE(visible("a"));
  EXPECT_FALSE(visible("b"));
  EXPECT_EQ(state->hiddenMemoIds, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(lastMenu(), menu({"No notes on screen"}));

  // Gather all shows every memo, asks each to gather, and lists them again.
  runGlibUntilComplete(state->_gatherAllMemos());
  EXPECT_TRUE(visible("a"));
  EXPECT_TRUE(visible("b"));
  EXPECT_TRUE(state->hiddenMemoIds.empty());
  EXPECT_EQ(asked["a"].back(), "gatherMemo");
  EXPECT_EQ(asked["b"].back(), "gatherMemo");
  EXPECT_EQ(lastMenu(), menu({"On screen", "   Alpha", "   beta"}));
}

TEST_F(ManagerMemoWindowsTest, BringToFrontShowsTheMemoAndRelistsIt) {
  open("a");
  runGlibUntilComplete(state->_hideAllMemos());
  ASSERT_FALSE(visible("a"));
  runGlibUntilComplete(state->_bringMemoToFront("a"));
  EXPECT_TRUE(visible("a"));
  EXPECT_EQ(asked["a"].back(), "focusMemo");
  EXPECT_TRUE(state->hiddenMemoIds.empty());
  EXPECT_EQ(lastMenu(), menu({"On screen", "   Alpha"}));
}

TEST_F(ManagerMemoWindowsTest, QuitPausesWhileAMemoDoesNotAnswerAndEndsOnceAllSaved) {
  open("a");
  open("b");
  flushes["a"] = Flush::silent;
  runGlibUntilComplete(state->_quitNative());
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(state->loadError, "Quit paused. Check open memos for unsaved changes and retry.");
  EXPECT_EQ(asked["b"], std::vector<std::string>{});  // stops at the first that did not save

  flushes["a"] = Flush::saved;
  runGlibUntilComplete(state->_quitNative());
  EXPECT_EQ(exits, 1);
  // One entry after two quit attempts: the first ended at a and did not reach b.
  EXPECT_EQ(asked["b"], std::vector<std::string>{"flushForQuit"});
}

}  // namespace
}  // namespace corvadel::manager
