// Signing in and out of the sync server, and the account section's actions.
#include <utility>

#include "app/manager/production_home_state.h"
#include "core/support/async.h"
#include "core/support/errors.h"
#include "core/sync/local_sync_session_client.h"
#include "core/sync/sync_errors.h"

namespace corvadel::manager {
namespace {

// Offered in the dialog when _syncServer() has no value. Plain HTTP is accepted for it because the
// host is loopback; the same scheme to another host is refused.
constexpr const char* kDefaultSignInServer = "http://127.0.0.1:8080";
constexpr const char* kDeviceName = "Corvadel linux";

// Rethrows the stored exception so that its type picks the text; failure must not be null. A
// FormatError's own message goes straight to the user, so whatever raises one during login must
// word it for display. The last handler also takes exceptions not derived from std::exception.
std::string signInFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const sync::SyncAuthenticationException&) {
    return "Sign-in failed. Check your username and password.";
  } catch (const FormatError& error) {
    return error.what();
  } catch (...) {
    return "Sign-in failed. Check the server address and connection.";
  }
}

// A device action with the token read when it was asked for; none means the
// sign-in it was offered under is gone, and nothing is sent.
template <class Action>
auto deviceAction(Executor& executor, std::string path, std::string server, std::optional<std::string> token,
                  Action action) -> Task<std::invoke_result_t<Action&, const sync::LocalSyncClient&>> {
  // This is a coroutine, so the throw ends up in the Task and reaches whoever awaits it, not the
  // code that merely calls deviceAction.
  if (!token) throw FormatError("Missing sync session");
  // The closure owns its copies of path, server, token and action, because it runs on another
  // thread and must not read the home state from there.
  auto run = [path = std::move(path), server = std::move(server), token = std::move(*token),
              action = std::move(action)] {
    const sync::LocalSyncClient client(path, server, token);
    return action(client);
  };
  co_return co_await runOnThread(executor, std::move(run));
}

// start is called only after the check, since the function it holds uses the home state's this.
// Both parameters are taken by value, so they live in the coroutine frame until the started task
// has finished.
Task<void> whileAlive(LivenessToken alive, std::function<Task<void>()> start) {
  if (!alive.alive()) co_return;
  co_await start();
}

// If revoke throws, the exception leaves here and signOut is not called, so the local session
// survives a failed revocation. The state may be destroyed during the wait, hence the second
// check.
Task<void> revokeThenSignOut(Task<void> revoke, LivenessToken alive, std::function<Task<void>()> signOut) {
  co_await std::move(revoke);
  if (!alive.alive()) co_return;
  co_await signOut();
}

}  // namespace

// After each co_await the liveness token is tested before any member is touched, because the state
// can be destroyed while the coroutine is suspended. Keep that pattern when adding a wait.
Task<void> ProductionHomeState::_signIn() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || accountBusy || syncing || !services_.dialogs) co_return;
  // Named first: g++ 12 frees a temporary argument of a co_await twice.
  ManagerSignInForm form{_syncServer().value_or(kDefaultSignInServer)};
  Task<std::optional<ManagerSignInAnswer>> asked = services_.dialogs->signInToSync(std::move(form));
  const std::optional<ManagerSignInAnswer> answer = co_await std::move(asked);
  // A cancelled dialog leaves here, before accountBusy or syncMessage has been changed.
  if (!alive.alive() || !answer) co_return;

  accountBusy = true;
  syncMessage = "Signing in…";
  redraw();
  const std::string server = answer->server;
  bool signedIn = false;
  std::exception_ptr failure;
  try {
    // Taken as a pointer so that the login closure need not capture this; the clock must outlive
    // the login running on the other thread.
    const Clock* clock = &clock_;
    auto login = [server, username = answer->username, password = answer->password, clock] {
      const sync::LocalSyncSessionClient client(server, {}, *clock);
      return client.login(username, password, kDeviceName);
    };
    const sync::SyncSession session = co_await runOnThread(executor_, std::move(login));
    if (!alive.alive()) co_return;
    // Stays false both when there is no storePath and when saving fails; either way the user is
    // told that the sign-in lasts for this app session.
    bool stored = false;
    if (storePath) {
      const sync::SavedSyncSession saved{server, session.accessToken, session.expiresAt, session.refreshToken,
                                         session.refreshExpiresAt};
      // A keyring failure is caught here so that it doesn't reach the outer handler, which would
      // report a login the server has accepted as failed.
      try {
        const std::shared_ptr<app::SyncSessionVault> vault = _sessionVault();
        co_await vault->save(*storePath, saved);
        stored = true;
      } catch (const std::exception&) {
        stored = false;
      }
      if (!alive.alive()) co_return;
    }
    // The session fields are replaced together and only after the login succeeded, so a wrong
    // password leaves an earlier session as it was.
    sessionServer = server;
    sessionToken = session.accessToken;
    sessionExpiresAt = session.expiresAt;
    refreshToken = session.refreshToken;
    refreshExpiresAt = session.refreshExpiresAt;
    offline = false;
    attemptStatus = memo::SyncAttemptStatus::healthy;
    syncMessage = stored ? "Signed in on this device. Sync will retry automatically while the app is active."
                         : "Signed in for this app session. Sync will retry automatically; sign in again after "
                           "restart.";
    signedIn = true;
  } catch (...) {
    // Kept instead of being turned into text here, because syncMessage may be written only after
    // the liveness check that follows.
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) syncMessage = signInFailureText(failure);
  accountBusy = false;
  redraw();
  // Comes last, once accountBusy is down and the result is drawn.
  if (signedIn) _startAutomaticSync();
}

