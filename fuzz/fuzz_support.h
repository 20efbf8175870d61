// What every harness shares: the failures a reader may report for bad input
// (anything else escaping a reader is a finding), a private scratch folder,
// and a check that stops the run with a message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/support/errors.h"

namespace corvadel::fuzz {

// Runs `read`; the program's own failures are the expected answer to bad
// input, so they end the case quietly. Returns whether `read` succeeded.
template <class Read>
bool readsOrRefuses(Read&& read) {
  try {
    read();
    return true;
  } catch (const Error&) {
    return false;
  }
}

// As readsOrRefuses, for readers of files, which also report file failures.
template <class Read>
bool readsFileOrRefuses(Read&& read) {
  try {
    return readsOrRefuses(read);
  } catch (const std::system_error&) {  // filesystem_error included
    return false;
  }
}

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz: broken invariant: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

// A folder of this process's own, made on first use and removed at exit.
inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvadel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) broken("no scratch folder");
    std::atexit([] { std::error_code ignored; std::filesystem::remove_all(scratchFolder(), ignored); });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Replaces the file at `path` with exactly `bytes`.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) broken("cannot write the scratch file");
}

inline std::string_view textOf(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace corvadel::fuzz
