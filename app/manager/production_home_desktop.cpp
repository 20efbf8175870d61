// The Manager view's part of the desktop integration: the editor page, the
// request handler and the shortcuts' seams.
#include "app/manager/production_home.h"
#include "platform/application_quit.h"
#include "platform/clipboard_reader.h"
#include "platform/global_hot_key.h"
#include "platform/tray_icon.h"

namespace corvadel::manager {
namespace {

// Drops the answer so that the shortcut has a `Task<void>` to spawn. The controller is held by
// reference while the task is suspended and must outlive it.
Task<void> reopenIgnoringAnswer(ProductionHomeState& state) { co_await state._reopenLastHiddenMemo(); }

// Keeps one line per item, separators included, so a clicked line's index is also the item's
// index. `enabled()` is evaluated here, which makes the result a snapshot until the menu is filled
// again.
std::vector<platform::TrayMenuLine> trayLines(const std::vector<TrayMenuItem>& items) {
  std::vector<platform::TrayMenuLine> lines;
  for (const TrayMenuItem& item : items) lines.push_back({item.separator, item.label, item.enabled()});
  return lines;
}

// The indicator reports no plain click: its secondary activation shows the Manager.
std::optional<std::size_t> showManagerLine(const std::vector<TrayMenuItem>& items) {
  // The index counts separators too, matching `trayLines`. The first match wins, and a menu
  // without such an item gives none.
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (items[index].action == TrayAction::showManager) return index;
  }
  return std::nullopt;
}

}  // namespace

// Runs while `state_` and `screenState_` are still null, so the lambdas capture `this` and look
// the members up when called. Most slots are filled only if empty, but the settings screen,
// transient message, editor page and trash callbacks replace whatever was there.
void ProductionHome::_wireDesktop(ProductionHomeServices& services, ProductionHomeHooks& hooks,
                                  ManagerScreenSeams& seams) {
  // Turns a function from controller to task into a plain callback. The task is created on each
  // call, not during wiring, so one seam can be used repeatedly.
  auto later = [this](auto start) {
    return [this, start] { spawn(executor_, start(*state_), state_->alive()); };
  };
  services.openSettingsScreen = [this] { _openAppearance(); };
  // The Manager's own toast at the bottom of the window.
  services.showTransientMessage = [this](std::string message) { state_->_showToast(std::move(message)); };
  services.openEditorPage = [this](app::NoteEditorParams params) { _openEditorPage(std::move(params)); };
  // The controller exists before `screenState_` is built and after it is destroyed; in both spans
  // the answer is false.
  services.trashShown = [this] { return screenState_ && screenState_->section == ManagerSection::trash; };
  if (auto* quit = engine_.find<platform::ApplicationQuit>()) {
    if (!services.exitProcess) services.exitProcess = [quit] { quit->quit(); };
    if (!services.quit) services.quit = quit;
  }
  if (!services.reviewSyncConflict) {
    services.reviewSyncConflict = [this](SyncConflictReview c) { return state_->_reviewSyncConflict(std::move(c)); };
  }
  if (!services.noteReminderChanged) {
    services.noteReminderChanged = [this](std::string noteId, std::optional<std::int64_t> dueAt) {
      state_->_onMemoReminderChanged(std::move(noteId), dueAt);
    };
  }
  // This and the attempt callback below lead to the same refresh, because the evidence combines
  // the note's status, its conflict and the last attempt.
  if (!services.updatePageSyncEvidence) services.updatePageSyncEvidence = [this] { _updatePageSyncEvidence(); };
  if (!services.syncAttemptEnded) services.syncAttemptEnded = [this] { _updatePageSyncEvidence(); };
  if (!hooks.openMemoById) {
    hooks.openMemoById = [this](std::string noteId) {
      spawn(executor_, state_->_openMemoById(std::move(noteId)), state_->alive());
    };
  }
  if (!services.noteActions.open) {
    services.noteActions.open = [this](const ManagerNote& note) {
      spawn(executor_, state_->_open(note), state_->alive());
    };
  }
  // The handler is installed when the hook is called, not now. `handlesRequests_` then tells the
  // destructor that there is a handler of this view's to remove.
  if (!hooks.installManagerEventHandler) {
    hooks.installManagerEventHandler = [this] {
      engine_.setRequestHandler([this](std::string method, Json argument) {
        return state_->_handleManagerRequest(std::move(method), std::move(argument));
      });
      handlesRequests_ = true;
    };
  }
  _wireTrayAndHotKey(services, hooks);
  if (!hooks.rebuildTrayMenu) hooks.rebuildTrayMenu = later([](ProductionHomeState& s) { return s._rebuildTrayMenu(); });
  if (!hooks.quitNative) hooks.quitNative = later([](ProductionHomeState& s) { return s._quitNative(); });
  if (!seams.newMemo) seams.newMemo = later([](ProductionHomeState& s) { return s._open(std::nullopt); });
  if (!seams.quickCapture) seams.quickCapture = [this] { state_->_quickCapture(); };
  if (!seams.reopenLastMemo) seams.reopenLastMemo = later([](ProductionHomeState& s) { return reopenIgnoringAnswer(s); });
  if (!seams.gatherMemos) seams.gatherMemos = later([](ProductionHomeState& s) { return s._gatherAllMemos(); });
  // Separate from the hook of the same name: this one is reached through the screen state, for
  // instance by the Tasks section, and the other goes to the controller with its services.
  if (!seams.openMemoById) {
    seams.openMemoById = [this](const std::string& noteId) {
      spawn(executor_, state_->_openMemoById(noteId), state_->alive());
    };
  }
  if (!seams.openDraft) {
    // Note and draft are taken by value and moved into the task, which may go on after the caller
    // has returned.
    seams.openDraft = [this](std::optional<ManagerNote> note, app::PendingLocalDraft draft) {
      spawn(executor_, state_->_open(std::move(note), std::move(draft)), state_->alive());
    };
  }
}

