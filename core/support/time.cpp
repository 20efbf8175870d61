/*
 * Converts between microseconds since the Unix epoch and ISO 8601 text, and provides the system
 * clock in the same unit. Both directions go through a day count computed with integer arithmetic,
 * without time zone data or locale. Formatting and parsing share one range, the years 0000 to
 * 9999, so whatever the parser returns can be formatted again. The canonical check relies on this:
 * it parses a text, formats the result and compares.
 */
#include "core/support/time.h"

#include <chrono>

#include "core/support/errors.h"

namespace corvadel {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMicrosPerDay = kMicrosPerSecond * kSecondsPerDay;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts January and February as the end of the previous year, so a leap day falls last and does
  // not shift the other months.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March: 1 March gives 0, 1 April gives 31, 1 January gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of daysFromCivil. Day 0 becomes 719468, which gives era 4, doe 135080, yoe 369 and doy
// 306; that is month index 10, day 1, hence 1970-01-01.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing, so that the last day of a leap year is not counted
  // into the next one.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  // Indexed by m - 1, so m must already be known to lie in 1 to 12.
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

constexpr std::int64_t kMinMicros = daysFromCivil(0, 1, 1) * kMicrosPerDay;
// The last microsecond of 9999-12-31; the bound is inclusive.
constexpr std::int64_t kMaxMicros = daysFromCivil(10000, 1, 1) * kMicrosPerDay - 1;

// Reads exactly `count` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t count, unsigned& out) {
  // On failure pos and out keep their values.
  if (pos + count > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  out = v;
  return true;
}

bool literal(std::string_view s, std::size_t& pos, char c) {
  // Leaves pos alone on a mismatch, so callers can also use it to probe for an optional character.
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

void put(std::string& out, unsigned value, int width) {
  char buf[8];
  // Fills from the right, so short values get leading zeros: 7 in width 2 gives "07". The width
  // must not exceed the buffer, and digits beyond it are dropped.
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

std::string formatUtc(std::int64_t micros) {
  if (micros < kMinMicros || micros > kMaxMicros) {
    throw RangeError("Time is outside the years 0000 to 9999");
  }
  std::int64_t days = micros / kMicrosPerDay;
  std::int64_t rest = micros % kMicrosPerDay;
  // Before 1970 the remainder is negative, so a day is borrowed: -1 becomes day -1 with
  // 86399999999 microseconds, or 1969-12-31T23:59:59.999999Z.
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  const Civil date = civilFromDays(days);
  const auto secondsOfDay = static_cast<unsigned>(rest / kMicrosPerSecond);
  const auto fraction = static_cast<unsigned>(rest % kMicrosPerSecond);
  std::string out;
  out.reserve(27);
  put(out, static_cast<unsigned>(date.year), 4);
  out.push_back('-');
  put(out, date.month, 2);
  out.push_back('-');
  put(out, date.day, 2);
  out.push_back('T');
  put(out, secondsOfDay / 3600, 2);
  out.push_back(':');
  put(out, secondsOfDay / 60 % 60, 2);
  out.push_back(':');
  put(out, secondsOfDay % 60, 2);
  out.push_back('.');
  // Whole milliseconds get three digits, anything finer six: 250000 gives ".250", 250001 gives
  // ".250001".
  if (fraction % 1000 == 0) {
    put(out, fraction / 1000, 3);
  } else {
    put(out, fraction, 6);
  }
  out.push_back('Z');
  return out;
}

std::optional<std::int64_t> tryParseIso8601(std::string_view s) {
  std::size_t pos = 0;
  unsigned year, month, day, hour, minute, second = 0;
  // The basic format ("20260301T1030Z") leaves out the separators of both
  // the date and the time; the extended one has them all.
  if (!digits(s, pos, 4, year)) return std::nullopt;
  // The first hyphen settles the format; from here on separators are either all required or all
  // refused.
  const bool extended = literal(s, pos, '-');
  if (!digits(s, pos, 2, month) || (extended && !literal(s, pos, '-')) || !digits(s, pos, 2, day) ||
      !literal(s, pos, 'T') || !digits(s, pos, 2, hour) || (extended && !literal(s, pos, ':')) ||
      !digits(s, pos, 2, minute)) {
    return std::nullopt;
  }
  // Seconds may be left out; a fraction only follows them.
  std::int64_t fraction = 0;
  // Without separators, a digit here can only begin the seconds, since a zone starts with Z or a
  // sign.
  if (extended ? literal(s, pos, ':') : pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (!digits(s, pos, 2, second)) return std::nullopt;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      std::size_t count = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Digits past the sixth are read but cut off, not rounded.
        if (count < 6) fraction = fraction * 10 + (s[pos] - '0');
        ++count;
        ++pos;
      }
      if (count == 0) return std::nullopt;
      // Scales short fractions to microseconds: ".5" becomes 500000.
      for (std::size_t i = count; i < 6; ++i) fraction *= 10;
    }
  }
  // The month is tested first because daysInMonth uses it as an index. A leap second, 60, is
  // refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::int64_t offsetSeconds = 0;
  if (pos >= s.size()) return std::nullopt;  // no zone
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool negative = s[pos] == '-';
    ++pos;
    unsigned offHours;
    unsigned offMinutes = 0;
    if (!digits(s, pos, 2, offHours)) return std::nullopt;
    if (pos < s.size()) {
      literal(s, pos, ':');  // "+01:00" and "+0100" alike
      if (!digits(s, pos, 2, offMinutes)) return std::nullopt;
    }
    if (offHours > 23 || offMinutes > 59) return std::nullopt;
    offsetSeconds = (static_cast<std::int64_t>(offHours) * 3600 + offMinutes * 60) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 10:30+01:00 is
  // 09:30Z.
  const std::int64_t seconds = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 +
                               minute * 60 + second - offsetSeconds;
  const std::int64_t micros = seconds * kMicrosPerSecond + fraction;
  // An offset can push a valid date out of range: 0000-01-01T00:00+01:00 falls an hour before the
  // minimum.
  if (micros < kMinMicros || micros > kMaxMicros) return std::nullopt;
  return micros;
}

std::int64_t parseIso8601(std::string_view text, const std::string& message) {
  const auto micros = tryParseIso8601(text);
  if (!micros) throw FormatError(message);
  return *micros;
}

bool isCanonicalUtc(std::string_view text) {
  const auto micros = tryParseIso8601(text);
  // Equal only for the exact form formatUtc writes, so "+00:00", missing seconds or ".250000"
  // fail. Formatting cannot throw RangeError here, as the parser has checked the range.
  return micros && formatUtc(*micros) == text;
}

std::int64_t SystemClock::nowMicros() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

Clock& systemClock() {
  // Built on first use; the language makes this initialization safe across threads.
  static SystemClock clock;
  return clock;
}

}  // namespace corvadel
