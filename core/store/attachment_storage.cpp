/*
 * Stores, lists and unlinks the files attached to a note, per account. A file lives in one table
 * and its place in the note's list in another, and adding writes both inside one savepoint.
 * Reading hashes the bytes again and compares them with the stored size and SHA-256. Removing
 * deletes the list entry and, once no entry refers to the file, stamps its row with a time while
 * keeping the bytes. The calls that reach the database check the account first.
 */
#include "core/store/attachment_storage.h"

#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/utf16.h"

namespace corvadel {

namespace {

constexpr const char* kIntegrityFailed = "Attachment integrity check failed";

bool tokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '&': case '^': case '_': case '.': case '+': case '-':
      return true;
    default:
      return false;
  }
}

bool token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!tokenChar(c)) return false;
  }
  return true;
}

}  // namespace

bool SqliteAttachmentStorage::validFilename(std::string_view filename) {
  if (!text::isValidUtf8(filename)) return false;
  if (text::trim(filename).empty()) return false;
  if (text::utf16Length(filename) > kMaxFilenameLength) return false;
  if (filename == "." || filename == "..") return false;
  // Bytes of 0x80 and above pass, so accented names are kept; the cast stops them from counting as
  // negative and below 0x20.
  for (char c : filename) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool SqliteAttachmentStorage::validContentType(std::string_view contentType) {
  if (contentType.size() > kMaxContentTypeLength) return false;
  const std::size_t slash = contentType.find('/');
  if (slash == std::string_view::npos) return false;
  // Both halves must be nonempty tokens, so a second slash is refused, and so is "text/plain;
  // charset=utf-8", whose semicolon, space and equals sign are not token characters.
  return token(contentType.substr(0, slash)) && token(contentType.substr(slash + 1));
}

std::string SqliteAttachmentStorage::_digest(std::string_view bytes) { return sha256Hex(bytes); }

const std::string& SqliteAttachmentStorage::_checkedBytes(const std::string& data, std::int64_t sizeBytes,
                                                          std::string_view sha256) {
  // The size is compared first, which spares the hash when it already differs. The result is the
  // caller's own string by reference, so it lives only as long as that string.
  if (static_cast<std::int64_t>(data.size()) != sizeBytes || _digest(data) != sha256) {
    throw FormatError(kIntegrityFailed);
  }
  return data;
}

std::string_view SqliteAttachmentStorage::_account(std::string_view account) {
  if (account.empty()) throw ArgumentError("account", "Invalid attachment account");
  return account;
}

void SqliteAttachmentStorage::putAttachment(std::string_view account, std::string_view noteId,
                                            std::string_view bytes, std::string_view filename,
                                            std::string_view contentType) {
  _account(account);
  if (bytes.empty() || static_cast<std::int64_t>(bytes.size()) > kMaxBytes) {
    throw FormatError("Attachment must be 1 byte to 10 MiB");
  }
  if (!validFilename(filename)) throw FormatError("Invalid attachment filename");
  if (!validContentType(contentType)) throw FormatError("Invalid attachment content type");
  const std::string attachmentId = "att-" + newHexId();

  sql::Database& db = *db_;
  // The input checks are done by now, so refused input does not get as far as the database.
  // release is reached only after both inserts have run; a missing note or a full list throws
  // before it.
  sql::Savepoint write(db, "attachment_write");
  {
    sql::Statement note = db.prepare("SELECT 1 FROM notes WHERE id = ?");
    note.bind(1, noteId);
    if (!note.step()) throw StateError("Note does not exist");
  }
  sql::Statement references = db.prepare(
      "SELECT COUNT(*), MAX(position) FROM note_attachments WHERE account_id = ? AND note_id = ?");
  references.bind(1, account).bind(2, noteId);
  references.step();
  if (references.columnInt64(0) >= kMaxPerNote) throw FormatError("Attachment count limit reached");
  // MAX over no rows is NULL, so the first file gets 0. Positions 0 and 2, left after removing 1,
  // give 3 next: the gap is not refilled and the order of adding holds.
  const std::int64_t position = references.isNull(1) ? 0 : references.columnInt64(1) + 1;
  // Ends the read before the inserts, one of which changes the table it looked at.
  references.reset();

  db.prepare(
        "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, "
        "size_bytes, sha256, data, orphaned_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)")
      .bind(1, account)
      .bind(2, attachmentId)
      .bind(3, noteId)
      .bind(4, filename)
      .bind(5, contentType)
      .bind(6, static_cast<std::int64_t>(bytes.size()))
      .bind(7, _digest(bytes))
      .bindBlob(8, bytes)
      .run();
  // Without this row the file would be stored but not listed, since listing joins through it.
  db.prepare(
        "INSERT INTO note_attachments (account_id, note_id, attachment_id, position) VALUES (?, ?, ?, ?)")
      .bind(1, account)
      .bind(2, noteId)
      .bind(3, attachmentId)
      .bind(4, position)
      .run();
  write.release();
}

namespace {

// The files a note lists (bound: ?1 account, ?2 note), to be ordered by position.
constexpr const char* kListedFiles =
    "SELECT a.attachment_id, a.filename, a.content_type, a.size_bytes, a.sha256, a.data "
    "FROM attachments a JOIN note_attachments r ON r.attachment_id = a.attachment_id "
    "WHERE a.account_id = ?1 AND a.note_id = ?2 AND r.account_id = ?1 AND r.note_id = ?2";

NoteAttachment listedFile(sql::Statement& query) {
  NoteAttachment file;
  file.attachmentId = query.columnText(0);
  file.filename = query.columnText(1);
  file.contentType = query.columnText(2);
  file.sizeBytes = query.columnInt64(3);
  file.data = query.columnBlob(5);
  // Column 4 is the stored hash, needed only for this check. A mismatch throws, so one damaged
  // file makes listAttachments fail as a whole and not return a shorter list.
  SqliteAttachmentStorage::_checkedBytes(file.data, file.sizeBytes, query.columnText(4));
  return file;
}

}  // namespace

std::vector<NoteAttachment> SqliteAttachmentStorage::listAttachments(std::string_view account,
                                                                     std::string_view noteId) {
  _account(account);
  sql::Statement query = db_->prepare(std::string(kListedFiles) + " ORDER BY r.position");
  query.bind(1, account).bind(2, noteId);
  std::vector<NoteAttachment> files;
  while (query.step()) files.push_back(listedFile(query));
  return files;
}

std::optional<NoteAttachment> SqliteAttachmentStorage::attachmentAt(std::string_view account,
                                                                   std::string_view noteId, std::size_t index) {
  _account(account);
  // OFFSET counts rows, not stored positions: with positions 0 and 2, index 1 finds the file at
  // position 2. An index past the end gives no row and so nullopt.
  sql::Statement query = db_->prepare(std::string(kListedFiles) + " ORDER BY r.position LIMIT 1 OFFSET ?3");
  query.bind(1, account).bind(2, noteId).bind(3, static_cast<std::int64_t>(index));
  if (!query.step()) return std::nullopt;
  return listedFile(query);
}

void SqliteAttachmentStorage::removeAttachment(std::string_view account, std::string_view noteId,
                                               std::string_view attachmentId) {
  _account(account);
  sql::Database& db = *db_;
  sql::Savepoint remove(db, "attachment_remove");
  db.prepare("DELETE FROM note_attachments WHERE account_id = ? AND note_id = ? AND attachment_id = ?")
      .bind(1, account)
      .bind(2, noteId)
      .bind(3, attachmentId)
      .run();
  // Must follow the delete, or NOT EXISTS would still find the entry and the time would not be
  // set. Ids that match nothing change no rows and raise no error here.
  db.prepare(
        "UPDATE attachments SET orphaned_at = ?1 WHERE account_id = ?2 AND note_id = ?3 AND "
        "attachment_id = ?4 AND NOT EXISTS (SELECT 1 FROM note_attachments WHERE attachment_id = ?4)")
      .bind(1, formatUtc(clock_->nowMicros()))
      .bind(2, account)
      .bind(3, noteId)
      .bind(4, attachmentId)
      .run();
  remove.release();
}

}  // namespace corvadel
