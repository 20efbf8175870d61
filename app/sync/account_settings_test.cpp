/*
 * Drives the account view in a real window and checks what it shows, which callbacks it starts and
 * how often. The task callbacks go to PendingCalls recorders, so a test decides when a load or an
 * action ends, and how, and can look at the view in between. The usual path is to show the view,
 * wait until a call is counted, answer it by its index and pump the main loop until the change is
 * on screen. Where nothing may happen there is no event to wait for, so the tests pump for a fixed
 * time and then compare the counts.
 */
#include "app/sync/account_settings.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/theme/memo_app_theme.h"
#include "app/theme/theme_css.h"
#include "core/support/errors.h"
#include "core/support/time.h"
#include "platform/glib_executor.h"
#include "testing/gtk/pending_calls.h"
#include "testing/core/scoped_zone.h"
#include "testing/gtk/view_window.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::app {
namespace {

using namespace std::chrono_literals;
using testing::labelTextOf;
using testing::pumpUntil;
using testing::widgetNamed;
using testing::widgetNamedAs;
using Devices = std::vector<sync::SyncDevice>;

// Root handed to shoot(). The two confirmation pictures are saved directly and append the
// screenshots directory themselves.
const std::string kScreens = corvadel::testing::buildTree().string();

// The trailing Z fixes the instant whatever the zone; only its display as a date depends on the
// local zone.
std::int64_t at(const char* utc) { return parseIso8601(utc, "bad test time"); }

// The fields are positional: id, name, current, signed-in time, last-active time,
// supportsDeleteForever. The rows cover the subtitle's cases: both dates known, one date known
// with the flag false (adds the update line), and everything absent (an absent flag adds no line).
Devices threeDevices() {
  return {
      {"dev-desk", "Desk", true, at("2026-01-05T09:00:00Z"), at("2026-03-02T10:00:00Z"), true},
      {"dev-laptop", "Laptop", false, at("2026-02-10T09:00:00Z"), std::nullopt, false},
      {"dev-tablet", "Tablet", false, std::nullopt, std::nullopt, std::nullopt},
  };
}

// Starts each test with a window but no view, so that a test can adjust the options, or let time
// pass, before the view exists.
class AccountSettingsTest : public ::testing::Test {
 protected:
  // Every callback given and pending until the test answers it.
  AccountSettingsOptions allCallbacks(std::optional<std::string> server) {
    // The callbacks capture the fixture, so no copy of these options may be called after it is
    // gone. The view, which keeps one, is the last member and therefore destroyed first.
    AccountSettingsOptions options;
    options.server = std::move(server);
    options.onSignIn = [this] { ++signIns; };
    options.onSignOut = [this] { return signOuts.call(); };
    options.loadDevices = [this] { return loads.call(); };
    options.onForgetDevice = [this](std::string id) { return forgets.call(std::move(id)); };
    options.onSignOutEverywhere = [this] { return everywheres.call(); };
    return options;
  }

  // Has to return void, because a failing ASSERT_ macro leaves the function with a plain return.
  // It ends only this helper, not the test that called it.
  void open(AccountSettingsOptions options) {
    view = std::make_unique<AccountSettings>(executor, std::move(options));
    screen.hold(*view);
    ASSERT_TRUE(screen.showAndWait());
  }

