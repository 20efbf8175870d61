// The account view of the settings screen: the sign-in state, the account's
// devices, signing out here or everywhere and forgetting a device. It holds
// no sync logic: every action is a callback of its owner, and the outcome is
// shown in one line of text.
//
// Threading: main thread only. Actions run as detached tasks on `executor`
// that hold the view's liveness: a result arriving after the view was
// destroyed is dropped untouched.
//
// Widget names: "account-settings" (the view), "account-server",
// "account-message", "sign-out-everywhere", "device-" + device id (a row),
// and besides those "account-sign-in", "account-sign-out",
// "account-devices-heading", "account-devices-progress",
// "account-devices-error", "account-devices-retry"; within a row
// "device-icon", "device-title", "device-subtitle", "device-forget".
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/support/executor.h"
#include "core/support/task.h"
#include "core/sync/sync_session.h"

namespace corvadel::app {

struct AccountSettingsOptions {
  // The server of the current sign-in; absent when signed out.
  std::optional<std::string> server;
  std::function<void()> onSignIn;
  std::function<Task<void>()> onSignOut;
  // Each callback below may be left empty (absent).
  std::function<Task<std::vector<sync::SyncDevice>>()> loadDevices;
  std::function<Task<void>(std::string deviceId)> onForgetDevice;
  std::function<Task<void>()> onSignOutEverywhere;
};

class AccountSettings : public Gtk::Box {
 public:
  AccountSettings(Executor& executor, AccountSettingsOptions options);
  ~AccountSettings() override;
  AccountSettings(const AccountSettings&) = delete;
  AccountSettings& operator=(const AccountSettings&) = delete;

  // New options from the owner (a new sign-in, say). The lines that depend
  // on them change at once; the device list is not loaded again.
  void setOptions(AccountSettingsOptions options);

 protected:
  void on_map() override;

 private:
  enum class ListState { pending, failed, loaded };
  struct DeviceList {
    ListState state = ListState::pending;
    std::vector<sync::SyncDevice> devices;
  };

  void rebuild();
  Gtk::Widget* buildDeviceList();
  Gtk::Widget* buildDeviceRow(const sync::SyncDevice& device);
  void reload();
  Task<void> load(unsigned generation);
  Task<void> runAction(std::function<Task<void>()> action, std::string successText);
  Task<void> signOutEverywhere();
  Task<void> forget(sync::SyncDevice device);

  Executor& executor_;
  AccountSettingsOptions options_;
  std::optional<DeviceList> devices_;
  std::optional<std::string> message_;
  bool busy_ = false;
  bool shownOnce_ = false;
  unsigned loadGeneration_ = 0;
  Gtk::Box content_;
  Liveness liveness_;
};

}  // namespace corvadel::app
