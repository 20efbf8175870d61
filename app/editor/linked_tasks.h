// The task area of the open note, under the body in both forms of the
// editor: "Create linked task" (page form), one row per linked task with a
// check box and its title, 52 high each, at most three rows high before the
// list scrolls, and the task message. With `showCreate` false (the memo
// card), no tasks and no message, it shows nothing. Every control is
// disabled while the recovered draft conflicts.
//
// Widget names: "linked-task-area", "linked-task-create", "linked-task-list",
// "linked-task-message", and per task "linked-task-" + id with
// "linked-task-check-" + id and "linked-task-title-" + id.
//
// Follows the editor's rebuilds; the state must outlive the view. GTK main
// thread only.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "app/editor/note_editor.h"

namespace corvadel::app {

class LinkedTaskArea : public Gtk::Box {
 public:
  static constexpr int kRowHeight = 52;
  static constexpr int kVisibleRows = 3;

  explicit LinkedTaskArea(NoteEditorState& state, bool showCreate = true);
  ~LinkedTaskArea() override;

  void refresh();

 private:
  struct Row;
  void rebuildRows();

  NoteEditorState& state_;
  bool showCreate_;
  Gtk::Button create_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label message_;
  std::vector<std::unique_ptr<Row>> rows_;
  std::vector<LocalTask> shown_;
  sigc::connection changed_;
};

}  // namespace corvadel::app
