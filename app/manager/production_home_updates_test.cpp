// Updates in a real Manager window: the banner above the notices and the
// update block in the settings screen's About section, driven with clicks,
// over scripted machinery and over the real update service against a
// loopback update server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/manager/production_home.h"
#include "app/onboarding/onboarding_state.h"
#include "app/shell/data_directory.h"
#include "app/shell/window_service.h"
#include "app/theme/bundled_fonts.h"
#include "app/update/update_tasks.h"
#include "core/support/ids.h"
#include "platform/application_quit.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/app/update_process_recorder.h"
#include "testing/core/fake_update_server.h"
#include "testing/core/files.h"
#include "testing/core/manifest_signer.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using platform::Engine;
using platform::WindowId;
using testing::FakeUpdateServer;
using testing::pumpFor;
using testing::pumpUntil;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace fs = std::filesystem;

constexpr const char* kStandInMemo = "memo:0123456789abcdef0123456789abcdef";

// Counts the requests to quit and lets the test process live on, so a test can tell no quit from
// exactly one.
struct RecordingQuit final : platform::ApplicationQuit {
  void quit() override { ++calls; }
  int calls = 0;
};

// The update machinery as a script whose download waits for the test: it
// reports a quarter, then three quarters once `step` is 1, and ends once it
// is 2.
struct SteppedUpdates {
  explicit SteppedUpdates(Executor& executor) : executor(executor) {}

  // The callbacks capture `this`, so the script has to outlive the calls made through the
  // operations it hands out.
  update::UpdateOperations operations() {
    update::UpdateOperations ops;
    ops.check = [this](std::int64_t, update::UpdateInstallKind) { return check(); };
    ops.download = [this](update::UpdateAsset asset, fs::path folder, update::UpdateProgress progress) {
      return download(std::move(asset), std::move(folder), std::move(progress));
    };
    // The two callbacks for saving memos and quitting are dropped: this script takes the road that
    // ends with a downloaded file and neither asks a memo nor quits.
    ops.install = [this](update::UpdateDownload file, update::UpdateInstallKind, std::function<Task<bool>()>,
                         std::function<Task<void>()>) { return install(std::move(file)); };
    return ops;
  }
  Task<std::optional<update::UpdateManifest>> check() {
    // Counted as the check starts, so a test can tell how many were made whatever they returned.
    ++checks;
    co_return offered;
  }
  Task<update::UpdateDownload> download(update::UpdateAsset asset, fs::path folder, update::UpdateProgress progress) {
    // One of four is the 25 % the tests look for, and the three of four reported further down is
    // the 75 %. The coroutine suspends between them, so the window can draw each state for as long
    // as the test leaves `step` alone.
    progress(1, 4);
    co_await waitUntil(executor, [this] { return step >= 1; });
    progress(3, 4);
    co_await waitUntil(executor, [this] { return step >= 2; });
    // No file is written: the result just joins the folder the caller chose with the asset's name,
    // which is enough to check the path shown to the user.
    co_return update::UpdateDownload{folder / asset.file, asset.sha256};
  }
  Task<update::UpdateInstallResult> install(update::UpdateDownload file) {
    co_return update::UpdateInstallDownloaded{file.file};
  }

  Executor& executor;
  // Left empty, it makes check() answer that there is no update; a test fills it before the check
  // it wants to succeed.
  std::optional<update::UpdateManifest> offered;
  int checks = 0;
  int step = 0;
};