  Gtk::Widget* named(const std::string& name) { return widgetNamed(*view, name); }
  // False both for a widget that does not exist and for one that is not shown. Where a row has to
  // be gone altogether, a test checks named() for null instead.
  bool present(const std::string& name) {
    Gtk::Widget* widget = named(name);
    return widget && testing::shownOnScreen(*widget);
  }
  // is_sensitive() gives the effective state, so a button inside a switched-off container counts
  // as off too. A missing widget also gives false.
  bool sensitive(const std::string& name) {
    Gtk::Widget* widget = named(name);
    return widget && widget->is_sensitive();
  }
  // Emits the signal on the button itself, with no pointer or focus involved. The emission reaches
  // the handler even when the button is insensitive, which a pointer click would not.
  void click(const std::string& name) {
    auto* button = dynamic_cast<Gtk::Button*>(named(name));
    ASSERT_NE(button, nullptr) << name;
    button->clicked();
  }
  // Every row names its button "device-forget", so the search has to start from the row of that
  // id. Null means no such row or a row without the button, as for the current device; callers
  // that dereference the result rely on the row being there.
  Gtk::Button* forgetButtonOf(const std::string& deviceId) {
    Gtk::Widget* row = named("device-" + deviceId);
    return row ? widgetNamedAs<Gtk::Button>(*row, "device-forget") : nullptr;
  }
  // An empty result stands for "no message line shown", so comparing with "" checks that the line
  // is absent or hidden.
  std::string message() { return present("account-message") ? labelTextOf(*view, "account-message") : ""; }
  void shoot(const std::string& name) { EXPECT_TRUE(screen.shoot(kScreens, name)) << name; }

  // Loads the three devices after the first show.
  void openWithDevices() {
    open(allCallbacks("https://sync.example.org"));
    // The load starts in a task after the view is mapped. Call 0 must have been counted before it
    // can be answered.
    ASSERT_TRUE(pumpUntil([&] { return loads.count() == 1; }));
    loads.complete(0, threeDevices());
    // The answer reaches the view through the main loop; once this row is shown, tests may use the
    // rows' buttons.
    ASSERT_TRUE(pumpUntil([&] { return present("device-dev-laptop"); }));
  }

  // The confirmation the view opened, once the window manager has it up and
  // focused. Clicks sent as signals carry no user time, so the window
  // manager may leave the focus where it was: ask for it as a user would.
  Gtk::Dialog* waitForDialog() {
    Gtk::Dialog* dialog = nullptr;
    pumpUntil([&] {
      // Looked up afresh on each round, because the dialog is opened by a task some time after the
      // click. The pointer falls back to null when no window matches.
      auto windows = testing::visibleWindowsNamed("confirmation-dialog");
      dialog = windows.empty() ? nullptr : dynamic_cast<Gtk::Dialog*>(windows.back());
      return dialog && dialog->get_mapped();
    }, 10s);
    // The result of the wait above is not used; the dialog's state decides whether it came up in
    // time.
    if (!dialog || !dialog->get_mapped()) return nullptr;
    // Gives the window manager 2 s to move the focus by itself, then asks for it and waits up to
    // 10 s more. Without the focus the result is null, so that a test does not send keys to some
    // other window.
    if (!pumpUntil([&] { return testing::activeWindow() == testing::xidOf(*dialog); }, 2s)) {
      dialog->present();
      if (!pumpUntil([&] { return testing::activeWindow() == testing::xidOf(*dialog); }, 10s)) {
        return nullptr;
      }
    }
    return dialog;
  }
  bool dialogGone() {
    return pumpUntil([] { return testing::visibleWindowsNamed("confirmation-dialog").empty(); });
  }

