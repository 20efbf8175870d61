// Sync attempts of the Manager: configuration, one attempt, renewal,
// automatic sync, change hints, the status broadcast and the sync pill.
#include "app/manager/manager_sync.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/manager/production_home_state.h"
#include "core/support/async.h"
#include "core/sync/local_sync_session_client.h"
#include "core/sync/sync_errors.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;

// 300 × 1,000,000 microseconds is five minutes: a session with four minutes left is renewed before
// the pass, one with six minutes left is used as it is.
constexpr std::int64_t kRenewalMarginMicros = 300LL * 1'000'000;
constexpr auto kInactivePause = 5s;
constexpr auto kRunningPassStep = 500ms;
constexpr const char* kMemoPrefix = "memo:";

// An unset variable and an empty one both give nullopt. The value is copied because a later change
// to the environment may invalidate the pointer from getenv.
std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string count(std::int64_t value) { return std::to_string(value); }

// A failure decides the text before the counts are looked at. Among the counts, conflicts outrank
// queued changes, and those outrank transfers: 0 conflicts, 2 pending and 3 pushed gives "Tasks
// waiting to sync: 2 queued change(s)." A run with all four at zero gives no text.
std::optional<std::string> taskText(TaskSyncFailureKind failure, const std::optional<sync::TaskSyncRunResult>& result) {
  switch (failure) {
    case TaskSyncFailureKind::serverRollback:
      return "Task server history rolled back. Local versions are saved and queued for review; sync again to "
             "compare them with the server.";
    case TaskSyncFailureKind::snapshotRecovered:
      return "Task history was refreshed from the server. Local changes were kept; sync again to review and send "
             "them.";
    case TaskSyncFailureKind::cursorReset:
      return "Task sync history needs repair. Local tasks and queued changes were kept; do not reset this profile.";
    case TaskSyncFailureKind::other:
      return "Task sync could not complete. Local tasks and queued changes were kept; retry will run while signed "
             "in.";
    case TaskSyncFailureKind::none:
      break;
  }
  if (!result) return std::nullopt;
  if (result->conflicts >= 1) {
    return "Tasks need review: " + count(result->conflicts) + " conflict(s), " + count(result->pending) +
           " queued change(s).";
  }
  if (result->pending >= 1) return "Tasks waiting to sync: " + count(result->pending) + " queued change(s).";
  if (result->pushed > 0 || result->pulled > 0) {
    return "Task sync complete: " + count(result->pushed) + " uploaded, " + count(result->pulled) + " received.";
  }
  return std::nullopt;
}

bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
  // compare() cuts the range at the end of the text, so a text shorter than the prefix simply does
  // not match.
  return text && text->compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> notesText(const sync::SyncRunResult& result, bool automatic,
                                     const std::optional<std::string>& current) {
  std::optional<std::string> text;
  // An automatic pass that moved nothing leaves the present message alone, so the periodic passes
  // do not keep overwriting it.
  const bool quiet = automatic && result.pushed == 0 && result.pulled == 0 && result.conflicts == 0;
  // These two texts describe a state that a successful pass has ended, so even a quiet pass
  // replaces them.
  if (quiet && !startsWith(current, "Waiting to sync") && !startsWith(current, "Saved sign-in restored")) {
    text = current;
  } else if (result.conflicts >= 1) {
    text = "Needs attention: " + count(result.conflicts) + " note(s) need sync review. " + count(result.pending) +
           " change(s) remain queued.";
  } else {
    text = "Sync pass complete: " + count(result.pushed) + " uploaded, " + count(result.pulled) + " received, " +
           count(result.pending) + " queued.";
  }
  // Blocked notes override whichever text was chosen above, including the kept one and the
  // conflict text.
  if (result.blockedNotes > 0) {
    std::string names;
    for (const std::string& device : result.blockedDevices) names += (names.empty() ? "" : ", ") + device;
    text = count(result.blockedNotes) +
           " note(s) with text styles are waiting to sync until these devices are updated or forgotten: " + names +
           ".";
  }
  return text;
}

