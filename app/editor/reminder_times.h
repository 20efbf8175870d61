// Local wall-clock times of the reminder picker: the process's time zone as
// GLib reads it (TZ, else /etc/localtime), since the standard library here
// has no time-zone database. The presets count calendar days, so a day on
// which daylight saving changes keeps its wall-clock hours.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvadel::app {

enum class ReminderPreset { laterToday, tomorrowMorning, nextMonday };

// A day of the calendar, without a zone.
struct CalendarDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

// `date` plus `days` calendar days (negative goes back).
CalendarDate addDays(const CalendarDate& date, int days);
// 1 for Monday to 7 for Sunday.
int isoWeekday(const CalendarDate& date);

// A local wall-clock time.
struct LocalDateTime {
  CalendarDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// The local time of a UTC instant (microseconds since the epoch).
LocalDateTime localDateTimeOf(std::int64_t utcMicros);
// The UTC instant of a local time. A time that the zone skips (the hour
// lost in spring) is read as GLib reads it, an hour on.
std::int64_t utcOf(const LocalDateTime& local);

// The time a preset chooses at `nowMicros`, minutes and seconds zero. After
// 18:00, "later today" is the next calendar day at 18:00.
LocalDateTime presetTime(ReminderPreset preset, std::int64_t nowMicros);
// The first preset's label at `nowMicros`: "Tomorrow evening" from 18:00 on,
// else none (the picker's own "Later today").
std::optional<std::string> laterTodayLabel(std::int64_t nowMicros);

// "2026-03-09" and "07:05".
std::string reminderDateText(const LocalDateTime& local);
std::string reminderTimeText(const LocalDateTime& local);
// A reminder as the memo card shows it: "12:05 AM", "9:00 PM".
std::string reminderClockLabel(std::int64_t utcMicros);

}  // namespace corvadel::app
