/*
 * Builds the settings screen from the controller's state and keeps two parts of it current
 * afterwards. The constructor turns that state into button actions, owned views and a parameter
 * block of raw pointers, and creates the screen last because it needs all of them. Each button
 * action returns a task that runs controller work and then reads the controller's message as its
 * answer. When the controller signals a change, followSignIn compares the sign-in with what the
 * page last showed and updates just the Sync now button and the account block.
 */
#include "app/manager/manager_settings_page.h"

#include <exception>

#include "app/manager/live_manager_adapter.h"
#include "app/shell/build_identity.h"

namespace corvadel::manager {
namespace {

memo::MemoViewModel groceriesSample() {
  memo::MemoViewModel sample;
  sample.title = "Groceries";
  sample.body = "Oat milk\nSourdough\nLemons";
  sample.color = theme::NoteColor::lilac;
  sample.status = memo::MemoStatus::savedSynced;
  sample.pinned = false;
  return sample;
}

// Runs the controller's action, then answers with `backupMessage` (or the
// sync text), read only while the controller still exists.
Task<std::optional<std::string>> answeredBy(Task<void> action, LivenessToken alive,
                                            const std::optional<std::string>* message) {
  co_await std::move(action);
  if (!alive.alive()) co_return std::nullopt;
  co_return *message;
}

}  // namespace

// An empty list is the single route to the sample, whether there are no notes, only notes in
// Trash, or an exception. The bool tells the screen which of the two it got.
std::pair<memo::MemoViewModel, bool> settingsPreviewOf(const ProductionHomeState& state) {
  std::vector<ManagerMemo> memos;
  try {
    ManagerMemosOptions options;
    options.attachmentNames = &state.attachmentNames;
    memos = managerMemosFor(state.metadata, state.notes, "", ManagerSection::allNotes, state.syncStatuses, options);
  } catch (const std::exception&) {
    // A damaged colour lists nothing; the sample stands in.
    memos.clear();
  }
  if (memos.empty()) return {groceriesSample(), false};
  const ManagerMemo& first = memos.front();
  memo::MemoViewModel preview;
  preview.title = first.title;
  preview.body = first.text;
  preview.color = first.color;
  preview.status = first.status;
  preview.pinned = first.pinned;
  return {std::move(preview), true};
}

// A token that is present but empty counts as no sign-in: "" gives false, "token" gives true once
// sync is configured.
bool settingsOfferSyncNow(const ProductionHomeState& state) {
  return state._syncConfigured() && state.sessionToken && !state.sessionToken->empty();
}

std::string settingsBuildLabel() {
  std::string label = app::appVersionLabel;
  label.insert(0, "Corvadel \u00b7 ");
  return label;
}

ManagerSettingsPage::ManagerSettingsPage(ProductionHomeState& state, Executor& executor,
                                         ManagerSettingsPageParams params)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      state_(state),
      accountOptions_(std::move(params.accountOptions)),
      syncNow_(std::move(params.syncNow)) {
  set_name("manager-settings-page");
  // The actions capture the controller pointer and this token, not the page, so an action that
  // finishes after the page has closed touches no page member.
  const LivenessToken alive = state.alive();
  ProductionHomeState* home = &state;

  app::SyncBackupActionsOptions options;
  // Remembers what the buttons are built with; followSignIn acts only when the answer differs from
  // this.
  offersSyncNow_ = syncNow_ && settingsOfferSyncNow(state);
  if (offersSyncNow_) options.onSyncNow = syncNowAction();
  // Without a store path the three callbacks stay unset.
  if (state.storePath) {
    options.onBackUp = [home, alive] { return answeredBy(home->_backup(), alive, &home->backupMessage); };
    options.onExportBackup = [home, alive] {
      return answeredBy(home->_exportBackup(), alive, &home->backupMessage);
    };
    options.onRestore = [home, alive] { return answeredBy(home->_restore(), alive, &home->backupMessage); };
  }
  if (accountOptions_) {
    app::AccountSettingsOptions account = accountOptions_();
    // Copied before the options are moved away on the next line.
    shownServer_ = account.server;
    account_ = std::make_unique<app::AccountSettings>(executor, std::move(account));
  }
  stateChanged_ = state.signalChanged().connect(sigc::mem_fun(*this, &ManagerSettingsPage::followSignIn));
  actions_ = std::make_unique<app::SyncBackupActions>(executor, std::move(options));
  if (state.worker) storage_ = std::make_unique<app::StorageSummaryView>(executor, state.worker->storageSummary());

  settings::AppearanceScreenParameters p;
  p.executor = &executor;
  p.preferences = params.preferences;
  p.appearanceError = params.appearanceError;
  p.onChanged = params.onAppearanceChanged;
  std::tie(p.preview, p.previewIsNote) = settingsPreviewOf(state);
  if (state.onboardingStore) p.onResetTips = [home] { return home->_resetTips(); };
  if (state.isManager()) {
    p.startAtSignIn = &state.startAtSignIn;
    p.startupError = &state.startAtSignInMessage;
    p.onStartAtSignInChanged = [home](bool enabled) { return home->_setStartAtSignIn(enabled); };
  }
  // The screen gets plain pointers while the page keeps ownership; a view that was not created is
  // passed as null.
  p.accountSettings = account_.get();
  p.syncBackupActions = actions_.get();
  p.storageSummary = storage_.get();
  p.buildLabel = settingsBuildLabel();
  // Moved into the member first, so the pointer given to the screen outlives params.
  updateSection_ = std::move(params.updateSection);
  p.updateSection = updateSection_.get();
  p.initialSection = settings::SettingsSection::appearance;
  p.desktop = state.isManager();
  p.onBack = std::move(params.onBack);
  screen_ = std::make_unique<settings::AppearanceScreen>(std::move(p));
  pack_start(*screen_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// The signal is cut first so followSignIn cannot run on a page half destroyed. The screen then
// goes while the views placed on it still exist.
ManagerSettingsPage::~ManagerSettingsPage() {
  stateChanged_.disconnect();
  remove(*screen_);
  screen_.reset();
}

// Copies the sync function into the action, so a running sync does not depend on the page.
app::SettingsAction ManagerSettingsPage::syncNowAction() {
  return [home = &state_, alive = state_.alive(), syncNow = syncNow_] {
    return answeredBy(syncNow(), alive, &home->syncMessage);
  };
}

// A sign-in or sign-out while the page is open shows in the account block
// and in whether Sync now is offered.
void ManagerSettingsPage::followSignIn() {
  const bool offer = syncNow_ && settingsOfferSyncNow(state_);
  // A repeated signal with the same answer leaves the button alone; an empty action takes it away.
  if (offer != offersSyncNow_) {
    offersSyncNow_ = offer;
    actions_->setSyncNow(offer ? syncNowAction() : app::SettingsAction());
  }
  // A new token for the same server does not rebuild the account block.
  if (!account_ || state_.sessionServer == shownServer_) return;
  app::AccountSettingsOptions account = accountOptions_();
  shownServer_ = state_.sessionServer;
  account_->setOptions(std::move(account));
}

}  // namespace corvadel::manager
