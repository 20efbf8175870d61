// Two devices, one account: two data directories, each with its own run of
// the program, signed in through the Manager's "Sign in to sync" dialog to a
// sync server on loopback; a memo written on one appears on the other after
// a sync.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/core/fake_sync_server.h"
#include "testing/e2e/journey_steps.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::e2e {
namespace {

using Role = JourneyWindowRole;
using Journey = JourneySteps;

constexpr const char* kUser = "ada";
constexpr const char* kPassword = "two d3vices";

// In the Manager (1000 x 720): the rail's Settings, the settings page's
// "Sync & accounts" and, signed out, its "Sign in to sync"; the page's Back.
constexpr int kSettingsX = 75, kSettingsY = 666;
constexpr int kSyncSectionX = 92, kSyncSectionY = 227;
constexpr int kSignInX = 445, kSignInY = 236;
constexpr int kBackX = 26, kBackY = 23;

// One device: a data directory and home of its own and a run of the program on it.
struct Device {
  std::string name;
  std::filesystem::path data;
  std::unique_ptr<CorvadelRun> run;
  unsigned long manager = 0;
  StoreReader store() const { return StoreReader(data / "notes.db"); }
};

// The first stored note whose text is `text`.
std::optional<StoredNote> noteWithText(const StoreReader& store, const std::string& text) {
  for (StoredNote& stored : store.notes()) {
    if (stored.text() == text) return std::move(stored);
  }
  return std::nullopt;
}

// A session bus of the two devices' own, with no services to start. On the
// test run's bus a keyring write starts the desktop keyring, which asks for a
// new keyring's password in a prompt that never maps here, so the sign-in
// would wait on it for good; without a keyring the sign-in holds for the
// run, as a locked keyring's does.
class KeyringlessBus {
 public:
  explicit KeyringlessBus(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    const auto started = testing::runCommand("timeout 10 dbus-daemon --config-file=" + config.string() +
                                             " --fork --print-address=1 --print-pid=1");
    std::istringstream lines(started.output);
    std::getline(lines, address_);
    lines >> pid_;
  }
  ~KeyringlessBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

class TwoDevicesJourney : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    server.addUser(kUser, kPassword);
    bus_ = std::make_unique<KeyringlessBus>(others_.path());
    ASSERT_FALSE(bus_->address().empty()) << "no bus of the devices' own";
    const char* shared = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    sharedBus_ = shared ? shared : "";
    // The runs take the test's environment.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override {
    setenv("DBUS_SESSION_BUS_ADDRESS", sharedBus_.c_str(), 1);
    Journey::TearDown();
  }

  // Starts the program on a store that already exists, so that it opens on
  // the empty Manager rather than the first-run screen.
  void startDevice(Device& device, const std::filesystem::path& data) {
    device.data = data;
    std::filesystem::create_directories(data);
    generateNotes(data / "notes.db", {});
    const std::filesystem::path home = others_ / (device.name + "-home");
    std::filesystem::create_directories(home / "Documents");
    device.run = std::make_unique<CorvadelRun>(installedHost(), data, home,
                                               artefacts() / (device.name + ".log"));
    device.manager = managerWindow(*device.run);
  }

  // Signs the device in from Settings › Sync & accounts through the dialog, as
  // a user types it: the focus starts on the username, the address above it
  // holds the default one and is typed over; Return signs in.
  void signIn(Device& device) {
    activate(device.manager);
    std::this_thread::sleep_for(500ms);  // the Manager's wide layout replaces its first, compact one
    clickAt(device.manager, kSettingsX, kSettingsY);
    std::this_thread::sleep_for(600ms);
    clickAt(device.manager, kSyncSectionX, kSyncSectionY);
    std::this_thread::sleep_for(600ms);
    picture(device.manager, device.name + "-signed-out");
    clickAt(device.manager, kSignInX, kSignInY);
    unsigned long dialog = 0;
    ASSERT_TRUE(waitFor([&] {
      const auto found = windowsTitled("Sign in to sync");
      dialog = found.empty() ? 0 : found.front();
      return dialog != 0;
    }, 5s)) << "no sign-in dialog on " << device.name;
    activate(dialog);
    std::this_thread::sleep_for(300ms);
    pressKeys("shift+Tab ctrl+a");
    typeText(server.url());
    pressKeys("Tab");
    typeText(kUser);
    pressKeys("Tab");
    typeText(kPassword);
    std::this_thread::sleep_for(200ms);
    picture(dialog, device.name + "-sign-in");
    const std::size_t before = server.devices().size();
    pressKeys("Return");
    ASSERT_TRUE(waitFor([&] { return server.devices().size() == before + 1; }, 10s))
        << device.name << " did not sign in";
  }

  testing::FakeSyncServer server;
  testing::TempDir others_;
  std::unique_ptr<KeyringlessBus> bus_;
  std::string sharedBus_;
};

// Breaks when a sign-in starts no automatic sync (manager_sign_in.cpp,
// _signIn: the `_startAutomaticSync()` after a sign-in left out): the memo
// never leaves the laptop.
TEST_F(TwoDevicesJourney, AMemoWrittenOnOneDeviceAppearsOnTheOtherAfterASync) {
  const std::string text = "Bread from the laptop";
  Device laptop, desktop;
  laptop.name = "laptop";
  desktop.name = "desktop";
  startDevice(laptop, dataDirectory());
  ASSERT_NE(laptop.manager, 0u);

  // A memo written on the laptop before it knows of any server.
  activate(laptop.manager);
  pressKeys("ctrl+n");
  const unsigned long memo = laptop.run->waitForWindow(Role::memo);
  ASSERT_NE(memo, 0u) << "Ctrl+N opened no memo window";
  activate(memo);
  std::this_thread::sleep_for(500ms);
  typeText(text);
  ASSERT_TRUE(waitFor([&] { return noteWithText(laptop.store(), text).has_value(); }))
      << "the memo was not saved";
  const std::string id = noteWithText(laptop.store(), text)->note.id();

  // Signing in runs a first pass at once, which sends it.
  signIn(laptop);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(waitFor([&] { return !server.note(kUser, id).is_null(); }, 15s)) << "the laptop sent nothing";
  picture(laptop.manager, "laptop-signed-in");

  // The desktop signs in to the same account and its first pass brings the memo.
  startDevice(desktop, others_ / "desktop-data");
  ASSERT_NE(desktop.manager, 0u);
  signIn(desktop);
  ASSERT_FALSE(HasFatalFailure());
  const bool arrived = waitFor([&] {
    const auto stored = desktop.store().note(id);
    return stored && stored->text() == text;
  }, 15s);
  picture(desktop.manager, "desktop-signed-in");
  ASSERT_TRUE(arrived) << "the memo did not reach the desktop";
  EXPECT_EQ(server.devices().size(), 2u);
  for (const auto& device : server.devices()) EXPECT_EQ(device.deviceName, "Corvadel linux");

  // And it is in the desktop's Manager.
  activate(desktop.manager);
  clickAt(desktop.manager, kBackX, kBackY);
  std::this_thread::sleep_for(800ms);
  picture(desktop.manager, "desktop-manager");
}

}  // namespace
}  // namespace corvadel::e2e
