// A queued task change and a queued task deletion as the store hands them to
// the sync client's task pass (LocalNoteRepository::nextTaskMutation and
// nextTaskDeletion), and back to the store when the server has answered.
//
// Plain values, safe to copy and to hand from one thread to another.
#pragma once

#include <cstdint>
#include <string>

#include "core/store/local_task.h"
#include "core/support/json.h"

namespace corvadel {

struct PendingTaskMutation {
  std::string mutationId;  // lowercase UUID, one per queued change
  LocalTask task;          // the task as it was queued
  std::int64_t expectedRevision = 0;  // server revision the change is based on; 0 for a creation

  // The body of the change as the server takes it: "mutation_id", "task_id",
  // "note_id", "expected_revision", "title", "due_at" (canonical time text or
  // null) and "completed", in this order. The task's revision and update
  // time stay on the device.
  Json request() const;

  bool operator==(const PendingTaskMutation&) const = default;
};

struct PendingTaskDeletion {
  std::string mutationId;
  std::string taskId;
  std::string noteId;  // from the task's tombstone
  std::int64_t expectedRevision = 0;  // at least 1

  bool operator==(const PendingTaskDeletion&) const = default;
};

}  // namespace corvadel
