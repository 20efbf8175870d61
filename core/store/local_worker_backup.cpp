// The store worker's backup and restore operations.
#include "core/store/local_worker.h"

namespace corvadel {

Task<void> LocalNoteWorker::backupTo(std::filesystem::path path) const {
  return perform([path = std::move(path)](LocalNoteRepository& store) { store.backupTo(path); });
}

Task<LocalRestoreResult> LocalNoteWorker::restoreFrom(std::filesystem::path path) const {
  // The captured path is the backup to read; the store that receives the notes is the one perform
  // opens from storePath_.
  return perform([path = std::move(path)](LocalNoteRepository& store) { return store.restoreFrom(path); });
}

}  // namespace corvadel
