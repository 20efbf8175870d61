// The Manager's task actions and task reviews. None takes a busy mark: two
// may interleave, and the store orders their writes and refuses a stale
// revision.
#include <exception>
#include <string>
#include <utility>

#include "app/manager/production_home_state.h"
#include "app/manager/task_texts.h"
#include "core/support/errors.h"
#include "core/support/ids.h"

namespace corvadel::manager {
namespace {

constexpr const char* kSaveAMemoFirst = "Save a memo before creating a task.";
// Shown after a create, an edit and a toggle alike, as the three end in _storeTask.
constexpr const char* kTaskSaved = "Task saved on this device. Waiting to sync.";
constexpr const char* kTaskNotChanged = "Task was not changed: ";

// A memo without a metadata entry counts as not in the trash, so it is still offered for tasks.
bool inTrash(const MetadataMap& metadata, const std::string& noteId) {
  const auto found = metadata.find(noteId);
  return found != metadata.end() && found->second.status() == LocalNoteStatus::trash;
}

}  // namespace

// The common last step of creating, editing and toggling. `revision` is the one the caller saw, or
// 0 for a task not stored yet; a refusal by the store arrives as an exception and ends up in
// taskMessage.
Task<void> ProductionHomeState::_storeTask(std::string taskId, TaskEditResult fields, bool completed,
                                           std::int64_t revision) {
  // Taken before the first suspension. After a co_await this object may be gone, so the token is
  // asked before any member is touched again.
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker) co_return;
  // A copy, because the member may change while the save is pending; the call goes on with the
  // worker it began with.
  const LocalNoteWorker current = *worker;
  // Held in a local, since the catch block runs before the alive check and must not write to
  // members.
  std::optional<std::string> failure;
  try {
    co_await current.saveTask(std::move(taskId), std::move(fields.noteId), std::move(fields.title), fields.dueAt,
                              completed, revision);
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (!alive.alive()) co_return;
  if (failure) {
    taskMessage = kTaskNotChanged + *failure;
    redraw();
    co_return;
  }
  taskMessage = kTaskSaved;
  redraw();
  // The message is drawn before the reload, so it does not wait for the list. A failed save
  // returns above and leaves the list as it is.
  co_await _refreshTasks();
}

// Creates a task when `task` is empty, otherwise edits it. Both ways offer the memos outside the
// trash and hand the answer to _storeTask.
Task<void> ProductionHomeState::_editTask(std::optional<LocalTask> task) {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker) co_return;
  std::vector<ManagerNote> offered;
  for (const ManagerNote& note : notes) {
    if (!inTrash(metadata, note.id())) offered.push_back(note);
  }
  // The dialog would open no window for an empty list, so the reason is given here as a message.
  if (offered.empty()) {
    taskMessage = kSaveAMemoFirst;
    redraw();
    co_return;
  }
  if (!services_.dialogs) co_return;
  // `task` is passed on without a move: its id, completed flag and revision are needed once the
  // answer is in.
  std::optional<TaskEditResult> answer = co_await services_.dialogs->editTask(std::move(offered), task);
  if (!alive.alive() || !answer) co_return;
  if (task) {
    // The revision dates from before the dialog opened. If the task changed while it was open, the
    // store refuses the save instead of overwriting that change. The completed flag goes along
    // unaltered, since the dialog does not ask for it.
    co_await _storeTask(task->taskId(), std::move(*answer), task->completed(), task->revision());
  } else {
    co_await _storeTask(newUuidV4(), std::move(*answer), false, 0);
  }
}

// A save writes the whole task, so title, memo and due date are sent back as they were, with the
// completed flag inverted.
Task<void> ProductionHomeState::_toggleTask(LocalTask task) {
  TaskEditResult fields{task.noteId(), task.title(), task.dueAt()};
  co_await _storeTask(task.taskId(), std::move(fields), !task.completed(), task.revision());
}

