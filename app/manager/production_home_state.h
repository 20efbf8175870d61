// The Manager window's controller: it owns the Manager's store worker and
// every list the window shows, starts up (finishing a staged store recovery,
// opening the store, loading notes, onboarding, drafts, conflicts, the saved
// sign-in and tasks), reloads on demand, offers Retry and recovery from a
// backup after a failed start, and follows the application's life cycle and
// its own window's events.
//
// It holds no widget: the view (ProductionHome) draws it and redraws once
// per `signalChanged()`, which is emitted once for every batch of new
// values. Dialogs are asked through a ManagerDialogHost, the window through
// its WindowController, and what later features install at the end of a
// start (automatic sync, update checks, the request handler, the hot key,
// the tray, the start-at-sign-in state, the reminders) through
// ProductionHomeHooks; each install runs at most once per controller.
//
// Threading: main thread only. Store, file and keyring work runs on
// background threads through the worker and Task; after every wait the
// controller checks that it still exists and does nothing otherwise.
// Ownership: every reference given to the constructor is borrowed and must
// outlive the controller.
#pragma once

#include <sigc++/sigc++.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/start_at_sign_in.h"
#include "app/editor/note_editor.h"
#include "app/editor/pending_draft_journal.h"
#include "app/manager/live_manager_adapter.h"
#include "app/manager/manager_tray_menu.h"
#include "app/manager/manager_dialog_host.h"
#include "app/manager/manager_reminders.h"
#include "app/manager/task_edit_dialog.h"
#include "app/manager/note_actions.h"
#include "app/memo/memo_view_model.h"
#include "app/onboarding/onboarding_state.h"
#include "app/settings/appearance_preferences.h"
#include "app/shell/change_notifier.h"
#include "app/shell/serial_queue.h"
#include "app/shell/window_service.h"
#include "app/store/store_recovery.h"
#include "app/sync/account_settings.h"
#include "app/sync/session_vault.h"
#include "app/update/update_ui_state.h"
#include "app/shell/build_identity.h"
#include "core/document/local_note.h"
#include "core/document/note_metadata.h"
#include "core/store/local_task.h"
#include "core/store/local_worker.h"
#include "core/store/note_sync_status.h"
#include "core/store/sync_records.h"
#include "core/sync/local_sync_client.h"
#include "core/support/executor.h"
#include "core/support/json.h"
#include "core/support/task.h"
#include "core/support/time.h"
#include "platform/app_lifecycle.h"
#include "platform/application_quit.h"
#include "platform/clipboard_reader.h"
#include "platform/completion.h"
#include "platform/print_service.h"
#include "platform/multi_window.h"
#include "platform/secret_store.h"
#include "platform/window_controller.h"

namespace corvadel::manager {

// What later features do for the controller. An empty member does nothing
// (and an empty `installTray` installs no tray).
struct ProductionHomeHooks {
  // Installs, in the order a start runs them; each is called at most once.
  std::function<void()> startAutomaticSync;
  std::function<void()> scheduleUpdateChecks;
  std::function<void()> installManagerEventHandler;
  // True when the hot key was registered.
  std::function<bool()> registerHotkey;
  // Completes true once the tray icon is installed and on the desktop.
  std::function<Task<bool>()> installTray;
  std::function<void()> loadStartupState;
  std::function<void()> initReminderScheduler;
  // Run on every resume.
  std::function<void()> automaticSyncTick;
  // The quit of a Manager that is not kept in the tray.
  std::function<void()> quitNative;
  // After each successful refresh.
  std::function<void()> offerStatusTip;
  std::function<void()> rebuildTrayMenu;
  // After each successful task load.
  std::function<void()> applySyncedReminders;
  // Teardown, in the order dispose runs them.
  std::function<void()> cancelUpdateChecks;
  std::function<void()> stopAutomaticSync;
  std::function<void()> clearToasts;
  std::function<void()> releaseHotkey;
  std::function<void()> removeTray;
  std::function<void()> disposeReminders;
  // ---- Sync conflict review and reminders
  // Opens the note's memo (a task reminder's tap); none: nothing opens.
  std::function<void(std::string noteId)> openMemoById;
};

struct ProductionHomeServices {
  Executor* executor = nullptr;
  const Clock* clock = nullptr;
  // The Manager's memo window service; none in tests.
  app::MemoWindowService* memoWindowService = nullptr;
  // The window's controller, none without a window.
  platform::WindowController* window = nullptr;
  // The process's life cycle, none without windows.
  platform::WindowLifecycleMonitor* lifecycle = nullptr;
  // The keyring; none makes the saved sign-in unavailable.
  const platform::PlatformSecureValueStore* secrets = nullptr;
  ManagerDialogHost* dialogs = nullptr;
  // The shared appearance settings; read only.
  const app::ChangeNotifier<settings::AppearancePreferences>* appearance = nullptr;
  bool isManager = true;
  ProductionHomeHooks hooks;
  // Sync: the windows the attempt status is broadcast to (none: no broadcast),
  // and the end of every attempt, for the editor page's sync evidence.
  platform::MultiWindowService* windows = nullptr;
  std::function<void()> syncAttemptEnded;
  std::chrono::milliseconds syncInterval{std::chrono::seconds(60)};
  // ---- Note actions
  NoteActionServices noteActions;

