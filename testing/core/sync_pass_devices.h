// Two devices of one account on the test sync server, for the tests of the
// sync passes: each device is a store file of its own with a client signed in
// as a device of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "core/sync/local_sync_client.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/local_sync_client_test_access.h"
#include "testing/core/sync_store_test_helpers.h"
#include "testing/core/temp_dir.h"

namespace corvadel::sync {

struct SyncPassDevice {
  std::filesystem::path store;
  std::string token;
  std::string deviceId;
  const testing::FakeSyncServer* server = nullptr;
  SyncTimeouts timeouts{};

  LocalSyncClient client() const { return LocalSyncClient(store.string(), server->url(), token, timeouts); }
  SyncRunResult pass(const std::function<void(const SyncTransferProgress&)>& progress = {}) const {
    return client().runOnce(progress);
  }
  // A whole notes-and-task pass.
  TaskSyncRunResult tasks() const { return client().runTasksOnce(); }
  // A store step as the client runs one.
  template <class Operation>
  auto withStore(Operation operation) const {
    return LocalSyncClientTestAccess::store(client(), operation);
  }
  void save(const std::string& id, const std::string& title, const std::string& text) const {
    withStore([&](LocalNoteRepository& repo) {
      const std::optional<LocalNote> stored = repo.load(id);
      repo.save(LocalNote(id, title, testing_store::textDocument(text), stored ? stored->revision() : 0,
                          stored ? stored->updatedAt() : std::nullopt));
    });
  }
};

// Devices a ("Laptop") and b ("Desktop") of the account "ada".
class TwoDeviceSyncTest : public ::testing::Test {
 protected:
  TwoDeviceSyncTest() {
    server.addUser("ada", "pw");
    a = device("a.db", "Laptop");
    b = device("b.db", "Desktop");
  }
  SyncPassDevice device(const std::string& file, const std::string& name) {
    const auto signedIn = server.signIn("ada", name);
    return SyncPassDevice{dir.path() / file, signedIn.accessToken, signedIn.deviceId, &server};
  }

  testing::TempDir dir;
  testing::FakeSyncServer server;
  SyncPassDevice a;
  SyncPassDevice b;
};

}  // namespace corvadel::sync
