/*
 * Puts a shim VFS between SQLite and the store's VFS and counts syncs on the way through. Opening
 * a file gives SQLite a wrapper whose methods pass each call to the real file stored right behind
 * it; the sync method also bumps a counter. Folder syncs are counted by replacing the unix VFS's
 * "openDirectory" system call. The counters, the saved system call and the VFS record are globals
 * of this process, which is why two shims cannot be alive together.
 */
#include "testing/core/counting_vfs.h"

#include <sqlite3.h>

#include <stdexcept>

#include "core/support/sqlite.h"

namespace corvadel::testing {
namespace {

constexpr const char* kName = "corvadel-counting";

std::atomic<std::int64_t> fileSyncCount{0};
std::atomic<std::int64_t> folderSyncCount{0};
// Saved by the constructor, called by countingOpenDirectory and put back by the destructor.
sqlite3_syscall_ptr originalOpenDirectory = nullptr;

// The wrapped file: our methods first, the store VFS's own file after it.
struct CountingFile {
  // Must stay the first member: SQLite holds a sqlite3_file pointer, and realOf casts it back to
  // the wrapper.
  sqlite3_file base;
  // The real file starts right after the wrapper, in the extra room that szOsFile asks SQLite to
  // allocate.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->real(); }

int fileClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int fileRead(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return realOf(f)->pMethods->xRead(realOf(f), out, n, at);
}
int fileWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  return realOf(f)->pMethods->xWrite(realOf(f), in, n, at);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int fileSync(sqlite3_file* f, int flags) {
  // Counted before the call, so a sync that fails is counted too.
  ++fileSyncCount;
  return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int fileLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int fileUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int fileCheckReservedLock(sqlite3_file* f, int* out) {
  return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int fileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int fileSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int fileDeviceCharacteristics(sqlite3_file* f) {
  return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
int fileShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int fileShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int fileShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int fileFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return realOf(f)->pMethods->xFetch(realOf(f), at, n, out);
}
int fileUnfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
  return realOf(f)->pMethods->xUnfetch(realOf(f), at, page);
}

// Version 3 promises the shared-memory and fetch methods. The forwards call them unconditionally,
// so the real file's table must have them as well.
const sqlite3_io_methods kMethods = {
    3,           fileClose,     fileRead,   fileWrite,        fileTruncate,   fileSync,
    fileSize,    fileLock,      fileUnlock, fileCheckReservedLock, fileControl, fileSectorSize,
    fileDeviceCharacteristics,  fileShmMap, fileShmLock,      fileShmBarrier, fileShmUnmap,
    fileFetch,   fileUnfetch,
};

sqlite3_vfs* below(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* counting = reinterpret_cast<CountingFile*>(file);
  // Null methods tell SQLite there is nothing to close if the open fails.
  counting->base.pMethods = nullptr;
  const int rc = below(vfs)->xOpen(below(vfs), name, counting->real(), flags, outFlags);
  // SQLite closes a file whose methods are set even after a failed open, so the wrapper gets its
  // table exactly when the real file got one.
  if (counting->real()->pMethods != nullptr) counting->base.pMethods = &kMethods;
  return rc;
}

// The unix VFS opens a file's folder only to sync it.
int countingOpenDirectory(const char* path, int* fd) {
  ++folderSyncCount;
  return reinterpret_cast<int (*)(const char*, int*)>(originalOpenDirectory)(path, fd);
}

sqlite3_vfs countingVfs{};

}  // namespace

CountingStoreVfs::CountingStoreVfs() {
  sql::useStoreVfs(nullptr);
  sqlite3_vfs* store = sqlite3_vfs_find(sql::storeVfs());
  sqlite3_vfs* unixVfs = sqlite3_vfs_find("unix");
  if (store == nullptr || unixVfs == nullptr) throw std::runtime_error("no store VFS to count");
  // The copy keeps the store VFS's own functions for everything but opening, such as deleting and
  // checking access.
  countingVfs = *store;
  countingVfs.zName = kName;
  countingVfs.pAppData = store;
  // SQLite allocates this many bytes per file: with an 8-byte wrapper and a 120-byte real file,
  // 128.
  countingVfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + store->szOsFile;
  countingVfs.xOpen = vfsOpen;
  // The 0 registers it without making it the default VFS.
  if (sqlite3_vfs_register(&countingVfs, 0) != SQLITE_OK) throw std::runtime_error("cannot register");
  // Must be read before the replacement goes in, or the original would be lost.
  originalOpenDirectory = unixVfs->xGetSystemCall(unixVfs, "openDirectory");
  unixVfs->xSetSystemCall(unixVfs, "openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(countingOpenDirectory));
  reset();
  sql::useStoreVfs(kName);
}

CountingStoreVfs::~CountingStoreVfs() {
  // The store is turned away from the shim before the shim is unregistered.
  sql::useStoreVfs(nullptr);
  sqlite3_vfs* unixVfs = sqlite3_vfs_find("unix");
  unixVfs->xSetSystemCall(unixVfs, "openDirectory", originalOpenDirectory);
  sqlite3_vfs_unregister(&countingVfs);
}

std::int64_t CountingStoreVfs::fileSyncs() const { return fileSyncCount.load(); }
std::int64_t CountingStoreVfs::folderSyncs() const { return folderSyncCount.load(); }

void CountingStoreVfs::reset() {
  fileSyncCount = 0;
  folderSyncCount = 0;
}

}  // namespace corvadel::testing
