/*
 * Presses real keys in a Manager window on an X display and follows the result through to memo
 * windows, the editor page and the stored notes. Each test seeds the store before opening the
 * Manager, then pumps the GLib loop until the expected state appears, because key presses, spawned
 * tasks and saves finish later. The first test makes memo windows unavailable and expects the
 * editor page instead; the second lets them open and covers reopening and gathering.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/store/local_repository.h"
#include "testing/app/production_home_desktop_fixture.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
namespace fs = std::filesystem;

using ProductionHomeDesktopTest = desktop_testing::ProductionHomeDesktopFixture;

TEST_F(ProductionHomeDesktopTest, NewMemoWithoutMemoWindowsOpensTheEditorPageThatSaves) {
  // Makes opening a memo window fail. The checks below expect one attempt, then the editor page
  // and a toast carrying the error text.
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

  // Gives the new page time to be drawn before the window is captured.
  pumpFor(300ms);
  testing::saveArtifact(testing::captureWindow(managerWindow()), testing::artefactFolder("production_home"),
                        "editor_page_opened");
  // Typed keys go to the focused widget, so the note's body must have the focus before xdotool
  // starts.
  home->pageEditor()->bodyView().grab_focus();
  pumpFor(200ms);
  ASSERT_TRUE(testing::xdotool("type --delay 30 'Typed on the page'"));
  const std::string id = *home->pageEditorKey;
  // Opens the repository afresh on each poll, so the text must have reached the store and not just
  // the editor. Until the first save `load` gives none, which the condition checks before reading
  // the document.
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

// Goes through three shortcuts in one session, each building on the windows left by the one
// before: a new memo, then the last hidden one, then all of them.
TEST_F(ProductionHomeDesktopTest, ShortcutsOpenMemoWindowsReopenAndGather) {
  fs::create_directories(temp.path() / "data");
  LocalNoteRepository::open(storePath(), systemClock()).save(testing_store::newNote("seed", "Seed"));
  openManager();
  ASSERT_TRUE(testing::pressKeysIn(managerWindow(), "ctrl+n"));
  ASSERT_TRUE(pumpUntil([&] { return memoArguments().size() == 1; }));
  const std::string argument = memoArguments().front();
  EXPECT_EQ(argument.rfind("memo:", 0), 0u);
  // Five characters of "memo:" and a 32-character id make 37.
  EXPECT_EQ(argument.size(), 5u + 32u);
  EXPECT_EQ(home->pageEditor(), nullptr);

  // The memo of a stored note reports itself hidden; Ctrl+Shift+T brings it back.
  Gtk::Window& memo = windows.engine(windows.listWindows().back().id)->window();
  home->state().hiddenMemoIds.clear();
  // The hidden report is sent straight to the controller for "seed", which has no window yet.
  // Reopening it must therefore start a second memo window, seen as a second argument.
  runGlibUntilComplete(home->state()._handleManagerRequest("memoHidden", "seed"));
  EXPECT_EQ(home->state().lastHiddenMemoId, "seed");
  // The new memo window may have taken the focus; --sync waits until the Manager is active again,
  // so the shortcut reaches it.
  ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(testing::xidOf(managerWindow()))));
  ASSERT_TRUE(testing::pressKeysIn(managerWindow(), "ctrl+shift+t"));
  ASSERT_TRUE(pumpUntil([&] { return memoArguments().size() == 2; }));
  EXPECT_EQ(memoArguments().back(), "memo:seed");

  // Ctrl+Shift+G shows every memo window again.
  windows.hide(windows.listWindows()[1].id);
  // Confirms that the window just hidden is the first memo's. Without this wait the last check
  // could pass on a window that had not been hidden yet.
  ASSERT_TRUE(pumpUntil([&] { return !memo.get_visible(); }));
  ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(testing::xidOf(managerWindow()))));
  ASSERT_TRUE(testing::pressKeysIn(managerWindow(), "ctrl+shift+g"));
  EXPECT_TRUE(pumpUntil([&] { return memo.get_visible(); }));
}

}  // namespace
}  // namespace corvadel::manager
