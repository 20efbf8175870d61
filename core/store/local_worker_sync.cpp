// The sync operations of the store worker that windows use, each one
// repository call.
#include "core/store/local_worker.h"

namespace corvadel {

Task<std::map<std::string, NoteSyncStatus>> LocalNoteWorker::listSyncStatuses() const {
  return perform([](LocalNoteRepository& store) { return store.listSyncStatuses(); });
}

Task<NoteSyncStatus> LocalNoteWorker::syncStatusFor(std::string noteId) const {
  return perform([noteId = std::move(noteId)](LocalNoteRepository& store) { return store.syncStatusFor(noteId); });
}

Task<std::vector<SyncConflictReview>> LocalNoteWorker::listSyncConflicts() const {
  return perform([](LocalNoteRepository& store) { return store.listSyncConflicts(); });
}

Task<std::vector<Json>> LocalNoteWorker::listTaskConflicts() const {
  // The repository names this listing differently; the result is passed on unchanged.
  return perform([](LocalNoteRepository& store) { return store.taskSyncConflicts(); });
}

Task<std::string> LocalNoteWorker::keepBothSyncConflict(std::string conflictId) const {
  return perform([conflictId = std::move(conflictId)](LocalNoteRepository& store) {
    // The id is not checked here. An empty id, or one already settled, fails inside the
    // repository, and that failure reaches whoever awaits the task.
    return store.keepBothSyncConflict(conflictId);
  });
}

Task<void> LocalNoteWorker::mergeSyncConflict(std::string conflictId, NoteDocument document, std::string title,
                                              std::optional<std::int64_t> localRevision) const {
  return perform([conflictId = std::move(conflictId), document = std::move(document), title = std::move(title),
                  localRevision](LocalNoteRepository& store) {
    // localRevision must come from the review the user was shown, not from a fresh load. The
    // repository refuses the merge when the note was saved after that listing; a newer number
    // would let the merge replace text the user never saw.
    store.mergeSyncConflict(conflictId, document, title, localRevision);
  });
}

}  // namespace corvadel