  // The subtitles show local days; a fixed zone keeps expected texts such as "Mon, Jan 5" true on
  // any machine.
  testing::ScopedZone zone{"UTC0"};
  // The recorders below take a reference to the executor, so it has to be declared before them and
  // destroyed after them.
  platform::GlibExecutor executor;
  int signIns = 0;
  testing::PendingCalls<void> signOuts{executor};
  testing::PendingCalls<Devices> loads{executor};
  testing::PendingCalls<void> forgets{executor};
  testing::PendingCalls<void> everywheres{executor};
  // Destroyed in reverse: the view first, then its window, then the calls.
  testing::ViewWindow screen{640, 560, theme::themeCss(theme::MemoAppTheme::softLight(), 1.0)};
  std::unique_ptr<AccountSettings> view;
};

TEST_F(AccountSettingsTest, SignedOutOffersSignInAndNothingOfTheAccount) {
  open(allCallbacks(std::nullopt));
  testing::pumpFor(100ms);

  EXPECT_EQ(view->get_name(), "account-settings");
  EXPECT_TRUE(present("account-sign-in"));
  EXPECT_TRUE(sensitive("account-sign-in"));
  for (const char* absent : {"account-server", "account-devices-heading", "account-devices-progress",
                             "account-sign-out", "sign-out-everywhere", "account-message"}) {
    EXPECT_FALSE(present(absent)) << absent;
  }
  // loadDevices is given here, so it is the missing server alone that keeps the list from loading.
  EXPECT_EQ(loads.count(), 0u);
  // Every text shown, the button's own included, in order.
  EXPECT_EQ(testing::shownLabelTexts(*view), (std::vector<std::string>{
                       "Account", "Not signed in. Notes stay on this device until you sign in.",
                       "Sign in to sync"}));
  shoot("account-signed-out");

  testing::clickWithPointer(*named("account-sign-in"));
  EXPECT_TRUE(pumpUntil([&] { return signIns == 1; }));
}

TEST_F(AccountSettingsTest, SignedInWithoutDeviceListShowsTheSubHeadingOnly) {
  AccountSettingsOptions options = allCallbacks("https://sync.example.org");
  // Without a loader the heading stays but neither progress nor error appears, and without its
  // callback the button for signing out everywhere is left out.
  options.loadDevices = nullptr;
  options.onSignOutEverywhere = nullptr;
  open(std::move(options));
  testing::pumpFor(100ms);

  EXPECT_EQ(labelTextOf(*view, "account-server"), "Syncing with https://sync.example.org");
  EXPECT_EQ(labelTextOf(*view, "account-devices-heading"), "Signed-in devices");
  EXPECT_FALSE(present("account-devices-progress"));
  EXPECT_FALSE(present("account-devices-error"));
  EXPECT_TRUE(present("account-sign-out"));
  EXPECT_FALSE(present("sign-out-everywhere"));
  EXPECT_FALSE(present("account-sign-in"));
  shoot("account-signed-in-no-device-list");
}

TEST_F(AccountSettingsTest, DeviceListLoadsOnFirstShowFailsRetriesAndListsInServerOrder) {
  AccountSettingsOptions options = allCallbacks("https://sync.example.org");
  // Made by hand instead of through open(), so that the loop can run while the view is in no
  // window: loading has to wait for the first show. The options are copied because they are
  // changed and set again further down.
  view = std::make_unique<AccountSettings>(executor, options);
  testing::pumpFor(50ms);
  EXPECT_EQ(loads.count(), 0u) << "loaded before it was shown";
  screen.hold(*view);
  ASSERT_TRUE(screen.showAndWait());
  ASSERT_TRUE(pumpUntil([&] { return loads.count() == 1; }));
  EXPECT_TRUE(present("account-devices-progress"));
  shoot("account-devices-loading");

  // The error's own text is not shown: a failed load has one fixed sentence, while a failed action
  // prints its reason.
  loads.fail(0, std::make_exception_ptr(std::runtime_error("offline")));
  ASSERT_TRUE(pumpUntil([&] { return present("account-devices-retry"); }));
  EXPECT_EQ(labelTextOf(*view, "account-devices-error"),
            "The device list could not load. Check the connection.");
  EXPECT_FALSE(present("account-devices-progress"));
  shoot("account-devices-failed");

  testing::clickWithPointer(*named("account-devices-retry"));
  ASSERT_TRUE(pumpUntil([&] { return loads.count() == 2; }));
  EXPECT_TRUE(present("account-devices-progress"));
  // Index 1 is the retry; call 0 was already answered with the failure.
  loads.complete(1, threeDevices());
  ASSERT_TRUE(pumpUntil([&] { return present("device-dev-desk"); }));

  // Rows in the server's order, the current device first here and without "Forget".
  std::vector<std::string> titles;
  for (Gtk::Widget* w : testing::widgetsNamed(*view, "device-title")) {
    titles.push_back(dynamic_cast<Gtk::Label*>(w)->get_text());
  }
  // Comparing whole vectors checks the order and the number of rows along with their texts.
  EXPECT_EQ(titles, (std::vector<std::string>{"Desk (this device)", "Laptop", "Tablet"}));
  EXPECT_EQ(labelTextOf(*named("device-dev-desk"), "device-subtitle"),
            "Signed in Mon, Jan 5 \u00B7 last active Mon, Mar 2");
  EXPECT_EQ(labelTextOf(*named("device-dev-laptop"), "device-subtitle"),
            "Signed in Tue, Feb 10 \u00B7 last active unknown\n"
            "Needs an update before memos can be deleted forever");
  EXPECT_EQ(labelTextOf(*named("device-dev-tablet"), "device-subtitle"),
            "Signed in unknown \u00B7 last active unknown");
  EXPECT_EQ(forgetButtonOf("dev-desk"), nullptr);
  ASSERT_NE(forgetButtonOf("dev-laptop"), nullptr);
  EXPECT_TRUE(forgetButtonOf("dev-tablet")->is_sensitive());
  auto* icon = widgetNamedAs<Gtk::Image>(*named("device-dev-desk"), "device-icon");
  auto* otherIcon = widgetNamedAs<Gtk::Image>(*named("device-dev-laptop"), "device-icon");
  ASSERT_TRUE(icon && otherIcon);
  // Only the difference between the current device's icon and another's is fixed here, so the
  // icons themselves can change without breaking the test.
  EXPECT_NE(icon->property_icon_name().get_value(), otherIcon->property_icon_name().get_value());
  EXPECT_TRUE(present("sign-out-everywhere"));
  shoot("account-devices-loaded");

  // A new server changes its line and loads nothing.
  options.server = "https://other.example.org";
  view->setOptions(options);
  testing::pumpFor(100ms);
  EXPECT_EQ(labelTextOf(*view, "account-server"), "Syncing with https://other.example.org");
  // Still the failed load and its retry, so setOptions() started no third one. The row checked
  // next shows that the loaded list was kept.
  EXPECT_EQ(loads.count(), 2u);
  EXPECT_TRUE(present("device-dev-laptop"));

  // Hidden and shown again is not a first show.
  screen.window().hide();
  // Mapping the window again runs on_map() a second time, which must not count as a first show.
  ASSERT_TRUE(screen.showAndWait());
  testing::pumpFor(100ms);
  EXPECT_EQ(loads.count(), 2u);
}

TEST_F(AccountSettingsTest, ForgetAsksFirstAndAnyAnswerButConfirmChangesNothing) {
  openWithDevices();

  forgetButtonOf("dev-laptop")->clicked();
  Gtk::Dialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_title(), "Forget Laptop?");
  EXPECT_TRUE(dialog->get_modal());
  EXPECT_EQ(dialog->get_transient_for(), &screen.window());
  EXPECT_EQ(labelTextOf(*dialog, "confirmation-text"),
            "That device stops syncing until it signs in again. Its local notes are not deleted.");
  EXPECT_EQ(widgetNamedAs<Gtk::Button>(*dialog, "confirmation-confirm")->get_label(), "Forget device");
  EXPECT_EQ(widgetNamedAs<Gtk::Button>(*dialog, "confirmation-cancel")->get_label(), "Cancel");
  EXPECT_TRUE(testing::saveScreenPng(
      screen.window(), std::string(kScreens) + "/screenshots/account-forget-confirmation.png"));
  // Cancel, Escape and closing the window are tried in turn. Cancel arrives as its own response
  // and the other two as a delete event; anything but OK is a no.
  widgetNamedAs<Gtk::Button>(*dialog, "confirmation-cancel")->clicked();
  ASSERT_TRUE(dialogGone());

