// Reading a backup of the note store, and checking every row of it, before
// anything of it is merged into the open store.
//
// A backup is any store file of this system, schema version 1 to 9 (the
// copies backupTo writes are version 9). LocalBackupReader::read opens it
// read-only on a connection of its own, checks its identity and integrity,
// reads every table a merge uses into memory and checks each row; the backup
// connection is closed before it returns or throws. Nothing is written to the
// backup or to the open store, so a failure here leaves both as they were.
//
// Threading: call it on the thread that owns the open store's connection.
//
// Failures, checked in this order (notes, tasks, attachments, metadata):
// std::filesystem::filesystem_error "Backup does not exist"; ArgumentError
// ("path") "Cannot restore the live database into itself"; FormatError
// "Backup identity or integrity failed", "Backup note header mismatch",
// "Invalid backup task tombstone", "Invalid backup task link", "Invalid
// backup task conflict", "Invalid backup task outbox", "Invalid backup task
// deletion queue", "Invalid backup task sync conflict", "Invalid backup task
// conflict candidate", "Invalid backup task conflict due time", "Invalid
// backup task candidate", "Multiple attachment accounts in profile" (the open
// store's own attachments), "Invalid backup attachment reference", "Invalid
// backup attachment", "Backup contains multiple attachment accounts",
// "Invalid backup attachment order", "Invalid backup metadata reference",
// "Invalid paper color". The readers of note and task records and of
// metadata rows raise their own FormatErrors, and SQLite failures (a file
// that is no database at all) pass through unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/document/local_note.h"
#include "core/store/local_task.h"
#include "core/document/note_metadata.h"
#include "core/support/sqlite.h"

namespace corvadel {

// What a merge-restore did, counting backup notes (tasks are not counted).
struct LocalRestoreResult {
  std::int64_t added = 0;           // missing notes added under their own id
  std::int64_t restoredCopies = 0;  // restored copies newly written
  std::int64_t unchanged = 0;       // identical notes, or identical copies already there

  bool operator==(const LocalRestoreResult&) const = default;
};

// One linked attachment of a backup note.
struct BackupAttachment {
  std::string attachmentId;
  std::string accountId;
  std::string filename;     // as stored, untrimmed
  std::string contentType;  // as stored, untrimmed
  std::int64_t sizeBytes = 0;
  std::string sha256;  // lowercase hexadecimal digest of `data`
  std::string data;
  std::int64_t position = 0;

  bool operator==(const BackupAttachment&) const = default;
};

// A task the backup's device had deleted.
struct BackupTaskTombstone {
  std::string taskId;
  std::string noteId;  // a backup note
  std::int64_t localRevision = 0;
  std::string deletedAt;  // the stored time text, as stored
  std::optional<LocalTask> snapshot;

  bool operator==(const BackupTaskTombstone&) const = default;
};

// A version of a task the backup kept aside beside the one it met.
struct BackupKeptTaskVersion {
  std::string taskId;
  LocalTask incoming;
  LocalTask current;
};

// A version of a task the backup held besides its own: a queued edit, a
// conflict reported by the server or a server version.
struct BackupAlternateTaskVersion {
  std::string taskId;
  LocalTask version;
};

// The checked content of one backup, held in memory.
struct LocalBackupContent {
  int schemaVersion = 0;
  // In the order the backup's notes are merged (by id).
  std::vector<LocalNote> notes;
  std::set<std::string> noteIds;
  // Notes without an entry have the default metadata.
  std::map<std::string, LocalNoteMetadata> metadata;
  // Every backup note's linked attachments, by position (empty when none).
  std::map<std::string, std::vector<BackupAttachment>> attachments;
  // Every row of the backup's tasks, deleted or not, by task id.
  std::vector<LocalTask> tasks;
  std::vector<BackupTaskTombstone> tombstones;
  // The backup's own version of each task: its task row, or the snapshot of
  // its tombstone where the tombstone has one.
  std::map<std::string, LocalTask> taskSources;
  std::vector<BackupKeptTaskVersion> keptVersions;
  std::vector<BackupAlternateTaskVersion> alternateVersions;
};

class LocalBackupReader {
 public:
  LocalBackupReader() = delete;

  // The newest schema version a backup may have.
  static constexpr int kMaxVersion = 9;

  // Reads and checks the backup at `path` for a merge into the store open on
  // `live` (whose file it must not be; its attachments and sync binding
  // decide which attachment account the backup's files must carry).
  static LocalBackupContent read(const std::filesystem::path& path, sql::Database& live);

  // The account the open store's attachments belong to: the one account its
  // stored attachments carry, else the account its file is bound to, else
  // none (any one account is then accepted). FormatError "Multiple
  // attachment accounts in profile" when its attachments carry several.
  static std::optional<std::string> storeAttachmentAccount(sql::Database& live);

 private:
  class Reading;
};

}  // namespace corvadel
