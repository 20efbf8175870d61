// What repainting the memo body field costs per keystroke in a large note
// (about 200 KB of document JSON, every block kind, a mark change every few
// words): the incremental repaint after each typed character, and a full
// repaint of the same text for comparison. Needs a display (scripts/with-display).
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/editor/marked_text_controller.h"
#include "platform/toolkit_start.h"

using namespace corvadel;
using namespace corvadel::app;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the same document each time: 500 blocks of 6 runs with 3 words each. Kinds, marks and
// words cycle with different periods (6, 8 and 7), so they keep meeting in new combinations, and
// neighbouring runs in a block always differ in their marks.
NoteDocument largeDocument() {
  const NoteBlockKind kinds[] = {NoteBlockKind::paragraph, NoteBlockKind::bullet,  NoteBlockKind::ordered,
                                 NoteBlockKind::checklist, NoteBlockKind::heading, NoteBlockKind::subheading};
  const NoteMarks marks[] = {{},
                             {{"bold", true}},
                             {{"italic", true}},
                             {{"link", std::string("https://example.com/page")}},
                             {{"color", std::string("plum")}},
                             {{"size", std::string("large")}},
                             {{"highlight", std::string("amber")}, {"underline", true}},
                             {{"strike", true}}};
  const char* words[] = {"sticky ", "paper ", "memo ", "window ", "caret ", "ribbon ", "lantern "};
  std::vector<NoteBlock> blocks;
  for (int b = 0; b < 500; ++b) {
    std::vector<NoteRun> runs;
    for (int r = 0; r < 6; ++r) {
      std::string text;
      for (int w = 0; w < 3; ++w) text += words[(b + r + w) % 7];
      runs.emplace_back(text, marks[(b + r) % 8]);
    }
    const NoteBlockKind kind = kinds[b % 6];
    // Only checklist blocks carry a checked state, and every second one is ticked: block 3 is (3 %
    // 12 == 3), block 9 is not.
    blocks.emplace_back("block" + std::to_string(b), kind, std::move(runs),
                        kind == NoteBlockKind::checklist ? std::optional<bool>(b % 12 == 3) : std::nullopt);
  }
  return NoteDocument(std::move(blocks));
}

// Needs at least one sample. Percentiles take the sorted sample at q * n, so 500 keystrokes give
// index 250 for p50 and 475 for p95.
void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%-12s p50 %.3f ms  p95 %.3f ms  max %.3f ms  (%zu keystrokes)\n", name, at(0.5), at(0.95), ms.back(),
              ms.size());
}

}  // namespace

int main() {
  if (!platform::startGtk()) {
    std::printf("marked_text_bench needs a display: run it through scripts/with-display\n");
    return 0;
  }
  const NoteDocument document = largeDocument();
  std::printf("document JSON: %zu bytes, %zu blocks\n", document.toJson().dump().size(), document.blocks().size());

  Gtk::TextView view;
  MarkedTextController field(view, document);
  field.setAppearance(theme::memoTokensSignatureLight());
  // Set by the listener at its very end and read in the loop below once the edit has been
  // notified.
  Clock::time_point shown;
  // Works out the next document from the text before and after the edit and hands it back to the
  // field. The time is taken last, so this work is not counted as repainting.
  field.onChanged([&](const EditableValue& before, const EditableValue& after) {
    NoteDocument next = editMarkedDocument(field.document(), before.text, after.text, after.selection.extent,
                                           before.selection.end(), before.selection.start());
    field.showDocument(std::move(next));
    shown = Clock::now();
  });

  auto buffer = view.get_buffer();
  // A fixed seed puts the carets at the same places in every run, which keeps runs comparable.
  std::mt19937 random(7);
  std::vector<double> incremental;
  std::vector<double> full;
  std::vector<double> lines;
  for (int k = 0; k < 500; ++k) {
    // Offsets count characters, not bytes, as get_iter_at_offset expects. The count is read again
    // for each key because the text grows as it is typed into.
    const int at = static_cast<int>(random() % static_cast<unsigned>(buffer->get_char_count()));
    buffer->place_cursor(buffer->get_iter_at_offset(at));
    buffer->begin_user_action();
    // Inserts as typing does, respecting text marked as not editable; true means that text without
    // such a tag accepts the character.
    buffer->insert_interactive_at_cursor("x", true);
    buffer->end_user_action();  // notifies; the listener shows the next document; the field repaints
    const auto done = Clock::now();
    // Runs from the listener's end to the end of the user action, so it covers what the field does
    // after the new document has been shown to it.
    incremental.push_back(std::chrono::duration<double, std::milli>(done - shown).count());
    // Read before the full repaint below, so that the count belongs to the keystroke.
    lines.push_back(double(field.lastRepaintedLines()));
    const auto start = Clock::now();
    // Repaints the text this keystroke has just left, so both series are measured on the same 500
    // states of the document.
    field.repaintAll();
    full.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report("incremental", incremental);
  report("full", full);
  std::sort(lines.begin(), lines.end());
  std::printf("lines repainted per keystroke: median %.0f, max %.0f\n", lines[lines.size() / 2], lines.back());
  return 0;
}
