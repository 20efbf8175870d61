#include "core/support/regular_file.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvadel {

namespace {

RegularFileRead failed(RegularFileRead::Step step, int error) {
  RegularFileRead result;
  result.failedStep = step;
  result.error = error;
  return result;
}

}  // namespace

RegularFileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, FinalLink link) {
  using Step = RegularFileRead::Step;
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; it changes nothing for a regular file.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return failed(Step::open, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat status {};
  if (::fstat(fd, &status) != 0) return failed(Step::open, errno);
  if (!S_ISREG(status.st_mode)) return failed(Step::open, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
    return failed(Step::read, EFBIG);
  }

  RegularFileRead result;
  result.bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(Step::read, errno);
    }
    if (got == 0) break;
    // The file may have grown since it was measured.
    if (result.bytes.size() + static_cast<std::size_t>(got) > maxBytes) return failed(Step::read, EFBIG);
    result.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return result;
}

}  // namespace corvadel
