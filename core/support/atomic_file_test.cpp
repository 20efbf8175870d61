/*
 * Checks atomic replacement against the real file system, with a fresh folder for each test. Tests
 * compare the target's contents and then list the whole folder, since a leftover temporary file
 * would not show in the target itself. Failures are provoked by a target that is a folder, a
 * missing folder and a read-only one.
 */
#include "core/support/atomic_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/support/ids.h"

namespace corvadel {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvadel-atomic-" + newHexId());
    fs::create_directories(dir_);
  }
  // Permissions are restored first because a test that stops early can leave the folder read-only,
  // and its entries could not be removed then. The error_code overloads keep cleanup from
  // throwing.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  // Binary mode keeps the bytes unaltered. A file that cannot be opened reads as an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Everything in the folder, so leftovers of a temporary file show up.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, CreatesAndReplacesWithPrivateModeAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "settings.json";
  // The length is explicit because construction from the literal alone would stop at the NUL: 5 +
  // 1 + 5 = 11 bytes.
  writeFileAtomically(target, std::string("first\0bytes", 11));
  EXPECT_EQ(read(target), std::string("first\0bytes", 11));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  writeFileAtomically(target, "");
  EXPECT_EQ(read(target), "");
  writeFileAtomically(target, "second");
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

// Each of the eight writers fills its 1000 bytes with its own letter, 'a' to 'h', so a mixture of
// two writes would show as differing characters. Which writer's rename comes last is left open;
// the content only has to match its own first character.
TEST_F(AtomicFileTest, ConcurrentWritersEachLeaveAWholeFile) {
  const fs::path target = dir_ / "marker.json";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&target, i] {
      for (int k = 0; k < 20; ++k) writeFileAtomically(target, std::string(1000, char('a' + i)));
    });
  }
  for (auto& t : threads) t.join();
  const std::string content = read(target);
  ASSERT_EQ(content.size(), 1000u);
  EXPECT_EQ(content, std::string(1000, content[0]));
  EXPECT_EQ(entries(), std::vector<std::string>{"marker.json"});
}

TEST_F(AtomicFileTest, FailureKeepsTheOldFileAndRemovesTheTemporaryOne) {
  // The target is a folder: the rename fails after the temporary file exists.
  const fs::path folder = dir_ / "taken";
  fs::create_directory(folder);
  // Makes the target a folder with contents, which a file cannot be renamed over, and gives the
  // later check something that must survive.
  fs::create_directory(folder / "inside");
  try {
    writeFileAtomically(folder, "x");
    FAIL() << "wrote over a folder";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});

  // A missing folder.
  EXPECT_THROW(writeFileAtomically(dir_ / "missing" / "a.json", "x"), std::system_error);

  // A read-only folder (root ignores the mode, so only as another user).
  if (::geteuid() != 0) {
    const fs::path target = dir_ / "old.json";
    writeFileAtomically(target, "old");
    // Without write permission no entry can be created in the folder, so the call fails at opening
    // the temporary file and never reaches the rename.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(writeFileAtomically(target, "new"), std::system_error);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(read(target), "old");
    // The folder from the first part is still there, so two sorted names are expected.
    EXPECT_EQ(entries(), (std::vector<std::string>{"old.json", "taken"}));
  }
}

}  // namespace
}  // namespace corvadel
