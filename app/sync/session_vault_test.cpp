/*
 * Runs the vault's save, restore and clear against a keyring held in a map, with the clock fixed,
 * so that expiry rules and the stored JSON can be checked exactly. The fixture's wrappers drive
 * the GLib main loop until each task completes, which lets the tests read like blocking calls.
 * Tests then inspect the map directly, or plant entries in it that save would refuse. Switches on
 * the store make reads or deletes fail, or reads slow, to show that errors pass out and that the
 * main loop is not held up.
 */
#include "app/sync/session_vault.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/support/errors.h"
#include "platform/glib_executor.h"
#include "testing/core/outcome.h"
#include "testing/gtk/glib_loop.h"

namespace corvadel::sync {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in corvadel::sync
// beside the type it prints.
void PrintTo(const SavedSyncSession& s, std::ostream* os) {
  *os << "{" << s.serverUrl << ", expires " << s.expiresAt << ", refresh "
      << (s.refreshToken ? "yes" : "no") << "}";  // tokens stay out of test logs too
}
}  // namespace corvadel::sync

namespace corvadel::app {
namespace {

using corvadel::testing::outcomeOf;
using platform::SecretStoreError;
using sync::SavedSyncSession;

// A keyring in memory that can be told to fail.
class MemoryValueStore : public platform::PlatformSecureValueStore {
 public:
  // The thread is recorded first, so it is known even when the read fails. The delay comes before
  // the failure check, as a keyring waiting to be unlocked may still refuse in the end.
  std::optional<std::string> read(const std::string& key) const override {
    readOn = std::this_thread::get_id();
    std::this_thread::sleep_for(readDelay);
    if (failReads) throw SecretStoreError("Desktop keyring read failed: locked");
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  }
  void write(const std::string& key, const std::string& value) const override {
    values[key] = value;
  }
  // The failure is thrown before the erase, so a failed delete leaves the entry in place. Erasing
  // an absent key does nothing and is no error.
  void remove(const std::string& key) const override {
    if (failDeletes) throw SecretStoreError("Desktop keyring delete failed: locked");
    values.erase(key);
  }

  // Mutable because the interface's write and remove are const. Tests read and replace it
  // directly, between vault calls.
  mutable std::map<std::string, std::string> values;
  bool failReads = false;
  bool failDeletes = false;
  // A keyring that asks to be unlocked answers only when the user has.
  std::chrono::milliseconds readDelay{0};
  // Set on whichever thread performs the read; the test compares it only after the restore has
  // completed.
  mutable std::thread::id readOn;
};

constexpr const char* kPath = "/home/ada/Documents/Corvadel Alpha/notes.db";
// The key for kPath, written out as a literal. A change to the prefix or to the way the path is
// hashed fails the tests here, as it would leave every sign-in already saved under a key that is
// no longer looked up.
constexpr const char* kKey =
    "corvadel_sync_session_v1_29a7d98411e2c4113c3e3f4009015edb0d008a32d7a75c7b014fb59641dec9bf";

// The text must parse: the optional is dereferenced without a check, so pass only valid literals.
std::int64_t at(const char* iso) { return *tryParseIso8601(iso); }

// Member order matters: the vault refers to the clock, store and executor, so they are built
// before it and destroyed after it. GoogleTest makes a new fixture for each test, so no entry or
// failure switch carries over.
class SyncSessionVaultTest : public ::testing::Test {
 protected:
  // The clock stands at 2026-05-01T12:00:00Z.
  ManualClock clock{at("2026-05-01T12:00:00Z")};
  MemoryValueStore store;
  platform::GlibExecutor executor;
  SyncSessionVault vault{store, executor, clock};

  // An exception thrown inside the task comes out of this call, and out of restore and clear
  // likewise; the rejection and failure tests depend on that.
  void save(const std::string& path, const SavedSyncSession& saved) { runGlibUntilComplete(vault.save(path, saved)); }
  std::optional<SavedSyncSession> restore(const std::string& path) {
    return runGlibUntilComplete(vault.restore(path));
  }
  void clear(const std::string& path) { runGlibUntilComplete(vault.clear(path)); }

