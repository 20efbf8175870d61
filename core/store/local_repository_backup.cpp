// Verified backups: a consistent snapshot of the whole store written to a new
// file, then checked on a connection of its own before it counts as a backup.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/store/local_repository.h"

namespace corvadel {

namespace {

// Creates the file empty, failing when any entry of that name exists: two
// backups to one path cannot both succeed, and nothing that was there is
// read or replaced.
void createExclusively(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::filesystem::filesystem_error("Cannot create the backup file", path,
                                            std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
}

bool copyPassesChecks(sql::Database& copy) {
  if (!sql::integrityCheckPasses(copy)) return false;
  sql::Statement identity = copy.prepare(
      "SELECT a.application_id, v.user_version FROM pragma_application_id a, pragma_user_version v");
  identity.step();
  return identity.columnInt64(0) == LocalNoteRepository::kApplicationId &&
         identity.columnInt64(1) == LocalNoteRepository::kSchemaVersion;
}

}  // namespace

void LocalNoteRepository::backupTo(const std::filesystem::path& path) {
  sql::Database& database = db();
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  createExclusively(path);
  try {
    {
      sql::Statement vacuum = database.prepare("VACUUM INTO ?");
      vacuum.bind(1, path.string());
      vacuum.run();
    }
    // Opened read-write so that closing it, the last connection to the copy,
    // removes any log files SQLite made beside it; nothing is written.
    sql::Database copy = sql::Database::open(path, SQLITE_OPEN_READWRITE);
    const bool sound = copyPassesChecks(copy);
    copy.close();
    if (!sound) throw FormatError("Backup verification failed");
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    throw;
  }
}

}  // namespace corvadel
