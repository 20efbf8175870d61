/*
 * Words a task from two shared pieces, the completion word and the due phrase, so the two-line
 * description and the card line agree.
 */
#include "app/manager/task_texts.h"

#include "core/support/medium_date.h"

namespace corvadel::manager {

std::string taskStatusText(const LocalTask& task) { return task.completed() ? "Completed" : "Open"; }

std::string taskDueText(const LocalTask& task) {
  return task.dueAt() ? "Due " + formatMediumDate(*task.dueAt()) : "No due date";
}

std::string taskDescription(const LocalTask& task) {
  return task.title() + "\n" + taskStatusText(task) + " · " + taskDueText(task);
}

std::string taskCardStatus(const LocalTask& task) {
  // Without a due time the "No due date" phrase is left off.
  return task.dueAt() ? taskStatusText(task) + " · " + taskDueText(task) : taskStatusText(task);
}

}  // namespace corvadel::manager
