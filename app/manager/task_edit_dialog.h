// The dialog that creates or edits one linked task, shared by the Manager's
// task actions and the memo editor's linked tasks. It answers through its
// response signal, never through a nested main loop.
//
// Widget names: "task-edit-dialog", "task-edit-source" (the "Source memo"
// choice), "task-edit-title", "task-edit-error", "task-edit-due",
// "task-edit-clear-due", "task-edit-cancel" and "task-edit-save".
//
// Threading: main thread only.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/manager_note.h"
#include "core/document/local_note.h"
#include "core/store/local_task.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::manager {

struct TaskEditResult {
  std::string noteId;
  std::string title;                 // trimmed, never empty
  std::optional<std::int64_t> dueAt;  // UTC microseconds
  friend bool operator==(const TaskEditResult&, const TaskEditResult&) = default;
};

// Asks for a task's title and due date, transient for the window of
// `context`. `notes` are the notes a new task may belong to; with neither
// `noteId` nor `task` the dialog offers them as "Source memo". Answers the
// result of "Save task", or none for Cancel, a dismissal or an empty
// `notes` (then no dialog opens). A picked due day is 09:00 local time.
Task<std::optional<TaskEditResult>> showTaskEditDialog(Executor& executor, Gtk::Widget* context,
                                                       std::vector<ManagerNote> notes,
                                                       std::optional<std::string> noteId = std::nullopt,
                                                       std::optional<LocalTask> task = std::nullopt);

}  // namespace corvadel::manager
