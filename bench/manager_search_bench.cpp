// What a keystroke in the Manager's search costs on the reference store of
// 15,000 notes: the lists held by a controller as a start leaves them, the
// Manager screen on a real window, queries typed key by key into its search
// field. Times the key event to the end of the first frame painted with the
// updated list, in grid and in list, and the adapter alone. Run on a display
// (the test display of scripts/test, or any X11 session with xdotool):
//   build/bench/manager_search_bench [repeats]
//   build/bench/manager_search_bench [repeats] [screen]
// ("screen": the screen's figures alone). Each key's time is split into its
// update (key event to the frame's start), the frame's layout and its paint.
// Prints figures; asserts nothing.
#include <gtkmm.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/live_manager_adapter.h"
#include "app/manager/manager_screen.h"
#include "app/theme/bundled_fonts.h"
#include "bench/process_memory.h"
#include "platform/glib_executor.h"
#include "platform/toolkit_start.h"
#include "testing/core/manager_reference_store.h"

namespace {

using namespace corvadel;
using namespace corvadel::manager;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double msBetween(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes the samples by value, so sorting them leaves the caller's vector in run order.
void printStats(const std::string& label, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("  %-28s no samples\n", label.c_str());
    return;
  }
  std::sort(ms.begin(), ms.end());
  // Picks the sample at the nearest rank rather than interpolating. With 5 samples the median is
  // index 2 (0.5 * 4 + 0.5 = 2.5, cut to 2) and p95 is index 4 (4.3 cut to 4), so in short runs
  // p95 is simply the slowest sample.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * double(ms.size() - 1) + 0.5))]; };
  std::printf("  %-28s min %7.2f  median %7.2f  p95 %7.2f ms  (n=%zu)\n", label.c_str(), ms.front(), at(0.5), at(0.95),
              ms.size());
}

// Runs the main loop until no source is ready, then sleeps 1 ms so that X events and timers can
// arrive before the next round. It never blocks in the loop itself; pump(30) therefore takes at
// least 30 ms.
void pump(int rounds = 1) {
  for (int i = 0; i < rounds; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
}

bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// Counts bytes in live malloc blocks, not the process's resident size. Blocks that glibc serves
// through mmap are counted in another field and are missing here, so use the figure for
// differences.
double heapMB() {
  malloc_trim(0);
  return double(mallinfo2().uordblks) / 1e6;
}

// One step of typing: the keys xdotool sends and the label printed.
struct Step {
  // An X keysym name, as xdotool expects it: '#' has to be written "numbersign".
  std::string key;
  // The whole text typed so far, not just this key. The adapter runs pass it as the query, so it
  // must match what the keys up to this step leave in the search field.
  std::string label;
};

struct Query {
  std::string name;
  std::vector<Step> steps;
  ManagerSearchScope scope = ManagerSearchScope::all;
};

const std::vector<Query>& queries() {
  static const std::vector<Query> q = {
      {"perf", {{"p", "p"}, {"e", "pe"}, {"r", "per"}, {"f", "perf"}}},
      {"zqx", {{"z", "z"}, {"q", "zq"}, {"x", "zqx"}}},
      {"#wo", {{"numbersign", "#"}, {"w", "#w"}, {"o", "#wo"}}},
      {"perf, titles", {{"p", "p"}, {"e", "pe"}, {"r", "per"}, {"f", "perf"}}, ManagerSearchScope::titles},
  };
  return q;
}

std::string labelOf(const Query& q, const Step& s) {
  return "'" + s.label + "'" + (q.scope == ManagerSearchScope::titles ? " titles" : "");
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument that is not a number reads as 0 and is raised to 1, so each measure gets at
  // least one run. "screen" is looked for only in second place and needs a repeat count before it.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool screenOnly = argc > 2 && std::string(argv[2]) == "screen";
  if (!platform::startGtk()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  theme::registerBundledFonts();

  auto start = Steady::now();
  testing::ManagerReferenceData data = testing::managerReferenceData();
  std::size_t bytes = 0, files = 0;
  for (const auto& note : data.notes) bytes += note.toJson().dump().size();
  for (const auto& [id, names] : data.attachmentNames) files += names.size();
  std::printf("reference store: %zu notes, %.1f MB of records, %zu files; generated in %.0f ms\n", data.notes.size(),
              double(bytes) / 1e6, files, msSince(start));

  // The controller's lists, as a start leaves them.
  platform::GlibExecutor executor(g_main_context_default());
  // The services carry a bare pointer to the executor, which is declared before home and so
  // outlives it.
  ProductionHomeServices services;
  services.executor = &executor;
  ProductionHomeState home(std::move(services));
  start = Steady::now();
  home.notes = managerNotesFor(data.notes);
  std::printf("listings worked out once per note version: %.0f ms (off the main thread in the controller)\n",
              msSince(start));
  // The full records are dropped once the listings exist; everything below works from home's
  // lists. This happens before the first heap reading, so freeing them cannot distort the
  // difference.
  data.notes.clear();
  home.metadata = std::move(data.metadata);
  home.syncStatuses = std::move(data.syncStatuses);
  home.attachmentNames = std::move(data.attachmentNames);
  // No start-up load runs here: the lists are filled by hand, and so the flag is cleared by hand
  // too.
  home.loading = false;

  if (!screenOnly) {
    std::printf("\nadapter alone, All notes, %d runs each: a full listing (managerMemosFor) | typed key by key\n",
                repeats * 4);
  }
  // With "screen" the loop runs over an empty vector and the adapter part is skipped.
  for (const Query& q : screenOnly ? std::vector<Query>{} : queries()) {
    std::vector<std::vector<double>> full(q.steps.size()), typed(q.steps.size());
    std::vector<std::size_t> found(q.steps.size());
    ManagerMemosOptions o;
    // Only a pointer is stored, so home.attachmentNames must stay in place while the options are
    // in use.
    o.attachmentNames = &home.attachmentNames;
    o.scope = q.scope;
    for (int r = 0; r < repeats * 4; ++r) {
      // One search object serves all the keys of a run, so whatever it keeps from "p" is there
      // when "pe" comes. A new one for each run makes the first key start with nothing kept.
      ManagerMemoSearch search;
      for (std::size_t i = 0; i < q.steps.size(); ++i) {
        auto t0 = Steady::now();
        // Only the count is used, but the full list is built and destroyed inside the timed span.
        found[i] = managerMemosFor(home.metadata, home.notes, q.steps[i].label, ManagerSection::allNotes,
                                   home.syncStatuses, o)
                       .size();
        full[i].push_back(msSince(t0));
        // Restarts the clock, so that the typed figure does not include the full listing just made
        // for the same text.
        t0 = Steady::now();
        search.memosFor(home.metadata, home.notes, q.steps[i].label, ManagerSection::allNotes, home.syncStatuses, o);
        typed[i].push_back(msSince(t0));
      }
    }
    for (std::size_t i = 0; i < q.steps.size(); ++i) {
      printStats(labelOf(q, q.steps[i]) + " → " + std::to_string(found[i]), full[i]);
      printStats("  typed", typed[i]);
    }
  }

  // The Manager screen on a real window, drawn from the controller's lists.
  const double heapBefore = heapMB();
  const theme::MemoTokens tokens = theme::memoTokensSoftLight();
  ManagerScreenState state(home, executor);
  Gtk::Window window;
  window.set_default_size(1400, 900);
  window.move(20, 20);
  ManagerScreen screen(state, executor, tokens, 1.0);
  window.add(screen);
  // Shared by the key handler and the frame hooks below: the handler sets the time and raises the
  // flag, the hooks record phases while it is up, and after-paint lowers it.
  Steady::time_point keyAt{};
  bool waitingForFrame = false;
  std::vector<double> frameMs;
  // The phases of the frame that follows the key: when it began and when its layout ended.
  std::optional<Steady::time_point> frameStart, layoutEnd;
  std::vector<double> updateMs, layoutMs, paintMs;
  // The main thread's processor time over the same span: the frame clock
  // paces frames, so part of the span can be a wait for the next frame.
  double keyCpu = 0;
  std::vector<double> cpuMs;
  window.add_events(Gdk::KEY_PRESS_MASK);
  // The last argument, false, connects this handler ahead of the window's own, which passes the
  // key on to the search field. Connected after it, the handler would start the clock too late, or
  // not run at all once the key was consumed. Returning false lets the key travel on.
  window.signal_key_press_event().connect(
      [&](GdkEventKey*) {
        keyAt = Steady::now();
        keyCpu = bench::threadCpuMs();
        waitingForFrame = true;
        return false;
      },
      false);
  window.show_all();
  // xdotool sends keys to whichever window has the focus, so the window has to be active first.
  // Gives up after 200 tries, at least a second, and carries on.
  for (int i = 0; i < 200 && !window.is_active(); ++i) {
    window.present();
    pump(5);
  }
  pump(30);
  std::printf("\nheap held after the screen listed All notes: %.1f MB more\n", heapMB() - heapBefore);
  // The clock belongs to a realized window, so it can be fetched only after show_all.
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  // Lambdas without captures can serve as C callbacks; they reach main's variables through these
  // pointers.
  struct FrameHook {
    bool* waiting;
    Steady::time_point* keyAt;
    std::vector<double>* ms;
    std::optional<Steady::time_point>* frameStart;
    std::optional<Steady::time_point>* layoutEnd;
    std::vector<double>* updateMs;
    std::vector<double>* layoutMs;
    std::vector<double>* paintMs;
    double* keyCpu;
    std::vector<double>* cpuMs;
  } hook{&waitingForFrame, &keyAt, &frameMs, &frameStart, &layoutEnd, &updateMs, &layoutMs, &paintMs, &keyCpu, &cpuMs};
  g_signal_connect(frameClock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     auto* h = static_cast<FrameHook*>(data);
                     // Keeps the first frame start after the key and ignores frames that begin
                     // while no key is pending.
                     if (*h->waiting && !*h->frameStart) *h->frameStart = Steady::now();
                   }),
                   &hook);
  // Connected after the default handlers so that GTK has done its own layout when the time is
  // taken. If layout is emitted again in the same frame, the later time replaces the earlier.
  g_signal_connect_after(frameClock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                           auto* h = static_cast<FrameHook*>(data);
                           if (*h->waiting) *h->layoutEnd = Steady::now();
                         }),
                         &hook);
  // Closes the measurement at the first frame to end after the key. With the key at 0 ms, the
  // frame's start at 3, the layout's end at 5 and this signal at 9, it records update 3, layout 2
  // and paint 4.
  g_signal_connect(frameClock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     auto* h = static_cast<FrameHook*>(data);
                     if (!*h->waiting) return;
                     *h->waiting = false;
                     const Steady::time_point now = Steady::now();
                     h->ms->push_back(msSince(*h->keyAt));
                     // A key handled in the middle of a frame has no recorded start; the update
                     // then counts as zero.
                     const Steady::time_point start = h->frameStart->value_or(*h->keyAt);
                     // A frame without a layout phase has no layout end; its layout counts as zero
                     // and the rest goes to paint.
                     const Steady::time_point laid = h->layoutEnd->value_or(start);
                     h->updateMs->push_back(msBetween(*h->keyAt, start));
                     h->layoutMs->push_back(msBetween(start, laid));
                     h->paintMs->push_back(msBetween(laid, now));
                     h->cpuMs->push_back(bench::threadCpuMs() - *h->keyCpu);
                     h->frameStart->reset();
                     h->layoutEnd->reset();
                   }),
                   &hook);

  Gtk::Entry& entry = screen.shell().searchEntry();
  for (ManagerLayout l : {ManagerLayout::grid, ManagerLayout::list}) {
    state.setLayout(l);
    std::printf("\nscreen, %s, key event to the first frame painted with the updated list, %d runs each:\n",
                l == ManagerLayout::grid ? "grid" : "list", repeats);
    for (const Query& q : queries()) {
      std::vector<std::vector<double>> perStep(q.steps.size()), update(q.steps.size()), layout(q.steps.size()),
          paint(q.steps.size()), cpu(q.steps.size());
      for (int r = 0; r < repeats; ++r) {
        // Each run starts from an empty field with the focus in it. The pump lets the unfiltered
        // list be drawn first, so that those frames are not charged to the first key.
        screen.searchBuffer()->set_text("");
        state.setScope(q.scope);
        entry.grab_focus();
        pump(30);
        for (std::size_t i = 0; i < q.steps.size(); ++i) {
          // Drops figures from a frame that ended only after the previous key's wait was over.
          frameMs.clear();
          updateMs.clear();
          layoutMs.clear();
          paintMs.clear();
          cpuMs.clear();
          frameStart.reset();
          layoutEnd.reset();
          // Blocks until xdotool exits. The key event waits in the queue meanwhile and is timed
          // only when the handler runs, so the cost of starting xdotool stays out of the figures.
          xdotool("key " + q.steps[i].key);
          const auto deadline = Steady::now() + std::chrono::seconds(3);
          while (frameMs.empty() && Steady::now() < deadline) {
            // Does not block, so the deadline is checked even when no event comes. A key without a
            // frame within 3 s adds no sample, and n in the printed line is lower.
            g_main_context_iteration(nullptr, FALSE);
          }
          if (!frameMs.empty()) {
            perStep[i].push_back(frameMs.front());
            update[i].push_back(updateMs.front());
            layout[i].push_back(layoutMs.front());
            paint[i].push_back(paintMs.front());
            cpu[i].push_back(cpuMs.front());
          }
          pump(10);
        }
      }
      // For an even count this takes the upper of the two middle samples: index 2 of 4.
      auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      for (std::size_t i = 0; i < q.steps.size(); ++i) {
        printStats(labelOf(q, q.steps[i]), perStep[i]);
        // Each phase has its own median, possibly from different runs, so the three need not add
        // up to the median printed above.
        std::printf("  %-28s median update %6.2f  layout %6.2f  paint %6.2f ms; main thread %6.2f ms\n", "",
                    median(update[i]), median(layout[i]), median(paint[i]), median(cpu[i]));
      }
    }
  }
  std::printf("\ngoal: at most 8 ms per keystroke\n");
  // Detaches the screen while both widgets are still alive, before main's locals are destroyed in
  // reverse order.
  window.remove();
  return 0;
}
