// Note metadata as it arrives from other devices: colour (current or older
// name), place and its time, pin, reminder, board and tags, read from one JSON
// object the way the store and the sync records take them apart, through the
// label normalisers, the time reader and the metadata checks. Every time the
// reader accepts has a canonical text that reads back as the same instant.
#include <cstdint>

#include "core/document/note_labels.h"
#include "core/document/note_metadata.h"
#include "core/document/paper_colors.h"
#include "core/support/json.h"
#include "core/support/time.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

namespace {

std::optional<std::int64_t> timeOf(const JsonObjectReader& reader, const char* key) {
  const std::optional<std::string> text = reader.optionalString(key);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> micros = tryParseIso8601(*text);
  if (micros) {
    const std::string canonical = formatUtc(*micros);
    fuzz::check(isCanonicalUtc(canonical), "formatted time is not canonical");
    fuzz::check(tryParseIso8601(canonical) == micros, "canonical time reads as another instant");
  }
  return micros;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json value;
  if (!fuzz::readsOrRefuses([&] { value = parseJsonStrict(fuzz::textOf(data, size), "bad"); })) return 0;

  fuzz::readsOrRefuses([&] {
    const JsonObjectReader reader(value, "bad");
    std::string color = reader.optionalString("color").value_or(std::string(PaperColors::defaultName));
    if (!PaperColors::isPaperColor(color)) color = PaperColors::fromLegacy(color);
    fuzz::check(PaperColors::fromLegacy(PaperColors::toLegacy(color)) == color,
                "paper colour does not survive its older name");

    const auto status = localNoteStatusFromName(reader.optionalString("status").value_or("active"));
    if (!status) return;
    const std::optional<std::int64_t> statusAt = timeOf(reader, "statusAt");
    const std::optional<std::int64_t> reminderAt = timeOf(reader, "reminderAt");

    const std::optional<std::string> board = NoteLabels::normalizeBoard(reader.optionalString("board"));
    fuzz::check(NoteLabels::isValidBoard(board), "normalised board is not valid");
    std::vector<std::string> tags;
    if (const Json* raw = reader.find("tags")) {
      if (raw->is_string()) {
        tags = NoteLabels::parseTags(raw->get<std::string>());
      } else {
        static_cast<void>(NoteLabels::isValidTags(*raw));
        tags = NoteLabels::normalizeTags(reader.requireStringArray("tags"));
      }
      fuzz::check(NoteLabels::isValidTags(tags), "normalised tags are not valid");
    }

    const LocalNoteMetadata metadata(color, *status, statusAt, reader.optionalBool("pinned").value_or(false),
                                     reminderAt, board, tags);
    fuzz::check(metadata.tags() == tags, "metadata changed its tags");
  });
  return 0;
}
