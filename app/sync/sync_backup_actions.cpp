/*
 * Builds the row of sync and backup buttons and runs their actions one at a time. A click starts
 * run(), which sets busy_, awaits the action and stores its text or failure in result_; refresh()
 * then derives button sensitivity and the result label from those fields. Any change to busy_,
 * result_ or the set of buttons must therefore be followed by refresh().
 */
#include "app/sync/sync_backup_actions.h"

#include "app/sync/account_texts.h"

namespace corvadel::app {

SyncBackupActions::SyncBackupActions(Executor& executor, SyncBackupActionsOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), executor_(executor), options_(std::move(options)) {
  set_name("sync-backup-actions");
  auto* heading = Gtk::manage(new Gtk::Label("Sync and backups"));
  heading->set_xalign(0);
  heading->get_style_context()->add_class("memo-text-title");
  pack_start(*heading, Gtk::PACK_SHRINK);
  auto* hint =
      Gtk::manage(new Gtk::Label("Backups are copies of this device\u2019s notes you can restore later."));
  hint->set_xalign(0);
  hint->set_line_wrap(true);
  hint->get_style_context()->add_class("memo-text-secondary");
  pack_start(*hint, Gtk::PACK_SHRINK);

  buttons_.set_selection_mode(Gtk::SELECTION_NONE);
  buttons_.set_homogeneous(false);
  buttons_.set_column_spacing(8);
  buttons_.set_row_spacing(8);
  buttons_.set_max_children_per_line(4);
  if (options_.onSyncNow) syncNow_ = addButton("Sync now", "sync-now", options_.onSyncNow);
  addButton("Back up notes", "back-up-notes", options_.onBackUp);
  addButton("Export backup file", "export-backup", options_.onExportBackup);
  addButton("Restore notes", "restore-notes", options_.onRestore);
  pack_start(buttons_, Gtk::PACK_SHRINK);

  resultLabel_.set_name("settings-action-result");
  resultLabel_.set_xalign(0);
  resultLabel_.set_line_wrap(true);
  resultLabel_.set_no_show_all(true);
  pack_start(resultLabel_, Gtk::PACK_SHRINK);
  show_all_children();
  refresh();
}

SyncBackupActions::~SyncBackupActions() { liveness_.kill(); }

Gtk::Button* SyncBackupActions::addButton(const std::string& text, const char* name,
                                          const SettingsAction& action, int position) {
  auto* button = Gtk::manage(new Gtk::Button(text));
  button->set_name(name);
  // The handler owns a copy of the action, so later changes to options_ do not reach this button.
  // The busy check is needed besides the insensitive state, because clicked() called from code
  // still emits the signal.
  button->signal_clicked().connect([this, action] {
    if (busy_ || !action) return;
    spawn(executor_, run(action), liveness_.token());
  });
  buttons_.insert(*button, position);
  // The flow box's own child would take keyboard focus as a second stop.
  if (auto* child = dynamic_cast<Gtk::FlowBoxChild*>(button->get_parent())) {
    child->set_can_focus(false);
  }
  actionButtons_.emplace_back(button, static_cast<bool>(action));
  // A button added by setSyncNow comes after the constructor's show_all_children and would
  // otherwise stay hidden.
  button->show();
  return button;
}

void SyncBackupActions::setSyncNow(SettingsAction action) {
  options_.onSyncNow = std::move(action);
  if (syncNow_) {
    // The entry has to go before the widget is destroyed, or refresh() would use a dangling
    // pointer.
    std::erase_if(actionButtons_, [this](const auto& entry) { return entry.first == syncNow_; });
    // The flow box wraps each button in a child of its own; destroying that drops both.
    if (Gtk::Widget* holder = syncNow_->get_parent()) gtk_widget_destroy(holder->gobj());
    syncNow_ = nullptr;
  }
  if (options_.onSyncNow) syncNow_ = addButton("Sync now", "sync-now", options_.onSyncNow, 0);
  refresh();
}

void SyncBackupActions::refresh() {
  for (auto& [button, given] : actionButtons_) button->set_sensitive(given && !busy_);
  resultLabel_.set_text(result_.value_or(""));
  resultLabel_.set_visible(result_.has_value());
}

// The action is taken by value so that the coroutine keeps it alive while suspended, even if
// setSyncNow destroys the button whose handler held the other copy.
Task<void> SyncBackupActions::run(SettingsAction action) {
  const LivenessToken alive = liveness_.token();
  busy_ = true;
  result_.reset();
  refresh();
  std::optional<std::string> outcome;
  try {
    outcome = co_await action();
  } catch (...) {
    outcome = "That did not work: " + printedFailure(std::current_exception());
  }
  // Past the await the view may be gone, so the outcome is kept in a local until this check.
  if (!alive.alive()) co_return;
  result_ = std::move(outcome);
  busy_ = false;
  refresh();
}

}  // namespace corvadel::app
