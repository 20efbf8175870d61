#include "app/onboarding/first_run_flow.h"

#include "core/support/errors.h"

namespace corvadel::onboarding {

FirstRunFlow::FirstRunFlow(Executor& executor, Finish onFinish, std::function<void()> changed)
    : executor_(executor), onFinish_(std::move(onFinish)), changed_(std::move(changed)) {}

void FirstRunFlow::next() {
  if (busy_) return;
  if (step_ == kStepCount - 1) {
    _finish(false);
    return;
  }
  ++step_;
  changed_();
}

void FirstRunFlow::back() {
  if (busy_ || step_ == 0) return;
  --step_;
  changed_();
}

void FirstRunFlow::_finish(bool skipped) {
  if (busy_) return;
  busy_ = true;
  errorText_.reset();
  changed_();
  // Spawned without the flow's liveness: the finish belongs to the Manager and
  // must run to its end even when the Manager removes this screen part-way.
  spawn(executor_, finishing(liveness_.token(), this, onFinish_, skipped));
}

Task<void> FirstRunFlow::finishing(LivenessToken alive, FirstRunFlow* flow, Finish onFinish, bool skipped) {
  std::optional<std::string> failure;
  try {
    co_await onFinish(skipped);
  } catch (const std::exception& e) {
    failure = "Setup could not be saved: " + printedText(e);
  }
  // On success the screen stays busy until the Manager replaces it.
  if (!failure || !alive.alive()) co_return;
  flow->busy_ = false;
  flow->errorText_ = std::move(failure);
  flow->changed_();
}

}  // namespace corvadel::onboarding
