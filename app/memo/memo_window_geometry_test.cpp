/*
 * Tests the popover room rules on plain numbers, then the saving, growing, presets and resize
 * readout of real memo windows on an X display. A window case adjusts the fixture's timings first,
 * opens a window, and then acts through the window manager, the editor's callbacks or the state
 * itself. It compares up to three views of the result: the bounds on screen, the fields of the
 * window's state and the geometry file. Waits with a condition are for things that must happen;
 * fixed waits let a timer run out, or show that nothing happens.
 */
#include "app/memo/memo_window_geometry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/editor/reminder_picker.h"
#include "app/memo/memo_window.h"
#include "testing/app/memo_window_test_host.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::memo {
namespace {

using namespace memo_window_testing;
using platform::Rect;
using platform::Size;

// ---- The rules, without a window -----------------------------------------------------------

TEST(PopoverRoomForTest, GrantsWhatFitsTheWorkAreaAndNeverLessThanBefore) {
  const Rect area{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    Rect base;
    std::optional<Rect> workArea;
    Size requested;
    Size granted;
    Size expected;
  };
  // In the second row 1600 + 320 = 1920 leaves no width and 700 + 280 = 980 leaves 100 of the 150
  // asked for. In the third the card ends at 2020 and 1180, so both differences are -100 and are
  // raised to 0. In the last the maximum is taken for width and height separately: 200 was granted
  // before, 300 is new.
  const Case cases[] = {
      {"room enough", {100, 100, 320, 280}, area, {200, 150}, {}, {200, 150}},
      {"right edge on the area's: no width, the height that fits",
       {1600, 700, 320, 280}, area, {200, 150}, {}, {0, 100}},
      {"beyond the area's edges: nothing, not less", {1700, 900, 320, 280}, area, {200, 150}, {}, {0, 0}},
      {"no work area: as asked", {1600, 700, 320, 280}, std::nullopt, {200, 150}, {}, {200, 150}},
      {"a smaller request keeps the earlier grant", {100, 100, 320, 280}, area, {50, 20}, {200, 150}, {200, 150}},
      {"each side grows on its own", {100, 100, 320, 280}, area, {50, 300}, {200, 150}, {200, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(popoverRoomFor(c.base, c.workArea, c.requested, c.granted), c.expected);
  }
  EXPECT_EQ(grownBounds({600, 300, 320, 280}, {200, 150}), (Rect{600, 300, 520, 430}));
}

// ---- Real memo windows -------------------------------------------------------------------------

// Memo windows on the test display, moved and resized by the window manager
// through xdotool and read back from the X server.
class MemoWindowGeometryTest : public MemoWindowTestHost {
 protected:
  void SetUp() override {
    MemoWindowTestHost::SetUp();
    // No tick unless a case asks for one: saves come from the events.
    timings = MemoWindowTimings{};
    timings->geometryTicker = 60s;
  }

  // Uses the callback the editor's params carry. The result is the whole growth now granted,
  // earlier grants included, not what this request added.
  Size askRoom(WindowId id, Size lacking) { return editor(id).params().popoverRoom(lacking); }
  void closePopover(WindowId id) { editor(id).params().popoverClosed(); }

  // Every readout the card was given while the watch lived.
  struct ReadoutWatch {
    // The slot writes through a raw pointer to this watch, so it has to be disconnected before the
    // watch is freed.
    ~ReadoutWatch() { connection.disconnect(); }
    std::vector<std::optional<Size>> seen;
    sigc::connection connection;
  };
  // Records a change only when it carries a readout, so other rebuilds, such as those for a growth
  // base, leave the list empty. The watch lives on the heap because the slot keeps its address
  // after this function returns.
  std::unique_ptr<ReadoutWatch> watchReadouts(WindowId id) {
    auto watch = std::make_unique<ReadoutWatch>();
    ReadoutWatch* raw = watch.get();
    MemoWindowState* watched = &state(id);
    watch->connection = watched->changed().connect([raw, watched] {
      if (watched->resizeReadout()) raw->seen.push_back(watched->resizeReadout());
    });
    return watch;
  }

  // The readout's label as the card shows it; empty when none is mapped.
  std::string shownReadout(WindowId id) {
    // Reads the text from the mapped widget rather than from the state, so it also shows that the
    // card was redrawn.
    auto* label = dynamic_cast<Gtk::Label*>(testing::findMappedWidget(engine(id).window(), "memo-size-readout-text"));
    return label ? std::string(label->get_text()) : std::string();
  }

  static std::filesystem::path shotsFolder() { return testing::artefactFolder("memo-window-geometry"); }
};

// ---- Popover room ------------------------------------------------------------------------------

TEST_F(MemoWindowGeometryTest, NoRoomBeforeTheFirstGeometrySave) {
  const WindowId id = openEditor("fresh");
  const auto readouts = watchReadouts(id);
  // Showing the window is no move of the user's: nothing is saved.
  testing::pumpFor(600ms);
  // The 600 ms just pumped outlast the 350 ms debounce, so a save scheduled by showing the window
  // would have written the file by now.
  EXPECT_FALSE(std::filesystem::exists(geometry(id).file()));
  EXPECT_TRUE(readouts->seen.empty());
  const Rect before = controller(id).bounds();
  ASSERT_FALSE(state(id).lastBounds().has_value());
  // With no growth base and no lastBounds, _popoverRoom returns before it starts _growWindow, so
  // the window's size, place and maximum must all stay as they were.
  EXPECT_EQ(askRoom(id, {200, 150}), (Size{0, 0}));
  testing::pumpFor(300ms);
  EXPECT_FALSE(state(id).growthBase().has_value());
  EXPECT_EQ(onScreen(id), before);
  EXPECT_TRUE(maximumIs(id, 800, 800)) << hints(id);
}

TEST_F(MemoWindowGeometryTest, AtTheWorkAreasRightEdgeTheWindowGrowsOnlyDownAndGivesItBackExactly) {
  const Rect area = workArea();
  // A card of 320 by 280 placed here touches the right edge of the work area and has 100 pixels
  // left below it. A request for 200 by 150 can then get no more than 0 by 100.
  const int x = int(area.right()) - 320;
  const int y = int(area.bottom()) - 280 - 100;
  const WindowId id = openMovedTo("edge", x, y);
  const Rect base{double(x), double(y), 320, 280};
  ASSERT_EQ(onScreen(id), base);
  const auto readouts = watchReadouts(id);
  // Removes any file written while the window was brought here, so that finding one later proves a
  // new write.
  std::filesystem::remove(geometry(id).file());

  EXPECT_EQ(askRoom(id, {200, 150}), (Size{0, 100}));
  const Rect grown{base.x, base.y, 320, 380};
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == grown; })) << onScreen(id)->height;
  // _growWindow sets the maximum to the grown size, 280 + 100 = 380 high, before it asks for the
  // bounds.
  EXPECT_TRUE(maximumIs(id, 320, 380)) << hints(id);
  EXPECT_EQ(state(id).growthBase(), base);
  // The card keeps the base size at the top-left corner.
  EXPECT_TRUE(pumpUntil([&] { return view(id).editorForm()->get_allocated_height() == 280; }));
  EXPECT_EQ(view(id).editorForm()->get_allocated_width(), 320);
  int cardX = -1, cardY = -1;
  view(id).editorForm()->translate_coordinates(engine(id).window(), 0, 0, cardX, cardY);
  EXPECT_EQ(cardX, 0);
  EXPECT_EQ(cardY, 0);

