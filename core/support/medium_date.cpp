/*
 * Turns a microsecond instant into local calendar fields, then into a short English date.
 * formatMediumDate takes its fields from localTimeOf and picks the names from fixed tables, so no
 * locale is consulted.
 */
#include "core/support/medium_date.h"

#include <array>

namespace corvadel {

std::tm localTimeOf(std::int64_t micros) {
  std::int64_t seconds = micros / 1'000'000;
  // Division truncates toward zero, so a negative remainder needs one second less: -500,000 gives
  // 0 with a remainder of -500,000, and becomes -1, which is 23:59:59 on the day before the epoch.
  if (micros % 1'000'000 < 0) --seconds;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

std::string formatMediumDate(std::int64_t micros) {
  static constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr",
                                                          "May", "Jun", "Jul", "Aug",
                                                          "Sep", "Oct", "Nov", "Dec"};
  const std::tm local = localTimeOf(micros);
  // tm_wday counts from Sunday as 0 and tm_mon from January as 0, which fixes the order of both
  // tables.
  std::string text = kWeekdays[static_cast<std::size_t>(local.tm_wday)];
  text += ", ";
  text += kMonths[static_cast<std::size_t>(local.tm_mon)];
  text += ' ';
  text += std::to_string(local.tm_mday);
  return text;
}

}  // namespace corvadel