  // ---- Settings actions and onboarding (manager_settings_actions.cpp, manager_onboarding.cpp)
  // The root's appearance change, given the defaults when setup is skipped; none: nothing.
  std::function<Task<void>(settings::AppearancePreferences)> onAppearanceChanged;
  // Makes the start-at-sign-in controller on first use; none: a LaunchStartupController.
  std::function<std::unique_ptr<desktop::StartupController>()> makeStartupController;
  // Opens the note's memo window (the welcome memo after setup); none: nothing opens.
  std::function<void(const std::string& noteId)> openNote;
  // Whether the editor page shows `noteId`, and its tick of a welcome item; none: no editor page.
  std::function<bool(const std::string& noteId)> pageEditorShows;
  std::function<Task<bool>(onboarding::WelcomeEvent event)> tickPageEditor;
  // Sends "welcomeEvent" to the memo windows of `noteId`; true at the first
  // that answered true. Failures pass out. None: no memo windows.
  std::function<Task<bool>(std::string noteId, onboarding::WelcomeEvent event)> tellMemoWindows;
  // Saves the welcome memo when its item is ticked in the store; none: the worker's save.
  std::function<Task<LocalNote>(LocalNoteWorker worker, LocalNote note)> saveWelcomeNote;
  // ---- End of settings actions and onboarding

  // ---- Memo windows, tray, hot key, quit and memo window requests
  // (manager_memo_windows.cpp, manager_memo_requests.cpp). None of them: nothing.
  // Shows and focuses the Manager window.
  std::function<void()> showManager;
  // The settings screen over the Manager.
  std::function<void()> openSettingsScreen;
  // The short message at the bottom of the Manager window.
  std::function<void(std::string message)> showTransientMessage;
  // Pushes the editor page; none: no page opens.
  std::function<void(app::NoteEditorParams params)> openEditorPage;
  // Whether the Manager shows the Trash section.
  std::function<bool()> trashShown;
  // Puts new items into the tray menu.
  std::function<void(std::vector<TrayMenuItem> items)> fillTrayMenu;
  // Quick capture's monotonic clock in microseconds; none: std::chrono::steady_clock.
  std::function<std::int64_t()> monotonicMicros;
  // The reminder timer of a note whose reminder a memo window changed.
  std::function<void(std::string noteId, std::optional<std::int64_t> dueAt)> noteReminderChanged;
  // Shows the review of one sync conflict and completes when it has ended.
  std::function<Task<void>(SyncConflictReview conflict)> reviewSyncConflict;
  // Ends the process with exit status 0.
  std::function<void()> exitProcess;
  // ---- End of memo windows

  // ---- Updates (manager_updates.cpp)
  // The update machinery (the view gives the build's UpdateService); none: no checks or installs.
  std::optional<update::UpdateOperations> updates;
  // None: detected from the running program when the controller is built.
  std::optional<update::UpdateInstallKind> installKind;
  // The release build number as built; a text that is not an integer is no release build.
  std::string releaseBuild = std::to_string(app::releaseBuildNumber);
  // Where downloads go; empty: the private update folder of this user.
  std::filesystem::path updateDownloads;
  // Ends the process after a package installation; none: nothing ends.
  platform::ApplicationQuit* quit = nullptr;
  // ---- End of updates