  // A smaller second request keeps the first growth.
  EXPECT_EQ(askRoom(id, {0, 40}), (Size{0, 100}));
  // Closing and asking again within the shrink delay keeps the window grown.
  closePopover(id);
  // 50 ms is inside the 150 ms shrink delay, so the next request still finds the timer running and
  // disconnects it. The 400 ms after that request are long enough to expose a shrink that ran all
  // the same.
  testing::pumpFor(50ms);
  EXPECT_EQ(askRoom(id, {0, 60}), (Size{0, 100}));
  testing::pumpFor(400ms);
  EXPECT_EQ(onScreen(id), grown);

  // Grown bounds never reach the file, whoever asks for a save.
  runGlibUntilComplete(state(id)._saveGeometry());
  EXPECT_FALSE(std::filesystem::exists(geometry(id).file()));

  closePopover(id);
  // Still short of the shrink delay, so the growth base must be there although the popover has
  // closed.
  testing::pumpFor(100ms);
  EXPECT_EQ(state(id).growthBase(), base);
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == base; })) << describeRect(onScreen(id)) << " " << describeRect(controller(id).bounds()) << " " << hints(id);
  EXPECT_TRUE(pumpUntil([&] { return maximumIs(id, 800, 800); })) << hints(id);
  // _shrinkWindow clears popoverGrowth at its start but the growth base only after the bounds and
  // the maximum are back. The screen can therefore be right before the state is, and this has to
  // be waited for.
  EXPECT_TRUE(pumpUntil([&] { return !state(id).growthBase().has_value(); }));
  EXPECT_EQ(state(id).popoverGrowth(), (Size{0, 0}));
  EXPECT_TRUE(pumpUntil([&] { return view(id).editorForm()->get_allocated_height() == 280; }));

  // The program's own grow and shrink read as no move or resize of the user's:
  // no readout, and no save after them.
  testing::pumpFor(600ms);
  EXPECT_TRUE(readouts->seen.empty());
  EXPECT_FALSE(std::filesystem::exists(geometry(id).file()));
}

