// RTF on the clipboard (a word processor's selection), through the RTF
// reader and the fragment builder, then pasted into a note.
#include <cstdint>

#include "app/editor/rich_paste_rtf.h"
#include "fuzz/paste_checks.h"

using namespace corvadel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::readsOrRefuses([&] { fuzz::checkPastedFragment(app::parseRtfPaste(fuzz::textOf(data, size))); });
  return 0;
}
