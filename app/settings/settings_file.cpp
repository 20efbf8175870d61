/*
 * Reads a settings file whole, under a size cap and with an encoding check, and replaces it
 * atomically; a missing file gives an empty optional, while other read failures are thrown
 * together with the path.
 */
#include "app/settings/settings_file.h"

#include <cerrno>
#include <system_error>

#include "core/support/atomic_file.h"
#include "core/support/regular_file.h"
#include "core/support/utf16.h"

namespace corvadel::settings {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::optional<std::string> readSettingsFile(const fs::path& path) {
  RegularFileRead read = readRegularFile(path, kMaxSettingsFileBytes, FinalLink::follow);
  // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either and
  // counts as missing.
  if (read.error == ENOENT || read.error == ENOTDIR) return std::nullopt;
  if (!read) {
    fail(read.failedStep == RegularFileRead::Step::open ? "Cannot open the settings file"
                                                        : "Cannot read the settings file",
         path, read.error);
  }
  std::string text = std::move(read.bytes);
  if (!text::isValidUtf8(text)) {
    throw fs::filesystem_error("The settings file is not valid UTF-8", path,
                               std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return text;
}

void writeSettingsFile(const fs::path& path, std::string_view text) {
  // A bare file name has no parent path and so no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  writeFileAtomically(path, text);
}

}  // namespace corvadel::settings