TEST_F(MemoWindowGeometryTest, AMemoMovedAndAskedForRoomAtOnceGrowsWhereItNowIs) {
  const WindowId id = openMovedTo("moved", 100, 100);
  // Asked before the debounced save has read the new place.
  ASSERT_TRUE(moveByWindowManager(id, 600, 300));
  // The debounced save has not run, so lastBounds still names the old place. Growing from it would
  // throw the window back to 100, 100; _popoverRoom reads the controller's bounds instead.
  EXPECT_EQ(state(id).lastBounds(), (Rect{100, 100, 320, 280}));
  EXPECT_EQ(askRoom(id, {200, 150}), (Size{200, 150}));
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == Rect{600, 300, 520, 430}; })) << describeRect(onScreen(id)) << " " << describeRect(controller(id).bounds()) << " " << hints(id);
  EXPECT_TRUE(maximumIs(id, 520, 430)) << hints(id);

  // The popover room shows the picker at its full height below the card.
  editor(id)._showReminderPicker(editor(id).menuAnchor());
  ASSERT_NE(editor(id).reminderPickerPopover(), nullptr);
  testing::pumpFor(400ms);
  testing::saveArtifact(testing::captureWindow(engine(id).window()), shotsFolder(), "memo-window-grown-popover");
  editor(id)._hideReminderPicker();

  closePopover(id);
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == Rect{600, 300, 320, 280}; })) << describeRect(onScreen(id)) << " " << describeRect(controller(id).bounds()) << " " << hints(id);
  EXPECT_TRUE(pumpUntil([&] { return !state(id).growthBase().has_value(); }));
  // The save scheduled by the move can come due while the window is grown, when _saveGeometry
  // writes nothing. Asking again after the shrink makes sure that the new place reaches the file.
  runGlibUntilComplete(state(id)._saveGeometry());
  EXPECT_EQ(inFile(id), (Rect{600, 300, 320, 280}));
}

TEST_F(MemoWindowGeometryTest, TheEditorsReminderPickerGrowsTheWindowByWhatItLacks) {
  const WindowId id = openMovedTo("picker", 200, 150);
  editor(id)._showReminderPicker(editor(id).menuAnchor());
  const auto* popover = editor(id).reminderPickerPopover();
  ASSERT_NE(popover, nullptr);
  // Anchored at 8, 32 with its 8 to spare: 280 high cards lack 120.
  const double lacking = 32 + app::ReminderPicker::kHeight + 8 - 280;
  // The growth is recorded during the call that shows the picker, while the window takes its new
  // bounds later, as the loop runs. So this is checked at once and the screen is waited for.
  EXPECT_EQ(state(id).popoverGrowth(), (Size{0, lacking}));
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == Rect{200, 150, 320, 280 + lacking}; })) << describeRect(onScreen(id)) << " " << describeRect(controller(id).bounds()) << " " << hints(id);
  EXPECT_GE(popover->placement().maxHeight, app::ReminderPicker::kHeight - 44);
  testing::pumpFor(400ms);
  testing::saveArtifact(testing::captureWindow(engine(id).window()), shotsFolder(), "memo-window-grown-picker");
  // Hiding the picker has to start the shrink by itself; this case makes no closePopover call.
  editor(id)._hideReminderPicker();
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == Rect{200, 150, 320, 280}; })) << describeRect(onScreen(id)) << " " << describeRect(controller(id).bounds()) << " " << hints(id);
}