  // Against the clock's 12:00 these are one hour ahead, a month ahead and one hour behind. Only
  // farFuture has a fraction, which brings out both written forms: ".000Z" for whole seconds and
  // ".123456Z" where microseconds are set.
  const std::int64_t future = at("2026-05-01T13:00:00Z");
  const std::int64_t farFuture = at("2026-06-01T12:00:00.123456Z");
  const std::int64_t past = at("2026-05-01T11:00:00Z");
};

// Each row gives a session, the expected outcome as "ok" or the error's type and message, and the
// exact JSON. An expired access token is accepted only beside a valid refresh token, while an
// expired refresh token is refused even though the access token is still good. Without a refresh
// token its two keys are left out of the JSON, not written as null.
TEST_F(SyncSessionVaultTest, SavesOnlyUsableSessionsAsCompactJson) {
  const struct {
    const char* what;
    SavedSyncSession saved;
    std::string outcome;
    std::string written;  // empty: nothing written
  } cases[] = {
      {"with refresh", {"https://sync.example.com/", "tok", future, "ref", farFuture}, "ok",
       R"({"version":2,"server_url":"https://sync.example.com/","token":"tok","expires_at":"2026-05-01T13:00:00.000Z","refresh_token":"ref","refresh_expires_at":"2026-06-01T12:00:00.123456Z"})"},
      {"without refresh", {"http://127.0.0.1:8080", "tok", future, std::nullopt, std::nullopt}, "ok",
       R"({"version":2,"server_url":"http://127.0.0.1:8080","token":"tok","expires_at":"2026-05-01T13:00:00.000Z"})"},
      {"access expired, refresh valid", {"https://sync.example.com", "tok", past, "ref", farFuture}, "ok",
       R"({"version":2,"server_url":"https://sync.example.com","token":"tok","expires_at":"2026-05-01T11:00:00.000Z","refresh_token":"ref","refresh_expires_at":"2026-06-01T12:00:00.123456Z"})"},
      {"access expired, no refresh", {"https://sync.example.com", "tok", past, std::nullopt, std::nullopt},
       "FormatError: Invalid sync session", ""},
      {"refresh expired", {"https://sync.example.com", "tok", future, "ref", past},
       "FormatError: Invalid sync session", ""},
      {"empty token", {"https://sync.example.com", "", future, "ref", farFuture},
       "FormatError: Invalid sync session", ""},
      {"empty refresh token", {"https://sync.example.com", "tok", future, "", farFuture},
       "FormatError: Invalid sync session", ""},
      {"refresh without expiry", {"https://sync.example.com", "tok", future, "ref", std::nullopt},
       "FormatError: Invalid sync session", ""},
      {"expiry without refresh", {"https://sync.example.com", "tok", future, std::nullopt, farFuture},
       "FormatError: Invalid sync session", ""},
      {"plain http elsewhere", {"http://sync.example.com", "tok", future, "ref", farFuture},
       "FormatError: Use an HTTPS server URL, or HTTP loopback for local testing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each row, so an entry left by an earlier row cannot hide a rejected save that
    // wrote something or an accepted one that did not.
    store.values.clear();
    EXPECT_EQ(outcomeOf([&] { save(kPath, c.saved); }), c.outcome);
    if (c.written.empty()) {
      EXPECT_TRUE(store.values.empty());
    } else {
      // Comparing the whole map checks the key, the order of the JSON members and that there is no
      // second entry.
      EXPECT_EQ(store.values, (std::map<std::string, std::string>{{kKey, c.written}}));
    }
  }
}

// Both paths end in notes.db, so the entries stay apart only if the whole path goes into the key.
TEST_F(SyncSessionVaultTest, KeepsOneEntryPerStorePath) {
  const SavedSyncSession first{"https://a.example.com", "tok-a", future, std::nullopt, std::nullopt};
  const SavedSyncSession second{"https://b.example.com", "tok-b", future, "ref-b", farFuture};
  save(kPath, first);
  save("/tmp/other/notes.db", second);
  EXPECT_EQ(store.values.size(), 2u);
  EXPECT_TRUE(store.values.count(
      "corvadel_sync_session_v1_2a2457aaf3de6b308a63f18e8c320fefeae3038304eeaed85899721c1123b5e5"));
  EXPECT_EQ(restore(kPath), first);
  EXPECT_EQ(restore("/tmp/other/notes.db"), second);

  // A new save replaces the old one.
  save(kPath, second);
  // The second session carries a refresh token that the first lacked, so equality shows the entry
  // was replaced as a whole.
  EXPECT_EQ(restore(kPath), second);

  clear(kPath);
  EXPECT_EQ(restore(kPath), std::nullopt);
  // Clearing one path leaves the other's entry usable, and the count of one shows that the cleared
  // entry is really gone from the store.
  EXPECT_EQ(restore("/tmp/other/notes.db"), second);
  EXPECT_EQ(store.values.size(), 1u);
}

// Restore is more lenient than save in one case: a refresh token that expired in April is returned
// along with a valid access token, where save would refuse the pair. A version 1 entry is still
// read, but its refresh keys are dropped. What cannot be used comes back as nothing and is
// deleted.
TEST_F(SyncSessionVaultTest, RestoresUsableEntriesAndDeletesTheRest) {
  // The pieces join into one object: head ends with a comma, fresh and stale have none, and
  // refreshOk starts with one. Each row adds the closing brace itself, so head + fresh + "}" is a
  // complete entry without refresh.
  const std::string head = R"({"version":2,"server_url":"https://sync.example.com/","token":"tok",)";
  const std::string fresh = R"("expires_at":"2026-05-01T13:00:00.000Z")";
  const std::string stale = R"("expires_at":"2026-05-01T11:00:00.000Z")";
  const std::string refreshOk = R"(,"refresh_token":"ref","refresh_expires_at":"2026-06-01T12:00:00.123456Z")";
  const SavedSyncSession plain{"https://sync.example.com/", "tok", future, std::nullopt, std::nullopt};
  const SavedSyncSession renewable{"https://sync.example.com/", "tok", future, "ref", farFuture};
  const SavedSyncSession expiredRenewable{"https://sync.example.com/", "tok", past, "ref", farFuture};

  // The restored field sets two expectations at once: the returned value, and whether the entry
  // survives in the keyring.
  const struct {
    const char* what;
    std::string entry;
    std::optional<SavedSyncSession> restored;  // nothing: deleted
  } cases[] = {
      {"version 2 with refresh", head + fresh + refreshOk + "}", renewable},
      {"version 2 without refresh", head + fresh + "}", plain},
      {"null refresh pair", head + fresh + R"(,"refresh_token":null,"refresh_expires_at":null})", plain},
      {"version 1 ignores refresh keys",
       R"({"version":1,"server_url":"https://sync.example.com/","token":"tok",)" + fresh + refreshOk + "}", plain},
      {"access expired, refresh valid", head + stale + refreshOk + "}", expiredRenewable},
      {"refresh expired, access valid",
       head + fresh + R"(,"refresh_token":"ref","refresh_expires_at":"2026-04-01T00:00:00.000Z"})",
       SavedSyncSession{"https://sync.example.com/", "tok", future, "ref", at("2026-04-01T00:00:00Z")}},
      {"version 3", R"({"version":3,"server_url":"https://sync.example.com/","token":"tok",)" + fresh + "}", std::nullopt},
      {"version as text", R"({"version":"2","server_url":"https://sync.example.com/","token":"tok",)" + fresh + "}", std::nullopt},
      {"no version", R"({"server_url":"https://sync.example.com/","token":"tok",)" + fresh + "}", std::nullopt},
      {"not JSON", "{\"version\":2,", std::nullopt},
      {"a list", "[2]", std::nullopt},
      {"server URL missing", R"({"version":2,"token":"tok",)" + fresh + "}", std::nullopt},
      {"server URL a number", R"({"version":2,"server_url":7,"token":"tok",)" + fresh + "}", std::nullopt},
      {"server URL with a path", R"({"version":2,"server_url":"https://sync.example.com/v1","token":"tok",)" + fresh + "}", std::nullopt},
      {"plain http elsewhere", R"({"version":2,"server_url":"http://sync.example.com","token":"tok",)" + fresh + "}", std::nullopt},
      {"token a number", R"({"version":2,"server_url":"https://sync.example.com/","token":5,)" + fresh + "}", std::nullopt},
      {"empty token", R"({"version":2,"server_url":"https://sync.example.com/","token":"",)" + fresh + "}", std::nullopt},
      {"expiry unparsable", head + R"("expires_at":"soon"})", std::nullopt},
      {"expiry a number", head + R"("expires_at":1})", std::nullopt},
      {"access expired, no refresh", head + stale + "}", std::nullopt},
      {"both expired", head + stale + R"(,"refresh_token":"ref","refresh_expires_at":"2026-04-01T00:00:00.000Z"})", std::nullopt},
      {"refresh expiry unparsable", head + fresh + R"(,"refresh_token":"ref","refresh_expires_at":"later"})", std::nullopt},
      {"refresh expiry missing", head + fresh + R"(,"refresh_token":"ref"})", std::nullopt},
      {"refresh expiry without token", head + fresh + R"(,"refresh_expires_at":"2026-06-01T12:00:00.000Z"})", std::nullopt},
      {"refresh token a number", head + fresh + R"(,"refresh_token":5,"refresh_expires_at":"2026-06-01T12:00:00.000Z"})", std::nullopt},
      {"empty refresh token", head + fresh + R"(,"refresh_token":"","refresh_expires_at":"2026-06-01T12:00:00.000Z"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Planted straight into the map, since save could not produce the malformed rows. The
    // assignment also drops what the previous row left.
    store.values = {{kKey, c.entry}};
    EXPECT_EQ(restore(kPath), c.restored);
    EXPECT_EQ(store.values.count(kKey), c.restored ? 1u : 0u);
  }

  // With no entry at all, restore gives nothing and does not throw.
  store.values.clear();
  EXPECT_EQ(restore(kPath), std::nullopt);
}

// A keyring error must stay distinct from "no saved sign-in", both when reading and when deleting.
TEST_F(SyncSessionVaultTest, PassesKeyringFailuresOut) {
  const std::string entry =
      R"({"version":2,"server_url":"https://sync.example.com/","token":"tok","expires_at":"2026-05-01T13:00:00.000Z"})";
  store.values = {{kKey, entry}};
  store.failReads = true;
  try {
    restore(kPath);
    ADD_FAILURE() << "restored through a failing keyring";
  } catch (const SecretStoreError& e) {
    EXPECT_STREQ(e.what(), "Desktop keyring read failed: locked");
  }
  // The entry is valid and only the read failed, so it has to survive; deleting it would lose the
  // sign-in over a keyring that was merely locked.
  EXPECT_EQ(store.values.at(kKey), entry);

  store.failReads = false;
  store.failDeletes = true;
  // The unreadable entry makes restore attempt a delete, and that delete's failure passes out
  // instead of being reported as nothing. Clear then fails in the same way.
  store.values = {{kKey, "garbage"}};
  EXPECT_THROW(restore(kPath), SecretStoreError);
  EXPECT_THROW(clear(kPath), SecretStoreError);
}

// Shows that a blocking read does not hold up the main loop, by counting timer ticks during a 400
// ms read.
TEST_F(SyncSessionVaultTest, TheLoopKeepsTurningWhileTheKeyringIsSlow) {
  const SavedSyncSession saved{"https://sync.example.com", "tok", future, std::nullopt, std::nullopt};
  save(kPath, saved);
  store.readDelay = std::chrono::milliseconds(400);
  int ticks = 0;
  // The timer fires only while the main loop turns. A read on the loop's own thread would block it
  // for the whole 400 ms and leave the count near zero; the limit of ten below leaves a wide
  // margin for a busy machine.
  const guint timer = g_timeout_add(
      10,
      [](gpointer counter) -> gboolean {
        ++*static_cast<int*>(counter);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  EXPECT_EQ(restore(kPath), saved);
  // The callback writes through a pointer to the local counter, so the timer has to go before the
  // counter leaves scope.
  g_source_remove(timer);
  // The read ran on a thread other than the one that drives the loop.
  EXPECT_NE(store.readOn, std::this_thread::get_id());
  // About forty ticks of the main loop passed while the keyring thought.
  EXPECT_GE(ticks, 10);
}

}  // namespace
}  // namespace corvadel::app
