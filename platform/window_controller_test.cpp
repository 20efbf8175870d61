/*
 * Drives a real GTK window on a live X11 display and checks the controller against what the window
 * manager and X server report. A fixture owns the window, its controller and a listener that logs
 * events, and rebuilds them for each test. Tests issue a change through the controller, an X
 * client message or an outside tool, then run the GLib loop until the effect shows, because the
 * window manager answers asynchronously. Results are compared across separate sources: the
 * controller, GTK and the window's X properties. The display tests need no window, and the last
 * one works on plain values.
 */
#include "platform/window_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/display_query.h"
#include "platform/glib_executor.h"
#include "testing/core/comma_locale.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"
// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace corvadel::platform {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::xprop;

// Log of callbacks in arrival order. It is not cleared during a test, so saw() answers for the
// whole time since SetUp, while repeats have to be counted on events directly.
struct RecordingListener : WindowListener {
  std::vector<std::string> events;
  void onWindowClose() override { events.push_back("close"); }
  void onWindowFocus() override { events.push_back("focus"); }
  void onWindowBlur() override { events.push_back("blur"); }
  void onWindowMoved() override { events.push_back("moved"); }
  void onWindowResized() override { events.push_back("resized"); }
  void onWindowMinimize() override { events.push_back("minimize"); }
  bool saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
};

class WindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    window = std::make_unique<Gtk::Window>();
    controller = std::make_unique<GtkWindowController>(*window, executor);
    controller->addListener(listener);
  }
  // Teardown runs against the order of construction: the listener is detached while the controller
  // still exists, and the controller goes before the window it was built on.
  void TearDown() override {
    controller->removeListener(listener);
    controller.reset();
    window.reset();
  }
  // Shows the window and waits until the window manager has mapped it.
  void showAndWait() {
    controller->show();
    // get_mapped() comes first, so the X id is asked for only once GTK has mapped the window. A
    // failed ASSERT here returns from this helper only, not from the calling test.
    ASSERT_TRUE(pumpUntil([&] { return window->get_mapped() && testing::isViewable(xid()); }));
  }
  unsigned long xid() { return testing::xidOf(*window); }

  GlibExecutor executor;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<GtkWindowController> controller;
  RecordingListener listener;
};

