/*
 * Checks the entry text, the quoting and the controller against real files in a temporary home.
 * The fixture points HOME at that folder and puts the environment back afterwards, and
 * runUntilComplete drives each controller task on a ManualExecutor. The quoting table needs no
 * fixture: it compares each Exec value with a literal and then reads it back through GLib.
 */
#include "app/desktop/start_at_sign_in.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "testing/core/files.h"
#include "testing/core/temp_dir.h"
#include "core/support/errors.h"
#include "testing/core/test_loop.h"

namespace corvadel::desktop {
namespace {

namespace fs = std::filesystem;
using corvadel::testing::readAll;
using corvadel::testing::writeAll;

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  // The old value is copied at once, because the pointer from getenv may not survive a later
  // setenv. An empty optional means the variable was unset, which the destructor tells apart from
  // set but empty.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void set(const char* value) { ::setenv(name_, value, 1); }
  void unset() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the fixture passes string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Members are destroyed in reverse order, so both variables are restored before dir_ goes, and
// HOME does not point at a folder already torn down by the fixture.
class StartAtSignInTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.set(dir_.path().c_str()); }

  testing::TempDir dir_;
  EnvGuard home_{"HOME"};
  EnvGuard dataDir_{"CORVADEL_ALPHA_DATA_DIR"};
  ManualExecutor executor_;
};

