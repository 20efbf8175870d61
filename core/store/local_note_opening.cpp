#include "core/store/local_note_opening.h"

namespace corvadel {

NoteSyncStatus syncStatusOf(const std::map<std::string, NoteSyncStatus>& statuses, const std::string& noteId) {
  const auto found = statuses.find(noteId);
  return found == statuses.end() ? NoteSyncStatus::savedOnDevice : found->second;
}

std::optional<SyncConflictReview> firstConflictOf(const std::vector<SyncConflictReview>& conflicts,
                                                  const std::string& noteId) {
  for (const SyncConflictReview& review : conflicts) {
    if (review.noteId == noteId) return review;
  }
  return std::nullopt;
}

LocalNoteOpening readNoteOpening(LocalNoteRepository& store, const std::string& noteId) {
  LocalNoteOpening opening;
  opening.note = store.load(noteId);
  try {
    opening.syncStatus = syncStatusOf(store.listSyncStatuses(), noteId);
  } catch (const std::exception&) {
  }
  try {
    opening.syncConflict = firstConflictOf(store.listSyncConflicts(), noteId);
  } catch (const std::exception&) {
  }
  std::map<std::string, LocalNoteMetadata> rows = store.listMetadata();
  if (auto row = rows.find(noteId); row != rows.end()) opening.metadata = std::move(row->second);
  return opening;
}

}  // namespace corvadel
