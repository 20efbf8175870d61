// The update machinery of the Manager window: fetches and verifies the
// signed manifest, decides whether it offers a newer build for this
// installation, downloads the release file with size and digest checks, and
// installs it the way this copy was installed.
//
// Every operation blocks its thread (network, disk and the package manager):
// callers run them off the main thread, one at a time. The service holds
// only its constants and may be copied.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/update/process_runner.h"
#include "app/update/update_errors.h"
#include "app/update/update_install_kind.h"
#include "app/update/update_manifest.h"

namespace corvadel::update {

// Where updates come from and the key that makes a manifest trusted.
struct UpdateEndpoints {
  std::string manifestUrl;    // address of "update.json"
  std::string publicKey;      // Base64 of the 32-byte Ed25519 verification key
  std::string trustedPrefix;  // every download address must begin with it

  // The build's fixed values.
  static UpdateEndpoints fromBuild();
};

struct UpdateTimeouts {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds manifestHead{30000};
  std::chrono::milliseconds manifestBody{30000};
  std::chrono::milliseconds downloadStall{60000};
};

// A manifest body above this many bytes is refused.
inline constexpr std::size_t kMaxManifestBytes = 524288;

// Why the package road stops when an open memo could not be saved.
inline constexpr const char* kUnsavedMemoMessage =
    "An open memo has unsaved changes. Save it and try again.";

// A file that passed the size and digest checks, with the digest it must
// still have when it is installed.
struct UpdateDownload {
  std::filesystem::path file;
  std::string sha256;
};

struct UpdateInstallStarted {};
struct UpdateInstallDownloaded {
  std::filesystem::path file;
};
struct UpdateInstallFailed {
  std::string message;
};
using UpdateInstallResult =
    std::variant<UpdateInstallStarted, UpdateInstallDownloaded, UpdateInstallFailed>;

// Progress of a download: bytes received so far and the expected size.
using UpdateProgress = std::function<void(std::int64_t received, std::int64_t expected)>;

class UpdateService {
 public:
  // `runner` starts the installer's programs; by default the real system's.
  explicit UpdateService(UpdateEndpoints endpoints, UpdateTimeouts timeouts = {},
                         std::shared_ptr<ProcessRunner> runner = nullptr);

  const std::string& manifestUrl() const noexcept { return endpoints_.manifestUrl; }
  const std::string& publicKey() const noexcept { return endpoints_.publicKey; }
  const std::string& trustedPrefix() const noexcept { return endpoints_.trustedPrefix; }

  // Fetches and verifies the manifest; returns it only when it offers an
  // asset for `kind` with a build above `currentBuild`. Throws
  // UpdateVerificationException (rejected manifest), UpdateTransferError
  // (status, size or transfer), UpdateTimeoutError, or FormatError (a body
  // that is not UTF-8).
  std::optional<UpdateManifest> check(std::int64_t currentBuild, UpdateInstallKind kind) const;

  // Streams `asset` into `folder` (created private to the user when missing,
  // refused when it is not a real directory owned by the user), hashing
  // while writing, and returns the verified file named `asset.file`. An
  // older file of that name is replaced only by a verified one; on every
  // failure the partial file is removed. `progress` runs on this thread
  // after each chunk is written. Throws UpdateVerificationException (link
  // not trusted, too many bytes, size or digest mismatch),
  // UpdateTransferError, UpdateTimeoutError, or corvadel::Error (disk).
  UpdateDownload download(const UpdateAsset& asset, const std::filesystem::path& folder,
                          const UpdateProgress& progress) const;

  // Installs a verified download. On the package road `prepareToQuit` is
  // asked first (false: nothing is installed), the file is hashed again and
  // the package manager runs through "pkexec"; when it succeeds the new
  // version is started detached and `quit` is called, which normally ends
  // the process. Both callbacks run on this thread; either may be empty
  // (nothing to save, nothing to end). Throws corvadel::Error
  // when "pkexec" cannot be started, and UpdateVerificationException (the
  // file is deleted) when the file changed since it was verified.
  UpdateInstallResult install(const UpdateDownload& download, UpdateInstallKind kind,
                              const std::function<bool()>& prepareToQuit,
                              const std::function<void()>& quit) const;

  // The package road after the open memos were saved: hashes the file again,
  // runs the package manager through "pkexec" and, when it succeeds, starts
  // the new version detached (two seconds later) and returns none; otherwise
  // returns why nothing was installed. Throws as `install` does.
  std::optional<UpdateInstallFailed> installPackage(const UpdateDownload& download) const;

 private:
  // Fetches the text at `url` with the manifest's limits and size cap.
  std::string _get(const std::string& url) const;

  UpdateEndpoints endpoints_;
  UpdateTimeouts timeouts_;
  std::shared_ptr<ProcessRunner> runner_;
};

// A folder for downloads that only this user can reach:
// $XDG_CACHE_HOME/corvadel/updates, or ~/.cache/corvadel/updates.
std::filesystem::path defaultUpdateDownloadsFolder();

// Creates `folder` (mode 0700) with its missing parents, or checks the
// existing one: it must be a real directory, not a link, owned by this user;
// access for others is removed. Throws corvadel::Error otherwise.
void preparePrivateFolder(const std::filesystem::path& folder);

}  // namespace corvadel::update
