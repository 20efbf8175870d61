#include "core/support/json.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/support/errors.h"

namespace corvadel {
namespace {

TEST(WriteCompact, GoldenText) {
  Json value;
  value["zeta"] = "ctl\x01\x1f" "del\x7f quote\" back\\ slash/ \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  value["short"] = "\b\f\n\r\t";
  value["alpha"] = Json::array({1, -2, 2.5, true, false, nullptr, Json::object()});
  value["nested"] = {{"b", 1}, {"a", "x"}};
  EXPECT_EQ(writeCompact(value),
            "{\"zeta\":\"ctl\\u0001\\u001fdel\x7f quote\\\" back\\\\ slash/ "
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\","
            "\"short\":\"\\b\\f\\n\\r\\t\","
            "\"alpha\":[1,-2,2.5,true,false,null,{}],"
            "\"nested\":{\"b\":1,\"a\":\"x\"}}");
  EXPECT_THROW(writeCompact(Json("bad \xFF")), FormatError);
}

TEST(ParseJsonStrict, RoundTripsAndRefusesMalformedText) {
  const std::string text = "{\"b\":[1,\"\xC3\xA9\"],\"a\":{\"x\":null}}";
  EXPECT_EQ(writeCompact(parseJsonStrict(text, "Bad")), text);
  EXPECT_EQ(parseJsonStrict(" [1] \n", "Bad"), Json::array({1}));
  const char* const malformed[] = {
      "", "{", "{\"a\":1} x", "{\"a\":1}{}", "[1,]", "{'a':1}", "\"\xFF\"",
      "\"\\ud800\"", "[1] // comment", "NaN", "[1e999]",
  };
  for (const char* m : malformed) {
    try {
      (void)parseJsonStrict(m, "Bad document");
      ADD_FAILURE() << "accepted: " << m;
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Bad document") << m;
    }
  }
}

TEST(JsonObjectReader, ReadsRequiredAndOptionalKeys) {
  JsonObjectReader r(parseJsonStrict(R"({"s":"t","i":-7,"big":9223372036854775807,"f":1.5,)"
                                     R"("b":true,"arr":["x","y"],"o":{"k":"v"},"n":null})",
                                     "Bad record"),
                     "Bad record");
  EXPECT_EQ(r.requireString("s"), "t");
  EXPECT_EQ(r.requireInt("i"), -7);
  EXPECT_EQ(r.requireInt("big"), INT64_MAX);
  EXPECT_EQ(r.requireNumber("f"), 1.5);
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
  EXPECT_EQ(r.optionalObject("o"), Json({{"k", "v"}}));
  EXPECT_EQ(r.optionalObjectReader("o")->requireString("k"), "v");
  EXPECT_TRUE(r.has("n"));
  EXPECT_FALSE(r.has("missing"));
  EXPECT_NO_THROW(r.onlyKeys({"s", "i", "big", "f", "b", "arr", "o", "n"}));

  // A copy of an owning reader reads its own copy.
  JsonObjectReader copy = r;
  JsonObjectReader moved = std::move(r);
  EXPECT_EQ(copy.requireString("s"), "t");
  EXPECT_EQ(moved.requireString("s"), "t");
}

TEST(JsonObjectReader, EveryFailureCarriesTheReadersMessage) {
  const Json doc = parseJsonStrict(
      R"({"s":"t","i":3,"f":1.0,"huge":18446744073709551615,"b":true,"arr":[1],"o":{"k":1},"n":null})",
      "Bad record");
  const JsonObjectReader r(doc, "Bad record");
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

}  // namespace
}  // namespace corvadel
