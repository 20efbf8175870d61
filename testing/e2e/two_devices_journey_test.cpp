// Two devices, one account: two data directories, each with its own run of
// the program, signed in through the Manager's "Sign in to sync" dialog to a
// sync server on loopback. A memo written on one appears on the other after
// a sync; both edit it while the server is down, and the device whose edit
// the server refused merges the two in its Manager, paragraph by paragraph,
// until both hold the same text; a file attached on one, through the memo
// menu and the file chooser, opens on the other in the desktop's default
// program for its type.
#include <gtest/gtest.h>

#include <algorithm>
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
// The title bar's sync pill, whose tap syncs now.
constexpr int kPillX = 930, kPillY = 20;
// The notices panel above the shell: its Dismiss; a point inside its card
// above the first line, and one on the page above the card; the Review of a
// sync conflict, the panel's last row, above the panel's bottom.
constexpr int kDismissX = 966, kDismissY = 68;
constexpr int kPanelX = 500, kPanelY = 56, kAbovePanelY = 45;
constexpr int kReviewX = 943, kReviewAboveBottom = 35;
// Where the shell starts without a panel, under the title bar.
constexpr int kShellTop = 40;
// Without a panel, while a search is on: the page between the search field
// and the first row.
constexpr int kBelowSearchY = 140;
// In the review dialog, "Merge paragraphs" from its bottom right corner.
constexpr int kMergeFromRight = 190, kMergeFromBottom = 19;
// In the merge dialog, the first paragraph's "This device" version.
constexpr int kThisDeviceX = 60, kThisDeviceY = 90;
// In a new memo, the memo menu's "Attach file" row (Shift+F10 with the
// caret at the start) and, once a file is attached, its chip.
constexpr int kAttachFileX = 80, kAttachFileY = 268;
constexpr int kChipX = 100, kChipY = 215;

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
    installTextOpener(home, openedCopy(device));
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

  // The desktop's default program for plain text in that home: it copies the
  // file it is given to `copy`.
  static void installTextOpener(const std::filesystem::path& home, const std::filesystem::path& copy) {
    std::filesystem::create_directories(home / ".local/share/applications");
    std::ofstream(home / ".local/share/applications/receipt-reader.desktop")
        << "[Desktop Entry]\nType=Application\nName=Receipt reader\nNoDisplay=true\nMimeType=text/plain;\n"
        << "Exec=/bin/sh -c 'cp \"$1\" " << copy.string() << "' reader %f\n";
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config/mimeapps.list") << "[Default Applications]\ntext/plain=receipt-reader.desktop\n";
  }
  std::filesystem::path openedCopy(const Device& device) const { return others_ / (device.name + "-opened.txt"); }

  // Taps the device's sync pill until `done` holds: a tap while a pass runs
  // does nothing, and a pass may end before the other device's has.
  bool syncUntil(Device& device, const std::function<bool()>& done, std::chrono::milliseconds limit = 45s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      activate(device.manager);
      clickAt(device.manager, kPillX, kPillY);
      if (waitFor(done, 5s)) return true;
    }
    return done();
  }

  // Dismisses the messages in the device's notices panel; a panel with
  // nothing else in it goes, and the shell moves up to where the points
  // expect it.
  void dismissNotices(Device& device) {
    activate(device.manager);
    const int before = shellOffset(device);
    if (before == 0) return;
    clickAt(device.manager, kDismissX, kDismissY);
    // Without messages there is no Dismiss, and the panel stays as it is.
    waitFor([&] { return shellOffset(device) < before; }, 2s);
  }
  // How far the notices panel pushes the shell down: its card, lighter than
  // the page, ends where the page's colour comes back for a while.
  static int shellOffset(const Device& device) {
    const std::vector<std::string> column = pixelColumn(device.manager, kPanelX, kAbovePanelY, 400);
    const std::size_t inside = kPanelY - kAbovePanelY;
    if (column.size() <= inside || column[inside] == column.front()) return 0;
    std::size_t run = 0;
    for (std::size_t i = inside; i < column.size(); ++i) {
      run = column[i] == column.front() ? run + 1 : 0;
      if (run == 8) return kAbovePanelY + static_cast<int>(i - 7) - kShellTop;
    }
    return 0;
  }

  // Opens the note found by a search for `word` from the device's Manager;
  // answers its memo window (0 when none opened).
  unsigned long openFromManager(Device& device, const std::string& word) {
    const auto before = device.run->windows(Role::memo);
    activate(device.manager);
    const int down = shellOffset(device);
    clickAt(device.manager, kSearchX, kSearchY + down);
    pressKeys("ctrl+a");
    typeText(word);
    // The search leaves one card: the first place holds one, the second is the page's.
    const auto page = [&] { return pixelAt(device.manager, kSearchX, kBelowSearchY + down); };
    const bool found = waitFor([&] {
      const std::string background = page();
      return pixelAt(device.manager, kFirstCardX, kCardY + down) != background &&
             pixelAt(device.manager, kSecondCardX, kCardY + down) == background;
    });
    picture(device.manager, device.name + "-search-" + word);
    if (!found) return 0;
    doubleClickAt(device.manager, kFirstCardX, kCardY + down);
    return newMemoWindow(device, before);
  }

  // Waits for a memo window of the device that is not among `before`.
  static unsigned long newMemoWindow(Device& device, const std::vector<unsigned long>& before) {
    unsigned long opened = 0;
    waitFor([&] {
      for (unsigned long window : device.run->windows(Role::memo)) {
        if (std::find(before.begin(), before.end(), window) == before.end()) opened = window;
      }
      return opened != 0;
    });
    return opened;
  }

  testing::FakeSyncServer server;
  testing::TempDir others_;
  std::unique_ptr<KeyringlessBus> bus_;
  std::string sharedBus_;
};