  forgetButtonOf("dev-laptop")->clicked();
  // Each question opens a new dialog, and the earlier one is destroyed with the coroutine that
  // owned it, so the old pointer must not be used again.
  dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(testing::pressKeysIn(*dialog, "Escape"));
  ASSERT_TRUE(dialogGone());

  forgetButtonOf("dev-laptop")->clicked();
  dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->close();  // the window's own close, as the title bar's button does
  ASSERT_TRUE(dialogGone());

  // Gives an action started by mistake the time to be counted before the counts are compared.
  testing::pumpFor(100ms);
  EXPECT_EQ(forgets.count(), 0u);
  EXPECT_EQ(loads.count(), 1u);
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(forgetButtonOf("dev-laptop")->is_sensitive());
}

TEST_F(AccountSettingsTest, ForgetConfirmedRunsBusyReportsAndReloadsWhetherItWorkedOrNot) {
  openWithDevices();

  forgetButtonOf("dev-laptop")->clicked();
  Gtk::Dialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  testing::clickWithPointer(*widgetNamed(*dialog, "confirmation-confirm"));
  ASSERT_TRUE(pumpUntil([&] { return forgets.count() == 1; }));
  EXPECT_EQ(forgets.argument(0), "dev-laptop");
  ASSERT_TRUE(dialogGone());
  // Busy: every account button is off until the action ends.
  ASSERT_TRUE(pumpUntil([&] { return !sensitive("account-sign-out"); }));
  // One running action switches off the buttons of the others too, including the "Forget" of rows
  // it does not concern.
  EXPECT_FALSE(sensitive("sign-out-everywhere"));
  EXPECT_FALSE(forgetButtonOf("dev-tablet")->is_sensitive());
  EXPECT_FALSE(forgetButtonOf("dev-laptop")->is_sensitive());
  shoot("account-forget-running");

  forgets.complete(0);
  ASSERT_TRUE(pumpUntil([&] { return message() == "Laptop was signed out."; }));
  EXPECT_TRUE(sensitive("account-sign-out"));
  ASSERT_TRUE(pumpUntil([&] { return loads.count() == 2; }));
  EXPECT_TRUE(present("account-devices-progress"));
  Devices remaining = threeDevices();
  // Index 1 is Laptop, so the second answer lists Desk and Tablet, as a server would after the
  // forget.
  remaining.erase(remaining.begin() + 1);
  loads.complete(1, remaining);
  // Both halves are needed: either of them alone could hold before the new list is in place.
  ASSERT_TRUE(pumpUntil([&] { return present("device-dev-tablet") && !named("device-dev-laptop"); }));
  // The reload must leave the message of the action that caused it on screen.
  EXPECT_EQ(message(), "Laptop was signed out.");
  shoot("account-forget-done");

  // A failure reports the failure's printed text, and the list reloads too.
  forgetButtonOf("dev-tablet")->clicked();
  dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  widgetNamedAs<Gtk::Button>(*dialog, "confirmation-confirm")->clicked();
  ASSERT_TRUE(pumpUntil([&] { return forgets.count() == 2; }));
  EXPECT_EQ(message(), "") << "a running action clears the last message";
  forgets.fail(1, std::make_exception_ptr(StateError("Device is not signed in")));
  ASSERT_TRUE(pumpUntil([&] { return present("account-message"); }));
  // The text has two prefixes: the view's "That did not complete: " and the "Bad state: " that a
  // StateError prints before its message.
  EXPECT_EQ(message(), "That did not complete: Bad state: Device is not signed in");
  EXPECT_TRUE(pumpUntil([&] { return loads.count() == 3; }));
  loads.complete(2, remaining);
  ASSERT_TRUE(pumpUntil([&] { return present("device-dev-tablet"); }));
  shoot("account-forget-failed");
}

