/*
 * Runs the application entry point in real GTK windows on an X display and checks both the window
 * objects and what the X server reports. EntryPointTest starts its engines with main, gives them a
 * GTK window controller and a replaceable display list, and keeps the data directory in a
 * temporary folder. PlacementTest builds on that fixture but calls placementStep directly on a
 * window whose start does nothing. Effects that pass through the window manager arrive late, so
 * they are polled with pumpUntil. The expected centred position, 800, 400 for a 320 by 280 memo,
 * assumes a 1920 by 1080 test display.
 */
#include "app/shell/main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/memo/memo_geometry.h"
#include "app/memo/memo_window.h"
#include "app/shell/corvadel_app.h"
#include "app/shell/data_directory.h"
#include "platform/display_query.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/core/files.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app {
namespace {

using namespace std::chrono_literals;
using platform::DisplayInfo;
using platform::Engine;
using platform::Rect;
using platform::WindowController;
using platform::WindowId;
using testing::pumpUntil;
using testing::xprop;

// Displays as a test wants them reported.
class FixedDisplays final : public platform::DisplayQuery {
 public:
  // Copies the list at the time of the call, so a test can replace it up to the moment the
  // placement step asks.
  std::vector<DisplayInfo> displays() override { return list; }
  std::vector<DisplayInfo> list;
};

class EntryPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    // The start-up code fetches both services with engine.get, so they have to be registered as
    // the window is created. The display query is only borrowed; the fixture keeps it alive.
    windows.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
      engine.provideBorrowed<platform::DisplayQuery>(displays);
    });
    // The real displays are the default; a test that needs a panel or no display at all overwrites
    // the list.
    displays.list = platform::GdkDisplayQuery().displays();
  }

  Engine& engine(WindowId id) { return *windows.engine(id); }
  unsigned long xid(WindowId id) { return testing::xidOf(engine(id).window()); }
  // A substring search in xprop's output, so pass the full atom name: a shorter one would also
  // match longer names that contain it.
  bool hasState(WindowId id, const char* state) {
    return xprop(xid(id), "_NET_WM_STATE").find(state) != std::string::npos;
  }
  // Waits until the window manager shows the window.
  void waitViewable(WindowId id) {
    // The id can be 0 until the window has an X window, hence the check before isViewable. A
    // timeout records a fatal failure but returns only from this helper; the calling test goes on.
    ASSERT_TRUE(pumpUntil([&] { return xid(id) && testing::isViewable(xid(id)); }));
  }

  // The order of these members matters. dataDir is built from temp, and windows uses the executor
  // while its engines borrow displays, so windows is declared last and destroyed first.
  testing::TempDir temp;
  testing::ScopedEnv dataDir{kDataDirVariable, (temp.path() / "data").string()};
  FixedDisplays displays;
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [](Engine& e) { return main(e); }};
};

