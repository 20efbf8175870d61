// Starts the installer's helper programs. Programs are always started from an
// argument vector: no shell ever parses a path handed in here.
//
// Implementations are safe to call from any thread.
#pragma once

#include <string>
#include <vector>

namespace corvadel::update {

class ProcessRunner {
 public:
  ProcessRunner() = default;
  ProcessRunner(const ProcessRunner&) = delete;
  ProcessRunner& operator=(const ProcessRunner&) = delete;
  virtual ~ProcessRunner() = default;

  // Runs `program` (looked up on PATH when it has no "/") with `arguments`
  // (not including the program name), blocks until it ends and returns its
  // exit status; a process killed by signal N gives 128 + N. Throws
  // corvadel::Error when the program cannot be started at all.
  virtual int run(const std::string& program, const std::vector<std::string>& arguments) = 0;

  // Starts `program` with `arguments` in a session of its own so that it
  // outlives this process, and returns at once without looking at its
  // outcome. Throws corvadel::Error when it cannot be started.
  virtual void startDetached(const std::string& program,
                             const std::vector<std::string>& arguments) = 0;
};

// The runner of the real system, over posix_spawn.
class SpawnProcessRunner final : public ProcessRunner {
 public:
  int run(const std::string& program, const std::vector<std::string>& arguments) override;
  void startDetached(const std::string& program,
                     const std::vector<std::string>& arguments) override;
};

}  // namespace corvadel::update
