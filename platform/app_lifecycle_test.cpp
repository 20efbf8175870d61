/*
 * Drives real X11 windows through xdotool and checks which states the monitor reports. Two windows
 * of this process and one of a separate client process trade the focus, then the process's own
 * windows are minimised and hidden. The log collects each notification in order, so the final
 * comparison also catches changes that should not have been reported.
 */
#include "platform/app_lifecycle.h"

#include <gtest/gtest.h>

#include "testing/gtk/glib_loop.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::platform {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;

struct LifecycleLog : AppLifecycleObserver {
  std::vector<AppLifecycleState> states;
  void didChangeAppLifecycleState(AppLifecycleState state) override { states.push_back(state); }
};

class WindowLifecycleMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    firstWindow = std::make_unique<Gtk::Window>();
    secondWindow = std::make_unique<Gtk::Window>();
    // Made while neither window is shown, so the monitor starts in hidden and the log holds no
    // entry for it.
    monitor = std::make_unique<WindowLifecycleMonitor>();
    monitor->addObserver(log);
  }
  void TearDown() override { monitor->removeObserver(log); }
  void show(Gtk::Window& window, const std::string& title) {
    window.set_title(title);
    window.set_default_size(300, 200);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return testing::isViewable(testing::xidOf(window)); }));
  }
  void activate(unsigned long xid) {
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(xid)));
    ASSERT_TRUE(pumpUntil([&] { return testing::activeWindow() == xid; }));
    // Longer than the monitor's 150 ms settling time, so a focus loss that counts has been
    // committed when this returns.
    pumpFor(500ms);
  }

  LifecycleLog log;
  std::unique_ptr<WindowLifecycleMonitor> monitor;
  std::unique_ptr<Gtk::Window> firstWindow;
  std::unique_ptr<Gtk::Window> secondWindow;
};

TEST_F(WindowLifecycleMonitorTest, FollowsTheFocusAndVisibilityOfTheProcesssWindows) {
  using S = AppLifecycleState;
  Gtk::Window& first = *firstWindow;
  Gtk::Window& second = *secondWindow;
  show(first, "First window of the process");
  activate(testing::xidOf(first));
  ASSERT_TRUE(pumpUntil([&] { return monitor->state() == S::resumed; }));

  // Focus moving inside the process is no change.
  show(second, "Second window of the process");
  activate(testing::xidOf(second));
  activate(testing::xidOf(first));

  // A window of another process is not among the top-level windows GTK lists here, so giving it
  // the focus leaves this process shown but unfocused.
  testing::ChildProcess client({"xmessage", "-name", "corvadel-lifecycle-client", "another client"});
  testing::CommandResult found;
  ASSERT_TRUE(pumpUntil([&] {
    found = testing::runCommand("xdotool search --onlyvisible --classname corvadel-lifecycle-client");
    return found.status == 0 && !found.output.empty();
  }, 10s));
  activate(std::stoul(found.output));
  EXPECT_EQ(monitor->state(), S::inactive);
  activate(testing::xidOf(second));

  // Minimised or hidden, every window: hidden.
  ASSERT_TRUE(testing::xdotool("windowminimize --sync " + std::to_string(testing::xidOf(first))));
  // The first window is minimised and the second unmapped, which covers both ways a window stops
  // counting as shown. The focused one goes last, so the change is from resumed straight to
  // hidden.
  second.hide();
  ASSERT_TRUE(pumpUntil([&] { return monitor->state() == S::hidden; }));
  // Leaves time for a late, unwanted notification to reach the log.
  pumpFor(300ms);
  // Showing the second window and moving the focus there and back adds no entry; only the trip to
  // the other client and back does.
  EXPECT_EQ(log.states, (std::vector<S>{S::resumed, S::inactive, S::resumed, S::hidden}));
}

}  // namespace
}  // namespace corvadel::platform
