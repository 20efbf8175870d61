/*
 * Tests how a verified download gets installed, which install kind an executable path yields, and
 * how programs are really started. The install tests share a fixture that writes a small file,
 * records its digest in download and hands the service a recording runner, so the expected
 * commands are compared as text. Callbacks append to events, which lets a test check both whether
 * and in what order they ran. The last two tests use the real SpawnProcessRunner and start actual
 * shells.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/update/update_service.h"
#include "app/update/update_tasks.h"
#include "core/support/ids.h"
#include "testing/app/update_process_recorder.h"
#include "testing/core/manifest_signer.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace corvadel::update {
namespace {

using corvadel::testing::TempDir;
using ::testing::ElementsAre;

using RecordingRunner = corvadel::testing::RecordingUpdateRunner;

// An empty string stands for every outcome other than UpdateInstallFailed, so the tests can
// compare one string for success and failure alike.
std::string messageOf(const UpdateInstallResult& result) {
  if (const auto* failed = std::get_if<UpdateInstallFailed>(&result)) return failed->message;
  return "";
}

class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(file, std::ios::binary) << bytes;
    // The digest is taken from the same bytes as the file, so the download counts as verified
    // until a test alters the file.
    download = UpdateDownload{file, sha256Hex(bytes)};
  }

  UpdateService service() const {
    return UpdateService(UpdateEndpoints{"https://u.test/update.json", "", "https://u.test/r/"}, {},
                         runner);
  }

  // prepared is what the first callback answers; false stands for an open memo with unsaved
  // changes and must stop the installation.
  UpdateInstallResult install(UpdateInstallKind kind, bool prepared = true) {
    return service().install(
        download, kind,
        [&] {
          events.push_back("prepare");
          return prepared;
        },
        [&] { events.push_back("quit"); });
  }

  // Members are built in this order: file needs temp's path, so temp has to stay above it.
  TempDir temp;
  const std::string bytes = "a release package";
  // The spaces and the semicolon would split the command if a shell read this name; the tests
  // expect it back as one argument.
  std::filesystem::path file = temp.path() / "corvadel 1.4.0; rm -rf ~.deb";
  UpdateDownload download;
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  std::vector<std::string> events;
};

TEST_F(UpdateInstallTest, PackageInstallRunsAptThroughPkexecThenRestartsAndQuits) {
  auto result = install(UpdateInstallKind::linuxDeb);
  EXPECT_TRUE(std::holds_alternative<UpdateInstallStarted>(result));
  EXPECT_THAT(runner->calls,
              ElementsAre("run /usr/bin/pkexec [/usr/bin/apt-get] [install] [-y] [" + file.string() + "]",
                          "detached /bin/sh [-c] [sleep 2; exec /usr/bin/corvadel]"));
  EXPECT_THAT(events, ElementsAre("prepare", "quit"));
}

TEST_F(UpdateInstallTest, PackageExitStatusesMapToTheirMessages) {
  struct Case {
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {126, "The update was cancelled at the password prompt."},
      {127, "The update was cancelled at the password prompt."},
      {100, "The package could not be installed (apt exit 100)."},
      {1, "The package could not be installed (apt exit 1)."},
      {137, "The package could not be installed (apt exit 137)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    runner->status = c.status;
    // The fixture is built once for the whole loop, so calls and events are emptied each round;
    // otherwise the count of one call would become two in the second round.
    runner->calls.clear();
    events.clear();
    EXPECT_EQ(messageOf(install(UpdateInstallKind::linuxDeb)), c.message);
    EXPECT_EQ(runner->calls.size(), 1u);  // pkexec only: nothing restarts
    EXPECT_THAT(events, ElementsAre("prepare"));  // and nothing quits
  }
}

TEST_F(UpdateInstallTest, UnsavedMemoStopsBeforePkexec) {
  EXPECT_EQ(messageOf(install(UpdateInstallKind::linuxDeb, false)),
            "An open memo has unsaved changes. Save it and try again.");
  EXPECT_TRUE(runner->calls.empty());
}

TEST_F(UpdateInstallTest, PkexecThatCannotStartIsPassedOn) {
  runner->cannotStart = true;
  // The exception leaves install as it is and does not become an UpdateInstallFailed; prepare has
  // run by then, quit has not.
  EXPECT_THROW(install(UpdateInstallKind::linuxDeb), Error);
  EXPECT_THAT(events, ElementsAre("prepare"));
}

TEST_F(UpdateInstallTest, PackageChangedSinceItWasVerifiedIsDeletedNotInstalled) {
  // Eight more bytes change the content after the digest was recorded, so the check made at
  // install time must fail.
  std::ofstream(file, std::ios::binary | std::ios::app) << "tampered";
  try {
    install(UpdateInstallKind::linuxDeb);
    FAIL() << "installed";
  } catch (const UpdateVerificationException& e) {
    EXPECT_STREQ(e.what(), "The download does not match the signed update. It was deleted.");
  }
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_FALSE(std::filesystem::exists(file));

  // A link swapped in for the verified file is not read through either.
  auto elsewhere = temp.path() / "elsewhere.deb";
  std::ofstream(elsewhere, std::ios::binary) << bytes;
  // This works only because the first half deleted file: create_symlink throws when the name is
  // taken. The link leads to the right bytes, so comparing the digest alone would accept it.
  std::filesystem::create_symlink(elsewhere, file);
  EXPECT_THROW(install(UpdateInstallKind::linuxDeb), UpdateVerificationException);
  EXPECT_TRUE(runner->calls.empty());
}

TEST_F(UpdateInstallTest, TarballOpensTheFolderAndInstallsNothing) {
  auto result = install(UpdateInstallKind::linuxTarball);
  ASSERT_TRUE(std::holds_alternative<UpdateInstallDownloaded>(result));
  EXPECT_EQ(std::get<UpdateInstallDownloaded>(result).file, file);
  EXPECT_THAT(runner->calls, ElementsAre("detached xdg-open [" + temp.path().string() + "]"));
  EXPECT_TRUE(events.empty());
}

TEST_F(UpdateInstallTest, UnsupportedInstallsNothing) {
  EXPECT_EQ(messageOf(install(UpdateInstallKind::unsupported)), "Updates are not available here.");
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_TRUE(events.empty());
}

// The task form awaits both callbacks on the loop and runs the package
// manager off it.
TEST_F(UpdateInstallTest, TaskAwaitsItsCallbacksOnTheLoop) {
  ManualExecutor executor;
  const auto loopThread = std::this_thread::get_id();
  struct Case {
    bool prepared;
    int status;
    std::string message;  // empty: started
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {true, 0, "", {"prepare", "quit"}},
      {false, 0, kUnsavedMemoMessage, {"prepare"}},
      {true, 127, "The update was cancelled at the password prompt.", {"prepare"}},
      {true, 100, "The package could not be installed (apt exit 100).", {"prepare"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    runner->status = c.status;
    runner->calls.clear();
    events.clear();
    bool callbacksOnLoop = true;
    auto prepare = [&, prepared = c.prepared]() -> Task<bool> {
      // The flag is only ever and-ed, so a single call on a wrong thread leaves it false for the
      // check after the task.
      callbacksOnLoop = callbacksOnLoop && std::this_thread::get_id() == loopThread;
      events.push_back("prepare");
      co_return prepared;
    };
    auto quit = [&]() -> Task<void> {
      callbacksOnLoop = callbacksOnLoop && std::this_thread::get_id() == loopThread;
      events.push_back("quit");
      co_return;
    };
    auto result = runUntilComplete(
        executor, update::install(executor, service(), download, UpdateInstallKind::linuxDeb,
                                  prepare, quit));
    EXPECT_EQ(messageOf(result), c.message);
    EXPECT_EQ(std::holds_alternative<UpdateInstallStarted>(result), c.message.empty());
    EXPECT_EQ(events, c.events);
    EXPECT_TRUE(callbacksOnLoop);
    // Statuses 127 and 100 still need a recorded call, as the runner must have run to return them;
    // only a refused prepare leaves calls empty.
    if (c.prepared) {
      ASSERT_FALSE(runner->calls.empty());
      // Running the package manager blocks until it ends, so it must not occupy the loop thread.
      EXPECT_NE(runner->runThread, loopThread);
    } else {
      EXPECT_TRUE(runner->calls.empty());
    }
  }

  // The tarball path calls neither callback, so null is passed for both.
  auto tarball = runUntilComplete(
      executor, update::install(executor, service(), download, UpdateInstallKind::linuxTarball,
                                nullptr, nullptr));
  EXPECT_TRUE(std::holds_alternative<UpdateInstallDownloaded>(tarball));
  EXPECT_TRUE(waitForBackgroundThreads(std::chrono::seconds(5)));
}

TEST(UpdateInstallKindTest, NamesAndPlatformKeys) {
  EXPECT_EQ(platformKey(UpdateInstallKind::linuxDeb), "linux-x64-deb");
  EXPECT_EQ(platformKey(UpdateInstallKind::linuxTarball), "linux-x64-tar");
  EXPECT_EQ(platformKey(UpdateInstallKind::unsupported), std::nullopt);
  EXPECT_EQ(toString(UpdateInstallKind::linuxDeb), "UpdateInstallKind.linuxDeb");
  EXPECT_EQ(toString(UpdateInstallKind::linuxTarball), "UpdateInstallKind.linuxTarball");
  EXPECT_EQ(toString(UpdateInstallKind::unsupported), "UpdateInstallKind.unsupported");
}

TEST(UpdateInstallKindTest, PackageInstallationIsRecognisedByItsResolvedFolder) {
  EXPECT_EQ(installKindForResolvedPath("/opt/corvadel/corvadel"), UpdateInstallKind::linuxDeb);
  EXPECT_EQ(installKindForResolvedPath("/opt/corvadel/bin/corvadel-host"), UpdateInstallKind::linuxDeb);
  // These are near misses: a sibling folder with the same beginning, the folder itself without a
  // trailing slash, another root, and the prefix in the middle of a path.
  for (const char* path : {"/opt/corvadel-old/corvadel", "/opt/corvadel", "/usr/bin/corvadel",
                           "/home/u/opt/corvadel/corvadel"}) {
    EXPECT_EQ(installKindForResolvedPath(path), UpdateInstallKind::linuxTarball) << path;
  }

  // Links are resolved first: a link whose name looks like a package
  // installation but points elsewhere is not one.
  TempDir temp;
  auto program = temp.path() / "corvadel";
  std::ofstream(program) << "#!/bin/sh\n";
  auto link = temp.path() / "link";
  std::filesystem::create_symlink(program, link);
  EXPECT_EQ(detectInstallKind(link), UpdateInstallKind::linuxTarball);
  EXPECT_EQ(detectInstallKind(temp.path() / "missing"), UpdateInstallKind::linuxTarball);
  EXPECT_EQ(detectInstallKind(), UpdateInstallKind::linuxTarball);  // this test program
}

TEST(SpawnProcessRunnerTest, RunsFromAnArgumentVectorAndReportsTheExitStatus) {
  SpawnProcessRunner runner;
  const std::string tricky = "a b; echo injected > /dev/null $(id) `id` \"'";
  // The word sh fills $0, so the two copies of tricky become $1 and $2. The script compares them
  // as plain text, and exit status 0 means they arrived equal.
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "test \"$1\" = \"$2\"", "sh", tricky, tricky}), 0);
  EXPECT_EQ(runner.run("sh", {"-c", "exit 3"}), 3);  // found on PATH
  // $$ is the shell's own process id, so the shell kills itself with signal 9 and run reports 137.
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "kill -9 $$"}), 128 + 9);
  EXPECT_THROW(runner.run("/nonexistent/corvadel-helper", {}), Error);
}

TEST(SpawnProcessRunnerTest, DetachedProgramRunsInASessionOfItsOwn) {
  TempDir temp;
  auto marker = temp.path() / "marker";
  SpawnProcessRunner runner;
  // Writes its session id and its process id: it leads its own session.
  runner.startDetached("/bin/sh", {"-c", "cut -d' ' -f6 /proc/$$/stat > \"$1.tmp\"; echo $$ >> \"$1.tmp\"; mv \"$1.tmp\" \"$1\"",
                                   "sh", marker.string()});
  // startDetached returns at once, so the test polls up to 200 times at 10 ms, about two seconds.
  // The script writes to a .tmp name and renames it at the end, so a marker that exists is already
  // complete.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::ifstream in(marker);
  long sid = 0, pid = 0;
  in >> sid >> pid;
  // A session's id is the process id of its leader, so equal numbers show that the shell leads its
  // session; the comparison with getsid(0) shows that this session is not the test's own.
  EXPECT_EQ(sid, pid);
  EXPECT_NE(getsid(0), sid);
  EXPECT_THROW(runner.startDetached("/nonexistent/corvadel-helper", {}), Error);
}

}  // namespace
}  // namespace corvadel::update
