// The Manager's sync as a user meets it in a real window: the sign-in dialog
// typed with xdotool, the title bar's pill, and the status reaching the memo
// windows of the process.
#include <gtest/gtest.h>

#include <map>

#include "testing/app/manager_engine_fixture.h"
#include "testing/app/manager_sync_fixture.h"
#include "testing/core/fake_sync_server.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/view_testing.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using platform::Engine;
using platform::WindowId;
using testing::pumpFor;
using testing::pumpUntil;
using testing::ScriptedAnswer;

constexpr const char* kUser = "grace";
constexpr const char* kPassword = "p4ss word!";

class ManagerSyncWindowTest : public testing::ManagerEngineFixture {
 protected:
  void SetUp() override {
    ManagerEngineFixture::SetUp();
    server.addUser(kUser, kPassword);
    server.script("GET", "/v1/events/wait", ScriptedAnswer::json(404, {{"error", "not_found"}}));
  }
  void provideManagerServices(Engine& engine) override {
    engine.provideBorrowed<platform::PlatformSecureValueStore>(secrets);
  }
  // A memo window: records what it hears; "memo:b" fails every request.
  void startOtherWindow(Engine& engine) override {
    const std::string argument = engine.argument();
    engine.window().set_default_size(200, 120);
    engine.setRequestHandler([this, argument](std::string method, Json value) -> Task<Json> {
      if (argument == "memo:b") throw StateError("memo window busy");
      heard[argument].push_back(method + " " + (value.is_string() ? value.get<std::string>() : value.dump()));
      co_return true;
    });
  }

  WindowId openMemo(const std::string& argument) {
    const WindowId id = windows.createWindow(argument);
    EXPECT_TRUE(pumpUntil([&] { return windows.engine(id)->started(); }));
    return id;
  }

  // The sign-in dialog once it is on screen and has the keyboard.
  Gtk::Window* signInDialog() {
    Gtk::Window* found = nullptr;
    pumpUntil([&] {
      for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
        if (top->get_name() == "sign-in-dialog" && top->get_mapped()) found = top;
      }
      return found != nullptr;
    });
    if (!found) return nullptr;
    EXPECT_TRUE(pumpUntil([&] { return testing::xidOf(*found) && testing::isViewable(testing::xidOf(*found)); }));
    EXPECT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(testing::xidOf(*found))));
    EXPECT_TRUE(pumpUntil([&] {
      return testing::activeWindow() == testing::xidOf(*found) && found->has_toplevel_focus();
    }));
    return found;
  }
  Gtk::Entry& field(Gtk::Window& dialog, const std::string& name) {
    auto* found = dynamic_cast<Gtk::Entry*>(testing::findMappedWidget(dialog, name));
    EXPECT_TRUE(found) << name;
    return *found;
  }
  // Clicks into the field, selects what it holds and types over it.
  void typeInto(Gtk::Entry& field, const std::string& text) {
    ASSERT_TRUE(testing::clickWidget(field));
    ASSERT_TRUE(pumpUntil([&] { return field.has_focus(); }));
    ASSERT_TRUE(testing::xdotool("key --clearmodifiers ctrl+a"));
    ASSERT_TRUE(pumpUntil([&] {
      int start = 0;
      int end = 0;
      return field.get_text().empty() ||
             (field.get_selection_bounds(start, end) && start == 0 && end == field.get_text_length());
    }));
    if (text.empty()) {
      ASSERT_TRUE(testing::xdotool("key BackSpace"));
    } else {
      ASSERT_TRUE(testing::xdotool("type --delay 8 -- '" + text + "'"));
    }
    ASSERT_TRUE(pumpUntil([&] { return field.get_text() == text; })) << field.get_text() << " vs " << text;
  }
  // Starts a sign-in with a click on the empty list's "Sign in to sync".
  // The shell's first arrangement, made before it knows its width, is the
  // compact one; the wide one replaces it a frame or two later, its windows
  // moved before its widgets are given their places. So the button is
  // clicked once two painted frames have left it where it was: a click
  // aimed at the first arrangement's place lands beside it.
  Gtk::Window* startSignIn() {
    std::optional<testing::ScreenPoint> at;
    EXPECT_TRUE(pumpUntil([&] {
      Gtk::Button* button = testing::findMappedButton(window(), "Sign in to sync");
      if (!button || button->get_allocated_width() <= 1) return false;
      const testing::ScreenPoint before = testing::centreOf(*button);
      paintFrames(2);
      button = testing::findMappedButton(window(), "Sign in to sync");
      if (!button) return false;
      const testing::ScreenPoint after = testing::centreOf(*button);
      if (after.x != before.x || after.y != before.y) return false;
      at = after;
      return true;
    }));
    if (!at) return nullptr;
    EXPECT_TRUE(testing::movePointer(*at));
    pumpFor(50ms);
    EXPECT_TRUE(testing::xdotool("click 1"));
    return signInDialog();
  }
  // Clicks the dialog's button; the sign-in flow has taken the answer once the
  // dialog, which lives as long as the question, is gone.
  void press(Gtk::Window& dialog, const std::string& name) {
    Gtk::Widget* button = testing::findMappedWidget(dialog, name);
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(testing::clickWidget(*button));
    ASSERT_TRUE(dialogGone());
  }
  static bool dialogGone() {
    return pumpUntil([] {
      for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
        if (top->get_name() == "sign-in-dialog") return false;
      }
      return true;
    });
  }
  // The sign-in has answered (a text other than `before` and "Signing in…")
  // and no account step runs.
  bool signInAnswered(const std::optional<std::string>& before) {
    return pumpUntil([&] {
      return state().syncMessage != before && state().syncMessage != "Signing in…" && !state().accountBusy;
    }, 15s);
  }
  // The first automatic attempt after a sign-in has reached the server and ended.
  bool firstAttemptEnded() {
    return pumpUntil([&] {
      bool asked = false;
      for (const auto& request : server.requests()) asked = asked || request.path == "/v1/me";
      return asked && !state().syncing && backgroundThreadCount() == 0;
    }, 15s);
  }
  bool pillShows(const std::string& text) {
    Gtk::Widget* pill = testing::findMappedWidget(window(), "manager-sync-pill");
    return pill && testing::showsText(*pill, text);
  }

  testing::FakeSyncServer server;
  testing::ManagerSyncSecrets secrets;
  std::map<std::string, std::vector<std::string>> heard;
};

