/*
 * Checks the Tasks pane at two levels. The first tests pass hand-made lists to the widget-free row
 * functions and compare a short text form of the result. The others open a real Manager window on
 * a store in a temporary folder, drive it with pointer clicks, and read back labels, sensitivity
 * and stored tasks. They fill the store before opening the window, since the Manager loads it on
 * opening; a later direct write needs an explicit refresh to show.
 */
#include "app/manager/task_manager_pane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "app/manager/production_home.h"
#include "app/shell/data_directory.h"
#include "app/theme/build_tree_icons.h"
#include "core/store/local_repository.h"
#include "core/support/async.h"
#include "core/support/medium_date.h"
#include "core/support/time.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/app/manager_task_seeds.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/scoped_zone.h"
#include "testing/gtk/german_locale.h"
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
using testing_store::kDay;
using testing_store::kMarch1;
namespace fs = std::filesystem;

const std::string kMilk = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kTrip = "aaaaaaaa-0000-4000-8000-000000000002";
// Stands for a task that was deleted, so the tests use it for notices or for an id without a
// conflict, not for a card.
const std::string kGone = "aaaaaaaa-0000-4000-8000-000000000003";

// Each task made here has revision 1, no due date and the same memo, so in the row tests tasks
// differ just in id, title and flag.
LocalTask task(const std::string& id, const std::string& title, bool completed = false) {
  return LocalTask(id, "note-1", title, std::nullopt, completed, 1, kMarch1);
}

// ---- The rows, without widgets

// Each row as a short text: "changes", "change <remote title>", "edits",
// "edit <title>", "task <title>" (+ " conflict <index>"), or the empty text.
std::vector<std::string> shown(const TaskPaneLists& lists) {
  const TaskPaneRows rows = taskPaneRows(lists);
  std::vector<std::string> out;
  // A row holds an index into the list of its own kind, so the rows can only be read against the
  // same lists they were computed from. A heading's index is 0 and is not used.
  for (const TaskPaneRow& row : rows.rows) {
    switch (row.kind) {
      case TaskPaneRowKind::changeHeading: out.push_back("changes"); break;
      case TaskPaneRowKind::change: out.push_back("change " + lists.deletedTaskChanges[row.index].remote.title()); break;
      case TaskPaneRowKind::editHeading: out.push_back("edits"); break;
      case TaskPaneRowKind::edit: out.push_back("edit " + lists.deletedTaskEdits[row.index].task.title()); break;
      case TaskPaneRowKind::task:
        out.push_back("task " + lists.tasks[row.index].title() +
                      (row.openConflict ? " conflict " + std::to_string(*row.openConflict) : ""));
        break;
    }
  }
  // Appended after the rows rather than returned instead of them, so a result with both rows and
  // an empty text would fail the comparison.
  if (rows.emptyText) out.push_back(*rows.emptyText);
  return out;
}

TEST(TaskPaneRowsTest, TheFilterAndTheOrderOfNoticesAndCards) {
  TaskPaneLists lists;
  lists.tasks = {task(kMilk, "Buy Milk"), task(kTrip, "Plan the trip", true)};
  // The first title belongs to the deleted local version and the second to the remote one, which
  // is the title shown() prints. Different words in the two let a query hit just one of them.
  lists.deletedTaskChanges = {{task(kGone, "Call the plumber"), task(kGone, "Call the ÉLECTRICIEN")}};
  lists.deletedTaskEdits = {{7, task(kGone, "Water the plants"), false, false}};
  // Milk's conflict at index 0 is settled, so its first open one is index 2, where the resolution
  // is an explicit null. The trip's has no resolution key at all and gives index 1.
  lists.conflicts = {
      Json{{"conflict_id", "c-1"}, {"task_id", kMilk}, {"resolution", "current"}},
      Json{{"conflict_id", "c-2"}, {"task_id", kTrip}},
      Json{{"conflict_id", "c-3"}, {"task_id", kMilk}, {"resolution", nullptr}},
  };
  struct Case {
    std::string query;
    std::vector<std::string> rows;
  };
  // A heading appears only when a notice under it matches: "plumber" keeps the change heading and
  // drops the edit heading. "the" hits both notices and the trip but not "Buy Milk", and the
  // conflict index still counts in the unfiltered list.
  const std::vector<Case> cases = {
      {"", {"changes", "change Call the ÉLECTRICIEN", "edits", "edit Water the plants", "task Buy Milk conflict 2",
            "task Plan the trip conflict 1"}},
      {"  MILK ", {"task Buy Milk conflict 2"}},
      // Found only in the other device's version, lower-cased beyond ASCII.
      {"électricien", {"changes", "change Call the ÉLECTRICIEN"}},
      {"plumber", {"changes", "change Call the ÉLECTRICIEN"}},
      {"the", {"changes", "change Call the ÉLECTRICIEN", "edits", "edit Water the plants", "task Plan the trip conflict 1"}},
      {"nothing like it", {"No matching tasks."}},
  };
  // The lists are built anew for each query by position, so the order here has to follow the
  // member order of TaskPaneLists.
  for (const Case& c : cases) EXPECT_EQ(shown({lists.tasks, lists.conflicts, lists.deletedTaskEdits,
                                                lists.deletedTaskChanges, c.query}),
                                         c.rows)
      << "query '" << c.query << "'";

  EXPECT_EQ(shown({}), std::vector<std::string>{"No tasks yet. Create one from a memo or here."});
  TaskPaneLists blank;
  blank.query = "   ";
  // A query of spaces trims to nothing and counts as no search, so the text invites a first task
  // instead of reporting no match.
  EXPECT_EQ(shown(blank), std::vector<std::string>{"No tasks yet. Create one from a memo or here."});
}

