/*
 * Maps an install kind to its names and derives the kind of an executable from where it really
 * lies. detectInstallKind resolves symbolic links first and hands the result to
 * installKindForResolvedPath, which only compares text.
 */
#include "app/update/update_install_kind.h"

#include <system_error>

namespace corvadel::update {

std::optional<std::string> platformKey(UpdateInstallKind kind) {
  switch (kind) {
    case UpdateInstallKind::linuxDeb:
      return "linux-x64-deb";
    case UpdateInstallKind::linuxTarball:
      return "linux-x64-tar";
    case UpdateInstallKind::unsupported:
      break;
  }
  return std::nullopt;
}

std::string toString(UpdateInstallKind kind) {
  switch (kind) {
    case UpdateInstallKind::linuxDeb:
      return "UpdateInstallKind.linuxDeb";
    case UpdateInstallKind::linuxTarball:
      return "UpdateInstallKind.linuxTarball";
    case UpdateInstallKind::unsupported:
      break;
  }
  return "UpdateInstallKind.unsupported";
}

UpdateInstallKind installKindForResolvedPath(const std::filesystem::path& resolvedExecutable) {
  // The trailing slash keeps siblings out: "/opt/corvadel/bin/x" matches, while
  // "/opt/corvadel-old/x" and "/opt/corvadel" itself do not.
  return resolvedExecutable.string().starts_with("/opt/corvadel/") ? UpdateInstallKind::linuxDeb
                                                                   : UpdateInstallKind::linuxTarball;
}

UpdateInstallKind detectInstallKind(const std::filesystem::path& executable) {
  std::error_code error;
  // Given an error code, canonical reports a missing path there and does not throw.
  auto resolved = std::filesystem::canonical(executable, error);
  if (error) return UpdateInstallKind::linuxTarball;
  return installKindForResolvedPath(resolved);
}

UpdateInstallKind detectInstallKind() { return detectInstallKind("/proc/self/exe"); }

}  // namespace corvadel::update
