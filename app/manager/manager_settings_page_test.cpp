// The settings screen pushed over the real Manager window, driven as a user
// does: the gear opens it, the backup buttons run the controller's actions
// through the real dialogs, Back leaves it.
#include "app/manager/manager_settings_page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/manager/production_home.h"
#include "app/shell/data_directory.h"
#include "core/store/local_repository.h"
#include "core/support/async.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/file_chooser_typing.h"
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
using testing::pumpFor;
using testing::pumpUntil;
namespace fs = std::filesystem;

// Waits until a window of this name is both mapped in GTK and viewable on the X server, since
// clicks and screenshots need it really on screen. Returns null if none appears in time; if
// several match, the last one wins.
Gtk::Window* settingsDialogNamed(const std::string& name) {
  Gtk::Window* found = nullptr;
  pumpUntil([&] {
    for (Gtk::Window* window : testing::visibleWindowsNamed(name)) {
      if (window->get_mapped() && testing::isViewable(testing::xidOf(*window))) found = window;
    }
    return found != nullptr;
  });
  return found;
}

// Runs the real Manager window over a temporary data folder holding one note. SetUp seeds the
// store, openManager shows the window and waits for loading to end, and openSyncSection clicks
// through to the backup buttons. They must be called in that order, because the later helpers use
// the window and home pointer that openManager brings into being.
class ManagerSettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    // Keeps GTK from recording the paths used in the file dialogs in the recent files list.
    Gtk::Settings::get_default()->property_gtk_recent_files_enabled() = false;
    // Set before any window is created, so the Manager's engine has its window controller by the
    // time entry builds the home view.
    windows.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<platform::WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
    });
    fs::create_directories(temp.path() / "data");
    // The note is written before the Manager starts, and this repository object is gone by the end
    // of SetUp. The title, the text "Apples" and the colour "sage" are what the tests later look
    // for in the export and the preview.
    LocalNoteRepository store = LocalNoteRepository::open(temp.path() / "data" / "notes.db");
    store.save(LocalNote("n1", "Shopping list",
                         NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun("Apples")})})));
    store.setMetadata("n1", {.color = "sage"});
  }

  // Called by the window service to fill the window. It stands in for the application's start-up
  // and hands the home view the fixture's own notifiers.
  Task<void> entry(Engine& engine) {
    engine.window().set_title("Corvadel Manager under test");
    engine.window().set_default_size(1000, 680);
    app::ManagerHomeParameters parameters;
    parameters.preferences = &preferences;
    parameters.appearanceError = &appearanceError;
    // Applies the change to the notifier at once and saves nothing.
    parameters.onAppearanceChanged = [this](settings::AppearancePreferences next) -> Task<void> {
      preferences.setValue(std::move(next));
      co_return;
    };
    auto view = std::make_unique<ProductionHome>(engine, parameters);
    // The raw pointer is taken, and the view added to the window, before ownership moves to the
    // engine; after the move the local pointer is null.
    home = view.get();
    engine.view().add(*view);
    engine.provide<ProductionHome>(std::move(view));
    co_return;
  }

  unsigned long xid() { return testing::xidOf(window()); }
  // Valid only after openManager, which sets the window id read here.
  Gtk::Window& window() { return windows.engine(*manager)->window(); }
  void openManager() {
    manager = windows.createWindow("manager");
    runGlibUntilComplete(windows.show(*manager));
    ASSERT_TRUE(pumpUntil([&] { return xid() && testing::isViewable(xid()); }));
    ASSERT_TRUE(home);
    // Loading ends in success or failure, so the worker is checked next and the load error is
    // printed if there is none.
    ASSERT_TRUE(pumpUntil([&] { return !home->state().loading; }, 10s));
    ASSERT_TRUE(home->state().worker) << home->state().loadError.value_or("");
    // The tests send real pointer and keyboard input, so the window is made the active one first.
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(xid())));
    // Lets start-up work settle. The result is not asserted, so a thread that is still busy does
    // not fail the test here.
    pumpUntil([] { return backgroundThreadCount() == 0; });
    pumpFor(300ms);
  }
  // The page reads the sign-in and the sync function when it is constructed, so a test that wants
  // them there from the start sets them before this call.
  void openSyncSection() {
    Gtk::Widget* gear = testing::findMappedWidget(window(), "manager-open-settings");
    ASSERT_TRUE(gear);
    testing::clickWithPointer(*gear);
    ASSERT_TRUE(pumpUntil([&] { return home->topPage() == "settings" && home->settingsPage(); }));
    pumpFor(200ms);
    Gtk::Widget* sync = testing::findMappedWidget(window(), "settings-nav-sync");
    ASSERT_TRUE(sync);
    testing::clickWithPointer(*sync);
    // This button depends on the store path and not on a sign-in, so it marks the section as ready
    // in every test that uses this helper.
    ASSERT_TRUE(pumpUntil([&] { return testing::findMappedWidget(window(), "back-up-notes") != nullptr; }));
    pumpUntil([] { return backgroundThreadCount() == 0; });
    pumpFor(300ms);
  }
  fs::path artefacts() const { return testing::artefactFolder("manager_settings"); }

  // Comes first because the data folder variable below is built from its path. Members are
  // destroyed in reverse order, so the folder also outlasts the window and the environment
  // settings.
  testing::TempDir temp;
  testing::ScopedEnv dataDir{app::kDataDirVariable, (temp.path() / "data").string()};
  // A token the environment gives, and no sign-in.
  testing::ScopedEnv syncUrl{"CORVADEL_SYNC_URL", std::string("http://127.0.0.1:9")};
  testing::ScopedEnv syncToken{"CORVADEL_SYNC_TOKEN", std::string("environment-token")};
  app::PreferencesNotifier preferences{settings::AppearancePreferences::defaults()};
  app::AppearanceErrorNotifier appearanceError{std::nullopt};
  // Set by entry and owned by the engine; null until the window has been filled.
  ProductionHome* home = nullptr;
  std::optional<WindowId> manager;
  platform::GlibExecutor executor;
  // Declared last because it uses the executor and its callback uses the notifiers and home. It is
  // therefore destroyed first, while they still exist.
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
};