TEST_F(AccountSettingsTest, SignOutEverywhereAsksFirstAndReports) {
  openWithDevices();

  testing::clickWithPointer(*named("sign-out-everywhere"));
  Gtk::Dialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_title(), "Sign out everywhere?");
  EXPECT_EQ(labelTextOf(*dialog, "confirmation-text"),
            "Every device, including this one, stops syncing until it signs in again. Notes on "
            "each device are kept.");
  EXPECT_EQ(widgetNamedAs<Gtk::Button>(*dialog, "confirmation-confirm")->get_label(),
            "Sign out everywhere");
  EXPECT_TRUE(testing::saveScreenPng(
      screen.window(),
      std::string(kScreens) + "/screenshots/account-sign-out-everywhere-confirmation.png"));
  testing::pumpFor(50ms);
  EXPECT_EQ(everywheres.count(), 0u) << "ran before the answer";
  widgetNamedAs<Gtk::Button>(*dialog, "confirmation-confirm")->clicked();
  ASSERT_TRUE(pumpUntil([&] { return everywheres.count() == 1; }));
  everywheres.complete(0);
  ASSERT_TRUE(pumpUntil([&] { return message() == "All devices were signed out."; }));
  // Unlike forgetting a device, signing out everywhere does not load the list again.
  EXPECT_EQ(loads.count(), 1u);
  shoot("account-signed-out-everywhere");
}

