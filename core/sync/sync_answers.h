// Reading the sync server's JSON answers: the checks every pass makes on a
// member before it trusts it. Internal to the sync client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/errors.h"
#include "core/support/json.h"
#include "core/sync/sync_errors.h"

namespace corvadel::sync::answers {

// The member `key` of `object`, or nullptr when `object` is no map or lacks it.
inline const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

inline bool isText(const Json* value) { return value != nullptr && value->is_string(); }
inline bool isInteger(const Json* value) { return value != nullptr && value->is_number_integer(); }
inline bool isMap(const Json* value) { return value != nullptr && value->is_object(); }
inline bool isTextEqual(const Json* value, std::string_view text) {
  return isText(value) && value->get_ref<const std::string&>() == text;
}

// Whether the server answered 404 (the envelope's "Sync request failed (404)").
inline bool says404(const HttpError& error) {
  return std::string_view(error.what()).find("(404)") != std::string_view::npos;
}

// A page of a change feed that passed the checks every pull makes before
// anything of it is applied.
struct CheckedPage {
  std::vector<Json> entries;
  std::string nextCursor;
  bool hasMore = false;
};

// What each feed calls the page, an entry and a page that does not advance.
struct PageMessages {
  const char* page;
  const char* entry;
  const char* notAdvancing;
};

// "changes" a list of maps, "next_cursor" a text and "has_more" a boolean;
// a page announcing more must hold entries and move past `cursor` (the one
// sent; any text moves past none). FormatError with `messages` otherwise.
inline CheckedPage checkPage(const Json& page, const std::optional<std::string>& cursor,
                             const PageMessages& messages) {
  const Json* changes = member(page, "changes");
  const Json* nextCursor = member(page, "next_cursor");
  const Json* hasMore = member(page, "has_more");
  if (changes == nullptr || !changes->is_array() || !isText(nextCursor) || hasMore == nullptr ||
      !hasMore->is_boolean()) {
    throw FormatError(messages.page);
  }
  CheckedPage checked;
  checked.entries.reserve(changes->size());
  for (const Json& entry : *changes) {
    if (!entry.is_object()) throw FormatError(messages.entry);
    checked.entries.push_back(entry);
  }
  checked.hasMore = hasMore->get<bool>();
  checked.nextCursor = nextCursor->get<std::string>();
  if (checked.hasMore && (checked.entries.empty() || (cursor && checked.nextCursor == *cursor))) {
    throw FormatError(messages.notAdvancing);
  }
  return checked;
}

}  // namespace corvadel::sync::answers
