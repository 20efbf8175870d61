// What the Manager's start costs on the reference store of 15,000 notes:
//  (a) from the process's start (its start time read from /proc) to the end
//      of the first frame painted with memo cards after the start-up took
//      the notes over, the windows started in-process;
//  (b) from the exec of the real corvadel-host to its window mapped, polled
//      with xdotool;
//  (c) VmRSS, RssAnon and PSS after the process has been idle for 0.5 s,
//      beside a bare gtkmm window measured the same way in the same run.
// Each measure runs in a fresh process. Run on a display (the test display
// of scripts/test, or any X11 session with xdotool):
//   build/bench/manager_start_bench [store-folder] [repeats]
// The store is written into the folder once (default
// ./manager-start-store) and reused. Prints figures; asserts nothing.
#include <fcntl.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/manager/production_home.h"
#include "app/shell/data_directory.h"
#include "app/shell/main.h"
#include "bench/bench_windows.h"
#include "bench/process_memory.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/toolkit_start.h"
#include "testing/core/manager_reference_store.h"

namespace {

using namespace corvadel;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double bootSeconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The process's start, in seconds since boot (clock-tick resolution).
double processStartSeconds() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 22; the command name (field 2) may hold blanks, so count after its ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return double(std::stoll(field)) / double(sysconf(_SC_CLK_TCK));
}

using Memory = bench::ProcessMemory;
using bench::iterateFor;

Memory memoryNow() { return bench::processMemoryNow(); }

bool initDisplay() {
  if (!platform::startGtk()) {
    std::fprintf(stderr, "no display\n");
    return false;
  }
  return true;
}

// A child: the Manager started in this process as the host starts it.
int measureManager() {
  const double started = processStartSeconds();
  if (!initDisplay()) return 1;
  platform::GlibExecutor executor;
  platform::MultiWindowService windows(executor, [](platform::Engine& e) { return app::main(e); });
  bench::provideWindowServices(windows, executor);
  const platform::WindowId id = windows.createWindow("", false);
  platform::Engine& engine = *windows.engine(id);

  double takenOverAt = -1;
  double paintedAt = -1;
  std::size_t notes = 0;
  manager::ProductionHome* home = nullptr;
  gulong painted = 0;
  GdkFrameClock* clock = nullptr;
  struct Frame {
    manager::ProductionHome** home;
    double* takenOverAt;
    double* paintedAt;
  } frame{&home, &takenOverAt, &paintedAt};
  auto afterPaint = +[](GdkFrameClock*, gpointer data) {
    auto* f = static_cast<Frame*>(data);
    if (*f->paintedAt >= 0 || *f->takenOverAt < 0 || !*f->home) return;
    if ((*f->home)->screen().shell().collection().builtCount() == 0) return;
    *f->paintedAt = bootSeconds();
  };
  while (paintedAt < 0) {
    g_main_context_iteration(nullptr, TRUE);
    if (!home) home = engine.find<manager::ProductionHome>();
    if (home && takenOverAt < 0 && !home->state().loading) {
      if (home->state().loadError) {
        std::fprintf(stderr, "start failed: %s\n", home->state().loadError->c_str());
        return 1;
      }
      takenOverAt = bootSeconds();
      notes = home->state().notes.size();
    }
    if (!clock && engine.window().get_realized()) {
      clock = gtk_widget_get_frame_clock(GTK_WIDGET(engine.window().gobj()));
      if (clock) painted = g_signal_connect(clock, "after-paint", G_CALLBACK(afterPaint), &frame);
    }
    if (bootSeconds() - started > 120) {
      std::fprintf(stderr, "no frame with cards within 120 s\n");
      return 1;
    }
  }
  if (clock) g_signal_handler_disconnect(clock, painted);
  std::printf("a %.1f %.1f %zu %zu\n", (takenOverAt - started) * 1000, (paintedAt - started) * 1000, notes,
              home->screen().shell().collection().builtCount());
  iterateFor(std::chrono::milliseconds(500));
  const Memory m = memoryNow();
  std::printf("c %ld %ld %ld\n", m.vmRssKiB, m.rssAnonKiB, m.pssKiB);
  std::fflush(stdout);
  std::_Exit(0);  // the figures are out; tearing 15,000 notes down measures nothing
}

// A child: one bare gtkmm window, idle.
int measureBare() {
  if (!initDisplay()) return 1;
  Gtk::Window window;
  window.set_default_size(1280, 720);
  window.show();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, TRUE);
  iterateFor(std::chrono::milliseconds(500));
  const Memory m = memoryNow();
  std::printf("c %ld %ld %ld\n", m.vmRssKiB, m.rssAnonKiB, m.pssKiB);
  std::fflush(stdout);
  std::_Exit(0);
}

