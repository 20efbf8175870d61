/*
 * Keeps the undo and redo stacks of the note body. An edit goes through `typedCharacter`, which
 * decides whether it can join the typing run; if not, the content from before it is pushed as a
 * new step. Undo and redo move snapshots between the stacks, storing the caller's current content
 * on the opposite one. Recording an edit or step empties redo, and undo, redo and any change other
 * than typing end the run.
 */
#include "app/editor/note_editor_history.h"

#include <utility>

#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

// One character typed at a collapsed caret: the length grows by one and the
// caret moves past it. The text before the caret is not compared, which
// would cost a pass over the whole body per key.
std::optional<char16_t> typedCharacter(const EditableValue& before, const EditableValue& after) {
  if (!before.selection.isValid() || !before.selection.isCollapsed() || !after.selection.isCollapsed()) return {};
  if (after.text.size() != before.text.size() + 1) return {};
  std::ptrdiff_t caret = before.selection.extent;
  if (after.selection.extent != caret + 1) return {};
  return after.text[static_cast<std::size_t>(caret)];
}

}  // namespace

void NoteEditorHistory::push(NoteEditorSnapshot snapshot) {
  undo_.push_back(std::move(snapshot));
  if (undo_.size() > kMaxSteps) undo_.erase(undo_.begin());
  redo_.clear();
}

void NoteEditorHistory::recordEdit(const EditableValue& before, const EditableValue& after,
                                   NoteEditorSnapshot current) {
  // Moving out of `current` works because the other overload calls this at most once.
  recordEdit(before, after, [&] { return std::move(current); });
}

void NoteEditorHistory::recordEdit(const EditableValue& before, const EditableValue& after,
                                   const std::function<NoteEditorSnapshot()>& current) {
  std::optional<char16_t> typed = typedCharacter(before, after);
  if (!typed) {
    typingCaret_.reset();
    push(current());
    return;
  }
  bool space = text::isWhiteSpace(*typed);
  // A run goes on only from the caret where it stopped, and a space after a non-space breaks it.
  // Typing "one two" gives two steps, "one" and " two", so the first undo leaves "one".
  bool continues = typingCaret_ && *typingCaret_ == before.selection.extent && !(space && !lastTypedSpace_);
  if (!continues) push(current());
  else redo_.clear();
  typingCaret_ = after.selection.extent;
  lastTypedSpace_ = space;
}

void NoteEditorHistory::recordStep(NoteEditorSnapshot current) {
  typingCaret_.reset();
  push(std::move(current));
}

std::optional<NoteEditorSnapshot> NoteEditorHistory::undo(NoteEditorSnapshot current) {
  typingCaret_.reset();
  if (undo_.empty()) return std::nullopt;
  NoteEditorSnapshot previous = std::move(undo_.back());
  undo_.pop_back();
  redo_.push_back(std::move(current));
  return previous;
}

std::optional<NoteEditorSnapshot> NoteEditorHistory::redo(NoteEditorSnapshot current) {
  typingCaret_.reset();
  if (redo_.empty()) return std::nullopt;
  NoteEditorSnapshot next = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back(std::move(current));
  return next;
}

}  // namespace corvadel::app