// ---- Saving ----------------------------------------------------------------------------------------

TEST_F(MemoWindowGeometryTest, NothingIsSavedBeforeTheWindowIsShown) {
  // Both intervals are far below the 300 ms pumped later, so a save let through would show in the
  // file. What holds it back is that _saveGeometry returns while the instance's memoWindowShown is
  // not set.
  timings->geometryTicker = 50ms;
  timings->geometryDebounce = 50ms;
  // Holds the window's start-up until the case fulfils this completion, which keeps the window
  // hidden but already loaded.
  faults.readyToShow.emplace(executor);
  storeNote("hidden", "Hidden", paragraphs({"Body"}));
  const WindowId id = windows.createWindow("memo:hidden");
  ASSERT_TRUE(pumpUntil([&] { return windows.engine(id)->find<MemoWindow>() != nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return !state(id).loading(); }, 10s));
  // Moved while its start-up waits, and asked to save by the ticker, the
  // events and a direct call.
  runGlibUntilComplete(controller(id).setBounds({300, 200, 360, 300}));
  runGlibUntilComplete(state(id)._saveGeometry());
  testing::pumpFor(300ms);
  EXPECT_FALSE(visible(id));
  EXPECT_FALSE(std::filesystem::exists(geometry(id).file()));

  // The copy keeps the completion at hand after the fault is cleared; setting its value then lets
  // the waiting start-up go on.
  platform::Completion<> ready = *faults.readyToShow;
  faults.readyToShow.reset();
  ready.setValue({});
  ASSERT_TRUE(pumpUntil([&] { return xid(id) && testing::isViewable(xid(id)); }));
  EXPECT_TRUE(pumpUntil([&] { return inFile(id).has_value() && inFile(id) == controller(id).bounds(); }))
      << describeRect(inFile(id)) << " " << describeRect(controller(id).bounds());
}

TEST_F(MemoWindowGeometryTest, ABurstOfMovesWritesOnceAfterTheLast) {
  const WindowId id = openEditor("burst");
  ASSERT_FALSE(std::filesystem::exists(geometry(id).file()));
  bool writtenDuringTheBurst = false;
  // Each move restarts the 350 ms debounce and the next follows after about 100 ms, so nothing may
  // be written until the moves stop. The last one is at 100 + 40 * 4 = 260, the only place the
  // file should ever hold.
  for (int step = 0; step < 5; ++step) {
    ASSERT_TRUE(moveByWindowManager(id, 100 + 40 * step, 120));
    testing::pumpFor(100ms);
    writtenDuringTheBurst = writtenDuringTheBurst || std::filesystem::exists(geometry(id).file());
  }
  EXPECT_FALSE(writtenDuringTheBurst);
  // Goes back over the 100 ms pumped after the last move. The move itself came slightly earlier
  // than this estimate, and the 300 ms checked below leave room for that under the 350 ms
  // debounce.
  const auto last = std::chrono::steady_clock::now() - 100ms;
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(geometry(id).file()); }));
  EXPECT_GE(std::chrono::steady_clock::now() - last, 300ms);
  EXPECT_EQ(inFile(id), (Rect{260, 120, 320, 280}));
  const auto written = std::filesystem::last_write_time(geometry(id).file());
  // Twice the debounce: a second write from an earlier move's timer would change the file's time.
  testing::pumpFor(700ms);
  EXPECT_EQ(std::filesystem::last_write_time(geometry(id).file()), written);
}