TEST_F(EntryPointTest, AMemoWindowTakesItsOptionsThenShowsAndFocuses) {
  const WindowId id = windows.createWindow("memo:abc");
  // What the X server holds at the moment the window first maps: the memo
  // must never appear decorated or at the default size.
  std::optional<std::pair<int, int>> sizeAtMap;
  // Starts as true so that the check at the end can pass only if the map handler really ran and
  // found no decoration.
  bool decoratedAtMap = true;
  // Connected before show so the first map is not missed. Only that first event is recorded, and
  // returning false lets the event go on to GTK's own handlers.
  engine(id).window().signal_map_event().connect(
      [&](GdkEventAny*) {
        if (!sizeAtMap) {
          int x = 0, y = 0, width = 0, height = 0;
          gdk_window_get_geometry(gtk_widget_get_window(GTK_WIDGET(engine(id).window().gobj())),
                                  &x, &y, &width, &height);
          sizeAtMap = std::pair{width, height};
          decoratedAtMap = engine(id).window().get_decorated();
        }
        return false;
      },
      false);
  runGlibUntilComplete(windows.show(id));
  // Shown only after the options were applied: never decorated, never the default size.
  Gtk::Window& window = engine(id).window();
  EXPECT_FALSE(window.get_decorated());
  EXPECT_EQ(window.get_title(), "Corvadel memo");
  waitViewable(id);
  // The controller's bounds follow the window manager's reply, so the size may settle a little
  // after the window is viewable.
  EXPECT_TRUE(pumpUntil([&] {
    return engine(id).get<WindowController>().bounds().size() == platform::Size{320, 280};
  }));

  EXPECT_NE(xprop(xid(id), "WM_NAME").find("\"Corvadel memo\""), std::string::npos);
  const std::string hints = xprop(xid(id), "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 240 by 160"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 800 by 800"), std::string::npos) << hints;
  // In the Motif hints the first word, 2, says that the decorations field counts, and the third,
  // 0, asks for no decorations.
  EXPECT_NE(xprop(xid(id), "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0"), std::string::npos);
  EXPECT_TRUE(pumpUntil([&] { return hasState(id, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  EXPECT_TRUE(pumpUntil([&] { return testing::activeWindow() == xid(id); }));
  EXPECT_TRUE(window.get_visible());
  ASSERT_TRUE(pumpUntil([&] { return sizeAtMap.has_value(); }));
  EXPECT_EQ(*sizeAtMap, (std::pair{320, 280}));
  EXPECT_FALSE(decoratedAtMap);

  auto& instance = engine(id).get<AppInstance>();
  EXPECT_EQ(instance.role.noteId, "abc");
  EXPECT_TRUE(instance.memoWindowShown);
  EXPECT_EQ(instance.dataDirectory, (temp.path() / "data").string());
  // Only the Manager's branch of main makes this service; a memo window has a geometry store
  // instead.
  EXPECT_EQ(instance.memoWindowService, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "data"));

  auto& controller = engine(id).get<WindowController>();
  EXPECT_TRUE(controller.isPreventClose());
  // The memo's own load sets keep-above from the note; it must be over first.
  ASSERT_TRUE(pumpUntil([&] { return engine(id).get<memo::MemoWindow>().visiblePage() == "editor"; }, 10s));
  runGlibUntilComplete(controller.setAlwaysOnTop(true));
  EXPECT_TRUE(runGlibUntilComplete(controller.isAlwaysOnTop()));
  EXPECT_TRUE(hasState(id, "_NET_WM_STATE_ABOVE"));
}

TEST_F(EntryPointTest, TheManagerKeepsItsDecoratedWindowWithItsLimits) {
  // Command-line arguments never make the first window a memo window.
  Engine& first = windows.openFirstWindow(std::make_unique<Gtk::Window>(), "", {"memo:abc"},
                                          [this](Engine& engine) {
                                            // The first window is given its own creation callback,
                                            // which registers the same two services as the one in
                                            // SetUp.
                                            engine.provide<WindowController>(
                                                std::make_unique<platform::GtkWindowController>(
                                                    engine.window(), executor));
                                            engine.provideBorrowed<platform::DisplayQuery>(displays);
                                          });
  const WindowId id = first.id();
  // The engine keeps the command-line arguments, but main takes the role from the window
  // definition's argument, which is empty here, so the window becomes the Manager.
  EXPECT_EQ(first.entrypointArguments(), std::vector<std::string>{"memo:abc"});
  runGlibUntilComplete(windows.show(id));
  waitViewable(id);
  EXPECT_TRUE(engine(id).window().get_decorated());
  EXPECT_NE(xprop(xid(id), "WM_NAME").find("\"Corvadel Alpha\""), std::string::npos);
  const std::string hints = xprop(xid(id), "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 680 by 500"), std::string::npos) << hints;
  // The Manager has a minimum size only, so the hint must be absent, not merely large.
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  EXPECT_TRUE(pumpUntil([&] {
    return engine(id).get<WindowController>().bounds().size() == platform::Size{1000, 720};
  }));
  EXPECT_FALSE(hasState(id, "_NET_WM_STATE_SKIP_TASKBAR"));
  auto& instance = engine(id).get<AppInstance>();
  EXPECT_TRUE(instance.role.isManager());
  EXPECT_NE(instance.memoWindowService, nullptr);
}

TEST_F(EntryPointTest, TheWelcomeMemoNamedInTheOnboardingFileOpensNearTheTopRight) {
  // An engine can start as soon as its window is created, before show, so the files that main
  // reads are written first.
  std::filesystem::create_directories(temp.path() / "data");
  std::ofstream(temp.path() / "data" / "onboarding.json")
      << R"({"version":1,"setupComplete":true,"welcomeId":"abc","dismissedTips":[]})";
  // A 32 pixel panel leaves 0, 32, 1920 by 1048 visible. The memo's left edge is 1920 - 344 = 1576
  // and its top 32 + 24 = 56, which leaves 24 pixels free above it and to its right.
  displays.list = {{{1920, 1080}, platform::Point{0, 32}, platform::Size{1920, 1048}, 1}};
  const WindowId welcome = windows.createWindow("memo:abc");
  runGlibUntilComplete(windows.show(welcome));
  waitViewable(welcome);
  EXPECT_TRUE(pumpUntil([&] {
    return engine(welcome).get<WindowController>().bounds() == Rect{1576, 56, 320, 350};
  })) << engine(welcome).get<WindowController>().bounds().x;
}

TEST_F(EntryPointTest, AMalformedOnboardingFileLeavesTheWelcomeMemoCentred) {
  std::filesystem::create_directories(temp.path() / "data");
  // The closing brace is missing. The parse error is kept while main runs and rethrown only when
  // placementStep asks for the reading, where it is swallowed, so the window still shows at its
  // option size.
  std::ofstream(temp.path() / "data" / "onboarding.json") << R"({"version":1,"welcomeId":"abc")";
  const WindowId welcome = windows.createWindow("memo:abc");
  runGlibUntilComplete(windows.show(welcome));
  waitViewable(welcome);
  std::optional<Rect> seen;
  // The assignment inside the condition keeps the last geometry seen for the failure message.
  EXPECT_TRUE(pumpUntil([&] { return (seen = testing::xdotoolGeometry(xid(welcome))) == Rect{800, 400, 320, 280}; }))
      << (seen ? std::to_string(seen->x) + "," + std::to_string(seen->y) : "no geometry");
}

TEST_F(EntryPointTest, AMemoWindowWhoseDataDirectoryFailsStaysHidden) {
  std::ofstream(temp.path() / "file") << "x";
  // A plain file stands where the parent directory should be, so create_directories throws. The
  // variable must be set before the windows are created, because main reads the directory as it
  // starts.
  testing::ScopedEnv blocked(kDataDirVariable, (temp.path() / "file" / "data").string());
  const WindowId memo = windows.createWindow("memo:abc");
  const WindowId manager = windows.createWindow("");
  // The error from main reaches whoever awaits show, and the start-up step that would show the
  // window is never registered.
  EXPECT_ANY_THROW(runGlibUntilComplete(windows.show(memo)));
  EXPECT_FALSE(engine(memo).window().get_visible());
  // The Manager's branch does not make the data directory, so the same bad path does not keep it
  // from opening.
  runGlibUntilComplete(windows.show(manager));
  EXPECT_TRUE(engine(manager).window().get_visible());
}

// Memo windows placed by the real geometry store and rules on the test display.
TEST_F(EntryPointTest, MemosOpenWhereTheirGeometryFileSaysOnTheDisplayAsItIsNow) {
  const std::filesystem::path data = temp.path() / "data";
  std::filesystem::create_directories(data);
  std::ofstream(data / "onboarding.json")
      << R"({"version":1,"setupComplete":true,"welcomeId":"welcome","dismissedTips":[]})";
  // The store's constructor wants an executor, but writeNow and file() do their work without
  // running anything on it.
  ManualExecutor unused;
  // The second rectangle is the display area the memo was saved on, which restoreMemoBounds uses
  // to find its place on today's displays. For "moved" below, the offset inside the old area is
  // 2000 - 1920 = 80 across and 100 down, so on the display at 0, 0 it opens at 80, 100.
  memo::MemoGeometryStore(data.string(), "saved", unused).writeNow({200, 150, 400, 300}, Rect{0, 0, 1920, 1080});
  // Saved on a display to the right that is gone; the one of that size now is at 0, 0.
  memo::MemoGeometryStore(data.string(), "moved", unused).writeNow({2000, 100, 320, 280}, Rect{1920, 0, 1920, 1080});
  memo::MemoGeometryStore malformed(data.string(), "malformed", unused);
  // Written to the path the store itself names, so it is the file that main will read. That read
  // is not guarded in main: a broken file has to count as no saved placement, since an exception
  // would fail the start.
  testing::writeAll(malformed.file(), R"({"version":1,"note_id":"malformed","x":10)");

  struct Case {
    const char* argument;
    Rect expected;
  };
  // There is no panel on this display, so the welcome memo's top is 0 + 24 = 24. The last two have
  // no usable placement and are not the welcome memo, so they stay centred.
  const std::vector<Case> cases = {
      {"memo:saved", {200, 150, 400, 300}},
      {"memo:moved", {80, 100, 320, 280}},
      {"memo:welcome", {1576, 24, 320, 350}},
      {"memo:malformed", {800, 400, 320, 280}},
      {"memo:never-saved", {800, 400, 320, 280}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const WindowId id = windows.createWindow(c.argument);
    runGlibUntilComplete(windows.show(id));
    waitViewable(id);
    std::optional<Rect> seen;
    EXPECT_TRUE(pumpUntil([&] { return (seen = testing::xdotoolGeometry(xid(id))) == c.expected; }))
        << (seen ? std::to_string(seen->x) + "," + std::to_string(seen->y) + " " + std::to_string(seen->width) +
                       "x" + std::to_string(seen->height)
                 : "no geometry");
    // Hidden before the next case opens, so these memos are not on screen together.
    engine(id).get<WindowController>().hide();
  }
}

TEST_F(EntryPointTest, EveryWindowStartsTheApplicationRootWithWhatItsRoleNeeds) {
  const WindowId memo = windows.createWindow("memo:abc");
  const WindowId manager = windows.createWindow("");
  // Nothing is shown here: creating a window is enough to start its engine, and the root exists
  // once main has finished.
  ASSERT_TRUE(pumpUntil([&] { return engine(memo).started() && engine(manager).started(); }));
  auto& memoInstance = engine(memo).get<AppInstance>();
  ASSERT_NE(memoInstance.memoGeometryStore, nullptr);
  EXPECT_EQ(memoInstance.memoGeometryStore->noteId(), "abc");
  EXPECT_EQ(memoInstance.memoGeometryStore->file().parent_path(), temp.path() / "data" / "window_geometry");
  const CorvadelApp& memoRoot = engine(memo).get<CorvadelApp>();
  ASSERT_NE(memoRoot.memoWindow(), nullptr);
  EXPECT_EQ(memoRoot.memoWindow()->noteId, "abc");
  // The root offers parameters for one view only, and main picks the view to build by which of the
  // two pointers is set.
  EXPECT_EQ(memoRoot.managerHome(), nullptr);

  auto& managerInstance = engine(manager).get<AppInstance>();
  EXPECT_EQ(managerInstance.memoGeometryStore, nullptr);
  const CorvadelApp& managerRoot = engine(manager).get<CorvadelApp>();
  ASSERT_NE(managerRoot.managerHome(), nullptr);
  // The root gets a plain pointer to the service that AppInstance owns, so both must name the same
  // object.
  EXPECT_EQ(managerRoot.managerHome()->memoWindowService, managerInstance.memoWindowService.get());
  EXPECT_TRUE(managerRoot.managerHome()->isManager);
  EXPECT_EQ(managerRoot.managerHome()->automaticSyncInterval, std::chrono::seconds(60));
}

// The placement step on its own, with the stores and displays a case wants.
class PlacementTest : public EntryPointTest {
 protected:
  // The base SetUp comes first because it starts GTK and fills the display list. The bare service
  // is separate from windows and needs its own callback to register the two services.
  void SetUp() override {
    EntryPointTest::SetUp();
    bare.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
      engine.provideBorrowed<platform::DisplayQuery>(displays);
    });
    id = bare.createWindow("memo:welcome");
    ASSERT_TRUE(pumpUntil([&] { return bareEngine().started(); }));
    // The start-up step, which would apply the option size, does not run in this window, so the
    // size and centring are set by hand. The bounds kept here are what an unplaced memo must still
    // have.
    runGlibUntilComplete(controller().setSize({320, 280}));
    controller().center();
    centred = controller().bounds();
    // placementStep places the welcome memo only if the id it reads equals this one.
    instance.role.noteId = "welcome";
  }
  Engine& bareEngine() { return *bare.engine(id); }
  WindowController& controller() { return bareEngine().get<WindowController>(); }
  // Waits for the step to finish, then reports where the controller has the window, whether or not
  // the step moved it.
  Rect place() {
    runGlibUntilComplete(placementStep(bareEngine(), instance));
    return controller().bounds();
  }
  // A 1920 by 1080 display whose top 32 rows are taken, leaving 1048 visible.
  static DisplayInfo panelDisplay() {
    return {{1920, 1080}, platform::Point{0, 32}, platform::Size{1920, 1048}, 1};
  }
  static std::function<Task<PlacementReading>()> reading(std::optional<SavedPlacement> saved,
                                                         std::optional<std::string> welcomeId) {
    // This lambda is a coroutine and reaches its captures through the closure, so the closure must
    // live until the task ends; instance.placement.read holds it meanwhile.
    return [saved, welcomeId]() -> Task<PlacementReading> {
      PlacementReading reading{saved, welcomeId};
      co_return reading;
    };
  }

  // Windows whose logic does nothing, so that only the step under test moves them.
  platform::MultiWindowService bare{executor, [](Engine&) -> Task<void> { co_return; }};
  WindowId id = 0;
  Rect centred;
  AppInstance instance;
};

TEST_F(PlacementTest, TheWelcomeMemoGoesNearTheTopRightOfTheFirstDisplay) {
  // The second display reports no visible position or size. It must not matter, because the
  // welcome memo is measured against the first display alone.
  displays.list = {panelDisplay(), {{1280, 1024}, std::nullopt, std::nullopt, 1}};
  instance.placement.read = reading(std::nullopt, "welcome");
  std::vector<Rect> seen;
  // Returns the bounds untouched, so the result is the step's own wish, and records the areas
  // handed over to show that only the first display's is passed.
  instance.placement.visibleMemoBounds = [&](const Rect& bounds, const std::vector<Rect>& rects) {
    seen = rects;
    return bounds;
  };
  EXPECT_EQ(place(), (Rect{1576, 56, 320, 350}));
  EXPECT_EQ(seen, std::vector<Rect>{(Rect{0, 32, 1920, 1048})});
}

TEST_F(PlacementTest, ASavedPlacementWinsEvenForTheWelcomeMemo) {
  displays.list = {panelDisplay()};
  instance.placement.read = reading(SavedPlacement{{40, 50, 300, 260}, Rect{0, 0, 1920, 1080}}, "welcome");
  std::optional<Rect> savedArea;
  // Shifting by 10 shows that the step uses the rule's result and not the saved bounds: 40, 50
  // becomes 50, 60. The welcome id matches too, so this also shows that the saved placement is
  // looked at first.
  instance.placement.restoreMemoBounds = [&](const Rect& saved, const std::optional<Rect>& area,
                                             const std::vector<Rect>&) {
    savedArea = area;
    return Rect{saved.x + 10, saved.y + 10, saved.width, saved.height};
  };
  EXPECT_EQ(place(), (Rect{50, 60, 300, 260}));
  EXPECT_EQ(savedArea, (Rect{0, 0, 1920, 1080}));
}

TEST_F(PlacementTest, LeavesTheMemoCentredWhenItCannotPlaceIt) {
  auto failing = [](const char* message) {
    return [message]() -> Task<PlacementReading> {
      // The co_return after the throw never runs, but it makes the lambda a coroutine, so the
      // error comes out of the await as it does with the real reader.
      throw FormatError(message);
      co_return PlacementReading{};
    };
  };
  // No placement rules are installed in this test, so with a display present this rectangle would
  // be applied as it is; only the empty display list stops it.
  const SavedPlacement saved{{40, 50, 300, 260}, std::nullopt};
  struct Case {
    const char* name;
    std::vector<DisplayInfo> displays;
    std::function<Task<PlacementReading>()> read;
  };
  // The cases leave the step at different points: no visible area, an id that differs or is
  // absent, an empty read function that gives an empty reading, and a read that throws.
  const std::vector<Case> cases = {
      {"welcome memo, no display", {}, reading(std::nullopt, "welcome")},
      {"saved placement, no display", {}, reading(saved, std::nullopt)},
      {"another memo than the welcome memo", {panelDisplay()}, reading(std::nullopt, "other")},
      {"no welcome memo", {panelDisplay()}, reading(std::nullopt, std::nullopt)},
      {"nothing read", {panelDisplay()}, nullptr},
      {"malformed onboarding state", {panelDisplay()}, failing("malformed onboarding file")},
      {"unreadable placement", {panelDisplay()}, failing("unreadable")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    displays.list = c.displays;
    instance.placement.read = c.read;
    // The window is shared by all cases and not centred again between them, so a case that moves
    // it can make the later ones fail as well.
    EXPECT_EQ(place(), centred);
  }
}

}  // namespace
}  // namespace corvadel::app
