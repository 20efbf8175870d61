// Reading and writing the small JSON settings files beside the note database.
// Synchronous: call them from a background thread, never the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvadel::settings {

// Far above any real settings file.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// The whole file as UTF-8 text, or nothing when the file does not exist.
// A file that exists but cannot be read (a folder, FIFO or device in its place,
// no permission, an I/O error, more than kMaxSettingsFileBytes) and a file that is
// not valid UTF-8 raise std::filesystem::filesystem_error; the encoding failure
// carries std::errc::illegal_byte_sequence. A symbolic link is followed.
std::optional<std::string> readSettingsFile(const std::filesystem::path& path);

// Creates the folder with any missing parents, then replaces the file in one step
// (temporary file beside it, flushed, renamed over it). Failures raise; the previous
// file stays as it was.
void writeSettingsFile(const std::filesystem::path& path, std::string_view text);

}  // namespace corvadel::settings
