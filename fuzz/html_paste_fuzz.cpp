// HTML on the clipboard (a web page's selection), through the pre-pass, the
// HTML parser and the fragment builder, then pasted into a note.
#include <cstdint>

#include "app/editor/rich_paste_html.h"
#include "fuzz/paste_checks.h"

using namespace corvadel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::readsOrRefuses([&] { fuzz::checkPastedFragment(app::parseRichPaste(fuzz::textOf(data, size))); });
  return 0;
}
