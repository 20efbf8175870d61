/*
 * Builds a fixed column of GTK widgets once and then keeps it in step with a set of fields. The
 * constructor turns the theme tokens into a style sheet, packs the rows from top to bottom,
 * connects the buttons, styles the finished tree and ends in update. A click changes nothing here
 * by itself: its handler looks up a callback in fields_ and runs it, and a visible change comes
 * back through update. Both paths share fields_, so replacing it also changes what the next click
 * does.
 */
#include "app/editor/reminder_picker.h"

#include <cmath>

namespace corvadel::app {
namespace {

// In GTK 3 a provider added to a style context affects that widget alone, not its children, hence
// the walk down the tree. A button is a container too, so the icon and labels inside it are
// reached. Children added after the walk do not get the provider.
void styleAll(Gtk::Widget& widget, const Glib::RefPtr<Gtk::CssProvider>& css) {
  widget.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) styleAll(*child, css);
  }
}

void addClasses(Gtk::Widget& widget, std::initializer_list<const char*> classes) {
  for (const char* name : classes) widget.get_style_context()->add_class(name);
}

}  // namespace

// The colours are read from the tokens here and not again; update leaves the style sheet alone, so
// a picker keeps the palette it was built with.
ReminderPicker::ReminderPicker(ReminderPickerFields fields, const theme::MemoTokens& tokens)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), fields_(std::move(fields)) {
  set_name("reminder-picker");
  addClasses(*this, {"memo-popover", "reminder-picker"});
  set_border_width(8);

  // Signature popovers are dark: their ink is the one drawn on the accent.
  const theme::Color ink = tokens.style == theme::MemoStyle::signature ? tokens.colors.onAccent : tokens.colors.text;
  // Secondary text is the same ink at 62% of its own alpha: an ink of alpha 1 gives 0.62, one of
  // 0.5 gives 0.31.
  const theme::Color dim{ink.red, ink.green, ink.blue, ink.alpha * 0.62};
  css_ = Gtk::CssProvider::create();
  // The order of the rules does not decide the button colours: a selector of two classes, as for
  // the link and primary buttons, outranks the class-and-element rule for plain buttons. A new
  // coloured button therefore needs the .reminder-picker prefix as well as its own class.
  css_->load_from_data(
      ".reminder-picker { background-color: " + tokens.colors.popover.css() + "; color: " + ink.css() +
      "; border: 1px solid " + tokens.colors.outline.css() +
      "; }"
      ".reminder-picker button { color: " + ink.css() +
      "; }"
      ".reminder-picker .dim { color: " + dim.css() +
      "; }"
      ".reminder-picker .reminder-chip { border: 1px solid " + tokens.colors.outline.css() +
      "; background: " + tokens.colors.accentSoft.css() +
      "; }"
      ".reminder-picker .reminder-link { color: " + tokens.colors.accent.css() +
      "; padding: 0 2px; min-height: 0; min-width: 0; }"
      ".reminder-picker .reminder-primary { background: " + tokens.colors.accent.css() +
      "; color: " + tokens.colors.onAccent.css() +
      "; border: none; }"
      ".reminder-picker .reminder-outlined { background: transparent; border: 1px solid " +
      tokens.colors.outline.css() + "; }");

  heading_.set_text("Remind me");
  heading_.set_xalign(0);
  addClasses(heading_, {"memo-text-overline", "dim"});
  close_.set_name("reminder-picker-close");
  close_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
  close_.set_relief(Gtk::RELIEF_NONE);
  close_.set_tooltip_text("Close");
  close_.get_accessible()->set_name("Close");
  header_.pack_start(heading_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(close_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);

  // Rows appear in the order of these calls, because buildPreset packs each one at once. The hints
  // are fixed text that update does not touch, so they must agree with the hours 18 and 9 in
  // presetTime.
  buildPreset(laterToday_, ReminderPreset::laterToday, "reminder-preset-laterToday", "weather-clear-symbolic",
              "Later today", "6:00 PM");
  buildPreset(tomorrowMorning_, ReminderPreset::tomorrowMorning, "reminder-preset-tomorrowMorning",
              "daytime-sunrise-symbolic", "Tomorrow morning", "9:00 AM");
  buildPreset(nextMonday_, ReminderPreset::nextMonday, "reminder-preset-nextMonday", "x-office-calendar-symbolic",
              "Next Monday", "9:00 AM");
  laterToday_.label.set_name("reminder-preset-laterToday-label");

  separator_.set_margin_top(4);
  separator_.set_margin_bottom(4);
  pack_start(separator_, Gtk::PACK_SHRINK);

  dateChip_.set_name("reminder-date-chip");
  timeChip_.set_name("reminder-time-chip");
  for (Gtk::Button* chip : {&dateChip_, &timeChip_}) {
    addClasses(*chip, {"memo-control", "reminder-chip", "memo-text-label"});
    chips_.pack_start(*chip, Gtk::PACK_EXPAND_WIDGET);
  }
  // The chips show just a value, such as a date, so the accessible name says what that value is
  // for.
  dateChip_.get_accessible()->set_name("Reminder date");
  timeChip_.get_accessible()->set_name("Reminder time");
  chips_.set_homogeneous(true);
  pack_start(chips_, Gtk::PACK_SHRINK);

  calendarIcon_.set_from_icon_name("x-office-calendar-symbolic", Gtk::ICON_SIZE_MENU);
  calendarText_.set_text("Also add to Google Calendar");
  calendarText_.set_xalign(0);
  calendarText_.set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(calendarText_, {"memo-text-caption"});
  connect_.set_name("reminder-calendar-connect");
  connect_.set_label("Connect");
  connect_.set_relief(Gtk::RELIEF_NONE);
  addClasses(connect_, {"reminder-link", "memo-text-caption"});
  calendarRow_.set_margin_top(6);
  // Replaces the spacing of 8 given where the row is declared.
  calendarRow_.set_spacing(6);
  calendarRow_.pack_start(calendarIcon_, Gtk::PACK_SHRINK);
  calendarRow_.pack_start(calendarText_, Gtk::PACK_EXPAND_WIDGET);
  calendarRow_.pack_start(connect_, Gtk::PACK_SHRINK);
  pack_start(calendarRow_, Gtk::PACK_SHRINK);

  set_.set_name("reminder-set");
  set_.set_label("Set reminder");
  addClasses(set_, {"memo-control", "reminder-primary", "memo-text-label"});
  remove_.set_name("reminder-remove");
  remove_.set_label("Remove");
  addClasses(remove_, {"memo-control", "reminder-outlined", "memo-text-label"});
  // Keeps show_all, here or on a parent, from revealing the button when there is no reminder;
  // update alone decides whether it shows.
  remove_.set_no_show_all(true);
  actions_.set_margin_top(8);
  actions_.pack_start(set_, Gtk::PACK_EXPAND_WIDGET);
  actions_.pack_start(remove_, Gtk::PACK_SHRINK);
  pack_start(actions_, Gtk::PACK_SHRINK);

  // The handlers are connected once and read fields_ at the moment of the click, so update needs
  // no reconnecting. Each copies its callback before the call: the callback may lead to update,
  // which would replace the stored function while it is still running. An empty callback makes the
  // click do nothing.
  close_.signal_clicked().connect([this] {
    if (auto f = fields_.onClose) f();
  });
  dateChip_.signal_clicked().connect([this] {
    if (auto f = fields_.onDate) f();
  });
  timeChip_.signal_clicked().connect([this] {
    if (auto f = fields_.onTime) f();
  });
  connect_.signal_clicked().connect([this] {
    if (auto f = fields_.onCalendar) f();
  });
  set_.signal_clicked().connect([this] {
    if (auto f = fields_.onSet) f();
  });
  remove_.signal_clicked().connect([this] {
    if (auto f = fields_.onRemove) f();
  });

  // Must follow the last pack_start, since the walk covers the children present at this point.
  styleAll(*this, css_);
  show_all();
  // The argument is a copy, so the first drawing takes the same path as later ones without moving
  // fields_ onto itself.
  update(fields_);
}

ReminderPicker::~ReminderPicker() = default;

// The preset must be a member of this picker, as its widgets are packed by reference. The value of
// which is captured by copy, so the three buttons share one onPreset callback and differ in its
// argument.
void ReminderPicker::buildPreset(Preset& preset, ReminderPreset which, const char* name, const char* iconName,
                                 const char* label, const char* hint) {
  preset.button.set_name(name);
  preset.button.set_relief(Gtk::RELIEF_NONE);
  preset.icon.set_from_icon_name(iconName, Gtk::ICON_SIZE_MENU);
  preset.label.set_text(label);
  preset.label.set_xalign(0);
  preset.label.set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(preset.label, {"memo-text-label"});
  preset.hint.set_text(hint);
  addClasses(preset.hint, {"memo-text-caption", "dim"});
  preset.row.pack_start(preset.icon, Gtk::PACK_SHRINK);
  preset.row.pack_start(preset.label, Gtk::PACK_EXPAND_WIDGET);
  preset.row.pack_start(preset.hint, Gtk::PACK_SHRINK);
  preset.button.add(preset.row);
  preset.button.signal_clicked().connect([this, which] {
    if (auto f = fields_.onPreset) f(which);
  });
  pack_start(preset.button, Gtk::PACK_SHRINK);
}

// Replaces the fields as a whole, with no merging: a callback left empty in the new fields stops
// answering clicks.
void ReminderPicker::update(ReminderPickerFields fields) {
  fields_ = std::move(fields);
  // The width is rounded to whole pixels, so 263.5 asks for 264, and it is a minimum. The -1
  // leaves the height to the content.
  set_size_request(static_cast<int>(std::lround(fields_.width)), -1);
  // Without a label the default is written again, which clears an earlier "Tomorrow evening".
  laterToday_.label.set_text(fields_.laterTodayLabel.value_or("Later today"));
  dateChip_.set_label(fields_.dateText);
  timeChip_.set_label(fields_.timeText);
  remove_.set_visible(fields_.hasReminder);
}

}  // namespace corvadel::app
