// Rich paste from clipboard RTF: bold, italic, underline and strike-through
// as switched by the control words, paragraph and line breaks, tabs, the
// escaped characters and Unicode codes; font tables, style sheets, document
// information, field instructions and other destinations are skipped;
// pictures and objects are left out and reported. Hyperlink fields keep their
// shown text without the address.
#pragma once

#include <string>
#include <string_view>

#include "app/editor/rich_paste.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

// The fragment of `rtf` (UTF-8; invalid bytes read as U+FFFD). Over
// kMaxRtfPasteLength code units: FormatError "Clipboard content is too
// large"; text that does not begin with "{\rtf" after white space:
// FormatError "Clipboard RTF is not valid". Numbers of control words are read
// saturating; a Unicode code outside 0..65535 (after adding 65,536 to a
// negative one) yields no character, and a surrogate left unpaired becomes
// U+FFFD. Linear in the input; safe on any thread.
RichPasteFragment parseRtfPaste(std::string_view rtf);

// parseRtfPaste on a background thread, resuming on `executor`.
Task<RichPasteFragment> parseRtfPasteAsync(Executor& executor, std::string rtf);

}  // namespace corvadel::app