// Breaks when a sign-in starts no automatic sync (manager_sign_in.cpp,
// _signIn: the `_startAutomaticSync()` after a sign-in left out): the memo
// never leaves the laptop. Its merge breaks when the merge dialog writes back
// no choice of "This device" (conflict_merge_dialog.cpp, addPair:
// `onToggle(*first, apply);` left out): both end on the other device's line.
// Ctrl+N after the merge breaks when the Manager page does not take the
// focus back from the Review button that the merge removed
// (manager_screen.cpp, update: `keepPageFocus();` left out).
// Its attachment breaks when a text file is no longer opened but saved
// (note_editor_attachments.cpp, attachmentOpenExtension: the
// {"text/plain", "txt"} entry left out): the default program never runs.
TEST_F(TwoDevicesJourney, AMemoReachesTheOtherDeviceOfflineEditsMergeAndAnAttachmentOpensOnTheOther) {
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
  activate(laptop.manager);
  clickAt(laptop.manager, kBackX, kBackY);
  std::this_thread::sleep_for(300ms);

  // ---- The memo open on both; both edit it while the server is down: the
  // laptop its line, the desktop its line too and one more.
  dismissNotices(desktop);
  const unsigned long desktopMemo = openFromManager(desktop, "Bread");
  ASSERT_NE(desktopMemo, 0u) << "the memo did not open on the desktop";
  const std::int64_t sent = server.note(kUser, id)["revision"].get<std::int64_t>();
  server.stop();
  const std::string laptopLine = text + ", sliced";
  const std::string desktopLine = text + ", two loaves";
  const std::string desktopMore = "Butter from the desktop";
  activate(memo);
  std::this_thread::sleep_for(300ms);
  pressKeys("ctrl+End");
  typeText(", sliced");
  ASSERT_TRUE(waitFor([&] { return laptop.store().note(id)->text() == laptopLine; }))
      << "the laptop did not save its edit: " << laptop.store().note(id)->text();
  activate(desktopMemo);
  std::this_thread::sleep_for(500ms);
  pressKeys("ctrl+End");
  typeText(", two loaves");
  pressKeys("Return");
  typeText(desktopMore);
  ASSERT_TRUE(waitFor([&] { return desktop.store().note(id)->text() == desktopLine + "\n" + desktopMore; }))
      << "the desktop did not save its edit: " << desktop.store().note(id)->text();
  picture(desktopMemo, "desktop-memo-offline");

  // The server is back; the laptop syncs first and the server takes its
  // edit, then the desktop's is refused. Either device may reach it first
  // (each also syncs on its own timer), so the roles are read off the stores.
  server.listenAgain();
  ASSERT_TRUE(syncUntil(laptop, [&] { return server.note(kUser, id)["revision"].get<std::int64_t>() > sent; }))
      << "no edit reached the server";
  const std::string conflictRows = "SELECT COUNT(*) FROM sync_outbox WHERE conflict_id IS NOT NULL";
  const auto refused = [&](const Device& device) { return device.store().count(conflictRows).value_or(0) > 0; };
  ASSERT_TRUE(syncUntil(desktop, [&] { return refused(laptop) || refused(desktop); })) << "no conflict";
  Device& mine = refused(desktop) ? desktop : laptop;
  Device& other = &mine == &desktop ? laptop : desktop;
  const std::string kept = (&mine == &desktop ? desktopLine : laptopLine) + "\n" + desktopMore;
  std::cout << "The " << mine.name << "'s edit was refused\n";

  // ---- Its Manager shows the conflict; Review, Merge paragraphs, this
  // device's line chosen, the other side's added line kept, Save merge.
  // An automatic pass may bring its message back before the click lands; the
  // user dismisses it again and clicks once more.
  unsigned long review = 0;
  for (int attempt = 0; attempt < 3 && review == 0; ++attempt) {
    dismissNotices(mine);
    picture(mine.manager, mine.name + "-conflict");
    clickAt(mine.manager, kReviewX, kShellTop + shellOffset(mine) - kReviewAboveBottom);
    review = waitForWindowTitled("Review sync conflict", 4s);
  }
  ASSERT_NE(review, 0u) << "Review opened nothing";
  std::this_thread::sleep_for(400ms);
  picture(review, "review");
  const auto reviewFrame = geometryOf(review);
  ASSERT_TRUE(reviewFrame);
  clickAt(review, static_cast<int>(reviewFrame->width) - kMergeFromRight,
          static_cast<int>(reviewFrame->height) - kMergeFromBottom);
  const unsigned long merge = waitForWindowTitled("Merge paragraphs");
  ASSERT_NE(merge, 0u) << "Merge paragraphs opened nothing";
  std::this_thread::sleep_for(400ms);
  picture(merge, "merge-default");
  clickAt(merge, kThisDeviceX, kThisDeviceY);
  std::this_thread::sleep_for(400ms);
  confirm("Merge paragraphs", "merge-chosen");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(waitFor([&] { return mine.store().note(id)->text() == kept; }))
      << "the merge saved " << mine.store().note(id)->text();
  EXPECT_TRUE(waitFor([&] { return !refused(mine); })) << "the conflict stayed";

  // Both converge on the merged text.
  EXPECT_TRUE(syncUntil(mine, [&] { return server.note(kUser, id)["revision"].get<std::int64_t>() > sent + 1; }))
      << "the merge did not reach the server";
  EXPECT_TRUE(syncUntil(other, [&] { return other.store().note(id)->text() == kept; }))
      << "the " << other.name << " holds " << other.store().note(id)->text();
  EXPECT_EQ(mine.store().note(id)->text(), kept);
  picture(mine.manager, mine.name + "-merged");
  picture(other.manager, other.name + "-merged");
  picture(memo, "laptop-memo-after-merge");
  picture(desktopMemo, "desktop-memo-after-merge");

  // ---- A new memo from the Manager, where the Review button was: a receipt
  // attached through the memo menu and the file chooser.
  const std::string receipt = "Market, Saturday\nBread 3.20\nButter 2.10\n";
  const std::filesystem::path receiptFile = others_ / "receipt.txt";
  std::ofstream(receiptFile, std::ios::binary) << receipt;
  const auto mineMemos = mine.run->windows(Role::memo);
  activate(mine.manager);
  pressKeys("ctrl+n");
  const unsigned long receiptMemo = newMemoWindow(mine, mineMemos);
  ASSERT_NE(receiptMemo, 0u) << "Ctrl+N in the Manager opened no memo after the merge";
  activate(receiptMemo);
  std::this_thread::sleep_for(500ms);
  const std::string receiptText = "Receipts from the market";
  typeText(receiptText);
  ASSERT_TRUE(waitFor([&] { return noteWithText(mine.store(), receiptText).has_value(); })) << "not saved";
  const std::string receiptId = noteWithText(mine.store(), receiptText)->note.id();
  pressKeys("ctrl+Home shift+F10");
  std::this_thread::sleep_for(500ms);
  picture(receiptMemo, "memo-menu");
  clickAt(receiptMemo, kAttachFileX, kAttachFileY);
  const unsigned long chooser = waitForWindowTitled("Attach file");
  ASSERT_NE(chooser, 0u) << "Attach file opened no file chooser";
  activate(chooser);
  std::this_thread::sleep_for(500ms);
  pressKeys("ctrl+l");
  typeText(receiptFile.string());
  std::this_thread::sleep_for(300ms);
  picture(chooser, "file-chooser");
  pressKeys("Return");
  const auto attached = [&](const Device& device) {
    const auto names = device.store().attachmentNames();
    const auto found = names.find(receiptId);
    return found != names.end() && found->second == std::vector<std::string>{"receipt.txt"};
  };
  ASSERT_TRUE(waitFor([&] { return attached(mine); })) << "the receipt was not attached";
  picture(receiptMemo, "memo-with-receipt");

  // It reaches the other device, whose memo opens it in the default program.
  ASSERT_TRUE(syncUntil(mine, [&] { return !server.note(kUser, receiptId)["attachment_ids"].empty(); }))
      << "the receipt did not reach the server";
  ASSERT_TRUE(syncUntil(other, [&] { return attached(other); })) << "the receipt did not reach the " << other.name;
  dismissNotices(other);
  const unsigned long otherMemo = openFromManager(other, "Receipts");
  ASSERT_NE(otherMemo, 0u) << "the receipt's memo did not open on the " << other.name;
  activate(otherMemo);
  std::this_thread::sleep_for(700ms);
  picture(otherMemo, other.name + "-memo-with-receipt");
  clickAt(otherMemo, kChipX, kChipY);
  EXPECT_TRUE(waitFor([&] { return readFile(openedCopy(other)) == receipt; }))
      << "the default program got " << readFile(openedCopy(other));
  EXPECT_TRUE(mine.run->running());
  EXPECT_TRUE(other.run->running());
}

}  // namespace
}  // namespace corvadel::e2e