TEST_F(StartAtSignInTest, WritesTheExactEntryAndRemovesIt) {
  LaunchStartupController controller(executor_, "Corvadel Alpha", "/opt/corvadel/lib/corvadel/corvadel-host");
  const fs::path entry = dir_.path() / ".config" / "autostart" / "Corvadel Alpha.desktop";
  // Neither the folder nor the entry exists yet, so the enable below also shows that missing
  // parents are created.
  ASSERT_FALSE(fs::exists(entry.parent_path()));

  EXPECT_FALSE(runUntilComplete(executor_, controller.isEnabled()));
  EXPECT_TRUE(runUntilComplete(executor_, controller.setEnabled(true)));
  EXPECT_TRUE(runUntilComplete(executor_, controller.isEnabled()));
  EXPECT_EQ(readAll(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Corvadel Alpha\n"
            "Comment=Corvadel Alpha startup script\n"
            "Exec=/opt/corvadel/lib/corvadel/corvadel-host\n"
            "StartupNotify=false\n"
            "Terminal=false\n");
  // Exactly one item in the folder means the atomic write left no temporary file beside the entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  // Enabling again replaces the whole entry with the current path.
  std::ofstream(entry) << "stale";
  LaunchStartupController moved(executor_, "Corvadel Alpha", "/usr/lib/corvadel/corvadel-host");
  EXPECT_TRUE(runUntilComplete(executor_, moved.setEnabled(true)));
  // The leading line feed ties the match to the start of a line, and the trailing one proves
  // nothing follows the path.
  EXPECT_NE(readAll(entry).find("\nExec=/usr/lib/corvadel/corvadel-host\n"), std::string::npos);

  // Both controllers share a name and so an entry: the one with the old path removes what the
  // other wrote. The second disable, after the file is gone, must succeed as well.
  EXPECT_TRUE(runUntilComplete(executor_, controller.setEnabled(false)));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(runUntilComplete(executor_, controller.setEnabled(false)));
  EXPECT_FALSE(runUntilComplete(executor_, controller.isEnabled()));
}

// Only presence counts: the content is no valid entry, yet isEnabled answers true.
TEST_F(StartAtSignInTest, AHandPlacedFileCountsAsEnabled) {
  LaunchStartupController controller(executor_, "Corvadel Alpha", "/x");
  fs::create_directories(dir_.path() / ".config" / "autostart");
  std::ofstream(dir_.path() / ".config" / "autostart" / "Corvadel Alpha.desktop") << "anything";
  EXPECT_TRUE(runUntilComplete(executor_, controller.isEnabled()));
}

TEST_F(StartAtSignInTest, NameFollowsTheDataDirectoryVariable) {
  dataDir_.unset();
  EXPECT_EQ(startupApplicationName(), "Corvadel Alpha");
  // Set but empty must count as unset, so this case gives the plain name again.
  dataDir_.set("");
  EXPECT_EQ(startupApplicationName(), "Corvadel Alpha");
  dataDir_.set((dir_.path() / "data").c_str());
  EXPECT_EQ(startupApplicationName(), "Corvadel Alpha Development");

  // This constructor takes the name from the environment as it is built, so it has to come after
  // the variable is set.
  LaunchStartupController controller(executor_);
  EXPECT_EQ(controller.applicationName(), "Corvadel Alpha Development");
  EXPECT_EQ(controller.programPath(), fs::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(runUntilComplete(executor_, controller.setEnabled(true)));
  const fs::path entry = dir_.path() / ".config" / "autostart" / "Corvadel Alpha Development.desktop";
  EXPECT_NE(readAll(entry).find("Name=Corvadel Alpha Development\nComment=Corvadel Alpha Development startup script\n"),
            std::string::npos);
}

// Each row pairs a raw path with its Exec value. In the row with "hi", the space and the quotes
// force quoting, layer one turns each inner quote into \" and layer two turns that into \\". The
// raw literals for tab and line feed hold a backslash and a letter, not the control character. The
// last row shows that '=' and non-ASCII bytes pass through unquoted.
TEST(DesktopEntryExecTest, QuotingTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/corvadel-host", "/usr/bin/corvadel-host"},
      {"/opt/My Apps/corvadel", R"("/opt/My Apps/corvadel")"},
      {"/opt/say \"hi\"/app", R"("/opt/say \\"hi\\"/app")"},
      {"/opt/it's/app", R"("/opt/it's/app")"},
      {"/opt/a$HOME/app", R"("/opt/a\\$HOME/app")"},
      {"/opt/back`tick`/app", R"("/opt/back\\`tick\\`/app")"},
      {"/opt/back\\slash/app", R"("/opt/back\\\\slash/app")"},
      {"/opt/100%/app", "/opt/100%%/app"},
      {"/opt/100% sure/app", R"("/opt/100%% sure/app")"},
      {"/opt/tab\there/app", R"("/opt/tab\there/app")"},
      {"/opt/line\nbreak/app", R"("/opt/line\nbreak/app")"},
      {"/opt/a&b;c|d/app", R"("/opt/a&b;c|d/app")"},
      {"/opt/~x/(y)/*?#<>", R"("/opt/~x/(y)/*?#<>")"},
      {"/opt/née=ok/app", "/opt/née=ok/app"},
  };
  for (const auto& [path, exec] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(desktopEntryExec(path), exec);

    // Read back as GLib's desktop-entry loader does (key-file value, then shell-style
    // argument splitting), the program comes out whole; "%%" is left for the launch.
    std::string expected;
    // The path with each '%' doubled: neither GLib step below undoes that doubling, so the
    // comparison has to allow for it.
    for (const char* p = path; *p; ++p) expected += *p == '%' ? std::string("%%") : std::string(1, *p);
    GKeyFile* keyFile = g_key_file_new();
    const std::string text = desktopEntryText("Corvadel Alpha", path);
    ASSERT_TRUE(g_key_file_load_from_data(keyFile, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
    // Reading the string undoes layer two, the value escapes, and leaves the command line quoting
    // for the next step.
    gchar* value = g_key_file_get_string(keyFile, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(value, nullptr);
    gchar** argv = nullptr;
    // This undoes layer one. It splits and unquotes like a shell but expands nothing, so a '$HOME'
    // inside the path must come back literally.
    ASSERT_TRUE(g_shell_parse_argv(value, nullptr, &argv, nullptr));
    // A path with spaces must still arrive as a single argument; lost quotes would show up here as
    // two or more.
    EXPECT_EQ(g_strv_length(argv), 1u);
    EXPECT_EQ(std::string(argv[0]), expected);
    g_strfreev(argv);
    g_free(value);
    g_key_file_free(keyFile);
  }
}

TEST_F(StartAtSignInTest, AHomeThatIsUnsetEmptyRelativeOrRootIsAStateErrorAndWritesNothing) {
  LaunchStartupController controller(executor_, "Corvadel Alpha", "/x");
  struct Case {
    // No value stands for an unset variable, which is a different case from the empty string in
    // the next row.
    std::optional<const char*> home;
  };
  const Case cases[] = {{std::nullopt}, {""}, {"relative/home"}, {"/"}, {"//"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    if (c.home) {
      home_.set(*c.home);
    } else {
      home_.unset();
    }
    // The path is worked out inside the coroutine, so the error comes out while the task is run.
    // All three calls go through autostartEntryPath and must fail alike, even the ones that would
    // write nothing.
    EXPECT_THROW(runUntilComplete(executor_, controller.setEnabled(true)), StateError);
    EXPECT_THROW(runUntilComplete(executor_, controller.setEnabled(false)), StateError);
    EXPECT_THROW(runUntilComplete(executor_, controller.isEnabled()), StateError);
  }
  // These are the places a root or relative home would have led to: the first under "/", the
  // second under the working directory.
  EXPECT_FALSE(fs::exists("/.config/autostart/Corvadel Alpha.desktop"));
  EXPECT_FALSE(fs::exists("relative"));

  // With a good HOME again, the empty program path is the only thing left that can fail. The
  // absent .config folder then proves that the check comes before the folders are created.
  home_.set(dir_.path().c_str());
  LaunchStartupController unknown(executor_, "Corvadel Alpha", "");
  EXPECT_THROW(runUntilComplete(executor_, unknown.setEnabled(true)), StateError);
  EXPECT_FALSE(fs::exists(dir_.path() / ".config"));
}

TEST_F(StartAtSignInTest, FileSystemFailuresReachTheCaller) {
  // A file where the autostart folder should be.
  fs::create_directories(dir_.path() / ".config");
  // A regular file bears the folder's name, so create_directories fails and its exception has to
  // travel from the worker back to the awaiting caller.
  std::ofstream(dir_.path() / ".config" / "autostart") << "x";
  LaunchStartupController controller(executor_, "Corvadel Alpha", "/x");
  EXPECT_THROW(runUntilComplete(executor_, controller.setEnabled(true)), fs::filesystem_error);
  // A non-empty folder in place of the entry cannot be removed.
  fs::remove(dir_.path() / ".config" / "autostart");
  // fs::remove would delete an empty folder, so the inner one is needed to make it fail.
  fs::create_directories(dir_.path() / ".config" / "autostart" / "Corvadel Alpha.desktop" / "inner");
  EXPECT_THROW(runUntilComplete(executor_, controller.setEnabled(false)), fs::filesystem_error);
  EXPECT_TRUE(waitForBackgroundThreads(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace corvadel::desktop