// A Manager window whose update machinery the test chooses, and stand-ins
// for memo windows that answer "flushForQuit" with `memoSaves`.
class ManagerUpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    theme::registerBundledFonts();
    // Set before a window is opened, because entry() fetches the Manager's controller from its
    // engine and needs it to be there.
    windows.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<platform::WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
    });
    // Setup done and the tips seen: the page shows the banner, the shell and nothing between.
    fs::create_directories(temp.path() / "data");
    const std::vector<onboarding::OnboardingTip>& tips = onboarding::allOnboardingTips();
    // Goes to the data folder that the fixture's environment variable names, and has to be on disk
    // before the Manager opens and reads it.
    onboarding::writeOnboardingFile(
        temp.path() / "data" / "onboarding.json",
        onboarding::OnboardingState().copyWith(
            {.setupComplete = true, .dismissedTips = std::set<onboarding::OnboardingTip>(tips.begin(), tips.end())}));
    // The timers' checks stay out of the way; the settings' check still runs.
    preferences.setValue(preferences.value().copyWith({.checkForUpdates = false}));
  }

  Task<void> entry(Engine& engine) {
    if (engine.argument() != "manager") {
      engine.window().set_title("Stand-in memo");
      engine.window().set_default_size(240, 160);
      // The handler notes the method and reads memoSaves when the request comes, not when the
      // window is made, so a test can change the answer between two requests to the same window.
      engine.setRequestHandler([this](std::string method, Json) -> Task<Json> {
        memoRequests.push_back(method);
        co_return memoSaves;
      });
      co_return;
    }
    engine.get<platform::WindowController>().setPreventClose(true);
    engine.window().set_title("Corvadel Manager under test");
    engine.window().set_default_size(1000, 640);
    engine.provideBorrowed<platform::ApplicationQuit>(quits);
    app::ManagerHomeParameters parameters;
    parameters.preferences = &preferences;
    parameters.appearanceError = &appearanceError;
    parameters.memoWindowService = &memos;
    // The machinery and the install kind are handed over once, as the Manager is built, so a test
    // must set both before openManager().
    parameters.updates = updates;
    parameters.updateInstallKind = installKind;
    auto view = std::make_unique<ProductionHome>(engine, parameters);
    home = view.get();
    // The view is added by reference while the pointer still holds it, and only then moves into
    // the engine, which owns it from there on. `home` stays a plain pointer to it.
    engine.view().add(*view);
    engine.provide<ProductionHome>(std::move(view));
    co_return;
  }

  WindowId open(const std::string& argument) {
    const WindowId id = windows.createWindow(argument);
    runGlibUntilComplete(windows.show(id));
    Gtk::Window& window = windows.engine(id)->window();
    // A window without an X id yet counts as not viewable, so the server is not asked about id
    // zero.
    const auto viewable = [&] { return testing::xidOf(window) && testing::isViewable(testing::xidOf(window)); };
    // On a loaded display the window manager can take its time; ask once more before giving up.
    if (!pumpUntil(viewable, 10s)) {
      window.present();
      EXPECT_TRUE(pumpUntil(viewable, 10s)) << argument << " is not shown: "
                                             << testing::runCommand("xwininfo -id " +
                                                                    std::to_string(testing::xidOf(window)) + " 2>&1")
                                                    .output;
    }
    return id;
  }
  void openManager() {
    manager = open("manager");
    ASSERT_TRUE(home);
    // Clicks and measurements need a loaded page in an active window. Waiting for background
    // threads to end is best effort: its result is not checked, and the short pump after it lets
    // the layout come to rest.
    ASSERT_TRUE(pumpUntil([&] { return !home->state().loading; }, 10s));
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(testing::xidOf(window()))));
    pumpUntil([] { return backgroundThreadCount() == 0; });
    pumpFor(300ms);
  }
  // Needs a Manager that has been opened, since the optional is read without a test.
  Gtk::Window& window() { return windows.engine(*manager)->window(); }

  // What the user sees under `name`: a label's text or a button's label;
  // "<not shown>" when nothing of that name is on the screen.
  std::string shown(const std::string& name) {
    // Goes by mapped widgets, so a part that exists but is hidden or on another page reads as
    // "<not shown>". A button without label text gives an empty string, which keeps the two cases
    // apart.
    Gtk::Widget* found = testing::findMappedWidget(window(), name);
    if (!found) return "<not shown>";
    if (auto* label = dynamic_cast<Gtk::Label*>(found)) return label->get_text();
    if (auto* button = dynamic_cast<Gtk::Button*>(found)) {
      const std::vector<std::string> texts = testing::shownLabelTexts(*button);
      return texts.empty() ? "" : texts.front();
    }
    return "<no text>";
  }
  Gtk::Widget& part(const std::string& name) {
    Gtk::Widget* found = testing::findMappedWidget(window(), name);
    EXPECT_NE(found, nullptr) << name << " is not shown";
    // Falls back to the window when the part is missing: the failure is already recorded, and the
    // caller's reference stays usable for the rest of the test.
    return found ? *found : window();
  }
  void click(const std::string& name) {
    Gtk::Widget* found = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (found = testing::findMappedWidget(window(), name)) != nullptr; }))
        << name << " is not shown";
    // A page just shown may still be taking its place.
    pumpFor(200ms);
    // A pointer command that fails (a busy display) is tried again on the widget as it is then.
    ASSERT_TRUE(pumpUntil(
        [&] {
          // Looked up again on each try, because the page may have replaced the widget while the
          // loop was pumped and the earlier pointer could be stale.
          found = testing::findMappedWidget(window(), name);
          return found && testing::clickWidget(*found);
        },
        5s))
        << name << " could not be clicked";
  }
  // Compares the whole text and returns false at the limit, so callers can assert on it and print
  // what was shown instead.
  bool shows(const std::string& name, const std::string& text, std::chrono::milliseconds limit = 5s) {
    return pumpUntil([&] { return shown(name) == text; }, limit);
  }
  // The top edge of `widget` in the window.
  int topOf(Gtk::Widget& widget) {
    int x = 0, y = 0;
    EXPECT_TRUE(widget.translate_coordinates(window(), 0, 0, x, y));
    return y;
  }
  double barFraction(const std::string& name) {
    auto* bar = dynamic_cast<Gtk::ProgressBar*>(testing::findMappedWidget(window(), name));
    // -1 lies outside a progress bar's range of 0 to 1, so a missing bar cannot pass for one that
    // stands at zero.
    return bar ? bar->get_fraction() : -1;
  }
  // Starts from the home page, where the settings button is, so a test that has been in the
  // settings calls back() first.
  void openAbout() {
    click("manager-open-settings");
    ASSERT_TRUE(pumpUntil([&] { return home->topPage() == "settings"; }));
    click("settings-nav-about");
    ASSERT_TRUE(pumpUntil([&] { return testing::findMappedWidget(window(), "update-about") != nullptr; }));
  }
  void back() {
    click("settings-back");
    ASSERT_TRUE(pumpUntil([&] { return home->topPage() == "home"; }));
  }
  void picture(const std::string& name) {
    pumpFor(200ms);
    EXPECT_TRUE(testing::savePng(window(), testing::artefactFolder("manager-updates") / (name + ".png")));
  }

  // Declared first because the environment members below build their values from its path. Members
  // are destroyed in reverse, so the variables are restored before the folder goes.
  testing::TempDir temp;
  testing::ScopedEnv dataDir{app::kDataDirVariable, (temp.path() / "data").string()};
  // Downloads go to this user's private cache folder.
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (temp.path() / "cache").string()};
  // Keeps requests to the loopback server away from a proxy set on the machine; both spellings are
  // set because programs differ in which one they read.
  testing::ScopedEnv noProxy{"NO_PROXY", "127.0.0.1"};
  testing::ScopedEnv noProxyLower{"no_proxy", "127.0.0.1"};
  app::PreferencesNotifier preferences{settings::AppearancePreferences::defaults()};
  app::AppearanceErrorNotifier appearanceError{std::nullopt};
  RecordingQuit quits;
  // Empty unless a test sets it, and read when the Manager window is built.
  std::optional<update::UpdateOperations> updates;
  update::UpdateInstallKind installKind = update::UpdateInstallKind::linuxTarball;
  Json memoSaves = true;
  std::vector<std::string> memoRequests;
  ProductionHome* home = nullptr;
  std::optional<WindowId> manager;
  // The executor comes before the window service that uses it, and that before the memo service,
  // so each is destroyed ahead of what it refers to.
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
  app::DesktopMemoWindowService memos{windows, 3s};
};

