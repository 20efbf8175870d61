// The body's undo and redo history: GTK 3's text view keeps none. Each step
// holds the field's text, its selection and the draft document as they were,
// so an undo restores the marks as well as the characters. Typing is
// coalesced by word: characters typed one after another at the caret form one
// step until a new word begins; any other change is a step of its own.
//
// A plain value; not thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/editable_text.h"
#include "core/document/document.h"

namespace corvadel::app {

struct NoteEditorSnapshot {
  std::u16string text;
  TextSelection selection;
  NoteDocument document;
};

class NoteEditorHistory {
 public:
  // Steps kept; the oldest goes first.
  static constexpr std::size_t kMaxSteps = 200;

  // Before a user edit from `before` to `after` is applied; `current` is the
  // content before it.
  void recordEdit(const EditableValue& before, const EditableValue& after, NoteEditorSnapshot current);
  // The same with the content made only when the edit starts a step (typing
  // within a word copies nothing).
  void recordEdit(const EditableValue& before, const EditableValue& after,
                  const std::function<NoteEditorSnapshot()>& current);
  // Before any other change (a paste, a format, a tick): always a step.
  void recordStep(NoteEditorSnapshot current);
  // The content to show instead of `current`, or nullopt when there is none.
  std::optional<NoteEditorSnapshot> undo(NoteEditorSnapshot current);
  std::optional<NoteEditorSnapshot> redo(NoteEditorSnapshot current);
  bool canUndo() const noexcept { return !undo_.empty(); }
  bool canRedo() const noexcept { return !redo_.empty(); }

 private:
  void push(NoteEditorSnapshot snapshot);

  std::vector<NoteEditorSnapshot> undo_;
  std::vector<NoteEditorSnapshot> redo_;
  // The caret after the last typed character, while typing goes on.
  std::optional<std::ptrdiff_t> typingCaret_;
  bool lastTypedSpace_ = false;
};

}  // namespace corvadel::app
