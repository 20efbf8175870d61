// The update operations as tasks of the Manager's main flow: the blocking
// work of `UpdateService` runs on a background thread and every result,
// failure and callback comes back on `executor`'s thread.
//
// The service is taken by value (it holds only its constants); `executor`
// must outlive the task. One operation at a time; the caller guarantees it.
#pragma once

#include <functional>

#include "app/update/update_service.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::update {

// `UpdateService::check` off the main thread.
Task<std::optional<UpdateManifest>> check(Executor& executor, UpdateService service,
                                          std::int64_t currentBuild, UpdateInstallKind kind);

// `UpdateService::download` off the main thread. `progress` runs on
// `executor`'s thread with the latest counts (reports that pile up while the
// thread is busy are merged into the newest one), every report before the
// task resumes; it must check for itself that its owner still exists.
Task<UpdateDownload> download(Executor& executor, UpdateService service, UpdateAsset asset,
                              std::filesystem::path folder, UpdateProgress progress);

// `UpdateService::install` with asynchronous callbacks: `prepareToQuit` and
// `quit` are awaited on `executor`'s thread, the package manager runs on a
// background thread. Either callback may be empty.
Task<UpdateInstallResult> install(Executor& executor, UpdateService service, UpdateDownload download,
                                  UpdateInstallKind kind, std::function<Task<bool>()> prepareToQuit,
                                  std::function<Task<void>()> quit);

}  // namespace corvadel::update
