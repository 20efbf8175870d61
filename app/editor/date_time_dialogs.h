// Small modal questions over the window of an anchor widget: a day between
// two bounds, and an hour and minute (GTK 3 has no time picker). Each
// answers through its dialog's response signal, never through a nested main
// loop; Cancel, Escape, the window manager's close and the anchor leaving
// the screen answer nothing.
//
// Widget names: "date-dialog" with "date-dialog-calendar", "date-dialog-ok"
// and "date-dialog-cancel"; "time-dialog" with "time-dialog-hour",
// "time-dialog-minute", "time-dialog-ok" and "time-dialog-cancel".
//
// Threading: main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "app/editor/reminder_times.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

// Shows `dialog` transient for the toplevel of `anchor` and answers the
// first response for which `closes` holds (every response when it is
// empty), after hiding the dialog. Escape and the window manager's close
// arrive as Gtk::RESPONSE_DELETE_EVENT, and so does `anchor` being unmapped;
// those always close. The dialog must outlive the answer.
Task<int> awaitDialogResponse(Executor& executor, Gtk::Dialog& dialog, Gtk::Widget* anchor,
                              std::function<bool(int)> closes = {});

struct ClockTime {
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// A day from `first` to `last`, starting at `initial` (moved into the
// bounds). The calendar cannot hide days, so a day outside the bounds,
// picked or reached by turning months or years, is moved back to the
// nearest bound at once.
Task<std::optional<CalendarDate>> chooseDateInDialog(Executor& executor, Gtk::Widget* anchor, CalendarDate first,
                                                     CalendarDate last, CalendarDate initial);

// An hour and a minute, starting at `initial`.
Task<std::optional<ClockTime>> chooseTimeInDialog(Executor& executor, Gtk::Widget* anchor, ClockTime initial);

}  // namespace corvadel::app
