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
  body["expected_revision"] = expectedRevision;
  body["attachment_ids"] = attachmentIds;
  return body;
}

struct SyncAttachmentBytes::Storage {
  std::string memory;
  int fd = -1;
  std::int64_t fileSize = 0;

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// An unnamed file: O_TMPFILE where the file system has it, else a named one
// removed at once.
int openUnnamedFile(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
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
  storage->fd = openUnnamedFile(folder);
  return SyncAttachmentBytes(std::move(storage));
}

void SyncAttachmentBytes::append(std::string_view bytes) {
  Storage& storage = *storage_;
  if (storage.fd < 0) {
    storage.memory.append(bytes);
    return;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(storage.fd, bytes.data(), bytes.size(), storage.fileSize);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot write a temporary download file");
    }
    storage.fileSize += written;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::int64_t SyncAttachmentBytes::size() const {
  const Storage& storage = *storage_;
  return storage.fd < 0 ? static_cast<std::int64_t>(storage.memory.size()) : storage.fileSize;
}

std::string SyncAttachmentBytes::read() const {
  const Storage& storage = *storage_;
  if (storage.fd < 0) return storage.memory;
  std::string bytes(static_cast<std::size_t>(storage.fileSize), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(storage.fd, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot read a temporary download file");
    }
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
  return "savedOnDevice";
}

std::optional<NoteSyncStatus> noteSyncStatusFromName(std::string_view name) {
  for (const auto& [each, text] : kStatusNames) {
    if (text == name) return each;
  }
  return std::nullopt;
}

}  // namespace corvadel
