// What the first-run screen does, without its widgets: the step on display,
// whether a finish is in progress and the last finishing error. The screen
// owns one and redraws when it reports a change. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::onboarding {

class FirstRunFlow {
 public:
  static constexpr int kStepCount = 3;

  // Finishes setup; `skipped` is true when the user skipped it. Its failure is shown.
  using Finish = std::function<Task<void>(bool skipped)>;

  // `changed` runs after every change of step, busy flag or error text. Finishing
  // runs on `executor`, which must outlive the finish.
  FirstRunFlow(Executor& executor, Finish onFinish, std::function<void()> changed);
  FirstRunFlow(const FirstRunFlow&) = delete;
  FirstRunFlow& operator=(const FirstRunFlow&) = delete;

  int step() const noexcept { return step_; }
  bool busy() const noexcept { return busy_; }
  const std::optional<std::string>& errorText() const noexcept { return errorText_; }

  // A finish already under way keeps the callback it started with.
  void setOnFinish(Finish onFinish) { onFinish_ = std::move(onFinish); }

  // One step forward; on the last step, finishes setup. Nothing while busy.
  void next();
  // One step back; nothing on the first step or while busy.
  void back();
  // Finishes setup as skipped.
  void skip() { _finish(true); }

 private:
  void _finish(bool skipped);
  static Task<void> finishing(LivenessToken alive, FirstRunFlow* flow, Finish onFinish, bool skipped);

  Executor& executor_;
  Finish onFinish_;
  std::function<void()> changed_;
  int step_ = 0;
  bool busy_ = false;
  std::optional<std::string> errorText_;
  Liveness liveness_;
};

}  // namespace corvadel::onboarding
