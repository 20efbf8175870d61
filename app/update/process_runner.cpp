#include "app/update/process_runner.h"

#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/support/errors.h"

extern char** environ;

namespace corvadel::update {
namespace {

std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void cannotStart(const std::string& program, const std::string& reason) {
  throw Error("Could not start " + program + ": " + reason);
}

// Runs in the detached child between fork and exec: a session of its own, so
// that it is not ended with ours.
void startSession(gpointer) { setsid(); }

}  // namespace

int SpawnProcessRunner::run(const std::string& program,
                            const std::vector<std::string>& arguments) {
  auto argv = argumentVector(program, arguments);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) cannotStart(program, std::strerror(error));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) cannotStart(program, std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

void SpawnProcessRunner::startDetached(const std::string& program,
                                       const std::vector<std::string>& arguments) {
  auto argv = argumentVector(program, arguments);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice: the program is
  // re-parented away from us and leaves no zombie behind.
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                     startSession, nullptr, nullptr, &error)) {
    std::string reason = error ? error->message : "unknown failure";
    g_clear_error(&error);
    cannotStart(program, reason);
  }
}

}  // namespace corvadel::update