update::UpdateManifest scriptedOffer() {
  // The script neither fetches nor verifies, so the address, size and digest just fill their
  // fields; the file name matters, as it ends up in the path shown after the download.
  update::UpdateAsset asset{"corvadel-0.1.49-linux-x64.tar.gz", "https://updates.test/c.tar.gz", 4, "00"};
  return update::UpdateManifest{"0.1.49", 69, "Notes", {{"linux-x64-tar", asset}}};
}

TEST_F(ManagerUpdateWindowTest, PlacedBannerAndAboutSectionFollowTheUpdateState) {
  // The operations point back into this object, so it is made before them and stays in place while
  // the window uses them.
  SteppedUpdates script(executor);
  script.offered = scriptedOffer();
  updates = script.operations();
  openManager();
  EXPECT_EQ(testing::findMappedWidget(window(), "update-banner"), nullptr) << "nothing offered yet";

  openAbout();
  // Until a check has been made the section has no status line at all, not an empty one.
  EXPECT_EQ(shown("update-about-status"), "<not shown>");
  click("update-about-check");
  ASSERT_TRUE(shows("update-about-status", "Corvadel 0.1.49 is available."));
  EXPECT_EQ(shown("update-about-install"), "Update to 0.1.49");
  EXPECT_EQ(script.checks, 1) << "a manual check runs with the automatic ones off";
  back();

  // The banner sits above the notices and the shell, and Later takes its room.
  ASSERT_TRUE(shows("update-banner-text", "Corvadel 0.1.49 is available."));
  pumpFor(300ms);
  Gtk::Widget& titleBar = part("manager-title-bar");
  // The body begins where the title bar ends: a bar at 0 with a height of 40 gives a bodyTop of
  // 40.
  const int bodyTop = topOf(titleBar) + titleBar.get_allocated_height();
  Gtk::Widget& banner = part("update-banner");
  const int bannerHeight = banner.get_allocated_height();
  EXPECT_EQ(topOf(banner), bodyTop) << "right under the title bar";
  EXPECT_GT(bannerHeight, 30);
  // Here the notices tell that the saved sign-in is unavailable (no keyring).
  Gtk::Widget& notices = part("manager-notices");
  const int noticesTop = topOf(notices);
  // At least, not exactly, the banner's lower edge, so a margin between the two is allowed.
  EXPECT_GE(noticesTop, bodyTop + bannerHeight) << "the notices below the banner";
  const int shellTop = topOf(home->screen().shell());
  EXPECT_GT(shellTop, noticesTop);
  picture("manager-update-banner-offer");
  click("update-banner-later");
  ASSERT_TRUE(pumpUntil([&] { return testing::findMappedWidget(window(), "update-banner") == nullptr; }));
  pumpFor(300ms);
  // The parts below must move up by exactly the banner's height: with notices at 120 and a banner
  // of 50 they end at 70. A gap left behind by the hidden banner would fail here.
  EXPECT_EQ(topOf(notices), noticesTop - bannerHeight) << "Later takes the banner's room";
  EXPECT_EQ(topOf(home->screen().shell()), shellTop - bannerHeight);
  picture("manager-update-banner-later");

  // An install from the about section while the banner is dismissed.
  openAbout();
  EXPECT_EQ(shown("update-about-status"), "Corvadel 0.1.49 is available.") << "Later hides only the banner";
  click("update-about-install");
  ASSERT_TRUE(shows("update-about-status", "Downloading 0.1.49\u2026 25 %"));
  EXPECT_DOUBLE_EQ(barFraction("update-about-progress"), 0.25);
  EXPECT_FALSE(part("update-about-check").get_sensitive());
  EXPECT_FALSE(part("update-about-install").get_sensitive());
  // Lets the download past its first wait; the window learns of it through the progress callback
  // while shows() pumps the loop.
  script.step = 1;
  ASSERT_TRUE(shows("update-about-status", "Downloading 0.1.49\u2026 75 %"));
  EXPECT_DOUBLE_EQ(barFraction("update-about-progress"), 0.75);
  picture("manager-settings-about-downloading");
  back();
  ASSERT_TRUE(shows("update-banner-text", "Downloading Corvadel 0.1.49\u2026 75 %"))
      << "a running download shows the banner again";
  EXPECT_DOUBLE_EQ(barFraction("update-banner-progress"), 0.75);
  EXPECT_EQ(testing::findMappedWidget(window(), "update-banner-install"), nullptr) << "no buttons while busy";
  picture("manager-update-banner-downloading");

  script.step = 2;
  // The folder is chosen by the Manager from XDG_CACHE_HOME and the script adds the file name.
  // Nothing is stored there in this test, so just the text is compared.
  const fs::path file = temp.path() / "cache" / "corvadel" / "updates" / "corvadel-0.1.49-linux-x64.tar.gz";
  ASSERT_TRUE(pumpUntil([&] { return testing::findMappedWidget(window(), "update-banner") == nullptr; }))
      << "dismissed again once the download has ended";
  openAbout();
  EXPECT_EQ(shown("update-about-status"), "Downloaded " + file.string() + ". Unpack it over your Corvadel folder.");
  EXPECT_EQ(testing::findMappedWidget(window(), "update-about-progress"), nullptr);
  EXPECT_TRUE(part("update-about-install").get_sensitive()) << "the update stays available";
  picture("manager-settings-about-downloaded");
}

