// Helpers shared by the task files of LocalNoteRepository (edits, the sync
// queues, change pages and snapshots); not part of its API. Each runs inside
// the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/local_task.h"
#include "core/support/json.h"
#include "core/support/sqlite.h"

namespace corvadel::task_sync_detail {

// An integer JSON value that fits int64; booleans and numbers with a
// fraction or an exponent are not integers.
std::optional<std::int64_t> jsonInt64(const Json* value);

// The value under `key` of an object, nullptr when absent or when `object`
// is no object; and the same for a text value.
const Json* jsonMember(const Json& object, const char* key);
const std::string* jsonText(const Json& object, const char* key);

// Whether `sql`, with `key` bound to its one parameter, yields a row.
bool rowExists(sql::Database& db, const char* sql, std::string_view key);

// The task's due time in its canonical text, or NULL.
std::optional<std::string> taskDueText(const LocalTask& task);

// Keeps a version that did not win beside the one that stands, once per
// triple.
void keepTaskLocalConflict(sql::Database& db, std::string_view taskId, std::string_view incoming,
                           std::string_view current);

// Keeps a server version of the task beside the local one, once per revision.
void keepTaskRemoteCandidate(sql::Database& db, std::string_view taskId, std::int64_t revision,
                             const Json& payload);

// Makes the "tasks" row the server's version `task` (its note id unchanged
// for an existing row, local revision one higher, or 1 for a new row), then
// drops the server versions it makes stale.
void writeServerTask(sql::Database& db, const LocalTask& task);

// Once the row stands on a server revision with nothing of its own queued,
// the server versions kept at or below that revision are stale: kept, they
// would hold back a later deletion for good and show up in its review.
void dropStaleTaskCandidates(sql::Database& db, std::string_view taskId, std::int64_t serverRevision);

}  // namespace corvadel::task_sync_detail
