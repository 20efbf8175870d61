// A VFS for tests and benchmarks that counts what the store's connections
// sync: it sits on the store's VFS (sql::kStoreVfsName) while it lives,
// counts every file sync, and counts the folder syncs the unix VFS makes for
// a new log or journal (observed where that VFS opens the folder to sync it).
//
// One at a time per process; the store's connections must be opened after
// it is made and closed before it goes.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvadel::testing {

class CountingStoreVfs {
 public:
  CountingStoreVfs();
  ~CountingStoreVfs();
  CountingStoreVfs(const CountingStoreVfs&) = delete;
  CountingStoreVfs& operator=(const CountingStoreVfs&) = delete;

  // Syncs of the database file, its log and journals.
  std::int64_t fileSyncs() const;
  // Syncs of a folder to keep a new file's entry.
  std::int64_t folderSyncs() const;
  void reset();
};

}  // namespace corvadel::testing
