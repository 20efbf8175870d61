// One stored note: its document with the note's id, title, revision and the
// time of its last save. Its JSON form is the record kept in the note database.
//
// Immutable value; the builder and `fromJson` throw `FormatError` with a fixed
// message and never half-build. `==` agrees with comparing compact JSON texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/document.h"
#include "core/support/json.h"

namespace corvadel {

class LocalNote {
 public:
  // Longest title, in UTF-16 code units.
  static constexpr std::size_t kMaxTitleLength = 500;

  // `id` must not be blank after trimming white space (it is kept as given);
  // `title` may be empty, is not trimmed and holds at most kMaxTitleLength
  // code units; `revision` is 0 for a note never saved, then one more per
  // save, never negative and below the int64 maximum (a note there could not
  // be saved again without wrapping); `updatedAt` (microseconds since the epoch, UTC) is
  // absent exactly when `revision` is 0 and, when present, lies in the years
  // 0000 to 9999 (it has a text form). Otherwise "Invalid local note header".
  LocalNote(std::string id, std::string title, NoteDocument document, std::int64_t revision = 0,
            std::optional<std::int64_t> updatedAt = std::nullopt);

  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }
  const NoteDocument& document() const { return document_; }
  std::int64_t revision() const { return revision_; }
  std::optional<std::int64_t> updatedAt() const { return updatedAt_; }

  // The stored record, exactly seven keys in this order: "format"
  // ("corvadel-local-note"), "version" (1), "id", "title", "document" (the
  // document object), "revision", "updatedAt" (canonical UTC text, or null when
  // the revision is 0).
  Json toJson() const;

  // Strict reader, checks in this order: an object with exactly the seven
  // keys, the right format and version, text id and title, an integer revision
  // and a null or text "updatedAt", else "Unsupported local note record"; a
  // text "updatedAt" that is not an ISO 8601 date-time with "Z" or a numeric
  // offset gives "Invalid note timestamp"; then the document with its own
  // messages; then the builder's check.
  static LocalNote fromJson(const Json& value);
  // The same reader on a stored record's text, read in place: what
  // fromJson(parseJsonStrict(text, malformedMessage, surrogates)) gives,
  // without building the tree.
  static LocalNote fromText(std::string_view text, const std::string& malformedMessage,
                            LoneSurrogates surrogates = LoneSurrogates::refuse);

  bool operator==(const LocalNote&) const = default;

 private:
  std::string id_;
  std::string title_;
  NoteDocument document_;
  std::int64_t revision_;
  std::optional<std::int64_t> updatedAt_;
};

}  // namespace corvadel
