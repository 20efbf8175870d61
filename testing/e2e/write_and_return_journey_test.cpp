// Writing a memo and coming back to it on the next start: a new memo from the
// Manager, typed with a title, a bold word and a bullet list, moved and sized
// by the window manager, the program quit politely and started again.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testing/e2e/journey_steps.h"

namespace corvadel::e2e {
namespace {

using Role = JourneyWindowRole;
using Journey = JourneySteps;

// The memo menu's "Add title" row, opened with Shift+F10 in a new memo.
constexpr int kAddTitleX = 80, kAddTitleY = 148;

// Where the user leaves the memo, in root coordinates.
constexpr platform::Rect kPlaced{610, 240, 460, 380};

std::string blockKinds(const StoredNote& stored) {
  std::string out;
  for (const NoteBlock& block : stored.note.document().blocks()) {
    out += block.kind() == NoteBlockKind::bullet ? "bullet " : block.kind() == NoteBlockKind::paragraph ? "paragraph " : "other ";
  }
  return out;
}

std::string describe(const StoreReader& store) {
  std::string out;
  for (const StoredNote& stored : store.notes()) out += "[" + stored.note.title() + ": " + stored.text() + "] ";
  return out;
}

// Breaks when the memo window writes its place only once
// (memo_window_geometry.cpp, saveGeometry: `if (savedBounds_ == bounds)
// co_return;` made `if (savedBounds_) co_return;`): the memo reopens where
// and as big as it first was.
TEST_F(Journey, WriteAMemoQuitAndComeBackToItWhereItWasWithItsTextAndMarks) {
  const std::string title = "Weekend market";
  {
    auto run = start();
    ASSERT_TRUE(run);
    const FirstRunWindows first = passFirstRun(*run);
    ASSERT_NE(first.welcome, 0u);
    std::this_thread::sleep_for(1s);

    // Ctrl+N in the Manager: a new, empty memo on the desktop.
    activate(first.manager);
    pressKeys("ctrl+n");
    const auto memos = run->waitForWindows(Role::memo, 2);
    ASSERT_EQ(memos.size(), 2u) << "Ctrl+N opened no memo window";
    const unsigned long memo = memos.front() == first.welcome ? memos.back() : memos.front();
    activate(memo);
    std::this_thread::sleep_for(500ms);

    // A title from the memo's menu, then the body.
    pressKeys("shift+F10");
    std::this_thread::sleep_for(500ms);
    picture(memo, "memo-menu");
    clickAt(memo, kAddTitleX, kAddTitleY);
    std::this_thread::sleep_for(300ms);
    typeText(title);
    pressKeys("Return");
    typeText("Buy fresh bread");
    pressKeys("ctrl+shift+Left ctrl+b End Return ctrl+shift+8");
    typeText("eggs");
    pressKeys("Return");
    typeText("honey");
    const bool saved = waitFor([&] {
      auto stored = noteTitled(store(), title);
      return stored && stored->text() == "Buy fresh bread\neggs\nhoney";
    });
    picture(memo, "memo-written");
    ASSERT_TRUE(saved) << "the memo was not saved as typed: " << describe(store());

    // Moved and sized by the window manager, as a drag of its frame would.
    ASSERT_TRUE(moveWindow(memo, kPlaced.x, kPlaced.y));
    ASSERT_TRUE(sizeWindow(memo, kPlaced.width, kPlaced.height));
    std::this_thread::sleep_for(1s);
    readmePicture(memo, "memo-soft");
    EXPECT_EQ(geometryOf(memo), std::optional(kPlaced));

    // Quit politely: the Manager's close, which quits when not kept in the tray.
    EXPECT_TRUE(run->quit());
    EXPECT_EQ(run->exitStatus(), std::optional(0));
  }

  // The store holds the memo as it was written.
  const auto stored = noteTitled(store(), title);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text(), "Buy fresh bread\neggs\nhoney");
  EXPECT_EQ(blockKinds(*stored), "paragraph bullet bullet ");
  const auto bread = runWithText(*stored, "bread");
  ASSERT_TRUE(bread);
  EXPECT_EQ(bread->text(), "bread");
  EXPECT_TRUE(bread->marks().isOn("bold"));
  const auto buy = runWithText(*stored, "Buy");
  ASSERT_TRUE(buy);
  EXPECT_FALSE(buy->marks().isOn("bold"));

  // Started again, with the other card style: the memo opened from the
  // Manager comes back where it was and as big, with its text.
  std::ofstream(dataDirectory() / "appearance.json")
      << R"({"version":1,"style":"signature","themeMode":"light","checkForUpdates":false})";
  auto again = start();
  ASSERT_TRUE(again);
  const unsigned long manager = managerWindow(*again);
  ASSERT_NE(manager, 0u);
  std::this_thread::sleep_for(1s);
  readmePicture(manager, "manager");
  activate(manager);
  clickAt(manager, kSearchX, kSearchY);
  typeText("market");
  std::this_thread::sleep_for(1s);
  doubleClickAt(manager, kFirstCardX, kCardY);
  const unsigned long memo = again->waitForWindow(Role::memo);
  ASSERT_NE(memo, 0u) << "the memo did not open";
  EXPECT_TRUE(waitFor([&] { return geometryOf(memo) == std::optional(kPlaced); }, 5s))
      << "the memo reopened elsewhere";
  std::this_thread::sleep_for(1s);
  readmePicture(memo, "memo-signature");
  EXPECT_EQ(noteTitled(store(), title)->note.revision(), stored->note.revision()) << "reopening changed the note";
  EXPECT_TRUE(again->running());
}

}  // namespace
}  // namespace corvadel::e2e