TEST_F(MemoWindowGeometryTest, TheTickerWritesOnlyAfterAChange) {
  timings->geometryTicker = 100ms;
  // Puts the save after a move event out of reach, so the writes seen here come from the 100 ms
  // ticker.
  timings->geometryDebounce = 60s;
  const WindowId id = openEditor("ticking");
  ASSERT_TRUE(pumpUntil([&] { return inFile(id).has_value(); }));
  const auto written = std::filesystem::last_write_time(geometry(id).file());
  // Several ticks pass, but savedBounds equals the window's bounds, so _saveGeometry ends before
  // it writes.
  testing::pumpFor(600ms);
  EXPECT_EQ(std::filesystem::last_write_time(geometry(id).file()), written);
  ASSERT_TRUE(moveByWindowManager(id, 420, 240));
  EXPECT_TRUE(pumpUntil([&] { return inFile(id) == Rect{420, 240, 320, 280}; }));
}

TEST_F(MemoWindowGeometryTest, AGeometryFolderThatIsAFileShowsTheNoticeAndTheNextTickAfterTheFixWrites) {
  timings->geometryTicker = 100ms;
  // A plain file where the folder belongs makes the store's write fail.
  std::ofstream(dataDir() / "window_geometry") << "in the way";
  const WindowId id = openEditor("blocked");
  ASSERT_TRUE(pumpUntil([&] { return !view(id).transientNotice().message().empty(); }));
  const std::string notice = view(id).transientNotice().message();
  // Finding the prefix at position 0 means the notice starts with it. The error text after it
  // depends on the system, so only its presence is checked.
  EXPECT_EQ(notice.rfind("Memo position could not be saved: ", 0), 0u) << notice;
  EXPECT_GT(notice.size(), std::string("Memo position could not be saved: ").size());
  // savedBounds is set only after a write succeeds. Because it is still empty, a later tick tries
  // again without the window having moved.
  EXPECT_FALSE(state(id).savedBounds().has_value());

  std::filesystem::remove(dataDir() / "window_geometry");
  EXPECT_TRUE(pumpUntil([&] { return inFile(id) == controller(id).bounds(); }));
}

// ---- Preset sizes -----------------------------------------------------------------------------------

TEST_F(MemoWindowGeometryTest, APresetSizeStaysOnTheDisplaySavesAndTellsTheManager) {
  const Rect area = workArea();
  // The expected numbers below hold only for this work area.
  ASSERT_EQ(area, (Rect{0, 0, 1920, 1080})) << "the test display";
  const WindowId id = openMovedTo("preset", 1500, 100);
  const auto readouts = watchReadouts(id);
  editor(id).params().resizeMemo({800, 600});
  // At x = 1500 a width of 800 would end at 2300, so the window moves left to 1920 - 800 = 1120.
  // From y = 100 a height of 600 ends at 700, which fits, so y stays.
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == Rect{1120, 100, 800, 600}; })) << describeRect(onScreen(id)) << " " << describeRect(controller(id).bounds()) << " " << hints(id);
  EXPECT_TRUE(pumpUntil([&] { return inFile(id) == Rect{1120, 100, 800, 600}; }));
  // _resizeMemo sends this event after it has set the bounds and gone through the save. The
  // manager may have been told other things too, so the whole list is searched.
  EXPECT_TRUE(pumpUntil([&] {
    for (const Received& r : told(manager)) {
      if (r.method == "onboardingEvent" && r.argument == Json("memoResized")) return true;
    }
    return false;
  }));
  // The preset goes through setOwnBounds, whose events count as the window's own, so the readout
  // must stay away.
  testing::pumpFor(600ms);
  EXPECT_TRUE(readouts->seen.empty());
}

TEST_F(MemoWindowGeometryTest, APresetChosenWhileAPopoverHasGrownTheWindowIsKept) {
  const WindowId id = openMovedTo("preset-grown", 200, 150);
  EXPECT_EQ(askRoom(id, {0, 150}), (Size{0, 150}));
  ASSERT_TRUE(pumpUntil([&] { return onScreen(id) == Rect{200, 150, 320, 430}; }));
  // The preset arrives while the window is grown to 280 + 150 = 430 high. _resizeMemo shrinks it
  // first, which also lifts the grown maximum of 320 by 430 that is too narrow for a width of 480.
  // Once the growth base is cleared, the shrink scheduled by the close returns at once and cannot
  // bring back 320 by 280.
  editor(id).params().resizeMemo({480, 360});
  closePopover(id);
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == Rect{200, 150, 480, 360}; })) << describeRect(onScreen(id)) << " " << describeRect(controller(id).bounds()) << " " << hints(id);
  // Longer than the 150 ms shrink delay, so a late shrink would show here.
  testing::pumpFor(400ms);
  EXPECT_EQ(onScreen(id), (Rect{200, 150, 480, 360}));
  EXPECT_FALSE(state(id).growthBase().has_value());
  EXPECT_TRUE(maximumIs(id, 800, 800)) << hints(id);
  EXPECT_TRUE(pumpUntil([&] { return inFile(id) == Rect{200, 150, 480, 360}; })) << describeRect(inFile(id));
}

