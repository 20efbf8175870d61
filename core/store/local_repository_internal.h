// Helpers shared by the files of LocalNoteRepository; not part of its API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/local_note.h"
#include "core/support/sqlite.h"

namespace corvadel::repository_detail {

// The message of a stored JSON text that is not well-formed JSON.
inline constexpr const char* kMalformedJson = "Malformed stored JSON";

// Whether the schema has a table of that name.
bool tableExists(sql::Database& db, std::string_view table);

// The column names of `table`, in order (empty when there is no such table).
std::vector<std::string> columnsOf(sql::Database& db, std::string_view table);

bool contains(const std::vector<std::string>& names, std::string_view name);

// A notes row read back: the payload decoded as a LocalNote record that must
// agree with the row's id, revision and update time. Throws the decoder's or
// the record's FormatError, or "Stored note header mismatch".
LocalNote decodeStoredNote(std::string_view id, std::int64_t revision, std::string_view updatedAt,
                           std::string_view payload);

}  // namespace corvadel::repository_detail
