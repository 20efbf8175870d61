/*
 * Checks the strict readers and the builders of note documents, and the reader of stored note
 * records, by the exact message each refusal gives. JSON texts are put together from small string
 * helpers, parsed and handed to `fromJson`, and `outcome` turns the result into a text to compare:
 * "accepted" or the failure's message. Other tests build values directly, then write them with
 * `toJson` and `writeCompact` and read them back, which ties the builders, the writer and the
 * readers to one stored form. The size tests work out byte counts by hand, so a change to the
 * written form moves their numbers too.
 */
#include "core/document/document.h"

#include "core/document/local_note.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/support/errors.h"
#include "core/support/json.h"
#include "testing/core/outcome.h"

namespace corvadel {
namespace {

// Runs a callable and gives "accepted" when it finishes, or the message of the `FormatError` it
// threw. Comparing whole messages also tells which check refused, not merely that one did.
const auto outcome = testing::formatOutcomeOf;

// Chooses which `fromJson` a case goes through, since a document and a stored note record are read
// by different classes.
enum class Reader { document, note };

// Parses and reads inside one callable, so a parse failure and a rule failure both come back as
// plain text. The built value is dropped; what counts is whether building it threw.
std::string read(Reader reader, const std::string& text) {
  return outcome([&] {
    // "malformed" is the message the parser is to fail with. No document or note rule uses that
    // word, so a case expecting it shows that the text was refused before any reader saw it.
    Json value = parseJsonStrict(text, "malformed");
    if (reader == Reader::document) {
      NoteDocument::fromJson(value);
    } else {
      LocalNote::fromJson(value);
    }
  });
}

// Wraps block texts, already joined by commas, in a valid header. An empty argument gives
// `"blocks":[]`, which has the right shape and is refused later by the builder for having no
// blocks.
std::string doc(const std::string& blocks) {
  return R"({"format":"corvadel-document","version":1,"blocks":[)" + blocks + "]}";
}
// The id is fixed at "b1", so two of these in one `doc` would be refused as repeated ids. Cases
// that need several blocks write them out in full.
std::string para(const std::string& runs) {
  return R"({"id":"b1","kind":"paragraph","runs":[)" + runs + "]}";
}
// The text "x" is valid, so a failure from such a run comes from its marks. `marks` is the inside
// of the JSON object, keys included, and may be empty.
std::string run(const std::string& marks) { return R"({"text":"x","marks":{)" + marks + "}}"; }

// One row of the table. `reader` comes last and has a default, so document rows leave it out and
// note rows add it at the end; `name` serves to find a failing row.
struct ReadCase {
  const char* name;
  std::string json;
  std::string expected;
  Reader reader = Reader::document;
};

// The smallest document that is accepted: one block with no runs. Note records embed it, so a
// refusal there must come from the record's own fields.
const std::string kDoc = R"({"format":"corvadel-document","version":1,"blocks":[{"id":"a","kind":"paragraph","runs":[]}]})";
// Has the right shape but no blocks, so it passes the header checks and fails in the
// `NoteDocument` builder. Inside a record with a second fault, the message shows which of the two
// was checked first.
const std::string kBadDoc = R"({"format":"corvadel-document","version":1,"blocks":[]})";

// A record with the given values written in; each argument is JSON text.
std::string record(const std::string& revision, const std::string& updatedAt,
                   const std::string& document = kDoc, const std::string& id = R"("n1")",
                   const std::string& extra = "") {
  // `extra` lands directly before the closing brace and so must bring its own comma, as in
  // `,"x":1`. The other arguments are pasted in unquoted, which lets a caller write null, a number
  // or a quoted text in the same place.
  return R"({"format":"corvadel-local-note","version":1,"id":)" + id + R"(,"title":"T","document":)" +
         document + R"(,"revision":)" + revision + R"(,"updatedAt":)" + updatedAt + extra + "}";
}

// Rows with two faults fix the order of the checks. For "bad run before blank id", `readBlock`
// reads the runs before it calls the `NoteBlock` builder, so the empty run text is reported and
// the blank id is not reached. For "fields before types", `requireShape` refuses the key "x"
// before `requireText` looks at the number. Reordering the steps of a reader changes these
// messages even though the same texts are still refused.
TEST(NoteRecordReading, AcceptsValidTextsAndRefusesEachRuleWithItsMessage) {
  const std::string ok = "accepted";
  const Reader N = Reader::note;
  // Some single rows carry an order as well: "document extra key" also has no blocks, yet the
  // shape message is expected because the builder runs last. A whole value is not enough for the
  // version: 1.0 is refused where 1 is accepted. The revision 18446744073709551615 is 2^64 - 1,
  // above the signed 64-bit maximum of 9223372036854775807.
  const std::vector<ReadCase> cases = {
      // Accepted shapes.
      {"minimal", doc(para("")), ok},
      {"every mark", doc(para(run(R"("bold":true,"italic":true,"underline":true,"strike":true,)"
                                  R"("link":"mailto:a@b.example","size":"small","color":"plum",)"
                                  R"("highlight":"amber")"))),
       ok},
      {"scheme in capitals", doc(para(run(R"("link":"HTTPS://EXAMPLE.COM/A")"))), ok},
      {"checklist", doc(R"({"id":"c","kind":"checklist","runs":[],"checked":false})"), ok},
      {"every kind",
       doc(R"({"id":"1","kind":"paragraph","runs":[]},{"id":"2","kind":"bullet","runs":[]},)"
           R"({"id":"3","kind":"ordered","runs":[]},{"id":"4","kind":"heading","runs":[]},)"
           R"({"id":"5","kind":"subheading","runs":[]})"),
       ok},
      {"block id with inner blank", doc(R"({"id":" a b ","kind":"paragraph","runs":[]})"), ok},

      // Strict object reading of document, block and run.
      {"document not an object", "[]", "Unexpected document fields"},
      {"document extra key", R"({"format":"corvadel-document","version":1,"blocks":[],"x":1})",
       "Unexpected document fields"},
      {"document missing blocks", R"({"format":"corvadel-document","version":1})",
       "Unexpected document fields"},
      {"block not an object", doc("[]"), "Unexpected document fields"},
      {"block extra key", doc(R"({"id":"a","kind":"paragraph","runs":[],"depth":1})"),
       "Unexpected document fields"},
      {"block missing runs", doc(R"({"id":"a","kind":"paragraph"})"), "Unexpected document fields"},
      {"run missing marks", doc(para(R"({"text":"x"})")), "Unexpected document fields"},
      {"run not an object", doc(para(R"("x")")), "Unexpected document fields"},

      // Document header.
      {"wrong format", R"({"format":"other","version":1,"blocks":[]})",
       "Unsupported document format/version"},
      {"version 2", R"({"format":"corvadel-document","version":2,"blocks":[]})",
       "Unsupported document format/version"},
      {"version as text", R"({"format":"corvadel-document","version":"1","blocks":[]})",
       "Unsupported document format/version"},
      {"version as fraction", R"({"format":"corvadel-document","version":1.0,"blocks":[]})",
       "Unsupported document format/version"},
      {"blocks not an array", R"({"format":"corvadel-document","version":1,"blocks":{}})",
       "Unsupported document format/version"},

      // Document rules.
      {"no blocks", doc(""), "Document needs unique, nonempty blocks"},
      {"repeated block id",
       doc(R"({"id":"a","kind":"paragraph","runs":[]},{"id":"a","kind":"bullet","runs":[]})"),
       "Document needs unique, nonempty blocks"},

      // Block fields.
      {"id not text", doc(R"({"id":1,"kind":"paragraph","runs":[]})"), "Invalid document block"},
      {"kind in other case", doc(R"({"id":"a","kind":"Paragraph","runs":[]})"),
       "Invalid document block"},
      {"unknown kind", doc(R"({"id":"a","kind":"quote","runs":[]})"), "Invalid document block"},
      {"kind not text", doc(R"({"id":"a","kind":0,"runs":[]})"), "Invalid document block"},
      {"runs not an array", doc(R"({"id":"a","kind":"paragraph","runs":{}})"),
       "Invalid document block"},
      {"checked null", doc(R"({"id":"a","kind":"checklist","runs":[],"checked":null})"),
       "Invalid document block"},
      {"checked as text", doc(R"({"id":"a","kind":"checklist","runs":[],"checked":"true"})"),
       "Invalid document block"},

      // Block rules.
      {"empty id", doc(R"({"id":"","kind":"paragraph","runs":[]})"),
       "Invalid block identity or checklist state"},
      {"id of Unicode white space", doc(R"({"id":" \u3000\t","kind":"paragraph","runs":[]})"),
       "Invalid block identity or checklist state"},
      {"checklist without checked", doc(R"({"id":"a","kind":"checklist","runs":[]})"),
       "Invalid block identity or checklist state"},
      {"paragraph with checked false", doc(R"({"id":"a","kind":"paragraph","runs":[],"checked":false})"),
       "Invalid block identity or checklist state"},

      // Run fields and rules.
      {"text not text", doc(para(R"({"text":1,"marks":{}})")), "Invalid text run"},
      {"marks an array", doc(para(R"({"text":"x","marks":[]})")), "Invalid text run"},
      {"marks null", doc(para(R"({"text":"x","marks":null})")), "Invalid text run"},
      {"empty text", doc(para(R"({"text":"","marks":{}})")),
       "Text runs must be single-line and nonempty"},
      {"line feed", doc(para(R"({"text":"a\nb","marks":{}})")),
       "Text runs must be single-line and nonempty"},
      {"carriage return", doc(para(R"({"text":"a\rb","marks":{}})")),
       "Text runs must be single-line and nonempty"},

      // Marks.
      {"link not text", doc(para(run(R"("link":5)"))), "Invalid link"},
      {"link null", doc(para(run(R"("link":null)"))), "Invalid link"},
      {"link ftp", doc(para(run(R"("link":"ftp://example.com")"))), "Unsupported link scheme"},
      {"link without scheme", doc(para(run(R"("link":"example.com")"))), "Unsupported link scheme"},
      {"link that does not parse", doc(para(run(R"("link":"http://[::1/x")"))),
       "Unsupported link scheme"},
      {"size medium", doc(para(run(R"("size":"medium")"))), "Unsupported text size"},
      {"size true", doc(para(run(R"("size":true)"))), "Unsupported text size"},
      {"colour red", doc(para(run(R"("color":"red")"))), "Unsupported text colour"},
      {"highlight number", doc(para(run(R"("highlight":1)"))), "Unsupported text colour"},
      {"bold false", doc(para(run(R"("bold":false)"))), "Unsupported text mark"},
      {"bold as text", doc(para(run(R"("italic":"true")"))), "Unsupported text mark"},
      {"unknown mark", doc(para(run(R"("font":"serif")"))), "Unsupported text mark"},
      {"mark key in other case", doc(para(run(R"("Bold":true)"))), "Unsupported text mark"},

      // Order of checks: the first failing step names the failure.
      {"bad kind before bad run", doc(R"({"id":"a","kind":"quote","runs":[{"text":""}]})"),
       "Invalid document block"},
      {"bad run before blank id", doc(R"({"id":" ","kind":"paragraph","runs":[{"text":"","marks":{}}]})"),
       "Text runs must be single-line and nonempty"},
      {"fields before types", doc(para(R"({"text":1,"marks":{},"x":0})")),
       "Unexpected document fields"},
      {"run text before marks", doc(para(R"({"text":"","marks":{"bold":false}})")),
       "Text runs must be single-line and nonempty"},
      {"first bad mark wins (size)", doc(para(run(R"("size":"x","color":"x")"))),
       "Unsupported text size"},
      {"first bad mark wins (colour)", doc(para(run(R"("color":"x","size":"x")"))),
       "Unsupported text colour"},
      {"header before blocks", R"({"format":"corvadel-document","version":2,"blocks":[1]})",
       "Unsupported document format/version"},
      {"block reading before uniqueness",
       doc(R"({"id":"a","kind":"paragraph","runs":[]},{"id":"a","kind":"x","runs":[]})"),
       "Invalid document block"},
      {"malformed JSON", R"({"format":)", "malformed"},

      // Stored note records.
      {"never saved", record("0", "null"), ok, N},
      {"saved, canonical time", record("3", R"("2024-01-02T03:04:05.123456Z")"), ok, N},
      {"saved, numeric offset", record("3", R"("2024-01-02T05:04:05+02:00")"), ok, N},

      {"not an object", "[1]", "Unsupported local note record", N},
      {"eighth key", record("0", "null", kDoc, R"("n1")", R"(,"x":1)"), "Unsupported local note record", N},
      {"updatedAt missing",
       R"({"format":"corvadel-local-note","version":1,"id":"n1","title":"T","document":)" + kDoc +
           R"(,"revision":0})",
       "Unsupported local note record", N},
      {"wrong format",
       R"({"format":"corvadel-document","version":1,"id":"n1","title":"T","document":)" + kDoc +
           R"(,"revision":0,"updatedAt":null})",
       "Unsupported local note record", N},
      {"version 2",
       R"({"format":"corvadel-local-note","version":2,"id":"n1","title":"T","document":)" + kDoc +
           R"(,"revision":0,"updatedAt":null})",
       "Unsupported local note record", N},
      {"title null",
       R"({"format":"corvadel-local-note","version":1,"id":"n1","title":null,"document":)" + kDoc +
           R"(,"revision":0,"updatedAt":null})",
       "Unsupported local note record", N},
      {"id not text", record("0", "null", kDoc, "7"), "Unsupported local note record", N},
      {"revision as text", record(R"("1")", R"("2024-01-02T03:04:05Z")"), "Unsupported local note record", N},
      {"revision fraction", record("1.5", R"("2024-01-02T03:04:05Z")"), "Unsupported local note record", N},
      {"revision beyond 64 bits", record("18446744073709551615", R"("2024-01-02T03:04:05Z")"),
       "Unsupported local note record", N},
      {"updatedAt a number", record("1", "1700000000"), "Unsupported local note record", N},

      {"time without zone", record("1", R"("2024-01-02T03:04:05.123")"), "Invalid note timestamp", N},
      {"time not a time", record("1", R"("yesterday")"), "Invalid note timestamp", N},

      {"revision 0 with a time", record("0", R"("2024-01-02T03:04:05Z")"), "Invalid local note header", N},
      {"revision 2 without a time", record("2", "null"), "Invalid local note header", N},
      {"negative revision", record("-1", R"("2024-01-02T03:04:05Z")"), "Invalid local note header", N},
      {"blank id", record("0", "null", kDoc, R"(" \t")"), "Invalid local note header", N},

      // Order: record shape, then time, then document, then header.
      {"shape before document", record("0", "5", kBadDoc), "Unsupported local note record", N},
      {"time before document", record("1", R"("noon")", kBadDoc), "Invalid note timestamp", N},
      {"document before header", record("0", R"("2024-01-02T03:04:05Z")", kBadDoc),
       "Document needs unique, nonempty blocks", N},
      {"document not an object", record("0", "null", "[]"), "Unexpected document fields", N},
  };
  // `EXPECT_EQ` lets the loop go on after a mismatch, so one run lists every failing row, with its
  // name and JSON text.
  for (const ReadCase& c : cases) {
    EXPECT_EQ(read(c.reader, c.json), c.expected) << c.name << ": " << c.json;
  }
}

// Builds values without any JSON, so the refusals come from the constructors themselves. This also
// reaches values such as broken UTF-8 bytes that the table above does not hold.
TEST(NoteDocumentBuilding, BuildersApplyTheSameRulesAsTheReader) {
  EXPECT_EQ(outcome([] { NoteRun("a", {{"bold", false}}); }), "Unsupported text mark");
  EXPECT_EQ(outcome([] { NoteRun("a", {{"link", true}}); }), "Invalid link");
  // The literal has to be stored in `MarkValue` as a string. Held as the boolean true it would
  // give "Invalid link", like the line before.
  EXPECT_EQ(outcome([] { NoteRun("a", {{"link", "javascript:alert(1)"}}); }),
            "Unsupported link scheme");
  EXPECT_EQ(outcome([] { NoteRun("a\n"); }), "Text runs must be single-line and nonempty");
  // 0xC3 opens a two-byte UTF-8 sequence and the second byte is absent. The text is neither empty
  // nor holds a line break, so the UTF-8 check is the one that refuses it.
  EXPECT_EQ(outcome([] { NoteRun("\xC3"); }), "Text runs must be single-line and nonempty");
  // `checked` is left at nullopt, which a checklist block may not have; the next check is the
  // reverse, a flag on a bullet.
  EXPECT_EQ(outcome([] { NoteBlock("a", NoteBlockKind::checklist); }),
            "Invalid block identity or checklist state");
  EXPECT_EQ(outcome([] { NoteBlock("a", NoteBlockKind::bullet, {}, true); }),
            "Invalid block identity or checklist state");
  // 0xFF cannot occur in UTF-8, and an id that is not valid UTF-8 counts as blank.
  EXPECT_EQ(outcome([] { NoteBlock("\xFF", NoteBlockKind::bullet); }),
            "Invalid block identity or checklist state");
  EXPECT_EQ(outcome([] { NoteDocument({}); }), "Document needs unique, nonempty blocks");
  // The kinds differ and the ids match: uniqueness goes by id alone.
  EXPECT_EQ(outcome([] {
              NoteDocument({NoteBlock("a", NoteBlockKind::paragraph), NoteBlock("a", NoteBlockKind::bullet)});
            }),
            "Document needs unique, nonempty blocks");
}

// Uses one run whose written length differs from its held length, so a limit taken on the text in
// memory would fail here. The largest allowed document must pass through both builder and reader,
// and one byte more must be refused by both.
TEST(NoteDocumentSize, LimitIsOnTheBytesOfTheCompactText) {
  // Each of these is written longer than it is held: escapes and multi-byte UTF-8.
  const std::string special = "\"\\\t\x01\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // " \ tab U+0001 é € 😀
  const std::size_t specialWritten = 2 + 2 + 2 + 6 + 2 + 3 + 4;
  // Everything in the written text except the characters between the quotes of "text"; the two
  // literals meet where that text goes. It must match the writer byte for byte.
  const std::string framing =
      R"({"format":"corvadel-document","version":1,"blocks":[{"id":"b","kind":"paragraph","runs":[{"text":")"
      R"(","marks":{}}]}]})";
  // With 115 bytes of framing and 21 for the special characters, 1048576 - 115 - 21 leaves 1048440
  // letters.
  const std::size_t filler = NoteDocument::kMaxCompactBytes - framing.size() - specialWritten;
  // An 'a' takes one byte both held and written, so `extra` moves the written length by exactly
  // that many bytes.
  auto build = [&](std::size_t extra) {
    return NoteDocument({NoteBlock("b", NoteBlockKind::paragraph,
                                   {NoteRun(special + std::string(filler + extra, 'a'))})});
  };

  NoteDocument atLimit = build(0);
  const std::string written = writeCompact(atLimit.toJson());
  EXPECT_EQ(written.size(), NoteDocument::kMaxCompactBytes);
  // Reading the text back runs the builder's size check again, so the limit itself is shown to be
  // allowed on that path too.
  EXPECT_EQ(NoteDocument::fromJson(parseJsonStrict(written, "malformed")), atLimit);

  EXPECT_EQ(outcome([&] { build(1); }), "Document exceeds v1 size limit");
  // A `NoteDocument` one byte too long cannot be built, so the excess is put into the JSON tree
  // instead. The new text is the one `build(1)` would use, and the refusal now comes through
  // `fromJson`.
  Json oneMore = atLimit.toJson();
  oneMore["blocks"][0]["runs"][0]["text"] = special + std::string(filler + 1, 'a');
  EXPECT_EQ(outcome([&] { NoteDocument::fromJson(oneMore); }), "Document exceeds v1 size limit");
}

// The limit is counted without writing the text; each shape the writer
// frames differently is padded to exactly the limit, then one byte past it.
TEST(NoteDocumentSize, CountedLengthAgreesWithTheWrittenTextForEveryShape) {
  // Between them these cover flag and text marks, several runs, an empty run list, ticked and
  // unticked `checked`, and escapes in ids as well as texts. None uses the id "p", which the
  // padding block added below needs for itself.
  const std::vector<std::pair<const char*, std::vector<NoteBlock>>> shapes = {
      {"runs with every mark", {NoteBlock("b1", NoteBlockKind::ordered,
                                          {NoteRun("a\x1f\b\"", {{"bold", true}, {"link", "mailto:a@b.c"},
                                                                  {"size", "small"}, {"highlight", "amber"}}),
                                           NoteRun("\xF0\x9F\x98\x80\\", {{"italic", true}, {"strike", true}})})}},
      {"checklist ticked and not", {NoteBlock("c\"1", NoteBlockKind::checklist, {}, true),
                                    NoteBlock("c\t2", NoteBlockKind::checklist, {NoteRun("x")}, false)}},
      {"empty lines of every other kind", {NoteBlock("1", NoteBlockKind::bullet), NoteBlock("2", NoteBlockKind::heading),
                                           NoteBlock("3", NoteBlockKind::subheading)}},
  };
  for (const auto& [name, blocks] : shapes) {
    // Length of the shape on its own, taken from the real writer. For the three empty lines it is
    // 169 bytes.
    const std::size_t written = writeCompact(NoteDocument(blocks).toJson()).size();
    // A paragraph {"id":"p","kind":"paragraph","runs":[{"text":"…","marks":{}}]} and its comma.
    const std::size_t framing = std::string_view(R"(,{"id":"p","kind":"paragraph","runs":[{"text":"","marks":{}}]})").size();
    const auto padded = [&](std::size_t extra) {
      // Works on a copy, since the lambda is called more than once and each call must start from
      // the unpadded shape.
      std::vector<NoteBlock> all = blocks;
      // For the three empty lines with `extra` 0 the text is 1048576 - 169 - 62 = 1048345 letters
      // long.
      all.emplace_back("p", NoteBlockKind::paragraph,
                       std::vector<NoteRun>{NoteRun(std::string(NoteDocument::kMaxCompactBytes - written - framing + extra, 'a'))});
      return NoteDocument(std::move(all));
    };
    // This check and the next pin the counted length from both sides. A count that is too high
    // makes `padded(0)` throw, and one that is too low lets `padded(1)` through.
    EXPECT_EQ(writeCompact(padded(0).toJson()).size(), NoteDocument::kMaxCompactBytes) << name;
    EXPECT_EQ(outcome([&] { padded(1); }), "Document exceeds v1 size limit") << name;
  }
}

// Fixes the stored form byte for byte. Notes already saved or synced are in this form, so a
// changed key order, escape or spacing must show up here.
TEST(NoteDocumentJson, WritesTheGoldenCompactTextAndReadsItBack) {
  // The marks start with "underline" before "bold", an order that neither sorting nor the order of
  // the key constants would give. The heading has no runs and no flag, so it must be written with
  // an empty array and without "checked".
  NoteDocument document({
      NoteBlock("b1", NoteBlockKind::paragraph,
                {NoteRun("Tab\there \x01 \"q\" \\ \xC3\xA9 /",
                         {{"underline", true}, {"bold", true}, {"link", "HTTPS://Example.com/?q=1"},
                          {"size", "large"}, {"color", "plum"}}),
                 NoteRun("plain")}),
      NoteBlock("b2", NoteBlockKind::checklist, {NoteRun("Buy milk", {{"strike", true}})}, true),
      NoteBlock("b3", NoteBlockKind::heading),
  });
  const std::string golden =
      R"({"format":"corvadel-document","version":1,"blocks":[)"
      R"({"id":"b1","kind":"paragraph","runs":[{"text":"Tab\there \u0001 \"q\" \\ é /","marks":)"
      R"({"underline":true,"bold":true,"link":"HTTPS://Example.com/?q=1","size":"large","color":"plum"}},)"
      R"({"text":"plain","marks":{}}]},)"
      R"({"id":"b2","kind":"checklist","runs":[{"text":"Buy milk","marks":{"strike":true}}],"checked":true},)"
      R"({"id":"b3","kind":"heading","runs":[]}]})";
  EXPECT_EQ(writeCompact(document.toJson()), golden);

  // Hides the helper function `read` for the rest of this test.
  NoteDocument read = NoteDocument::fromJson(parseJsonStrict(golden, "malformed"));
  EXPECT_EQ(read, document);
  EXPECT_EQ(writeCompact(read.toJson()), golden);

  // Refers into `read`, which must outlive it.
  const NoteMarks& marks = read.blocks()[0].runs()[0].marks();
  std::vector<std::string> keys;
  for (const auto& entry : marks) keys.push_back(entry.first);
  // The order survived parsing and reading as well as writing.
  EXPECT_EQ(keys, (std::vector<std::string>{"underline", "bold", "link", "size", "color"}));
  EXPECT_TRUE(marks.isOn("bold"));
  EXPECT_FALSE(marks.isOn("italic"));
  // The address comes back with its capitals: checking a link does not rewrite it.
  EXPECT_EQ(marks.text("link"), "HTTPS://Example.com/?q=1");
}

TEST(NoteDocumentValues, PlainTextEqualityAndKindNames) {
  NoteBlock block("a", NoteBlockKind::bullet, {NoteRun("one "), NoteRun("two", {{"bold", true}})});
  EXPECT_EQ(block.plainText(), "one two");
  EXPECT_EQ(NoteBlock("e", NoteBlockKind::paragraph).plainText(), "");

  // Same marks in another order write another text, so they are not equal.
  NoteRun ab("x", {{"bold", true}, {"italic", true}});
  NoteRun ba("x", {{"italic", true}, {"bold", true}});
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab, NoteRun("x", {{"bold", true}, {"italic", true}}));
  // A key given twice keeps its first place.
  NoteMarks twice{{"color", "plum"}, {"bold", true}, {"color", "blue"}};
  // The second "color" replaces plum with blue at position 0 and adds no third entry, so the
  // result has two entries with "color" still first.
  EXPECT_EQ(twice, (NoteMarks{{"color", "blue"}, {"bold", true}}));

  // The two lookups must undo each other for each kind in the array; a name missing from either
  // one breaks its pair.
  for (NoteBlockKind kind : kNoteBlockKinds) {
    EXPECT_EQ(noteBlockKindFromName(noteBlockKindName(kind)), kind);
  }
  // The loop would pass with any set of distinct names, so one stored spelling is checked as text.
  EXPECT_EQ(noteBlockKindName(NoteBlockKind::subheading), "subheading");
  EXPECT_EQ(noteBlockKindFromName("Bullet"), std::nullopt);
}

}  // namespace
}  // namespace corvadel
