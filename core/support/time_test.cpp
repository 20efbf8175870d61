/*
 * Checks the text form of UTC instants in both directions, and the two clocks. The first table
 * runs through the writer, the reader and the canonical check together, so all three must agree on
 * each row. Two further tables are for the reader alone: text it accepts although the writer would
 * put it differently, and text it must turn down. The last test reads a manual clock through the
 * base class and holds the system clock between two wide bounds.
 */
#include "core/support/time.h"

#include <gtest/gtest.h>

#include "core/support/errors.h"

namespace corvadel {
namespace {

// 2024-02-29T12:34:56Z, a leap day.
constexpr std::int64_t kLeapNoon = 1709210096LL * 1'000'000;

TEST(FormatUtc, WritesSixFractionDigitsOrThreeForWholeMilliseconds) {
  struct Case {
    std::int64_t micros;
    const char* text;
  };
  // The rows sit on edges. -1 is the last microsecond of 1969, so the fraction has to count up
  // from the second below instead of being a negative remainder. The last two rows are the first
  // and the last instant that have a text form.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {123000, "1970-01-01T00:00:00.123Z"},
      {123456, "1970-01-01T00:00:00.123456Z"},
      {1, "1970-01-01T00:00:00.000001Z"},
      {kLeapNoon + 500000, "2024-02-29T12:34:56.500Z"},
      {kLeapNoon + 1000, "2024-02-29T12:34:56.001Z"},
      {kLeapNoon + 1001, "2024-02-29T12:34:56.001001Z"},
      {kLeapNoon + 10, "2024-02-29T12:34:56.000010Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {-62167219200LL * 1'000'000, "0000-01-01T00:00:00.000Z"},
      {253402300799LL * 1'000'000 + 999999, "9999-12-31T23:59:59.999999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatUtc(c.micros), c.text) << c.micros;
    EXPECT_EQ(tryParseIso8601(c.text), c.micros) << c.text;
    EXPECT_TRUE(isCanonicalUtc(c.text)) << c.text;
  }
  // One microsecond before the first representable instant and one after the last: 253402300800
  // seconds is the start of the year 10000.
  EXPECT_THROW(formatUtc(-62167219200LL * 1'000'000 - 1), RangeError);
  EXPECT_THROW(formatUtc(253402300800LL * 1'000'000), RangeError);
}

TEST(ParseIso8601, ReadsZonesAndFractions) {
  struct Case {
    const char* text;
    std::int64_t micros;
  };
  // An offset is taken off to reach UTC: 13:34:56+01:00 loses an hour, 07:04:56-0530 gains five
  // and a half. The +12:00 row also steps back over midnight, from 1 March to the leap day.
  // Missing seconds count as zero, hence 56 seconds less than kLeapNoon.
  const Case cases[] = {
      {"2024-02-29T12:34:56Z", kLeapNoon},
      {"2024-02-29T13:34:56+01:00", kLeapNoon},
      {"2024-02-29T07:04:56-0530", kLeapNoon},
      {"2024-02-29T13:34:56+01", kLeapNoon},
      {"2024-03-01T00:34:56+12:00", kLeapNoon},
      {"2024-02-29T12:34:56.5Z", kLeapNoon + 500000},
      {"2024-02-29T12:34:56.123456789Z", kLeapNoon + 123456},  // cut, not rounded
      {"2024-02-29T12:34:56.999999999999+00:00", kLeapNoon + 999999},
      // The reduced forms: no seconds, a comma as decimal sign, the basic format.
      {"2024-02-29T12:34Z", kLeapNoon - 56'000'000},
      {"2024-02-29T13:34+01:00", kLeapNoon - 56'000'000},
      {"2024-02-29T12:34:56,5Z", kLeapNoon + 500000},
      {"20240229T123456Z", kLeapNoon},
      {"20240229T133456,25+0100", kLeapNoon + 250000},
      {"20240229T1234Z", kLeapNoon - 56'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(tryParseIso8601(c.text), c.micros) << c.text;
}

TEST(ParseIso8601, RefusesTextWithoutZoneOrWithImpossibleFields) {
  const char* const refused[] = {
      "2024-02-29T12:34:56",         // no zone
      "2024-02-29T12:34:56.123",     // no zone
      "2024-02-29",
      "",
      "2023-02-29T12:34:56Z",        // not a leap year
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:60Z",
      "2024-01-01T00:00:00.Z",
      "2024-01-01T00:00:00+1:00",
      "2024-01-01T00:00:00+01:0",
      "2024-01-01T00:00:00+24:00",
      "2024-01-01T00:00:00Zjunk",
      "2024-01-01T00:00:00z",
      "2024-01-01T00:00,5Z",         // a fraction only after the seconds
      "2024-01-01T0000Z",            // basic time with an extended date
      "20240101T00:00Z",             // extended time with a basic date
      "2024-01-01T00Z",
      "20240101T000Z",
      "2024-01-01T00:00:00;5Z",
      "24-01-01T00:00:00Z",
      "0000-01-01T00:00:00+01:00",   // before the year 0000 in UTC
      "9999-12-31T23:00:00-01:00",   // after the year 9999 in UTC
  };
  for (const char* text : refused) {
    EXPECT_EQ(tryParseIso8601(text), std::nullopt) << text;
  }
  // The exception must carry the caller's message unchanged. FAIL is reached only if nothing was
  // thrown.
  try {
    parseIso8601("2024-02-29T12:34:56", "Bad time");
    FAIL() << "no zone accepted";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Bad time");
  }
}

TEST(IsCanonicalUtc, AcceptsOnlyTheWritersForm) {
  EXPECT_TRUE(isCanonicalUtc("2024-02-29T12:34:56.000Z"));
  // The reader accepts this text, yet it is not canonical because the writer always puts a
  // fraction.
  EXPECT_FALSE(isCanonicalUtc("2024-02-29T12:34:56Z"));
  EXPECT_FALSE(isCanonicalUtc("2024-02-29T12:34:56.000000Z"));  // six zeros: three is canonical
  EXPECT_TRUE(isCanonicalUtc("2024-02-29T12:34:56.120Z"));
  EXPECT_FALSE(isCanonicalUtc("2024-02-29T12:34:56.120000Z"));  // whole milliseconds: three digits
  EXPECT_FALSE(isCanonicalUtc("2024-02-29T12:34:56.12Z"));
  EXPECT_TRUE(isCanonicalUtc("2024-02-29T12:34:56.120001Z"));
  EXPECT_FALSE(isCanonicalUtc("2024-02-29T13:34:56.000+01:00"));
  EXPECT_FALSE(isCanonicalUtc("garbage"));
}

TEST(Clock, ManualClockReadsWhatItIsSetToAndTheSystemClockIsNow) {
  ManualClock clock(kLeapNoon);
  // Reads go through the const base reference while the changes go through the object, so later
  // values must show up in a reference taken earlier.
  const Clock& asClock = clock;
  EXPECT_EQ(asClock.nowMicros(), kLeapNoon);
  clock.advance(1500);
  EXPECT_EQ(asClock.nowMicros(), kLeapNoon + 1500);
  clock.set(7);
  EXPECT_EQ(asClock.nowMicros(), 7);
  // After 2020-01-01 and before 2100-01-01.
  EXPECT_GT(systemClock().nowMicros(), 1577836800LL * 1'000'000);
  EXPECT_LT(systemClock().nowMicros(), 4102444800LL * 1'000'000);
}

}  // namespace
}  // namespace corvadel
