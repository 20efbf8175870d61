// The reminder picker of the memo card and the editor's reminder commands.
#include <utility>

#include "app/editor/date_time_dialogs.h"
#include "app/editor/note_editor.h"
#include "app/theme/theme_scope.h"
#include "core/support/errors.h"

namespace corvadel::app {
namespace {

constexpr int kReminderDays = 3650;

}  // namespace

std::int64_t NoteEditorState::now() const { return (params_.clock ? *params_.clock : systemClock()).nowMicros(); }

ReminderPicker* NoteEditorState::reminderPicker() const noexcept {
  return reminderPickerEntry_ ? &reminderPickerEntry_->picker : nullptr;
}

const OverlayPopover* NoteEditorState::reminderPickerPopover() const noexcept {
  return reminderPickerEntry_ ? &reminderPickerEntry_->popover : nullptr;
}

void NoteEditorState::showNotice(std::string message) {
  if (!notice_ && !ownNotice_.get_parent()) {
    if (Gtk::Overlay* overlay = popoverOverlayOf(bodyView_)) {
      overlay->add_overlay(ownNotice_);
      overlay->set_overlay_pass_through(ownNotice_, true);
    }
  }
  notice().show(std::move(message));
}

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
  fields.width = reminderPickerEntry_ ? reminderPickerEntry_->popover.placement().width : ReminderPicker::kWidth;
  fields.laterTodayLabel = laterTodayLabel(now());
  return fields;
}

void NoteEditorState::redrawReminderPicker() {
  if (reminderPickerEntry_) reminderPickerEntry_->picker.update(reminderPickerFields());
}

void NoteEditorState::_showReminderPicker(platform::Point position) {
  _hideReminderPicker();
  Gtk::Overlay* overlay = popoverOverlayOf(bodyView_);
  auto* window = dynamic_cast<Gtk::Window*>(bodyView_.get_toplevel());
  if (!overlay || !window || !window->get_is_toplevel()) return;

  int x = static_cast<int>(position.x), y = static_cast<int>(position.y);
  window->translate_coordinates(*overlay, x, y, x, y);
  const platform::Point anchor{static_cast<double>(x), static_cast<double>(y)};
  const platform::Size overlaySize{static_cast<double>(overlay->get_allocated_width()),
                                   static_cast<double>(overlay->get_allocated_height())};
  std::optional<platform::Size> editorSize;
  if (const Gtk::Widget* content = overlay->get_child(); content && content->get_allocated_width() > 1) {
    editorSize = platform::Size{static_cast<double>(content->get_allocated_width()),
                                static_cast<double>(content->get_allocated_height())};
  }
  const platform::Size area = popoverArea(params_.popoverRoom, editorSize, overlaySize, anchor,
                                          {ReminderPicker::kWidth, ReminderPicker::kHeight});
  const PopoverPlacement placement = placePopover(area, ReminderPicker::kWidth, anchor);
  const theme::ThemeScope* scope = theme::ThemeScope::find(bodyView_);
  const theme::MemoTokens tokens = scope ? scope->tokens() : theme::memoTokensSoftLight();

  ReminderPickerFields fields = reminderPickerFields();
  fields.width = placement.width;
  reminderPickerEntry_ = std::make_unique<ShownReminderPicker>(*overlay, std::move(fields), tokens, placement,
                                                               [this] { _hideReminderPicker(); });
  if (!escapeWatch_) escapeWatch_ = std::make_unique<WindowEscapeWatch>(*window, [this] { return _popoverEscape(); });
}

void NoteEditorState::_hideReminderPicker() {
  if (!reminderPickerEntry_) return;
  reminderPickerEntry_.reset();
  releasePopoverRoom();
}

void NoteEditorState::releasePopoverRoom() {
  if (reminderPickerEntry_ || textStylePanelEntry_) return;
  escapeWatch_.reset();
  if (auto closed = params_.popoverClosed) closed();
}

void NoteEditorState::closeEditorPopovers() {
  escapeWatch_.reset();
  closeFormattingPopovers();
  if (!reminderPickerEntry_) return;
  reminderPickerEntry_.reset();
  if (auto closed = params_.popoverClosed) closed();
}

bool NoteEditorState::_popoverEscape() {
  if (textStylePanelEntry_) {
    _hideTextStylePanel();
    return true;
  }
  if (!reminderPickerEntry_) return false;
  _hideReminderPicker();
  return true;
}

void NoteEditorState::_chooseReminderPreset(ReminderPreset preset) {
  pendingReminder_ = presetTime(preset, now());
  redrawReminderPicker();
}

Task<void> NoteEditorState::_chooseReminderDate() {
  LivenessToken alive = liveness_.token();
  const CalendarDate today = localDateTimeOf(now()).date;
  const CalendarDate last = addDays(today, kReminderDays);
  const CalendarDate initial = pendingReminder_.date < today ? today : pendingReminder_.date;
  std::optional<CalendarDate> chosen = co_await chooseDateInDialog(executor_, &bodyView_, today, last, initial);
  if (!alive.alive() || !chosen) co_return;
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
  if (due <= now()) {
    showNotice("Choose a future date and time.");
    return;
  }
  if (!savedNote_) {
    setReminderAfterFirstSave(due);
    _hideReminderPicker();
    rebuild();
    showNotice("Reminder set.");
    return;
  }
  const std::optional<std::int64_t> before = reminderAt_;
  reminderAt_ = due;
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
    if (self->reminderGeneration_ == generation) {
      self->reminderAt_ = before;
      self->rebuild();
      self->redrawReminderPicker();
    }
    self->showNotice("Reminder could not be saved: " + *failure);
    co_return;
  }
  if (confirm) self->showNotice("Reminder set.");
  if (auto changed = self->params_.onReminderChanged) {
    try {
      co_await changed(noteId, at);
    } catch (const std::exception&) {
      // The reminder is stored; the host hears of it again with the next change.
    }
  }
}

}  // namespace corvadel::app
