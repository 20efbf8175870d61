/*
 * Pins the limits a note's header must keep and the exact text of its stored record. Building
 * tests compare an outcome string, either "accepted" or the error message; the JSON tests write a
 * note, read it back and compare both the value and the text.
 */
#include "core/document/local_note.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/support/errors.h"
#include "core/support/json.h"
#include "core/support/time.h"
#include "testing/core/outcome.h"

namespace corvadel {
namespace {

const auto outcome = testing::formatOutcomeOf;

// Must stay the compact JSON of the note document that oneBlock() builds, since the round-trip
// test splices it into the expected text.
const std::string kDoc = R"({"format":"corvadel-document","version":1,"blocks":[{"id":"a","kind":"paragraph","runs":[]}]})";

// A record with the given values written in; each argument is JSON text.
std::string record(const std::string& revision, const std::string& updatedAt,
                   const std::string& document = kDoc, const std::string& id = R"("n1")",
                   const std::string& extra = "") {
  return R"({"format":"corvadel-local-note","version":1,"id":)" + id + R"(,"title":"T","document":)" +
         document + R"(,"revision":)" + revision + R"(,"updatedAt":)" + updatedAt + extra + "}";
}

NoteDocument oneBlock() { return NoteDocument({NoteBlock("a", NoteBlockKind::paragraph)}); }

TEST(LocalNoteBuilding, TitleLengthCountsUtf16CodeUnits) {
  // 250 characters of two units each make exactly 500, the limit; one more "a" makes 501. In bytes
  // the text is 1000 long, so a byte count would refuse it.
  std::string emoji250;
  for (int i = 0; i < 250; ++i) emoji250 += "\xF0\x9F\x93\x9D";  // 📝, two code units each
  EXPECT_EQ(outcome([&] { LocalNote("n", emoji250, oneBlock()); }), "accepted");
  EXPECT_EQ(outcome([&] { LocalNote("n", emoji250 + "a", oneBlock()); }), "Invalid local note header");
  EXPECT_EQ(outcome([&] { LocalNote("n", std::string(500, 'x'), oneBlock()); }), "accepted");
  EXPECT_EQ(outcome([&] { LocalNote("n", std::string(501, 'x'), oneBlock()); }),
            "Invalid local note header");
  // Time 0 is the epoch, a time that is present, so it goes with revision 1.
  EXPECT_EQ(outcome([&] { LocalNote("n", "", oneBlock(), 1, 0); }), "accepted");
  EXPECT_EQ(outcome([&] { LocalNote("", "", oneBlock()); }), "Invalid local note header");
  // Year 10000 has no text form, so such a note could never be stored.
  EXPECT_EQ(outcome([&] { LocalNote("n", "", oneBlock(), 1, 253402300800000000); }),
            "Invalid local note header");
  // One microsecond before the refused value above: the last instant of year 9999.
  EXPECT_EQ(outcome([&] { LocalNote("n", "", oneBlock(), 1, 253402300799999999); }), "accepted");
  EXPECT_EQ(outcome([&] { LocalNote("n", "\xC0", oneBlock()); }), "Invalid local note header");
}

TEST(LocalNoteJson, WritesTheSevenKeysAndRoundTrips) {
  const std::int64_t at = *tryParseIso8601("2024-05-06T07:08:09.000001Z");
  LocalNote note(" id kept as given ", " Title ", oneBlock(), 4, at);
  const std::string text = writeCompact(note.toJson());
  EXPECT_EQ(text, R"({"format":"corvadel-local-note","version":1,"id":" id kept as given ","title":" Title ",)"
                  R"("document":)" + kDoc + R"(,"revision":4,"updatedAt":"2024-05-06T07:08:09.000001Z"})");
  LocalNote read = LocalNote::fromJson(parseJsonStrict(text, "malformed"));
  EXPECT_EQ(read, note);
  EXPECT_EQ(writeCompact(read.toJson()), text);

  // Revision defaults to 0, so the time must be absent and is written as null.
  LocalNote fresh("n", "", oneBlock());
  EXPECT_EQ(fresh.toJson().at("updatedAt"), Json(nullptr));
  EXPECT_EQ(LocalNote::fromJson(fresh.toJson()), fresh);

  // An offset time is read as its UTC instant and written back canonically.
  LocalNote offset = LocalNote::fromJson(parseJsonStrict(record("1", R"("2024-01-02T05:04:05+02:00")"), "m"));
  // 05:04:05 at +02:00 is 03:04:05 UTC, and the canonical text adds milliseconds.
  EXPECT_EQ(offset.toJson().at("updatedAt"), "2024-01-02T03:04:05.000Z");
}

}  // namespace
}  // namespace corvadel
