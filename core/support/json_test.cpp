/*
 * Checks the compact writer, the strict parser and the strict object reader against fixed texts.
 * Most tests run a table of inputs through parseJsonStrict or JsonObjectReader, and compare either
 * the text writeCompact gives back or the message of the FormatError thrown. Comparing written
 * text also checks key order, which a lookup by key would not show. The failure tables catch only
 * FormatError, so an exception of another type fails the test as well. Deeply nested and very
 * large texts come from the generators in hostile_json.h.
 */
#include "core/support/json.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/support/errors.h"
#include "testing/core/hostile_json.h"

namespace corvadel {
namespace {

TEST(WriteCompact, GoldenText) {
  Json value;
  // The literal is split after \x1f because a hex escape takes every hex digit that follows:
  // joined up, the d and e of "del" would become part of the escape. The byte 0x7f is expected
  // back unescaped, as it lies above U+001F.
  value["zeta"] = "ctl\x01\x1f" "del\x7f quote\" back\\ slash/ \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  value["short"] = "\b\f\n\r\t";
  // The empty object at the end checks that it is written as {} and not as null.
  value["alpha"] = Json::array({1, -2, 2.5, true, false, nullptr, Json::object()});
  value["nested"] = {{"b", 1}, {"a", "x"}};
  EXPECT_EQ(writeCompact(value),
            "{\"zeta\":\"ctl\\u0001\\u001fdel\x7f quote\\\" back\\\\ slash/ "
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\","
            "\"short\":\"\\b\\f\\n\\r\\t\","
            "\"alpha\":[1,-2,2.5,true,false,null,{}],"
            "\"nested\":{\"b\":1,\"a\":\"x\"}}");
  // The byte 0xFF occurs nowhere in valid UTF-8, so the writer has to throw instead of emitting a
  // text that no strict parser would take.
  EXPECT_THROW(writeCompact(Json("bad \xFF")), FormatError);
}

TEST(ParseJsonStrict, RoundTripsAndRefusesMalformedText) {
  // The key b stands before a on purpose: a parser or writer that sorted keys would return a
  // different text.
  const std::string text = "{\"b\":[1,\"\xC3\xA9\"],\"a\":{\"x\":null}}";
  EXPECT_EQ(writeCompact(parseJsonStrict(text, "Bad")), text);
  EXPECT_EQ(parseJsonStrict(" [1] \n", "Bad"), Json::array({1}));
  // Each text breaks one rule: nothing there, an unclosed object, something after the value, a
  // trailing comma, single quotes, a bad byte, half a surrogate pair, a comment, a literal JSON
  // lacks, and a number too large for a double.
  const char* const malformed[] = {
      "", "{", "{\"a\":1} x", "{\"a\":1}{}", "[1,]", "{'a':1}", "\"\xFF\"",
      "\"\\ud800\"", "[1] // comment", "NaN", "[1e999]",
  };
  for (const char* m : malformed) {
    try {
      (void)parseJsonStrict(m, "Bad document");
      // Reached only when the parser returned. It records the failure without throwing, so the
      // remaining texts are still tried.
      ADD_FAILURE() << "accepted: " << m;
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Bad document") << m;
    }
  }
}

TEST(JsonObjectReader, ReadsRequiredAndOptionalKeys) {
  // The parse result is a temporary, so this picks the rvalue constructor and the reader keeps the
  // tree itself. Bound to a const reference instead, it would be left pointing at a destroyed
  // value.
  JsonObjectReader r(parseJsonStrict(R"({"s":"t","i":-7,"big":9223372036854775807,"f":1.5,)"
                                     R"("b":true,"arr":["x","y"],"o":{"k":"v"},"n":null})",
                                     "Bad record"),
                     "Bad record");
  EXPECT_EQ(r.requireString("s"), "t");
  EXPECT_EQ(r.requireInt("i"), -7);
  // 9223372036854775807 is the largest int64. nlohmann stores non-negative integers as unsigned,
  // so the reader must accept an unsigned value up to exactly this bound.
  EXPECT_EQ(r.requireInt("big"), INT64_MAX);
  EXPECT_EQ(r.requireNumber("f"), 1.5);
  // requireNumber takes integers too, so the same key reads as -7 through requireInt and as -7.0
  // here.
  EXPECT_EQ(r.requireNumber("i"), -7.0);
  EXPECT_TRUE(r.requireBool("b"));
  EXPECT_EQ(r.requireArray("arr").size(), 2u);
  EXPECT_EQ(r.requireStringArray("arr"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(r.object("o").requireString("k"), "v");
  EXPECT_EQ(r.readerOf(r.requireObject("o")).requireString("k"), "v");
  EXPECT_EQ(r.optionalString("s"), "t");
  EXPECT_EQ(r.optionalString("missing"), std::nullopt);
  EXPECT_EQ(r.optionalString("n"), std::nullopt);
  EXPECT_EQ(r.optionalInt("n"), std::nullopt);
  EXPECT_EQ(r.optionalInt("i"), -7);
  EXPECT_EQ(r.optionalBool("b"), true);
  // nlohmann turns a braced list of pairs that start with a string into an object, so the expected
  // value is {"k":"v"} and not an array.
  EXPECT_EQ(r.optionalObject("o"), Json({{"k", "v"}}));
  EXPECT_EQ(r.optionalObjectReader("o")->requireString("k"), "v");
  // has tells a null value from a missing key, while the optional accessors read both as nullopt.
  EXPECT_TRUE(r.has("n"));
  EXPECT_FALSE(r.has("missing"));
  // The key n must be listed although its value is null, since onlyKeys looks at keys and not at
  // values.
  EXPECT_NO_THROW(r.onlyKeys({"s", "i", "big", "f", "b", "arr", "o", "n"}));

  // A copy of an owning reader reads its own copy.
  JsonObjectReader copy = r;
  // An owning reader's json_ points into its own owned_, so copying or moving must aim the pointer
  // at the new object's member. A pointer carried over unchanged would still look into r, whose
  // value has been moved away by the time both readers are used.
  JsonObjectReader moved = std::move(r);
  EXPECT_EQ(copy.requireString("s"), "t");
  EXPECT_EQ(moved.requireString("s"), "t");
}

TEST(JsonObjectReader, EveryFailureCarriesTheReadersMessage) {
  const Json doc = parseJsonStrict(
      R"({"s":"t","i":3,"f":1.0,"huge":18446744073709551615,"b":true,"arr":[1],"o":{"k":1},"n":null})",
      "Bad record");
  // This reader is built from a const reference and reads doc in place, so doc is declared first
  // and outlives it.
  const JsonObjectReader r(doc, "Bad record");
  // One call per entry, each with a single reason to fail. The value of huge is 2^64 - 1, which
  // parses as unsigned but does not fit int64; arr holds a number, so it is an array but not a
  // string array; the onlyKeys list leaves out just n.
  const std::function<void()> failures[] = {
      [&] { (void)r.requireString("missing"); },
      [&] { (void)r.requireString("i"); },
      [&] { (void)r.requireString("n"); },
      [&] { (void)r.requireInt("f"); },     // 1.0 is not an integer
      [&] { (void)r.requireInt("huge"); },  // beyond int64
      [&] { (void)r.requireInt("s"); },
      [&] { (void)r.requireBool("i"); },
      [&] { (void)r.requireNumber("s"); },
      [&] { (void)r.requireArray("o"); },
      [&] { (void)r.requireObject("arr"); },
      [&] { (void)r.requireStringArray("arr"); },
      [&] { (void)r.object("o").requireString("k"); },
      [&] { (void)r.readerOf(r.requireArray("arr")[0]); },
      [&] { (void)r.optionalString("i"); },
      [&] { (void)r.optionalInt("f"); },
      [&] { (void)r.optionalBool("s"); },
      [&] { (void)r.optionalArray("s"); },
      [&] { r.onlyKeys({"s", "i", "f", "huge", "b", "arr", "o"}); },
      [] { JsonObjectReader(Json::array(), "Bad record"); },
      [] { JsonObjectReader(Json(nullptr), "Bad record"); },
  };
  // The lambdas carry no name, so a failure is reported by its zero-based place in the table.
  int index = 0;
  for (const auto& f : failures) {
    try {
      f();
      ADD_FAILURE() << "case " << index << " did not fail";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Bad record") << "case " << index;
    }
    ++index;
  }
}

using testing::manyKeys;
using testing::nestedArrays;
using testing::nestedObjects;

// Texts sent to break the reader: each is refused with the reader's own
// message, or read, and none takes the process down.
TEST(ParseJsonStrict, HostileTextsAreReadOrRefusedWithTheReadersMessage) {
  struct Case {
    // Names the case in failure messages, as the texts themselves can be megabytes long.
    const char* name;
    std::string text;
    // True when the parser must accept the text, false when it must throw.
    bool read;
  };
  // Sizes follow from the bytes per level: two for an array, so 50,000 levels make 100 KB, and six
  // for an object, hence the division by 6. The bytes ED A0 80 would encode U+D800, and C0 AF is a
  // two-byte form of the slash; UTF-8 forbids both. The last integer is 2^64 - 1, which still fits
  // an unsigned 64-bit value.
  const Case cases[] = {
      {"100 KB of nested arrays", nestedArrays(50 * 1000), false},
      {"160 KB of nested arrays", nestedArrays(80 * 1000), false},
      {"100 KB of nested objects", nestedObjects(100 * 1000 / 6), false},
      {"nesting at the bound", nestedArrays(kMaxJsonDepth), true},
      {"nesting one past the bound", nestedArrays(kMaxJsonDepth + 1), false},
      // The number at the bottom sits one deeper than the objects around it.
      {"objects with a value at the bound", nestedObjects(kMaxJsonDepth - 1), true},
      {"objects with a value one past the bound", nestedObjects(kMaxJsonDepth), false},
      {"4 MiB of keys", manyKeys(4 << 20), true},
      {"invalid UTF-8 in a key", "{\"\xC3\":1}", false},
      {"an encoded surrogate", "[\"\xED\xA0\x80\"]", false},
      {"an overlong encoding", "[\"\xC0\xAF\"]", false},
      {"a raw control character", "[\"a\x01\"]", false},
      {"a lone low surrogate escape", R"(["\udc00"])", false},
      {"a reversed pair", R"(["\udc00\ud800"])", false},
      {"a number past every double", "[1e999]", false},
      {"a huge integer", "[18446744073709551615]", true},
  };
  for (const Case& c : cases) {
    try {
      (void)parseJsonStrict(c.text, "Bad answer");
      // Runs only if parsing returned, so together with the check in the handler both wrong
      // outcomes are reported: a bad text read and a good text refused.
      EXPECT_TRUE(c.read) << c.name << " was read";
    } catch (const FormatError& e) {
      EXPECT_FALSE(c.read) << c.name << " was refused";
      EXPECT_STREQ(e.what(), "Bad answer") << c.name;
    }
  }
}

TEST(ParseJsonStrict, ManyKeysKeepTheirOrderAndARepeatedKeyTakesTheLaterValueInItsFirstPlace) {
  // The second b replaces the value 1 by 3 but does not move behind a.
  const Json small = parseJsonStrict(R"({"b":1,"a":2,"b":3})", "Bad");
  EXPECT_EQ(writeCompact(small), R"({"b":3,"a":2})");

  // Past the keys searched in place, through the index.
  std::string text = "{";
  // Writes k0 to k39, each followed by a comma, so the two repeated keys can be appended directly.
  // The text then holds 42 pairs, of which 40 fields must remain.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"again","k39":"last"})";
  const Json large = parseJsonStrict(text, "Bad");
  ASSERT_EQ(large.size(), 40u);
  EXPECT_EQ(large.begin().key(), "k0");
  EXPECT_EQ(large["k3"], "again");
  EXPECT_EQ(large["k39"], "last");
  // The repeated k3 is still the fourth field, though its value came from the end of the text.
  EXPECT_EQ(std::next(large.begin(), 3).key(), "k3");

  const Json keys = parseJsonStrict(manyKeys(4 << 20), "Bad");
  EXPECT_EQ(keys.begin().key(), "k0");
  EXPECT_EQ(keys["k1000"], 1000);
}

TEST(ParseJsonStrict, NumbersKeepTheKindNlohmannGivesThem) {
  const Json numbers = parseJsonStrict(R"([0,7,-7,9223372036854775808,1.0,-0.5,1e2])", "Bad");
  EXPECT_TRUE(numbers[0].is_number_unsigned());
  EXPECT_TRUE(numbers[1].is_number_unsigned());
  // is_number_integer is true for unsigned values as well, so the second condition is what shows
  // that -7 is stored as signed.
  EXPECT_TRUE(numbers[2].is_number_integer() && !numbers[2].is_number_unsigned());
  // This is 2^63, one more than int64 can hold, and it must stay an exact integer instead of
  // turning into a double.
  EXPECT_EQ(numbers[3].get<std::uint64_t>(), 9223372036854775808u);
  EXPECT_TRUE(numbers[4].is_number_float());
  // Floats keep a fraction when written, so 1.0 does not become 1, and 1e2 comes back as 100.0.
  EXPECT_EQ(writeCompact(numbers), R"([0,7,-7,9223372036854775808,1.0,-0.5,100.0])");
}

// Another device's UTF-16 writer may leave half a pair escaped alone.
TEST(ParseJsonStrict, LoneSurrogateEscapesReadAsReplacementCharacterWhenAsked) {
  const struct {
    const char* text;
    const char* read;  // nullptr: refused even so
    bool readByDefault = false;
  } cases[] = {
      {R"(["\ud800"])", "[\"\uFFFD\"]"},
      {R"(["a\uDBFFb"])", "[\"a\uFFFDb\"]"},
      {R"(["\udc00\ud800x"])", "[\"\uFFFD\uFFFDx\"]"},
      {R"(["\ud83d\ude00"])", "[\"\U0001F600\"]", true},
      {R"({"\ud800":"\\ud800"})", "{\"\uFFFD\":\"\\\\ud800\"}"},
      {R"(["\\\ud800"])", "[\"\\\\\uFFFD\"]"},
      {R"(["\ud800)", nullptr},
      {"[\"\\ud800\xFF\"]", nullptr},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(writeCompact(parseJsonStrict(c.text, "Bad", LoneSurrogates::replace)), c.read) << c.text;
    } catch (const FormatError& e) {
      // A refusal is right only for the entries that expect no text.
      EXPECT_EQ(c.read, nullptr) << c.text;
      EXPECT_STREQ(e.what(), "Bad");
    }
    // The same text goes through the default mode, where each entry but the proper pair must be
    // refused.
    if (!c.readByDefault) {
      EXPECT_THROW(parseJsonStrict(c.text, "Bad"), FormatError) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvadel
