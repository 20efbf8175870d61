/*
 * Pins down how reminder presets, their texts and the conversions between UTC and local time
 * behave around midnight, weekends and clock changes. Inputs are UTC strings that at turns into
 * instants; results come back as text through local or formatUtc and are compared with literals.
 * Each test first sets the zone to Europe/Berlin, because the expected values hold only there.
 */
#include "app/editor/reminder_times.h"

#include <gtest/gtest.h>

#include "core/support/time.h"
#include "testing/core/scoped_zone.h"

namespace corvadel::app {
namespace {

std::int64_t at(const char* utc) { return parseIso8601(utc, "bad test time"); }

std::string local(const LocalDateTime& t) { return reminderDateText(t) + " " + reminderTimeText(t); }

TEST(ReminderPresets, ChooseWallClockTimesOnCalendarDaysInBerlin) {
  // Berlin is UTC+1 in winter and UTC+2 in summer, so 16:59Z in March is 17:59 local. The zone
  // must be set before the first conversion.
  testing::ScopedZone zone("Europe/Berlin");
  struct Case {
    const char* name;
    const char* now;  // UTC
    ReminderPreset preset;
    const char* chosenLocal;
    const char* chosenUtc;
    // Depends on now alone, not on the row's preset: empty while 18:00 local is still ahead that
    // day, a label from 18:00 on.
    std::optional<std::string> firstLabel;
  };
  // Across a change the wall clock time stays and the UTC offset moves: 13:00 on Saturday
  // 2026-03-28 is 12:00Z, but 09:00 on Monday is already 07:00Z, not 08:00Z.
  const Case cases[] = {
      {"17:59 is still later today", "2026-03-09T16:59:00Z", ReminderPreset::laterToday, "2026-03-09 18:00",
       "2026-03-09T17:00:00.000Z", std::nullopt},
      {"18:00 is tomorrow evening", "2026-03-09T17:00:00Z", ReminderPreset::laterToday, "2026-03-10 18:00",
       "2026-03-10T17:00:00.000Z", "Tomorrow evening"},
      {"23:30 tomorrow morning is the next calendar day", "2026-03-09T22:30:00Z", ReminderPreset::tomorrowMorning,
       "2026-03-10 09:00", "2026-03-10T08:00:00.000Z", "Tomorrow evening"},
      {"just after midnight tomorrow morning skips today", "2026-03-09T23:10:00Z", ReminderPreset::tomorrowMorning,
       "2026-03-11 09:00", "2026-03-11T08:00:00.000Z", std::nullopt},
      {"next Monday on a Sunday is the following day", "2026-03-08T10:00:00Z", ReminderPreset::nextMonday,
       "2026-03-09 09:00", "2026-03-09T08:00:00.000Z", std::nullopt},
      {"next Monday on a Monday before 09:00 is a week on", "2026-03-09T06:00:00Z", ReminderPreset::nextMonday,
       "2026-03-16 09:00", "2026-03-16T08:00:00.000Z", std::nullopt},
      {"next Monday on a Saturday", "2026-03-14T12:00:00Z", ReminderPreset::nextMonday, "2026-03-16 09:00",
       "2026-03-16T08:00:00.000Z", std::nullopt},
      // Summer time ends on 2026-10-25 at 03:00: that day has 25 hours.
      {"after 18:00 the eve of the autumn change: 18:00 the next day, 25 h on", "2026-10-24T17:30:00Z",
       ReminderPreset::laterToday, "2026-10-25 18:00", "2026-10-25T17:00:00.000Z", "Tomorrow evening"},
      {"tomorrow morning across the autumn change", "2026-10-24T21:30:00Z", ReminderPreset::tomorrowMorning,
       "2026-10-25 09:00", "2026-10-25T08:00:00.000Z", "Tomorrow evening"},
      {"later today on the autumn change day", "2026-10-25T08:00:00Z", ReminderPreset::laterToday,
       "2026-10-25 18:00", "2026-10-25T17:00:00.000Z", std::nullopt},
      {"next Monday across the spring change", "2026-03-28T12:00:00Z", ReminderPreset::nextMonday,
       "2026-03-30 09:00", "2026-03-30T07:00:00.000Z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalDateTime chosen = presetTime(c.preset, at(c.now));
    EXPECT_EQ(local(chosen), c.chosenLocal);
    // The text from local stops at minutes, so the smaller fields are checked directly.
    EXPECT_EQ(chosen.second, 0);
    EXPECT_EQ(chosen.microsecond, 0);
    EXPECT_EQ(formatUtc(utcOf(chosen)), c.chosenUtc);
    EXPECT_EQ(laterTodayLabel(at(c.now)), c.firstLabel);
  }
}

TEST(ReminderTexts, ChipsAndTheCardLabel) {
  testing::ScopedZone zone("Europe/Berlin");
  // The 42 seconds are cut off in the text, and single digits are padded.
  const LocalDateTime morning{{2026, 3, 9}, 7, 5, 42, 0};
  EXPECT_EQ(reminderDateText(morning), "2026-03-09");
  EXPECT_EQ(reminderTimeText(morning), "07:05");
  struct Case {
    const char* utc;
    const char* label;
  };
  // Covers both twelves: 23:05Z is 00:05 the next day, shown as 12:05 AM, and noon is 12:00 PM.
  // The July row uses UTC+2, so 07:09Z becomes 9:09 AM.
  for (const Case& c : {Case{"2026-03-08T23:05:00Z", "12:05 AM"}, Case{"2026-03-09T11:00:00Z", "12:00 PM"},
                        Case{"2026-03-09T20:30:00Z", "9:30 PM"}, Case{"2026-07-01T07:09:00Z", "9:09 AM"}}) {
    SCOPED_TRACE(c.utc);
    EXPECT_EQ(reminderClockLabel(at(c.utc)), c.label);
  }
}

TEST(ReminderTimes, LocalTimesRoundTripAndKeepTheirMicroseconds) {
  testing::ScopedZone zone("Europe/Berlin");
  // These instants avoid the repeated hour, where a local time cannot name one instant: they fall
  // at 01:30 before it and 03:00 after it. The last one lies before 1970 and still has to keep its
  // half second.
  for (const char* utc : {"2026-03-09T06:05:30.123456Z", "2026-10-24T23:30:00.250Z", "2026-10-25T02:00:00.000Z",
                          "1969-12-31T23:59:59.500Z"}) {
    SCOPED_TRACE(utc);
    EXPECT_EQ(formatUtc(utcOf(localDateTimeOf(at(utc)))), utc);
  }
  // 02:30 comes twice that night; read back it is the second time.
  EXPECT_EQ(local(localDateTimeOf(at("2026-10-25T00:30:00Z"))), "2026-10-25 02:30");
  EXPECT_EQ(local(localDateTimeOf(at("2026-10-25T01:30:00Z"))), "2026-10-25 02:30");
  EXPECT_EQ(formatUtc(utcOf({{2026, 10, 25}, 2, 30, 0, 0})), "2026-10-25T01:30:00.000Z");
  EXPECT_EQ(addDays({2026, 12, 31}, 1), (CalendarDate{2027, 1, 1}));
  // 2028 is a leap year, so one day back from 1 March is the 29th.
  EXPECT_EQ(addDays({2028, 3, 1}, -1), (CalendarDate{2028, 2, 29}));
  // Weekdays run from 1 for Monday to 7 for Sunday.
  EXPECT_EQ(isoWeekday({2026, 3, 9}), 1);
  EXPECT_EQ(isoWeekday({2026, 3, 8}), 7);
}

}  // namespace
}  // namespace corvadel::app
