/*
 * Runs the Manager's home view in real GTK windows on an X display and drives it with xdotool, key
 * presses and pointer clicks. The fixture's window service calls entry for a new engine, which
 * builds either the home or a plain second window. The home's hooks are replaced by counters, so a
 * test acts from outside, pumps the GLib loop until a condition holds, then compares counts and
 * view state. Settings that affect the start, such as the stored bytes or the tray flag, have to
 * be in place before openManager().
 */
#include "app/manager/production_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/shell/data_directory.h"
#include "core/store/local_repository.h"
#include "core/support/async.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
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

// Counts the minimize notifications from the window controller, so a test can tell that a minimize
// reached the controller even when the window stays visible.
struct ManagerWindowEvents : platform::WindowListener {
  int minimized = 0;
  void onWindowMinimize() override { ++minimized; }
};

// A real Manager window and a second window of the process, each in its engine.
class ProductionHomeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    // The chosen files stay out of the user's recently used list.
    Gtk::Settings::get_default()->property_gtk_recent_files_enabled() = false;
    // Has to be registered before the first createWindow, because entry fetches the controller
    // from the engine as its first step.
    windows.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<platform::WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
    });
  }
  void TearDown() override {
    // Entry attaches the listener to the manager's controller alone, and manager stays empty in a
    // test that did not call openManager().
    if (manager) engine(*manager).get<platform::WindowController>().removeListener(events);
  }

  // The argument given to createWindow picks the content: "manager" gets the home, anything else a
  // bare titled window. Nothing here is awaited, so the body runs through without suspending.
  Task<void> entry(Engine& engine) {
    auto& controller = engine.get<platform::WindowController>();
    controller.setPreventClose(true);
    if (engine.argument() != "manager") {
      engine.window().set_title("Other window of the process");
      engine.window().set_default_size(300, 200);
      co_return;
    }
    engine.window().set_title("Corvadel Manager under test");
    engine.window().set_default_size(720, 480);
    controller.addListener(events);
    app::ManagerHomeParameters parameters;
    parameters.preferences = &preferences;
    parameters.appearanceError = &appearanceError;
    ProductionHomeHooks hooks;
    // The inner lambda copies this and the character pointer, so the hooks may outlive this call.
    // The names must therefore outlive the home too, as string literals do.
    auto count = [this](const char* name) { return [this, name] { ++counts[name]; }; };
    hooks.rebuildTrayMenu = count("refresh");
    hooks.automaticSyncTick = count("tick");
    hooks.quitNative = count("quit");
    // Reads the flag when the hook runs, not when it is set up, so a test can choose the tray's
    // answer up to the moment the home asks.
    hooks.installTray = [this]() -> Task<bool> { co_return trayInstalls; };
    auto view = std::make_unique<ProductionHome>(engine, parameters, std::move(hooks));
    // The pointer is taken before ownership moves to the engine. Moving the unique_ptr leaves the
    // object where it is, so home stays valid for as long as the engine keeps the view.
    home = view.get();
    engine.view().add(*view);
    engine.provide<ProductionHome>(std::move(view));
    co_return;
  }

  Engine& engine(WindowId id) { return *windows.engine(id); }
  unsigned long xid(WindowId id) { return testing::xidOf(engine(id).window()); }
  // Completion of show does not prove that the X server has mapped the window, so this also waits
  // for a nonzero X id that is viewable. ASSERT macros need a void function, hence EXPECT here:
  // the id is returned even after a timeout.
  WindowId open(const std::string& argument) {
    const WindowId id = windows.createWindow(argument);
    runGlibUntilComplete(windows.show(id));
    EXPECT_TRUE(pumpUntil([&] { return xid(id) && testing::isViewable(xid(id)); }));
    return id;
  }
  void openManager() {
    manager = open("manager");
    ASSERT_TRUE(home);
    ASSERT_TRUE(pumpUntil([&] { return !home->state().loading; }, 10s));
    activate(xid(*manager));
    // The start's own refreshes are over before a test counts.
    pumpUntil([] { return backgroundThreadCount() == 0; });
    pumpFor(400ms);
  }
  void activate(unsigned long window) {
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(window)));
    ASSERT_TRUE(pumpUntil([&] { return testing::activeWindow() == window; }));
    // Leaves time for the focus change to pass through the GLib loop, so counts read afterwards
    // include its effects.
    pumpFor(400ms);
  }
  // Indexing the map creates a missing entry as 0, so a hook that has not run reads as zero.
  int count(const std::string& name) { return counts[name]; }
  // Puts raw bytes where the data directory variable points. Call it before openManager(), since
  // the home loads its store at the start. The temporary stream closes at the end of its
  // statement, so the bytes are written on return.
  void writeStore(const std::string& bytes) {
    fs::create_directories(temp.path() / "data");
    std::ofstream(temp.path() / "data" / "notes.db", std::ios::binary) << bytes;
  }
  fs::path artefacts() const { return testing::artefactFolder("production_home"); }

  // Member order matters. The variable below is built from this path, and the window service comes
  // last, so it is destroyed first, while the executor, counters and notifiers its windows refer
  // to still exist.
  testing::TempDir temp;
  testing::ScopedEnv dataDir{app::kDataDirVariable, (temp.path() / "data").string()};
  app::PreferencesNotifier preferences{settings::AppearancePreferences::defaults()};
  app::AppearanceErrorNotifier appearanceError{std::nullopt};
  std::map<std::string, int> counts;
  bool trayInstalls = false;
  ManagerWindowEvents events;
  ProductionHome* home = nullptr;
  std::optional<WindowId> manager;
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
};

