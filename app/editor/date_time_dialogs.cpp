/*
 * Asks for a date or a time in a modal dialog and hands the answer back from a coroutine. Each
 * chooser builds its widgets in its own frame, waits in awaitDialogResponse and reads the widgets
 * once OK has come back; other responses give no value. The dialog is hidden rather than destroyed
 * when the answer arrives, so its widgets can still be read after the wait.
 */
#include "app/editor/date_time_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/completion.h"

namespace corvadel::app {
namespace {

// Cuts its connections when the scope ends. The handlers refer to locals of a coroutine, so a
// guard must be declared after the locals they use, to be destroyed before them.
struct Disconnecting {
  std::vector<sigc::connection> connections;
  ~Disconnecting() {
    for (auto& connection : connections) connection.disconnect();
  }
};

std::unique_ptr<Gtk::Dialog> makeDialog(const std::string& title, const std::string& name) {
  auto dialog = std::make_unique<Gtk::Dialog>(title, true);
  dialog->set_name(name);
  dialog->set_resizable(false);
  return dialog;
}

// GTK counts months from 0 and CalendarDate from 1, so a shown March arrives as 2 and leaves as 3.
// GTK reports day 0 when none is selected, which becomes 1 to keep the date valid.
CalendarDate shownDate(Gtk::Calendar& calendar) {
  guint year = 0, month = 0, day = 0;
  calendar.get_date(year, month, day);
  return {static_cast<int>(year), static_cast<int>(month) + 1, std::max(1, static_cast<int>(day))};
}

void showDate(Gtk::Calendar& calendar, const CalendarDate& date) {
  calendar.select_day(1);  // a day every month has, before the month changes
  calendar.select_month(static_cast<guint>(date.month - 1), static_cast<guint>(date.year));
  calendar.select_day(static_cast<guint>(date.day));
}

}  // namespace

Task<int> awaitDialogResponse(Executor& executor, Gtk::Dialog& dialog, Gtk::Widget* anchor,
                              std::function<bool(int)> closes) {
  if (anchor) {
    // get_toplevel returns the topmost ancestor even when it is no window, so both the type and
    // the toplevel flag are checked before it becomes the parent.
    if (auto* window = dynamic_cast<Gtk::Window*>(anchor->get_toplevel()); window && window->get_is_toplevel()) {
      dialog.set_transient_for(*window);
    }
  }
  platform::Completion<int> answer(executor);
  Disconnecting guard;
  // The handler holds its own copy of answer, and a value set through it ends the wait below.
  guard.connections.push_back(dialog.signal_response().connect([answer, &dialog, closes](int response) mutable {
    // A filter that returns false keeps the dialog open and the wait going. Closing the window
    // skips the filter, and an empty filter lets each response through.
    if (response != Gtk::RESPONSE_DELETE_EVENT && closes && !closes(response)) return;
    dialog.hide();
    answer.setValue(response);
  }));
  if (anchor) {
    // When the anchor leaves the screen the dialog answers as if it had been closed. The wait
    // therefore ends instead of outliving the view that asked.
    guard.connections.push_back(
        anchor->signal_unmap().connect([&dialog] { dialog.response(Gtk::RESPONSE_DELETE_EVENT); }));
  }
  dialog.show_all();
  const int response = co_await answer;
  co_return response;
}

Task<std::optional<CalendarDate>> chooseDateInDialog(Executor& executor, Gtk::Widget* anchor, CalendarDate first,
                                                     CalendarDate last, CalendarDate initial) {
  auto dialog = makeDialog("Select date", "date-dialog");
  Gtk::Calendar calendar;
  calendar.set_name("date-dialog-calendar");
  calendar.set_margin_start(12);
  calendar.set_margin_end(12);
  calendar.set_margin_top(12);
  calendar.set_margin_bottom(6);
  // The clamp needs first to be no later than last. It comes before the handlers are connected, so
  // setting the initial date does not trigger them.
  showDate(calendar, std::clamp(initial, first, last));
  // showDate changes the selection in three steps, and each can raise the signals that
  // keepInBounds listens to. Without this flag its first step, day 1, could look out of range and
  // start the correction again from inside itself. With first at 10 March, choosing 3 March moves
  // the calendar to 10 March once.
  bool moving = false;
  auto keepInBounds = [&] {
    if (moving) return;
    const CalendarDate shown = shownDate(calendar);
    if (shown >= first && shown <= last) return;
    moving = true;
    showDate(calendar, shown < first ? first : last);
    moving = false;
  };
  Disconnecting guard;
  guard.connections.push_back(calendar.signal_day_selected().connect(keepInBounds));
  guard.connections.push_back(calendar.signal_month_changed().connect(keepInBounds));
  dialog->get_content_area()->pack_start(calendar, Gtk::PACK_EXPAND_WIDGET);
  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("date-dialog-cancel");
  dialog->add_button("OK", Gtk::RESPONSE_OK)->set_name("date-dialog-ok");
  dialog->set_default_response(Gtk::RESPONSE_OK);
  guard.connections.push_back(
      calendar.signal_day_selected_double_click().connect([&] { dialog->response(Gtk::RESPONSE_OK); }));

  // An empty function means no filter, so each button closes the dialog.
  const std::function<bool(int)> always;
  const int response = co_await awaitDialogResponse(executor, *dialog, anchor, always);
  if (response != Gtk::RESPONSE_OK) co_return std::nullopt;
  // Clamped once more, so the result lies within the bounds whatever the calendar shows at that
  // moment.
  co_return std::clamp(shownDate(calendar), first, last);
}

Task<std::optional<ClockTime>> chooseTimeInDialog(Executor& executor, Gtk::Widget* anchor, ClockTime initial) {
  auto dialog = makeDialog("Select time", "time-dialog");
  dialog->set_default_size(240, -1);
  // Builds a spin button from 0 to upper in steps of 1 that wraps around: one step up from 23
  // hours gives 0.
  auto field = [](const char* name, int upper, int value) {
    auto spin = std::make_unique<Gtk::SpinButton>(Gtk::Adjustment::create(value, 0, upper, 1, 10), 1, 0);
    spin->set_name(name);
    spin->set_wrap(true);
    spin->set_numeric(true);
    spin->set_width_chars(2);
    gtk_orientable_set_orientation(GTK_ORIENTABLE(spin->gobj()), GTK_ORIENTATION_VERTICAL);
    // Two digits, as the picker's chip shows them.
    spin->signal_output().connect(
        [raw = spin.get()] {
          char text[8];
          std::snprintf(text, sizeof text, "%02d", raw->get_value_as_int());
          raw->set_text(text);
          // True tells GTK that the text is already set. Together with connecting ahead of the
          // default handler, this keeps 7 shown as "07" and not "7".
          return true;
        },
        false);
    return spin;
  };
  auto hour = field("time-dialog-hour", 23, initial.hour);
  auto minute = field("time-dialog-minute", 59, initial.minute);
  hour->get_accessible()->set_name("Hour");
  minute->get_accessible()->set_name("Minute");
  Gtk::Label colon(":");
  Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 8);
  row.set_halign(Gtk::ALIGN_CENTER);
  row.set_border_width(16);
  row.pack_start(*hour, Gtk::PACK_SHRINK);
  row.pack_start(colon, Gtk::PACK_SHRINK);
  row.pack_start(*minute, Gtk::PACK_SHRINK);
  dialog->get_content_area()->pack_start(row, Gtk::PACK_EXPAND_WIDGET);
  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("time-dialog-cancel");
  dialog->add_button("OK", Gtk::RESPONSE_OK)->set_name("time-dialog-ok");
  dialog->set_default_response(Gtk::RESPONSE_OK);

  const std::function<bool(int)> always;
  const int response = co_await awaitDialogResponse(executor, *dialog, anchor, always);
  if (response != Gtk::RESPONSE_OK) co_return std::nullopt;
  // Typed digits may not have reached the adjustment yet. Updating both fields first makes a
  // number typed just before OK count, brought into range by the spin button.
  hour->update();
  minute->update();
  co_return ClockTime{hour->get_value_as_int(), minute->get_value_as_int()};
}

}  // namespace corvadel::app
