/*
 * Replaces a file by writing a temporary one, flushing it, renaming it over the target and
 * flushing the folder. Both public functions share writeThrough and differ in how the temporary
 * file is named and whether an existing one is refused or truncated. The order matters: the bytes
 * are flushed before the rename makes them visible, and the folder last, because the new name is
 * recorded there. Failed steps surface as std::system_error through fail.
 */
#include "core/support/atomic_file.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/support/ids.h"

namespace corvadel {
namespace {

// The step is a verb phrase completing "Could not ... for <path>"; std::system_error appends the
// text for the error number.
[[noreturn]] void fail(int error, const std::string& step, const std::filesystem::path& target) {
  throw std::system_error(error, std::generic_category(),
                          "Could not " + step + " for " + target.string());
}

// Owns one descriptor, so an exception cannot leak it. Copying is disabled because two owners
// would close the same number twice; a negative value from a failed open is held but not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports close's own failure (which can carry a late
  // write error).
  int close() {
    const int rc = ::close(fd_);
    // Cleared even when close failed, or the destructor would close a number that may already
    // belong to another open file.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// A single write may accept fewer bytes than asked: if 600 of 1000 are taken, the loop continues
// with the other 400. Empty input makes no call.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& target) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write the temporary file", target);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void syncFolder(const std::filesystem::path& folder, const std::filesystem::path& target) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail(errno, "open the folder", target);
  // Some file systems cannot sync a folder at all; the rename still stands.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    fail(errno, "flush the folder", target);
  }
}

}  // namespace

namespace {

void writeThrough(const std::filesystem::path& target, const std::filesystem::path& temp,
                  std::string_view bytes, mode_t mode, int createFlags) {
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | createFlags, mode));
  if (fd.get() < 0) fail(errno, "create a temporary file", target);
  // The open stays outside the try, so when O_EXCL finds the name taken, that existing file is not
  // unlinked.
  try {
    writeAll(fd.get(), bytes, target);
    if (::fsync(fd.get()) != 0) fail(errno, "flush the temporary file", target);
    if (fd.close() != 0) fail(errno, "close the temporary file", target);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno, "replace the file", target);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  syncFolder(folder, target);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         mode_t mode) {
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // For settings.json this gives ".settings.json.<id part>.tmp". Staying in the target's folder
  // keeps the rename within one directory.
  const std::filesystem::path temp =
      folder / ("." + target.filename().string() + "." + newHexId().substr(0, 16) + ".tmp");
  writeThrough(target, temp, bytes, mode, O_EXCL);
}

void writeFileAtomicallyVia(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, mode_t mode) {
  // A fixed name may be left over from an interrupted run; O_EXCL would refuse it, so it is
  // truncated.
  writeThrough(target, temp, bytes, mode, O_TRUNC);
}

}  // namespace corvadel