TEST(TaskPaneRowsTest, AnOpenConflictIsOneOfTheTaskWithoutAResolution) {
  const std::vector<Json> conflicts = {
      Json{{"conflict_id", "c-1"}, {"task_id", kMilk}, {"resolution", "candidate"}},
      Json{{"conflict_id", "c-2"}, {"task_id", 7}},
      Json::array(),
      Json{{"conflict_id", "c-3"}, {"task_id", kTrip}},
      Json{{"conflict_id", "c-4"}, {"task_id", kMilk}},
  };
  // Index 0 is settled, index 1 has a number as its task id and index 2 is not a map. All three
  // must be passed over without an error, and the answer is still the position in the full list,
  // here 4.
  EXPECT_EQ(firstOpenTaskConflict(conflicts, kMilk), 4u);
  EXPECT_EQ(firstOpenTaskConflict(conflicts, kTrip), 3u);
  EXPECT_EQ(firstOpenTaskConflict(conflicts, kGone), std::nullopt);
  // A task whose conflicts are all settled gives no index, the same as a task without conflicts.
  EXPECT_EQ(firstOpenTaskConflict({conflicts[0]}, kMilk), std::nullopt);
}

// ---- The pane in the real Manager window's Tasks section

class ManagerTasksWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    theme::addBuildTreeIcons();
    // Must be set before the first window is created, because entry() asks the engine for the
    // window controller that is provided here.
    windows.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<platform::WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
    });
  }

  // Builds the Manager's content for a new engine. The notifiers are passed as pointers to fixture
  // members, and the seam records memo ids in `opened` instead of opening a memo window.
  Task<void> entry(Engine& engine) {
    engine.get<platform::WindowController>().setPreventClose(true);
    engine.window().set_title("Corvadel Manager tasks under test");
    engine.window().set_default_size(1100, 1000);
    app::ManagerHomeParameters parameters;
    parameters.preferences = &preferences;
    parameters.appearanceError = &appearanceError;
    ManagerScreenSeams seams;
    seams.openMemoById = [this](const std::string& id) { opened.push_back(id); };
    auto view = std::make_unique<ProductionHome>(engine, parameters, ProductionHomeHooks{}, std::move(seams));
    // The raw pointer is taken before ownership moves to the engine two lines down, so `home` is
    // borrowed and valid only while the engine keeps the view.
    home = view.get();
    engine.view().add(*view);
    engine.provide<ProductionHome>(std::move(view));
    co_return;
  }

  Gtk::Window& window() { return windows.engine(*manager)->window(); }
  unsigned long xid() { return testing::xidOf(window()); }
  fs::path store() const { return temp.path() / "data" / "notes.db"; }
  void writeStore(const std::function<void(LocalNoteRepository&)>& fill) {
    // The data folder does not exist yet when a test seeds the store, so it is created before the
    // store is opened.
    fs::create_directories(store().parent_path());
    LocalNoteRepository repository = LocalNoteRepository::open(store());
    fill(repository);
  }
  // Opens the Manager and goes to Tasks with a click on its section.
  void openTasks() {
    manager = windows.createWindow("manager");
    runGlibUntilComplete(windows.show(*manager));
    // The X window id can still be zero just after showing, so it is checked before asking whether
    // the window is viewable.
    ASSERT_TRUE(pumpUntil([&] { return xid() && testing::isViewable(xid()); }));
    // The first load runs in the background. Waiting for both the loading flag and the thread
    // count keeps the click below from landing on a half-filled window.
    ASSERT_TRUE(pumpUntil([&] { return !home->state().loading && backgroundThreadCount() == 0; }, 15s));
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(xid())));
    pumpFor(300ms);
    Gtk::Widget* section = mapped("manager-section-tasks");
    ASSERT_TRUE(section);
    testing::clickWithPointer(*section);
    ASSERT_TRUE(pumpUntil([&] { return mapped("task-new") != nullptr; }));
    pumpFor(300ms);
  }
  // Finds mapped widgets only and gives null otherwise, which lets the tests use it to show that a
  // button is absent.
  Gtk::Widget* mapped(const std::string& name) { return testing::findMappedWidget(window(), name); }
  // Clicks and waits until the store work it started is done.
  void click(const std::string& name) {
    Gtk::Widget* widget = mapped(name);
    ASSERT_TRUE(widget) << name;
    testing::clickWithPointer(*widget);
    // Lets the click reach the widget and start its work. Without this pause the thread count
    // could still be zero from before the click, and the wait below would end at once.
    pumpFor(100ms);
    ASSERT_TRUE(pumpUntil([] { return backgroundThreadCount() == 0; }));
    pumpFor(300ms);
  }
  // Opens the store afresh on each call, so the answer comes from what was saved and not from the
  // window's state.
  std::optional<LocalTask> stored(const std::string& id) { return LocalNoteRepository::open(store()).loadTask(id); }
  void shoot(const std::string& name) {
    pumpFor(300ms);
    const fs::path path = testing::artefactFolder("manager-tasks") / (name + ".png");
    EXPECT_TRUE(testing::savePng(window(), path));
    std::cout << "screenshot: " << path << "\n";
  }

  // The order of these members matters. The folder comes first because the data directory variable
  // is set from its path, and the window service comes last so that it is destroyed before the
  // executor and notifiers its windows use.
  testing::TempDir temp;
  testing::ScopedEnv dataDir{app::kDataDirVariable, (temp.path() / "data").string()};
  app::PreferencesNotifier preferences{settings::AppearancePreferences::defaults()};
  app::AppearanceErrorNotifier appearanceError{std::nullopt};
  std::vector<std::string> opened;
  // Null until entry() has run, which happens through openTasks().
  ProductionHome* home = nullptr;
  std::optional<WindowId> manager;
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
};

