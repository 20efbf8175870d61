/*
 * Drives sign-in, sign-out and the account section's actions of ProductionHomeState against a fake
 * sync server and a fake keyring. ManagerSignInScript stands in for the dialogs: a test queues
 * answers, runs _signIn(), then inspects the recorded forms. The checks compare the state's fields
 * with what the server received and what the keyring holds, so a failure that is reported
 * correctly but still sends a request is caught too. started() has to come first, because it
 * discards the requests made during start-up and lets later counts begin at zero.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "app/manager/manager_sync.h"
#include "app/manager/production_home_state.h"
#include "testing/app/manager_sync_fixture.h"
#include "testing/core/loopback_port.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using memo::SyncAttemptStatus;
using testing::ScriptedAnswer;

// The messages are spelled out instead of shared with the code under test, so a change of wording
// there has to be repeated here.
constexpr const char* kSignedInSaved = "Signed in on this device. Sync will retry automatically while the app is active.";
constexpr const char* kSignedInSessionOnly =
    "Signed in for this app session. Sync will retry automatically; sign in again after restart.";
// This text comes from a FormatError and reaches syncMessage unchanged through
// signInFailureText().
constexpr const char* kAddressRefused = "Use an HTTPS server URL, or HTTP loopback for local testing";

// Answers the sign-in dialog from a script; any other dialog fails the test.
class ManagerSignInScript final : public ManagerDialogHost {
 public:
  Task<bool> confirm(ManagerConfirmation) override {
    ADD_FAILURE() << "unexpected confirmation";
    co_return false;
  }
  Task<std::optional<std::string>> choose(ManagerChoice) override {
    ADD_FAILURE() << "unexpected choice";
    co_return std::nullopt;
  }
  Task<std::optional<std::filesystem::path>> openFile(platform::OpenFileRequest) override {
    ADD_FAILURE() << "unexpected open dialog";
    co_return std::nullopt;
  }
  Task<std::optional<std::filesystem::path>> saveFile(platform::SaveFileRequest) override {
    ADD_FAILURE() << "unexpected save dialog";
    co_return std::nullopt;
  }
  Task<std::optional<ManagerSignInAnswer>> signInToSync(ManagerSignInForm form) override {
    // Recorded before the script is consulted, so forms also counts a dialog that nobody scripted.
    forms.push_back(form);
    // front() on an empty deque is undefined behaviour, so an unscripted call fails the test and
    // then acts like a cancel.
    if (answers.empty()) {
      ADD_FAILURE() << "unscripted sign-in";
      co_return std::nullopt;
    }
    std::optional<ManagerSignInAnswer> answer = answers.front();
    answers.pop_front();
    co_return answer;
  }

  std::deque<std::optional<ManagerSignInAnswer>> answers;
  std::vector<ManagerSignInForm> forms;
};

class ManagerSignInTest : public testing::ManagerSyncFixture {
 public:
  std::unique_ptr<ProductionHomeState> started() {
    auto state = make(&dialogs);
    start(*state);
    server.clearRequests();
    return state;
  }
  ManagerSignInScript dialogs;
};

// Three cancelled dialogs check where the offered address comes from: the built-in default, then
// the environment, then the signed-in session.
TEST_F(ManagerSignInTest, TheDialogOffersTheServerInUseElseTheLoopbackDefaultAndCancelChangesNothing) {
  auto state = started();
  state->syncMessage = "Earlier notice";
  dialogs.answers = {std::nullopt, std::nullopt, std::nullopt};
  run(state->_signIn());
  {
    // The inner block ends both variables' scope before the session is taken, so the third form
    // can get its address only from that session.
    const testing::ScopedEnv url("CORVADEL_SYNC_URL", "https://env.example.com");
    const testing::ScopedEnv token("CORVADEL_SYNC_TOKEN", "env-token");
    run(state->_signIn());
  }
  takeSession(*state, signedInSession());
  run(state->_signIn());
  // Fatal on purpose: the next lines index forms[0] to forms[2].
  ASSERT_EQ(dialogs.forms.size(), 3u);
  EXPECT_EQ(dialogs.forms[0].server, "http://127.0.0.1:8080");
  EXPECT_EQ(dialogs.forms[1].server, "https://env.example.com");
  EXPECT_EQ(dialogs.forms[2].server, server.url());
  EXPECT_EQ(state->syncMessage, "Earlier notice");
  EXPECT_FALSE(state->accountBusy);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(secrets.writes, 0);
}

TEST_F(ManagerSignInTest, SignInOutcomesByWhatWasEnteredAndWhetherTheKeyringKeepsIt) {
  // Holds a port in refusing mode for the whole test, so the last case meets a refused connection
  // and not some other program that happens to listen there.
  const testing::LoopbackPort closed(testing::LoopbackPort::Mode::refusing);
  struct Case {
    const char* name;
    std::string server;
    std::string username;
    std::string password;
    bool keyringFails;
    const char* message;
    bool signsIn;
    bool sends;
  };
  // In each case signsIn tells whether a session must exist afterwards, and sends whether the fake
  // server must have seen a request. A wrong password is sent and refused, whereas a bad address,
  // a 101-unit username or an empty password stops before anything goes out.
  const std::vector<Case> cases = {
      {"kept in the keyring", server.url(), kUser, kPassword, false, kSignedInSaved, true, true},
      {"keyring locked", server.url(), kUser, kPassword, true, kSignedInSessionOnly, true, true},
      {"wrong password", server.url(), kUser, "wrong", false, "Sign-in failed. Check your username and password.",
       false, true},
      {"address with a path", server.url() + "/sync", kUser, kPassword, false, kAddressRefused, false, false},
      {"plain http to another host", "http://sync.example.com", kUser, kPassword, false, kAddressRefused, false,
       false},
      {"101-unit username", server.url(), std::string(101, 'u'), kPassword, false, "Enter a username and password",
       false, false},
      {"empty password", server.url(), kUser, "", false, "Enter a username and password", false, false},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed.port()), kUser, kPassword, false,
       "Sign-in failed. Check the server address and connection.", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = started();
    // The keyring fake is shared by all cases, so an entry saved by the previous one would
    // otherwise satisfy the savedSignIn() check here.
    secrets.values.clear();
    secrets.failWrites = c.keyringFails;
    dialogs.answers = {ManagerSignInAnswer{c.server, c.username, c.password}};
    run(state->_signIn());
    EXPECT_EQ(state->syncMessage, c.message);
    EXPECT_FALSE(state->accountBusy);
    EXPECT_EQ(state->sessionToken.has_value(), c.signsIn);
    EXPECT_EQ(!server.requests().empty(), c.sends);
    if (c.sends) {
      const testing::RecordedRequest login = server.requests().front();
      EXPECT_EQ(login.path, "/v1/sessions");
      EXPECT_EQ(login.json(), Json({{"username", c.username}, {"password", c.password},
                                    {"device_name", "Corvadel linux"}}));
    }
    secrets.failWrites = false;
    if (c.signsIn) {
      EXPECT_EQ(state->sessionServer, c.server);
      EXPECT_TRUE(state->refreshToken && state->sessionExpiresAt && state->refreshExpiresAt);
      EXPECT_EQ(state->attemptStatus, SyncAttemptStatus::healthy);
      EXPECT_TRUE(state->syncTimer);
      // The first automatic attempt follows at once.
      settle();
      EXPECT_GE(requestsTo("/v1/me"), 1u);
      EXPECT_EQ(savedSignIn().has_value(), !c.keyringFails);
      if (!c.keyringFails) {
        EXPECT_EQ(savedSignIn()->token, state->sessionToken);
      }
      state->_stopAutomaticSync();
    } else {
      EXPECT_FALSE(state->sessionServer);
      EXPECT_FALSE(savedSignIn());
    }
    // No message may contain the password. Searching for an empty string always succeeds at
    // position 0, so the empty-password case looks for \x01 instead, a character the messages
    // don't contain.
    EXPECT_EQ(state->syncMessage->find(c.password.empty() ? std::string("\x01") : c.password), std::string::npos);
    // The state goes first, then pending work is drained, and only then are the requests cleared;
    // otherwise a late request could be counted in the next case.
    state.reset();
    settle();
    server.clearRequests();
  }
}

TEST_F(ManagerSignInTest, SignOutStopsAtALockedKeyringAndStaysSignedIn) {
  auto state = started();
  const sync::SavedSyncSession saved = signedInSession();
  saveSignIn(saved);
  takeSession(*state, saved);
  // _signOut() clears the keyring before it touches the session or the server, so this failure has
  // to leave the token in place and the request list empty.
  secrets.failRemoves = true;
  run(state->_signOut());
  EXPECT_EQ(state->syncMessage, "Could not remove the saved session. Unlock the device keyring and retry sign-out.");
  EXPECT_EQ(state->sessionToken, saved.token);
  EXPECT_FALSE(state->accountBusy);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ManagerSignInTest, SignOutClearsTheKeyringThenRevokesOnlyTheRefreshToken) {
  auto state = started();
  const sync::SavedSyncSession saved = signedInSession();
  saveSignIn(saved);
  takeSession(*state, saved);
  state->_startAutomaticSync();
  settle();
  server.clearRequests();
  // Status and offline flag are set to values a sign-out must reset; left at healthy and false,
  // the checks below would pass without any reset.
  state->attemptStatus = SyncAttemptStatus::error;
  state->offline = true;
  run(state->_signOut());

  EXPECT_EQ(state->syncMessage, "Signed out. Local notes remain available.");
  EXPECT_FALSE(state->sessionServer || state->sessionToken || state->sessionExpiresAt || state->refreshToken ||
               state->refreshExpiresAt);
  EXPECT_EQ(state->attemptStatus, SyncAttemptStatus::healthy);
  EXPECT_FALSE(state->offline);
  EXPECT_FALSE(state->syncTimer);
  EXPECT_FALSE(savedSignIn());
  ASSERT_EQ(server.requests().size(), 1u);
  const testing::RecordedRequest revoke = server.requests().front();
  EXPECT_EQ(revoke.method, "POST");
  EXPECT_EQ(revoke.path, "/v1/sessions/revoke");
  EXPECT_EQ(revoke.json(), Json({{"refresh_token", *saved.refreshToken}}));
  // The refresh token in the body is the whole proof; the access token must not travel along as a
  // header.
  EXPECT_FALSE(revoke.header("authorization"));
  // The timer and the hint loop have ended.
  advance(300s);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ManagerSignInTest, ASignOutTheServerRefusesStillSignsOutHere) {
  // With a 500 from the server the local half must still finish, and only the message tells the
  // difference.
  server.script("POST", "/v1/sessions/revoke", ScriptedAnswer::json(500, {{"error", "internal"}}));
  auto state = started();
  takeSession(*state, signedInSession());
  run(state->_signOut());
  EXPECT_EQ(state->syncMessage, "Signed out here. The server session may remain active until it expires.");
  EXPECT_FALSE(state->sessionToken);
  EXPECT_FALSE(state->accountBusy);
}

TEST_F(ManagerSignInTest, NoSignInOrSignOutStartsWhileAPassRuns) {
  auto state = started();
  takeSession(*state, signedInSession());
  // Set by hand to imitate a running pass. Both calls must return at their first guard: no form is
  // recorded, no request is sent and the token stays.
  state->syncing = true;
  run(state->_signOut());
  run(state->_signIn());
  EXPECT_TRUE(dialogs.forms.empty());
  EXPECT_TRUE(state->sessionToken);
  EXPECT_TRUE(server.requests().empty());
  state->syncing = false;
}

TEST_F(ManagerSignInTest, TheAccountSectionsDeviceActionsReachItsServer) {
  auto state = started();
  const sync::SavedSyncSession saved = signedInSession("Corvadel linux");
  // A second device beside the one behind the saved session, so the counts go from 2 to 1 after
  // forgetting the phone and to 0 after signing out everywhere.
  const testing::FakeDevice phone = server.signIn(kUser, "Phone");
  takeSession(*state, saved);
  const app::AccountSettingsOptions account = state->_accountSettings();
  EXPECT_EQ(account.server, server.url());
  ASSERT_TRUE(account.loadDevices && account.onForgetDevice && account.onSignOutEverywhere);

  std::vector<sync::SyncDevice> devices;
  // The coroutine lambda gets load and out as parameters, which are copied into its frame;
  // captures would live in the temporary closure object instead.
  run([](auto load, std::vector<sync::SyncDevice>* out) -> Task<void> { *out = co_await load(); }(
      account.loadDevices, &devices));
  EXPECT_EQ(devices.size(), 2u);
  run(account.onForgetDevice(phone.deviceId));
  EXPECT_EQ(server.devices().size(), 1u);
  run(account.onSignOutEverywhere());
  EXPECT_TRUE(server.devices().empty());
  EXPECT_FALSE(state->sessionToken);
  EXPECT_EQ(state->syncMessage, "Signed out. Local notes remain available.");
}

TEST_F(ManagerSignInTest, ASectionBuiltUnderOneServerNeverSendsAnotherServersToken) {
  testing::FakeSyncServer other;
  other.addUser(kUser, kPassword);
  other.script("GET", "/v1/events/wait", ScriptedAnswer::json(404, {{"error", "not_found"}}));
  auto state = started();
  takeSession(*state, signedInSession());
  // Built while the first server is signed in and used after the switch to the other one.
  const app::AccountSettingsOptions account = state->_accountSettings();
  run(state->_signOut());
  dialogs.answers = {ManagerSignInAnswer{other.url(), kUser, kPassword}};
  run(state->_signIn());
  ASSERT_EQ(state->sessionServer, other.url());
  // Without this the background sync could add requests of its own and spoil the two empty checks
  // below.
  state->_stopAutomaticSync();
  settle();
  server.clearRequests();
  other.clearRequests();

  EXPECT_THROW(run([](auto load) -> Task<void> { co_await load(); }(account.loadDevices)), FormatError);
  EXPECT_THROW(run(account.onForgetDevice("device-1")), FormatError);
  // The missing token fails the revocation, so the sign-out after it must not run; the final check
  // of sessionServer confirms that the new session survived.
  EXPECT_THROW(run(account.onSignOutEverywhere()), FormatError);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(state->sessionServer, other.url());

  // A renewal keeps the server: the section built now still works after one.
  const app::AccountSettingsOptions current = state->_accountSettings();
  // Changing the token under a section already built shows that it is read at the call: the
  // request does reach the other server, which rejects the unknown token.
  state->sessionToken = "renewed-but-unknown";
  EXPECT_THROW(run(current.onForgetDevice("x")), sync::SyncSessionRejectedException);
  EXPECT_EQ(other.requests().size(), 1u);
}

}  // namespace
}  // namespace corvadel::manager
