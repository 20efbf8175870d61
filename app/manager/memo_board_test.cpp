/*
 * Checks the board at two levels. The place arithmetic is tested through the static functions
 * alone, with expected values in pixels; the rest shows a real board in a window, drives it with
 * real pointer input and reads back places, widget allocations and the recorded callbacks. Layout
 * and input arrive through the main loop, so the tests pump it until a condition holds before they
 * compare.
 */
#include "app/manager/memo_board.h"

#include <gtest/gtest.h>

#include "app/manager/manager_empty_state.h"
#include "app/theme/bundled_fonts.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
using platform::Point;
using platform::Size;

// The same steps the board takes for a fraction, scale and then clamp, so the cases below can be
// written in pixels.
Point pixels(BoardFraction f, Size canvas) {
  return MemoBoard::_clamp({f.x * canvas.width, f.y * canvas.height}, canvas);
}

TEST(MemoBoardPlaces, DefaultPlacesAndClamping) {
  struct Case {
    const char* label;
    std::size_t index;
    Size canvas;
    Point expected;
  };
  // For example "fifth": index 4 with three columns is column 1 of row 1, so x = 184 + 8 + 12 =
  // 204 and y = 148 + 8 = 156. With two columns the same index is column 0 of row 2: x = 8, y = 2
  // * 148 + 8 = 304.
  const Case cases[] = {
      {"first", 0, {800, 600}, {8, 8}},
      {"second", 1, {800, 600}, {192, 8}},
      {"third", 2, {800, 600}, {376, 8}},
      {"fourth starts the odd row 12 further", 3, {800, 600}, {20, 156}},
      {"fifth", 4, {800, 600}, {204, 156}},
      {"two columns under 600", 2, {500, 600}, {20, 156}},
      {"third row is even again", 4, {500, 600}, {8, 304}},
      {"599 wide has two columns", 1, {599, 600}, {192, 8}},
  };
  for (const Case& c : cases) {
    const Point p = pixels(MemoBoard::defaultFraction(c.index, c.canvas), c.canvas);
    // A tolerance, because the pixels were divided by the canvas size and multiplied back.
    EXPECT_NEAR(p.x, c.expected.x, 1e-9) << c.label;
    EXPECT_NEAR(p.y, c.expected.y, 1e-9) << c.label;
  }
  EXPECT_EQ(pixels({0.5, 0.5}, {1000, 800}), (Point{500, 400}));
  EXPECT_EQ(MemoBoard::_clamp({990, -5}, {1000, 800}), (Point{832, 0})) << "stops at W - 168";
  // The lowest place is 800 - 132 = 668.
  EXPECT_EQ(MemoBoard::_clamp({40, 900}, {1000, 800}), (Point{40, 668}));
  // Both limits would be negative here (150 - 168 and 100 - 132), so y falls to 0 as well.
  EXPECT_EQ(MemoBoard::_clamp({40, 10}, {150, 100}), (Point{0, 0})) << "narrower than a card: x 0";
  // No width or height: every card at the origin, and no division by zero.
  EXPECT_EQ(MemoBoard::defaultFraction(4, {0, 600}), (BoardFraction{0, 0}));
  EXPECT_EQ(MemoBoard::defaultFraction(4, {800, 0}), (BoardFraction{0, 0}));
}

ManagerMemo memoOf(std::string id, std::string title, theme::NoteColor color) {
  ManagerMemo m;
  m.id = std::move(id);
  m.title = std::move(title);
  // Built from the member, since `id` has been moved from by now.
  m.text = "Some text of " + m.id;
  m.color = color;
  return m;
}

// The callbacks from params() write into this fixture's `moves` and `opens`, so a board made with
// them must not be used after the fixture is gone.
struct BoardOnScreen : ::testing::Test {
  BoardOnScreen() {
    corvadel::testing::ensureGtk();
    theme::registerBundledFonts();
  }
  theme::MemoTokens t = theme::memoTokensSoftLight();
  std::vector<std::pair<std::string, BoardFraction>> moves;
  std::vector<std::string> opens;
  // No positions are set: unless a test adds some, the five cards stand at their default places.
  MemoBoardParams params() {
    MemoBoardParams p;
    p.memos = {memoOf("a", "Alpha", theme::NoteColor::butter), memoOf("b", "Beta", theme::NoteColor::sky),
               memoOf("c", "Gamma", theme::NoteColor::sage), memoOf("d", "", theme::NoteColor::peach),
               memoOf("e", "Epsilon", theme::NoteColor::lilac)};
    p.onMove = [this](const std::string& id, BoardFraction f) { moves.emplace_back(id, f); };
    p.onOpen = [this](const std::string& id) { opens.push_back(id); };
    return p;
  }
};

