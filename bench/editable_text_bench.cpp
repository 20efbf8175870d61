// What one keystroke costs in a large note: the edit, and the rendering the
// painter asks for after it.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/editor/editable_text.h"

using namespace corvadel;
using namespace corvadel::app;

int main() {
  // About a mebibyte of JSON: 1,000 lines, each with a few marked runs.
  std::vector<NoteBlock> blocks;
  for (int b = 0; b < 1000; ++b) {
    std::vector<NoteRun> runs;
    runs.emplace_back(std::string(250, 'a'), NoteMarks{{"bold", true}});
    runs.emplace_back(std::string(250, 'b'));
    runs.emplace_back(std::string(250, 'c'), NoteMarks{{"link", std::string("https://x.example")}});
    blocks.emplace_back("block" + std::to_string(b), b % 3 == 0 ? NoteBlockKind::ordered : NoteBlockKind::paragraph,
                        std::move(runs));
  }
  NoteDocument doc(std::move(blocks));
  std::u16string text = editableText(doc);
  const int rounds = 20;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < rounds; ++k) {
    std::size_t at = text.size() / 2;
    std::u16string typed = text.substr(0, at) + u"z" + text.substr(at);
    NoteDocument next = editMarkedDocument(doc, text, typed, static_cast<std::ptrdiff_t>(at + 1),
                                           static_cast<std::ptrdiff_t>(at), static_cast<std::ptrdiff_t>(at));
    MarkList marks = editableMarks(next);
    if (marks.size() != typed.size()) return 1;
  }
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  std::printf("%zu code units: %.1f ms per keystroke (edit and marks)\n", text.size(), elapsed.count() / rounds);
  return 0;
}
