// Reading a small file whole without trusting what stands at its path: a
// FIFO would block the reader forever and a link to a device could feed it
// without end, so only a regular file of bounded size is read.
// Synchronous and thread-safe; call it off the main thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace corvadel {

enum class FinalLink {
  follow,  // a symbolic link at the path is followed to its target
  refuse,  // a symbolic link at the path fails the open with ELOOP
};

// The outcome of readRegularFile: the bytes, or the failed step and its errno.
struct RegularFileRead {
  enum class Step { none, open, read };
  std::string bytes;
  Step failedStep = Step::none;
  // 0 on success. ENOENT (or ENOTDIR) when nothing is at the path; EISDIR
  // for a folder and EINVAL for any other entry that is no regular file
  // (checked after opening, which never waits on a FIFO); EFBIG, a read
  // failure, when the file holds more than the limit.
  int error = 0;

  explicit operator bool() const { return error == 0; }
};

RegularFileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, FinalLink link);

}  // namespace corvadel
