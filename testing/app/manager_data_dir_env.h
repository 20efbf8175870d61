// CORVADEL_ALPHA_DATA_DIR pointed at a test's folder for the object's life,
// then put back as it was, for tests that start a Manager controller.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace corvadel::testing {

class ManagerDataDirEnv {
 public:
  explicit ManagerDataDirEnv(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("CORVADEL_ALPHA_DATA_DIR")) old_ = old;
    setenv("CORVADEL_ALPHA_DATA_DIR", folder.c_str(), 1);
  }
  ~ManagerDataDirEnv() {
    if (old_) {
      setenv("CORVADEL_ALPHA_DATA_DIR", old_->c_str(), 1);
    } else {
      unsetenv("CORVADEL_ALPHA_DATA_DIR");
    }
  }
  ManagerDataDirEnv(const ManagerDataDirEnv&) = delete;
  ManagerDataDirEnv& operator=(const ManagerDataDirEnv&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace corvadel::testing
