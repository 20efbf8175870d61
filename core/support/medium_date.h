// Short dates as the program's English texts show them: "Mon, Jan 5" (short
// weekday, short month, day of the month, no year), in the process's local
// time zone. The names are always English, whatever the process locale, since
// every text around them is English too. Thread-safe (localtime_r).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace corvadel {

// The local calendar fields of `micros` (UTC microseconds since the epoch),
// floored to the second, so an instant just before a midnight stays on its day.
std::tm localTimeOf(std::int64_t micros);

// The local date of `micros` (UTC microseconds since the epoch) as "Mon, Jan 5".
std::string formatMediumDate(std::int64_t micros);

}  // namespace corvadel
