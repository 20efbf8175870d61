/*
 * Turns a save time into the shortest wording that fits its age. formatEditedTime tries the cases
 * from most recent to oldest: elapsed microseconds settle anything under an hour, then both times
 * become local calendar fields for the clock, weekday and date forms. Calendar distance comes from
 * day numbers, not elapsed hours, so days of 23 or 25 hours count as one.
 */
#include "app/editor/edited_time.h"

#include <ctime>

namespace corvadel::app {
namespace {

constexpr std::int64_t kSecond = 1'000'000;
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Division truncates toward zero, so a negative remainder takes one more off: -1 microsecond gives
// second -1, not 0.
std::tm local(std::int64_t micros) {
  // Floor, so that a time before 1970 falls in the right second.
  std::time_t seconds = static_cast<std::time_t>(micros / kSecond - (micros % kSecond < 0 ? 1 : 0));
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

// Days since 1970-01-01 of a plain calendar date: daylight saving plays no part.
std::int64_t civilDays(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day last, so January and February belong
  // to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: -1 gives era -1 and year 399 of it.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  // Days since 1 March: April is month 1 here, and (153 + 2) / 5 = 31, the length of March.
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days; 719468 is what the sum gives for 1970-01-01, so that date becomes
  // 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t dayNumber(const std::tm& t) {
  return civilDays(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string _clock(const std::tm& t, bool use24Hour) {
  if (use24Hour) return twoDigits(t.tm_hour) + ":" + twoDigits(t.tm_min);
  // Hours 0 and 12 both leave remainder 0 and read as 12; 13 reads as 1.
  int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  return std::to_string(hour) + ":" + twoDigits(t.tm_min) + (t.tm_hour < 12 ? " AM" : " PM");
}

bool _sameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

}  // namespace

std::string formatEditedTime(std::int64_t edited, std::int64_t now, bool use24Hour) {
  const std::int64_t elapsed = now - edited;
  if (elapsed < 60 * kSecond) return "Just now";
  // Tested before the day, so an edit just before midnight still counts in minutes. Division drops
  // the seconds: 3599 s gives 59.
  if (elapsed < 3600 * kSecond) return std::to_string(elapsed / (60 * kSecond)) + " min ago";
  const std::tm then = local(edited);
  const std::tm today = local(now);
  if (_sameDay(then, today)) return _clock(then, use24Hour);
  const std::int64_t days = dayNumber(today) - dayNumber(then);
  // Stops at six because seven days back would show today's own weekday name.
  if (days >= 1 && days <= 6) return kWeekdays[then.tm_wday];
  std::string text = std::string(kMonths[then.tm_mon]) + " " + std::to_string(then.tm_mday);
  if (then.tm_year != today.tm_year) text += ", " + std::to_string(then.tm_year + 1900);
  return text;
}

std::string clockTime(std::int64_t time, bool use24Hour) { return _clock(local(time), use24Hour); }

}  // namespace corvadel::app
