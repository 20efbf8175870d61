// How the Manager's task views and reviews describe a task. Due dates are
// always the English medium date in local time, whatever the locale. Pure;
// any thread.
#pragma once

#include <string>

#include "core/store/local_task.h"

namespace corvadel::manager {

// "Completed" or "Open".
std::string taskStatusText(const LocalTask& task);
// "No due date", or "Due " and the medium date ("Due Sun, Mar 8").
std::string taskDueText(const LocalTask& task);
// The title, a line break, then the status and the due text joined by " · ".
std::string taskDescription(const LocalTask& task);
// A card's line under the title: the status, then " · Due " and the medium
// date when the task has a due time.
std::string taskCardStatus(const LocalTask& task);

}  // namespace corvadel::manager
