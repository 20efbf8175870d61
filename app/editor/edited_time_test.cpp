/*
 * Checks formatEditedTime against a table of edit and current times, one row for each wording or
 * boundary. The zone is set before anything is formatted, because the expected texts hold only for
 * Berlin local time.
 */
#include "app/editor/edited_time.h"

#include <gtest/gtest.h>

#include "testing/core/scoped_zone.h"

namespace corvadel::app {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

TEST(EditedTime, ReadsLikeAPersonWouldSayIt) {
  // Stays in scope for the whole test, since formatting reads the process's time zone on every
  // call.
  corvadel::testing::ScopedZone berlin("Europe/Berlin");
  const std::int64_t saturdayMorning = 1773482700000000;  // 2026-03-14 11:05 CET
  struct Case {
    const char* name;
    std::int64_t edited;
    std::int64_t now;
    bool use24Hour;
    const char* expected;
  };
  // Rows near a boundary show which rule wins: two minutes across midnight stay in minutes, while
  // 26 hours across one midnight give the weekday.
  const Case cases[] = {
      {"59 s", saturdayMorning - 59 * kSecond, saturdayMorning, false, "Just now"},
      {"61 s", saturdayMorning - 61 * kSecond, saturdayMorning, false, "1 min ago"},
      {"59 min 59 s", saturdayMorning - 3599 * kSecond, saturdayMorning, false, "59 min ago"},
      {"two hours ago today", 1773475500000000, saturdayMorning, false, "9:05 AM"},
      {"two hours ago today, 24-hour clock", 1773475500000000, saturdayMorning, true, "09:05"},
      {"noon on the 12-hour clock", saturdayMorning + 3300 * kSecond,
       saturdayMorning + 5 * 3600 * kSecond, false, "12:00 PM"},
      {"yesterday 23:59 seen at 00:01", 1773529140000000, 1773529260000000, false, "2 min ago"},
      {"yesterday 08:00 seen at 10:00", 1773385200000000, 1773478800000000, false, "Fri"},
      {"seven days back", 1772877900000000, saturdayMorning, false, "Mar 7"},
      {"another year", 1741341900000000, saturdayMorning, false, "Mar 7, 2025"},
      {"an edit in the future", saturdayMorning + 3600 * kSecond, saturdayMorning, false, "Just now"},
      // 00:10 summer time to 23:50 winter time: 24 h 40 min, the same day.
      {"across the autumn change", 1792879800000000, 1792968600000000, false, "12:10 AM"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; EXPECT_EQ lets the remaining rows run after a failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatEditedTime(c.edited, c.now, c.use24Hour), c.expected);
  }
}

}  // namespace
}  // namespace corvadel::app
