// A gnome-keyring-daemon of the test's own on the session bus that the test
// run provides (DBUS_SESSION_BUS_ADDRESS): started with a throwaway password
// on its stdin (which creates and unlocks its login keyring, the default
// collection), with HOME and the XDG folders in a temporary folder, and
// stopped again when the object goes.
//
// `unavailable()` says why no private keyring can be had here: no session
// bus, or another Secret Service already owns the bus (a real one must never
// be touched). The constructor throws when the daemon does not come up.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace corvadel::testing {

class PrivateKeyring {
 public:
  static std::optional<std::string> unavailable();

  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // The temporary folder that holds the daemon's HOME, data and runtime folders.
  const std::filesystem::path& root() const noexcept { return root_; }

 private:
  void stop() noexcept;

  std::filesystem::path root_;
  pid_t pid_ = -1;
};

}  // namespace corvadel::testing
