/*
 * Turns the blocking update operations into coroutines that run them through runOnThread and
 * resume with the result. Arguments are taken by value and moved into the work, so the worker owns
 * what it uses. For a package, install awaits its two callbacks in the coroutine itself and hands
 * only the package step to the thread.
 */
#include "app/update/update_tasks.h"

#include <atomic>
#include <memory>

#include "core/support/async.h"

namespace corvadel::update {
namespace {

// Carries download progress from the download thread to the executor,
// keeping at most one report queued at a time.
struct ProgressRelay {
  ProgressRelay(Executor& e, UpdateProgress p) : executor(&e), progress(std::move(p)) {}

  void report(const std::shared_ptr<ProgressRelay>& self, std::int64_t nowReceived,
              std::int64_t nowExpected) {
    received.store(nowReceived);
    expected.store(nowExpected);
    // The values are stored first, so a report already waiting will pick them up. After 10, 20 and
    // 30 arrive before the executor runs, the callback sees just 30.
    if (queued.exchange(true)) return;
    executor->post([self] {
      // The flag must be cleared before the values are read. A report arriving in between then
      // posts again; in the reverse order its value could be lost.
      self->queued.store(false);
      self->progress(self->received.load(), self->expected.load());
    });
  }

  // Not owned: the executor must outlive the download and its queued reports.
  Executor* executor;
  UpdateProgress progress;
  std::atomic<std::int64_t> received{0};
  std::atomic<std::int64_t> expected{0};
  std::atomic<bool> queued{false};
};

}  // namespace

Task<std::optional<UpdateManifest>> check(Executor& executor, UpdateService service,
                                          std::int64_t currentBuild, UpdateInstallKind kind) {
  auto work = [service = std::move(service), currentBuild, kind] {
    return service.check(currentBuild, kind);
  };
  std::optional<UpdateManifest> manifest = co_await runOnThread(executor, std::move(work));
  co_return manifest;
}

Task<UpdateDownload> download(Executor& executor, UpdateService service, UpdateAsset asset,
                              std::filesystem::path folder, UpdateProgress progress) {
  UpdateProgress report;
  if (progress) {
    auto relay = std::make_shared<ProgressRelay>(executor, std::move(progress));
    report = [relay](std::int64_t received, std::int64_t expected) {
      relay->report(relay, received, expected);
    };
  }
  auto work = [service = std::move(service), asset = std::move(asset), folder = std::move(folder),
               report = std::move(report)] { return service.download(asset, folder, report); };
  UpdateDownload file = co_await runOnThread(executor, std::move(work));
  co_return file;
}

Task<UpdateInstallResult> install(Executor& executor, UpdateService service, UpdateDownload download,
                                  UpdateInstallKind kind, std::function<Task<bool>()> prepareToQuit,
                                  std::function<Task<void>()> quit) {
  if (kind != UpdateInstallKind::linuxDeb) {
    // Nothing to wait for: the folder is shown and nothing is installed.
    UpdateInstallResult result = service.install(download, kind, nullptr, nullptr);
    co_return result;
  }
  if (prepareToQuit) {
    bool prepared = co_await prepareToQuit();
    // Stops before any thread is started, so nothing is installed.
    if (!prepared) {
      UpdateInstallResult failed = UpdateInstallFailed{kUnsavedMemoMessage};
      co_return failed;
    }
  }
  auto work = [service = std::move(service), download = std::move(download)] {
    return service.installPackage(download);
  };
  std::optional<UpdateInstallFailed> failed = co_await runOnThread(executor, std::move(work));
  if (failed) {
    UpdateInstallResult result = *failed;
    co_return result;
  }
  // Reached only after a successful installation; if `quit` returns, the caller still gets a
  // result.
  if (quit) co_await quit();
  UpdateInstallResult started = UpdateInstallStarted{};
  co_return started;
}

}  // namespace corvadel::update
