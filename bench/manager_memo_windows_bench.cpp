// What the Manager and its memo windows cost together: the Manager started on
// the reference store of 15,000 notes, then 30 memo windows opened through
// the Manager's own `_open`, each on one of the store's active notes, in one
// process as the host runs them. Prints VmRSS, RssAnon and PSS of the process
// after 0.5 s idle with the Manager alone and with all 30 memo windows, and
// what each window added to VmRSS once it showed its note and settled.
// Run on a display (the test display of scripts/test, or any X11 session):
//   build/bench/manager_memo_windows_bench [store-folder]
// The store is written into the folder once (default ./manager-start-store,
// shared with manager_start_bench) and reused. Prints figures; asserts nothing.
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/manager/production_home.h"
#include "app/memo/memo_window.h"
#include "app/shell/data_directory.h"
#include "app/shell/main.h"
#include "bench/bench_windows.h"
#include "bench/process_memory.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/toolkit_start.h"
#include "testing/core/manager_reference_store.h"
#include "testing/gtk/glib_loop.h"

namespace {

using namespace corvadel;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
constexpr int kMemoWindows = 30;

void waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Steady::now() + limit;
  while (!done() && Steady::now() < end) g_main_context_iteration(nullptr, TRUE);
}

void printMemory(const char* label, const bench::ProcessMemory& m) {
  std::printf("  %-34s VmRSS %8.1f MB   RssAnon %8.1f MB   PSS %8.1f MB\n", label, m.vmRssKiB / 1024.0,
              m.rssAnonKiB / 1024.0, m.pssKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path data = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("manager-start-store"));
  if (!fs::exists(data / "notes.db")) {
    fs::create_directories(data);
    testing::writeManagerReferenceStore(testing::managerReferenceData(), data / "notes.db");
    std::printf("reference store written to %s\n", data.c_str());
  }
  setenv(app::kDataDirVariable, data.c_str(), 1);
  if (!platform::startGtk()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  platform::GlibExecutor executor;
  platform::MultiWindowService windows(executor, [](platform::Engine& e) { return app::main(e); });
  bench::provideWindowServices(windows, executor);
  platform::Engine& managerEngine = *windows.engine(windows.createWindow("", false));
  manager::ProductionHome* home = nullptr;
  waitUntil([&] {
    if (!home) home = managerEngine.find<manager::ProductionHome>();
    return home && !home->state().loading;
  }, std::chrono::seconds(120));
  if (!home || home->state().loading || home->state().loadError) {
    std::fprintf(stderr, "the Manager did not start\n");
    return 1;
  }
  manager::ProductionHomeState& state = home->state();
  bench::iterateFor(std::chrono::milliseconds(500));
  const bench::ProcessMemory alone = bench::processMemoryNow();

  std::vector<manager::ManagerNote> chosen;
  for (const manager::ManagerNote& note : state.notes) {
    const auto row = state.metadata.find(note.id());
    if (row == state.metadata.end() || row->second.status() == LocalNoteStatus::active) chosen.push_back(note);
    if (chosen.size() == kMemoWindows) break;
  }
  std::vector<long> added;
  std::vector<double> openMs;
  long before = bench::processMemoryNow().vmRssKiB;
  for (const manager::ManagerNote& note : chosen) {
    const auto start = Steady::now();
    runGlibUntilComplete(state._open(note), std::chrono::seconds(30));
    platform::Engine* memo = nullptr;
    for (const auto& window : windows.listWindows()) {
      if (window.argument == "memo:" + note.id()) memo = windows.engine(window.id);
    }
    waitUntil([&] {
      auto* view = memo ? memo->find<memo::MemoWindow>() : nullptr;
      return view && view->editor() && view->editorForm() && view->editorForm()->get_mapped();
    }, std::chrono::seconds(30));
    openMs.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    bench::iterateFor(std::chrono::milliseconds(100));
    const long now = bench::processMemoryNow().vmRssKiB;
    added.push_back(now - before);
    before = now;
  }
  bench::iterateFor(std::chrono::milliseconds(500));
  const bench::ProcessMemory all = bench::processMemoryNow();

  std::printf("store: %s, %zu notes; memo windows opened through the Manager's _open: %zu\n",
              (data / "notes.db").c_str(), state.notes.size(), chosen.size());
  std::printf("%-8s %16s %26s\n", "window", "added (KiB)", "_open -> editor shown (ms)");
  for (std::size_t i = 0; i < added.size(); ++i) std::printf("%-8zu %16ld %26.1f\n", i + 1, added[i], openMs[i]);
  if (added.size() > 1) {
    std::vector<long> later(added.begin() + 1, added.end());
    long sum = 0;
    for (long k : later) sum += k;
    std::printf("windows 2-%zu: mean %.0f KiB, worst %ld KiB added\n", added.size(), double(sum) / double(later.size()),
                *std::max_element(later.begin(), later.end()));
  }
  std::printf("\nmemory after 0.5 s idle (goal: <= 150 MB resident in all):\n");
  printMemory("the Manager alone", alone);
  printMemory("the Manager and the memo windows", all);
  std::printf("  per memo window (VmRSS): %.0f KiB\n",
              chosen.empty() ? 0.0 : double(all.vmRssKiB - alone.vmRssKiB) / double(chosen.size()));
  std::fflush(stdout);
  std::_Exit(0);  // the figures are out; tearing 30 windows and 15,000 notes down measures nothing
}