TEST_F(ManagerSyncWindowTest, SigningInThroughTheTypedDialogSyncsAndTellsEveryMemoWindow) {
  openManager();
  ASSERT_FALSE(HasFatalFailure());
  openMemo("memo:a");
  openMemo("memo:b");
  openMemo("memo:c");
  EXPECT_EQ(state()._syncPillLabel(), "On this device only");

  // Cancel changes nothing, not even the notice.
  state().syncMessage = "Earlier notice";
  Gtk::Window* dialog = startSignIn();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(field(*dialog, "sync-server").get_text(), "http://127.0.0.1:8080");
  typeInto(field(*dialog, "sync-username"), kUser);
  press(*dialog, "sign-in-cancel");
  EXPECT_EQ(state().syncMessage, "Earlier notice");
  EXPECT_FALSE(state().sessionToken);
  EXPECT_TRUE(server.requests().empty());

  dialog = startSignIn();
  ASSERT_TRUE(dialog);
  Gtk::Entry& password = field(*dialog, "sync-password");
  EXPECT_FALSE(password.get_visibility());
  EXPECT_EQ(password.get_input_purpose(), Gtk::INPUT_PURPOSE_PASSWORD);
  EXPECT_TRUE((password.get_input_hints() & Gtk::INPUT_HINT_NO_SPELLCHECK) == Gtk::INPUT_HINT_NO_SPELLCHECK);
  EXPECT_TRUE((password.get_input_hints() & Gtk::INPUT_HINT_NO_EMOJI) == Gtk::INPUT_HINT_NO_EMOJI);
  EXPECT_EQ(field(*dialog, "sync-server").get_input_purpose(), Gtk::INPUT_PURPOSE_URL);
  EXPECT_TRUE(testing::showsText(*dialog, "Local notes stay available without a connection."));
  typeInto(field(*dialog, "sync-server"), "  " + server.url() + " ");
  typeInto(field(*dialog, "sync-username"), kUser);
  typeInto(password, kPassword);
  EXPECT_GE(dialog->get_allocated_width(), 400);
  pumpFor(150ms);  // only so the picture shows the last keystroke painted
  const auto shot = testing::saveArtifact(testing::captureWindow(*dialog), testing::artefactFolder("manager-sync"), "sign-in-dialog");
  std::cout << "sign-in dialog: " << shot << "\n";
  press(*dialog, "sign-in-submit");
  ASSERT_TRUE(signInAnswered("Earlier notice")) << state().syncMessage.value_or("(none)");
  EXPECT_EQ(state().syncMessage, "Signed in on this device. Sync will retry automatically while the app is active.");
  ASSERT_TRUE(firstAttemptEnded());

  const std::vector<testing::RecordedRequest> sent = server.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().path, "/v1/sessions");
  EXPECT_EQ(sent.front().json(),
            Json({{"username", kUser}, {"password", kPassword}, {"device_name", "Corvadel linux"}}));
  EXPECT_EQ(state().sessionServer, server.url());
  EXPECT_TRUE(state().syncTimer);
  EXPECT_EQ(secrets.size(), 1u);
  // The first automatic attempt followed, and every memo window but the failing one heard of it.
  bool passed = false;
  for (const auto& request : sent) passed = passed || request.path == "/v1/me";
  EXPECT_TRUE(passed);
  ASSERT_TRUE(pumpUntil([&] { return heard["memo:c"].size() >= 1; }));
  EXPECT_EQ(heard["memo:a"], std::vector<std::string>{"syncAttemptStatusChanged healthy"});
  EXPECT_EQ(heard["memo:c"], std::vector<std::string>{"syncAttemptStatusChanged healthy"});
  EXPECT_TRUE(heard["memo:b"].empty());
  EXPECT_TRUE(heard["manager"].empty());

  // The title bar's pill.
  EXPECT_TRUE(pumpUntil([&] { return pillShows("Synced"); }));
  pumpFor(150ms);  // only so the picture shows the pill painted
  std::cout << "pill: " << testing::saveArtifact(testing::captureWindow(window()), testing::artefactFolder("manager-sync"), "manager-synced")
            << "\n";

  // The server goes away; a click on the pill syncs now, which ends offline:
  // the pill says so and the other two memo windows hear of it.
  server.stop();
  Gtk::Widget* syncNow = testing::findMappedWidget(window(), "manager-sync-now");
  ASSERT_TRUE(syncNow);
  ASSERT_TRUE(testing::clickWidget(*syncNow));
  ASSERT_TRUE(pumpUntil([&] { return state().offline && !state().syncing; }, 15s));
  EXPECT_EQ(state().syncMessage,
            "Waiting to sync. Local notes and queued changes were kept; retry will run automatically while signed in.");
  ASSERT_TRUE(pumpUntil([&] { return heard["memo:c"].size() == 2; }));
  EXPECT_EQ(heard["memo:a"].back(), "syncAttemptStatusChanged offline");
  EXPECT_EQ(heard["memo:c"].back(), "syncAttemptStatusChanged offline");
  EXPECT_TRUE(heard["memo:b"].empty());
  EXPECT_TRUE(pumpUntil([&] { return pillShows("Offline"); }));
  pumpFor(150ms);  // only so the picture shows the pill painted
  std::cout << "pill: " << testing::saveArtifact(testing::captureWindow(window()), testing::artefactFolder("manager-sync"), "manager-offline")
            << "\n";
  state()._stopAutomaticSync();
}