// The long poll's answer of a server that has no change hints.
bool isMissingEndpoint(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const sync::HttpError& error) {
    // The status is recognised by the "(404)" in the error's message. If that wording changes,
    // _changeHintLoop takes the error for a passing failure and keeps polling instead of ending.
    return std::string_view(error.what()).find("(404)") != std::string_view::npos;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Turns the stored exception back into a type by rethrowing it. The named sync errors are matched
// first; whatever is left is split into offline and other by isOfflineFailure.
SyncFailureKind syncFailureKindOf(const std::exception_ptr& failure) {
  if (!failure) return SyncFailureKind::none;
  try {
    std::rethrow_exception(failure);
  } catch (const sync::SyncSessionRejectedException&) {
    return SyncFailureKind::sessionRejected;
  } catch (const sync::SyncServerRollbackException&) {
    return SyncFailureKind::serverRollback;
  } catch (const sync::SyncCursorResetRequiredException&) {
    return SyncFailureKind::cursorReset;
  } catch (...) {
    return sync::isOfflineFailure(failure) ? SyncFailureKind::offline : SyncFailureKind::other;
  }
}

// A rejected session has no case of its own here, because _syncNow passes that exception on to its
// outer handler before this function is asked.
TaskSyncFailureKind taskSyncFailureKindOf(const std::exception_ptr& failure) {
  if (!failure) return TaskSyncFailureKind::none;
  try {
    std::rethrow_exception(failure);
  } catch (const sync::TaskServerRollbackException&) {
    return TaskSyncFailureKind::serverRollback;
  } catch (const sync::TaskSnapshotRecoveredException&) {
    return TaskSyncFailureKind::snapshotRecovered;
  } catch (const sync::SyncCursorResetRequiredException&) {
    return TaskSyncFailureKind::cursorReset;
  } catch (...) {
    return TaskSyncFailureKind::other;
  }
}

// Works from the inputs alone and touches no state; _syncNow copies the outcome into its fields.
// Success and a rejected session leave attemptStatus at its default, and the task text is set on
// success alone.
SyncAttemptOutcome syncAttemptOutcome(const SyncAttemptInputs& in) {
  using memo::SyncAttemptStatus;
  SyncAttemptOutcome out;
  switch (in.failure) {
    case SyncFailureKind::none:
      out.taskSyncMessage = taskText(in.taskFailure, in.tasks);
      out.syncMessage = in.notes ? notesText(*in.notes, in.automatic, in.currentMessage) : in.currentMessage;
      break;
    case SyncFailureKind::sessionRejected:
      out.syncMessage = kSyncSessionRejectedText;
      break;
    case SyncFailureKind::serverRollback:
      out.attemptStatus = SyncAttemptStatus::error;
      out.syncMessage = "Server backup changed. Local notes were kept and queued for sync review; retry sync.";
      break;
    case SyncFailureKind::cursorReset:
      out.attemptStatus = SyncAttemptStatus::error;
      out.syncMessage =
          "Server change history needs repair. Local notes and queued changes were kept; do not reset this profile.";
      break;
    case SyncFailureKind::offline:
    case SyncFailureKind::other:
      // Offline and other failures share their wording and differ in the flag and the status. The
      // wording promises an automatic retry when someone is signed in.
      out.offline = in.failure == SyncFailureKind::offline;
      out.attemptStatus = out.offline ? SyncAttemptStatus::offline : SyncAttemptStatus::error;
      out.syncMessage = in.signedIn ? "Waiting to sync. Local notes and queued changes were kept; retry will run "
                                      "automatically while signed in."
                                    : "Waiting to sync. Local notes and queued changes were kept; check the server "
                                      "connection and retry.";
      break;
  }
  return out;
}

// Failures take precedence over hints: one failure waits 5 s, three wait 15 s, twelve or more wait
// 60 s. Without failures the first hint waits nothing, the second 2 s, the third 4 s, the sixth 32
// s, and from the seventh on 64 s is cut to 60 s.
std::chrono::milliseconds changeHintPause(int hints, int failures) {
  if (failures > 0) return std::chrono::seconds(std::clamp(5 * failures, 5, 60));
  if (hints <= 1) return 0ms;
  // The cap of 6 keeps the shift small, so a long run of hints cannot shift past the width of int.
  const int exponent = std::min(hints - 1, 6);
  return std::chrono::seconds(std::min(1 << exponent, 60));
}

// The first condition that holds wins, so a running pass hides an earlier offline state, and
// offline hides conflicts. With no statuses at all the label is "Synced".
std::string syncPillLabel(bool configured, bool syncing, bool offline, bool hasConflicts,
                          const FlatMap<std::string, NoteSyncStatus>& statuses) {
  if (!configured) return "On this device only";
  if (syncing) return "Syncing…";
  if (offline) return "Offline";
  if (hasConflicts) return "Needs review";
  const bool waiting = std::any_of(statuses.begin(), statuses.end(),
                                   [](const auto& entry) { return entry.second != NoteSyncStatus::synced; });
  return waiting ? "Waiting to sync" : "Synced";
}

// ---- The controller's side ---------------------------------------------------

std::optional<std::string> ProductionHomeState::_syncServer() const {
  // Server and token come from one place: the sign-in, or both from the environment.
  if (sessionServer) return sessionServer;
  return environmentText("CORVADEL_SYNC_URL");
}

std::optional<std::string> ProductionHomeState::_syncToken() const {
  // Asks for the session's server, not its token: a session without a token yields nullopt here,
  // so the environment's token is never paired with the session's server.
  if (sessionServer) return sessionToken;
  return environmentText("CORVADEL_SYNC_TOKEN");
}

bool ProductionHomeState::_syncConfigured() const {
  const std::optional<std::string> server = _syncServer();
  const std::optional<std::string> token = _syncToken();
  // environmentText already drops empty values; the empty checks matter for values that come from
  // the session.
  return server && !server->empty() && token && !token->empty();
}

// First step of an attempt in _syncNow. Without a session expiry or session server there is
// nothing to renew. Inside the margin a missing or expired refresh token is reported as a rejected
// session, which makes _syncNow drop the sign-in.
Task<void> ProductionHomeState::_renewSessionIfNeeded(std::string path) {
  const LivenessToken alive = liveness_.token();
  if (!sessionExpiresAt || !sessionServer) co_return;
  const std::int64_t now = clock_.nowMicros();
  if (*sessionExpiresAt > now + kRenewalMarginMicros) co_return;
  if (!refreshToken || !refreshExpiresAt || *refreshExpiresAt <= now) throw sync::SyncSessionRejectedException();

  // Copies serve two purposes: the worker thread does not read fields that may change meanwhile,
  // and the values can be compared with the fields once the answer is back.
  const std::string server = *sessionServer;
  const std::string used = *refreshToken;
  const Clock* clock = &clock_;
  auto renew = [server, used, clock] {
    const sync::LocalSyncSessionClient client(server, {}, *clock);
    return client.refresh(used);
  };
  const sync::SyncSession session = co_await runOnThread(executor_, std::move(renew));
  // The object may be gone after a wait, so the token is checked before any member is touched. The
  // same check follows the other waits in this file that go on to use members.
  if (!alive.alive()) co_return;
  // A sign-out or another sign-in meanwhile keeps what it left.
  if (sessionServer != server || refreshToken != used) co_return;

  const sync::SavedSyncSession saved{server, session.accessToken, session.expiresAt, session.refreshToken,
                                     session.refreshExpiresAt};
  // A failed save does not discard the renewed session: it is still used from memory, and the
  // message below tells the user.
  bool stored = true;
  try {
    const std::shared_ptr<app::SyncSessionVault> vault = _sessionVault();
    co_await vault->save(path, saved);
  } catch (const std::exception&) {
    stored = false;
  }
  if (!alive.alive()) co_return;
  sessionToken = session.accessToken;
  sessionExpiresAt = session.expiresAt;
  refreshToken = session.refreshToken;
  refreshExpiresAt = session.refreshExpiresAt;
  if (!stored) syncMessage = kSessionRenewedOnlyText;
  redraw();
}

// Runs one attempt: renew the session, sync notes, sync tasks, refresh, then turn the result into
// messages and status. The call returns silently when an attempt is already running, the account
// is busy, or there is no store or configuration, so callers need not check first.
Task<void> ProductionHomeState::_syncNow(bool automatic) {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !storePath || syncing || accountBusy || !_syncConfigured()) co_return;
  // The whole attempt works with this copy, so a change of storePath during a wait cannot split it
  // between two stores.
  const std::string path = *storePath;
  // Set before the first wait, so no tick or hint starts a second pass.
  syncing = true;
  transferProgress.reset();
  taskSyncMessage.reset();
  // An automatic attempt keeps the old message, which notesText may then carry over.
  if (!automatic) syncMessage = "Syncing…";
  redraw();

  SyncAttemptInputs inputs;
  inputs.automatic = automatic;
  // The exception is carried out of the handler because co_await is not allowed inside a catch
  // block, and the recovery below has to wait.
  std::exception_ptr failure;
  try {
    co_await _renewSessionIfNeeded(path);
    if (!alive.alive()) co_return;
    // Read after the renewal, which may have replaced the token; a sign-out during that wait may
    // have removed it.
    const std::optional<std::string> server = _syncServer();
    const std::optional<std::string> token = _syncToken();
    if (!server || !token) throw sync::SyncSessionRejectedException();

    // The pass reports from its own thread; the report reaches the state here.
    Executor* executor = &executor_;
    auto report = [this, alive, executor](const sync::SyncTransferProgress& progress) {
      executor->post([this, alive, progress] {
        // A report can arrive after its pass has ended. Without the syncing check it would bring
        // back progress that the end of the attempt has just cleared.
        if (!alive.alive() || !syncing) return;
        transferProgress = progress;
        redraw();
      });
    };
    auto notesPass = [path, server = *server, token = *token, report] {
      const sync::LocalSyncClient client(path, server, token);
      return client.runOnce(report);
    };
    inputs.notes = co_await runOnThread(executor_, std::move(notesPass));
    if (!alive.alive()) co_return;

    std::exception_ptr taskFailure;
    // The task pass has its own handler, so its failure becomes a task message and the notes
    // result is kept.
    try {
      // Read again, because the sign-in may have changed while the notes pass ran.
      const std::optional<std::string> taskServer = _syncServer();
      const std::optional<std::string> taskToken = _syncToken();
      if (!taskServer || !taskToken) throw sync::SyncSessionRejectedException();
      auto taskPass = [path, server = *taskServer, token = *taskToken] {
        const sync::LocalSyncClient client(path, server, token);
        return client.runTasksOnce(true);
      };
      inputs.tasks = co_await runOnThread(executor_, std::move(taskPass));
    } catch (const sync::SyncSessionRejectedException&) {
      // A rejected session concerns the whole sign-in, so it goes to the outer handler, where the
      // session is dropped.
      throw;
    } catch (...) {
      taskFailure = std::current_exception();
    }
    if (!alive.alive()) co_return;
    inputs.taskFailure = taskSyncFailureKindOf(taskFailure);

    co_await _refresh();
    if (!alive.alive()) co_return;
    if (services_.hooks.applySyncedReminders) {
      services_.hooks.applySyncedReminders();
    } else {
      _applySyncedReminders();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;

  // Guards the bookkeeping as well: if an exception escaped here, syncing would stay true and the
  // check at the top would refuse later attempts.
  try {
    inputs.failure = syncFailureKindOf(failure);
    if (inputs.failure == SyncFailureKind::serverRollback) {
      co_await _refresh();
      if (!alive.alive()) co_return;
    }
    // Without a session token the credentials came from elsewhere, and there is no sign-in to
    // drop.
    if (inputs.failure == SyncFailureKind::sessionRejected && sessionToken) {
      _stopAutomaticSync();
      try {
        const std::shared_ptr<app::SyncSessionVault> vault = _sessionVault();
        co_await vault->clear(path);
      } catch (const std::exception&) {
        // The sign-in is dropped here all the same.
      }
      if (!alive.alive()) co_return;
      _clearSession();
    }
    // Read after the possible _clearSession, so a rejected session counts as signed out.
    inputs.signedIn = sessionToken.has_value();
    // Read now and not at the start, because the renewal may have put its own message there.
    inputs.currentMessage = syncMessage;
    SyncAttemptOutcome outcome = syncAttemptOutcome(inputs);
    syncMessage = std::move(outcome.syncMessage);
    // After a failure the task message stays empty, as it was reset at the start.
    if (inputs.failure == SyncFailureKind::none) taskSyncMessage = std::move(outcome.taskSyncMessage);
    attemptStatus = outcome.attemptStatus;
    offline = outcome.offline;
  } catch (const std::exception&) {
    // The attempt still ends below.
  }
  if (!alive.alive()) co_return;
  // Cleared before the callback, so a new attempt started from syncAttemptEnded is not turned away
  // as already running.
  syncing = false;
  transferProgress.reset();
  redraw();
  if (services_.syncAttemptEnded) services_.syncAttemptEnded();
  // Spawned and not awaited, so a window that is slow to answer does not hold up the end of the
  // attempt.
  spawn(executor_, _broadcastSyncAttemptStatus(), liveness_.token());
}

// Forgets the session in memory and leaves the vault alone. The five fields go together;
// afterwards _syncServer and _syncToken fall back to the environment.
void ProductionHomeState::_clearSession() {
  sessionServer.reset();
  sessionToken.reset();
  sessionExpiresAt.reset();
  refreshToken.reset();
  refreshExpiresAt.reset();
}

// Needs a complete session with an expiry, so credentials from the environment alone do not start
// it. Stopping first makes a repeated call safe to treat as a restart: one timer and one hint loop
// remain current.
void ProductionHomeState::_startAutomaticSync() {
  _stopAutomaticSync();
  if (disposed_ || !sessionExpiresAt || !sessionServer || !sessionToken || !storePath) return;
  // The number identifies the current timer. If timer 3 is waiting when a restart sets syncTimer
  // to 4, it wakes, sees the mismatch and ends.
  syncTimer = ++syncTimers_;
  spawn(executor_, _runSyncTimer(*syncTimer), liveness_.token());
  // Syncs at once instead of after the first interval. If this tick finds the sign-in expired it
  // clears the session, and the hint loop started next ends at its first check.
  _automaticSyncTick();
  _startChangeHints();
}

// Nothing is interrupted: the timer and the hint loop notice at their next comparison that their
// number is out of date, and end. A pass already running is not stopped by this.
void ProductionHomeState::_stopAutomaticSync() {
  syncTimer.reset();
  ++hintGeneration;
}

Task<void> ProductionHomeState::_runSyncTimer(std::int64_t timer) {
  for (;;) {
    co_await delay(executor_, services_.syncInterval);
    if (syncTimer != timer) co_return;
    _automaticSyncTick();
  }
}

void ProductionHomeState::_automaticSyncTick() {
  // While the app is inactive the tick is skipped but the timer goes on, so syncing resumes with a
  // later tick.
  if (disposed_ || !appActive) return;
  if (!sessionExpiresAt || !sessionServer || !sessionToken) {
    _stopAutomaticSync();
    return;
  }
  const std::int64_t now = clock_.nowMicros();
  // Either a valid session or a valid refresh token is enough, because _syncNow renews first. A
  // session that expired an hour ago with a refresh token good for another day still leads to an
  // attempt.
  if (*sessionExpiresAt > now || (refreshToken && refreshExpiresAt && *refreshExpiresAt > now)) {
    spawn(executor_, _syncNow(true), liveness_.token());
    return;
  }
  // The saved sign-in stays in the keyring; the attempt status stays as it was.
  _stopAutomaticSync();
  _clearSession();
  syncMessage = kSyncSignInExpiredText;
  redraw();
}

void ProductionHomeState::_startChangeHints() {
  // The new number also retires a loop that is still running.
  const std::int64_t generation = ++hintGeneration;
  spawn(executor_, _changeHintLoop(generation), liveness_.token());
}

// Waits for the server to announce a change and then runs an automatic pass. It ends when its
// generation is outdated, the session or store is gone, or the server lacks the endpoint.
Task<void> ProductionHomeState::_changeHintLoop(std::int64_t generation) {
  const LivenessToken alive = liveness_.token();
  auto current = [this, &alive, generation] { return alive.alive() && hintGeneration == generation; };
  int hints = 0;
  int failures = 0;
  for (;;) {
    if (!current()) co_return;
    if (!sessionServer || !sessionToken || !storePath) co_return;
    if (!appActive) {
      co_await delay(executor_, kInactivePause);
      continue;
    }
    std::exception_ptr failure;
    bool changed = false;
    try {
      // The session is read anew in each round, so a renewed token is used from the next poll on.
      auto wait = [path = *storePath, server = *sessionServer, token = *sessionToken] {
        const sync::LocalSyncClient client(path, server, token);
        return client.waitForChanges();
      };
      changed = co_await runOnThread(executor_, std::move(wait));
      if (changed) {
        // _syncNow returns at once while another pass runs, so the hint would be lost. Waiting in
        // 500 ms steps makes sure a pass starts after the change was announced.
        while (syncing) {
          if (!current()) co_return;
          co_await delay(executor_, kRunningPassStep);
        }
        if (!current()) co_return;
        // _syncNow turns the failure of a pass into status and messages, so such a pass still
        // counts as a hint here, and failures mainly reflects the poll.
        co_await _syncNow(true);
        ++hints;
        failures = 0;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // A poll that ends without a change resets both counters, and the next one starts without a
    // pause.
    if (!failure && !changed) {
      hints = 0;
      failures = 0;
      continue;
    }
    if (failure) {
      // Polling again would be pointless here; the timer is left running and keeps syncing at its
      // interval.
      if (isMissingEndpoint(failure)) co_return;
      ++failures;
    }
    const std::chrono::milliseconds pause = changeHintPause(hints, failures);
    if (pause.count() > 0) co_await delay(executor_, pause);
  }
}

Task<void> ProductionHomeState::_broadcastSyncAttemptStatus() {
  if (!services_.isManager || !services_.windows) co_return;
  const LivenessToken alive = liveness_.token();
  platform::MultiWindowService& windows = *services_.windows;
  std::vector<platform::WindowDefinition> listed;
  try {
    listed = windows.listWindows();
  } catch (const std::exception&) {
    co_return;
  }
  // Taken once before the loop, so the windows are told the same status even if another attempt
  // changes attemptStatus while one of them is answering.
  const std::string status(memo::syncAttemptStatusName(attemptStatus));
  for (const platform::WindowDefinition& window : listed) {
    // Searching backwards from position 0 can match only at the start, so this keeps the windows
    // whose argument begins with "memo:".
    if (window.argument.rfind(kMemoPrefix, 0) != 0) continue;
    try {
      const Json answered = co_await windows.request(window.id, "syncAttemptStatusChanged", Json(status));
      static_cast<void>(answered);
    } catch (const std::exception&) {
      // The next window still hears of it.
    }
    if (!alive.alive()) co_return;
  }
}

std::string ProductionHomeState::_syncPillLabel() const {
  return syncPillLabel(_syncConfigured(), syncing, offline, !syncConflicts.empty(), syncStatuses);
}

// Conflicts ask for attention even when sync is not configured; being offline does so only when it
// is.
bool ProductionHomeState::_syncAttention() const {
  if (!syncConflicts.empty()) return true;
  return offline && _syncConfigured();
}

// An empty function means that a tap does nothing. A session token is required, so sync configured
// through the environment alone offers no tap action.
std::function<void()> ProductionHomeState::_syncTapAction() {
  if (!_syncConfigured() || !sessionToken || syncing) return {};
  return [this, alive = liveness_.token()] {
    // The conditions above held when the action was built. If a pass has started since, _syncNow
    // checks again and returns.
    if (alive.alive()) spawn(executor_, _syncNow(), liveness_.token());
  };
}

}  // namespace corvadel::manager
