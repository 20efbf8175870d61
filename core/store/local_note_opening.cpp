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
  // The status and the metadata read the note's own rows only: a memo of a
  // large store opens about as soon as one of a small store.
  try {
    opening.syncStatus = store.syncStatusFor(noteId);
  } catch (const std::exception&) {
  }
  try {
    opening.syncConflict = firstConflictOf(store.listSyncConflicts(), noteId);
  } catch (const std::exception&) {
  }
  opening.metadata = store.listedMetadataFor(noteId);
  return opening;
}

}  // namespace corvadel
