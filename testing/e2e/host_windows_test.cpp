// The real program on the test display: each start is its own process with
// its own Manager window, shaped by the application logic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/theme/icon_renders.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel {
namespace {

using namespace std::chrono_literals;

using testing::runCommand;
using testing::xprop;

const std::string kHost = corvadel::testing::buildTree().string() + "/host/corvadel-host";

// Ids of the mapped windows titled exactly `title` that belong to `pid`.
std::vector<unsigned long> windowsOf(pid_t pid, const std::string& title) {
  std::vector<unsigned long> ids;
  // xdotool's own --pid filter also matches other processes' windows.
  const auto found =
      runCommand("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
  std::istringstream lines(found.output);
  for (unsigned long id = 0; lines >> id;) {
    if (xprop(id, "_NET_WM_PID").find("= " + std::to_string(pid) + "\n") != std::string::npos) {
      ids.push_back(id);
    }
  }
  return ids;
}

// Waits (bounded) until the process shows exactly one such window.
unsigned long waitForWindow(pid_t pid, const std::string& title) {
  unsigned long id = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    const auto ids = windowsOf(pid, title);
    if (ids.size() == 1) {
      id = ids.front();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return id;
}

// Waits until the window manager has applied the Manager's size.
bool waitForSize(unsigned long id, const std::string& size) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (runCommand("xdotool getwindowgeometry " + std::to_string(id)).output.find(size) !=
        std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(HostProgramTest, TwoStartsGiveTwoProcessesEachWithAManagerWindow) {
  testing::TempDir data;
  const std::string env = "CORVADEL_ALPHA_DATA_DIR=" + data.path().string();
  // Arguments reach the first engine unread: "memo:abc" does not make a memo window.
  testing::ChildProcess first({kHost, "memo:abc"}, {env});
  testing::ChildProcess second({kHost}, {env});
  ASSERT_GT(first.pid(), 0);
  ASSERT_GT(second.pid(), 0);

  std::set<unsigned long> seen;
  for (testing::ChildProcess* process : {&first, &second}) {
    const unsigned long id = waitForWindow(process->pid(), "Corvadel Alpha");
    ASSERT_NE(id, 0u) << "no window for process " << process->pid();
    seen.insert(id);
    const std::string hints = xprop(id, "WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 680 by 500"), std::string::npos) << hints;
    EXPECT_TRUE(waitForSize(id, "Geometry: 1000x720"));
    // Under openbox: the plain title, no header bar drawn by GTK.
    EXPECT_EQ(xprop(id, "_GTK_FRAME_EXTENTS").find("="), std::string::npos);
    EXPECT_TRUE(windowsOf(process->pid(), "Corvadel memo").empty());
    EXPECT_TRUE(process->running());
  }
  EXPECT_EQ(seen.size(), 2u);

  // A picture of the window for a person to look at.
  const std::string shot = corvadel::testing::buildTree().string() + "/e2e-manager-window.png";
  runCommand("import -window " + std::to_string(*seen.begin()) + " '" + shot + "' 2>/dev/null");
}

bool mapsLibrary(pid_t pid, const std::string& fragment) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::size_t filesIn(const std::filesystem::path& folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

TEST(HostProgramTest, ALaterStartDrawsItsIconsWithoutTheSvgLibrary) {
  testing::TempDir data;
  testing::TempDir cache;
  const std::filesystem::path renders = cache.path() / "corvadel" / "icons";
  const std::vector<std::string> env = {"CORVADEL_ALPHA_DATA_DIR=" + data.path().string(),
                                        "XDG_CACHE_HOME=" + cache.path().string()};
  // The loading spinner shows only while a start is slow: drawn ahead, so
  // that either start may draw it or not.
  corvadel::testing::ensureGtk();
  theme::IconRenders ahead(renders);
  ASSERT_TRUE(ahead.load("process-working-symbolic", 32));
  ahead.settle();
  const std::size_t spinnerOnly = filesIn(renders);

  {
    testing::ChildProcess first({kHost}, env);
    ASSERT_NE(waitForWindow(first.pid(), "Corvadel Alpha"), 0u);
    // Done once no render has been added for a while.
    std::size_t kept = 0;
    for (auto quiet = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - quiet < 1500ms;) {
      std::this_thread::sleep_for(100ms);
      if (filesIn(renders) != kept) {
        kept = filesIn(renders);
        quiet = std::chrono::steady_clock::now();
      }
    }
    EXPECT_GT(kept, spinnerOnly) << "the Manager drew no scalable icon";
    EXPECT_TRUE(mapsLibrary(first.pid(), "librsvg")) << "its first start renders them";
  }

  testing::ChildProcess second({kHost}, env);
  ASSERT_NE(waitForWindow(second.pid(), "Corvadel Alpha"), 0u);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(second.running());
  EXPECT_FALSE(mapsLibrary(second.pid(), "librsvg"));
}

}  // namespace
}  // namespace corvadel
