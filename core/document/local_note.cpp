/*
 * Converts a note to its stored JSON record and back. Both ways in, a parsed tree and raw text,
 * run one reader template, so they apply the same checks in the same order. The reader judges the
 * shape of the record and then hands the values to the constructor, which checks the header values
 * themselves; a note built directly and a note read back therefore meet the same rules.
 */
#include "core/document/local_note.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/document/document_reading.h"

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
  // Called for its throw alone; the text is discarded.
  try {
    formatUtc(micros);
    return true;
  } catch (const RangeError&) {
    return false;
  }
}

// Checks in the order the header gives.
template <class View>
LocalNote readNote(const View& record) {
  // Always throws, so the lines after a failed check may dereference the optionals it tested.
  const auto fail = [] { throw FormatError(kBadRecord); };
  if (!record.isObject()) fail();
  record.forEachField([&](std::string_view key, const View&) {
    constexpr std::string_view kKeys[] = {"format", "version", "id", "title", "document", "revision", "updatedAt"};
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) fail();
  });
  const std::optional<View> document = record.field("document");
  const std::optional<View> updatedAt = record.field("updatedAt");
  if (!document || !updatedAt) fail();
  if (document_reading::requireText(record, "format", kBadRecord) != kNoteFormat) fail();
  const std::optional<View> version = record.field("version");
  // An empty optional never equals a filled one, so a version that yields no integer fails this
  // same comparison.
  if (!version || version->integer() != std::optional<std::int64_t>(1)) fail();
  std::string id(document_reading::requireText(record, "id", kBadRecord));
  std::string title(document_reading::requireText(record, "title", kBadRecord));
  const std::optional<View> revisionValue = record.field("revision");
  // A missing key and a value that is no integer both end up empty here and share one refusal.
  const std::optional<std::int64_t> revision = revisionValue ? revisionValue->integer() : std::nullopt;
  if (!revision) fail();
  if (!updatedAt->isNull() && !updatedAt->isString()) fail();
  std::optional<std::int64_t> time;
  if (updatedAt->isString()) {
    time = tryParseIso8601(updatedAt->text());
    if (!time) throw FormatError(kBadTimestamp);
  }
  // Read after the time, so a record with both a bad time and a bad document reports the time.
  NoteDocument body = document_reading::readDocument(*document);
  return LocalNote(std::move(id), std::move(title), std::move(body), *revision, time);
}

}  // namespace

LocalNote::LocalNote(std::string id, std::string title, NoteDocument document, std::int64_t revision,
                     std::optional<std::int64_t> updatedAt)
    : id_(std::move(id)),
      title_(std::move(title)),
      document_(std::move(document)),
      revision_(revision),
      updatedAt_(updatedAt) {
  // The checks read the members because the parameters have been moved from. Trimming works on a
  // copy: " a " passes and keeps its blanks, "  " fails.
  bool idOk = text::isValidUtf8(id_) && !std::string(text::trim(id_)).empty();
  bool titleOk = text::isValidUtf8(title_) && text::utf16Length(title_) <= kMaxTitleLength;
  // Compares two truth values: revision 0 with a time fails, and so does revision 3 without one.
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

LocalNote LocalNote::fromJson(const Json& value) { return readNote(JsonTreeView(value)); }

LocalNote LocalNote::fromText(std::string_view text, const std::string& malformedMessage,
                              LoneSurrogates surrogates) {
  // The lambda is generic so that the reader is instantiated for whatever view type the text
  // parser passes in.
  return readJsonText(text, malformedMessage, surrogates, [](const auto& root) { return readNote(root); });
}

}  // namespace corvadel