// Leaves the slots empty when the view is not the Manager or the engine has no tray or hot key.
// Callbacks the caller supplied are kept one by one, so a partly filled set is completed.
void ProductionHome::_wireTrayAndHotKey(ProductionHomeServices& services, ProductionHomeHooks& hooks) {
  if (!parameters_.isManager) return;
  if (auto* tray = engine_.find<platform::TrayIcon>()) {
    if (!hooks.installTray) {
      hooks.installTray = [this, tray] {
        platform::TrayIconEvents events;
        // The index is of the lines filled last, which are the items the controller holds.
        events.itemClicked = [this](std::size_t index) {
          // The bound covers a click on a menu longer than the present list: with four items,
          // indexes 0 to 3 run and 4 is ignored.
          if (index < state_->trayItems.size()) state_->_runTrayAction(state_->trayItems[index]);
        };
        // Item states are frozen when the menu is filled, so opening the menu asks for a rebuild.
        events.menuOpening = [this] { spawn(executor_, state_->_rebuildTrayMenu(), state_->alive()); };
        return tray->show("Corvadel", std::move(events));
      };
    }
    if (!hooks.removeTray) hooks.removeTray = [tray] { tray->remove(); };
    if (!services.fillTrayMenu) {
      // Both arguments come from the same list, which keeps the line for showing the Manager in
      // step with the lines displayed.
      services.fillTrayMenu = [tray](std::vector<TrayMenuItem> items) {
        tray->setMenu(trayLines(items), showManagerLine(items));
      };
    }
  }
  if (auto* hotKey = engine_.find<platform::GlobalHotKey>()) {
    if (!hooks.registerHotkey) {
      hooks.registerHotkey = [this, hotKey] {
        // The key is in GTK accelerator notation, Ctrl+Shift+N. The result of the registration
        // goes back to whoever called the hook.
        return hotKey->registerKey("<Control><Shift>n", [this] { state_->_quickCapture(); });
      };
    }
    if (!hooks.releaseHotkey) hooks.releaseHotkey = [hotKey] { hotKey->release(); };
  }
}

// There is one handle, one key and one stack name for the editor page, so an open one is closed
// before the next is built. Handle, clipboard, method channel, attachment dialogs and `popPage` in
// `params` are overwritten with this window's own.
void ProductionHome::_openEditorPage(app::NoteEditorParams params) {
  _closeEditorPage();
  params.handle = &pageEditorHandle_;
  params.clipboard = engine_.find<platform::ClipboardReader>();
  params.invokeMethod = [engine = &engine_](std::string channel, std::string method) {
    return engine->invokeMethod(std::move(channel), std::move(method));
  };
  params.attachmentDialogs = &files_;
  // Leaves from the editor's own handler: the page goes once it returns.
  params.popPage = [this] {
    // Leaving twice before the idle callback runs queues a single close.
    if (pageClosing_.connected()) return;
    pageClosing_ = Glib::signal_idle().connect([this] {
      // The page closes first; the refresh then reloads the list behind it as a separate task.
      _closeEditorPage();
      spawn(executor_, state_->_refresh(), state_->alive());
      return false;
    });
  };
  // The editor state comes before its view, which keeps a reference to it. The id is stored so
  // that sync results can be matched to this note.
  pageEditor_ = std::make_unique<app::NoteEditorState>(executor_, std::move(params));
  pageEditorKey = pageEditor_->id();
  app::CorvadelApp* root = engine_.find<app::CorvadelApp>();
  pageEditorView_ = std::make_unique<app::NoteEditorPage>(
      *pageEditor_, root ? root->themeScope().tokens() : ownTokens_);
  pageEditorView_->set_name("manager-editor-page");
  pageEditorView_->show_all();
  pushPage(*pageEditorView_, "editor");
}

// May be called after any sync, since it returns at once when no editor page is open. A note
// without a recorded status is shown as saved on the device, and one without a conflict passes
// none, which clears an earlier one.
void ProductionHome::_updatePageSyncEvidence() {
  if (!pageEditor_ || !pageEditorKey) return;
  const ProductionHomeState& home = *state_;
  const auto status = home.syncStatuses.find(*pageEditorKey);
  const auto conflict = std::find_if(home.syncConflicts.begin(), home.syncConflicts.end(),
                                     [&](const SyncConflictReview& c) { return c.noteId == *pageEditorKey; });
  // `attemptStatus` belongs to the sync as a whole, not to this note, so it is passed on
  // unfiltered. The conflict is copied, so the editor doesn't depend on the controller's list.
  pageEditorHandle_.updateSyncEvidence(
      status == home.syncStatuses.end() ? NoteSyncStatus::savedOnDevice : status->second, home.attemptStatus,
      conflict == home.syncConflicts.end() ? std::nullopt : std::optional(*conflict));
}

// Can be called with no page open; a pending close is cancelled even then. A page under another is
// taken out without changing what is visible: "editor" then "settings" leaves "settings" on show.
void ProductionHome::_closeEditorPage() {
  pageClosing_.disconnect();
  if (!pageEditorView_) return;
  if (topPage() == "editor") {
    popPage();
  } else {
    pushed_.erase(std::remove(pushed_.begin(), pushed_.end(), "editor"), pushed_.end());
    if (pageEditorView_->get_parent()) pages_.remove(*pageEditorView_);
  }
  // The view refers to the editor state and has to go first. Clearing the key ends the matching of
  // sync results to this note.
  pageEditorView_.reset();
  pageEditor_.reset();
  pageEditorKey.reset();
}

}  // namespace corvadel::manager