TEST_F(BoardOnScreen, CardsStandAtTheirPlacesLaterOnesOnTop) {
  MemoBoardParams p = params();
  // "c" would start at (990, 792) and is held at 1000 - 168 and 800 - 132. Default places go by
  // the index in the whole list, so "d" keeps the place of index 3 although "c" before it has a
  // stored one.
  p.positions = {{"e", {0.5, 0.5}}, {"c", {0.99, 0.99}}};
  MemoBoard board(t, 1.0, p);
  corvadel::testing::ShownView w(board, 1000, 800, t.colors.surface, 60, 60);
  Gtk::Widget& canvas = w.part("memo-board");
  EXPECT_EQ(canvas.get_allocated_width(), 1000);
  EXPECT_EQ(board.placeOf("a"), (Point{8, 8}));
  EXPECT_EQ(board.placeOf("b"), (Point{192, 8}));
  EXPECT_EQ(board.placeOf("c"), (Point{832, 668})) << "a stored place is held inside";
  EXPECT_EQ(board.placeOf("d"), (Point{20, 156}));
  EXPECT_EQ(board.placeOf("e"), (Point{500, 400}));
  Gtk::Widget& e = w.part("board-e");
  // Compares the widgets themselves, since placeOf just returns what the layout recorded.
  EXPECT_EQ(corvadel::testing::windowPointOf(e).x - corvadel::testing::windowPointOf(canvas).x, 500);
  EXPECT_EQ(e.get_allocated_width(), 168);
  EXPECT_EQ(e.get_allocated_height(), 132);
  EXPECT_EQ(std::string(e.get_accessible()->get_description()), "Drag to move, tap to open");
  EXPECT_FALSE(corvadel::testing::findMappedWidget(e, "note-sync-e"));
  w.capture(corvadel::testing::artefactFolder("manager-views"), "board");
}

TEST_F(BoardOnScreen, ADragReportsItsFractionOnceAndAClickOnlyOpens) {
  MemoBoard board(t, 1.0, params());
  corvadel::testing::movePointer({1900, 1060});
  // With a width of 832 the drag's target is exact: 416 / 832 and 300 / 600 are both 0.5.
  corvadel::testing::ShownView w(board, 832, 600, t.colors.surface, 60, 60);
  Gtk::Widget& canvas = w.part("memo-board");
  ASSERT_EQ(canvas.get_allocated_width(), 832);
  ASSERT_EQ(canvas.get_allocated_height(), 600);
  ASSERT_EQ(board.placeOf("a"), (Point{8, 8}));

  // Grab card a 50, 40 inside it and move it so that it ends at (416, 300).
  const auto start = corvadel::testing::screenPointOf(canvas, 8 + 50, 8 + 40);
  ASSERT_TRUE(corvadel::testing::movePointer(start));
  pumpFor(100ms);
  ASSERT_TRUE(corvadel::testing::xdotool("mousedown 1"));
  pumpFor(100ms);
  // The way is 416 - 8 = 408 across and 300 - 8 = 292 down. Multiplying before dividing makes the
  // eighth step land on exactly that, whatever rounding the earlier ones had.
  for (int step = 1; step <= 8; ++step) {
    corvadel::testing::movePointer({start.x + 408 * step / 8, start.y + 292 * step / 8});
    pumpFor(40ms);
  }
  EXPECT_TRUE(pumpUntil([&] { return board.placeOf("a") == Point{416, 300}; })) << "follows the pointer";
  w.capture(corvadel::testing::artefactFolder("manager-views"), "board-dragging");
  ASSERT_TRUE(corvadel::testing::xdotool("mouseup 1"));
  ASSERT_TRUE(pumpUntil([&] { return !moves.empty(); }));
  // Leaves time for a second report or a stray open to arrive before the counts are checked.
  pumpFor(150ms);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].first, "a");
  EXPECT_DOUBLE_EQ(moves[0].second.x, 0.5);
  EXPECT_DOUBLE_EQ(moves[0].second.y, 0.5);
  EXPECT_TRUE(opens.empty()) << "a drag opens nothing";
  EXPECT_EQ(board.placeOf("a"), (Point{8, 8})) << "back to its stored place until the controller stores the new one";

  // A click without movement opens and stores nothing.
  moves.clear();
  // The press and release bring no offset, so the board keeps no drag place for "b" and takes the
  // release as a click.
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("board-b")));
  ASSERT_TRUE(pumpUntil([&] { return !opens.empty(); }));
  pumpFor(150ms);
  EXPECT_EQ(opens, std::vector<std::string>{"b"});
  EXPECT_TRUE(moves.empty());

  // Dragged past the right edge, a card stops at W - 168.
  const auto from = corvadel::testing::centreOf(w.part("board-c"));
  corvadel::testing::movePointer(from);
  pumpFor(80ms);
  corvadel::testing::xdotool("mousedown 1");
  // Goes 900 pixels to the right in all, from a card whose default x is 376, far beyond the limit
  // of 832 - 168 = 664.
  for (int step = 1; step <= 6; ++step) {
    corvadel::testing::movePointer({from.x + 150 * step, from.y});
    pumpFor(40ms);
  }
  // Must be checked before the button is released, because the drop sends the card back to its
  // default place.
  EXPECT_TRUE(pumpUntil([&] { return board.placeOf("c").x == 832 - 168; }));
  corvadel::testing::xdotool("mouseup 1");
  ASSERT_TRUE(pumpUntil([&] { return moves.size() == 1; }));
  EXPECT_DOUBLE_EQ(moves[0].second.x, (832.0 - 168) / 832);
}

// The board returns early from its constructor with the panel as its child; "memo-board" is the
// name of the canvas, which is not made then.
TEST_F(BoardOnScreen, NoMemosShowsTheEmptyPanel) {
  MemoBoardParams p = params();
  p.memos.clear();
  ManagerEmptyStateParams empty;
  empty.kind = ManagerEmptyKind::archive;
  p.emptyState = Gtk::make_managed<ManagerEmptyState>(t, 1.0, empty);
  MemoBoard board(t, 1.0, p);
  corvadel::testing::ShownView w(board, 600, 400, t.colors.surface);
  EXPECT_EQ(w.textOf("empty-title"), "No archived notes");
  EXPECT_FALSE(w.has("memo-board"));
}

}  // namespace
}  // namespace corvadel::manager
