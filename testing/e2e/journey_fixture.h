// One journey: a fresh data directory and home, the installed program started
// as often as the journey needs, and a folder of artefacts (the program's
// output of every run and the pictures taken) under the build tree's
// "e2e-artefacts", kept when the journey fails and removed when it passes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testing/core/temp_dir.h"
#include "testing/e2e/journey_driver.h"

namespace corvadel::e2e {

class CorvadelJourney : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the installed program on this journey's data directory; its output
  // goes to "run-<n>.log" among the artefacts.
  std::unique_ptr<CorvadelRun> start();
  // A picture of the window among the artefacts, "<name>.png"; answers its path.
  std::filesystem::path picture(unsigned long window, const std::string& name);
  // A picture the README shows: taken as `picture` does and, when the
  // environment names a folder in CORVADEL_E2E_README_PICTURES, copied there
  // as "<name>.png" too.
  std::filesystem::path readmePicture(unsigned long window, const std::string& name);

  const std::filesystem::path& dataDirectory() const { return data_; }
  const std::filesystem::path& artefacts() const { return artefacts_; }
  StoreReader store() const { return StoreReader(data_ / "notes.db"); }

 private:
  testing::TempDir root_;
  std::filesystem::path data_;
  std::filesystem::path home_;
  std::filesystem::path artefacts_;
  int runs_ = 0;
};

}  // namespace corvadel::e2e
