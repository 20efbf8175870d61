// Replacing a file's contents in one step. Readers see either the old file
// or the complete new one, never a part; after a failure the old file is as
// it was.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

namespace corvadel {

// Writes `bytes` to a new temporary file beside `target` (same folder, a
// unique hidden name ending in ".tmp", created exclusively with `mode` as
// limited by the umask), flushes it to disk, renames it over `target` and
// flushes the folder. Throws std::system_error, naming the file and the
// step, on any failure; the temporary file is removed then. The folder must
// exist.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         mode_t mode = 0600);

// The same through the temporary file `temp` (in the target's folder), for
// writers whose temporary name is part of a contract; an older file of that
// name is replaced.
void writeFileAtomicallyVia(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, mode_t mode = 0600);

}  // namespace corvadel
