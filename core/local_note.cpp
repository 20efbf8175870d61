/*
 * Turns a note into a JSON record and back, with the header rules kept in the constructor so that
 * built and read notes meet the same checks. Reading goes in a fixed order: key set, value types,
 * time, document, and last the header. The first failure decides the message, so moving a step
 * changes which error a record with several faults gives.
 */
#include "core/local_note.h"

#include <limits>

#include "core/support/errors.h"
#include "core/support/time.h"
#include "core/support/utf16.h"

namespace corvadel {
namespace {

constexpr const char* kBadRecord = "Unsupported local note record";
constexpr const char* kBadTimestamp = "Invalid note timestamp";
constexpr const char* kBadHeader = "Invalid local note header";

constexpr std::string_view kNoteFormat = "corvadel-local-note";
constexpr std::array<std::string_view, 7> kRecordKeys = {"format",   "version",  "id",       "title",
                                                         "document", "revision", "updatedAt"};

// Without this bound, 18446744073709551615 would convert to -1 as a signed value and be refused as
// a bad header instead of a bad record.
bool isInt64(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

}  // namespace

LocalNote::LocalNote(std::string id, std::string title, NoteDocument document, std::int64_t revision,
                     std::optional<std::int64_t> updatedAt)
    : id_(std::move(id)),
      title_(std::move(title)),
      document_(std::move(document)),
      revision_(revision),
      updatedAt_(updatedAt) {
  bool idOk = text::isValidUtf8(id_) && !std::string(text::trim(id_)).empty();
  bool titleOk = text::isValidUtf8(title_) && text::utf16Length(title_) <= kMaxTitleLength;
  // Revision 0 must come without a time and a higher revision must have one. A time of 0 counts as
  // present, because has_value is asked and not the number.
  if (!idOk || !titleOk || revision_ < 0 || updatedAt_.has_value() != (revision_ != 0)) {
    throw FormatError(kBadHeader);
  }
}

Json LocalNote::toJson() const {
  Json record = Json::object();
  record["format"] = std::string(kNoteFormat);
  record["version"] = 1;
  record["id"] = id_;
  record["title"] = title_;
  record["document"] = document_.toJson();
  record["revision"] = revision_;
  record["updatedAt"] = updatedAt_ ? Json(formatUtc(*updatedAt_)) : Json(nullptr);
  return record;
}

LocalNote LocalNote::fromJson(const Json& value) {
  // Equal size plus the presence of each listed key rules out extra keys, so the loop need not
  // look for unknown names.
  if (!value.is_object() || value.size() != kRecordKeys.size()) throw FormatError(kBadRecord);
  for (std::string_view key : kRecordKeys) {
    if (!value.contains(key)) throw FormatError(kBadRecord);
  }
  const Json& format = value.at("format");
  const Json& version = value.at("version");
  const Json& id = value.at("id");
  const Json& title = value.at("title");
  const Json& revision = value.at("revision");
  const Json& updatedAt = value.at("updatedAt");
  // Types are tested before values are read, left to right, so get_ref and get run only on a
  // matching type.
  if (!format.is_string() || format.get_ref<const std::string&>() != kNoteFormat ||
      !version.is_number_integer() || version.get<std::int64_t>() != 1 || !id.is_string() ||
      !title.is_string() || !isInt64(revision) || !(updatedAt.is_null() || updatedAt.is_string())) {
    throw FormatError(kBadRecord);
  }
  std::optional<std::int64_t> time;
  if (updatedAt.is_string()) {
    time = tryParseIso8601(updatedAt.get_ref<const std::string&>());
    if (!time) throw FormatError(kBadTimestamp);
  }
  NoteDocument document = NoteDocument::fromJson(value.at("document"));
  return LocalNote(id.get<std::string>(), title.get<std::string>(), std::move(document),
                   revision.get<std::int64_t>(), time);
}

}  // namespace corvadel
