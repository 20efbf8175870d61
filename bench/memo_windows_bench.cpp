// What each memo window costs: 20 windows opened through the memo window
// service, each on a saved note of a few marked paragraphs. For every window
// it prints the resident memory the window adds once settled and the time
// from `open` to the first frame that shows the card with the note's text,
// then the mean and the worst over windows 2 to 20. Beside each time it
// prints the main thread's processor time over the same span, which moves
// far less than the time with the load of other programs.
// Run on a display (the test display of scripts/test, or any X11 session):
//   CORVADEL_ALPHA_DATA_DIR=$(mktemp -d) build/bench/memo_windows_bench
// Prints figures; asserts nothing.
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/memo/memo_window.h"
#include "app/shell/data_directory.h"
#include "app/shell/main.h"
#include "app/shell/window_service.h"
#include "bench/bench_windows.h"
#include "bench/process_memory.h"
#include "core/store/local_worker.h"
#include "core/support/async.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/toolkit_start.h"
#include "testing/gtk/glib_loop.h"

namespace {

using namespace corvadel;
using SteadyClock = std::chrono::steady_clock;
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

NoteDocument markedParagraphs(int n) {
  const std::string id = std::to_string(n);
  std::vector<NoteBlock> blocks;
  blocks.emplace_back("h" + id, NoteBlockKind::heading, std::vector<NoteRun>{NoteRun("Memo " + id + " plan")});
  blocks.emplace_back("p" + id, NoteBlockKind::paragraph,
                      std::vector<NoteRun>{NoteRun("Call the printer about the "),
                                           NoteRun("blue", NoteMarks{{"bold", true}}),
                                           NoteRun(" proofs before noon, then "),
                                           NoteRun("send them on", NoteMarks{{"italic", true}}), NoteRun(".")});
  blocks.emplace_back("b" + id, NoteBlockKind::bullet,
                      std::vector<NoteRun>{NoteRun("Check the "), NoteRun("margins", NoteMarks{{"underline", true}})});
  blocks.emplace_back("c" + id, NoteBlockKind::checklist,
                      std::vector<NoteRun>{NoteRun("Book the room", NoteMarks{{"highlight", std::string("amber")}})},
                      false);
  return NoteDocument(std::move(blocks));
}

}  // namespace

int main() {
  if (!platform::startGtk()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const char* dataDir = std::getenv(app::kDataDirVariable);
  if (!dataDir || !*dataDir) {
    std::fprintf(stderr, "set CORVADEL_ALPHA_DATA_DIR to a scratch folder\n");
    return 1;
  }
  platform::GlibExecutor executor;
  std::filesystem::create_directories(dataDir);
  LocalNoteWorker worker(std::filesystem::path(dataDir) / app::kStoreFileName, executor);
  for (int i = 0; i < kWindows; ++i) {
    runGlibUntilComplete(worker.save(LocalNote("bench-" + std::to_string(i), "", markedParagraphs(i))));
  }

  platform::MultiWindowService windows(executor, [](platform::Engine& e) { return app::main(e); });
  bench::provideWindowServices(windows, executor);
  app::DesktopMemoWindowService service(windows);

  settle();
  std::vector<long> rss{residentKiB()};
  std::vector<double> openMs;
  std::vector<double> cpuMs;
  for (int i = 0; i < kWindows; ++i) {
    const std::string noteId = "bench-" + std::to_string(i);
    const auto start = SteadyClock::now();
    const double cpuStart = bench::threadCpuMs();
    runGlibUntilComplete(service.open(noteId));
    platform::Engine* engine = nullptr;
    for (const auto& window : windows.listWindows()) {
      if (window.argument == "memo:" + noteId) engine = windows.engine(window.id);
    }
    // The first frame painted after the editor, with the note's text, is on the card.
    bool painted = false;
    auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(engine->window().gobj()));
    auto shows = [engine] {
      auto* view = engine->find<memo::MemoWindow>();
      return view && view->editor() && view->editorForm() && view->editorForm()->get_mapped() &&
             !view->editor()->body().text().empty();
    };
    struct Watch {
      std::function<bool()> shows;
      bool* painted;
    } watch{shows, &painted};
    const gulong handler = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
          auto* w = static_cast<Watch*>(data);
          if (!*w->painted && w->shows()) *w->painted = true;
        }),
        &watch);
    while (!painted) g_main_context_iteration(nullptr, TRUE);
    openMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    cpuMs.push_back(bench::threadCpuMs() - cpuStart);
    g_signal_handler_disconnect(clock, handler);
    settle();
    rss.push_back(residentKiB());
  }

  std::printf("memo windows: %d, each on a saved note of four marked paragraphs\n", kWindows);
  std::printf("%-8s %16s %22s %20s\n", "window", "added (KiB)", "open -> card (ms)", "main thread (ms)");
  double sumKiB = 0, sumMs = 0, sumCpu = 0, worstKiB = 0, worstMs = 0, worstCpu = 0;
  for (int i = 0; i < kWindows; ++i) {
    const double added = double(rss[i + 1] - rss[i]);
    std::printf("%-8d %16.0f %22.1f %20.1f\n", i + 1, added, openMs[i], cpuMs[i]);
    if (i == 0) continue;
    sumKiB += added;
    sumMs += openMs[i];
    sumCpu += cpuMs[i];
    worstKiB = std::max(worstKiB, added);
    worstMs = std::max(worstMs, openMs[i]);
    worstCpu = std::max(worstCpu, cpuMs[i]);
  }
  std::printf("windows 2-%d: mean %.0f KiB, worst %.0f KiB; mean %.1f ms, worst %.1f ms\n", kWindows,
              sumKiB / (kWindows - 1), worstKiB, sumMs / (kWindows - 1), worstMs);
  std::printf("windows 2-%d, main thread: mean %.1f ms, worst %.1f ms\n", kWindows, sumCpu / (kWindows - 1),
              worstCpu);
  std::printf("resident memory before: %ld KiB, after %d windows: %ld KiB\n", rss.front(), kWindows, rss.back());
  return 0;
}
