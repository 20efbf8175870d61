// The texts of the account section of the settings screen that depend on data:
// storage sizes, the storage summary and the device rows. Pure and GTK-free;
// numbers are written with a decimal dot and without grouping, whatever the
// process locale.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "core/store/local_repository.h"
#include "core/sync/sync_session.h"

namespace corvadel::app {

// "1023 B" below 1024 bytes, "1.0 KB" to "1024.0 KB" up to 1,048,575 bytes and
// "1.0 MB" from 1,048,576 on; one decimal, rounded half up.
std::string formatStorageSize(std::int64_t bytes);

// The summary's three lines joined by "\n": the notes and tasks, the attached
// files and the database, and what waits to upload.
std::string storageSummaryText(const LocalStorageSummary& summary);

// The device's name, with " (this device)" for the current one.
std::string deviceTitle(const sync::SyncDevice& device);

// "Signed in <date> · last active <date>" with local "Mon, Jan 5" dates or
// "unknown", and on a line of its own the update note for a device that
// cannot delete forever (supportsDeleteForever false, not absent).
std::string deviceSubtitle(const sync::SyncDevice& device);

// The printed text of a caught failure ("Bad state: ..." for a state
// failure); "Unknown failure" for something that is not a std::exception.
std::string printedFailure(std::exception_ptr failure);

}  // namespace corvadel::app
