// The linked tasks of the open note: loading, creating, editing and ticking.
#include <utility>

#include "app/editor/note_editor.h"
#include "app/manager/task_edit_dialog.h"
#include "core/support/errors.h"
#include "core/support/ids.h"

namespace corvadel::app {

// Errors pass to the caller. The old list is replaced only after the new one has arrived, so a
// failed load leaves the shown tasks as they were.
Task<void> NoteEditorState::reloadLinkedTasks() {
  LivenessToken alive = liveness_.token();
  LocalNoteWorker worker = params_.worker;
  std::vector<LocalTask> tasks = co_await worker.listTasks(id_);
  if (!alive.alive()) co_return;
  linkedTasks_ = std::move(tasks);
  taskMessage_.reset();
  rebuild();
}

// Gives no value on success and the error text on failure. Revision 0 creates a task; an edit
// passes the revision it started from, so a stale one can be refused.
Task<std::optional<std::string>> NoteEditorState::storeTask(std::string taskId, std::string noteId, std::string title,
                                                            std::optional<std::int64_t> dueAt, bool completed,
                                                            std::int64_t revision) {
  LivenessToken alive = liveness_.token();
  try {
    LocalNoteWorker worker = params_.worker;
    co_await worker.saveTask(std::move(taskId), std::move(noteId), std::move(title), dueAt, completed, revision);
    // The reload brings in the task's new revision, which the next tick or edit has to send.
    if (alive.alive()) co_await reloadLinkedTasks();
  } catch (const std::exception& e) {
    co_return printedText(e);
  }
  co_return std::nullopt;
}

// Runs after edits as well as after creation. False means that the editor went away while the host
// was being told; an error from the host does not count.
Task<bool> NoteEditorState::tellHostOfTasks() {
  LivenessToken alive = liveness_.token();
  if (auto onSaved = params_.onSaved; onSaved && savedNote_) {
    try {
      co_await onSaved(*savedNote_);
    } catch (const std::exception&) {
      // The task is stored; the host's own refresh is all that was missed.
    }
    if (!alive.alive()) co_return false;
  }
  if (auto onTaskCreated = params_.onTaskCreated) onTaskCreated();
  co_return true;
}

Task<void> NoteEditorState::_loadLinkedTasks() {
  LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    co_await reloadLinkedTasks();
  } catch (const std::exception& e) {
    failure = printedText(e);
  }
  // A successful reload has already cleared the message and rebuilt, so only a failure is left to
  // show.
  if (!alive.alive() || !failure) co_return;
  taskMessage_ = "Linked tasks could not be loaded: " + *failure;
  rebuild();
}

Task<void> NoteEditorState::_createLinkedTask() {
  LivenessToken alive = liveness_.token();
  bool saved = false;
  try {
    // The memo is saved first because the task refers to it by id. If that fails or no note is
    // stored yet, the dialog does not open.
    saved = co_await flush();
  } catch (const std::exception&) {
    // The save has shown its own message.
  }
  if (!saved || !alive.alive() || !savedNote_) co_return;
  std::vector<manager::ManagerNote> notes{*savedNote_};
  std::optional<std::string> noteId = id_;
  std::optional<manager::TaskEditResult> result =
      co_await manager::showTaskEditDialog(executor_, &bodyView_, std::move(notes), std::move(noteId));
  if (!alive.alive() || !result) co_return;

  std::optional<std::string> failure = co_await storeTask(newUuidV4(), id_, result->title, result->dueAt, false, 0);
  if (!alive.alive()) co_return;
  if (failure) {
    showNotice("Task was not created: " + *failure);
    co_return;
  }
  if (!co_await tellHostOfTasks()) co_return;
  showNotice("Task saved on this device. Waiting to sync.");
}

// A value in completed is a tick from the list: the dialog is skipped, and title and due date stay
// as they are. Without one the dialog supplies both, and the completed flag is kept.
Task<void> NoteEditorState::_editLinkedTask(LocalTask task, std::optional<bool> completed) {
  LivenessToken alive = liveness_.token();
  std::string title = task.title();
  std::optional<std::int64_t> dueAt = task.dueAt();
  if (!completed) {
    std::vector<manager::ManagerNote> notes;
    if (savedNote_) notes.push_back(*savedNote_);
    // A copy goes to the dialog, since the id, note and revision of task are still needed for
    // storing.
    std::optional<LocalTask> edited = task;
    std::optional<manager::TaskEditResult> result = co_await manager::showTaskEditDialog(
        executor_, &bodyView_, std::move(notes), std::nullopt, std::move(edited));
    if (!alive.alive() || !result) co_return;
    title = result->title;
    dueAt = result->dueAt;
  }

  std::optional<std::string> failure = co_await storeTask(task.taskId(), task.noteId(), title, dueAt,
                                                          completed.value_or(task.completed()), task.revision());
  if (!alive.alive()) co_return;
  if (failure) {
    // The list is not reloaded here. The rebuild shows the task as last loaded, so a box that was
    // clicked returns to its former state.
    taskMessage_ = "Task was not changed: " + *failure;
    rebuild();
    co_return;
  }
  co_await tellHostOfTasks();
}

void NoteEditorState::createLinkedTaskNow() { spawn(executor_, _createLinkedTask(), liveness_.token()); }

// Taken by value: reloading replaces linkedTasks_, and a reference into that list would not last
// until the coroutine ends.
void NoteEditorState::editLinkedTaskNow(LocalTask task, std::optional<bool> completed) {
  spawn(executor_, _editLinkedTask(std::move(task), completed), liveness_.token());
}

}  // namespace corvadel::app
