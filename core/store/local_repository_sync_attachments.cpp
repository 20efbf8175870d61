// The remote attachment cache: files that arrive with server versions of
// notes, checked before they are stored, reused only when byte for byte the
// same, listed when a version is applied and kept unlisted while a version
// waits beside the note.
#include <set>

#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/support/ids.h"

namespace corvadel {

namespace {

constexpr const char* kInvalidDownload = "Invalid downloaded attachment";
constexpr const char* kInvalidReferences = "Invalid remote attachment references";

}  // namespace

// Stores one downloaded file for the note, or finds it already stored, and returns the id its row
// has. That can be a local form of `download.attachmentId`, so a caller that links the file must
// use the returned id. No transaction is opened here; undoing a half-stored page is left to the
// caller.
std::string LocalNoteRepository::_cacheRemoteAttachment(std::string_view noteId,
                                                        const SyncDownloadedAttachment& download) {
  // The size is checked before the bytes are loaded, from 1 to `kMaxBytes` inclusive, so an empty
  // or oversized download is refused without reading it.
  const std::int64_t size = download.bytes.size();
  if (!_canonicalAttachmentId(download.attachmentId) || size < 1 || size > SqliteAttachmentStorage::kMaxBytes ||
      !SqliteAttachmentStorage::validFilename(download.filename) ||
      !SqliteAttachmentStorage::validContentType(download.contentType)) {
    throw FormatError(kInvalidDownload);
  }
  // Read only now, so that one download at a time is in memory.
  const std::string bytes = download.bytes.read();
  // The digest is compared as text, so the right digest in upper-case hex is refused too.
  if (static_cast<std::int64_t>(bytes.size()) != size || sha256Hex(bytes) != download.sha256) {
    throw FormatError(kInvalidDownload);
  }

  sql::Database& database = db();
  const std::string account = attachmentAccount();
  std::vector<std::string> sameIdentity;
  {
    // Each stored id is turned into its server form in code, because an SQL match on the server id
    // would miss a file saved here under its local id.
    sql::Statement rows =
        database.prepare("SELECT attachment_id FROM attachments WHERE account_id = ? AND note_id = ?");
    rows.bind(1, account).bind(2, noteId);
    while (rows.step()) {
      std::string id = rows.columnText(0);
      if ((_canonicalAttachmentId(id) || _legacyAttachmentId(id)) &&
          _serverAttachmentId(id) == download.attachmentId) {
        sameIdentity.push_back(std::move(id));
      }
    }
  }
  if (sameIdentity.size() > 1) throw FormatError("Duplicate local attachment identity");
  if (sameIdentity.size() == 1) {
    sql::Statement stored = database.prepare(
        "SELECT filename, content_type, size_bytes, sha256, data FROM attachments WHERE attachment_id = ?");
    stored.bind(1, sameIdentity.front());
    stored.step();
    const std::string data = stored.columnBlob(4);
    // The stored bytes are measured and hashed again, besides the recorded size and digest, so a
    // row whose data changed after it was written is refused rather than reused.
    const bool same = stored.columnText(0) == download.filename && stored.columnText(1) == download.contentType &&
                      stored.columnInt64(2) == size && stored.columnText(3) == download.sha256 &&
                      static_cast<std::int64_t>(data.size()) == size && sha256Hex(data) == download.sha256;
    if (!same) throw FormatError("Remote attachment identity changed");
    return sameIdentity.front();
  }

  {
    // Searched by id alone, without account or note: this note's own rows were ruled out above, so
    // a hit belongs elsewhere.
    sql::Statement anywhere = database.prepare("SELECT 1 FROM attachments WHERE attachment_id = ?");
    anywhere.bind(1, download.attachmentId);
    if (anywhere.step()) throw FormatError("Attachment ID belongs to another note");
  }
  // A new file starts with `orphaned_at` set, because nothing lists it yet.
  // `_linkRemoteAttachments` clears the mark once the link exists; for a version kept aside it
  // stays.
  database
      .prepare(
          "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, size_bytes, "
          "sha256, data, orphaned_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, account)
      .bind(2, download.attachmentId)
      .bind(3, noteId)
      .bind(4, download.filename)
      .bind(5, download.contentType)
      .bind(6, size)
      .bind(7, download.sha256)
      .bindBlob(8, bytes)
      .bind(9, formatUtc(clock().nowMicros()))
      .run();
  return download.attachmentId;
}

// Stores the files a version names without touching `note_attachments`. A payload that is no
// object, or has no `attachment_ids`, counts as having no files. The whole list is checked before
// the first file is stored.
void LocalNoteRepository::_cacheRemoteReferences(std::string_view noteId, const Json& payload,
                                                 const SyncDownloads& downloads) {
  std::vector<std::string> ids;
  if (payload.is_object() && payload.contains("attachment_ids")) {
    const Json& list = payload["attachment_ids"];
    if (!list.is_array() || list.size() > static_cast<std::size_t>(SqliteAttachmentStorage::kMaxPerNote)) {
      throw FormatError(kInvalidReferences);
    }
    for (const Json& id : list) {
      if (!id.is_string() || !_canonicalAttachmentId(id.get_ref<const std::string&>())) {
        throw FormatError(kInvalidReferences);
      }
      ids.push_back(id.get<std::string>());
    }
  }
  if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size()) {
    throw FormatError("Duplicate remote attachment references");
  }
  for (const std::string& id : ids) {
    const auto found = downloads.find(id);
    if (found == downloads.end()) throw FormatError("Missing remote attachment bytes");
    // Stored under the id it carries, so it must carry the one it is filed under.
    if (found->second.attachmentId != id) throw FormatError(kInvalidDownload);
    _cacheRemoteAttachment(noteId, found->second);
  }
}

// Makes the note's list equal to `attachmentIds`, in that order. The files are stored before the
// old links go, and the ids that end up in the links are those `_cacheRemoteAttachment` returned.
void LocalNoteRepository::_linkRemoteAttachments(std::string_view noteId,
                                                 const std::vector<std::string>& attachmentIds,
                                                 const SyncDownloads& downloads) {
  for (const std::string& id : attachmentIds) {
    if (!_canonicalAttachmentId(id)) throw FormatError("Invalid remote attachment IDs");
  }
  if (std::set<std::string>(attachmentIds.begin(), attachmentIds.end()).size() != attachmentIds.size()) {
    throw FormatError("Invalid remote attachment IDs");
  }
  std::vector<std::string> localIds;
  for (const std::string& id : attachmentIds) {
    const auto found = downloads.find(id);
    if (found == downloads.end() || found->second.attachmentId != id) throw FormatError(kInvalidDownload);
    localIds.push_back(_cacheRemoteAttachment(noteId, found->second));
  }

  sql::Database& database = db();
  const std::string account = attachmentAccount();
  database.prepare("DELETE FROM note_attachments WHERE note_id = ?").bind(1, noteId).run();
  sql::Statement link = database.prepare(
      "INSERT INTO note_attachments (account_id, note_id, attachment_id, position) VALUES (?, ?, ?, ?)");
  sql::Statement listed = database.prepare("UPDATE attachments SET orphaned_at = NULL WHERE attachment_id = ?");
  for (std::size_t position = 0; position < localIds.size(); ++position) {
    link.bind(1, account).bind(2, noteId).bind(3, localIds[position]).bind(4, static_cast<std::int64_t>(position));
    link.run();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    link.reset();
    listed.bind(1, localIds[position]);
    listed.run();
    listed.reset();
  }
  // Runs after the new links are in, or the listed files would be marked as well. Files already
  // marked keep their earlier time, because only rows with a null `orphaned_at` are touched.
  database
      .prepare(
          "UPDATE attachments SET orphaned_at = ?1 WHERE account_id = ?2 AND note_id = ?3 AND orphaned_at IS NULL "
          "AND NOT EXISTS (SELECT 1 FROM note_attachments r WHERE r.attachment_id = attachments.attachment_id)")
      .bind(1, formatUtc(clock().nowMicros()))
      .bind(2, account)
      .bind(3, noteId)
      .run();
  // The server's ids are recorded here, not the local ones, since `settledSyncStatus` later
  // compares this text with ids in server form.
  repository_detail::setAcceptedAttachmentIds(database, noteId, attachmentIds);
}

// Wraps files already stored as downloads, so that a kept version can go through
// `_linkRemoteAttachments` and its checks without being fetched again.
SyncDownloads LocalNoteRepository::_cachedAttachments(std::string_view noteId,
                                                     const std::vector<std::string>& attachmentIds) {
  SyncDownloads downloads;
  for (const std::string& id : attachmentIds) {
    NoteAttachment file = attachmentForUpload(noteId, id);
    SyncDownloadedAttachment entry;
    entry.attachmentId = id;
    entry.filename = std::move(file.filename);
    entry.contentType = std::move(file.contentType);
    // Hashed before the next line moves the data away.
    entry.sha256 = sha256Hex(file.data);
    entry.bytes = SyncAttachmentBytes::inMemory(std::move(file.data));
    downloads.insert_or_assign(id, std::move(entry));
  }
  return downloads;
}

}  // namespace corvadel
