// What each memo window costs: the resident memory it adds to the process
// and the time from `open` to the window shown, for the 1st and the 20th.
// Run on a display (the test display of scripts/test, or any X11 session):
//   CORVADEL_ALPHA_DATA_DIR=$(mktemp -d) build/bench/memo_windows_bench
// Prints figures; asserts nothing.
#include <gtkmm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/main.h"
#include "app/shell/window_service.h"
#include "core/support/async.h"
#include "platform/display_query.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/gtk/glib_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWindows = 20;

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Lets GTK finish drawing and freeing what the last step left behind.
void settle() {
  for (int i = 0; i < 50; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

}  // namespace

int main() {
  using namespace corvadel;
  Gtk::Main::init_gtkmm_internals();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  if (!std::getenv("CORVADEL_ALPHA_DATA_DIR")) {
    std::fprintf(stderr, "set CORVADEL_ALPHA_DATA_DIR to a scratch folder\n");
    return 1;
  }
  platform::GlibExecutor executor;
  platform::MultiWindowService windows(executor, [](platform::Engine& e) { return app::main(e); });
  windows.setWindowCreatedCallback([&executor](platform::Engine& engine) {
    engine.provide<platform::WindowController>(
        std::make_unique<platform::GtkWindowController>(engine.window(), executor));
    engine.provide<platform::DisplayQuery>(std::make_unique<platform::GdkDisplayQuery>());
  });
  app::DesktopMemoWindowService service(windows);

  settle();
  std::vector<long> rss{residentKiB()};
  std::vector<double> openMs;
  for (int i = 0; i < kWindows; ++i) {
    const auto start = Clock::now();
    runGlibUntilComplete(service.open("bench-" + std::to_string(i)));
    openMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    settle();
    rss.push_back(residentKiB());
  }

  std::printf("memo windows: %d\n", kWindows);
  std::printf("open -> shown, 1st window:  %.1f ms\n", openMs.front());
  std::printf("open -> shown, 20th window: %.1f ms\n", openMs.back());
  std::printf("resident memory before: %ld KiB, after %d windows: %ld KiB\n", rss.front(), kWindows,
              rss.back());
  std::printf("added per window: 1st %ld KiB, 20th %ld KiB, mean %.0f KiB\n", rss[1] - rss[0],
              rss[kWindows] - rss[kWindows - 1],
              double(rss.back() - rss.front()) / kWindows);
  return 0;
}
