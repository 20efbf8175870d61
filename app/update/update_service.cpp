/*
 * Carries an update from the published manifest to an installed package. `check` fetches and
 * verifies the manifest and returns it only if it holds a newer build for this kind of install.
 * `download` streams an asset into a ".part" file in a private folder, and gives it its final name
 * once size and SHA-256 match. `install` takes that result, hashes the file again before a package
 * goes to apt, or just shows the folder for a tarball. These methods are const and share only the
 * endpoints, timeouts and process runner set by the constructor.
 */
#include "app/update/update_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/update/update_http.h"
#include "core/support/ids.h"
#include "core/support/utf16.h"

namespace corvadel::update {
namespace {

constexpr const char* kNotTrustedLink = "Update link is not trusted.";
constexpr const char* kTooLarge = "The download is larger than expected.";
constexpr const char* kMismatch = "The download does not match the signed update. It was deleted.";

// Reads errno, so it has to follow the failed system call directly.
[[noreturn]] void diskFailure(const std::string& what) {
  throw Error(what + ": " + std::strerror(errno));
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // Takes the descriptor out of `other` and leaves -1 there, so it is closed once.
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The SHA-256 of the regular file at `path`, read without following a link.
std::optional<std::string> fileDigest(const std::filesystem::path& path) {
  // The type is checked on the open descriptor, not on the path, so the file inspected is the one
  // that is read even if the name is replaced in between.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Sha256 hasher;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return hasher.finishHex();
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the data: if 4 of 10 bytes are accepted, the loop goes on with
    // the other 6.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) diskFailure("Could not write the download");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Opens `folder` as a directory without following a link in its last step
// and checks that it belongs to this user alone.
Fd openPrivateFolder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) diskFailure("Could not open the downloads folder " + folder.string());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) diskFailure("Could not inspect the downloads folder");
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    throw Error("The downloads folder " + folder.string() + " does not belong to this user.");
  }
  // 077 selects the group and other bits. A folder with mode 0755 gives 055 and is narrowed to
  // 0700; one with 0700 gives 0 and is left alone.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    diskFailure("Could not make the downloads folder private");
  }
  return fd;
}

}  // namespace

UpdateService::UpdateService(UpdateEndpoints endpoints, UpdateTimeouts timeouts,
                             std::shared_ptr<ProcessRunner> runner)
    : endpoints_(std::move(endpoints)), timeouts_(timeouts), runner_(std::move(runner)) {
  // A null runner is replaced here, so `install` and `installPackage` can use `runner_` without a
  // check.
  if (!runner_) runner_ = std::make_shared<SpawnProcessRunner>();
}

std::string UpdateService::_get(const std::string& url) const {
  HttpGetLimits limits;
  limits.connect = timeouts_.connect;
  limits.head = timeouts_.manifestHead;
  limits.body = timeouts_.manifestBody;
  std::string body;
  HttpGetHandlers handlers;
  handlers.onHead = [](long status) {
    if (status != 200) {
      throw UpdateTransferError("Update check failed (" + std::to_string(status) + ")", status);
    }
  };
  handlers.onChunk = [&body](std::string_view bytes) {
    // Refused as soon as it is too large, so a huge body never sits in memory.
    if (body.size() + bytes.size() > kMaxManifestBytes) {
      throw UpdateTransferError("Update information is too large");
    }
    body.append(bytes);
  };
  httpGet(url, limits, handlers);
  // Tested on the whole body, because a chunk can end in the middle of a multi-byte character.
  if (!text::isValidUtf8(body)) throw FormatError("Update information is not valid UTF-8.");
  return body;
}

std::optional<UpdateManifest> UpdateService::check(std::int64_t currentBuild,
                                                   UpdateInstallKind kind) const {
  auto manifest = UpdateManifest::verify(_get(endpoints_.manifestUrl), endpoints_.publicKey,
                                         endpoints_.trustedPrefix);
  auto key = platformKey(kind);
  // No asset for this install gives the same empty result as being up to date; failures are
  // reported by exceptions instead.
  if (!key || manifest.asset(*key) == nullptr) return std::nullopt;
  // An equal build is not an update: with 69 published, build 68 gets the manifest and build 69
  // gets nothing.
  if (currentBuild >= manifest.build) return std::nullopt;
  return manifest;
}

