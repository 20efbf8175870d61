/*
 * Builds the request body of a queued note change, translates sync status names and holds
 * downloaded attachment bytes. A SyncAttachmentBytes points at a Storage, which either owns a
 * string or marks a range of a SpoolFile; several ranges can share one file, whose descriptor
 * closes when the last of them lets go. Reads and writes pass explicit offsets, so ranges in one
 * file do not disturb each other through a common file position.
 */
#include "core/store/sync_records.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace corvadel {

Json SyncPendingMutation::requestFor(bool noteLabels) const {
  Json body = Json::object();
  for (const auto& [key, value] : payload.items()) {
    if (!noteLabels && (key == "board" || key == "tags")) continue;
    body[key] = value;
  }
  // Set after the payload is copied, so these values win over payload entries of the same name.
  body["expected_revision"] = expectedRevision;
  body["attachment_ids"] = attachmentIds;
  return body;
}

namespace {

// An unnamed file that one or more byte ranges live in.
struct SpoolFile {
  int fd = -1;
  // Shared by all ranges in the file, which lets a range notice that another has written after it.
  std::int64_t end = 0;

  explicit SpoolFile(int descriptor) : fd(descriptor) {}
  // A copy would close the same descriptor twice.
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile() { ::close(fd); }
};

}  // namespace

struct SyncAttachmentBytes::Storage {
  std::string memory;
  std::shared_ptr<SpoolFile> file;  // null for bytes in memory
  std::int64_t offset = 0;          // where these bytes start in the file
  std::int64_t fileSize = 0;        // how many there are
};

namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// An unnamed file: O_TMPFILE where the file system has it, else a named one
// removed at once.
int openUnnamedFile(const std::filesystem::path& folder) {
  // Any failure here leads to the named file below, so the error reported is the one from that
  // second attempt.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // mkostemp replaces the X characters in place, so the string must be writable; unlink then
  // removes the name actually chosen, while the open descriptor keeps the file alive.
  std::string pattern = (folder / "corvadel-download-XXXXXX").string();
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throwErrno("Cannot create a temporary download file");
  ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

SyncAttachmentBytes::SyncAttachmentBytes() : storage_(std::make_shared<Storage>()) {}

SyncAttachmentBytes::SyncAttachmentBytes(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

SyncAttachmentBytes SyncAttachmentBytes::inMemory(std::string bytes) {
  auto storage = std::make_shared<Storage>();
  storage->memory = std::move(bytes);
  return SyncAttachmentBytes(std::move(storage));
}

SyncAttachmentBytes SyncAttachmentBytes::temporaryFile(const std::filesystem::path& folder) {
  auto storage = std::make_shared<Storage>();
  storage->file = std::make_shared<SpoolFile>(openUnnamedFile(folder));
  return SyncAttachmentBytes(std::move(storage));
}

SyncAttachmentBytes SyncAttachmentBytes::appendedTo(const SyncAttachmentBytes& spool) {
  // Bytes in memory have no file to share, so a new file in the default folder takes their place.
  if (!spool.storage_->file) return temporaryFile();
  auto storage = std::make_shared<Storage>();
  storage->file = spool.storage_->file;
  storage->offset = storage->file->end;
  return SyncAttachmentBytes(std::move(storage));
}

void SyncAttachmentBytes::append(std::string_view bytes) {
  Storage& storage = *storage_;
  if (!storage.file) {
    storage.memory.append(bytes);
    return;
  }
  SpoolFile& file = *storage.file;
  // A range can grow only while it ends where the file ends. With 100 bytes in the file, a new
  // range starts at offset 100; after it takes 20 bytes the end is 120, and the older range, which
  // stops at 100, is refused.
  if (storage.offset + storage.fileSize != file.end) {
    throw std::system_error(EINVAL, std::generic_category(), "Temporary download file moved on");
  }
  while (!bytes.empty()) {
    // pwrite may take only part of the bytes. Size, end and the remaining view all advance by what
    // was written, so they still agree if a later round throws.
    const ssize_t written =
        ::pwrite(file.fd, bytes.data(), bytes.size(), static_cast<off_t>(storage.offset + storage.fileSize));
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot write a temporary download file");
    }
    storage.fileSize += written;
    file.end += written;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::int64_t SyncAttachmentBytes::size() const {
  const Storage& storage = *storage_;
  return storage.file ? storage.fileSize : static_cast<std::int64_t>(storage.memory.size());
}

std::string SyncAttachmentBytes::read() const {
  const Storage& storage = *storage_;
  if (!storage.file) return storage.memory;
  std::string bytes(static_cast<std::size_t>(storage.fileSize), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(storage.file->fd, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(storage.offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot read a temporary download file");
    }
    // End of file before fileSize bytes were read; without this check the loop would never finish.
    if (got == 0) throw std::system_error(EIO, std::generic_category(), "Temporary download file shrank");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

namespace {

constexpr std::array<std::pair<NoteSyncStatus, std::string_view>, 4> kStatusNames = {{
    {NoteSyncStatus::savedOnDevice, "savedOnDevice"},
    {NoteSyncStatus::waitingToSync, "waitingToSync"},
    {NoteSyncStatus::synced, "synced"},
    {NoteSyncStatus::needsAttention, "needsAttention"},
}};

}  // namespace

std::string_view noteSyncStatusName(NoteSyncStatus status) {
  for (const auto& [each, name] : kStatusNames) {
    if (each == status) return name;
  }
  // The table names all four enumerators, so only a value outside the enum gets here.
  return "savedOnDevice";
}

std::optional<NoteSyncStatus> noteSyncStatusFromName(std::string_view name) {
  for (const auto& [each, text] : kStatusNames) {
    if (text == name) return each;
  }
  return std::nullopt;
}

}  // namespace corvadel
