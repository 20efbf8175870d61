// What every pasted fragment must be, whatever the clipboard held, and the
// paste of it into a note.
#pragma once

#include "app/editor/rich_paste.h"
#include "core/support/utf16.h"
#include "fuzz/fuzz_support.h"

namespace corvadel::fuzz {

inline void checkPastedFragment(const app::RichPasteFragment& fragment) {
  check(fragment.marks().size() == fragment.text().size(), "marks and text of different lengths");
  check(!text::hasLoneSurrogate(fragment.text()), "lone surrogate in pasted text");
  check(fragment.text().find(u'\r') == std::u16string::npos, "carriage return in pasted text");
  check(fragment.text().empty() || fragment.text().back() != u'\n', "trailing line feed in pasted text");

  // Into a note with a line of its own, replacing part of it.
  readsOrRefuses([&] {
    const NoteDocument note = app::editableTextDocument(u"• first\nsecond");
    const NoteDocument pasted = app::pasteRichFragment(note, 3, 9, fragment);
    check(app::editableMarks(pasted).size() == app::editableText(pasted).size(),
          "pasted note's marks and text of different lengths");
  });
}

}  // namespace corvadel::fuzz
