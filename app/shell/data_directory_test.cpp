/*
 * Checks where the note store's path comes from and that asking for it creates the folder. The
 * fixture gives the process a temporary HOME and user-dirs.dirs, and run() reads them along with
 * the environment variable on every call. Cases that need GLib to start without a known documents
 * folder run this same program again as a child, which passes its result back through a report
 * file.
 */
#include "app/shell/data_directory.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/support/errors.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app {
namespace {

namespace fs = std::filesystem;

// Redirects HOME and the XDG configuration into a temporary directory, so no test touches the real
// documents folder.
class DefaultPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    documents = temp.path() / "home" / "My Documents";
    fs::create_directories(temp.path() / "config");
    fs::create_directories(documents);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // GLib is told to reread it. GLib expands $HOME itself.
    std::ofstream(temp.path() / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n";
    g_reload_user_special_dirs_cache();
  }
  void TearDown() override {
    // Leaves the temporary directory before temp, destroyed after TearDown, removes it.
    fs::current_path(previousDirectory);
    g_reload_user_special_dirs_cache();
  }

  std::string run() { return runGlibUntilComplete(_defaultPath(executor)); }

  // Must come before home and config, which are built from its path; in reverse order, the
  // environment is restored before the directory goes.
  testing::TempDir temp;
  fs::path documents;
  fs::path previousDirectory = fs::current_path();
  testing::ScopedEnv home{"HOME", (temp.path() / "home").string()};
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (temp.path() / "config").string()};
  platform::GlibExecutor executor;
};

TEST_F(DefaultPathTest, FindsAndCreatesTheDataDirectory) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    fs::path expectedDirectory;
  };
  fs::current_path(temp.path());
  const Case cases[] = {
      {"unset: the documents folder", std::nullopt, documents / "Corvadel Alpha"},
      {"empty: as if unset", std::string(), documents / "Corvadel Alpha"},
      {"absolute with missing parents", (temp.path() / "a" / "b" / "data").string(),
       temp.path() / "a" / "b" / "data"},
      {"relative to the working directory", std::string("rel/data"), fs::path("rel/data")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop; an empty optional means the variable is unset. Both calls
    // to run() need it in place.
    testing::ScopedEnv variable(kDataDirVariable, c.variable);
    const std::string path = run();
    EXPECT_EQ(path, (c.expectedDirectory / "notes.db").string());
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    // An existing folder is fine the second time.
    EXPECT_EQ(run(), path);
  }
  // Looked up by its full path, which proves that the relative value was resolved against the
  // working directory set above.
  EXPECT_TRUE(fs::is_directory(temp.path() / "rel" / "data"));
}

// GLib reads the user directories once per process and keeps a folder it
// once found, so these run in a fresh copy of this program: the child test
// below writes what the store path came out as.
constexpr const char* kReportVariable = "CORVADEL_TEST_DEFAULT_PATH_REPORT";

// Returns the first line of the child's report, or "no child" or "child failed", neither of which
// matches an expected path or error.
std::string storePathInAFreshProcess(const fs::path& report, const std::optional<std::string>& home,
                                     const fs::path& config) {
  // The child gets just this list and inherits nothing else, so the data directory variable is
  // unset there and HOME is missing when no home is given.
  std::vector<std::string> environment = {std::string(kReportVariable) + "=" + report.string(),
                                          "XDG_CONFIG_HOME=" + config.string()};
  if (home) environment.push_back("HOME=" + *home);
  if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  // The pointers refer into the strings of environment, so that list must be complete before this
  // loop and stay untouched until the spawn.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=DefaultPathChild.WritesTheStorePath";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return "no child";
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked before the report is opened, so a report left by an earlier call cannot pass for this
  // child's answer.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);
  return line;
}

// Skips itself in an ordinary run, where the report variable is absent. A StateError is written
// down as a result; another exception fails the test, and the parent then sees a failed child.
TEST(DefaultPathChild, WritesTheStorePath) {
  const char* report = std::getenv(kReportVariable);
  if (!report) GTEST_SKIP() << "runs only as the child of WithoutUserDirectoriesUsesTheDocumentsFolderInHome";
  platform::GlibExecutor executor;
  std::string outcome;
  try {
    outcome = runGlibUntilComplete(_defaultPath(executor));
  } catch (const StateError& e) {
    outcome = std::string("StateError: ") + e.what();
  }
  std::ofstream(report) << outcome << "\n";
}

// Without user-dirs.dirs GLib names no documents folder; the XDG default
// inside HOME serves, made when missing. HOME unset or relative still fails.
TEST_F(DefaultPathTest, WithoutUserDirectoriesUsesTheDocumentsFolderInHome) {
  const fs::path noUserDirs = temp.path() / "empty-config";
  fs::create_directories(noUserDirs);
  const fs::path report = temp.path() / "report";
  const fs::path home = temp.path() / "bare-home";
  fs::create_directories(home);
  EXPECT_EQ(storePathInAFreshProcess(report, home.string(), noUserDirs),
            (home / "Documents" / "Corvadel Alpha" / "notes.db").string());
  EXPECT_TRUE(fs::is_directory(home / "Documents" / "Corvadel Alpha"));
  // No HOME, a relative one and an empty one: none gives an absolute place for a Documents folder.
  for (const std::optional<std::string>& unusable :
       {std::optional<std::string>(), std::optional<std::string>("bare-home"), std::optional<std::string>("")}) {
    SCOPED_TRACE(unusable.value_or("(unset)"));
    EXPECT_EQ(storePathInAFreshProcess(report, unusable, noUserDirs),
              "StateError: documents folder is unavailable");
  }
}

TEST_F(DefaultPathTest, PassesOnWhatGoesWrong) {
  // The desktop names no documents folder (GLib always names one here).
  EXPECT_THROW(dataDirectoryFrom(nullptr, std::nullopt), StateError);
  EXPECT_THROW(dataDirectoryFrom("", std::nullopt), StateError);
  {
    SCOPED_TRACE("a file in the way");
    std::ofstream(temp.path() / "file") << "x";
    // The path leads through a regular file, so creating the directory fails on the background
    // thread, and the exception must still come out of run().
    testing::ScopedEnv variable(kDataDirVariable, (temp.path() / "file" / "data").string());
    EXPECT_THROW(run(), fs::filesystem_error);
  }
}

}  // namespace
}  // namespace corvadel::app
