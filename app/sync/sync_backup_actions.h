// The sync and backup buttons of the settings screen: "Sync now" (only when
// sync is set up), "Back up notes", "Export backup file" and "Restore notes".
// Each runs its owner's action; one action runs at a time, and the text it
// gives (or its failure) shows under the buttons in place of the last one.
//
// Threading: main thread only; actions run as detached tasks on `executor`
// holding the view's liveness, so a late result never touches a destroyed view.
//
// Widget names: "sync-backup-actions" (the view), "settings-action-result",
// and the buttons "sync-now", "back-up-notes", "export-backup", "restore-notes".
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

// An action's result text, or nothing to show.
using SettingsAction = std::function<Task<std::optional<std::string>>()>;

struct SyncBackupActionsOptions {
  // Any of them may be left empty (absent).
  SettingsAction onSyncNow;
  SettingsAction onBackUp;
  SettingsAction onExportBackup;
  SettingsAction onRestore;
};

class SyncBackupActions : public Gtk::Box {
 public:
  SyncBackupActions(Executor& executor, SyncBackupActionsOptions options);
  ~SyncBackupActions() override;
  SyncBackupActions(const SyncBackupActions&) = delete;
  SyncBackupActions& operator=(const SyncBackupActions&) = delete;

  // Offers Sync now, first among the buttons, running `action`; an empty
  // action takes it away. A run already started finishes either way.
  void setSyncNow(SettingsAction action);

 private:
  Gtk::Button* addButton(const std::string& text, const char* name, const SettingsAction& action,
                         int position = -1);
  void refresh();
  Task<void> run(SettingsAction action);

  Executor& executor_;
  SyncBackupActionsOptions options_;
  bool busy_ = false;
  std::optional<std::string> result_;
  Gtk::FlowBox buttons_;
  Gtk::Label resultLabel_;
  std::vector<std::pair<Gtk::Button*, bool>> actionButtons_;  // button, whether it has an action
  Gtk::Button* syncNow_ = nullptr;
  Liveness liveness_;
};

}  // namespace corvadel::app