  // ---- Sync conflict review and reminders (manager_conflict_review.cpp, manager_reminders.cpp)
  // The desktop's notifications; none: no reminder fires.
  platform::Notifications* notifications = nullptr;
  // Makes the reminder timers; none: desktopReminderScheduler.
  std::function<std::unique_ptr<ManagerReminderScheduler>(app::DesktopReminderNotifications&)> makeReminderScheduler;
  // Hands the editor page, when open, its note's sync status, `attemptStatus`
  // and conflict (after a kept or merged conflict); none: no editor page.
  std::function<void()> updatePageSyncEvidence;
  // ---- Print, copy and export of a note (note_utility.cpp); none: that action does nothing.
  platform::PrintService* print = nullptr;
  Gtk::Window* printParent = nullptr;
  platform::ClipboardReader* clipboard = nullptr;
  // ---- End of print, copy and export
};

class ProductionHomeState final : public platform::WindowListener, public platform::AppLifecycleObserver {
 public:
  explicit ProductionHomeState(ProductionHomeServices services);
  ProductionHomeState(const ProductionHomeState&) = delete;
  ProductionHomeState& operator=(const ProductionHomeState&) = delete;
  // Runs dispose() when it has not run.
  ~ProductionHomeState();

  // The start's first reads: the store's path, whether it was there, a
  // pending recovery finished, and the listing on a worker made for the
  // start. Every start makes them this way; the Manager's window begins the
  // first start's before its widgets are built, so that the listing, by far
  // the longest of them, runs while they are. Defined below.
  class EarlyStart;
  // The first start takes its reads from `early` instead of making them;
  // `early` outlives this state. Before initState().
  void useEarlyStart(EarlyStart& early) noexcept { earlyStart_ = &early; }

  // Observes the life cycle and (in the Manager) the window, then starts the
  // start-up without waiting for it.
  void initState();
  void dispose();

  Task<void> _start();
  Task<void> _refresh();
  Task<void> _refreshTasks();
  Task<std::int64_t> _countUnreadableNotes(LocalNoteWorker worker);
  Task<void> _recoverUnreadableStore();
  bool _keepInTray() const;
  bool isManager() const noexcept { return services_.isManager; }

  // ---- Task actions and task reviews (task_manager.cpp); each ends in `taskMessage`.
  // None creates a task.
  Task<void> _editTask(std::optional<LocalTask> task = std::nullopt);
  Task<void> _toggleTask(LocalTask task);
  Task<void> _deleteTask(LocalTask task);
  // `conflict`: an entry of `taskConflicts` (task_conflict_review.cpp).
  Task<void> _reviewTaskConflict(Json conflict);
  Task<void> _reviewDeletedTaskEdit(DeletedTaskEdit edit);
  Task<void> _reviewDeletedTaskChange(DeletedTaskChange change);
  // ---- End of task actions

  void didChangeAppLifecycleState(platform::AppLifecycleState state) override;
  void onWindowMinimize() override;
  void onWindowClose() override;
  void onWindowFocus() override;

  // ---- Sync, sign-in and devices (manager_sync.cpp, manager_sign_in.cpp)
  // Server and token from the sign-in, else both from "CORVADEL_SYNC_URL" and
  // "CORVADEL_SYNC_TOKEN"; configured when both are there and not empty.
  bool _syncConfigured() const;
  std::optional<std::string> _syncServer() const;
  std::optional<std::string> _syncToken() const;
  // One attempt: the notes pass, then the task pass; dropped while another
  // runs, while signing in or out, and when sync is not configured.
  Task<void> _syncNow(bool automatic = false);
  // Renews the sign-in when its access token expires within 300 s; throws
  // SyncSessionRejectedException when it cannot, and the renewal's failures.
  Task<void> _renewSessionIfNeeded(std::string storePath);
  void _startAutomaticSync();
  void _stopAutomaticSync();
  void _automaticSyncTick();
  void _startChangeHints();
  Task<void> _broadcastSyncAttemptStatus();
  std::string _syncPillLabel() const;
  bool _syncAttention() const;
  // None while the pill cannot be tapped.
  std::function<void()> _syncTapAction();
  Task<void> _signIn();
  Task<void> _signOut();
  // The account section's inputs; its device actions only ever reach the
  // server of the sign-in it was built under.
  app::AccountSettingsOptions _accountSettings();
  // Set by a periodic automatic sync; its value names the timer.
  std::optional<std::int64_t> syncTimer;

