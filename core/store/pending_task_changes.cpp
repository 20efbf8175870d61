/*
 * Turns a queued task change into the JSON object sent to the server, writing a missing due date
 * as null instead of dropping its key.
 */
#include "core/store/pending_task_changes.h"

#include "core/support/time.h"

namespace corvadel {

Json PendingTaskMutation::request() const {
  Json body = Json::object();
  body["mutation_id"] = mutationId;
  body["task_id"] = task.taskId();
  body["note_id"] = task.noteId();
  body["expected_revision"] = expectedRevision;
  body["title"] = task.title();
  body["due_at"] = task.dueAt() ? Json(formatUtc(*task.dueAt())) : Json(nullptr);
  body["completed"] = task.completed();
  return body;
}

}  // namespace corvadel