TEST_F(ProductionHomeWindowTest, MinimizeCloseAndFocusOfTheManagerWindow) {
  openManager();
  Gtk::Window& window = engine(*manager).window();
  EXPECT_TRUE(testing::savePng(window, artefacts() / "manager-ready.png"));
  EXPECT_EQ(home->state().loadError, std::nullopt);

  // No tray: minimizing reaches the controller and leaves the window shown.
  ASSERT_TRUE(testing::xdotool("windowminimize --sync " + std::to_string(xid(*manager))));
  ASSERT_TRUE(pumpUntil([&] { return events.minimized == 1; }));
  // A window that wrongly hides would do so a little later, so the loop runs on before the check
  // that it is still visible.
  pumpFor(300ms);
  EXPECT_TRUE(window.get_visible());
  engine(*manager).get<platform::WindowController>().restore();
  ASSERT_TRUE(pumpUntil([&] { return testing::isViewable(xid(*manager)); }));
  activate(xid(*manager));

  // Alt+F4 asks the window manager to close: the quit starts, the window stays.
  ASSERT_TRUE(testing::pressKeysIn(window, "alt+F4"));
  // The quit hook is a counter here, so the process carries on and the window can still be
  // examined.
  ASSERT_TRUE(pumpUntil([&] { return count("quit") == 1; }));
  pumpFor(300ms);
  EXPECT_TRUE(window.get_visible());
  EXPECT_TRUE(testing::isViewable(xid(*manager)));

  // From another window of this process: one refresh, no resume.
  const WindowId other = open("other");
  activate(xid(other));
  pumpUntil([] { return backgroundThreadCount() == 0; });
  // Baselines are read once background threads are done, so a late refresh is not counted as new.
  // With 3 refreshes so far, the return must give 4, and still 4 after the extra 500 ms.
  int refreshes = count("refresh");
  int ticks = count("tick");
  activate(xid(*manager));
  ASSERT_TRUE(pumpUntil([&] { return count("refresh") == refreshes + 1; }));
  pumpFor(500ms);
  EXPECT_EQ(count("refresh"), refreshes + 1);
  EXPECT_EQ(count("tick"), ticks);
  EXPECT_TRUE(home->state().appActive);

  // From another X client: the application resumes as well.
  testing::ChildProcess client({"xmessage", "-name", "corvadel-other-client", "another client"});
  testing::CommandResult found;
  ASSERT_TRUE(pumpUntil([&] {
    found = testing::runCommand("xdotool search --onlyvisible --classname corvadel-other-client");
    return found.status == 0 && !found.output.empty();
  }, 10s));
  // The search prints decimal ids, one to a line; stoul stops at the first line break and so takes
  // the first id.
  const unsigned long clientWindow = std::stoul(found.output);
  activate(clientWindow);
  ASSERT_TRUE(pumpUntil([&] { return backgroundThreadCount() == 0; }));
  refreshes = count("refresh");
  ticks = count("tick");
  activate(xid(*manager));
  // Focus and resume each start a refresh; one overtaken by the other is not
  // taken over, so one or two finish.
  ASSERT_TRUE(pumpUntil([&] { return count("refresh") >= refreshes + 1 && backgroundThreadCount() == 0; }));
  pumpFor(500ms);
  // The tick is what tells a resume from a plain focus change: it stayed level on the way back
  // from the process's own window and rises by exactly one here. With 4 refreshes before, 5 or 6
  // pass.
  EXPECT_EQ(count("tick"), ticks + 1);
  EXPECT_GE(count("refresh"), refreshes + 1);
  EXPECT_LE(count("refresh"), refreshes + 2);
}