// The real update service of this build's code against an update server on
// loopback that serves a manifest signed with a key made for the test.
class ManagerLoopbackUpdateTest : public ManagerUpdateWindowTest {
 protected:
  // Blanks at the front, a newline at the end, a tag and an entity: the dialog is expected to trim
  // the ends and leave the tag and the entity as they are.
  static constexpr const char* kNotes = "  <b>Faster</b> sync &amp; fewer clicks.\n";

  // Offers `bytes` as the release file `file` under `platformKey`; with
  // `paced` the file arrives in small pieces, so the download takes a while.
  void offer(const std::string& platformKey, const std::string& file, const std::string& bytes, bool paced) {
    // The same path goes into the manifest's address and into the server's table, so the download
    // finds what was offered. The size and digest are taken from the same bytes that are served.
    const std::string path = std::string(FakeUpdateServer::kReleasePath) + "v0.1.49/" + file;
    nlohmann::ordered_json asset = {
        {"file", file}, {"url", server.url(path)}, {"size", bytes.size()}, {"sha256", sha256Hex(bytes)}};
    nlohmann::ordered_json payload = {{"schema", 1},   {"version", "0.1.49"}, {"build", 69},
                                      {"notes", kNotes}, {"platforms", {{platformKey, asset}}}};
    testing::UpdateServerReply manifest;
    // The payload is turned into text once and that text is signed; a later change to the JSON
    // would not be covered by the signature.
    manifest.body = signer.envelope(payload.dump());
    server.serve(FakeUpdateServer::kManifestPath, manifest);
    testing::UpdateServerReply release;
    release.body = bytes;
    if (paced) {
      // 4096 bytes every 80 ms: a file of 80 KiB takes 20 pieces, about 1.6 seconds, long enough
      // for a test to see the bar part way.
      release.paceBytes = 4096;
      release.paceDelay = 80ms;
    }
    server.serve(path, release);
    // The service gets the public half of the key that signed the manifest, and the runner is
    // shared so that the test can read which programs would have been started. Assigning `updates`
    // has to come before openManager(), like the other settings.
    update::UpdateEndpoints endpoints{server.url(FakeUpdateServer::kManifestPath), signer.publicKeyBase64(),
                                      server.url(FakeUpdateServer::kReleasePath)};
    updates = update::UpdateOperations::of(executor, update::UpdateService(endpoints, {}, runner));
  }