TEST_F(AccountSettingsTest, SignOutBlocksTheAccountButtonsButNeverSignIn) {
  // Keeps its own copy of the options, because the test changes the server twice.
  // openWithDevices() gives its options away, so its steps are repeated here.
  AccountSettingsOptions options = allCallbacks("https://sync.example.org");
  open(options);
  ASSERT_TRUE(pumpUntil([&] { return loads.count() == 1; }));
  loads.complete(0, threeDevices());
  ASSERT_TRUE(pumpUntil([&] { return present("device-dev-laptop"); }));

  testing::clickWithPointer(*named("account-sign-out"));
  ASSERT_TRUE(pumpUntil([&] { return signOuts.count() == 1; }));
  EXPECT_FALSE(sensitive("account-sign-out"));
  EXPECT_FALSE(sensitive("sign-out-everywhere"));
  // A second click while busy starts nothing.
  click("account-sign-out");
  testing::pumpFor(50ms);
  // The emitted click reached the handler although the button is off, so the unchanged count shows
  // that the view itself refuses a second action.
  EXPECT_EQ(signOuts.count(), 1u);

  // The owner signs out at once; the running action still holds the others.
  options.server = std::nullopt;
  view->setOptions(options);
  testing::pumpFor(50ms);
  EXPECT_TRUE(sensitive("account-sign-in"));
  EXPECT_FALSE(present("account-sign-out"));
  shoot("account-signing-out");
  testing::clickWithPointer(*named("account-sign-in"));
  EXPECT_TRUE(pumpUntil([&] { return signIns == 1; }));

  // The action outlives the change of options: its outcome is still reported after the view has
  // switched to the signed-out state.
  signOuts.complete(0);
  ASSERT_TRUE(pumpUntil([&] { return message() == "Signed out on this device."; }));
  shoot("account-signed-out-message");

  // A failing sign-out keeps the view and reports.
  options.server = "https://sync.example.org";
  // Puts the server back, since the sign-out button is there only while one is set.
  view->setOptions(options);
  click("account-sign-out");
  ASSERT_TRUE(pumpUntil([&] { return signOuts.count() == 2; }));
  signOuts.fail(1, std::make_exception_ptr(std::runtime_error("Server unavailable")));
  ASSERT_TRUE(pumpUntil([&] { return message() == "That did not complete: Server unavailable"; }));
  // A failure has to end the busy state as well, or the account buttons would stay off for good.
  EXPECT_TRUE(sensitive("account-sign-out"));
}

TEST_F(AccountSettingsTest, AnActionEndingAfterTheViewIsGoneTouchesNothing) {
  openWithDevices();
  click("account-sign-out");
  ASSERT_TRUE(pumpUntil([&] { return signOuts.count() == 1; }));
  // The window lets go of the view before the view is destroyed, while the sign-out is still
  // waiting for its answer.
  screen.release();
  view.reset();

  signOuts.complete(0);
  // The waiting chain is dropped, not resumed: its frames are freed.
  EXPECT_TRUE(pumpUntil([&] { return !signOuts.anyTaskAlive(); }));
  // Lets the loop run on, so that a continuation still queued would run here, with the view
  // already gone.
  testing::pumpFor(50ms);
}

TEST_F(AccountSettingsTest, ALoadEndingAfterTheViewIsGoneTouchesNothing) {
  open(allCallbacks("https://sync.example.org"));
  ASSERT_TRUE(pumpUntil([&] { return loads.count() == 1; }));
  screen.release();
  view.reset();
  // The same check for a result that carries a value: the devices arrive with no view left to list
  // them.
  loads.complete(0, threeDevices());
  EXPECT_TRUE(pumpUntil([&] { return !loads.anyTaskAlive(); }));
}

}  // namespace
}  // namespace corvadel::app
