// The "Edited" text of a memo card: how long ago, the clock time, the weekday
// or the date of the last save, in local time with English names whatever
// the locale. Pure functions of their arguments and the process's time zone.
#pragma once

#include <cstdint>
#include <string>

namespace corvadel::app {

// `edited` and `now` in UTC microseconds: "Just now" under a minute (and for
// an edit in the future), "N min ago" under an hour, the clock time on the
// same local day ("09:05" or "9:05 AM"), the weekday one to six calendar
// days back, else "Mar 7", with ", 2025" in another year.
std::string formatEditedTime(std::int64_t edited, std::int64_t now, bool use24Hour);

// The local clock time of `time` (UTC microseconds): "09:05" on the 24-hour
// clock, else "9:05 AM" (12 for noon and midnight, the hour not padded).
std::string clockTime(std::int64_t time, bool use24Hour);

}  // namespace corvadel::app
