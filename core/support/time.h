// UTC instants as int64 microseconds since 1970-01-01T00:00:00Z, their one
// canonical text form, a reader of ISO 8601 date-time text, and an injectable
// clock. Only the years 0000 to 9999 are representable as text. The text
// functions are pure and thread-safe; they depend on no locale or time zone.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvadel {

// The canonical text "YYYY-MM-DDTHH:MM:SS.ffffffZ", with three fraction
// digits (milliseconds) instead of six when the microseconds within the
// millisecond are zero: ".123456Z", ".000001Z", but ".123Z", ".000Z".
// Throws RangeError for an instant outside the years 0000 to 9999.
std::string formatUtc(std::int64_t micros);

// Reads ISO 8601 date-time text "YYYY-MM-DDTHH:MM[:SS[.fraction]]", or the
// basic form "YYYYMMDDTHHMM[SS[.fraction]]", followed by "Z" or a numeric
// offset ("+01:00", "-0530", "+01"). The decimal sign is "." or ","; a
// fraction of any length is cut to microseconds. Text without a zone, an impossible
// date or time, or an instant outside the years 0000 to 9999 reads as nullopt.
std::optional<std::int64_t> tryParseIso8601(std::string_view text);

// Like tryParseIso8601, but throws FormatError(message) where that returns
// nullopt.
std::int64_t parseIso8601(std::string_view text, const std::string& message);

// Whether `text` is exactly the canonical form of the instant it names.
bool isCanonicalUtc(std::string_view text);

// The source of "now". Implementations are safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t nowMicros() const = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
 public:
  std::int64_t nowMicros() const override;
};

// The process-wide SystemClock.
Clock& systemClock();

// A clock that reads what it is set to; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t micros = 0) : micros_(micros) {}
  std::int64_t nowMicros() const override { return micros_.load(); }
  void set(std::int64_t micros) { micros_.store(micros); }
  void advance(std::int64_t micros) { micros_.fetch_add(micros); }

 private:
  std::atomic<std::int64_t> micros_;
};

}  // namespace corvadel