TEST_F(ManagerTasksWindowTest, CardsNoticesAConflictAndATickAsTheUserSeesThem) {
  writeStore([&](LocalNoteRepository& repo) {
    repo.save(testing_store::newNote("note-1", "Groceries"));
    repo.save(testing_store::newNote("note-2", "Holiday"));
    // The last argument is the expected revision, 0 for a task that does not exist yet. This task
    // is completed and due five days after kMarch1, so its status line shows both parts.
    repo.saveTask(kTrip, "note-2", "Book the ferry to the island", kMarch1 + 5 * kDay, true, 0);
    repo.saveTask(kMilk, "note-1", "Buy oat milk", std::nullopt, false, 0);
    testing::seedManagerDeletedTaskChange(
        repo, store(), kGone, "note-1", "Call the plumber",
        LocalTask(kGone, "note-1", "Call the plumber about the boiler", std::nullopt, false, 3, kMarch1 + 1));
    testing::seedManagerDeletedTaskEdit(repo, "aaaaaaaa-0000-4000-8000-000000000004", "note-2", "Pack",
                                        "Pack the tent and the stove", std::nullopt);
  });
  testing::seedManagerTaskConflict(store(), "c-1", kMilk, 2);
  openTasks();
  ProductionHomeState& state = home->state();
  // Four tasks were seeded, but the two deleted ones appear as notices and do not count here.
  ASSERT_EQ(state.tasks.size(), 2u);

  // Notices come first: the change, then the edit, then the cards.
  Gtk::Widget* change = mapped("deleted-task-change-" + kGone);
  // The store assigns the edit's id, so the widget name is built from the loaded state rather than
  // from a constant.
  Gtk::Widget* edit = mapped("deleted-task-edit-" + std::to_string(state.deletedTaskEdits.at(0).id));
  Gtk::Widget* milk = mapped("task-card-" + kMilk);
  ASSERT_TRUE(change && edit && milk);
  // Window coordinates grow downwards, so a smaller y means higher up in the list.
  EXPECT_LT(testing::windowPointOf(*change).y, testing::windowPointOf(*edit).y);
  EXPECT_LT(testing::windowPointOf(*edit).y, testing::windowPointOf(*milk).y);
  EXPECT_EQ(testing::labelTextOf(window(), "task-change-heading"), "Changed elsewhere after you deleted it");
  EXPECT_EQ(testing::labelTextOf(window(), "task-edit-heading"), "Edits saved after task deletion");
  EXPECT_EQ(testing::labelTextOf(window(), "task-status-" + kTrip),
            "Completed · Due " + formatMediumDate(kMarch1 + 5 * kDay));
  EXPECT_EQ(testing::labelTextOf(window(), "task-status-" + kMilk), "Open");

  // The open conflict: no tick, no edit, but a review.
  auto* check = dynamic_cast<Gtk::CheckButton*>(mapped("task-" + kMilk));
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->is_sensitive());
  // The edit button stays visible but insensitive, so the lookup must find it here too.
  EXPECT_FALSE(mapped("task-edit-" + kMilk)->is_sensitive());
  ASSERT_TRUE(mapped("task-review-conflict-" + kMilk));
  // The trip has no conflict, so its card has no review button and its checkbox stays usable.
  EXPECT_FALSE(mapped("task-review-conflict-" + kTrip));
  EXPECT_TRUE(mapped("task-" + kTrip)->is_sensitive());
  shoot("tasks-with-notices-and-a-conflict");

  // "Open memo" opens a loaded note.
  click("task-open-memo-" + kTrip);
  EXPECT_EQ(opened, std::vector<std::string>{"note-2"});

  // Ticking the completed task's box stores it open and shows the message.
  click("task-" + kTrip);
  EXPECT_FALSE(stored(kTrip)->completed());
  // Seeding stored revision 1 and the tick saved the next one.
  EXPECT_EQ(stored(kTrip)->revision(), 2);
  EXPECT_EQ(testing::labelTextOf(window(), "task-message"), "Task saved on this device. Waiting to sync.");
  // The box is looked up again because the changed list makes the pane rebuild its rows, and the
  // widget clicked before may have been taken out.
  EXPECT_FALSE(dynamic_cast<Gtk::CheckButton*>(mapped("task-" + kTrip))->get_active());
  EXPECT_EQ(testing::labelTextOf(window(), "task-status-" + kTrip),
            "Open · Due " + formatMediumDate(kMarch1 + 5 * kDay));
  // A second click works on the new card with revision 2 and flips the flag back, so it is not
  // refused as stale.
  click("task-" + kTrip);
  EXPECT_TRUE(stored(kTrip)->completed());

  // Signed in, "Review conflict" opens the review over the window.
  testing::FakeSyncServer server;
  server.script("GET", "/v1/events/wait", testing::ScriptedAnswer::json(404, {{"error", "not_found"}}));
  // The server's current title differs from the local "Buy oat milk", so the dialog text below can
  // only come from this reply.
  const Json reply = {{"conflict_id", "c-1"}, {"task_id", kMilk},
                      {"current", {{"task_id", kMilk}, {"title", "Buy oat milk and honey"}, {"completed", false},
                                   {"revision", 2}, {"due_at", "2025-03-09T14:00:00.000Z"}}},
                      {"candidate", {{"task_id", kMilk}, {"title", "Buy oat milk"}, {"completed", true}}},
                      {"current_revision", 2}};
  server.script("GET", "/v1/tasks/conflicts", testing::ScriptedAnswer::json(200, {{"conflicts", {reply}}}));
  state.sessionServer = server.url();
  state.sessionToken = "token";
  // One hour ahead in microseconds, 3,600,000,000, which does not fit in 32 bits; hence the LL
  // suffixes.
  state.sessionExpiresAt = systemClock().nowMicros() + 3600LL * 1000000LL;
  // Uses the plain pointer click and then waits for the dialog itself, where click() would wait
  // for background work to end.
  testing::clickWithPointer(*mapped("task-review-conflict-" + kMilk));
  Gtk::Window* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    const auto shown = testing::visibleWindowsNamed("review-dialog");
    dialog = shown.empty() ? nullptr : shown.front();
    return dialog != nullptr;
  }));
  pumpFor(400ms);
  EXPECT_EQ(dialog->get_title(), "Review task conflict");
  // The flag false reads as "Open", and the due time is shown exactly as the reply spells it, not
  // as a formatted date.
  EXPECT_EQ(testing::labelTextOf(*dialog, "review-paragraph-1"),
            "Buy oat milk and honey\nOpen · revision 2\nDue 2025-03-09T14:00:00.000Z");
  EXPECT_TRUE(testing::savePng(*dialog, testing::artefactFolder("manager-tasks") / "review-task-conflict.png"));
  testing::clickWithPointer(*testing::findMappedWidget(*dialog, "review-button-0"));  // Cancel
  ASSERT_TRUE(pumpUntil([&] { return testing::visibleWindowsNamed("review-dialog").empty(); }));
  pumpFor(200ms);
  // Cancelling the review leaves the message of the last tick in place.
  EXPECT_EQ(testing::labelTextOf(window(), "task-message"), "Task saved on this device. Waiting to sync.");
  state.sessionServer.reset();
  state.sessionToken.reset();

  // Once the conflict has a resolution the card is normal again.
  {
    // The inner scope closes this connection before the refresh reads the store. The update has no
    // condition, so it settles every conflict in the table.
    sql::Database db = sql::Database::open(store());
    db.exec("UPDATE task_sync_conflicts SET resolution = 'current'");
  }
  // The write above bypassed the Manager, so its lists have to be reloaded by hand before the card
  // can change.
  runGlibUntilComplete(state._refreshTasks());
  pumpFor(300ms);
  EXPECT_FALSE(mapped("task-review-conflict-" + kMilk));
  EXPECT_TRUE(mapped("task-" + kMilk)->is_sensitive());
  EXPECT_TRUE(mapped("task-edit-" + kMilk)->is_sensitive());

  // A search that finds nothing.
  home->screenState().setSearchText("zebra");
  pumpFor(300ms);
  // The tasks are still loaded; only the search hides them, so this is the text for no match and
  // not the one for an empty list.
  EXPECT_EQ(testing::labelTextOf(window(), "task-empty"), "No matching tasks.");
  EXPECT_FALSE(mapped("task-card-" + kMilk));
}

