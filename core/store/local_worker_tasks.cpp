// The task operations of the store worker, each one repository call.
#include "core/store/local_worker.h"

namespace corvadel {

Task<std::vector<LocalTask>> LocalNoteWorker::listTasks(std::optional<std::string> noteId) const {
  // An absent id asks for the tasks of every note. An empty string is still a present id and does
  // not mean the same.
  return perform([noteId = std::move(noteId)](LocalNoteRepository& store) { return store.listTasks(noteId); });
}

Task<LocalTask> LocalNoteWorker::saveTask(std::string taskId, std::string noteId, std::string title,
                                          std::optional<std::int64_t> dueAt, bool completed,
                                          std::int64_t revision) const {
  return perform([taskId = std::move(taskId), noteId = std::move(noteId), title = std::move(title), dueAt,
                  completed, revision](LocalNoteRepository& store) {
    // Two saves of one task started without awaiting the first would carry the same last-seen
    // revision. Await one save before preparing the next.
    return store.saveTask(taskId, noteId, title, dueAt, completed, revision);
  });
}

Task<void> LocalNoteWorker::deleteTask(std::string taskId, std::int64_t revision) const {
  return perform([taskId = std::move(taskId), revision](LocalNoteRepository& store) {
    store.deleteTask(taskId, revision);
  });
}

Task<std::vector<DeletedTaskEdit>> LocalNoteWorker::listDeletedTaskEdits() const {
  return perform([](LocalNoteRepository& store) { return store.listDeletedTaskEdits(); });
}

Task<LocalTask> LocalNoteWorker::restoreDeletedTaskEdit(std::int64_t id) const {
  // This number identifies the listed edit, not the task, whose own id is a string.
  return perform([id](LocalNoteRepository& store) { return store.restoreDeletedTaskEdit(id); });
}

Task<std::vector<DeletedTaskChange>> LocalNoteWorker::listDeletedTaskChanges() const {
  return perform([](LocalNoteRepository& store) { return store.listDeletedTaskChanges(); });
}

Task<void> LocalNoteWorker::resolveDeletedTaskChange(std::string taskId, bool keepDeletion,
                                                     std::int64_t revision) const {
  return perform([taskId = std::move(taskId), keepDeletion, revision](LocalNoteRepository& store) {
    // Both choices take this one path and neither returns a value, so the caller has to await the
    // task to learn whether the decision was stored or refused.
    store.resolveDeletedTaskChange(taskId, keepDeletion, revision);
  });
}

}  // namespace corvadel
