// What the settings screen asks of the Manager's controller: the
// start-at-sign-in state and its switch, and forgetting dismissed tips.
#include <set>
#include <utility>

#include "app/manager/production_home_state.h"
#include "core/support/errors.h"

namespace corvadel::manager {
namespace {

constexpr const char* kStartupUnreadable = "Start-at-sign-in setting could not be read.";
constexpr const char* kStartupUnchanged =
    "Start at sign-in could not be changed. Check desktop permissions and try again.";

}  // namespace

// Makes the controller on first use, from the services' factory if there is one, and keeps it for
// later calls.
std::shared_ptr<desktop::StartupController> ProductionHomeState::_startupController() {
  if (!startupController) {
    if (services_.makeStartupController) {
      startupController = services_.makeStartupController();
    } else {
      startupController = std::make_shared<desktop::LaunchStartupController>(executor_);
    }
  }
  return startupController;
}

Task<void> ProductionHomeState::_readStartAtSignIn() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive()) co_return;
  // This local shared pointer keeps the controller alive across the await, even if the state goes
  // away meanwhile.
  const std::shared_ptr<desktop::StartupController> controller = _startupController();
  std::optional<bool> enabled;
  try {
    enabled = co_await controller->isEnabled();
  } catch (const std::exception&) {
    // Empty means unreadable: startAtSignIn then keeps its last value and just the message
    // changes.
    enabled.reset();
  }
  // The state may have ended during the await, so the token is asked again before a member is
  // touched.
  if (!alive.alive()) co_return;
  if (enabled) {
    startAtSignIn.setValue(*enabled);
  } else {
    startAtSignInMessage.setValue(std::string(kStartupUnreadable));
  }
  redraw();
}

Task<void> ProductionHomeState::_setStartAtSignIn(bool enabled) {
  const LivenessToken alive = liveness_.token();
  // A request made while another runs is dropped, not queued.
  if (!alive.alive() || startAtSignInBusy) co_return;
  const std::shared_ptr<desktop::StartupController> controller = _startupController();
  startAtSignInBusy = true;
  startAtSignInMessage.setValue(std::nullopt);
  redraw();

  std::optional<bool> readBack;
  try {
    const bool applied = co_await controller->setEnabled(enabled);
    const bool now = co_await controller->isEnabled();
    // Success needs both a true answer and a matching read-back; this throw sends either failure
    // to the catch below.
    if (!applied || now != enabled) throw StateError("Startup setting was not applied");
    readBack = now;
  } catch (const std::exception&) {
    // Only the fixed text is shown: the desktop's own words help nobody here.
    readBack.reset();
  }
  if (!alive.alive()) co_return;
  if (readBack) {
    startAtSignIn.setValue(*readBack);
  } else {
    startAtSignInMessage.setValue(std::string(kStartupUnchanged));
  }
  startAtSignInBusy = false;
  redraw();
}

Task<void> ProductionHomeState::_resetTips() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !onboardingState || !onboardingStore) co_return;
  // A copy in the coroutine frame, so the save does not lean on the member while suspended.
  onboarding::FileOnboardingStore store = *onboardingStore;
  const onboarding::OnboardingState next =
      onboardingState->copyWith({.dismissedTips = std::set<onboarding::OnboardingTip>{}});
  co_await store.save(next);
  if (!alive.alive()) co_return;
  // Memory changes after the file: if save() throws, the exception goes to the caller and the tips
  // stay as they were.
  onboardingState = next;
  shownTip.reset();
  tipOffered = false;
  redraw();
}

}  // namespace corvadel::manager
