// The Manager's side of updates: when checks run, the state the banner and
// the about section show, and the run of download and installation.
#include <charconv>
#include <chrono>

#include "app/manager/production_home_state.h"
#include "app/update/update_tasks.h"
#include "core/support/async.h"

namespace corvadel::manager {

using update::UpdateManifest;
using update::UpdateUiState;

namespace {

constexpr std::chrono::milliseconds kDailyCheck = std::chrono::hours(24);
constexpr std::chrono::milliseconds kFirstCheck = std::chrono::seconds(20);
// The answer of the Update now button, compared again when the notes dialog closes.
constexpr const char* kInstallAnswer = "install";

// Without a memo service there is nothing to flush, so saving counts as done.
Task<bool> saveOpenMemos(app::MemoWindowService* memos) {
  if (!memos) co_return true;
  co_return co_await memos->flushAll();
}

// Wraps a plain function as a task. The function is taken by value, so it lives in the coroutine
// frame and does not depend on the lambda that made it.
Task<void> runNow(std::function<void()> step) {
  step();
  co_return;
}

// Started and downloaded are tested first; std::get then expects a failure and would throw on any
// other alternative.
std::string installOutcome(const update::UpdateInstallResult& result, const std::string& version) {
  if (std::holds_alternative<update::UpdateInstallStarted>(result)) return "Installing Corvadel " + version + "\u2026";
  if (const auto* downloaded = std::get_if<update::UpdateInstallDownloaded>(&result)) {
    return "Downloaded " + downloaded->file.string() + ". Unpack it over your Corvadel folder.";
  }
  return std::get<update::UpdateInstallFailed>(result).message;
}

}  // namespace

// The whole text must be one decimal number: "120" gives 120, while "", "120-dev" and a value too
// large for 64 bits give nothing, which turns updates off.
std::optional<std::int64_t> ProductionHomeState::_releaseBuildNumber() const {
  const std::string& text = services_.releaseBuild;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

bool ProductionHomeState::_updatesSupported() const {
  return _releaseBuildNumber() && installKind != update::UpdateInstallKind::unsupported && services_.isManager;
}

update::UpdateOperations ProductionHomeState::_updateOperations() const {
  return services_.updates.value_or(update::UpdateOperations{});
}

// Builds the next state from the current one and sets it whole, so successive changes add up. A
// reference taken from value() earlier should not be relied on afterwards.
void ProductionHomeState::_changeUpdate(const UpdateUiState::Changes& changes) {
  updateState.setValue(updateState.value().copyWith(changes));
}

// Does nothing while timers are already running. Both loops share one number, so a single reset
// ends both. They start together, which puts the checks at 20 seconds, then at 24 hours, 48 hours
// and so on.
void ProductionHomeState::_startUpdateTimers() {
  if (!_updatesSupported() || updateCheckTimer || !services_.updates) return;
  updateCheckTimer = ++updateTimers_;
  spawn(executor_, _runUpdateTimer(*updateCheckTimer, kDailyCheck, true), liveness_.token());
  spawn(executor_, _runUpdateTimer(*updateCheckTimer, kFirstCheck, false), liveness_.token());
}

// Does not interrupt the waiting loops; each ends when its delay is over and its number no longer
// matches. A restart in between takes a new number, so an old loop cannot come back to life.
void ProductionHomeState::_cancelUpdateTimers() { updateCheckTimer.reset(); }

Task<void> ProductionHomeState::_runUpdateTimer(std::int64_t timer, std::chrono::milliseconds span, bool periodic) {
  do {
    co_await delay(executor_, span);
    // Tested after the wait and before the check, since the timers may have been cancelled or
    // restarted meanwhile. An empty optional equals no number.
    if (updateCheckTimer != timer) co_return;
    _automaticUpdateCheck();
  } while (periodic);
}

void ProductionHomeState::_automaticUpdateCheck() {
  // Read at every tick: turning the preference off silences the timers
  // without stopping them.
  if (services_.appearance && !services_.appearance->value().checkForUpdates()) return;
  spawn(executor_, _checkForUpdates(false), liveness_.token());
}

// Manual and automatic checks do the same work and differ in what they say: an automatic one that
// fails or finds nothing leaves no message.
Task<void> ProductionHomeState::_checkForUpdates(bool manual) {
  const LivenessToken alive = liveness_.token();
  const std::optional<std::int64_t> build = _releaseBuildNumber();
  if (!_updatesSupported() || !build || !services_.updates) co_return;
  // A check and an installation exclude each other, and neither runs twice at once.
  if (updateState.value().checking || updateState.value().progress) co_return;
  // Set before the first suspension, so a second call made while this one waits stops at the guard
  // above. Each later path that still has a live controller clears it again.
  _changeUpdate({.checking = true, .message = std::nullopt});
  std::optional<UpdateManifest> found;
  // The failure is kept rather than reported in the catch, so that one liveness test covers both
  // outcomes.
  std::exception_ptr failure;
  try {
    found = co_await _updateOperations().check(*build, installKind);
  } catch (...) {
    failure = std::current_exception();
  }
  // The controller may have gone during the wait; no member may be touched before this test.
  if (!alive.alive()) co_return;
  if (failure) {
    _changeUpdate({.checking = false,
                   .message = manual ? update::Given<std::string>("Could not check for updates: " + printedFailure(failure))
                                     : update::Given<std::string>(std::nullopt)});
    co_return;
  }
  // Read after the wait, so a Later pressed while the check ran still counts.
  const UpdateUiState& now = updateState.value();
  if (!found) {
    _changeUpdate({.available = std::nullopt,
                   .checking = false,
                   .message = manual ? update::Given<std::string>(std::string("Corvadel is up to date."))
                                     : update::Given<std::string>(std::nullopt),
                   .dismissed = false});
    co_return;
  }
  // A Later holds only for the build it was given for.
  const bool sameBuild = now.available && now.available->build == found->build;
  _changeUpdate({.available = *found, .checking = false, .message = std::nullopt, .dismissed = sameBuild && now.dismissed});
}

// Gives up the hotkey and the tray icon before asking the application to quit. Clearing the flags
// keeps a second call from releasing them twice.
void ProductionHomeState::_quitForUpdate() {
  const ProductionHomeHooks& hooks = services_.hooks;
  if (hotkeyRegistered_ && hooks.releaseHotkey) hooks.releaseHotkey();
  if (trayInstalled_ && hooks.removeTray) hooks.removeTray();
  hotkeyRegistered_ = false;
  trayInstalled_ = false;
  if (services_.quit) services_.quit->quit();
}

Task<void> ProductionHomeState::_installUpdate() {
  const LivenessToken alive = liveness_.token();
  const UpdateUiState& now = updateState.value();
  const std::optional<std::string> key = update::platformKey(installKind);
  if (!now.available || !key || !services_.updates) co_return;
  const update::UpdateAsset* found = now.available->asset(*key);
  if (!found || now.checking || now.progress) co_return;
  // Copied because found and now point into the state, which the next change replaces, while the
  // download and the final message still need both values.
  const update::UpdateAsset asset = *found;
  const std::string version = now.available->version;
  // A progress value, even 0, marks the run as busy and holds off checks and further installations
  // until it is cleared.
  _changeUpdate({.progress = 0.0, .message = std::nullopt});
  std::optional<update::UpdateInstallResult> result;
  std::exception_ptr failure;
  try {
    // Private to this user: a shared folder would let another account swap
    // the verified file before it is installed.
    const std::filesystem::path folder =
        services_.updateDownloads.empty() ? update::defaultUpdateDownloadsFolder() : services_.updateDownloads;
    // Held in a local so that the operations stay alive across both waits.
    const update::UpdateOperations operations = _updateOperations();
    auto progress = [this, alive](std::int64_t received, std::int64_t expected) {
      if (!alive.alive()) return;
      // 50 of 200 bytes gives 0.25; when the expected size is zero or negative the bar stays at 0
      // instead of dividing by it.
      _changeUpdate({.progress = expected > 0 ? static_cast<double>(received) / static_cast<double>(expected) : 0.0});
    };
    update::UpdateDownload file = co_await operations.download(asset, folder, progress);
    if (!alive.alive()) co_return;
    // Stays at full while the installation runs, which also keeps the busy guard in force.
    _changeUpdate({.progress = 1.0});
    // Copied out so that the save callback does not reach through this; a null service is handled
    // in saveOpenMemos.
    app::MemoWindowService* memos = services_.memoWindowService;
    // Saving and quitting are handed over as callbacks for the installer to call. The quit step
    // tests liveness when it runs, because the controller may be gone by then.
    result = co_await operations.install(
        std::move(file), installKind, [memos] { return saveOpenMemos(memos); },
        [this, alive] { return runNow([this, alive] { if (alive.alive()) _quitForUpdate(); }); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    // Clearing the progress lets the user try again; the available update is left in place.
    _changeUpdate({.progress = std::nullopt, .message = "Update failed: " + printedFailure(failure)});
    co_return;
  }
  // Reached without a failure, so result holds a value.
  _changeUpdate({.progress = std::nullopt, .message = installOutcome(*result, version)});
}

// Keeps the available update in the state, so the next check can see whether it finds the same
// build.
void ProductionHomeState::_dismissUpdate() { _changeUpdate({.dismissed = true}); }

Task<void> ProductionHomeState::_showUpdateNotes() {
  const LivenessToken alive = liveness_.token();
  if (!updateState.value().available || !services_.dialogs) co_return;
  // A copy, because the dialog stays open across a suspension and a check may replace the state
  // meanwhile.
  const UpdateManifest manifest = *updateState.value().available;
  ManagerReview notes{update::updateNotesTitle(manifest), 520, {{update::updateNotesBody(manifest)}},
                      {{"Close", std::nullopt}, {"Update now", std::string(kInstallAnswer), true}}};
  const std::optional<std::string> answer = co_await services_.dialogs->review(std::move(notes));
  // Close gives an empty answer, which differs from "install" and ends here.
  if (!alive.alive() || answer != kInstallAnswer) co_return;
  // Reads the state afresh, so if a check found a newer build while the notes were open, that one
  // is installed.
  co_await _installUpdate();
}

}  // namespace corvadel::manager