// A long list is built as it scrolls into view.
TEST_F(ManagerTasksWindowTest, ALongListBuildsItsCardsAsTheyScrollIntoView) {
  constexpr int kTasks = 150;
  writeStore([&](LocalNoteRepository& repo) {
    repo.save(testing_store::newNote("note-1", "Groceries"));
    for (int i = 0; i < kTasks; ++i) {
      char id[37];
      // The id is 36 characters plus the closing null, which fills the 37 bytes. The number is
      // padded to twelve digits, so task 149 ends in 000000000149.
      std::snprintf(id, sizeof id, "bbbbbbbb-0000-4000-8000-%012d", i);
      repo.saveTask(id, "note-1", "Task number " + std::to_string(i), std::nullopt, false, 0);
    }
  });
  openTasks();
  TaskManagerPane& pane = home->tasksSection()->pane();
  // Some cards must still be unbuilt before any scrolling, or the loop below would prove nothing.
  EXPECT_LT(pane.builtRows(), std::size_t{kTasks});
  // GTK puts a viewport between a scrolled window and a child that cannot scroll by itself, so the
  // scrolled window is two parents up from the list.
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(mapped("task-list")->get_parent()->get_parent());
  ASSERT_TRUE(scroll);
  // At most 40 steps of 100 ms, so a list that stops growing ends in the check below instead of
  // looping forever.
  for (int step = 0; step < 40 && pane.builtRows() < std::size_t{kTasks}; ++step) {
    auto adjustment = scroll->get_vadjustment();
    // Upper minus page size is the lowest scroll position. It is read again on each step because
    // the list gets taller as cards are added.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    pumpFor(100ms);
  }
  // With no notices there are no heading rows, so the row count equals the 150 tasks.
  EXPECT_EQ(pane.builtRows(), std::size_t{kTasks});
}

// Due dates read in English in local time whatever the desktop's locale.
TEST_F(ManagerTasksWindowTest, ADueDateReadsInEnglishInLocalTime) {
  // Set before the window opens, so the status line is already formatted in this zone when the
  // card is built.
  testing::ScopedZone zone("America/New_York");
  std::unique_ptr<testing::GermanLocale> german = testing::GermanLocale::activate();
  if (!german) GTEST_SKIP() << "no German locale on this system";
  testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
  // 8 March 2026 09:00 in New York, the first morning of daylight time: 13:00 UTC.
  const std::int64_t due = 1772974800LL * 1000000LL;
  writeStore([&](LocalNoteRepository& repo) {
    repo.save(testing_store::newNote("note-1", "Groceries"));
    repo.saveTask(kMilk, "note-1", "Buy oat milk", due, false, 0);
  });
  openTasks();
  // 13:00 UTC is 09:00 in New York on the same Sunday. A date formatted through the active locale
  // would carry German day and month names instead.
  EXPECT_EQ(testing::labelTextOf(window(), "task-status-" + kMilk), "Open · Due Sun, Mar 8");
  shoot("due-date-in-german-locale");
}

}  // namespace
}  // namespace corvadel::manager
