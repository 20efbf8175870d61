// The saved sign-in through a real gnome-keyring on the test run's private
// session bus.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/sync/session_vault.h"
#include "core/support/ids.h"
#include "platform/secret_store.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/private_keyring.h"

namespace corvadel::app {
namespace {

using sync::SavedSyncSession;

// Times here are in microseconds, so one hour is 3,600 x 1,000,000, and 720 * kHour lies thirty
// days ahead.
constexpr std::int64_t kHour = 3'600'000'000;

// Each regular file is read whole and in binary, so the match is on raw bytes across line ends; a
// token stored in an encoded form would not be found. A file that cannot be opened reads as empty.
bool anyFileContains(const std::filesystem::path& root, const std::string& needle) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(SyncSessionVaultKeyring, RoundTripsThroughTheDesktopKeyring) {
  // Where no private keyring can be started the test is skipped with the reason, not failed.
  if (auto why = corvadel::testing::PrivateKeyring::unavailable()) GTEST_SKIP() << *why;
  corvadel::testing::PrivateKeyring keyring;
  const platform::LibsecretValueStore store;
  platform::GlibExecutor executor;
  // The vault keeps references to the store and the executor, so both are declared before it and
  // destroyed after it.
  const SyncSessionVault vault(store, executor);
  const auto save = [&](const std::string& at, const SavedSyncSession& s) { runGlibUntilComplete(vault.save(at, s)); };
  const auto restore = [&](const std::string& at) { return runGlibUntilComplete(vault.restore(at)); };
  const auto clear = [&](const std::string& at) { runGlibUntilComplete(vault.clear(at)); };

  const std::string path = (keyring.root() / "data" / "notes.db").string();
  const std::string otherPath = (keyring.root() / "other" / "notes.db").string();
  const std::int64_t now = systemClock().nowMicros();
  // The random ids make each token unique to this run, so the file search below cannot hit one by
  // chance.
  const SavedSyncSession saved{"https://sync.example.com", "access-" + newHexId(), now + kHour,
                               "refresh-" + newHexId(), now + 720 * kHour};
  const SavedSyncSession other{"http://127.0.0.1:8080", "access-" + newHexId(), now + kHour,
                               std::nullopt, std::nullopt};

  EXPECT_EQ(restore(path), std::nullopt);
  save(path, saved);
  save(otherPath, other);
  EXPECT_EQ(restore(path), saved);
  EXPECT_EQ(restore(otherPath), other);

  // A malformed entry is deleted from the keyring itself.
  const std::string key = "corvadel_sync_session_v1_" + sha256Hex(otherPath);
  // Confirms that the key computed here is the vault's own, so that the write below overwrites its
  // entry.
  ASSERT_TRUE(store.read(key).has_value());
  store.write(key, "{\"version\":2");
  EXPECT_EQ(restore(otherPath), std::nullopt);
  // Asks the store directly, because restore would report nothing for a malformed entry that was
  // still there.
  EXPECT_EQ(store.read(key), std::nullopt);

  // Whatever the daemon wrote to disk holds no token in the clear.
  EXPECT_FALSE(anyFileContains(keyring.root(), saved.token));
  EXPECT_FALSE(anyFileContains(keyring.root(), *saved.refreshToken));

  clear(path);
  EXPECT_EQ(restore(path), std::nullopt);
  clear(path);  // clearing what is gone succeeds
}

}  // namespace
}  // namespace corvadel::app
