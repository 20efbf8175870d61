// A large, fixed store for the Manager's benchmarks: 15,000 notes of mixed
// size (100 B to 64 KB, median near 1 KB), 2,000 attached files, boards,
// tags, reminders, every place and every sync status, the same for every run
// of a seed. Held as the Manager's controller holds what it reads from the
// store, and written into a real store file when a benchmark needs one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/document/local_note.h"
#include "core/document/note_metadata.h"
#include "core/store/note_sync_status.h"
#include "core/support/flat_map.h"

namespace corvadel::testing {

struct ManagerReferenceData {
  std::vector<LocalNote> notes;  // the store's listing order: newest update first, then by id
  FlatMap<std::string, LocalNoteMetadata> metadata;
  FlatMap<std::string, NoteSyncStatus> syncStatuses;
  std::map<std::string, std::vector<std::string>> attachmentNames;  // in each note's list order
};

inline constexpr std::uint64_t kManagerReferenceSeed = 0x5EED'C0DE'2026ULL;

ManagerReferenceData managerReferenceData(std::uint64_t seed = kManagerReferenceSeed, std::size_t noteCount = 15'000,
                                          std::size_t attachmentCount = 2'000);

// Writes the notes, their metadata and their files (small bytes under the
// names) into a new store at `path`. Sync statuses come from a server and
// are not written: every written note is queued for sync.
void writeManagerReferenceStore(const ManagerReferenceData& data, const std::filesystem::path& path);

}  // namespace corvadel::testing
