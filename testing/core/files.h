// Whole-file reads and writes for tests that check the exact bytes a file holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvadel::testing {

// The file's bytes; empty when it cannot be read.
std::string readAll(const std::filesystem::path& path);

// Replaces the file's bytes (no atomic replace: tests plant fixtures with it).
void writeAll(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvadel::testing