Task<void> ProductionHomeState::_deleteTask(LocalTask task) {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker || !services_.dialogs) co_return;
  ManagerConfirmation question{"Delete task?",
                               "Delete \"" + task.title() +
                                   "\"? The task will disappear here and sync to your other devices. Its "
                                   "source memo stays saved.",
                               "Delete task"};
  const bool confirmed = co_await services_.dialogs->confirm(std::move(question));
  // The worker is tested again because it may have been dropped while the question stood open.
  if (!alive.alive() || !confirmed || !worker) co_return;
  const LocalNoteWorker current = *worker;
  std::optional<std::string> failure;
  try {
    co_await current.deleteTask(task.taskId(), task.revision());
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (!alive.alive()) co_return;
  taskMessage = failure ? "Task was not deleted: " + *failure : "Task deleted on this device. Waiting to sync.";
  redraw();
  if (!failure) co_await _refreshTasks();
}

Task<void> ProductionHomeState::_reviewDeletedTaskChange(DeletedTaskChange change) {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker || !services_.dialogs) co_return;
  ManagerReview review{"Task changed after you deleted it", 480, {}, {}};
  review.paragraphs = {
      {"Another device changed this task before your deletion was sent. Choose which outcome to keep."},
      {"You deleted", true},
      {taskDescription(change.deleted)},
      {"Other device now has", true},
      {taskDescription(change.remote)},
  };
  // "Decide later" carries no value, so it ends like a dismissal: nothing is sent and the change
  // stays for another time. The other two answer whether to keep the deletion.
  review.buttons = {{"Decide later", std::nullopt}, {"Keep other version", "false"}, {"Delete anyway", "true", true}};
  const std::optional<std::string> answer = co_await services_.dialogs->review(std::move(review));
  if (!alive.alive() || !answer || !worker) co_return;
  const bool keepDeletion = *answer == "true";
  const LocalNoteWorker current = *worker;
  std::optional<std::string> failure;
  try {
    // The remote revision names the version the user was shown, so the choice is tied to that one
    // and not to a newer change.
    co_await current.resolveDeletedTaskChange(change.deleted.taskId(), keepDeletion, change.remote.revision());
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (!alive.alive()) co_return;
  if (failure) {
    taskMessage = "Task review was not saved: " + *failure;
  } else {
    taskMessage = keepDeletion ? "Deletion confirmed. Waiting to sync." : "Kept the other device's version of the task.";
  }
  redraw();
  if (!failure) co_await _refreshTasks();
}

Task<void> ProductionHomeState::_reviewDeletedTaskEdit(DeletedTaskEdit edit) {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker || !services_.dialogs) co_return;
  // A reference into the by-value parameter, which lives in the coroutine frame and so stays valid
  // across the awaits.
  const LocalTask& saved = edit.task;
  // restoredDeleted is tested first, so it decides the text when both flags are set.
  const char* note =
      edit.restoredDeleted ? "A restored copy was later deleted. This saved edit remains available for review."
      : edit.restored      ? "This edit was restored as a new task. The original deletion remains recorded."
                           : "Restore as new creates a separate task linked to the same memo. The original "
                             "deletion remains recorded.";
  ManagerReview review{"Review saved task edit", 480, {}, {}};
  review.paragraphs = {
      {"The original task was deleted. This saved edit remains available."},
      {saved.title() + "\n" + taskStatusText(saved) + "\n" + taskDueText(saved)},
      {note},
  };
  review.buttons = {{"Close", "false"}};
  // Restoring is offered once. With either flag set "Close" is the one button, and the answer
  // cannot be "true".
  if (!edit.restored && !edit.restoredDeleted) review.buttons.push_back({"Restore as new task", "true", true});
  const std::optional<std::string> answer = co_await services_.dialogs->review(std::move(review));
  // An empty optional compares unequal to "true", so a dismissal and "Close" both stop here.
  if (!alive.alive() || answer != "true" || !worker) co_return;
  const LocalNoteWorker current = *worker;
  std::optional<std::string> failure;
  try {
    // Goes by the id of the saved edit, not of the task: the original task stays deleted and the
    // copy becomes a separate one.
    co_await current.restoreDeletedTaskEdit(edit.id);
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (!alive.alive()) co_return;
  taskMessage = failure ? "Task edit was not restored: " + *failure
                        : "Edit restored as a new task on this device. Waiting to sync.";
  redraw();
  if (!failure) co_await _refreshTasks();
}

}  // namespace corvadel::manager
