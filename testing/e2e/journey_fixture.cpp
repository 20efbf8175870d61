/*
 * Gives each journey test a data directory, a home and an artefacts folder named after the test.
 * SetUp must run before start(), which launches the installed program on those directories;
 * pictures and logs go to the artefacts folder, which TearDown removes unless the test failed.
 */
#include "testing/e2e/journey_fixture.h"
#include "testing/core/build_paths.h"

#include <cstdlib>

namespace corvadel::e2e {

void CorvadelJourney::SetUp() {
  data_ = root_ / "data";
  home_ = root_ / "home";
  std::filesystem::create_directories(home_ / "Documents");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  artefacts_ = corvadel::testing::buildTree() / "e2e-artefacts" /
               (std::string(info->test_suite_name()) + "." + info->name());
  // CorvadelRun appends to its log, so files left by an earlier run of this test must go first.
  std::filesystem::remove_all(artefacts_);
  std::filesystem::create_directories(artefacts_);
}

void CorvadelJourney::TearDown() {
  if (HasFailure()) {
    std::cout << "Journey artefacts (program output, pictures): " << artefacts_.string() << "\n";
  } else {
    std::filesystem::remove_all(artefacts_);
  }
}

std::unique_ptr<CorvadelRun> CorvadelJourney::start() {
  const std::filesystem::path host = installedHost();
  if (host.empty()) return nullptr;
  // The number gives each start its own log, run-1.log then run-2.log, while all share one data
  // directory and home.
  ++runs_;
  return std::make_unique<CorvadelRun>(host, data_, home_,
                                       artefacts_ / ("run-" + std::to_string(runs_) + ".log"));
}

std::filesystem::path CorvadelJourney::picture(unsigned long window, const std::string& name) {
  const std::filesystem::path file = artefacts_ / (name + ".png");
  EXPECT_TRUE(savePicture(window, file)) << file;
  return file;
}

std::filesystem::path CorvadelJourney::readmePicture(unsigned long window, const std::string& name) {
  const std::filesystem::path file = picture(window, name);
  const char* folder = std::getenv("CORVADEL_E2E_README_PICTURES");
  // The copy is made only when the variable names a folder and the picture was written.
  if (folder && *folder && std::filesystem::exists(file)) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(file, std::filesystem::path(folder) / (name + ".png"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return file;
}

}  // namespace corvadel::e2e
