/*
 * Feeds the task pane from the controller's state and turns its clicks into controller actions.
 * Each draw passes on the task lists, the search text, the task message and a new set of
 * callbacks. The task actions are coroutines handed to `spawn` with the borrowed executor, whereas
 * opening a memo is a direct call.
 */
#include "app/manager/manager_tasks_section.h"

#include <algorithm>

#include "app/manager/manager_screen_state.h"

namespace corvadel::manager {

ManagerTasksSection::ManagerTasksSection(ProductionHomeState& home, Executor& executor,
                                         const theme::MemoTokens& tokens, double textScale,
                                         std::function<void(const std::string& noteId)> openMemo)
    : home_(home), executor_(executor), openMemo_(std::move(openMemo)), pane_(tokens, textScale) {}

Gtk::Widget* ManagerTasksSection::draw(const ManagerScreenState& screen) {
  TaskPaneLists lists{home_.tasks, home_.taskConflicts, home_.deletedTaskEdits, home_.deletedTaskChanges,
                      screen.searchText};
  TaskManagerPaneCallbacks calls;
  // The callbacks capture `this`, so the section must stay at its address while the pane holds
  // them.
  calls.onNewTask = [this] { spawn(executor_, home_._editTask()); };
  calls.onEditTask = [this](const LocalTask& task) { spawn(executor_, home_._editTask(task)); };
  calls.onToggleTask = [this](const LocalTask& task) { spawn(executor_, home_._toggleTask(task)); };
  calls.onDeleteTask = [this](const LocalTask& task) { spawn(executor_, home_._deleteTask(task)); };
  calls.onReviewConflict = [this](const Json& conflict) { spawn(executor_, home_._reviewTaskConflict(conflict)); };
  calls.onReviewDeletedTaskEdit = [this](const DeletedTaskEdit& edit) {
    spawn(executor_, home_._reviewDeletedTaskEdit(edit));
  };
  calls.onReviewDeletedTaskChange = [this](const DeletedTaskChange& change) {
    spawn(executor_, home_._reviewDeletedTaskChange(change));
  };
  calls.onOpenMemo = [this](const std::string& noteId) {
    // A task may name a note that isn't among the loaded ones; the click then does nothing, as it
    // does when no `openMemo` was given.
    const bool loaded = std::any_of(home_.notes.begin(), home_.notes.end(),
                                    [&](const ManagerNote& note) { return note.id() == noteId; });
    if (loaded && openMemo_) openMemo_(noteId);
  };
  pane_.update(std::move(lists), home_.taskMessage, std::move(calls));
  // The same member is returned after each draw, and the section keeps ownership of it.
  return &pane_;
}

}  // namespace corvadel::manager