TEST_F(WindowControllerTest, OptionsReachTheWindowManager) {
  runGlibUntilComplete(controller->waitUntilReadyToShow());
  controller->setTitleBarStyle(TitleBarStyle::hidden);
  // 320 by 280 lies between the minimum and maximum set next, so neither limit changes the size
  // expected later.
  runGlibUntilComplete(controller->setSize({320, 280}));
  controller->setMinimumSize({240, 160});
  controller->setMaximumSize(Size{800, 800});
  controller->setSkipTaskbar(true);
  controller->setTitle("Corvadel memo");
  showAndWait();

  EXPECT_NE(xprop(xid(), "WM_NAME").find("\"Corvadel memo\""), std::string::npos);
  const std::string hints = xprop(xid(), "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 240 by 160"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 800 by 800"), std::string::npos) << hints;
  EXPECT_TRUE(pumpUntil([&] {
    return xprop(xid(), "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
  }));
  // Motif hints: flags, functions, decorations — decorations 0 means none.
  const std::string motif = xprop(xid(), "_MOTIF_WM_HINTS");
  // The flag 0x2 marks the decorations field as the one that counts, so the zero after it takes
  // effect.
  EXPECT_NE(motif.find("0x2, 0x0, 0x0"), std::string::npos) << motif;
  EXPECT_TRUE(pumpUntil([&] { return controller->bounds().size() == Size{320, 280}; }))
      << controller->bounds().width << "x" << controller->bounds().height;

  controller->setMaximumSize(std::nullopt);
  EXPECT_TRUE(pumpUntil([&] {
    return xprop(xid(), "WM_NORMAL_HINTS").find("maximum size") == std::string::npos;
  }));
}

TEST_F(WindowControllerTest, KeepAboveReadsBackWhatTheWindowManagerDid) {
  showAndWait();
  // The later two rounds each start from the opposite state, so both switching off and switching
  // on again are exercised.
  for (bool above : {true, false, true}) {
    SCOPED_TRACE(above);
    runGlibUntilComplete(controller->setAlwaysOnTop(above));
    EXPECT_EQ(runGlibUntilComplete(controller->isAlwaysOnTop()), above);
    // Read once without polling: setAlwaysOnTop must complete only after the window manager has
    // updated the property.
    const bool inState =
        xprop(xid(), "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
    EXPECT_EQ(inState, above);
  }
}

// Asks the window manager, as a pager or another client would, to drop the
// window's keep-above.
void dropKeepAboveElsewhere(Gtk::Window& window) {
  // The GdkWindow exists only once the widget is realized, so the window has to be shown before
  // this is called.
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // Zeroed so that data.l[2], the optional second property of a _NET_WM_STATE request, stays
  // empty.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gdkWindow);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // remove
  event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_ABOVE"));
  event.xclient.data.l[3] = 2;  // from a pager
  // The request goes to the root window with the substructure masks, since that is where a window
  // manager listens for it.
  XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  // XSendEvent only queues the request in Xlib's buffer; the flush sends it to the server.
  XFlush(xdisplay);
}

TEST_F(WindowControllerTest, KeepAboveReadBackFollowsAChangeMadeElsewhere) {
  showAndWait();
  runGlibUntilComplete(controller->setAlwaysOnTop(true));
  ASSERT_TRUE(runGlibUntilComplete(controller->isAlwaysOnTop()));
  dropKeepAboveElsewhere(*window);
  ASSERT_TRUE(pumpUntil([&] {
    return xprop(xid(), "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos;
  }));
  // The property being gone on the server does not mean this process has handled the news yet, so
  // the loop runs a little longer before the read back.
  pumpFor(200ms);
  EXPECT_FALSE(runGlibUntilComplete(controller->isAlwaysOnTop())) << "the read back is the window manager's";
}

TEST_F(WindowControllerTest, BoundsFocusAndEvents) {
  runGlibUntilComplete(controller->setBounds({100, 120, 400, 300}));
  showAndWait();
  EXPECT_TRUE(pumpUntil([&] { return controller->bounds() == Rect{100, 120, 400, 300}; }))
      << controller->bounds().x << "," << controller->bounds().y;

  controller->focus();
  EXPECT_TRUE(pumpUntil([&] { return controller->isFocused() && testing::activeWindow() == xid(); }));
  EXPECT_TRUE(pumpUntil([&] { return listener.saw("focus"); }));

  // Shown: the call completes once the window manager has applied the bounds.
  runGlibUntilComplete(controller->setBounds({300, 200, 500, 350}));
  EXPECT_EQ(controller->bounds(), (Rect{300, 200, 500, 350}));
  EXPECT_TRUE(pumpUntil([&] { return listener.saw("moved") && listener.saw("resized"); }));
}

// The bounds reuse the frame's offset; each change of the frame must show at once.
TEST_F(WindowControllerTest, BoundsStayTheWindowsOwnAsItsFrameChanges) {
  // GTK's own answer, used as the reference. Its position is that of the frame's corner, not of
  // the content below the title bar.
  auto queried = [&] {
    int x = 0, y = 0, width = 0, height = 0;
    window->get_position(x, y);
    window->get_size(width, height);
    return Rect{double(x), double(y), double(width), double(height)};
  };
  auto agree = [&] { return pumpUntil([&] { return controller->bounds() == queried(); }, 2s); };
  runGlibUntilComplete(controller->setBounds({100, 120, 400, 300}));
  showAndWait();
  ASSERT_TRUE(pumpUntil([&] { return queried() == Rect{100, 120, 400, 300}; }));
  // The window manager's frame puts the window's own origin below its title bar.
  int originX = 0, originY = 0;
  window->get_window()->get_origin(originX, originY);
  // Also proves that there is a frame: with a title bar 20 high the origin would be at 140 while
  // the bounds keep 120. Without one the frame changes below would test nothing.
  EXPECT_GT(originY, 120);
  EXPECT_TRUE(agree());

  // The rows run in order on one window, each from where the previous one left it. The last row
  // relies on this: it waits for the position to leave 260, 200, which the first row set.
  const struct {
    const char* change;
    std::function<void()> apply;
  } changes[] = {
      {"moved and resized", [&] { runGlibUntilComplete(controller->setBounds({260, 200, 420, 320})); }},
      {"frame taken away", [&] { controller->setTitleBarStyle(TitleBarStyle::hidden); }},
      {"frame given back", [&] { controller->setTitleBarStyle(TitleBarStyle::normal); }},
      {"hidden and shown again", [&] {
         controller->hide();
         ASSERT_TRUE(pumpUntil([&] { return !testing::isViewable(xid()); }));
         showAndWait();
       }},
      {"moved from outside", [&] {
         testing::runCommand("xdotool windowmove " + std::to_string(xid()) + " 300 260");
         // Any new position will do, so the wait does not depend on how the frame's offset enters
         // into the requested 300, 260.
         ASSERT_TRUE(pumpUntil([&] { return queried().origin() != Point{260, 200}; }));
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    const Rect before = queried();
    c.apply();
    // Right after a change both sides may still agree on the old values, so the change gets time
    // to arrive before they are compared.
    pumpFor(150ms);
    EXPECT_TRUE(agree()) << controller->bounds().x << "," << controller->bounds().y << " against " << queried().x
                         << "," << queried().y << " (before " << before.x << "," << before.y << ")";
  }
}

TEST_F(WindowControllerTest, CloseIsInterceptedOnlyWhilePrevented) {
  showAndWait();
  controller->setPreventClose(true);
  window->close();
  // The close request is handled in the loop, so visibility means something only after the event
  // has been seen.
  EXPECT_TRUE(pumpUntil([&] { return listener.saw("close"); }));
  EXPECT_TRUE(window->get_visible());

  controller->setPreventClose(false);
  window->close();
  EXPECT_TRUE(pumpUntil([&] { return !window->get_visible(); }));
}

TEST_F(WindowControllerTest, MinimizingByTheWindowManagerIsReportedOncePerChange) {
  showAndWait();
  const std::string id = std::to_string(xid());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(testing::runCommand("xdotool windowminimize " + id).status, 0);
    ASSERT_TRUE(pumpUntil([&] {
      // Round 0 needs exactly 1 event and round 1 exactly 2, so a duplicate report makes the wait
      // time out.
      return std::count(listener.events.begin(), listener.events.end(), "minimize") == round + 1;
    }));
    // Restoring is no minimize.
    controller->restore();
    ASSERT_TRUE(pumpUntil([&] { return testing::isViewable(xid()); }));
    // Leaves time for a late extra event to arrive before the count is checked again.
    pumpFor(200ms);
    EXPECT_EQ(std::count(listener.events.begin(), listener.events.end(), "minimize"), round + 1);
  }
}

TEST_F(WindowControllerTest, CentresOnThePrimaryDisplaysVisibleArea) {
  runGlibUntilComplete(controller->setSize({320, 280}));
  controller->center();
  const auto displays = GdkDisplayQuery().displays();
  ASSERT_FALSE(displays.empty());
  const Rect area = visibleRect(displays.front());
  const Rect bounds = controller->bounds();
  // On a visible area of 1024 by 768 at 0, 0 this expects x = 352 and y = 244. The tolerance of 1
  // covers halves, as when the spare width is odd.
  EXPECT_NEAR(bounds.x, area.x + (area.width - 320) / 2, 1);
  EXPECT_NEAR(bounds.y, area.y + (area.height - 280) / 2, 1);
}

// GTK adopts the desktop's locale at start; a comma decimal separator must
// not reach the style sheet, or a see-through memo window fails to start.
TEST_F(WindowControllerTest, BackgroundColourIgnoresACommaDecimalLocale) {
  // Held until the test ends, so the comma locale is active while the colour is set.
  auto comma = testing::CommaDecimalLocale::activate();
  if (!comma) GTEST_SKIP() << "no locale can be built here";
  runGlibUntilComplete(controller->waitUntilReadyToShow());
  // Formatted with a comma, the alpha 0.5 would become 0,5 and read as two arguments in a CSS
  // colour.
  ASSERT_NO_THROW(controller->setBackgroundColor({0.2, 0.4, 0.6, 0.5}));
  GdkRGBA* colour = nullptr;
  // GTK allocates the colour for the caller, hence the gdk_rgba_free at the end.
  gtk_style_context_get(window->get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL,
                        "background-color", &colour, nullptr);
  ASSERT_NE(colour, nullptr);
  EXPECT_DOUBLE_EQ(colour->alpha, 0.5);
  // The tolerance leaves room for channels rounded to 255 steps, each about 0.004.
  EXPECT_NEAR(colour->blue, 0.6, 0.01);
  gdk_rgba_free(colour);
}

TEST(DisplayQueryTest, ReportsTheTestScreen) {
  testing::ensureGtk();
  const auto displays = GdkDisplayQuery().displays();
  // The test display must have exactly one monitor; only then does the whole screen's size equal
  // that display's size.
  ASSERT_EQ(displays.size(), 1u);
  const DisplayInfo& display = displays.front();
  auto screen = Gdk::Screen::get_default();
  EXPECT_EQ(display.size, (Size{double(screen->get_width()), double(screen->get_height())}));
  ASSERT_TRUE(display.visiblePosition && display.visibleSize);
  EXPECT_LE(display.visibleSize->width, display.size.width);
  EXPECT_EQ(display.scaleFactor, 1);
}

TEST(DisplayQueryTest, VisibleRectFallsBackToTheFullDisplay) {
  DisplayInfo bare{{1920, 1080}, std::nullopt, std::nullopt, 1};
  EXPECT_EQ(visibleRect(bare), (Rect{0, 0, 1920, 1080}));
  // A panel 32 high at the top leaves 1080 - 32 = 1048. The scale factor of 2 must not alter the
  // rectangle.
  DisplayInfo panel{{1920, 1080}, Point{0, 32}, Size{1920, 1048}, 2};
  EXPECT_EQ(visibleRect(panel), (Rect{0, 32, 1920, 1048}));
}

}  // namespace
}  // namespace corvadel::platform
