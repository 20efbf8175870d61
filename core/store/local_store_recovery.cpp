/*
 * Carries a store recovery through the file system, with the disk as the record of how far it got.
 * Preparing checks the store, claims a slot, copies the live files into it and ends with
 * writeMarker; finishing checks those copies, moves the live files aside, renames the replacement
 * into place and ends with removeMarker. Callers must keep that order, since the functions test
 * only parts of it. StoreGate is held just while live files are copied or moved; RecoveryFileLock
 * and RecoveryTurn are for the caller to hold around a step.
 */
#include "core/store/local_store_recovery.h"

#include <cerrno>
#include <coroutine>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/store/store_gate.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/regular_file.h"
#include "core/support/sqlite.h"

namespace fs = std::filesystem;

namespace corvadel::store_recovery {
namespace {

constexpr const char* kInvalidMarker = "Invalid local recovery marker";
constexpr const char* kStoreChanged = "Store changed during local recovery";

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Exists as any kind of entry, a dangling symbolic link included. Failures to
// look other than "not there" are raised.
bool entryExists(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

// Appends to the file name itself, so "notes.db" and "-wal" give "notes.db-wal"; the / operator
// would make a child path. An empty suffix gives the file back.
fs::path companion(const fs::path& file, std::string_view suffix) {
  fs::path result = file;
  result += std::string(suffix);
  return result;
}

// Neither copyable nor movable, so one object owns the number; openOrThrow can still return it
// because the result is built in place. The destructor covers the exception paths and drops a
// close error, so a path that must know calls close.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes and reports the failure.
  void close(const fs::path& path) {
    // Cleared before closing, so the destructor cannot close the number again after a failure,
    // when another thread may already have been given it.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throwErrno("Could not close the file", path, errno);
  }

 private:
  int fd_;
};

FileDescriptor openOrThrow(const fs::path& path, int flags, mode_t mode = 0600) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) throwErrno("Could not open the file", path, errno);
  return FileDescriptor(fd);
}

void syncFd(const FileDescriptor& fd, const fs::path& path) {
  if (::fsync(fd.get()) != 0) throwErrno("Could not flush the file", path, errno);
}

// Flushing a file does not make its name durable. New, renamed and removed entries survive a power
// loss only once the folder holding them is flushed.
void syncFolder(const fs::path& folder) {
  FileDescriptor fd = openOrThrow(folder, O_RDONLY | O_DIRECTORY);
  syncFd(fd, folder);
  fd.close(folder);
}

void writeAll(const FileDescriptor& fd, const fs::path& path, std::string_view bytes) {
  // A write may take only part of the bytes, so the view shrinks by what was taken until nothing
  // is left. An interrupted call took nothing and is repeated.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("Could not write the file", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The marker is ours alone: a link in its place is not followed, and only a
// regular file of a size far above any real marker is read.
std::string readMarkerFile(const fs::path& path) {
  constexpr std::size_t kMaxMarkerBytes = 1 << 20;
  RegularFileRead read = readRegularFile(path, kMaxMarkerBytes, FinalLink::refuse);
  if (!read) {
    throwErrno(read.failedStep == RegularFileRead::Step::open ? "Could not open the file"
                                                              : "Could not read the file",
               path, read.error);
  }
  return std::move(read.bytes);
}

std::string fileDigest(const fs::path& path) {
  FileDescriptor fd = openOrThrow(path, O_RDONLY);
  Sha256 hasher;
  // Reads in pieces of 65536 bytes, so memory use does not grow with the store.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("Could not read the file", path, errno);
    }
    if (got == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  fd.close(path);
  return hasher.finishHex();
}

// POSIX rename silently replaces an existing target file in one step. writeMarker relies on that;
// installReplacement must not lose a file that way and therefore looks at the target first.
void renameOrThrow(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw fs::filesystem_error("Could not rename the file", from, to,
                               std::error_code(errno, std::generic_category()));
  }
}

