/*
 * Tests reading, building and writing of local notes. The reading cases assemble JSON text and
 * compare the exact message, and rows with two faults pin the order in which the rules are
 * applied. The building cases go straight to the constructor for the title and id rules. The
 * writing test compares the complete text, so key order and the form of the time are fixed by it
 * as well.
 */
#include "core/local_note.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/support/errors.h"
#include "core/support/json.h"
#include "core/support/time.h"

namespace corvadel {
namespace {

// A FormatError gives its bare message and another standard exception gets a prefix, so a wrong
// exception type cannot match an expected text.
std::string outcome(const std::function<void()>& call) {
  try {
    call();
  } catch (const FormatError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected failure: ") + e.what();
  }
  return "accepted";
}

// Kept in the compact form that writeCompact gives, because the round-trip test splices this text
// into its expected output.
const std::string kDoc = R"({"format":"corvadel-document","version":1,"blocks":[{"id":"a","kind":"paragraph","runs":[]}]})";
const std::string kBadDoc = R"({"format":"corvadel-document","version":1,"blocks":[]})";

// A record with the given values written in; each argument is JSON text.
std::string record(const std::string& revision, const std::string& updatedAt,
                   const std::string& document = kDoc, const std::string& id = R"("n1")",
                   const std::string& extra = "") {
  // Values go in unquoted, so a text argument must bring its own quotes; this lets a case pass a
  // number or null where text is expected. extra lands after the last value and has to start with
  // a comma.
  return R"({"format":"corvadel-local-note","version":1,"id":)" + id + R"(,"title":"T","document":)" +
         document + R"(,"revision":)" + revision + R"(,"updatedAt":)" + updatedAt + extra + "}";
}

// Builds the same document as kDoc, one paragraph "a" without runs, so the two can stand for each
// other in the round trip.
NoteDocument oneBlock() { return NoteDocument({NoteBlock("a", NoteBlockKind::paragraph)}); }

TEST(LocalNoteReading, AcceptsValidRecordsAndRefusesEachRuleWithItsMessage) {
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  const std::string ok = "accepted";
  // The rows that pin the order carry two faults. Revision 0 with 5 as its time and an empty block
  // list gives the record message, since the type of updatedAt is tested before the document is
  // read.
  const std::vector<Case> cases = {
      {"never saved", record("0", "null"), ok},
      {"saved, canonical time", record("3", R"("2024-01-02T03:04:05.123456Z")"), ok},
      {"saved, numeric offset", record("3", R"("2024-01-02T05:04:05+02:00")"), ok},

      {"not an object", "[1]", "Unsupported local note record"},
      {"eighth key", record("0", "null", kDoc, R"("n1")", R"(,"x":1)"), "Unsupported local note record"},
      {"updatedAt missing",
       R"({"format":"corvadel-local-note","version":1,"id":"n1","title":"T","document":)" + kDoc +
           R"(,"revision":0})",
       "Unsupported local note record"},
      {"wrong format",
       R"({"format":"corvadel-document","version":1,"id":"n1","title":"T","document":)" + kDoc +
           R"(,"revision":0,"updatedAt":null})",
       "Unsupported local note record"},
      {"version 2",
       R"({"format":"corvadel-local-note","version":2,"id":"n1","title":"T","document":)" + kDoc +
           R"(,"revision":0,"updatedAt":null})",
       "Unsupported local note record"},
      {"title null",
       R"({"format":"corvadel-local-note","version":1,"id":"n1","title":null,"document":)" + kDoc +
           R"(,"revision":0,"updatedAt":null})",
       "Unsupported local note record"},
      {"id not text", record("0", "null", kDoc, "7"), "Unsupported local note record"},
      {"revision as text", record(R"("1")", R"("2024-01-02T03:04:05Z")"), "Unsupported local note record"},
      {"revision fraction", record("1.5", R"("2024-01-02T03:04:05Z")"), "Unsupported local note record"},
      {"revision beyond 64 bits", record("18446744073709551615", R"("2024-01-02T03:04:05Z")"),
       "Unsupported local note record"},
      {"updatedAt a number", record("1", "1700000000"), "Unsupported local note record"},

      {"time without zone", record("1", R"("2024-01-02T03:04:05.123")"), "Invalid note timestamp"},
      {"time not a time", record("1", R"("yesterday")"), "Invalid note timestamp"},

      {"revision 0 with a time", record("0", R"("2024-01-02T03:04:05Z")"), "Invalid local note header"},
      {"revision 2 without a time", record("2", "null"), "Invalid local note header"},
      {"negative revision", record("-1", R"("2024-01-02T03:04:05Z")"), "Invalid local note header"},
      {"blank id", record("0", "null", kDoc, R"(" \t")"), "Invalid local note header"},

      // Order: record shape, then time, then document, then header.
      {"shape before document", record("0", "5", kBadDoc), "Unsupported local note record"},
      {"time before document", record("1", R"("noon")", kBadDoc), "Invalid note timestamp"},
      {"document before header", record("0", R"("2024-01-02T03:04:05Z")", kBadDoc),
       "Document needs unique, nonempty blocks"},
      {"document not an object", record("0", "null", "[]"), "Unexpected document fields"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { LocalNote::fromJson(parseJsonStrict(c.json, "malformed")); }), c.expected)
        << c.name << ": " << c.json;
  }
}

TEST(LocalNoteBuilding, TitleLengthCountsUtf16CodeUnits) {
  std::string emoji250;
  for (int i = 0; i < 250; ++i) emoji250 += "\xF0\x9F\x93\x9D";  // 📝, two code units each
  // 250 emoji are 1000 bytes but 500 code units, exactly the limit; one more letter makes 501 and
  // is refused.
  EXPECT_EQ(outcome([&] { LocalNote("n", emoji250, oneBlock()); }), "accepted");
  EXPECT_EQ(outcome([&] { LocalNote("n", emoji250 + "a", oneBlock()); }), "Invalid local note header");
  EXPECT_EQ(outcome([&] { LocalNote("n", std::string(500, 'x'), oneBlock()); }), "accepted");
  EXPECT_EQ(outcome([&] { LocalNote("n", std::string(501, 'x'), oneBlock()); }),
            "Invalid local note header");
  // Time 0 is the epoch itself and counts as present, so it satisfies revision 1. An empty title
  // is accepted; an empty id is not.
  EXPECT_EQ(outcome([&] { LocalNote("n", "", oneBlock(), 1, 0); }), "accepted");
  EXPECT_EQ(outcome([&] { LocalNote("", "", oneBlock()); }), "Invalid local note header");
  // The byte 0xC0 never occurs in valid UTF-8.
  EXPECT_EQ(outcome([&] { LocalNote("n", "\xC0", oneBlock()); }), "Invalid local note header");
}

TEST(LocalNoteJson, WritesTheSevenKeysAndRoundTrips) {
  // One microsecond past the second shows that the full precision survives writing and reading.
  const std::int64_t at = *tryParseIso8601("2024-05-06T07:08:09.000001Z");
  // The spaces round id and title must come back, since the id is trimmed only for the blank test.
  LocalNote note(" id kept as given ", " Title ", oneBlock(), 4, at);
  const std::string text = writeCompact(note.toJson());
  EXPECT_EQ(text, R"({"format":"corvadel-local-note","version":1,"id":" id kept as given ","title":" Title ",)"
                  R"("document":)" + kDoc + R"(,"revision":4,"updatedAt":"2024-05-06T07:08:09.000001Z"})");
  LocalNote read = LocalNote::fromJson(parseJsonStrict(text, "malformed"));
  EXPECT_EQ(read, note);
  EXPECT_EQ(writeCompact(read.toJson()), text);

  LocalNote fresh("n", "", oneBlock());
  EXPECT_EQ(fresh.toJson().at("updatedAt"), Json(nullptr));
  EXPECT_EQ(LocalNote::fromJson(fresh.toJson()), fresh);

  // An offset time is read as its UTC instant and written back canonically.
  LocalNote offset = LocalNote::fromJson(parseJsonStrict(record("1", R"("2024-01-02T05:04:05+02:00")"), "m"));
  // 05:04:05 at two hours ahead is 03:04:05 UTC. The fraction comes out as three digits here and
  // as six above, where there are microseconds to show.
  EXPECT_EQ(offset.toJson().at("updatedAt"), "2024-01-02T03:04:05.000Z");
}

}  // namespace
}  // namespace corvadel
