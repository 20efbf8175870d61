// Key-to-frame time of the editor's page form on a note of about 200 KB with
// many marks, on a real store and recovery journal: 500 keys sent through
// XTest at a steady pace, each timed from its arrival at the window to the
// end of the frame that shows it. The shares: the model (key handling, the
// edit of the document and its JSON text), the dirty check with the draft
// write, the retag of the changed lines, and layout with paint. Needs a
// display (scripts/with-display).
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/note_editor.h"
#include "app/editor/note_editor_page.h"
#include "platform/glib_executor.h"
#include "platform/toolkit_start.h"

// After every gtkmm and app header: Xlib's macros clash with their names.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

using namespace corvadel;
using namespace corvadel::app;

namespace {

NoteDocument largeDocument() {
  const NoteBlockKind kinds[] = {NoteBlockKind::paragraph, NoteBlockKind::bullet, NoteBlockKind::checklist,
                                 NoteBlockKind::paragraph, NoteBlockKind::heading};
  const NoteMarks marks[] = {{},
                             {{"bold", true}},
                             {{"italic", true}},
                             {{"link", std::string("https://example.com/page")}},
                             {{"highlight", std::string("amber")}, {"underline", true}},
                             {{"strike", true}}};
  const char* words[] = {"sticky ", "paper ", "memo ", "window ", "caret ", "ribbon ", "lantern "};
  std::vector<NoteBlock> blocks;
  for (int b = 0; b < 490; ++b) {
    std::vector<NoteRun> runs;
    for (int r = 0; r < 6; ++r) {
      std::string text;
      for (int w = 0; w < 3; ++w) text += words[(b + r + w) % 7];
      runs.emplace_back(text, marks[(b + r) % 6]);
    }
    NoteBlockKind kind = kinds[b % 5];
    blocks.emplace_back("block" + std::to_string(b), kind, std::move(runs),
                        kind == NoteBlockKind::checklist ? std::optional<bool>(b % 10 == 2) : std::nullopt);
  }
  return NoteDocument(std::move(blocks));
}

double ms(gint64 from, gint64 to) { return double(to - from) / 1000.0; }

struct Key {
  gint64 arrived = 0;
  gint64 modelled = 0;  // the editor rebuilt after the document edit
  gint64 drafted = 0;   // the editor's change handling, draft included, returned
  gint64 retagged = 0;  // the field's repaint after the user action
  gint64 painted = 0;
};

void report(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
  std::printf("%-22s p50 %7.3f ms  p95 %7.3f ms  max %7.3f ms\n", name, at(0.5), at(0.95), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  platform::keepGlDriverUnloaded();
  Gtk::Main kit(argc, argv);
  platform::toolkitStarted();
  gdk_set_allowed_backends("x11");
  const auto folder = std::filesystem::temp_directory_path() / ("corvadel-editor-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  platform::GlibExecutor executor(g_main_context_default());
  PendingDraftJournal journal(folder);
  NoteDocument document = largeDocument();
  std::printf("document JSON: %zu bytes, %zu blocks\n", writeCompact(document.toJson()).size(),
              document.blocks().size());
  NoteEditorParams params(LocalNoteWorker(folder / "notes.db", executor));
  params.note = LocalNote("bench", "Bench", document, 1, 1'700'000'000'000'000);
  params.journal = &journal;
  NoteEditorState editor(executor, std::move(params));
  NoteEditorPage page(editor);
  Gtk::Window window;
  window.set_default_size(900, 800);
  window.add(page);
  window.show_all();
  window.present();

  std::vector<Key> keys;
  bool measuring = false;
  window.signal_key_press_event().connect(
      [&](GdkEventKey*) {
        if (measuring) keys.push_back({.arrived = g_get_monotonic_time()});
        return false;
      },
      false);
  editor.changed().connect([&] {
    if (measuring && !keys.empty() && !keys.back().modelled) keys.back().modelled = g_get_monotonic_time();
  });
  editor.body().onChanged([&](const EditableValue&, const EditableValue&) {
    if (measuring && !keys.empty() && !keys.back().drafted) keys.back().drafted = g_get_monotonic_time();
  });
  editor.bodyView().get_buffer()->signal_end_user_action().connect(
      [&] {
        if (measuring && !keys.empty() && !keys.back().retagged) keys.back().retagged = g_get_monotonic_time();
      },
      true);

  // Wait for the window, then put the caret in the middle of the text.
  while (!window.has_toplevel_focus()) gtk_main_iteration();
  auto buffer = editor.bodyView().get_buffer();
  buffer->place_cursor(buffer->get_iter_at_offset(buffer->get_char_count() / 2));
  editor.bodyView().grab_focus();
  for (int i = 0; i < 50; ++i) gtk_main_iteration_do(false);
  // On screen, as where a person types: keys on a line out of view draw
  // nothing. The scroll waits for the layout to reach the caret.
  auto caretShown = [&] {
    Gdk::Rectangle visible;
    Gdk::Rectangle caret;
    editor.bodyView().get_visible_rect(visible);
    editor.bodyView().get_iter_location(buffer->get_iter_at_mark(buffer->get_insert()), caret);
    return caret.get_y() >= visible.get_y() && caret.get_y() + caret.get_height() <= visible.get_y() + visible.get_height();
  };
  const gint64 scrollLimit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!caretShown() && g_get_monotonic_time() < scrollLimit) {
    editor.bodyView().scroll_to(buffer->get_insert(), 0.0, 0.5, 0.5);
    for (int i = 0; i < 20; ++i) gtk_main_iteration_do(false);
  }
  std::printf("caret on screen: %s\n", caretShown() ? "yes" : "no");
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  g_signal_connect(frameClock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer user) {
                     auto* all = static_cast<std::vector<Key>*>(user);
                     gint64 now = g_get_monotonic_time();
                     for (auto it = all->rbegin(); it != all->rend() && !it->painted; ++it) {
                       if (it->retagged) it->painted = now;
                     }
                   }),
                   &keys);

  Display* display = GDK_WINDOW_XDISPLAY(window.get_window()->gobj());
  const KeyCode code = XKeysymToKeycode(display, XK_x);
  measuring = true;
  const int total = 500;
  int sent = 0;
  Glib::signal_timeout().connect(
      [&] {
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
        return ++sent < total;
      },
      40);
  const gint64 limit = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
  while ((keys.size() < static_cast<std::size_t>(total) || !keys.back().painted) && g_get_monotonic_time() < limit) {
    gtk_main_iteration();
  }

  std::vector<double> total_, model, dirty, retag, paint;
  for (const Key& k : keys) {
    if (!k.painted || !k.modelled || !k.drafted || !k.retagged) continue;
    total_.push_back(ms(k.arrived, k.painted));
    model.push_back(ms(k.arrived, k.modelled));
    dirty.push_back(ms(k.modelled, k.drafted));
    retag.push_back(ms(k.drafted, k.retagged));
    paint.push_back(ms(k.retagged, k.painted));
  }
  std::printf("%zu of %d keys measured\n", total_.size(), total);
  if (!total_.empty()) {
    report("key to frame", total_);
    report("model", model);
    report("dirty check and draft", dirty);
    report("retag", retag);
    report("layout and paint", paint);
  }
  // The draft writer may still be renaming its last draft into the folder.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