Task<void> ProductionHomeState::_signOut() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !sessionServer || !sessionToken || accountBusy || syncing) co_return;
  // Copied now because _clearSession() runs before the server call that still needs these tokens.
  const std::string server = *sessionServer;
  const std::string access = *sessionToken;
  const std::optional<std::string> refresh = refreshToken;

  accountBusy = true;
  syncMessage = "Signing out…";
  redraw();
  // The keyring first: a sign-in it still holds would come back at the next start.
  if (storePath) {
    bool cleared = true;
    try {
      const std::shared_ptr<app::SyncSessionVault> vault = _sessionVault();
      co_await vault->clear(*storePath);
    } catch (const std::exception&) {
      cleared = false;
    }
    if (!alive.alive()) co_return;
    // Leaves with the session fields and the automatic sync untouched, so the user is still signed
    // in and can retry.
    if (!cleared) {
      syncMessage = "Could not remove the saved session. Unlock the device keyring and retry sign-out.";
      accountBusy = false;
      redraw();
      co_return;
    }
  }
  // From here the device is signed out whatever the server answers; a failed logout below changes
  // only the final message.
  _stopAutomaticSync();
  _clearSession();
  offline = false;
  attemptStatus = memo::SyncAttemptStatus::healthy;
  redraw();
  spawn(executor_, _broadcastSyncAttemptStatus(), liveness_.token());

  bool loggedOut = true;
  try {
    auto logout = [server, access, refresh] {
      const sync::LocalSyncSessionClient client(server);
      client.logout(access, refresh);
    };
    co_await runOnThread(executor_, std::move(logout));
  } catch (const std::exception&) {
    loggedOut = false;
  }
  if (!alive.alive()) co_return;
  syncMessage = loggedOut ? "Signed out. Local notes remain available."
                          : "Signed out here. The server session may remain active until it expires.";
  accountBusy = false;
  redraw();
}

app::AccountSettingsOptions ProductionHomeState::_accountSettings() {
  app::AccountSettingsOptions options;
  const LivenessToken alive = liveness_.token();
  // Without a token no server is reported, and the function then returns with just the sign-in and
  // sign-out actions set.
  if (sessionToken) options.server = sessionServer;
  options.onSignIn = [this, alive] {
    if (alive.alive()) spawn(executor_, _signIn(), liveness_.token());
  };
  options.onSignOut = [this, alive] { return whileAlive(alive, [this] { return _signOut(); }); };
  if (!options.server || !storePath) return options;

  // The section's actions reach only the server it was built under, with the
  // token of the sign-in current at the call: never another server's token.
  const std::string server = *options.server;
  const std::string path = *storePath;
  // Evaluated at each action, not when the section is built. A token renewed on the same server is
  // picked up, while a sign-in to a different server yields nullopt, which deviceAction turns into
  // a FormatError.
  auto token = [this, alive, server]() -> std::optional<std::string> {
    if (!alive.alive() || sessionServer != server) return std::nullopt;
    return sessionToken;
  };
  Executor* executor = &executor_;
  options.loadDevices = [executor, path, server, token] {
    return deviceAction(*executor, path, server, token(),
                        [](const sync::LocalSyncClient& client) { return client.listDevices(); });
  };
  options.onForgetDevice = [executor, path, server, token](std::string deviceId) {
    return deviceAction(*executor, path, server, token(),
                        [deviceId](const sync::LocalSyncClient& client) { client.forgetDevice(deviceId); });
  };
  // The revocation goes first because it needs the token that _signOut() clears. The token is read
  // as soon as the action is called, before either task is awaited.
  options.onSignOutEverywhere = [this, alive, executor, path, server, token] {
    return revokeThenSignOut(deviceAction(*executor, path, server, token(),
                                          [](const sync::LocalSyncClient& client) { client.signOutEverywhere(); }),
                             alive, [this] { return _signOut(); });
  };
  return options;
}

}  // namespace corvadel::manager
