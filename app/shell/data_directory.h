// The data directory, which holds the note database and every file of the
// application logic, and the store path inside it.
#pragma once

#include <optional>
#include <string>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

inline constexpr const char* kDataDirVariable = "CORVADEL_ALPHA_DATA_DIR";
inline constexpr const char* kDataFolderName = "Corvadel Alpha";
inline constexpr const char* kStoreFileName = "notes.db";

// The data directory: CORVADEL_ALPHA_DATA_DIR when set and not empty, exactly
// as given (a relative value is relative to the working directory), else
// "Corvadel Alpha" inside the documents folder `documents`. Throws
// StateError when the variable is unset or empty and there is no documents
// folder.
std::string dataDirectoryFrom(const char* variable, const std::optional<std::string>& documents);

// The data directory as `_defaultPath` finds it, without creating it. Reads
// the environment and GLib's user directories: main thread.
std::string currentDataDirectory();

// The store path, "<data directory>/notes.db". Creates the data directory
// with any missing parents every time it runs, on a background thread; an
// existing folder is fine. A missing documents folder or a folder that cannot
// be created is thrown to the caller.
Task<std::string> _defaultPath(Executor& executor);
// The store path `_defaultPath` answers, without making the directory.
std::string currentStorePath();

}  // namespace corvadel::app