TEST_F(ProductionHomeWindowTest, KeptInTrayMinimizeAndCloseHideTheWindow) {
  trayInstalls = true;
  preferences.setValue(preferences.value().copyWith({.keepInTray = true}));
  openManager();
  Gtk::Window& window = engine(*manager).window();
  // The tray hook answers through a coroutine, so the setting takes effect some time after the
  // request; minimizing earlier could meet the behaviour without a tray.
  ASSERT_TRUE(pumpUntil([&] { return home->state()._keepInTray(); }));

  // Without --sync the command returns at once, and the next line does the waiting, on visibility
  // instead of the minimized state.
  ASSERT_TRUE(testing::xdotool("windowminimize " + std::to_string(xid(*manager))));
  ASSERT_TRUE(pumpUntil([&] { return !window.get_visible(); }));
  // The window was both minimized and hidden, so it is shown first and then restored; Alt+F4 needs
  // it viewable again.
  runGlibUntilComplete(windows.show(*manager));
  engine(*manager).get<platform::WindowController>().restore();
  ASSERT_TRUE(pumpUntil([&] { return testing::isViewable(xid(*manager)); }));

  ASSERT_TRUE(testing::pressKeysIn(window, "alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return !window.get_visible(); }));
  EXPECT_EQ(count("quit"), 0);
}

// Polls for a window by widget name and returns it once it is mapped and viewable on the X server,
// or null when the wait runs out. If several match, the last one listed wins. The caller does not
// own the result.
Gtk::Window* shownDialog(const std::string& name) {
  Gtk::Window* found = nullptr;
  pumpUntil([&] {
    for (Gtk::Window* window : testing::visibleWindowsNamed(name)) {
      if (window->get_mapped() && testing::isViewable(testing::xidOf(*window))) found = window;
    }
    return found != nullptr;
  });
  return found;
}

TEST_F(ProductionHomeWindowTest, RecoveringThroughTheRealDialogs) {
  writeStore(std::string(4096, 'g'));
  openManager();
  Gtk::Window& window = engine(*manager).window();
  ProductionHomeState& state = home->state();
  ASSERT_TRUE(state.loadError);
  Gtk::Widget* recover = testing::findMappedWidget(window, "manager-recover");
  ASSERT_TRUE(recover);
  EXPECT_EQ(testing::labelTextOf(window, "manager-load-error"), *state.loadError);
  EXPECT_TRUE(testing::savePng(window, artefacts() / "manager-error.png"));

  // A confirmation the window manager closes answers no.
  bool answered = false;
  // Starts as true, so a false at the end can only have come from the dialog.
  bool answer = true;
  // A coroutine reaches its captures through the closure object, so the lambda is kept in a named
  // variable that outlives the suspended dialog call. It is spawned, not awaited, to leave the
  // test free to press keys meanwhile.
  auto ask = [&]() -> Task<void> {
    ManagerConfirmation question{"Review local recovery", "Close me.", "Recover from backup"};
    answer = co_await home->dialogs().confirm(std::move(question));
    answered = true;
  };
  spawn(executor, ask());
  Gtk::Window* confirmation = shownDialog("confirmation-dialog");
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->get_transient_for(), &window);
  ASSERT_TRUE(testing::pressKeysIn(*confirmation, "alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return answered; }));
  EXPECT_FALSE(answer);

  // The recovery: "Choose a backup file…", a path typed into the real open
  // dialog, then the confirmation.
  const fs::path backup = temp.path() / "picked" / "mine.db";
  {
    // The inner block ends the repository's life before the recovery is given the file.
    fs::create_directories(backup.parent_path());
    LocalNoteRepository repository = LocalNoteRepository::open(backup);
    repository.save(LocalNote("n1", "Kept in the backup",
                              NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun("Body")})})));
  }
  testing::clickWithPointer(*recover);
  Gtk::Window* choice = shownDialog("choice-dialog");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->get_transient_for(), &window);
  EXPECT_EQ(choice->get_title(), "Choose recovery backup");
  EXPECT_GE(choice->get_allocated_width(), 440);
  pumpFor(300ms);
  EXPECT_TRUE(testing::saveScreenPng(*choice, artefacts() / "choose-recovery-backup.png"));
  Gtk::Widget* first = testing::findMappedWidget(*choice, "choice-row-0");
  ASSERT_TRUE(first);
  testing::clickWithPointer(*first);

  Gtk::Window* files = testing::shownFileChooser();
  ASSERT_TRUE(files);
  EXPECT_EQ(files->get_transient_for(), &window);
  EXPECT_TRUE(testing::saveScreenPng(*files, artefacts() / "open-backup-file.png"));
  ASSERT_TRUE(testing::typePathAndReturn(*files, backup));

  Gtk::Window* review = shownDialog("confirmation-dialog");
  ASSERT_TRUE(review);
  pumpFor(300ms);
  EXPECT_TRUE(testing::saveScreenPng(*review, artefacts() / "review-local-recovery.png"));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with these words.
  EXPECT_EQ(testing::labelTextOf(*review, "confirmation-text").rfind("The selected backup will become", 0), 0u);
  Gtk::Widget* confirm = testing::findMappedWidget(*review, "confirmation-confirm");
  ASSERT_TRUE(confirm);
  testing::clickWithPointer(*confirm);

  // Loading is already false before the recovery begins, so it proves nothing alone; the cleared
  // error and the present worker show that the new store was opened.
  ASSERT_TRUE(pumpUntil([&] { return !state.loading && !state.loadError && state.worker; }, 15s));
  ASSERT_EQ(state.notes.size(), 1u);
  EXPECT_EQ(state.notes[0].id(), "n1");
  ASSERT_TRUE(state.backupMessage);
  EXPECT_EQ(state.backupMessage->rfind("Recovered 1 note(s). Unreadable store saved in ", 0), 0u);
  EXPECT_FALSE(testing::findMappedWidget(window, "manager-error-view"));
}

}  // namespace
}  // namespace corvadel::manager
