/*
 * Converts between UTC microseconds and local wall-clock fields through GLib, and works out the
 * preset times on top of that. A preset starts from an instant, takes its local date, moves by
 * whole calendar days and then sets the hour, so a day of 23 or 25 hours does not shift the
 * result. Instants or fields that GLib cannot represent end in RangeError.
 */
#include "app/editor/reminder_times.h"

#include <glib.h>

#include <cstdio>
#include <memory>

#include "app/editor/note_editor_card_model.h"
#include "core/support/errors.h"

namespace corvadel::app {
namespace {

constexpr std::int64_t kMicros = 1'000'000;

// Gives back the one reference each GDateTime constructor returns, also when a RangeError is
// thrown midway.
struct DateTimeUnref {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

// The date must be a real calendar day, because g_date_set_dmy rejects anything else. The clear
// comes first since a GDate on the stack starts uninitialised.
GDate gdateOf(const CalendarDate& date) {
  GDate out;
  g_date_clear(&out, 1);
  g_date_set_dmy(&out, static_cast<GDateDay>(date.day), static_cast<GDateMonth>(date.month),
                 static_cast<GDateYear>(date.year));
  return out;
}

LocalDateTime atHour(const CalendarDate& date, int hour) { return LocalDateTime{date, hour, 0, 0, 0}; }

}  // namespace

// GLib takes an unsigned count, so the sign picks the function. Month ends carry over: 2026-01-31
// plus 1 gives 2026-02-01.
CalendarDate addDays(const CalendarDate& date, int days) {
  GDate at = gdateOf(date);
  if (days >= 0) g_date_add_days(&at, static_cast<guint>(days));
  else g_date_subtract_days(&at, static_cast<guint>(-days));
  return {g_date_get_year(&at), g_date_get_month(&at), g_date_get_day(&at)};
}

int isoWeekday(const CalendarDate& date) {
  GDate at = gdateOf(date);
  return static_cast<int>(g_date_get_weekday(&at));
}

LocalDateTime localDateTimeOf(std::int64_t utcMicros) {
  std::int64_t seconds = utcMicros / kMicros;
  std::int64_t micros = utcMicros % kMicros;
  // Division truncates toward zero, so instants before 1970 need a borrow to keep microseconds in
  // 0 to 999999: -1 becomes second -1 and microsecond 999999.
  if (micros < 0) {
    micros += kMicros;
    --seconds;
  }
  DateTimePtr utc(g_date_time_new_from_unix_utc(seconds));
  if (!utc) throw RangeError("Time out of range");
  DateTimePtr local(g_date_time_to_local(utc.get()));
  if (!local) throw RangeError("Time out of range");
  GDateTime* t = local.get();
  return LocalDateTime{{g_date_time_get_year(t), g_date_time_get_month(t), g_date_time_get_day_of_month(t)},
                       g_date_time_get_hour(t),
                       g_date_time_get_minute(t),
                       g_date_time_get_second(t),
                       static_cast<int>(micros)};
}

std::int64_t utcOf(const LocalDateTime& local) {
  DateTimePtr time(g_date_time_new_local(local.date.year, local.date.month, local.date.day, local.hour,
                                         local.minute, static_cast<gdouble>(local.second)));
  if (!time) throw RangeError("Time out of range");
  // The microseconds bypass GLib's floating-point seconds and are added as an integer, so they
  // stay exact.
  return g_date_time_to_unix(time.get()) * kMicros + local.microsecond;
}

LocalDateTime presetTime(ReminderPreset preset, std::int64_t nowMicros) {
  const CalendarDate today = localDateTimeOf(nowMicros).date;
  switch (preset) {
    case ReminderPreset::laterToday: {
      LocalDateTime evening = atHour(today, 18);
      // The comparison is strict: at exactly 18:00 the evening has already passed and tomorrow is
      // chosen, in line with laterTodayLabel, which switches at hour 18.
      if (utcOf(evening) > nowMicros) return evening;
      return atHour(addDays(today, 1), 18);
    }
    case ReminderPreset::tomorrowMorning:
      return atHour(addDays(today, 1), 9);
    case ReminderPreset::nextMonday: {
      // Days to the coming Monday: Wednesday (3) gives 5 and Sunday (7) gives 1. Monday gives 0,
      // which becomes 7 so that the result is not today.
      int ahead = (8 - isoWeekday(today)) % 7;
      return atHour(addDays(today, ahead == 0 ? 7 : ahead), 9);
    }
  }
  // Reached just by a value cast from outside the enum.
  throw ArgumentError("preset", "Unknown reminder preset");
}

std::optional<std::string> laterTodayLabel(std::int64_t nowMicros) {
  if (localDateTimeOf(nowMicros).hour >= 18) return "Tomorrow evening";
  return std::nullopt;
}

std::string reminderDateText(const LocalDateTime& local) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.date.year, local.date.month, local.date.day);
  return text;
}

std::string reminderTimeText(const LocalDateTime& local) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", local.hour, local.minute);
  return text;
}

std::string reminderClockLabel(std::int64_t utcMicros) { return noteEditorReminderLabel(utcMicros); }

}  // namespace corvadel::app
