/*
 * Drives the home state's update flow, from a check through the offer to the download and install,
 * against a scripted backend in virtual time. The tests build a state from the fixture's services,
 * queue answers in the script, start a coroutine and advance the clock. What the user would see is
 * then read back through updateState, bannerModel and aboutModel. The script's delays, 1 s for a
 * check and twice 5 s for a download, set how far each test has to advance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "app/manager/production_home_state.h"
#include "app/shell/change_notifier.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/app/manager_sync_fixture.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using update::UpdateManifest;

// The asset takes its file name before version is moved into the manifest; the other way round it
// would be named after a moved-from string. The 8 matches the total that the scripted download
// reports.
UpdateManifest offer(std::string version, std::int64_t build) {
  update::UpdateAsset asset{"corvadel-" + version + ".tar.gz", "https://updates.test/c.tar.gz", 8, "00"};
  return UpdateManifest{std::move(version), build, "Notes", {{"linux-x64-tar", asset}}};
}

// The update machinery as a script: checks answer from a queue (a throw
// where the entry is an error), a download takes 10 s of virtual time and
// reports half way, an install answers the scripted result.
class ScriptedUpdates {
 public:
  explicit ScriptedUpdates(Executor& executor) : executor_(executor) {}

  // One reply to a check. An error wins over a manifest, and with neither the check finds nothing,
  // so {} in a queue means no update.
  struct Answer {
    std::optional<UpdateManifest> manifest{};
    std::optional<std::string> error{};
  };
  std::deque<Answer> checks;
  int checkCount = 0;
  std::optional<std::string> downloadError;
  update::UpdateInstallResult installResult = update::UpdateInstallStarted{};
  // Filled when a download starts, so downloads that fail later are in it too.
  std::vector<std::filesystem::path> downloadFolders;
  // Counts the installs reached; a failed download never gets here.
  int installs = 0;

  // The callbacks capture this, so the script must outlive any state that holds them. It does: the
  // script is a fixture member and the states are locals of the tests.
  update::UpdateOperations operations() {
    update::UpdateOperations ops;
    ops.check = [this](std::int64_t build, update::UpdateInstallKind kind) { return check(build, kind); };
    ops.download = [this](update::UpdateAsset asset, std::filesystem::path folder, update::UpdateProgress progress) {
      return download(std::move(asset), std::move(folder), std::move(progress));
    };
    // The install kind and both callbacks are ignored: installResult alone decides the outcome.
    ops.install = [this](update::UpdateDownload file, update::UpdateInstallKind, std::function<Task<bool>()>,
                         std::function<Task<void>()>) { return install(std::move(file)); };
    return ops;
  }

 private:
  Task<std::optional<UpdateManifest>> check(std::int64_t build, update::UpdateInstallKind kind) {
    EXPECT_EQ(build, app::releaseBuildNumber);
    EXPECT_EQ(kind, update::UpdateInstallKind::linuxTarball);
    // Counted before the delay, so a check still under way and one that throws count as well.
    ++checkCount;
    co_await delay(executor_, 1s);
    // Tests that only count checks can leave the queue empty.
    if (checks.empty()) co_return std::nullopt;
    // Copied, because pop_front destroys the element that front refers to.
    Answer answer = checks.front();
    checks.pop_front();
    if (answer.error) throw std::runtime_error(*answer.error);
    co_return answer.manifest;
  }
  Task<update::UpdateDownload> download(update::UpdateAsset asset, std::filesystem::path folder,
                                        update::UpdateProgress progress) {
    downloadFolders.push_back(folder);
    co_await delay(executor_, 5s);
    // 4 of 8 is the progress of 0.5 that the tests read after 5 s.
    progress(4, 8);
    co_await delay(executor_, 5s);
    // Thrown at the very end of the 10 s, after the half-way report, so a test must advance just
    // as far for a failure as for a success.
    if (downloadError) throw StateError(*downloadError);
    progress(8, 8);
    // No file is written; the path and the checksum are simply passed on to the install.
    co_return update::UpdateDownload{folder / asset.file, asset.sha256};
  }
  // Has no delay, so the result arrives in the same advance that ends the download.
  Task<update::UpdateInstallResult> install(update::UpdateDownload) {
    ++installs;
    co_return installResult;
  }

  Executor& executor_;
};

class UpdateOrchestrationTest : public testing::ManagerSyncFixture {
 protected:
  // The services point into the fixture, so the state must be destroyed before it. The default
  // build string equals the number the scripted check expects; another one, such as "68-dev",
  // serves to turn updates off.
  std::unique_ptr<ProductionHomeState> makeUpdating(std::string releaseBuild = std::to_string(app::releaseBuildNumber)) {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.secrets = &secrets;
    services.dialogs = &dialogs;
    services.appearance = &appearance;
    services.updates = updates.operations();
    services.installKind = update::UpdateInstallKind::linuxTarball;
    services.releaseBuild = std::move(releaseBuild);
    services.updateDownloads = temp.path() / "downloads";
    return std::make_unique<ProductionHomeState>(std::move(services));
  }
  // Advances by exactly the scripted delay, so an accepted check has finished on return. If the
  // state drops the check, the second passes all the same.
  void check(ProductionHomeState& state, bool manual) {
    spawn(executor, state._checkForUpdates(manual));
    advance(1s);
  }
  void setCheckPreference(bool on) {
    appearance.setValue(appearance.value().copyWith({.checkForUpdates = on}));
  }
  static std::optional<std::string> message(const ProductionHomeState& state) { return state.updateState.value().message; }

  ScriptedUpdates updates{executor};
  testing::ManagerScriptedDialogs dialogs;
  app::ChangeNotifier<settings::AppearancePreferences> appearance{settings::AppearancePreferences::defaults()};
};

TEST_F(UpdateOrchestrationTest, ChecksThatFindNothing) {
  auto state = makeUpdating();
  updates.checks = {{offer("0.1.49", 69)}, {}, {}};
  check(*state, false);
  ASSERT_TRUE(state->updateState.value().available);
  check(*state, true);
  EXPECT_FALSE(state->updateState.value().available) << "an earlier offer disappears";
  EXPECT_EQ(message(*state), "Corvadel is up to date.");
  EXPECT_EQ(update::aboutModel(state->updateState.value(), true).status, "Corvadel is up to date.");
  check(*state, false);
  EXPECT_EQ(message(*state), std::nullopt) << "an automatic check clears the message";
  EXPECT_FALSE(state->updateState.value().checking);
}

TEST_F(UpdateOrchestrationTest, LaterHoldsForTheSameBuildOnly) {
  auto state = makeUpdating();
  updates.checks = {{offer("0.1.49", 69)}, {offer("0.1.49", 69)}, {offer("0.1.50", 70)}};
  check(*state, false);
  EXPECT_TRUE(update::bannerModel(state->updateState.value()).visible);
  // Sets the flag directly in the state, with no button involved.
  state->updateState.setValue(state->updateState.value().copyWith({.dismissed = true}));
  check(*state, false);
  EXPECT_FALSE(update::bannerModel(state->updateState.value()).visible) << "the same build stays hidden";
  check(*state, false);
  EXPECT_TRUE(update::bannerModel(state->updateState.value()).visible) << "a higher build shows again";
  EXPECT_EQ(update::bannerModel(state->updateState.value()).text, "Corvadel 0.1.50 is available.");
}

TEST_F(UpdateOrchestrationTest, FailedChecks) {
  auto state = makeUpdating();
  // The same error is queued twice, once for an automatic and once for a manual check: only the
  // manual one may show it.
  updates.checks = {{offer("0.1.49", 69)}, {std::nullopt, "no route"}, {std::nullopt, "no route"}};
  check(*state, false);
  check(*state, false);
  EXPECT_EQ(message(*state), std::nullopt) << "a failed automatic check shows nothing";
  EXPECT_TRUE(state->updateState.value().available);
  check(*state, true);
  const std::string expected = "Could not check for updates: no route";
  EXPECT_EQ(update::aboutModel(state->updateState.value(), true).status, expected);
  EXPECT_EQ(update::bannerModel(state->updateState.value()).text, expected);
  EXPECT_EQ(state->updateState.value().available->build, 69) << "the offer stays";
}

TEST_F(UpdateOrchestrationTest, NoCheckRunsDuringADownloadOrAnotherCheck) {
  auto state = makeUpdating();
  updates.checks = {{offer("0.1.49", 69)}};
  check(*state, false);
  // The first check used up its answer. This one keeps the offer alive, which the install below
  // needs.
  updates.checks = {{offer("0.1.49", 69)}};
  // Both start before any time passes, so the second meets the first still waiting in its delay.
  spawn(executor, state->_checkForUpdates(true));
  spawn(executor, state->_checkForUpdates(true));
  advance(1s);
  EXPECT_EQ(updates.checkCount, 2) << "the second of two at once was dropped";
  spawn(executor, state->_installUpdate());
  advance(5s);
  EXPECT_EQ(state->updateState.value().progress, 0.5);
  // Asked for 5 s into the download, which has 5 s to go.
  spawn(executor, state->_checkForUpdates(true));
  advance(1s);
  EXPECT_EQ(updates.checkCount, 2);
  // Now 11 s after the install began, past the end of the 10 s download, so the progress is gone.
  advance(5s);
  EXPECT_FALSE(state->updateState.value().progress);
}

TEST_F(UpdateOrchestrationTest, EachInstallResultsText) {
  const auto folder = temp.path() / "downloads";
  // One outcome and the text it must show. Where downloadError is set the result plays no part,
  // since the install is not reached.
  struct Case {
    update::UpdateInstallResult result;
    std::optional<std::string> downloadError;
    std::string message;
  };
  const std::vector<Case> cases = {
      {update::UpdateInstallStarted{}, std::nullopt, "Installing Corvadel 0.1.49\u2026"},
      {update::UpdateInstallDownloaded{folder / "corvadel-0.1.49.tar.gz"}, std::nullopt,
       "Downloaded " + (folder / "corvadel-0.1.49.tar.gz").string() + ". Unpack it over your Corvadel folder."},
      {update::UpdateInstallFailed{"An open memo has unsaved changes. Save it and try again."}, std::nullopt,
       "An open memo has unsaved changes. Save it and try again."},
      {update::UpdateInstallStarted{}, "Disk full", "Update failed: Bad state: Disk full"},
  };
  for (const Case& c : cases) {
    // A new state for each case keeps messages and offers apart, while the script and its counters
    // run on through all four.
    auto state = makeUpdating();
    updates.checks = {{offer("0.1.49", 69)}};
    updates.installResult = c.result;
    updates.downloadError = c.downloadError;
    check(*state, false);
    spawn(executor, state->_installUpdate());
    advance(10s);
    EXPECT_EQ(message(*state), c.message);
    EXPECT_FALSE(state->updateState.value().progress);
    EXPECT_TRUE(state->updateState.value().available) << "the user can try again";
    EXPECT_EQ(update::bannerModel(state->updateState.value()).text, c.message);
  }
  // Four downloads but three installs: "Disk full" ends the last case before its install.
  EXPECT_EQ(updates.installs, 3);
  EXPECT_THAT(updates.downloadFolders, ::testing::Each(folder));
}

TEST_F(UpdateOrchestrationTest, TheScheduleRunsAt20SecondsAndThenDaily) {
  auto state = makeUpdating();
  start(*state);
  advance(19s);
  EXPECT_EQ(updates.checkCount, 0);
  advance(1s);
  EXPECT_EQ(updates.checkCount, 1);
  advance(1s);
  // 21 s have passed since the start, so this stops at 86,399 s, one second short of the daily
  // check.
  advance(86'400s - 22s);
  EXPECT_EQ(updates.checkCount, 1);
  advance(1s);
  EXPECT_EQ(updates.checkCount, 2) << "the daily check counts from the scheduling";
  EXPECT_TRUE(state->updateCheckTimer);
  state->dispose();
  EXPECT_FALSE(state->updateCheckTimer);
}

TEST_F(UpdateOrchestrationTest, WithThePreferenceOffOnlyTheManualCheckRuns) {
  setCheckPreference(false);
  auto state = makeUpdating();
  start(*state);
  // Passes the first scheduled check at 20 s; the next line passes the daily one at 86,400 s.
  advance(21s);
  advance(86'400s);
  EXPECT_EQ(updates.checkCount, 0);
  check(*state, true);
  EXPECT_EQ(updates.checkCount, 1);
  EXPECT_EQ(message(*state), "Corvadel is up to date.");
  setCheckPreference(true);
  // The clock stands at 86,422 s, so this advance crosses the next daily tick at 172,800 s.
  advance(86'400s);
  EXPECT_EQ(updates.checkCount, 2) << "the timers were silenced, not stopped";
}

TEST_F(UpdateOrchestrationTest, NoReleaseBuildNoChecks) {
  auto state = makeUpdating("68-dev");
  EXPECT_FALSE(state->_updatesSupported());
  start(*state);
  advance(21s);
  check(*state, true);
  EXPECT_EQ(updates.checkCount, 0);
  EXPECT_FALSE(state->updateCheckTimer);
  EXPECT_EQ(update::aboutModel(state->updateState.value(), false).status,
            "Updates are available in release builds only.");
}

TEST_F(UpdateOrchestrationTest, AnInstallWhileTheBannerIsDismissedShowsItsProgress) {
  auto state = makeUpdating();
  updates.checks = {{offer("0.1.49", 69)}};
  updates.installResult = update::UpdateInstallFailed{"nope"};
  check(*state, false);
  state->updateState.setValue(state->updateState.value().copyWith({.dismissed = true}));
  EXPECT_FALSE(update::bannerModel(state->updateState.value()).visible);
  spawn(executor, state->_installUpdate());
  advance(5s);
  // The dismissed flag is still set here: running progress overrides it, and the failure message
  // afterwards does not.
  const update::UpdateBannerModel during = update::bannerModel(state->updateState.value());
  EXPECT_TRUE(during.visible);
  EXPECT_EQ(during.progressText, "Downloading Corvadel 0.1.49\u2026 50 %");
  advance(5s);
  EXPECT_FALSE(update::bannerModel(state->updateState.value()).visible) << "hidden again once it ends";
}

TEST_F(UpdateOrchestrationTest, ReleaseNotesDialog) {
  auto state = makeUpdating();
  run(state->_showUpdateNotes());
  EXPECT_TRUE(dialogs.reviews.empty()) << "nothing available, no dialog";
  UpdateManifest manifest = offer("0.1.49", 69);
  // The dialog must trim the white space around the notes and show the tags as plain text.
  manifest.notes = "  \n<b>Faster</b> sync\n ";
  updates.checks = {{manifest}};
  check(*state, false);
  // Answers for two dialogs in turn: the first is closed, the second chooses the install. The call
  // made before there was an offer opened none.
  dialogs.reviewAnswers = {std::nullopt, std::string("install")};
  run(state->_showUpdateNotes());
  ASSERT_EQ(dialogs.reviews.size(), 1u);
  const ManagerReview& shown = dialogs.reviews[0];
  EXPECT_EQ(shown.title, "What's new in 0.1.49");
  EXPECT_EQ(shown.width, 520);
  ASSERT_EQ(shown.paragraphs.size(), 1u);
  EXPECT_EQ(shown.paragraphs[0].text, "<b>Faster</b> sync");
  ASSERT_EQ(shown.buttons.size(), 2u);
  EXPECT_EQ(shown.buttons[0].label, "Close");
  EXPECT_EQ(shown.buttons[1].label, "Update now");
  EXPECT_EQ(updates.downloadFolders.size(), 0u) << "Close installs nothing";
  spawn(executor, state->_showUpdateNotes());
  // Covers the whole download; the install follows without delay.
  advance(10s);
  EXPECT_EQ(updates.installs, 1) << "Update now installs";
}

}  // namespace
}  // namespace corvadel::manager