TEST_F(MemoWindowGeometryTest, APresetOnADisplayTooSmallForAMemoShowsTheNotice) {
  // On a display of 200 by 120 visibleMemoBounds fails before setOwnBounds starts, so the bounds
  // stay untouched and the notice carries the error's text.
  displays = std::vector<platform::DisplayInfo>{{{200, 120}, platform::Point{0, 0}, Size{200, 120}, 1}};
  const WindowId id = openEditor("tiny");
  const Rect before = controller(id).bounds();
  editor(id).params().resizeMemo({800, 600});
  ASSERT_TRUE(pumpUntil([&] { return !view(id).transientNotice().message().empty(); }));
  EXPECT_EQ(view(id).transientNotice().message(),
            "Memo size could not change: Display area is smaller than a memo window");
  EXPECT_EQ(controller(id).bounds(), before);
}

// ---- The resize readout --------------------------------------------------------------------------

TEST_F(MemoWindowGeometryTest, AResizeByTheWindowManagerShowsTheSizeUntilItFinishes) {
  // The readout's own timer waits longer than the window's end of resize.
  timings->readout = 5s;
  const WindowId id = openMovedTo("readout", 300, 200);
  ASSERT_TRUE(sizeByWindowManager(id, 420, 330));
  ASSERT_TRUE(pumpUntil([&] { return shownReadout(id) == "420 × 330"; })) << shownReadout(id);
  EXPECT_EQ(editor(id).params().size, (Size{420, 330}));
  testing::pumpFor(100ms);
  testing::saveArtifact(testing::captureWindow(engine(id).window()), shotsFolder(), "memo-window-resize-readout");
  const auto shownAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(pumpUntil([&] { return shownReadout(id).empty(); }));
  // Less than 2 s rules out the 5 s readout timer, which leaves onWindowResized as what removed
  // the readout.
  EXPECT_LT(std::chrono::steady_clock::now() - shownAt, 2s);
  EXPECT_FALSE(state(id).resizeReadout().has_value());
  EXPECT_TRUE(pumpUntil([&] { return inFile(id) == Rect{300, 200, 420, 330}; }));
}

TEST_F(MemoWindowGeometryTest, TheReadoutHidesItsIntervalAfterTheLastUpdate) {
  const WindowId id = openEditor("readout-timer");
  // As a resize in progress shows it, with no end of resize to follow.
  runGlibUntilComplete(state(id)._showResizeReadout());
  ASSERT_EQ(state(id).resizeReadout(), controller(id).bounds().size());
  EXPECT_TRUE(pumpUntil([&] { return shownReadout(id) == "320 × 280"; })) << shownReadout(id);
  const auto shownAt = std::chrono::steady_clock::now();
  testing::pumpFor(200ms);
  runGlibUntilComplete(state(id)._showResizeReadout());
  const auto renewedAt = std::chrono::steady_clock::now();
  // This ends about 450 ms after the first update, past its 400 ms interval, but only 250 ms after
  // the second. The readout survives because the second call disconnected the first timer and
  // started its own.
  testing::pumpFor(250ms);
  EXPECT_TRUE(state(id).resizeReadout().has_value()) << "hidden on the first update's timer";
  EXPECT_TRUE(pumpUntil([&] { return !state(id).resizeReadout().has_value(); }));
  // The interval runs from the second update, here with 10 ms of tolerance. Counted from the first
  // it is at least 200 + 400 = 600 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - renewedAt, 390ms);
  EXPECT_GE(std::chrono::steady_clock::now() - shownAt, 600ms);
  EXPECT_TRUE(pumpUntil([&] { return shownReadout(id).empty(); }));
}

}  // namespace
}  // namespace corvadel::memo