// Runs `argv` with the data folder set and returns what it printed.
std::string runChild(const std::vector<std::string>& argv, const fs::path& data) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv(app::kDataDirVariable, data.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

std::vector<double> numbersAfter(const std::string& text, const std::string& tag) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(tag + " ", 0) != 0) continue;
    std::istringstream fields(line.substr(tag.size() + 1));
    std::vector<double> values;
    double v;
    while (fields >> v) values.push_back(v);
    return values;
  }
  return {};
}

// (b): exec of corvadel-host to its window mapped, found by its process id.
double hostToMappedMs(const fs::path& host, const fs::path& data) {
  const auto start = Steady::now();
  const pid_t child = fork();
  if (child == 0) {
    setenv(app::kDataDirVariable, data.c_str(), 1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execl(host.c_str(), host.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  double ms = -1;
  const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(child) + " >/dev/null 2>&1";
  while (std::chrono::duration<double>(Steady::now() - start).count() < 60) {
    if (std::system(search.c_str()) == 0) {
      ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
      break;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) break;
    usleep(5000);
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  return ms;
}

void printSeries(const char* label, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("  %-52s no samples\n", label);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  %-52s min %7.0f  median %7.0f  max %7.0f ms  (n=%zu)\n", label, ms.front(), ms[ms.size() / 2],
              ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--manager") return measureManager();
  if (argc > 1 && std::string(argv[1]) == "--bare") return measureBare();

  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path data = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("manager-start-store"));
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path host = self.parent_path().parent_path() / "host" / "corvadel-host";
  if (!fs::exists(data / "notes.db")) {
    const auto start = Steady::now();
    fs::create_directories(data);
    testing::writeManagerReferenceStore(testing::managerReferenceData(), data / "notes.db");
    std::printf("reference store written to %s in %.0f s\n", data.c_str(),
                std::chrono::duration<double>(Steady::now() - start).count());
  }
  std::printf("store: %s (%.1f MB)\n", (data / "notes.db").c_str(), double(fs::file_size(data / "notes.db")) / 1e6);

  std::vector<double> takenOver, painted, mapped;
  std::vector<std::vector<double>> managerMemory, bareMemory;
  for (int r = 0; r < repeats; ++r) {
    const std::string manager = runChild({self.string(), "--manager"}, data);
    const std::vector<double> a = numbersAfter(manager, "a");
    const std::vector<double> c = numbersAfter(manager, "c");
    if (a.size() == 4) {
      takenOver.push_back(a[0]);
      painted.push_back(a[1]);
      if (r == 0) std::printf("notes taken over: %.0f, cards built in the first frame: %.0f\n", a[2], a[3]);
    } else {
      std::printf("manager run %d printed: %s\n", r, manager.c_str());
    }
    if (c.size() == 3) managerMemory.push_back(c);
    const std::vector<double> bare = numbersAfter(runChild({self.string(), "--bare"}, data), "c");
    if (bare.size() == 3) bareMemory.push_back(bare);
    if (fs::exists(host)) mapped.push_back(hostToMappedMs(host, data));
  }

  std::printf("\n(a) process start (from /proc) to ..., in-process windows (goal: first cards ≤ 500 ms):\n");
  printSeries("... the start-up took the notes over", takenOver);
  printSeries("... the end of the first frame painted with cards", painted);
  std::printf("\n(b) exec of corvadel-host to its window mapped (xdotool):\n");
  if (fs::exists(host)) {
    printSeries(host.c_str(), mapped);
  } else {
    std::printf("  %s not built\n", host.c_str());
  }
  std::printf("\n(c) memory after 0.5 s idle (goal: ≤ 60 MB of RssAnon and of PSS above the bare window):\n");
  auto medianOf = [](std::vector<std::vector<double>> runs, std::size_t i) {
    if (runs.empty()) return -1.0;
    std::vector<double> v;
    for (const auto& run : runs) v.push_back(run[i]);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const char* names[] = {"VmRSS", "RssAnon", "PSS"};
  std::printf("  %-10s %14s %14s %14s\n", "", "Manager", "bare gtkmm", "above bare");
  for (std::size_t i = 0; i < 3; ++i) {
    const double m = medianOf(managerMemory, i);
    const double b = medianOf(bareMemory, i);
    std::printf("  %-10s %11.1f MB %11.1f MB %11.1f MB\n", names[i], m / 1024, b / 1024, (m - b) / 1024);
  }
  return 0;
}