// Follows one message from end to end: a click starts the controller's action, the dialog is
// answered, the controller sets backupMessage, and the same text comes back to the label on the
// screen.
TEST_F(ManagerSettingsPageTest, TheSettingsScreenOverTheManagerRunsTheBackupsThroughTheRealDialogs) {
  openManager();
  // A sync function is supplied, so the missing Sync now button below can only be due to the
  // missing sign-in.
  home->syncNow = []() -> Task<void> { co_return; };
  openSyncSection();
  Gtk::Window& shown = window();
  settings::AppearanceScreen& screen = home->settingsPage()->screen();
  EXPECT_EQ(screen.section(), settings::SettingsSection::sync);

  // A store path: the three backup buttons; an environment-only token: no Sync now.
  EXPECT_TRUE(testing::findMappedWidget(shown, "export-backup"));
  EXPECT_TRUE(testing::findMappedWidget(shown, "restore-notes"));
  EXPECT_FALSE(testing::widgetNamed(shown, "sync-now"));
  EXPECT_TRUE(testing::findMappedWidget(shown, "storage-summary"));
  EXPECT_TRUE(testing::savePng(shown, artefacts() / "settings-sync-over-manager.png"));

  // Export through the real save dialog: a typed path and Return.
  const fs::path target = temp.path() / "exported" / "mine.db";
  // The folder has to exist before its path is typed into the dialog; the file itself does not
  // exist yet.
  fs::create_directories(target.parent_path());
  testing::clickWithPointer(*testing::findMappedWidget(shown, "export-backup"));
  Gtk::Window* saving = testing::shownFileChooser();
  ASSERT_TRUE(saving);
  // The dialog must belong to the Manager window.
  EXPECT_EQ(saving->get_transient_for(), &shown);
  pumpFor(300ms);
  EXPECT_TRUE(testing::saveScreenPng(*saving, artefacts() / "export-backup-dialog.png"));
  ASSERT_TRUE(testing::typePathAndReturn(*saving, target, true));
  ProductionHomeState& state = home->state();
  // Waits for the outcome text and for the busy flag to clear, so the exported file is read only
  // after the action is over.
  ASSERT_TRUE(pumpUntil([&] { return state.backupMessage.has_value() && !state.backupBusy; }, 15s));
  EXPECT_EQ(state.backupMessage, "Backup exported: " + target.string());
  {
    // Opening the export as a repository proves it is a usable store with the seeded note, not
    // merely a file at the right path.
    LocalNoteRepository exported = LocalNoteRepository::open(target);
    ASSERT_EQ(exported.list().size(), 1u);
    EXPECT_EQ(exported.list()[0].title(), "Shopping list");
  }
  // The label is filled from the action's answer, which arrives after the controller's message is
  // set, so it needs its own wait.
  ASSERT_TRUE(pumpUntil([&] { return testing::labelTextOf(shown, "settings-action-result") == *state.backupMessage; }));

  // A numbered backup, then the restore dialog lists it under "Choose a backup file…".
  testing::clickWithPointer(*testing::findMappedWidget(shown, "back-up-notes"));
  const fs::path numbered = temp.path() / "data" / "backups" / "backup_0001.db";
  // The first backup in a fresh data folder gets number 0001. The export message is still set at
  // this point, so the wait compares the whole text instead of checking that there is one.
  ASSERT_TRUE(pumpUntil([&] { return state.backupMessage == "Backup saved: " + numbered.string(); }, 15s));
  testing::clickWithPointer(*testing::findMappedWidget(shown, "restore-notes"));
  Gtk::Window* choice = settingsDialogNamed("choice-dialog");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->get_title(), "Restore from backup");
  EXPECT_GE(choice->get_allocated_width(), 440);
  pumpFor(300ms);
  EXPECT_TRUE(testing::saveScreenPng(*choice, artefacts() / "restore-from-backup.png"));
  // The export went to another folder, so the numbered backup is the only one listed between the
  // file choice and Cancel.
  EXPECT_EQ(testing::shownLabelTexts(*choice),
            (std::vector<std::string>{"Choose a backup file…", "backup_0001.db", "Cancel"}));
  testing::clickWithPointer(*testing::findMappedWidget(*choice, "choice-cancel"));
  // The dialog goes with its answer.
  ASSERT_TRUE(pumpUntil([&] { return testing::visibleWindowsNamed("choice-dialog").empty(); }));
  pumpFor(200ms);
  // Cancelling the restore leaves the message of the last backup in place.
  EXPECT_EQ(state.backupMessage, "Backup saved: " + numbered.string());

  // Back leaves the page.
  testing::clickWithPointer(*testing::findMappedWidget(shown, "settings-back"));
  // Both are checked: the home page is on top again and the settings page object is gone.
  ASSERT_TRUE(pumpUntil([&] { return home->topPage() == "home" && !home->settingsPage(); }));
  EXPECT_TRUE(testing::findMappedWidget(shown, "manager-open-settings"));
}