  // ---- Sync conflict review and reminders (manager_conflict_review.cpp, manager_reminders.cpp)
  // Dropped while `busyConflictId` is set; every road ends in `syncMessage`.
  Task<void> _reviewSyncConflict(SyncConflictReview review);
  Task<void> _mergeSyncConflict(SyncConflictReview review);
  // Tasks first (overrides in place of due times), then the active notes with a reminder.
  app::ReminderEntries _activeReminders() const;
  bool _remindersEnabled() const;
  // Sets up the notifications and a new scheduler (disposing an earlier one).
  Task<void> _initReminderScheduler();
  void _applySyncedReminders();
  void _onMemoReminderChanged(std::string noteId, std::optional<std::int64_t> dueAt);
  void _handleReminderResponse(const platform::NotificationResponse& response);
  void _handleTaskReminder(const std::string& payload, app::ReminderAction action);
  // Reads the start-at-sign-in state into `startAtSignIn` or its message.
  Task<void> _loadStartupState();
  std::optional<app::DesktopReminderNotifications> reminderNotifications;
  std::unique_ptr<ManagerReminderScheduler> reminderScheduler;
  // ---- End of sync conflict review and reminders

  // Emitted once per batch of new values (a redraw).
  sigc::signal<void>& signalChanged() noexcept { return changed_; }

  // ---- Settings actions, onboarding and tips (manager_settings_actions.cpp, manager_onboarding.cpp)
  // Dead once the controller is destroyed: what the settings screen's actions check.
  LivenessToken alive() const { return liveness_.token(); }
  // Reads the start-at-sign-in state into `startAtSignIn`.
  Task<void> _readStartAtSignIn();
  // A call while one runs is dropped.
  Task<void> _setStartAtSignIn(bool enabled);
  // Failures pass out to the settings screen.
  Task<void> _resetTips();
  // Failures pass out to the first-run screen; the steps done stay done.
  Task<void> _finishOnboarding(bool skipped);
  void _offerTip(onboarding::OnboardingTip tip);
  Task<void> _dismissTip();
  // Queued behind the events recorded before it; never fails.
  void _recordWelcomeEvent(onboarding::WelcomeEvent event);
  Task<void> _applyWelcomeEvent(onboarding::WelcomeEvent event);

  // ---- Memo windows, tray, hot key, quit (manager_memo_windows.cpp) and
  // requests from memo windows (manager_memo_requests.cpp)
  // Opens `note` (none: a new memo) in its memo window, else in the editor
  // page, as last saved; completes after the reload.
  Task<void> _open(std::optional<ManagerNote> note, std::optional<app::PendingLocalDraft> draft = std::nullopt);
  // The loaded note of that id; nothing in the Trash section.
  Task<void> _openMemoById(std::string noteId);
  void _showManager();
  // Whether a memo was reopened.
  Task<bool> _reopenLastHiddenMemo();
  Task<void> _gatherAllMemos();
  Task<void> _hideAllMemos();
  Task<void> _bringMemoToFront(std::string noteId);
  Task<void> _rebuildTrayMenu();
  void _populateTrayMenu(const std::vector<TrayEntry>& entries);
  std::string _trayLabelFor(const std::string& noteId) const { return trayLabelFor(notes, noteId); }
  void _runTrayAction(const TrayMenuItem& item);
  void _quickCapture();
  Task<void> _quitNative();
  // The answer to a memo window's request; unknown names throw
  // UnsupportedError "Unknown Manager window request".
  Task<Json> _handleManagerRequest(std::string method, Json argument);
  // The editor page's inputs for `note` (none: a new memo).
  app::NoteEditorParams _pageEditorParams(std::optional<LocalNote> note, std::optional<app::PendingLocalDraft> draft);
  // What `_open` does, answering whether the memo window opened.
  // `noteId` (none: a new memo) is loaded again; when that fails or finds
  // nothing, `given` is used, and without it no editor page opens.
  Task<bool> _openNote(std::optional<std::string> noteId, std::optional<LocalNote> given,
                       std::optional<app::PendingLocalDraft> draft);
  // After each save on the editor page: the default colour once, then the reload.
  Task<void> _pageEditorSaved(LocalNote saved, std::shared_ptr<bool> colorPending);
  // Hide all's step after every memo window saved.
  Task<void> _hideMemoWindows();
  std::set<std::string> hiddenMemoIds;
  std::optional<std::string> lastHiddenMemoId;
  QuickCapturePace quickCapturePace;
  std::vector<TrayMenuItem> trayItems;
  std::optional<std::string> traySignature;
  // The tray icon's installation waits for the desktop to take it.
  Task<void> _installTrayIcon();
  bool trayInstalling = false;
  bool trayRebuilding = false;
  bool quitting = false;
  // ---- End of memo windows