// Pads to four digits, so 42 gives "recovery_0042". The number must not exceed 9999: with five
// digits the unsigned padding count would wrap around.
std::string slotName(int number) {
  std::string digits = std::to_string(number);
  return "recovery_" + std::string(4 - digits.size(), '0') + digits;
}

void report(const RecoveryStepObserver& observer, RecoveryStep step, std::string_view file = {}) {
  if (observer) observer(step, file);
}

}  // namespace

// ---- Paths

fs::path storeFolder(const fs::path& storePath) {
  fs::path folder = storePath.parent_path();
  // A bare "notes.db" has no parent path, and an empty path could not be opened by syncFolder.
  return folder.empty() ? fs::path(".") : folder;
}

fs::path markerPath(const fs::path& storePath) { return storeFolder(storePath) / kMarkerFileName; }

// ---- The marker

std::string markerText(std::string_view slotName) {
  Json marker = Json::object();
  marker["version"] = 1;
  marker["database"] = std::string(kStoreFileName);
  marker["directory"] = std::string(slotName);
  return writeCompact(marker);
}

// Nine prefix characters and four digits make 13, so "recovery_12345" with 14 is refused by its
// length. As only digits may follow the prefix, an accepted name holds no separator, and
// slotFromMarker's result lies directly in the store's folder.
bool isSlotName(std::string_view name) {
  constexpr std::string_view prefix = "recovery_";
  if (name.size() != prefix.size() + 4 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

fs::path slotFromMarker(const fs::path& storePath, std::string_view text) {
  const Json marker = parseJsonStrict(text, kInvalidMarker);
  if (!marker.is_object()) throw FormatError(kInvalidMarker);
  const auto version = marker.find("version");
  const auto database = marker.find("database");
  const auto directory = marker.find("directory");
  // The order of the tests matters: each field is looked up against end() before it is
  // dereferenced, and its type is checked before get. A "version" of "1" in quotes fails the type
  // test.
  const bool valid = version != marker.end() && version->is_number_integer() && *version == 1 &&
                     database != marker.end() && database->is_string() &&
                     database->get<std::string>() == storePath.filename().string() &&
                     directory != marker.end() && directory->is_string() &&
                     isSlotName(directory->get<std::string>());
  if (!valid) throw FormatError(kInvalidMarker);
  return storeFolder(storePath) / directory->get<std::string>();
}

std::optional<fs::path> pendingStoreRecoveryDirectory(const fs::path& storePath) {
  const fs::path marker = markerPath(storePath);
  // A dangling link counts as a marker here and then fails on reading, instead of passing for
  // "nothing pending".
  if (!entryExists(marker)) return std::nullopt;
  return slotFromMarker(storePath, readMarkerFile(marker));
}

void writeMarker(const fs::path& storePath, const fs::path& slot) {
  const fs::path marker = markerPath(storePath);
  fs::path temporary = marker;
  temporary += ".tmp";
  {
    FileDescriptor fd = openOrThrow(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    writeAll(fd, temporary, markerText(slot.filename().string()));
    // The text must be on disk before the rename gives it the marker's name; otherwise a crash
    // could leave a marker with missing contents. Until the rename, a crash leaves only the
    // temporary file, which O_TRUNC empties next time.
    syncFd(fd, temporary);
    fd.close(temporary);
  }
  renameOrThrow(temporary, marker);
  syncFolder(storeFolder(storePath));
}

void removeMarker(const fs::path& storePath) {
  // Removing a marker that is already gone is no error, so this can be repeated. The flush
  // afterwards keeps a power loss from bringing the marker back.
  fs::remove(markerPath(storePath));
  syncFolder(storeFolder(storePath));
}

// ---- Prepare

void checkRecoverable(const fs::path& storePath) {
  // Only the name and the presence of the store are tested, not its contents, because an
  // unreadable store is what a recovery is for.
  if (storePath.filename() != kStoreFileName || !entryExists(storePath)) {
    throw FormatError("The expected local store was not found");
  }
  // Without this, a second writeMarker would replace the first marker, and the slot it named would
  // no longer be found.
  if (entryExists(markerPath(storePath))) throw StateError("Finish the pending local recovery first");
}

fs::path createSlot(const fs::path& storePath) {
  const fs::path folder = storeFolder(storePath);
  for (int n = 1; n <= kLastSlot; ++n) {
    const fs::path slot = folder / slotName(n);
    if (entryExists(slot)) continue;
    // mkdir creates the folder or fails, so it alone decides who gets the number. The look before
    // it merely passes over numbers known to be taken.
    if (::mkdir(slot.c_str(), 0700) == 0) return slot;
    // Taken meanwhile by another process: look further.
    if (errno != EEXIST) throwErrno("Could not create the recovery folder", slot, errno);
  }
  throw StateError("No local recovery slots remain");
}

void discardUnpreparedSlot(const fs::path& storePath, const fs::path& slot) {
  // writeMarker can fail after its rename, while flushing the folder. The prepare then counts as
  // failed although the recovery is already pending, so the marker decides and not the caller's
  // error.
  if (entryExists(markerPath(storePath))) return;
  fs::remove_all(slot);
}

void verifiedCopy(const fs::path& source, const fs::path& target) {
  fs::copy_file(source, target, fs::copy_options::none);
  // The source is read a second time here, so a change made to it during the copy shows as a
  // difference as well.
  if (fileDigest(source) != fileDigest(target)) {
    throw fs::filesystem_error("Recovery copy could not be verified", std::error_code(EIO, std::generic_category()));
  }
  // Opened for writing without O_TRUNC, so the copied bytes stay; nothing is written through this
  // descriptor, it only serves the flush.
  FileDescriptor fd = openOrThrow(target, O_WRONLY | O_APPEND);
  syncFd(fd, target);
  fd.close(target);
}

void preserveOriginals(const fs::path& storePath, const fs::path& slot, const RecoveryStepObserver& observer) {
  const fs::path original = slot / kOriginalFolderName;
  fs::create_directory(original);
  // Held until the function returns. The observer therefore runs with the gate taken and must not
  // wait for the same store's gate.
  StoreGate::Exclusive gate(storePath);
  for (std::string_view suffix : kStoreFileSuffixes) {
    const fs::path live = companion(storePath, suffix);
    if (!entryExists(live)) continue;
    verifiedCopy(live, original / live.filename());
    report(observer, RecoveryStep::originalCopied, live.filename().string());
  }
  syncFolder(original);
}

// The companions are looked for twice: first to leave a file that stands alone unopened, then to
// prove that closing the database removed them.
void settleStoreFile(const fs::path& file) {
  const auto hasCompanion = [&] {
    for (std::string_view suffix : kStoreFileSuffixes) {
      // The empty suffix is the file itself, which would always count as found.
      if (!suffix.empty() && entryExists(companion(file, suffix))) return true;
    }
    return false;
  };
  if (!hasCompanion()) return;
  {
    // The last connection to close folds the log into the file and deletes
    // the log and its index; a hot journal is rolled back by the first read.
    sql::Database db = sql::Database::open(file, SQLITE_OPEN_READWRITE);
    db.setBusyTimeout(15000);
    db.prepare("SELECT count(*) FROM sqlite_master").run();
    db.prepare("PRAGMA wal_checkpoint(TRUNCATE)").run();
    db.close();
  }
  if (hasCompanion()) throw StateError(kStoreChanged);
}

// ---- Finish

void checkPreservation(const fs::path& slot) {
  const fs::path original = slot / kOriginalFolderName;
  if (!fs::is_directory(original) || !entryExists(original / kStoreFileName)) {
    throw FormatError("Original store preservation is incomplete");
  }
}

bool replacementPending(const fs::path& slot) { return entryExists(slot / kRestoredFileName); }

void installReplacement(const fs::path& storePath, const fs::path& slot, const RecoveryStepObserver& observer) {
  const fs::path folder = storeFolder(storePath);
  const fs::path moved = slot / kMovedFolderName;
  const fs::path restored = slot / kRestoredFileName;
  fs::create_directory(moved);
  StoreGate::Exclusive gate(storePath);
  for (std::string_view suffix : kStoreFileSuffixes) {
    const fs::path live = companion(storePath, suffix);
    // After an interrupted run, the files already moved are missing here and are passed over. If
    // only "notes.db" had been moved, the next run goes on with "notes.db-wal".
    if (!entryExists(live)) continue;
    const fs::path target = moved / live.filename();
    // A live file whose name is already in "moved" appeared after the first move. Renaming it
    // would overwrite the preserved one.
    if (entryExists(target)) throw StateError(kStoreChanged);
    renameOrThrow(live, target);
    report(observer, RecoveryStep::liveFileMoved, live.filename().string());
  }
  // The moved names are flushed before the replacement takes the store's path.
  syncFolder(moved);
  // Listing the replacement may have left its log beside it; the rename
  // carries the file alone.
  settleStoreFile(restored);
  // A store user outside this process may have opened the path meanwhile and
  // made a new file or log there; the rename would bury it.
  for (std::string_view suffix : kStoreFileSuffixes) {
    if (entryExists(companion(storePath, suffix))) throw StateError(kStoreChanged);
  }
  renameOrThrow(restored, storePath);
  // The rename took an entry out of the slot and put one into the store's folder, so both folders
  // need flushing.
  syncFolder(folder);
  syncFolder(slot);
  report(observer, RecoveryStep::replacementInstalled);
}

// ---- The recovery lock

RecoveryFileLock RecoveryFileLock::acquire(const fs::path& storePath) {
  const fs::path path = storeFolder(storePath) / kLockFileName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not open " + path.string());
  // flock belongs to the opened file, not to the process, so a second acquire within this process
  // is refused too while the first lock is held.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "Could not lock " + path.string());
  }
  return RecoveryFileLock(fd);
}

RecoveryFileLock::RecoveryFileLock(RecoveryFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RecoveryFileLock& RecoveryFileLock::operator=(RecoveryFileLock&& other) noexcept {
  if (this != &other) {
    // Assigning over a held lock gives that lock up, since closing its only descriptor ends it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RecoveryFileLock::~RecoveryFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

void RecoveryFileLock::release() {
  if (fd_ < 0) return;
  // Both calls are made before either failure is thrown, each with its errno saved at once, so a
  // failed unlock cannot keep the descriptor open. The lock file itself stays: deleting it could
  // let two processes lock different files under one name.
  const int fd = std::exchange(fd_, -1);
  const int unlocked = ::flock(fd, LOCK_UN);
  const int unlockError = errno;
  const int closed = ::close(fd);
  const int closeError = errno;
  if (unlocked != 0) throw std::system_error(unlockError, std::generic_category(), "Could not unlock the recovery lock");
  if (closed != 0) throw std::system_error(closeError, std::generic_category(), "Could not close the recovery lock");
}

// In-process turns.

struct RecoveryTurn::State {
  std::mutex mutex;
  // Goes from false to true once. The mutex guards it together with the waiters, so a step either
  // registers before the end or sees that the turn is over.
  bool done = false;
  std::vector<std::pair<Executor*, Continuation>> waiters;

  void complete() noexcept {
    std::vector<std::pair<Executor*, Continuation>> waiting;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      waiting.swap(waiters);
    }
    // Posted after the mutex is released, so whatever a continuation sets off can use this state
    // without deadlock. One waiter that cannot be posted does not stop the others.
    for (auto& [executor, continuation] : waiting) {
      try {
        std::move(continuation).post(*executor);
      } catch (...) {
        // The waiter's executor is gone; so is the waiter.
      }
    }
  }
};

namespace {

struct Turns {
  std::mutex mutex;
  // Holds the state of the latest step for each store, the tail of its line; earlier states live
  // on only through the turns and waiters that hold them.
  std::map<std::string, std::shared_ptr<RecoveryTurn::State>> last;
};

Turns& turns() {
  // Never destroyed, so a turn that ends during program exit still finds the map.
  static Turns* instance = new Turns();
  return *instance;
}

// Compares paths as text: "/d/./notes.db" and "/d/notes.db" share a key, while symbolic links are
// not resolved.
std::string turnKey(const fs::path& storePath) {
  std::error_code error;
  fs::path absolute = fs::absolute(storePath, error);
  if (error) absolute = storePath;
  return absolute.lexically_normal().string();
}

void forget(const std::string& key, const std::shared_ptr<RecoveryTurn::State>& state) {
  Turns& all = turns();
  std::lock_guard lock(all.mutex);
  auto found = all.last.find(key);
  // Erased only while this state is still the tail. If a later step has queued, the entry is that
  // step's and must stay for the one after it.
  if (found != all.last.end() && found->second == state) all.last.erase(found);
}

class TurnAwaiter {
 public:
  TurnAwaiter(Executor& executor, std::shared_ptr<RecoveryTurn::State> previous)
      : executor_(&executor), previous_(std::move(previous)) {}
  // The real test is in await_suspend, under the mutex; returning false there resumes the step at
  // once when the previous turn has already ended.
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> handle) {
    std::lock_guard lock(previous_->mutex);
    if (previous_->done) return false;
    previous_->waiters.emplace_back(executor_, Continuation::capture(handle));
    return true;
  }
  void await_resume() const noexcept {}

 private:
  Executor* executor_;
  std::shared_ptr<RecoveryTurn::State> previous_;
};

// Ends a turn that never reached its step (the waiting chain was dropped).
struct TurnReleaser {
  std::string key;
  std::shared_ptr<RecoveryTurn::State> state;
  bool handedOver = false;
  ~TurnReleaser() {
    if (handedOver) return;
    // A step that arrives between these two calls finds a finished state and does not wait.
    state->complete();
    forget(key, state);
  }
};

}  // namespace

RecoveryTurn::RecoveryTurn(std::string key, std::shared_ptr<State> state)
    : key_(std::move(key)), state_(std::move(state)) {}

Task<RecoveryTurn> RecoveryTurn::wait(Executor& executor, fs::path storePath) {
  TurnReleaser mine;
  mine.key = turnKey(storePath);
  mine.state = std::make_shared<State>();
  std::shared_ptr<State> previous;
  {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    auto& slot = all.last[mine.key];
    // The place in line is taken here, under the map's lock. Step A finds null and goes ahead, B
    // receives A's state and C receives B's, so each state has at most one successor. The lock is
    // dropped before the coroutine may suspend.
    previous = std::exchange(slot, mine.state);
  }
  if (previous) {
    TurnAwaiter waitForPrevious(executor, std::move(previous));
    co_await waitForPrevious;
  }
  // From here the RecoveryTurn ends the state. Were the flag left false, the end of this coroutine
  // would let the next step start while this one is still running.
  mine.handedOver = true;
  RecoveryTurn turn(mine.key, mine.state);
  co_return std::move(turn);
}

RecoveryTurn& RecoveryTurn::operator=(RecoveryTurn&& other) noexcept {
  if (this != &other) {
    // The turn held so far must end first; overwriting its state would leave the next step waiting
    // for good.
    finish();
    key_ = std::move(other.key_);
    state_ = std::move(other.state_);
  }
  return *this;
}

RecoveryTurn::~RecoveryTurn() { finish(); }

void RecoveryTurn::finish() noexcept {
  if (!state_) return;
  // Emptying the member first makes a second call, and the destructor after an explicit finish or
  // a move, do nothing.
  std::shared_ptr<State> state = std::move(state_);
  state_.reset();
  state->complete();
  forget(key_, state);
}

}  // namespace corvadel::store_recovery
