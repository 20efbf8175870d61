// How this copy of the program was installed, and so how an update installs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvadel::update {

enum class UpdateInstallKind {
  linuxDeb,      // "linux-x64-deb": the system package manager through "pkexec"
  linuxTarball,  // "linux-x64-tar": the user unpacks the downloaded archive
  unsupported,   // no installation possible
};

// The manifest's platform key of `kind`; none for `unsupported`.
std::optional<std::string> platformKey(UpdateInstallKind kind);

// "UpdateInstallKind." followed by the value's name.
std::string toString(UpdateInstallKind kind);

// `linuxDeb` when `resolvedExecutable` lies under "/opt/corvadel/", else
// `linuxTarball`. The path must already be fully resolved.
UpdateInstallKind installKindForResolvedPath(const std::filesystem::path& resolvedExecutable);

// The kind of the executable at `executable` after resolving every symbolic
// link in it; `linuxTarball` when it cannot be resolved.
UpdateInstallKind detectInstallKind(const std::filesystem::path& executable);

// The kind of the running program ("/proc/self/exe").
UpdateInstallKind detectInstallKind();

}  // namespace corvadel::update
