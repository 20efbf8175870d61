#include "app/shell/data_directory.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/support/errors.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app {
namespace {

namespace fs = std::filesystem;

class DefaultPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    documents = temp.path() / "home" / "My Documents";
    fs::create_directories(temp.path() / "config");
    fs::create_directories(documents);
    std::ofstream(temp.path() / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n";
    g_reload_user_special_dirs_cache();
  }
  void TearDown() override {
    fs::current_path(previousDirectory);
    g_reload_user_special_dirs_cache();
  }

  std::string run() { return runGlibUntilComplete(_defaultPath(executor)); }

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
    testing::ScopedEnv variable(kDataDirVariable, c.variable);
    const std::string path = run();
    EXPECT_EQ(path, (c.expectedDirectory / "notes.db").string());
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    // An existing folder is fine the second time.
    EXPECT_EQ(run(), path);
  }
  EXPECT_TRUE(fs::is_directory(temp.path() / "rel" / "data"));
}

TEST_F(DefaultPathTest, PassesOnWhatGoesWrong) {
  // The desktop names no documents folder (GLib always names one here).
  EXPECT_THROW(dataDirectoryFrom(nullptr, std::nullopt), StateError);
  EXPECT_THROW(dataDirectoryFrom("", std::nullopt), StateError);
  {
    SCOPED_TRACE("a file in the way");
    std::ofstream(temp.path() / "file") << "x";
    testing::ScopedEnv variable(kDataDirVariable, (temp.path() / "file" / "data").string());
    EXPECT_THROW(run(), fs::filesystem_error);
  }
}

}  // namespace
}  // namespace corvadel::app
