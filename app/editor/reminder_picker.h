// The reminder picker: a small popover of the memo card that edits the
// pending reminder time with three presets, a date chip and a time chip,
// and sets or removes the memo's reminder. A stateless view of its fields:
// `update` redraws it in place from new ones.
//
// Widget names: "reminder-picker", "reminder-picker-close",
// "reminder-preset-laterToday" (its label "reminder-preset-laterToday-label"),
// "reminder-preset-tomorrowMorning", "reminder-preset-nextMonday",
// "reminder-date-chip", "reminder-time-chip", "reminder-calendar-connect",
// "reminder-set" and "reminder-remove".
//
// Threading: GTK main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "app/editor/editor_popover.h"
#include "app/editor/reminder_times.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::app {

struct ReminderPickerFields {
  std::string dateText;
  std::string timeText;
  bool hasReminder = false;
  std::function<void(ReminderPreset)> onPreset;
  std::function<void()> onDate;
  std::function<void()> onTime;
  std::function<void()> onSet;
  std::function<void()> onRemove;
  std::function<void()> onClose;
  std::function<void()> onCalendar;
  double width = 264;
  // Replaces the first preset's label.
  std::optional<std::string> laterTodayLabel;
};

class ReminderPicker : public Gtk::Box {
 public:
  static constexpr double kWidth = 264;
  static constexpr double kHeight = 360;

  ReminderPicker(ReminderPickerFields fields, const theme::MemoTokens& tokens);
  ~ReminderPicker() override;

  void update(ReminderPickerFields fields);
  const ReminderPickerFields& fields() const noexcept { return fields_; }

 private:
  struct Preset {
    Gtk::Button button;
    Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Image icon;
    Gtk::Label label;
    Gtk::Label hint;
  };
  void buildPreset(Preset& preset, ReminderPreset which, const char* name, const char* iconName,
                   const char* label, const char* hint);

  ReminderPickerFields fields_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label heading_;
  Gtk::Button close_;
  Preset laterToday_;
  Preset tomorrowMorning_;
  Preset nextMonday_;
  Gtk::Separator separator_;
  Gtk::Box chips_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button dateChip_;
  Gtk::Button timeChip_;
  Gtk::Box calendarRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image calendarIcon_;
  Gtk::Label calendarText_;
  Gtk::Button connect_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button set_;
  Gtk::Button remove_;
};

// The picker as the memo card shows it, in the window's overlay.
using ShownReminderPicker = ShownInOverlay<ReminderPicker, ReminderPickerFields>;

}  // namespace corvadel::app
