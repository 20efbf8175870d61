// Files attached to notes, kept with their bytes inside the note database.
//
// SqliteAttachmentStorage writes, lists and removes attachments over a
// connection it is handed (the note repository's own). It opens no
// transaction of its own: its writes run inside a named savepoint, so the
// caller's immediate transaction decides whether they stay. The repository
// (local_repository.h) wraps them with the queueing of the note's change.
//
// Every attachment row and every reference carries an account id that keeps
// apart the files of different sync accounts; "local" for a file never
// bound to one.
//
// Threading: like its connection, one storage belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/sqlite.h"
#include "core/support/time.h"

namespace corvadel {

// A file attached to a note, as read back from the store (its bytes already
// checked against the stored size and digest).
struct NoteAttachment {
  std::string attachmentId;
  std::string filename;
  std::string contentType;
  std::string data;
  std::int64_t sizeBytes = 0;

  bool operator==(const NoteAttachment&) const = default;
};

class SqliteAttachmentStorage {
 public:
  // Largest file, in bytes (10 MiB).
  static constexpr std::int64_t kMaxBytes = 10LL * 1024 * 1024;
  // Most references one note holds for one account.
  static constexpr int kMaxPerNote = 32;
  // Longest file name, in UTF-16 code units.
  static constexpr std::size_t kMaxFilenameLength = 255;
  // Longest content type, in code units.
  static constexpr std::size_t kMaxContentTypeLength = 100;

  // `db` and `clock` must outlive the storage.
  SqliteAttachmentStorage(sql::Database& db, const Clock& clock) : db_(&db), clock_(&clock) {}

  // Stores the file under a new "att-" id and appends it to the note's list.
  // Checks, in this order: ArgumentError("account") "Invalid attachment
  // account" for an empty account; FormatError "Attachment must be 1 byte to
  // 10 MiB", "Invalid attachment filename", "Invalid attachment content
  // type"; then, reading the file, StateError "Note does not exist" and
  // FormatError "Attachment count limit reached" (32 files already). A
  // failure leaves nothing written.
  void putAttachment(std::string_view account, std::string_view noteId, std::string_view bytes,
                     std::string_view filename, std::string_view contentType);

  // The note's files in list order. FormatError "Attachment integrity check
  // failed" when any stored file no longer matches its size or digest.
  std::vector<NoteAttachment> listAttachments(std::string_view account, std::string_view noteId);

  // The file at `index` of the note's list, or none past its end; only that
  // file's bytes are read. FormatError "Attachment integrity check failed"
  // when it no longer matches its size or digest.
  std::optional<NoteAttachment> attachmentAt(std::string_view account, std::string_view noteId, std::size_t index);

  // Drops the note's reference to the file and, when nothing references it
  // any more, marks it orphaned now (its bytes stay until pruned). A file the
  // note does not reference changes nothing.
  void removeAttachment(std::string_view account, std::string_view noteId, std::string_view attachmentId);

  // The rules every stored file name and content type follow.
  static bool validFilename(std::string_view filename);
  static bool validContentType(std::string_view contentType);

  // Lowercase hexadecimal SHA-256 of the bytes.
  static std::string _digest(std::string_view bytes);

  // `data` when it has `sizeBytes` bytes and the digest `sha256`, else
  // FormatError "Attachment integrity check failed".
  static const std::string& _checkedBytes(const std::string& data, std::int64_t sizeBytes,
                                          std::string_view sha256);

 private:
  // The account, or ArgumentError("account") for an empty one.
  static std::string_view _account(std::string_view account);

  sql::Database* db_;
  const Clock* clock_;
};

}  // namespace corvadel
