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

// Overwrites the header of the root b-tree page of `table` in the SQLite
// file at `path` (closed, no log beside it) with bytes no page starts with,
// as a torn or damaged disk write leaves it.
void damageRootPage(const std::filesystem::path& path, const std::string& table);

}  // namespace corvadel::testing
