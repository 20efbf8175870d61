// The reminder picker of the memo card and the editor's reminder commands.
#include <utility>

#include "app/editor/date_time_dialogs.h"
#include "app/editor/note_editor.h"
#include "app/theme/theme_scope.h"
#include "core/support/errors.h"

namespace corvadel::app {
namespace {

// Counted in days, not calendar years: from 2026-03-09 the last day offered is 2036-03-06, as
// three leap days fall in between.
constexpr int kReminderDays = 3650;

}  // namespace

std::int64_t NoteEditorState::now() const { return (params_.clock ? *params_.clock : systemClock()).nowMicros(); }

// The pointer is good only while the picker is shown; _hideReminderPicker() destroys what it
// points to.
ReminderPicker* NoteEditorState::reminderPicker() const noexcept {
  return reminderPickerEntry_ ? &reminderPickerEntry_->view : nullptr;
}

const OverlayPopover* NoteEditorState::reminderPickerPopover() const noexcept {
  return reminderPickerEntry_ ? &reminderPickerEntry_->popover : nullptr;
}

// Prefers the notice given from outside and otherwise makes one on first use, which the editor
// then owns and reuses.
TransientNotice& NoteEditorState::notice() {
  if (notice_) return *notice_;
  if (!ownNotice_) ownNotice_ = std::make_unique<TransientNotice>();
  return *ownNotice_;
}

void NoteEditorState::showNotice(std::string message) {
  TransientNotice& shown = notice();
  // Only the editor's own notice is placed here, and only while it has no parent, so later
  // messages reuse the same widget. Pass-through lets clicks reach the editor beneath it.
  if (&shown == ownNotice_.get() && !shown.get_parent()) {
    if (Gtk::Overlay* overlay = popoverOverlayOf(bodyView_)) {
      overlay->add_overlay(shown);
      overlay->set_overlay_pass_through(shown, true);
    }
  }
  shown.show(std::move(message));
}

// Builds the whole state of the picker anew for the first showing and for every redraw. The two
// dialog commands are coroutines and are spawned with a liveness token; the others run at once.
ReminderPickerFields NoteEditorState::reminderPickerFields() {
  ReminderPickerFields fields;
  fields.dateText = reminderDateText(pendingReminder_);
  fields.timeText = reminderTimeText(pendingReminder_);
  fields.hasReminder = reminderAt_.has_value();
  fields.onPreset = [this](ReminderPreset preset) { _chooseReminderPreset(preset); };
  fields.onDate = [this] { spawn(executor_, _chooseReminderDate(), liveness_.token()); };
  fields.onTime = [this] { spawn(executor_, _chooseReminderTime(), liveness_.token()); };
  fields.onSet = [this] { _captureReminder(); };
  fields.onRemove = [this] { _removeReminder(); };
  fields.onClose = [this] { _hideReminderPicker(); };
  fields.onCalendar = [this] { showNotice("Google Calendar connection is not available yet."); };
  // Before the first showing there is no entry to read a width from; _showReminderPicker() then
  // replaces this default with the placed width.
  fields.width = reminderPickerEntry_ ? reminderPickerEntry_->popover.placement().width : ReminderPicker::kWidth;
  fields.laterTodayLabel = laterTodayLabel(now());
  return fields;
}

// Does nothing when the picker is closed, so a dialog answered after that still updates
// pendingReminder_ without a view to redraw.
void NoteEditorState::redrawReminderPicker() {
  if (reminderPickerEntry_) reminderPickerEntry_->view.update(reminderPickerFields());
}

void NoteEditorState::_showReminderPicker(platform::Point position) {
  _hideReminderPicker();
  _hideContextMenu();
  std::optional<OverlaySpot> spot =
      _overlaySpot(position, {ReminderPicker::kWidth, ReminderPicker::kHeight}, ReminderPicker::kWidth);
  if (!spot) return;
  const theme::ThemeScope* scope = theme::ThemeScope::find(bodyView_);
  const theme::MemoTokens tokens = scope ? scope->tokens() : theme::memoTokensSoftLight();

  ReminderPickerFields fields = reminderPickerFields();
  fields.width = spot->placement.width;
  reminderPickerEntry_ = std::make_unique<ShownReminderPicker>(*spot->overlay, std::move(fields), tokens,
                                                               spot->placement, [this] { _hideReminderPicker(); });
  _watchPopoverEscape();
}

// Without a shown picker it returns early, so calling it twice releases the room once.
void NoteEditorState::_hideReminderPicker() {
  if (!reminderPickerEntry_) return;
  reminderPickerEntry_.reset();
  _releasePopoverRoom();
}

// Changes only the pending time. reminderAt_ stays as it is until Set is pressed.
void NoteEditorState::_chooseReminderPreset(ReminderPreset preset) {
  pendingReminder_ = presetTime(preset, now());
  redrawReminderPicker();
}

Task<void> NoteEditorState::_chooseReminderDate() {
  LivenessToken alive = liveness_.token();
  const CalendarDate today = localDateTimeOf(now()).date;
  const CalendarDate last = addDays(today, kReminderDays);
  // A pending day already past would lie outside the dialog's range, so it opens at today instead.
  const CalendarDate initial = pendingReminder_.date < today ? today : pendingReminder_.date;
  std::optional<CalendarDate> chosen = co_await chooseDateInDialog(executor_, &bodyView_, today, last, initial);
  if (!alive.alive() || !chosen) co_return;
  // Keeps the hour and minute but drops the seconds: a pending 07:05:30 becomes 07:05:00 on the
  // chosen day.
  pendingReminder_ = LocalDateTime{*chosen, pendingReminder_.hour, pendingReminder_.minute, 0, 0};
  redrawReminderPicker();
}

Task<void> NoteEditorState::_chooseReminderTime() {
  LivenessToken alive = liveness_.token();
  const ClockTime initial{pendingReminder_.hour, pendingReminder_.minute};
  std::optional<ClockTime> chosen = co_await chooseTimeInDialog(executor_, &bodyView_, initial);
  if (!alive.alive() || !chosen) co_return;
  pendingReminder_ = LocalDateTime{pendingReminder_.date, chosen->hour, chosen->minute, 0, 0};
  redrawReminderPicker();
}

void NoteEditorState::_captureReminder() {
  const std::int64_t due = utcOf(pendingReminder_);
  // A time equal to now is refused too. The picker stays open with its pending time, so the user
  // can correct it.
  if (due <= now()) {
    showNotice("Choose a future date and time.");
    return;
  }
  // An unsaved memo has no stored note to attach a reminder to, so the time is kept for the first
  // save and confirmed right away.
  if (!savedNote_) {
    setReminderAfterFirstSave(due);
    _hideReminderPicker();
    rebuild();
    showNotice("Reminder set.");
    return;
  }
  const std::optional<std::int64_t> before = reminderAt_;
  reminderAt_ = due;
  // Marks this change as the latest. If Set runs as generation 1 and Remove follows as 2, a late
  // failure of Set finds 2 and does not bring its old value back. It must be raised before
  // startStoringReminder(), which passes the current number on.
  ++reminderGeneration_;
  _hideReminderPicker();
  rebuild();
  startStoringReminder(id_, due, before, true);
}

void NoteEditorState::_removeReminder() {
  const std::optional<std::int64_t> before = reminderAt_;
  reminderAt_.reset();
  ++reminderGeneration_;
  _hideReminderPicker();
  rebuild();
  // A memo never saved has nothing stored to clear.
  if (savedNote_) startStoringReminder(id_, std::nullopt, before, false);
}

void NoteEditorState::startStoringReminder(std::string noteId, std::optional<std::int64_t> at,
                                           std::optional<std::int64_t> before, bool confirm) {
  spawn(executor_, storeReminder(this, liveness_.token(), std::move(noteId), at, before, reminderGeneration_, confirm),
        liveness_.token());
}

// Takes its arguments by value so they live as long as the coroutine. The editor is reached
// through self only before the first wait or after the liveness check.
Task<void> NoteEditorState::storeReminder(NoteEditorState* self, LivenessToken alive, std::string noteId,
                                          std::optional<std::int64_t> at, std::optional<std::int64_t> before,
                                          std::uint64_t generation, bool confirm) {
  LocalNoteWorker worker = self->params_.worker;
  std::optional<std::string> failure;
  try {
    co_await worker.setReminderAt(noteId, at);
  } catch (const std::exception& e) {
    failure = printedText(e);
  }
  if (!alive.alive()) co_return;
  if (failure) {
    // The earlier value returns only if no newer change was made meanwhile; the failure is
    // announced either way.
    if (self->reminderGeneration_ == generation) {
      self->reminderAt_ = before;
      self->rebuild();
      self->redrawReminderPicker();
    }
    self->showNotice("Reminder could not be saved: " + *failure);
    co_return;
  }
  if (confirm) self->showNotice("Reminder set.");
  // Runs after the store call has succeeded, and self is not used once the callback has been
  // awaited, since the editor may be gone by then.
  if (auto changed = self->params_.onReminderChanged) {
    try {
      co_await changed(noteId, at);
    } catch (const std::exception&) {
      // The reminder is stored; the host hears of it again with the next change.
    }
  }
}

}  // namespace corvadel::app
