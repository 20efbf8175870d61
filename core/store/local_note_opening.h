// What a window showing one note reads of it as it opens: the note, its sync
// status, its first open conflict and its metadata, read over one connection,
// so that the window makes one trip to the store instead of one for each. Run it through LocalNoteWorker::perform:
//   [id](LocalNoteRepository& store) { return readNoteOpening(store, id); }
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/document/local_note.h"
#include "core/document/note_metadata.h"
#include "core/store/local_repository.h"
#include "core/store/note_sync_status.h"
#include "core/store/sync_records.h"

namespace corvadel {

struct LocalNoteOpening {
  // None for a note never saved.
  std::optional<LocalNote> note;
  NoteSyncStatus syncStatus = NoteSyncStatus::savedOnDevice;
  std::optional<SyncConflictReview> syncConflict;
  // None when the listing has no entry for the note.
  std::optional<LocalNoteMetadata> metadata;
};

// The note's entry of `listSyncStatuses`; savedOnDevice when it has none.
NoteSyncStatus syncStatusOf(const std::map<std::string, NoteSyncStatus>& statuses, const std::string& noteId);
// The first of `listSyncConflicts` that belongs to the note.
std::optional<SyncConflictReview> firstConflictOf(const std::vector<SyncConflictReview>& conflicts,
                                                  const std::string& noteId);

// Reads, in this order, the note (`load`), its status (`syncStatusFor`), its
// conflict (`listSyncConflicts`) and its metadata (`listedMetadataFor`), each
// as the listings answer it for the note. A failure of the note or of its
// metadata ends the read with it; a sync read that fails leaves its default,
// since a note opens without its sync evidence.
LocalNoteOpening readNoteOpening(LocalNoteRepository& store, const std::string& noteId);

}  // namespace corvadel
