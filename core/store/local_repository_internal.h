// Helpers shared by the files of LocalNoteRepository; not part of its API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/local_note.h"
#include "core/support/sqlite.h"

namespace corvadel::repository_detail {

// The message of a stored JSON text that is not well-formed JSON.
inline constexpr const char* kMalformedJson = "Malformed stored JSON";
// How much of a title a copy keeps, so that a 16-unit suffix such as
// " (conflict copy)" stays within the 500-unit title limit.
inline constexpr std::size_t kCopyTitleUnits = 484;

// Whether the schema has a table of that name.
bool tableExists(sql::Database& db, std::string_view table);

// The column names of `table`, in order (empty when there is no such table).
std::vector<std::string> columnsOf(sql::Database& db, std::string_view table);

bool contains(const std::vector<std::string>& names, std::string_view name);

// A notes row read back: the payload decoded as a LocalNote record that must
// agree with the row's id, revision and update time. Throws the decoder's or
// the record's FormatError, or "Stored note header mismatch".
// The one text of an attachment id list that the store writes into the
// outbox and the accepted lists, and compares against: compact JSON.
std::string attachmentIdsText(const std::vector<std::string>& serverIds);

// The note's server revision as this device knows it (sync_note_state),
// nullopt without a row; and its writer (insert or update).
std::optional<std::int64_t> knownServerRevision(sql::Database& db, std::string_view noteId);
void setServerRevision(sql::Database& db, std::string_view noteId, std::int64_t serverRevision);

// Records the attachment list the server last accepted or sent for the note.
void setAcceptedAttachmentIds(sql::Database& db, std::string_view noteId,
                              const std::vector<std::string>& serverIds);

// Whether the note has any queued change, marked or not.
bool hasOutboxRow(sql::Database& db, std::string_view noteId);

// Writes the notes row of `note` (insert or update) as the store writes it,
// without queueing anything.
void writeNoteRow(sql::Database& db, const LocalNote& note);

// Deletes every row of one task: its queues, kept versions, conflicts,
// tombstone and the task itself.
void deleteTaskRecords(sql::Database& db, std::string_view taskId);

LocalNote decodeStoredNote(std::string_view id, std::int64_t revision, std::string_view updatedAt,
                           std::string_view payload);

}  // namespace corvadel::repository_detail
