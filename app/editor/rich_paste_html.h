// Rich paste from clipboard HTML. Bold, italic, underline, strike-through,
// allowed links, line breaks and list items survive; headings become bold
// lines, table rows tab-separated lines; scripts and styles are dropped;
// images and media are left out and reported.
#pragma once

#include <string>
#include <string_view>

#include "app/editor/rich_paste.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

// The part of a browser's clipboard HTML between "<!--StartFragment-->" and
// "<!--EndFragment-->" when the first end comment follows the first start
// comment; otherwise the whole text.
std::string_view clipboardFragment(std::string_view html);

// The fragment of `html` (UTF-8; invalid bytes read as U+FFFD), parsed as an
// HTML5 fragment in a body. Over kMaxHtmlPasteLength code units: FormatError
// "Clipboard content is too large". Elements nested deeper than
// kMaxHtmlNesting are unwrapped (their tags dropped, their content kept), as
// browsers do, which bounds the parser's time and memory on hostile input.
// Safe on any thread; runs for a while on large input, so the editor calls
// the asynchronous form.
RichPasteFragment parseRichPaste(std::string_view html);

// parseRichPaste on a background thread, resuming on `executor`. The caller
// remembers the body text and selection before and compares them after the
// await ("Paste was cancelled because the note changed.").
Task<RichPasteFragment> parseRichPasteAsync(Executor& executor, std::string html);

inline constexpr std::size_t kMaxHtmlNesting = 512;
// Formatting elements left open that the pre-pass lets through, and the
// attributes it keeps of one tag: the parser's work grows with the square of
// either.
inline constexpr std::size_t kMaxOpenFormatting = 64;
inline constexpr std::size_t kMaxTagAttributes = 256;

namespace detail {
// `html` with start tags nested deeper than `maxDepth`, formatting elements
// past kMaxOpenFormatting (and their end tags) and attributes past
// kMaxTagAttributes removed, and the content of elements the tokenizer reads
// as text kept as text; everything else is copied unchanged.
std::string limitHtmlNesting(std::string_view html, std::size_t maxDepth);
}  // namespace detail

}  // namespace corvadel::app
