// A process runner for the update installer's tests: records every program
// it is asked to start instead of starting it; `run` answers `status`.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/update/process_runner.h"
#include "core/support/errors.h"

namespace corvadel::testing {

class RecordingUpdateRunner : public update::ProcessRunner {
 public:
  int status = 0;
  bool cannotStart = false;
  // "run <program> [<argument>]..." or "detached <program> [<argument>]...",
  // in the order asked. Read it once the installer has returned.
  std::vector<std::string> calls;
  std::thread::id runThread;

  int run(const std::string& program, const std::vector<std::string>& arguments) override {
    record("run", program, arguments);
    if (cannotStart) throw Error("Could not start " + program + ": No such file or directory");
    return status;
  }
  void startDetached(const std::string& program, const std::vector<std::string>& arguments) override {
    record("detached", program, arguments);
  }

 private:
  void record(const std::string& how, const std::string& program, const std::vector<std::string>& arguments) {
    std::string call = how + " " + program;
    for (const auto& argument : arguments) call += " [" + argument + "]";
    std::lock_guard lock(mutex_);
    if (how == "run") runThread = std::this_thread::get_id();
    calls.push_back(call);
  }

  std::mutex mutex_;
};

}  // namespace corvadel::testing
