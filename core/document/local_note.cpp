#include "core/document/local_note.h"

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

// A time that has no text form could never be written into the record.
bool isWritableTime(std::int64_t micros) {
  try {
    formatUtc(micros);
    return true;
  } catch (const RangeError&) {
    return false;
  }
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
  bool timeOk = updatedAt_.has_value() == (revision_ != 0) && (!updatedAt_ || isWritableTime(*updatedAt_));
  const bool revisionOk = revision_ >= 0 && revision_ < std::numeric_limits<std::int64_t>::max();
  if (!idOk || !titleOk || !revisionOk || !timeOk) {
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
  JsonObjectReader record(value, kBadRecord);
  record.onlyKeys({"format", "version", "id", "title", "document", "revision", "updatedAt"});
  if (!record.has("document") || !record.has("updatedAt")) record.fail();
  if (record.requireString("format") != kNoteFormat || record.requireInt("version") != 1) {
    record.fail();
  }
  std::string id = record.requireString("id");
  std::string title = record.requireString("title");
  std::int64_t revision = record.requireInt("revision");
  const Json& updatedAt = *record.find("updatedAt");
  if (!updatedAt.is_null() && !updatedAt.is_string()) record.fail();
  std::optional<std::int64_t> time;
  if (updatedAt.is_string()) {
    time = tryParseIso8601(updatedAt.get_ref<const std::string&>());
    if (!time) throw FormatError(kBadTimestamp);
  }
  NoteDocument document = NoteDocument::fromJson(record.json().at("document"));
  return LocalNote(std::move(id), std::move(title), std::move(document), revision, time);
}

}  // namespace corvadel
