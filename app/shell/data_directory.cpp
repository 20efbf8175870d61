#include "app/shell/data_directory.h"

#include <cstdlib>
#include <filesystem>

#include "core/support/async.h"
#include "core/support/errors.h"
#include "platform/user_dirs.h"

namespace corvadel::app {

std::string dataDirectoryFrom(const char* variable, const std::optional<std::string>& documents) {
  if (variable && *variable) return variable;
  if (!documents) throw StateError("documents folder is unavailable");
  return *documents + "/" + kDataFolderName;
}

std::string currentDataDirectory() {
  return dataDirectoryFrom(std::getenv(kDataDirVariable), platform::documentsDirectory());
}

std::string currentStorePath() { return currentDataDirectory() + "/" + kStoreFileName; }

Task<std::string> _defaultPath(Executor& executor) {
  // The environment and GLib's user directories are read here, on the main
  // thread; only the file-system work goes to the background.
  const std::string directory = currentDataDirectory();
  // Throws std::filesystem::filesystem_error when the folder cannot be made.
  auto create = [directory] { std::filesystem::create_directories(directory); };
  co_await runOnThread(executor, std::move(create));
  co_return directory + "/" + kStoreFileName;
}

}  // namespace corvadel::app
