// What the Manager's sync tests share: a keyring in memory whose reads,
// writes and removals can each be made to fail, and a fixture that starts a
// Manager controller on a ManualExecutor against a FakeSyncServer, with its
// own data directory and no sync variables in the environment.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/manager/production_home_state.h"
#include "app/sync/session_vault.h"
#include "core/support/async.h"
#include "core/support/time.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

class ManagerSyncSecrets final : public platform::PlatformSecureValueStore {
 public:
  std::optional<std::string> read(const std::string& key) const override {
    if (failReads) throw platform::SecretStoreError("Desktop keyring read failed: locked");
    const std::lock_guard lock(mutex_);
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  }
  void write(const std::string& key, const std::string& value) const override {
    if (failWrites) throw platform::SecretStoreError("Desktop keyring write failed: locked");
    const std::lock_guard lock(mutex_);
    values[key] = value;
    ++writes;
  }
  void remove(const std::string& key) const override {
    if (failRemoves) throw platform::SecretStoreError("Desktop keyring delete failed: locked");
    const std::lock_guard lock(mutex_);
    values.erase(key);
    ++removes;
  }
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return values.size();
  }

  mutable std::map<std::string, std::string> values;
  std::atomic<bool> failReads{false};
  std::atomic<bool> failWrites{false};
  std::atomic<bool> failRemoves{false};
  mutable std::atomic<int> writes{0};
  mutable std::atomic<int> removes{0};

 private:
  mutable std::mutex mutex_;
};

class ManagerSyncFixture : public ::testing::Test {
 public:
  static constexpr const char* kUser = "ada";
  static constexpr const char* kPassword = "correct horse battery";

  void SetUp() override {
    server.addUser(kUser, kPassword);
    server.setIssueRefreshTokens(true);
    // No change hints unless a test scripts them: a held long poll would keep
    // a background thread busy for its whole hold.
    server.script("GET", "/v1/events/wait", ScriptedAnswer::json(404, {{"error", "not_found"}}));
  }

  std::unique_ptr<manager::ProductionHomeState> make(manager::ManagerDialogHost* dialogs = nullptr) {
    manager::ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.secrets = &secrets;
    services.dialogs = dialogs;
    services.isManager = true;
    // The update checks' timers would share the virtual time the sync pauses are measured in.
    services.hooks.scheduleUpdateChecks = [] {};
    return std::make_unique<manager::ProductionHomeState>(std::move(services));
  }
  // Starts the controller and lets what the start began settle.
  void start(manager::ProductionHomeState& state) {
    runUntilComplete(executor, state._start());
    settle();
  }
  std::string storePath() const { return (dataDir / "notes.db").string(); }

  // The vault as the controller sees it.
  app::SyncSessionVault vault() { return app::SyncSessionVault(secrets, executor, clock); }
  std::optional<sync::SavedSyncSession> savedSignIn() { return runUntilComplete(executor, vault().restore(storePath())); }
  void saveSignIn(const sync::SavedSyncSession& saved) { runUntilComplete(executor, vault().save(storePath(), saved)); }

  // A device signed in on the fake server, as the vault would keep it.
  sync::SavedSyncSession signedInSession(const std::string& deviceName = "Corvadel linux") {
    const FakeDevice device = server.signIn(kUser, deviceName);
    return {server.url(), device.accessToken, device.accessExpiresAt, device.refreshToken, device.refreshExpiresAt};
  }
  static void takeSession(manager::ProductionHomeState& state, const sync::SavedSyncSession& saved) {
    state.sessionServer = saved.serverUrl;
    state.sessionToken = saved.token;
    state.sessionExpiresAt = saved.expiresAt;
    state.refreshToken = saved.refreshToken;
    state.refreshExpiresAt = saved.refreshExpiresAt;
  }

  // Runs the loop until no background thread runs and nothing is ready
  // (virtual time stands still); false when that takes 10 s.
  bool settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      if (backgroundThreadCount() == 0 && executor.readyCount() == 0) return true;
      executor.waitForReady(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Moves virtual time on by `span` and lets what fell due settle.
  void advance(std::chrono::milliseconds span) {
    executor.advanceBy(span);
    settle();
  }
  // Runs `task` to its end without moving virtual time.
  void run(Task<void> task) {
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::exception_ptr>();
    auto wrap = [](Task<void> inner, std::shared_ptr<bool> finished,
                   std::shared_ptr<std::exception_ptr> error) -> Task<void> {
      try {
        co_await std::move(inner);
      } catch (...) {
        *error = std::current_exception();
      }
      *finished = true;
    };
    spawn(executor, wrap(std::move(task), done, failure));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*done && std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      if (!*done) executor.waitForReady(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(*done) << "task did not finish";
    if (*failure) std::rethrow_exception(*failure);
  }

  std::size_t requestsTo(const std::string& path) const {
    std::size_t count = 0;
    for (const RecordedRequest& request : server.requests()) count += request.path == path ? 1 : 0;
    return count;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> all;
    for (const RecordedRequest& request : server.requests()) all.push_back(request.path);
    return all;
  }

  TempDir temp;
  std::filesystem::path dataDir = temp.path() / "data";
  ScopedEnv dataEnv{"CORVADEL_ALPHA_DATA_DIR", dataDir.string()};
  ScopedEnv syncUrlEnv{"CORVADEL_SYNC_URL", std::nullopt};
  ScopedEnv syncTokenEnv{"CORVADEL_SYNC_TOKEN", std::nullopt};
  ManualExecutor executor;
  ManualClock clock{systemClock().nowMicros()};
  ManagerSyncSecrets secrets;
  FakeSyncServer server;
};

}  // namespace corvadel::testing