UpdateDownload UpdateService::download(const UpdateAsset& asset,
                                       const std::filesystem::path& folder,
                                       const UpdateProgress& progress) const {
  if (!asset.url.starts_with(endpoints_.trustedPrefix)) {
    throw UpdateVerificationException(kNotTrustedLink);
  }
  // The name comes from a verified manifest; checked again because it
  // becomes a path.
  if (!isSafeAssetFileName(asset.file)) throw UpdateVerificationException(kNotTrustedLink);

  preparePrivateFolder(folder);
  // From here on files are created, renamed and removed relative to this descriptor, so they stay
  // in the checked folder even if its path comes to name another one.
  Fd dir = openPrivateFolder(folder);
  const std::string target = asset.file;
  const std::string partial = asset.file + ".part";

  // A leftover entry is removed, never followed; the new file is created
  // exclusively so nothing planted at that name is written through.
  if (::unlinkat(dir.get(), partial.c_str(), 0) != 0 && errno != ENOENT) {
    diskFailure("Could not replace an earlier partial download");
  }
  Fd out(::openat(dir.get(), partial.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) diskFailure("Could not create the download file");

  auto removePartial = [&] {
    // Does nothing if the descriptor was already released for closing. The unlink result is
    // ignored so that the original error is the one reported.
    out.reset();
    ::unlinkat(dir.get(), partial.c_str(), 0);
  };

  std::string digest;
  try {
    Sha256 hasher;
    std::int64_t received = 0;

    HttpGetLimits limits;
    limits.connect = timeouts_.connect;
    limits.stall = timeouts_.downloadStall;
    HttpGetHandlers handlers;
    handlers.onHead = [](long status) {
      if (status != 200) {
        throw UpdateTransferError("Download failed (" + std::to_string(status) + ")", status);
      }
    };
    handlers.onChunk = [&](std::string_view bytes) {
      received += static_cast<std::int64_t>(bytes.size());
      // Tested before hashing and writing, so the file cannot outgrow the signed size. With size
      // 1000 and 900 bytes stored, a chunk of 200 makes 1100 and is refused unwritten.
      if (received > asset.size) throw UpdateVerificationException(kTooLarge);
      hasher.update(bytes);
      writeAll(out.get(), bytes);
      if (progress) progress(received, asset.size);
    };
    httpGet(asset.url, limits, handlers);

    // Flushed before the rename, so the final name is not given to data that may still be missing
    // from the disk.
    if (::fsync(out.get()) != 0) diskFailure("Could not write the download");
    // Released first so that neither `removePartial` nor the destructor closes the same number
    // again, by then perhaps another file. Closing by hand also lets a late write error be seen.
    if (::close(out.release()) != 0) diskFailure("Could not write the download");
    digest = hasher.finishHex();
    // A transfer that ended early passes the size limit above and is caught here.
    if (received != asset.size || digest != asset.sha256) {
      throw UpdateVerificationException(kMismatch);
    }
    // Both names are in one folder, so the rename is atomic and replaces an earlier download of
    // the same name.
    if (::renameat(dir.get(), partial.c_str(), dir.get(), target.c_str()) != 0) {
      diskFailure("Could not keep the download");
    }
  } catch (...) {
    removePartial();
    throw;
  }
  ::fsync(dir.get());
  return UpdateDownload{folder / target, digest};
}

UpdateInstallResult UpdateService::install(const UpdateDownload& download, UpdateInstallKind kind,
                                           const std::function<bool()>& prepareToQuit,
                                           const std::function<void()>& quit) const {
  switch (kind) {
    case UpdateInstallKind::linuxDeb: {
      // Asked before the package is touched: if the answer is false, nothing has been installed or
      // restarted.
      if (prepareToQuit && !prepareToQuit()) return UpdateInstallFailed{kUnsavedMemoMessage};
      if (auto failed = installPackage(download)) return *failed;
      if (quit) quit();
      return UpdateInstallStarted{};
    }
    case UpdateInstallKind::linuxTarball:
      try {
        // Made absolute first, because a bare file name has no parent path to open.
        runner_->startDetached("xdg-open",
                               {std::filesystem::absolute(download.file).parent_path().string()});
      } catch (const std::exception&) {
        // The folder is only shown for convenience; the download stands.
      }
      return UpdateInstallDownloaded{download.file};
    case UpdateInstallKind::unsupported:
      break;
  }
  return UpdateInstallFailed{"Updates are not available here."};
}

std::optional<UpdateInstallFailed> UpdateService::installPackage(
    const UpdateDownload& download) const {
  // apt-get takes an argument with a slash as a file and one without as a package name, and pkexec
  // does not keep the current directory, so a relative path would not do.
  auto file = std::filesystem::absolute(download.file);
  // It runs as root next: make sure it is still the file that was verified.
  if (fileDigest(file) != download.sha256) {
    std::error_code ignored;
    // The form with an error code does not throw, so a failed removal cannot hide the mismatch.
    std::filesystem::remove(file, ignored);
    throw UpdateVerificationException(kMismatch);
  }
  // Runs as root: never a "pkexec" that PATH happens to name first.
  int status = runner_->run("/usr/bin/pkexec", {"/usr/bin/apt-get", "install", "-y", file.string()});
  // pkexec itself returns these two when the prompt is dismissed or authorisation is not obtained;
  // otherwise the status is that of apt-get.
  if (status == 126 || status == 127) {
    return UpdateInstallFailed{"The update was cancelled at the password prompt."};
  }
  if (status != 0) {
    return UpdateInstallFailed{"The package could not be installed (apt exit " +
                               std::to_string(status) + ")."};
  }
  // Started before `install` calls `quit`, so the shell waits two seconds for this process to
  // leave and then replaces itself with the new program.
  runner_->startDetached("/bin/sh", {"-c", "sleep 2; exec /usr/bin/corvadel"});
  return std::nullopt;
}

std::filesystem::path defaultUpdateDownloadsFolder() {
  std::filesystem::path base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative value is ignored, as the XDG rules ask, and HOME is used: /home/user gives
  // /home/user/.cache/corvadel/updates. Without HOME the base is /.cache. Nothing is created here.
  if (cache != nullptr && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/") / ".cache";
  }
  return base / "corvadel" / "updates";
}

void preparePrivateFolder(const std::filesystem::path& folder) {
  if (folder.has_parent_path()) {
    std::error_code error;
    // Parents get the default permissions; only the last folder is made private.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
      throw Error("Could not create the downloads folder " + folder.string() + ": " +
                  error.message());
    }
  }
  // Created with 0700 from the start, so there is no moment when others can enter it. An existing
  // entry is accepted here and judged by the call below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    diskFailure("Could not create the downloads folder " + folder.string());
  }
  // Called for its checks and the change of mode; the returned descriptor is closed at once, and
  // `download` opens its own.
  openPrivateFolder(folder);
}

}  // namespace corvadel::update
