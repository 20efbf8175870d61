/*
 * Keeps the repository's hold on its SQLite connection and supplies the lower-level helpers for
 * attachment ids, schema lookups and decoding stored notes. A null db_ is the only mark of a
 * closed repository: close() empties it, and db() throws from then on. Attachment ids may be
 * stored in two spellings, and _attachmentIdsFor passes each one through _serverAttachmentId so
 * that its callers see one form.
 */
#include "core/store/local_repository.h"

#include "core/store/local_repository_internal.h"
#include "core/support/ids.h"
#include "core/support/json.h"

namespace corvadel {

using repository_detail::kMalformedJson;

LocalNoteRepository::LocalNoteRepository(std::unique_ptr<sql::Database> db, const Clock& clock)
    : db_(std::move(db)), clock_(&clock) {}

// Moving leaves the source with a null db_, so it then behaves as a closed repository.
LocalNoteRepository::LocalNoteRepository(LocalNoteRepository&&) noexcept = default;
LocalNoteRepository& LocalNoteRepository::operator=(LocalNoteRepository&&) noexcept = default;
LocalNoteRepository::~LocalNoteRepository() = default;

void LocalNoteRepository::close() {
  if (!db_) return;
  // db_ is emptied before the connection is closed, so the repository counts as closed even if
  // close() throws.
  std::unique_ptr<sql::Database> db = std::move(db_);
  db->close();
}

sql::Database& LocalNoteRepository::db() const {
  if (!db_) throw StateError("Note repository is closed");
  return *db_;
}

std::string LocalNoteRepository::_newMutationId() { return newUuidV4(); }

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool allLowerHex(std::string_view text) {
  for (char c : text) {
    if (!isLowerHex(c)) return false;
  }
  return true;
}

std::string groupedUuid(std::string_view digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // These count digits, not output positions: with the hyphens already added, they land at 8,
    // 13, 18 and 23, where _canonicalAttachmentId expects them.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

bool LocalNoteRepository::_canonicalAttachmentId(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphenAt = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenAt ? id[i] != '-' : !isLowerHex(id[i])) return false;
  }
  return true;
}

bool LocalNoteRepository::_legacyAttachmentId(std::string_view id) {
  // Both forms are 36 characters long (4 + 32 here), but no id passes both checks, since "t" is
  // not a hexadecimal digit.
  return id.size() == 36 && id.substr(0, 4) == "att-" && allLowerHex(id.substr(4));
}

std::string LocalNoteRepository::_serverAttachmentId(std::string_view id) {
  if (_canonicalAttachmentId(id)) return std::string(id);
  if (_legacyAttachmentId(id)) return groupedUuid(id.substr(4));
  throw FormatError("Invalid attachment ID");
}

std::vector<std::string> LocalNoteRepository::_attachmentIdsFor(sql::Database& db,
                                                                std::string_view noteId) {
  // One malformed stored id throws and fails the whole list, rather than being skipped.
  sql::Statement query =
      db.prepare("SELECT attachment_id FROM note_attachments WHERE note_id = ? ORDER BY position");
  query.bind(1, noteId);
  std::vector<std::string> ids;
  while (query.step()) ids.push_back(_serverAttachmentId(query.columnText(0)));
  return ids;
}

namespace repository_detail {

bool tableExists(sql::Database& db, std::string_view table) { return db.hasTable(std::string(table)); }

std::vector<std::string> columnsOf(sql::Database& db, std::string_view table) {
  sql::Statement query = db.prepare("SELECT name FROM pragma_table_info(?)");
  query.bind(1, table);
  std::vector<std::string> names;
  while (query.step()) names.push_back(query.columnText(0));
  return names;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& each : names) {
    if (each == name) return true;
  }
  return false;
}

LocalNote decodeStoredNote(std::string_view id, std::int64_t revision, std::string_view updatedAt,
                           std::string_view payload) {
  LocalNote note = LocalNote::fromText(payload, kMalformedJson, LoneSurrogates::replace);
  // The missing-time test must precede the dereference. Times are compared as text, so a row whose
  // text differs from formatUtc's spelling is refused even for the same instant.
  if (note.id() != id || note.revision() != revision || !note.updatedAt() ||
      formatUtc(*note.updatedAt()) != updatedAt) {
    throw FormatError("Stored note header mismatch");
  }
  return note;
}

}  // namespace repository_detail

}  // namespace corvadel
