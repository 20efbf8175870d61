// What a keystroke in the Manager's search costs on the reference store of
// 15,000 notes: the lists held as the controller holds them, the shell on a
// real window, queries typed key by key into the search field. Times the key
// event to the end of the first frame painted with the updated list, in grid
// and in list, and the adapter alone. Run on a display (the test display of
// scripts/test, or any X11 session with xdotool):
//   build/bench/manager_search_bench [repeats]
// Prints figures; asserts nothing.
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/manager/live_manager_adapter.h"
#include "app/manager/manager_shell.h"
#include "app/theme/bundled_fonts.h"
#include "platform/glib_executor.h"
#include "testing/core/manager_reference_store.h"

namespace {

using namespace corvadel;
using namespace corvadel::manager;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void printStats(const std::string& label, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("  %-28s no samples\n", label.c_str());
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * double(ms.size() - 1) + 0.5))]; };
  std::printf("  %-28s min %7.2f  median %7.2f  p95 %7.2f ms  (n=%zu)\n", label.c_str(), ms.front(), at(0.5), at(0.95),
              ms.size());
}

void pump(int rounds = 1) {
  for (int i = 0; i < rounds; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
}

bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// One step of typing: the keys xdotool sends and the label printed.
struct Step {
  std::string key;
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

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Gtk::Main::init_gtkmm_internals();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  theme::registerBundledFonts();

  auto start = Steady::now();
  const testing::ManagerReferenceData data = testing::managerReferenceData();
  std::size_t bytes = 0, files = 0;
  for (const auto& note : data.notes) bytes += note.toJson().dump().size();
  for (const auto& [id, names] : data.attachmentNames) files += names.size();
  std::printf("reference store: %zu notes, %.1f MB of records, %zu files; generated in %.0f ms\n", data.notes.size(),
              double(bytes) / 1e6, files, msSince(start));
  start = Steady::now();
  const std::vector<ManagerNote> notes = managerNotesFor(data.notes);
  std::printf("listings worked out once per note version: %.0f ms (off the main thread in the controller)\n",
              msSince(start));

  auto memosFor = [&](const std::string& search, ManagerSearchScope scope) {
    ManagerMemosOptions o;
    o.attachmentNames = &data.attachmentNames;
    o.scope = scope;
    return managerMemosFor(data.metadata, notes, search, ManagerSection::allNotes, data.syncStatuses, o);
  };

  std::printf("\nadapter alone (managerMemosFor, All notes), %d runs each:\n", repeats * 4);
  for (const Query& q : queries()) {
    for (const Step& s : q.steps) {
      std::vector<double> ms;
      std::size_t found = 0;
      for (int r = 0; r < repeats * 4; ++r) {
        const auto t0 = Steady::now();
        found = memosFor(s.label, q.scope).size();
        ms.push_back(msSince(t0));
      }
      printStats("'" + s.label + "'" + (q.scope == ManagerSearchScope::titles ? " titles" : "") + " → " +
                     std::to_string(found),
                 ms);
    }
  }

  // The shell on a real window, fed by a stand-in for the controller's build.
  const theme::MemoTokens tokens = theme::memoTokensSoftLight();
  platform::GlibExecutor executor(g_main_context_default());
  Gtk::Window window;
  window.set_default_size(1400, 900);
  window.move(20, 20);
  ManagerShell shell(tokens, 1.0, executor);
  window.add(shell);
  const ManagerSectionCounts counts = managerCountsFor(notes, data.metadata, data.attachmentNames);
  const LabelCounts boards = managerBoardCounts(notes, data.metadata);
  const LabelCounts tags = managerTagCounts(notes, data.metadata);
  auto buffer = Gtk::EntryBuffer::create();
  ManagerLayout layout = ManagerLayout::grid;
  ManagerSearchScope scope = ManagerSearchScope::all;
  Steady::time_point keyAt{};
  bool waitingForFrame = false;
  std::vector<double> frameMs;
  // As the controller lists: a search typed key by key narrows the last list.
  ManagerMemoSearch search;
  std::function<void()> build = [&] {
    ManagerShellParams p;
    p.section = ManagerSection::allNotes;
    p.counts = counts;
    p.layout = layout;
    ManagerMemosOptions o;
    o.attachmentNames = &data.attachmentNames;
    o.scope = scope;
    p.memos = search.memosFor(data.metadata, notes, buffer->get_text().raw(), ManagerSection::allNotes,
                              data.syncStatuses, o);
    p.searchController = buffer;
    p.onSearchChanged = [&](const std::string&) {
      build();
    };
    p.onSelect = [](const std::string&) {};
    p.onActivate = [](const std::string&) {};
    p.scope = scope;
    p.attachmentNames = &data.attachmentNames;
    p.boardCounts = boards;
    p.tagCounts = tags;
    shell.update(std::move(p));
  };
  build();
  window.add_events(Gdk::KEY_PRESS_MASK);
  window.signal_key_press_event().connect(
      [&](GdkEventKey*) {
        keyAt = Steady::now();
        waitingForFrame = true;
        return false;
      },
      false);
  window.show_all();
  for (int i = 0; i < 200 && !window.is_active(); ++i) {
    window.present();
    pump(5);
  }
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  struct FrameHook {
    bool* waiting;
    Steady::time_point* keyAt;
    std::vector<double>* ms;
  } hook{&waitingForFrame, &keyAt, &frameMs};
  g_signal_connect(frameClock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     auto* h = static_cast<FrameHook*>(data);
                     if (!*h->waiting) return;
                     *h->waiting = false;
                     h->ms->push_back(msSince(*h->keyAt));
                   }),
                   &hook);

  for (ManagerLayout l : {ManagerLayout::grid, ManagerLayout::list}) {
    layout = l;
    std::printf("\nshell, %s, key event to the first frame painted with the updated list, %d runs each:\n",
                l == ManagerLayout::grid ? "grid" : "list", repeats);
    for (const Query& q : queries()) {
      std::vector<std::vector<double>> perStep(q.steps.size());
      for (int r = 0; r < repeats; ++r) {
        scope = q.scope;
        buffer->set_text("");
        build();
        shell.searchEntry().grab_focus();
        pump(30);
        for (std::size_t i = 0; i < q.steps.size(); ++i) {
          frameMs.clear();
          xdotool("key " + q.steps[i].key);
          const auto deadline = Steady::now() + std::chrono::seconds(3);
          while (frameMs.empty() && Steady::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
          }
          if (!frameMs.empty()) perStep[i].push_back(frameMs.front());
          pump(10);
        }
      }
      for (std::size_t i = 0; i < q.steps.size(); ++i) {
        printStats("'" + q.steps[i].label + "'" + (q.scope == ManagerSearchScope::titles ? " titles" : ""), perStep[i]);
      }
    }
  }
  std::printf("\ngoal: at most 8 ms per keystroke\n");
  window.remove();
  return 0;
}