  // A gzip tarball of a Corvadel folder whose program does not compress, so
  // that it takes some twenty pieces to arrive.
  std::string tarball() {
    const fs::path folder = temp.path() / "release" / "corvadel";
    fs::create_directories(folder);
    std::string program(80 * 1024, '\0');
    // A fixed, nonzero start gives the same bytes on each run. From zero the shifts and xors below
    // would yield nothing but zeros, which gzip would shrink to a file too small to watch
    // arriving.
    std::uint32_t seed = 2463534242u;
    for (char& byte : program) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      byte = static_cast<char>(seed & 0xff);
    }
    testing::writeAll(folder / "corvadel", program);
    const fs::path out = temp.path() / "release.tar.gz";
    // With -C the archive's entries begin at "corvadel" and do not carry the temporary folder's
    // path.
    const testing::CommandResult made = testing::runCommand("tar -czf '" + out.string() + "' -C '" +
                                                            (temp.path() / "release").string() + "' corvadel");
    EXPECT_EQ(made.status, 0);
    return testing::readAll(out);
  }

  void checkFromSettings() {
    openAbout();
    click("update-about-check");
    ASSERT_TRUE(shows("update-about-status", "Corvadel 0.1.49 is available.", 15s)) << shown("update-about-status");
  }

  // Dialogs are windows of their own, so searching the Manager's window would miss them. Unmapped
  // ones are passed over, and null means that none is on the screen.
  Gtk::Window* shownDialog(const std::string& name) {
    for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
      if (top->get_name() == name && top->get_mapped()) return top;
    }
    return nullptr;
  }

  // Follows from the XDG_CACHE_HOME the fixture sets, so downloads stay inside the test's
  // temporary folder.
  fs::path downloads() const { return temp.path() / "cache" / "corvadel" / "updates"; }

  FakeUpdateServer server;
  testing::ManifestSigner signer;
  std::shared_ptr<testing::RecordingUpdateRunner> runner = std::make_shared<testing::RecordingUpdateRunner>();
};