// Here the sign-in is in place before the page opens, so the constructor itself offers Sync now
// and followSignIn is not needed.
TEST_F(ManagerSettingsPageTest, ASignInsTokenOffersSyncNowAndThePreviewIsTheFirstMemo) {
  openManager();
  ProductionHomeState& state = home->state();
  int syncs = 0;
  // Stands in for a sync by counting the run and setting the message that the action reads once
  // this task has finished.
  home->syncNow = [&state, &syncs]() -> Task<void> {
    ++syncs;
    state.syncMessage = "Synced just now.";
    co_return;
  };
  // No change signal is sent, because the page has not been built yet and will read these values
  // itself.
  state.sessionServer = "https://sync.example.com";
  state.sessionToken = "signed-in-token";
  openSyncSection();
  Gtk::Widget* syncNow = testing::findMappedWidget(window(), "sync-now");
  ASSERT_TRUE(syncNow);
  testing::clickWithPointer(*syncNow);
  ASSERT_TRUE(pumpUntil([&] { return testing::labelTextOf(window(), "settings-action-result") == "Synced just now."; }));
  EXPECT_EQ(syncs, 1);

  // Title and body come from the seeded note and the colour from its metadata, which shows that
  // the preview joins the two.
  const auto [preview, real] = settingsPreviewOf(state);
  EXPECT_TRUE(real);
  EXPECT_EQ(preview.title, "Shopping list");
  EXPECT_EQ(preview.body, "Apples");
  EXPECT_EQ(preview.color, theme::NoteColor::sage);
  EXPECT_EQ(settingsBuildLabel(), "Corvadel \u00b7 v0.1.48 \u00b7 Build 68");

}

