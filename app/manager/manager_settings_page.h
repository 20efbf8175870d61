// The settings screen as the Manager opens it: the screen with everything
// it shows taken from the Manager's controller at the moment it opens — the
// preview memo, the tips reset, start at sign-in, the account block, the sync
// and backup buttons, the storage summary, the build label and the update
// block.
//
// Threading: main thread only. Ownership: the controller, executor and
// notifiers are borrowed and must outlive the page; the page owns the views
// it places on the screen.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/manager/production_home_state.h"
#include "app/memo/memo_view_model.h"
#include "app/settings/appearance_screen.h"
#include "app/sync/account_settings.h"
#include "app/sync/storage_summary_view.h"
#include "app/sync/sync_backup_actions.h"

namespace corvadel::manager {

// The preview: the first memo the All notes section lists with an empty
// search and no filter, else the "Groceries" sample; true for a real memo.
std::pair<memo::MemoViewModel, bool> settingsPreviewOf(const ProductionHomeState& state);

// Sync now is offered only when sync is configured and the token comes from
// a sign-in; a token that only the environment gives does not offer it.
bool settingsOfferSyncNow(const ProductionHomeState& state);

// "Corvadel · " and the version label.
std::string settingsBuildLabel();

struct ManagerSettingsPageParams {
  app::ChangeNotifier<settings::AppearancePreferences>* preferences = nullptr;
  app::ChangeNotifier<std::optional<std::string>>* appearanceError = nullptr;
  std::function<Task<void>(settings::AppearancePreferences)> onAppearanceChanged;
  // The account block's options (`_accountSettings`), asked again when the
  // controller's sign-in changes; none: no account block.
  std::function<app::AccountSettingsOptions()> accountOptions;
  // `_syncNow`, run by Sync now where it is offered; none: never offered.
  std::function<Task<void>()> syncNow;
  // The page's back action.
  std::function<void()> onBack;
  // The update block of the About section; none: no block.
  std::unique_ptr<Gtk::Widget> updateSection;
};

class ManagerSettingsPage final : public Gtk::Box {
 public:
  ManagerSettingsPage(ProductionHomeState& state, Executor& executor, ManagerSettingsPageParams params);
  ManagerSettingsPage(const ManagerSettingsPage&) = delete;
  ManagerSettingsPage& operator=(const ManagerSettingsPage&) = delete;
  ~ManagerSettingsPage() override;

  settings::AppearanceScreen& screen() noexcept { return *screen_; }

 private:
  void followSignIn();
  app::SettingsAction syncNowAction();

  ProductionHomeState& state_;
  std::function<app::AccountSettingsOptions()> accountOptions_;
  std::optional<std::string> shownServer_;
  std::function<Task<void>()> syncNow_;
  bool offersSyncNow_ = false;
  sigc::connection stateChanged_;
  // Declared before the screen, which places them and goes first.
  std::unique_ptr<app::AccountSettings> account_;
  std::unique_ptr<app::SyncBackupActions> actions_;
  std::unique_ptr<app::StorageSummaryView> storage_;
  std::unique_ptr<Gtk::Widget> updateSection_;
  std::unique_ptr<settings::AppearanceScreen> screen_;
};

}  // namespace corvadel::manager
