// A note as text: Markdown or plain text, with the file name an export
// suggests. Pure functions of the note; nothing is stored.
//
// Both forms are the title line, an empty line and one line per block, each
// ended by a line feed. Markdown escapes its seventeen special characters and
// writes marks inside out (underline, strike, italic, bold, colour,
// highlight, link); plain text drops the marks and the heading levels.
#pragma once

#include <string>

#include "core/document/local_note.h"
#include "platform/file_dialogs.h"

namespace corvadel::app {

inline constexpr const char* kUntitledNote = "Untitled note";

// The title, or "Untitled note" when it is empty (spaces count as a title).
std::string exportedTitle(const LocalNote& note);

// The numbering of ordered blocks: consecutive ones count 1, 2, 3, …; any
// other block starts the count again.
class OrderedNumbering {
 public:
  // The number `block` takes (0 for blocks that are not ordered).
  int next(const NoteBlock& block) {
    number_ = block.kind() == NoteBlockKind::ordered ? number_ + 1 : 0;
    return number_;
  }

 private:
  int number_ = 0;
};

// The plain-text prefix of a block ("• ", "3. ", "- [x] ", "- [ ] " or none),
// also what the printed note shows.
std::string plainBlockPrefix(const NoteBlock& block, int number);

std::string exportNote(const LocalNote& note, bool markdown);

// The suggested file name: the title with every run outside
// [A-Za-z0-9_-] made one "_", outer "_" removed, at most 48 characters,
// "note" when nothing is left, then ".md" or ".txt".
std::string exportFileName(const LocalNote& note, bool markdown);

// The save dialog's one type group: "Markdown" ("md") or "Plain text" ("txt").
platform::FileTypeGroup exportFileTypes(bool markdown);

}  // namespace corvadel::app