// Covers the changes that arrive through the controller's signal: no sign-in, sign-in, sign-out,
// then sign-in again with a repeated signal. The page stays open throughout, so each change in the
// button comes from followSignIn.
TEST_F(ManagerSettingsPageTest, SyncNowComesWithASignInAndGoesWithASignOutWhileTheScreenIsOpen) {
  openManager();
  ProductionHomeState& state = home->state();
  int syncs = 0;
  home->syncNow = [&state, &syncs]() -> Task<void> {
    ++syncs;
    state.syncMessage = "Synced just now.";
    co_return;
  };
  openSyncSection();
  Gtk::Window& shown = window();
  EXPECT_FALSE(testing::widgetNamed(shown, "sync-now"));
  const auto signIn = [&] {
    // A closed loopback port: whatever the account block asks fails at once.
    state.sessionServer = "http://127.0.0.1:9";
    state.sessionToken = "signed-in-token";
    // Sent after both fields are set, since followSignIn reads the server and the token together.
    state.signalChanged().emit();
  };

  signIn();
  Gtk::Widget* syncNow = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (syncNow = testing::findMappedWidget(shown, "sync-now")) != nullptr; }));
  Gtk::Widget* backUp = testing::findMappedWidget(shown, "back-up-notes");
  ASSERT_TRUE(backUp);
  // GTK 3 gives a new widget a 1 by 1 allocation until it is laid out. Before that, neither its
  // position nor a click on it would mean anything.
  ASSERT_TRUE(pumpUntil([&] { return syncNow->get_allocated_width() > 1; }));
  // First among the buttons, as when the screen opens signed in.
  EXPECT_LT(testing::windowPointOf(*syncNow).x, testing::windowPointOf(*backUp).x);
  EXPECT_TRUE(syncNow->is_sensitive());
  pumpFor(200ms);  // only so the picture shows the new button painted
  EXPECT_TRUE(testing::savePng(shown, artefacts() / "settings-sync-now-after-sign-in.png"));
  testing::clickWithPointer(*syncNow);
  ASSERT_TRUE(pumpUntil([&] { return testing::labelTextOf(shown, "settings-action-result") == "Synced just now."; }));
  EXPECT_EQ(syncs, 1);

  // A sign-out takes it away; the backup buttons stay and still work.
  state.sessionServer.reset();
  // The environment's token is still set, yet the button must go, because the offer looks at the
  // session token alone.
  state.sessionToken.reset();
  state.signalChanged().emit();
  ASSERT_TRUE(pumpUntil([&] { return testing::widgetNamed(shown, "sync-now") == nullptr; }));
  ASSERT_TRUE(testing::findMappedWidget(shown, "back-up-notes"));
  EXPECT_TRUE(testing::findMappedWidget(shown, "back-up-notes")->is_sensitive());
  EXPECT_TRUE(testing::findMappedWidget(shown, "restore-notes"));

  // Signed in again, and told twice: one Sync now, which runs once per click.
  signIn();
  // The second signal finds the offer and the server unchanged, so followSignIn does nothing and
  // no second button appears.
  state.signalChanged().emit();
  // Looked up again, because the sign-out removed the earlier button and the old pointer must not
  // be used.
  ASSERT_TRUE(pumpUntil([&] { return (syncNow = testing::findMappedWidget(shown, "sync-now")) != nullptr; }));
  EXPECT_EQ(testing::widgetsNamed(shown, "sync-now").size(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return syncNow->get_allocated_width() > 1; }));
  testing::clickWithPointer(*syncNow);
  // The message text is the same as after the first sync, so the count shows the second run: one
  // click before the sign-out and one after make 2.
  ASSERT_TRUE(pumpUntil([&] { return syncs == 2; }));
  pumpUntil([] { return backgroundThreadCount() == 0; });
}

// Checks the two free functions against a bare controller state, with no window and no stored
// notes.
TEST(ManagerSettingsInputs, ThePreviewFallsBackToTheGroceriesSampleAndSyncNowNeedsASignIn) {
  platform::GlibExecutor executor;
  ProductionHomeServices services;
  services.executor = &executor;
  ProductionHomeState state(std::move(services));
  const auto [sample, real] = settingsPreviewOf(state);
  EXPECT_FALSE(real);
  EXPECT_EQ(sample.title, "Groceries");
  EXPECT_EQ(sample.body, "Oat milk\nSourdough\nLemons");
  EXPECT_EQ(sample.color, theme::NoteColor::lilac);
  EXPECT_EQ(sample.status, memo::MemoStatus::savedSynced);
  EXPECT_FALSE(sample.pinned);

  // Only Trash holds a note: still the sample.
  state.notes.push_back(LocalNote("t1", "Gone", NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph)}), 1, 1000000));
  // The metadata shares the note's id and marks it as trash, which keeps it out of All notes. The
  // list is empty again and the sample is returned, although state.notes holds a note.
  state.metadata.emplace("t1", LocalNoteMetadata("butter", LocalNoteStatus::trash, 1));
  EXPECT_FALSE(settingsPreviewOf(state).second);

  EXPECT_FALSE(settingsOfferSyncNow(state));
  state.sessionServer = "https://sync.example.com";
  // The optional now has a value but the text is empty, which still means no sign-in; replacing it
  // with "token" turns the answer to true.
  state.sessionToken = "";
  EXPECT_FALSE(settingsOfferSyncNow(state));
  state.sessionToken = "token";
  EXPECT_TRUE(settingsOfferSyncNow(state));
}

}  // namespace
}  // namespace corvadel::manager
