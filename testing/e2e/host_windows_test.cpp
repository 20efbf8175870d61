// The real program on the test display: each start is its own process with
// its own Manager window, shaped by the application logic.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/theme/build_tree_icons.h"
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

std::set<std::string> filesIn(const std::filesystem::path& folder) {
  std::error_code ec;
  std::set<std::string> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Waits until each of `names` in `folder` has been opened by some process.
// The watch is made before the process that opens them starts.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // The names of `names` still unopened after `limit`.
  std::set<std::string> waitFor(std::set<std::string> names, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[4096];
    while (!names.empty() && std::chrono::steady_clock::now() < until) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t length = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.erase(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

TEST(HostProgramTest, ALaterStartDrawsItsIconsWithoutTheSvgLibrary) {
  testing::TempDir data;
  testing::TempDir cache;
  const std::filesystem::path renders = cache.path() / "corvadel" / "icons";
  const std::vector<std::string> env = {"CORVADEL_ALPHA_DATA_DIR=" + data.path().string(),
                                        "XDG_CACHE_HOME=" + cache.path().string()};
  // The loading page (title bar icon and spinner) shows only while a start
  // is slow: drawn ahead, so that either start may draw it or not.
  corvadel::testing::ensureGtk();
  theme::addBuildTreeIcons();
  theme::IconRenders ahead(renders);
  ASSERT_TRUE(ahead.load("process-working-symbolic", 32));
  ASSERT_TRUE(ahead.load("corvadel", 18));
  ahead.settle();
  const std::set<std::string> loadingPage = filesIn(renders);

  std::set<std::string> drawn;
  {
    testing::ChildProcess first({kHost}, env);
    ASSERT_NE(waitForWindow(first.pid(), "Corvadel Alpha"), 0u);
    // Done once a render has been added and then none for a while; a busy
    // display may take seconds to the first.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    auto quiet = std::chrono::steady_clock::now();
    std::set<std::string> now = loadingPage;
    while (std::chrono::steady_clock::now() < limit &&
           (now == loadingPage || std::chrono::steady_clock::now() - quiet < 2s)) {
      std::this_thread::sleep_for(100ms);
      if (std::set<std::string> seen = filesIn(renders); seen != now) {
        now = std::move(seen);
        quiet = std::chrono::steady_clock::now();
      }
    }
    for (const std::string& name : now) {
      if (!loadingPage.contains(name)) drawn.insert(name);
    }
    ASSERT_FALSE(drawn.empty()) << "the Manager drew no scalable icon";
    EXPECT_TRUE(mapsLibrary(first.pid(), "librsvg")) << "its first start renders them";
  }

  OpenWatch watch(renders);
  testing::ChildProcess second({kHost}, env);
  ASSERT_NE(waitForWindow(second.pid(), "Corvadel Alpha"), 0u);
  EXPECT_TRUE(watch.waitFor(drawn, 30s).empty()) << "the second start did not read the renders";
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(second.running());
  EXPECT_FALSE(mapsLibrary(second.pid(), "librsvg"));
  EXPECT_EQ(filesIn(renders).size(), loadingPage.size() + drawn.size()) << "it rendered again";
}

}  // namespace
}  // namespace corvadel
