/*
 * Makes a uniquely named directory, then deletes its tree on destruction.
 */
#include "testing/core/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace corvadel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvadel-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, hence the mutable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Passing an error_code keeps a failed removal from throwing here.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvadel::testing