TEST_F(ManagerLoopbackUpdateTest, TarballUpdateEndsDownloadedInThePrivateFolder) {
  const std::string file = "corvadel-0.1.49-linux-x64.tar.gz";
  const std::string bytes = tarball();
  offer("linux-x64-tar", file, bytes, true);
  openManager();
  checkFromSettings();
  picture("manager-settings-about-offer");
  back();
  ASSERT_TRUE(shows("update-banner-text", "Corvadel 0.1.49 is available."));

  // The release notes are plain text: markup shows as written.
  click("update-banner-notes");
  Gtk::Window* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (dialog = shownDialog("review-dialog")) != nullptr; }));
  pumpFor(300ms);
  EXPECT_EQ(dialog->get_title(), "What's new in 0.1.49");
  auto* notes = dynamic_cast<Gtk::Label*>(testing::findMappedWidget(*dialog, "review-paragraph-0"));
  ASSERT_NE(notes, nullptr);
  // The layout holds the text after markup has been parsed. Had the notes been taken as markup,
  // the tags would be missing here and "&amp;" would read "&".
  EXPECT_EQ(notes->get_layout()->get_text(), "<b>Faster</b> sync &amp; fewer clicks.");
  EXPECT_TRUE(testing::saveScreenPng(*dialog, testing::artefactFolder("manager-updates") / "manager-release-notes.png"));
  ASSERT_TRUE(testing::clickWidget(*testing::findMappedWidget(*dialog, "review-button-0")));  // Close
  ASSERT_TRUE(pumpUntil([&] { return shownDialog("review-dialog") == nullptr; }));

  click("update-banner-install");
  // Some share of the file has arrived: the text above the bar says how much.
  std::string during;
  double fraction = 0;
  ASSERT_TRUE(pumpUntil(
      [&] {
        // Text and bar are read in the same round, so both describe the same moment. At about 1.6
        // seconds for the file, the range from 0.1 to 0.9 stays open for roughly 1.3 seconds.
        during = shown("update-banner-text");
        fraction = barFraction("update-banner-progress");
        return fraction > 0.1 && fraction < 0.9;
      },
      15s))
      << during;
  EXPECT_THAT(during, StartsWith("Downloading Corvadel 0.1.49\u2026 "));
  // The prefix is cut off by its length in bytes, in which the ellipsis counts as three, and stoi
  // stops at the blank: "45 %" gives 45.
  const int percent = std::stoi(during.substr(std::string("Downloading Corvadel 0.1.49\u2026 ").size()));
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 100);
  EXPECT_EQ(during.substr(during.size() - 2), " %");
  pumpFor(100ms);
  EXPECT_LT(topOf(part("update-banner-text")), topOf(part("update-banner-progress"))) << "the text stands above the bar";
  picture("manager-update-banner-downloading-loopback");

  const fs::path saved = downloads() / file;
  ASSERT_TRUE(shows("update-banner-text", "Downloaded " + saved.string() + ". Unpack it over your Corvadel folder.", 20s))
      << shown("update-banner-text");
  picture("manager-update-banner-downloaded");
  EXPECT_EQ(testing::readAll(saved), bytes);
  // The name with ".part" must not be left beside the finished file.
  EXPECT_FALSE(fs::exists(saved.string() + ".part"));
  struct stat info {};
  ASSERT_EQ(::stat(downloads().c_str(), &info), 0);
  // The mask drops the file type bits from the mode and leaves the permissions, which must be the
  // owner's alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "only this user reaches the downloads";
  // The whole list is compared, so opening the folder must be the one program started.
  EXPECT_THAT(runner->calls, ElementsAre("detached xdg-open [" + downloads().string() + "]"));
  EXPECT_EQ(quits.calls, 0) << "nothing quits on the tarball road";
  EXPECT_TRUE(memoRequests.empty()) << "and no memo is asked to save";
  EXPECT_TRUE(part("update-banner-install").get_sensitive());
}