  // ---- Backups and restore (manager_backups.cpp); none of them fails
  Task<void> _backup();
  Task<void> _exportBackup();
  Task<void> _restore();

  // ---- State (read by the view and by tests)
  std::optional<LocalNoteWorker> worker;
  std::optional<std::string> storePath;
  std::optional<std::string> failedStorePath;
  // The listings, not the documents: actions load the one note they need.
  std::vector<ManagerNote> notes;
  MetadataMap metadata;
  std::map<std::string, std::vector<std::string>> attachmentNames;
  // Moves on each time the notes, metadata, sync statuses and file names are
  // replaced: what is worked out from them stands until it moves.
  std::uint64_t listsVersion = 0;
  // The memo search's rows and memos worked out with the lists of this
  // version, for the screen to take once.
  std::shared_ptr<ManagerMemoSearch::Prepared> preparedListing;
  std::uint64_t preparedFor = 0;
  std::optional<std::string> attachmentIndexMessage;
  std::int64_t unreadableNoteCount = 0;
  std::vector<app::PendingLocalDraft> pendingDrafts;
  std::int64_t unreadableDraftCount = 0;
  std::optional<app::PendingDraftJournal> draftJournal;
  std::optional<std::string> loadError;
  std::optional<std::string> backupMessage;
  std::optional<std::string> syncMessage;
  std::optional<std::string> taskSyncMessage;
  std::vector<SyncConflictReview> syncConflicts;
  std::vector<LocalTask> tasks;
  std::vector<Json> taskConflicts;
  std::vector<DeletedTaskEdit> deletedTaskEdits;
  std::vector<DeletedTaskChange> deletedTaskChanges;
  SyncStatusMap syncStatuses;
  std::optional<std::string> busyConflictId;
  bool syncing = false;
  bool offline = false;
  memo::SyncAttemptStatus attemptStatus = memo::SyncAttemptStatus::healthy;
  std::optional<std::string> sessionServer;
  std::optional<std::string> sessionToken;
  std::optional<std::int64_t> sessionExpiresAt;
  std::optional<std::string> refreshToken;
  std::optional<std::int64_t> refreshExpiresAt;
  bool appActive = true;
  bool accountBusy = false;
  bool loading = true;
  std::optional<onboarding::FileOnboardingStore> onboardingStore;
  std::optional<onboarding::OnboardingState> onboardingState;
  bool showFirstRun = false;
  std::int64_t hintGeneration = 0;
  // Reminder key to (title, due time in UTC microseconds), as last scheduled.
  app::ReminderEntries activeReminders;
  std::map<std::string, std::int64_t> taskReminderOverrides;
  // Notices of the note actions and the tasks pane.
  std::optional<std::string> noteActionMessage;
  std::optional<std::string> taskMessage;
  // The attachment transfers of the running sync pass.
  std::optional<sync::SyncTransferProgress> transferProgress;
  // Settings actions, onboarding and tips.
  // Shared with the call that runs, which outlives a destroyed controller.
  std::shared_ptr<desktop::StartupController> startupController;
  app::ChangeNotifier<std::optional<bool>> startAtSignIn{std::nullopt};
  app::ChangeNotifier<std::optional<std::string>> startAtSignInMessage{std::nullopt};
  bool startAtSignInBusy = false;
  std::optional<onboarding::OnboardingTip> shownTip;
  bool tipOffered = false;
  // Backups and restore: one of each may run at a time.
  bool backupBusy = false;
  bool restoreBusy = false;
  // ---- End of state

  // ---- Updates (manager_updates.cpp)
  app::ChangeNotifier<update::UpdateUiState> updateState{update::UpdateUiState{}};
  update::UpdateInstallKind installKind = update::UpdateInstallKind::unsupported;
  // The periodic check's number while it runs; none until scheduled.
  std::optional<std::int64_t> updateCheckTimer;
  bool _updatesSupported() const;
  Task<void> _checkForUpdates(bool manual = false);
  Task<void> _installUpdate();
  Task<void> _showUpdateNotes();
  // The banner's Later: hides the offered release until a higher build comes.
  void _dismissUpdate();
  // ---- End of updates

