/*
 * Runs a gnome-keyring-daemon for the tests on their session bus, with home and XDG folders of its
 * own under a temporary root. The constructor checks that the Secret Service name is free,
 * prepares folders and environment, spawns the daemon, passes it a password through a pipe and
 * polls until that very process owns the name. pid_ and root_ record what has to be undone; stop
 * ends the process before it removes the folders, and serves both a failed wait and the
 * destructor.
 */
#include "testing/gtk/private_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace corvadel::testing {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// Owns a private connection, so closing it does not touch GLib's shared one. `connection` stays
// null when connecting fails, which a caller has to check before using ownerPid.
struct BusConnection {
  GDBusConnection* connection = nullptr;
  explicit BusConnection(const char* address) {
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~BusConnection() {
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // The process id of the name's owner, or nothing when it has none.
  std::optional<guint32> ownerPid(const char* name) const {
    // An error reply gives null, so a name without an owner and a call that ran out of its 2 s
    // look the same to the caller.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
  }
};

const char* busAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0' ? address : nullptr;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::string> PrivateKeyring::unavailable() {
  const char* address = busAddress();
  if (address == nullptr) return "no session bus (run the tests through scripts/test)";
  BusConnection bus(address);
  if (bus.connection == nullptr) return "the session bus cannot be reached";
  if (bus.ownerPid(kSecretsName)) return "another Secret Service already runs on this session bus";
  return std::nullopt;
}

PrivateKeyring::PrivateKeyring() {
  // Checked before anything is created, so nothing has to be undone when this throws.
  if (auto why = unavailable()) throw std::runtime_error(*why);
  std::string pattern = (std::filesystem::temp_directory_path() / "corvadel-keyring-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* dir : {"home", "data", "config", "cache", "runtime"}) {
    std::filesystem::create_directory(root_ / dir);
    std::filesystem::permissions(root_ / dir, std::filesystem::perms::owner_all);
  }

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Drops the variables that would lead the daemon to the user's own folders or keyring:
    // XDG_DATA_DIRS goes because of its prefix, while DBUS_SESSION_BUS_ADDRESS stays, so the
    // daemon joins the bus that was just checked.
    if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name.rfind("GNOME_KEYRING", 0) != 0) {
      environment.push_back(text);
    }
  }
  environment.push_back("HOME=" + (root_ / "home").string());
  environment.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
  environment.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
  environment.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
  environment.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
  // These pointers lead into the strings of `environment`, which must not change until the spawn
  // is done.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int input[2];
  // Close-on-exec keeps the child from inheriting the write end, which would hold its own input
  // open for ever. The copy made on its standard input does not carry the flag.
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string log = (root_ / "daemon.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the open above, so that errors land in the same log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = "gnome-keyring-daemon";
  std::string foreground = "--foreground", unlock = "--unlock", components = "--components=secrets";
  // In the foreground the daemon remains our direct child under pid_, which both waitpid and the
  // owner comparison rely on.
  char* argv[] = {program.data(), foreground.data(), unlock.data(), components.data(), nullptr};
  const int spawned = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  if (spawned != 0) {
    close(input[1]);
    std::filesystem::remove_all(root_);
    throw std::runtime_error("gnome-keyring-daemon could not be started");
  }
  const std::string password = "throwaway-test-password";
  const bool written = ::write(input[1], password.data(), password.size()) ==
                       static_cast<ssize_t>(password.size());
  // Closing the last write end gives the daemon the end of input that completes the password; no
  // newline is sent.
  close(input[1]);

  BusConnection bus(busAddress());
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string failure;
  while (true) {
    int status = 0;
    if (!written) {
      failure = "the password could not be handed to the daemon";
    } else if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been reaped and its id may be given to another, so stop must not signal
      // it.
      pid_ = -1;
      failure = "gnome-keyring-daemon exited: " + fileText(log);
    } else if (const auto owner = bus.ownerPid(kSecretsName)) {
      // The only way out with success: the name belongs to the process started here, not merely to
      // some process.
      if (static_cast<pid_t>(*owner) == pid_) return;
      failure = "another process took the Secret Service name";
    } else if (std::chrono::steady_clock::now() > giveUp) {
      failure = "gnome-keyring-daemon did not appear on the bus: " + fileText(log);
    }
    // With no owner yet and time left, `failure` is still empty and the next look follows in 20
    // ms.
    if (!failure.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A constructor that throws gets no destructor call, so the cleanup happens here. The log's text
  // is already copied into `failure`, as stop deletes the file.
  stop();
  throw std::runtime_error(failure);
}

PrivateKeyring::~PrivateKeyring() { stop(); }

void PrivateKeyring::stop() noexcept {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    // Zero means the daemon is still running; its id, once reaped, or an error ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > giveUp) {
        // SIGKILL cannot be caught or ignored, so after 3 s of waiting the blocking waitpid can
        // follow.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (!root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

}  // namespace corvadel::testing