TEST_F(ManagerLoopbackUpdateTest, PackageRoadStartsNothingWhileAnOpenMemoCannotSave) {
  // Has to match the platform key offered below, and to be set before the Manager is built.
  installKind = update::UpdateInstallKind::linuxDeb;
  const std::string file = "corvadel_0.1.49_amd64.deb";
  // Plain text will do: the size and digest are computed from it, and the recorder notes the
  // package command without running it.
  const std::string bytes = "a Debian package of Corvadel 0.1.49";
  offer("linux-x64-deb", file, bytes, false);
  memoSaves = false;
  open(kStandInMemo);
  openManager();
  checkFromSettings();
  back();

  click("update-banner-install");
  ASSERT_TRUE(shows("update-banner-text", "An open memo has unsaved changes. Save it and try again.", 15s))
      << shown("update-banner-text");
  // The memo is asked once, and its refusal stops the road before the runner is used, which the
  // next check confirms.
  EXPECT_THAT(memoRequests, ElementsAre("flushForQuit"));
  EXPECT_TRUE(runner->calls.empty()) << "pkexec never started";
  EXPECT_EQ(quits.calls, 0);
  EXPECT_TRUE(part("update-banner-install").get_sensitive()) << "the update stays available";
  EXPECT_EQ(testing::readAll(downloads() / file), bytes) << "the verified file stays";
  picture("manager-update-banner-unsaved-memo");

  // Once the memo saves, the same button installs through the package manager and quits.
  memoSaves = true;
  click("update-banner-install");
  ASSERT_TRUE(pumpUntil([&] { return quits.calls == 1; }, 15s));
  // The order counts: first the package manager is run to install the file, then a detached shell
  // is started that waits two seconds before it starts the program again, leaving the quitting one
  // time to end. Both are recorded here, not carried out.
  EXPECT_THAT(runner->calls,
              ElementsAre("run /usr/bin/pkexec [/usr/bin/apt-get] [install] [-y] [" + (downloads() / file).string() + "]",
                          "detached /bin/sh [-c] [sleep 2; exec /usr/bin/corvadel]"));
  // The second install asks the memo again and does not rely on the earlier answer.
  EXPECT_THAT(memoRequests, ElementsAre("flushForQuit", "flushForQuit"));
}

}  // namespace
}  // namespace corvadel::manager