  // ---- Print, copy and export of a note (note_utility.cpp); failures end in `noteActionMessage`.
  Task<void> _noteUtility(LocalNote note, std::string action);

  // ---- Note actions and toasts (note_actions.cpp, manager_toasts.cpp)
  // The note whose guarded action runs; none while none runs.
  std::optional<std::string> busyNoteId;
  // Oldest first.
  std::vector<ManagerToastNotice> toasts;
  std::int64_t toastSerial = 0;
  // Where the board-and-tags edit finds the board list; none: no boards.
  ManagerBoardList* boardList = nullptr;
  // Starts the action on `note` without waiting for it.
  void _handleNoteAction(const ManagerNote& note, const std::string& action);
  Task<void> _changeMetadata(ManagerNote note, std::string action);
  Task<void> _undoStatusChange(std::string noteId, LocalNoteStatus statusSet, LocalNoteStatus previous);
  Task<void> _deleteForever(ManagerNote note);
  Task<void> _editLabels(ManagerNote note);
  // Print, copy or export of the note as last saved; a note gone meanwhile does nothing.
  Task<void> _loadedNoteUtility(std::string noteId, std::string action);
  // The new toast's id. With `onUndo` it stays 8 s, else 4200 ms.
  std::int64_t _showToast(std::string message, std::function<Task<void>()> onUndo = {});
  void _dismissToast(std::int64_t id);
  // The toast's Undo: dismisses it first, then runs its callback.
  void _undoToast(std::int64_t id);
  ManagerDialogHost* dialogs() const noexcept { return services_.dialogs; }
  const Clock& clock() const noexcept { return clock_; }

 private:
  // Refreshes by the order they started: one finishing after a later one was
  // taken over read older lists (a note deleted meanwhile would come back).
  std::uint64_t refreshesStarted_ = 0;
  std::uint64_t refreshTakenOver_ = 0;
  // What start and refresh load alike, in their order.
  struct NoteLists {
    std::vector<ManagerNote> notes;
    std::int64_t unreadable = 0;
    MetadataMap metadata;
    SyncStatusMap statuses;
    std::map<std::string, std::vector<std::string>> names;
    std::optional<std::string> namesNotice;
    std::shared_ptr<ManagerMemoSearch::Prepared> prepared;
  };
  struct ReviewLists {
    std::optional<app::PendingDraftScan> scanned;
    std::vector<SyncConflictReview> conflicts;
    std::optional<std::string> conflictNotice;
  };
  // Failures of the notes, metadata and statuses pass out; the names fail
  // into their notice. `previous` lends the entries of notes unchanged.
  static Task<NoteLists> loadNoteLists(LocalNoteWorker worker, std::vector<ManagerNote> previous);
  Task<NoteLists> _loadNoteLists(LocalNoteWorker worker) { return loadNoteLists(std::move(worker), notes); }
  // A failing scan passes out; the conflicts fail into their notice.
  Task<ReviewLists> _loadReviews(LocalNoteWorker worker, std::optional<app::PendingDraftJournal> journal);
  void _takeOver(NoteLists lists, ReviewLists reviews);
  void redraw();
  // Settings actions and onboarding: made on first use.
  std::shared_ptr<desktop::StartupController> _startupController();
  // `_applyWelcomeEvent` as one link of the welcome queue: its failure is
  // reported here and ends nothing else.
  Task<void> _applyQueuedWelcomeEvent(onboarding::WelcomeEvent event);
  // Shared with the restore that runs: its keyring thread uses the vault
  // even when the controller is destroyed meanwhile.
  std::shared_ptr<app::SyncSessionVault> _sessionVault();
  // "Choose a backup file…" (the open dialog) or one of the backups in
  // `folder`, in a dialog titled `title`; nothing when cancelled.
  Task<std::optional<std::filesystem::path>> _chooseBackup(std::filesystem::path folder, std::string title);

  // Saves a task through the worker and reports the outcome (task actions).
  Task<void> _storeTask(std::string taskId, TaskEditResult fields, bool completed, std::int64_t revision);

