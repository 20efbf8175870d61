// The records the note store and the sync client hand each other: the next
// queued note change, the counts and cursor that end a pass, and the
// attachments downloaded with a page of server changes.
//
// Plain values; a SyncAttachmentBytes may be copied freely and its copies
// share one buffer or one temporary file. Safe to hand from one thread to
// another, not to use from two at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.h"
#include "core/document/note_metadata.h"
#include "core/store/note_sync_status.h"
#include "core/support/json.h"

namespace corvadel {

// The oldest queued change of one note that may be sent now, as
// LocalNoteRepository::nextSyncMutation hands it out.
struct SyncPendingMutation {
  std::string mutationId;
  std::string noteId;
  Json payload = Json::object();  // the queued snapshot, keys in the writer's order
  std::int64_t expectedRevision = 0;  // the server revision the change is based on
  std::vector<std::string> attachmentIds;  // server form, in note order

  // The body of the mutation request: the payload's entries in order, "board"
  // and "tags" left out unless the account keeps labels, then
  // "expected_revision" and "attachment_ids".
  Json requestFor(bool noteLabels) const;

  bool operator==(const SyncPendingMutation&) const = default;
};

// The store's note sync counts and cursor.
struct SyncSnapshot {
  std::int64_t pending = 0;     // queued changes without a conflict mark
  std::int64_t conflicted = 0;  // notes with a marked change, a server version kept aside or a conflict event
  std::optional<std::string> cursor;  // absent without a binding or before the first page

  bool operator==(const SyncSnapshot&) const = default;
};

// The bytes of one downloaded attachment, held in memory or in a temporary
// file that has no name on disk (it disappears with the last copy, also when
// the process dies), so that a page's downloads need not sit in memory
// together. Reading never changes what is held.
class SyncAttachmentBytes {
 public:
  // Empty bytes in memory.
  SyncAttachmentBytes();
  static SyncAttachmentBytes inMemory(std::string bytes);
  // A new, empty unnamed file in `folder`, filled by `append`. Throws
  // std::system_error when the file cannot be made.
  static SyncAttachmentBytes temporaryFile(
      const std::filesystem::path& folder = std::filesystem::temp_directory_path());

  // Bytes that start where `spool`'s file ends now, in the same file: the
  // downloads of one page share one descriptor, however many files it names.
  // Only the newest bytes of a spool may still be appended to.
  static SyncAttachmentBytes appendedTo(const SyncAttachmentBytes& spool);

  // Adds bytes at the end. Throws std::system_error on a failed write.
  void append(std::string_view bytes);
  // The number of bytes held, without reading them.
  std::int64_t size() const;
  // Every byte held. Throws std::system_error on a failed read.
  std::string read() const;

 private:
  struct Storage;
  explicit SyncAttachmentBytes(std::shared_ptr<Storage> storage);
  std::shared_ptr<Storage> storage_;
};

// One attachment downloaded with a page, keyed by its id in SyncDownloads.
struct SyncDownloadedAttachment {
  std::string attachmentId;  // server form, as requested
  std::string filename;
  std::string contentType;
  SyncAttachmentBytes bytes;
  std::string sha256;  // the digest the server announced, lowercase hexadecimal
};

// A page's downloads by attachment id (server form).
using SyncDownloads = std::map<std::string, SyncDownloadedAttachment>;

// One side of a note conflict: a version's title, body, metadata (for a
// server version only its colour, status and status time) and attachment
// ids in server form, in note order.
struct SyncConflictVersion {
  std::string title;
  NoteDocument document;
  LocalNoteMetadata metadata;
  std::vector<std::string> attachmentIds;

  bool operator==(const SyncConflictVersion&) const = default;
};

std::string_view noteSyncStatusName(NoteSyncStatus status);
// The status of that very name; nullopt for any other text.
std::optional<NoteSyncStatus> noteSyncStatusFromName(std::string_view name);

// One open note conflict as the windows review it.
struct SyncConflictReview {
  std::string conflictId;
  std::string noteId;
  // A queued change of this device carries the conflict: the refused edit is
  // this device's.
  bool ownChangeQueued = false;
  // This device's note when ownChangeQueued, else the other device's edit.
  SyncConflictVersion refusedVersion;
  // The server's version as far as known here (its newest kept version, when
  // ownChangeQueued), else this device's note; absent when unknown or gone.
  std::optional<SyncConflictVersion> acceptedVersion;
  // ownChangeQueued and the server deleted the note forever.
  bool serverPurged = false;
  // The stored note's revision when listed; absent when the note is gone.
  // A merge names it so that one planned against an older text is refused.
  std::optional<std::int64_t> localRevision;

  // Own conflict, not purged, the server's version known, and both versions
  // listing the same attachment ids in the same order.
  bool canMerge() const {
    return ownChangeQueued && !serverPurged && acceptedVersion &&
           acceptedVersion->attachmentIds == refusedVersion.attachmentIds;
  }

  bool operator==(const SyncConflictReview&) const = default;
};

// A conflict settled here whose settlement the server has not been told yet.
struct SyncConflictResolution {
  std::string conflictId;
  std::string resolution;  // "kept_both" or "merged"

  bool operator==(const SyncConflictResolution&) const = default;
};

}  // namespace corvadel