TEST_F(ManagerSyncWindowTest, ARefusedAddressOrUsernameTypedIntoTheDialogSendsNothing) {
  openManager();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    std::string address;
    std::string username;
    std::string message;
  };
  const std::string refused = "Use an HTTPS server URL, or HTTP loopback for local testing";
  const std::vector<Case> cases = {
      {server.url() + "/sync", kUser, refused},
      {"http://sync.example.com", kUser, refused},
      {server.url(), std::string(101, 'g'), "Enter a username and password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.username);
    Gtk::Window* dialog = startSignIn();
    ASSERT_TRUE(dialog);
    typeInto(field(*dialog, "sync-server"), c.address);
    typeInto(field(*dialog, "sync-username"), c.username);
    typeInto(field(*dialog, "sync-password"), kPassword);
    state().syncMessage.reset();
    ASSERT_TRUE(testing::xdotool("key Return"));
    ASSERT_TRUE(dialogGone());
    ASSERT_TRUE(signInAnswered(std::nullopt));
    EXPECT_EQ(state().syncMessage, c.message);
    EXPECT_FALSE(state().sessionToken);
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(ManagerSyncWindowTest, ALockedKeyringSignsInForThisSessionOnly) {
  openManager();
  ASSERT_FALSE(HasFatalFailure());
  secrets.failWrites = true;
  Gtk::Window* dialog = startSignIn();
  ASSERT_TRUE(dialog);
  typeInto(field(*dialog, "sync-server"), server.url());
  typeInto(field(*dialog, "sync-username"), kUser);
  typeInto(field(*dialog, "sync-password"), kPassword);
  press(*dialog, "sign-in-submit");
  ASSERT_TRUE(signInAnswered(std::nullopt));
  EXPECT_EQ(state().syncMessage,
            "Signed in for this app session. Sync will retry automatically; sign in again after restart.");
  EXPECT_EQ(state().sessionServer, server.url());
  EXPECT_EQ(secrets.size(), 0u);
  ASSERT_TRUE(firstAttemptEnded());
  state()._stopAutomaticSync();
}

}  // namespace
}  // namespace corvadel::manager