  // Updates: the timers' ticks and what the real scheduling does.
  void _startUpdateTimers();
  void _cancelUpdateTimers();
  Task<void> _runUpdateTimer(std::int64_t timer, std::chrono::milliseconds first, bool periodic);
  void _automaticUpdateCheck();
  std::optional<std::int64_t> _releaseBuildNumber() const;
  update::UpdateOperations _updateOperations() const;
  void _changeUpdate(const update::UpdateUiState::Changes& changes);
  // The install's quit: the hot key and the tray go, then the process ends.
  void _quitForUpdate();
  std::int64_t updateTimers_ = 0;

  // The installs at the end of a start, each once.
  void _installAutomaticSync();
  void _scheduleUpdateChecks();
  void _installManagerEventHandler();
  void _registerHotkey();
  void _installTray();
  void _installStartupState();
  void _installReminders();
  // Reminders: the setting as last seen, and its observer.
  void _remindersSettingChanged();
  std::optional<bool> remindersWereEnabled_;
  sigc::connection remindersSetting_;
  // Note actions: the signed-in delete forever.
  Task<void> _purgeSynced(std::string storePath, std::string noteId);

  ProductionHomeServices services_;
  Executor& executor_;
  const Clock& clock_;
  EarlyStart* earlyStart_ = nullptr;
  std::shared_ptr<app::SyncSessionVault> vault_;
  sigc::signal<void> changed_;
  bool automaticSyncStarted_ = false;
  bool updateChecksScheduled_ = false;
  bool eventHandlerInstalled_ = false;
  bool hotkeyRegistered_ = false;
  bool trayInstalled_ = false;
  bool trayTried_ = false;
  bool startupStateLoaded_ = false;
  bool remindersStarted_ = false;
  bool observing_ = false;
  bool disposed_ = false;
  // Sync: the timers started, to tell a cancelled one from the current.
  std::int64_t syncTimers_ = 0;
  Task<void> _runSyncTimer(std::int64_t timer);
  Task<void> _changeHintLoop(std::int64_t generation);
  // The five session fields, together.
  void _clearSession();
  // The welcome events, applied one at a time in the order recorded.
  app::SerialQueue welcomeQueue_{executor_};
  Liveness liveness_;
};

class ProductionHomeState::EarlyStart {
 public:
  // Begins the reads on `executor`, the listing's worker keeping time by
  // `clock`; `previous` lends the entries of notes unchanged.
  static std::unique_ptr<EarlyStart> begin(Executor& executor, const Clock& clock,
                                           std::vector<ManagerNote> previous = {});

  // Completes once the listing is running, the reads before it failed, or a
  // staged recovery is found (which the reads then finish first).
  Task<void> started();

 private:
  friend class ProductionHomeState;
  struct Reads {
    explicit Reads(Executor& executor) : started(executor), finished(executor) {}
    platform::Completion<> started;
    platform::Completion<> finished;
    const Clock* clock = nullptr;
    std::optional<std::string> path;
    bool existed = false;
    std::optional<LocalStoreRecoveryResult> recovered;
    std::optional<LocalNoteWorker> worker;
    NoteLists lists;
    std::exception_ptr failure;
    bool taken = false;
  };
  explicit EarlyStart(std::shared_ptr<Reads> reads) : reads_(std::move(reads)) {}
  static Task<void> run(std::shared_ptr<Reads> reads, Executor& executor, std::vector<ManagerNote> previous);
  // The reads once they are done, the first time only (and for `clock` only); nullptr after.
  Task<std::shared_ptr<Reads>> take(const Clock& clock);

  std::shared_ptr<Reads> reads_;
};

// The one type group of the backup pickers: "Corvadel SQLite backup", "db".
platform::FileTypeGroup backupFileTypes();

// A failure as the Manager's messages print it (printedText).
std::string printedFailure(std::exception_ptr failure);

// The backups of a data folder: the plain files (links followed) directly in
// `backups` whose path ends in ".db", by full path descending; no folder
// gives none, a folder that cannot be listed raises
// std::filesystem::filesystem_error. Blocking: call off the main thread.
std::vector<std::filesystem::path> listRecoveryBackups(const std::filesystem::path& backupsFolder);

// The first of "backup_0001.db" to "backup_9999.db" in `backupsFolder` at
// which nothing sits (a folder or a dangling link takes a slot too). Raises
// StateError "No backup slots remain." when all are taken, and
// std::filesystem::filesystem_error when a slot cannot be looked at.
// Blocking: call off the main thread.
std::filesystem::path nextBackupSlot(const std::filesystem::path& backupsFolder);

}  // namespace corvadel::manager
