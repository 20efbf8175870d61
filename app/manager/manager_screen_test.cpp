/*
 * Drives a real Manager window on X11 over a store in a temporary folder, with pointer clicks, key
 * presses and resizes, and compares the mapped widgets, the controller's fields and a record of
 * the seams that were called. A test prepares the store before openManager(), because the start
 * reads it, or leaves it out to get a new profile. The fixture's entry() builds the view inside
 * the new window and gives it seams that append to `seen`. Tests that change the controller's
 * fields by hand emit its signal themselves and then let the main loop run, so that the view is
 * redrawn before they look.
 */
#include "app/manager/manager_screen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/manager/attachment_thumbnail.h"
#include "app/manager/production_home.h"
#include "app/shell/data_directory.h"
#include "app/theme/build_tree_icons.h"
#include "core/store/local_repository.h"
#include "core/support/async.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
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

NoteDocument bodyOf(const std::string& text) {
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(text)})});
}

// Walks up the parents to the top of the window; a widget counts as inside itself.
bool inside(Gtk::Widget& widget, Gtk::Widget& ancestor) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (w == &ancestor) return true;
  }
  return false;
}

// Searches depth first and goes on below a match, so nested ones are found too. Unlike mapped(),
// it also takes widgets that are not on screen.
template <class T>
void collect(Gtk::Widget& root, std::vector<T*>& found) {
  if (auto* match = dynamic_cast<T*>(&root)) found.push_back(match);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) collect(*child, found);
  }
}

// The thumbnail has to decode the bytes, so a real PNG is made here in place of any text.
std::string pngBytes(int width, int height) {
  auto image = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
  image->fill(0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  image->save_to_buffer(buffer, size, "png");
  std::string bytes(buffer, size);
  // The buffer was allocated by GLib and belongs to the caller; the string above already holds a
  // copy.
  g_free(buffer);
  return bytes;
}

// The real Manager window of this process on a store in a temporary data
// directory; the seams of later features are recorded.
class ManagerScreenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    theme::addBuildTreeIcons();
    // entry() asks the engine for its WindowController in its first line, so the controller is
    // provided as soon as the window is created.
    windows.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<platform::WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
    });
  }

  Task<void> entry(Engine& engine) {
    engine.get<platform::WindowController>().setPreventClose(true);
    engine.window().set_title("Corvadel Manager screen under test");
    engine.window().set_default_size(width, 720);
    app::ManagerHomeParameters parameters;
    parameters.preferences = &preferences;
    parameters.appearanceError = &appearanceError;
    ManagerScreenSeams seams;
    // The closure keeps only the pointer to the name, which is enough because string literals are
    // passed.
    auto record = [this](const char* name) { return [this, name] { seen.push_back(name); }; };
    seams.newMemo = record("new memo");
    seams.quickCapture = record("quick capture");
    seams.reopenLastMemo = record("reopen last");
    seams.gatherMemos = record("gather");
    seams.openSettings = record("settings");
    seams.openMemoById = [this](const std::string& id) { seen.push_back("open " + id); };
    // The text tells whether a stored note came along with the draft, which is the difference
    // between an edited note and one never saved.
    seams.openDraft = [this](std::optional<ManagerNote> note, app::PendingLocalDraft draft) {
      seen.push_back("draft " + draft.id() + (note ? " of a saved note" : " of a new note"));
    };
    seams.reviewSyncConflict = [this](const SyncConflictReview& c) { seen.push_back("review " + c.conflictId); };
    seams.offerTip = [this](onboarding::OnboardingTip tip) {
      seen.push_back("tip " + std::string(onboarding::onboardingTipName(tip)));
    };
    auto view = std::make_unique<ProductionHome>(engine, parameters, ProductionHomeHooks{}, std::move(seams));
    // Only a borrowed pointer for the tests; the engine takes the ownership below, so it is good
    // as long as the engine keeps the view.
    home = view.get();
    // Read straight after construction, before the main loop gets another turn, so it is the body
    // the window starts with.
    firstBody = home->screen().shownBody();
    // Logs the body at each change of the controller. A passing state such as "loading" would be
    // missed by a look at the end.
    home->state().signalChanged().connect([this] { bodies.push_back(home->screen().shownBody()); });
    // The view is added before the move in the next line, after which the local pointer is empty.
    engine.view().add(*view);
    engine.provide<ProductionHome>(std::move(view));
    co_return;
  }

  Gtk::Window& window() { return windows.engine(*manager)->window(); }
  unsigned long xid() { return testing::xidOf(window()); }
  // Opens the window and returns once it can be driven: visible to the X server, done loading,
  // active and quiet. Anything the start should find in the store must be written before this
  // call.
  void openManager() {
    manager = windows.createWindow("manager");
    runGlibUntilComplete(windows.show(*manager));
    ASSERT_TRUE(pumpUntil([&] { return xid() && testing::isViewable(xid()); }));
    ASSERT_TRUE(home);
    ASSERT_TRUE(pumpUntil([&] { return !home->state().loading; }, 15s));
    // The tests type real keys, so the window has to be the active one before any of them is sent.
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + std::to_string(xid())));
    ASSERT_TRUE(pumpUntil([&] { return testing::activeWindow() == xid(); }));
    // Lets work still running in the background end first, so that a late result does not redraw
    // the window in the middle of a test.
    pumpUntil([] { return backgroundThreadCount() == 0; });
    pumpFor(400ms);
  }
  void resize(int w) {
    window().resize(w, 720);
    // The new size arrives some time after the request. Waiting for the exact width matters
    // because the tests compare neighbours such as 599 and 600.
    ASSERT_TRUE(pumpUntil([&] { return home->screen().get_allocated_width() == w; })) << w;
    pumpFor(250ms);
  }
  Gtk::Widget* mapped(const std::string& name) { return testing::findMappedWidget(window(), name); }
  // The mapped widgets of that name outside the shell.
  std::vector<Gtk::Widget*> mappedOutsideShell(const std::string& name) {
    // A control in the shell can carry the same name as the floating button or the gear, so the
    // name alone would not tell which of them is shown.
    std::vector<Gtk::Widget*> found;
    for (Gtk::Widget* w : testing::widgetsNamed(window(), name)) {
      if (w->get_mapped() && !inside(*w, home->screen().shell())) found.push_back(w);
    }
    return found;
  }
  void keys(const std::string& combo) {
    ASSERT_TRUE(testing::pressKeysIn(window(), combo));
    pumpFor(150ms);
  }
  // The repository is closed when this returns. With the window already open, the new notes show
  // up only after the controller reads the store again, for instance through _refresh().
  void writeNotes(const std::function<void(LocalNoteRepository&)>& fill) {
    fs::create_directories(dataFolder());
    LocalNoteRepository repository = LocalNoteRepository::open(dataFolder() / "notes.db");
    fill(repository);
  }
  fs::path dataFolder() const { return temp.path() / "data"; }
  void writeGarbageStore() {
    fs::create_directories(dataFolder());
    // The side files go too, because SQLite could still take pages from a leftover -wal file.
    // Removing a file that does not exist is no error, so this also works before any store was
    // made.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dataFolder() / (std::string("notes.db") + suffix));
    std::ofstream(dataFolder() / "notes.db", std::ios::binary) << std::string(4096, 'g');
  }
  void shoot(const std::string& name) {
    // The wait lets a running redraw finish. The picture is for people to look at; only its saving
    // is checked.
    pumpFor(300ms);
    EXPECT_TRUE(testing::savePng(window(), testing::artefactFolder("manager-screen") / (name + ".png")));
  }

  int width = 1280;
  testing::TempDir temp;
  // Needs the folder of `temp`, so it is declared after it, and it is in place before the start
  // looks for the data folder.
  testing::ScopedEnv dataDir{app::kDataDirVariable, (temp.path() / "data").string()};
  app::PreferencesNotifier preferences{settings::AppearancePreferences::defaults()};
  app::AppearanceErrorNotifier appearanceError{std::nullopt};
  std::vector<std::string> seen;
  std::string firstBody;
  std::vector<std::string> bodies;
  ProductionHome* home = nullptr;
  std::optional<WindowId> manager;
  platform::GlibExecutor executor;
  // Declared last and so destroyed first: the windows and their views go while the preferences,
  // the error notifier and the executor they use still exist.
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
};

TEST_F(ManagerScreenWindowTest, LoadingErrorWithAndWithoutRecoveryRetryAndTheNormalState) {
  writeGarbageStore();
  openManager();
  EXPECT_EQ(firstBody, "loading") << "the start shows progress first";
  ProductionHomeState& state = home->state();
  ASSERT_TRUE(state.loadError);
  ASSERT_TRUE(mapped("manager-error-view"));
  // The error view must show the controller's own text unchanged.
  EXPECT_EQ(testing::labelTextOf(window(), "manager-load-error"), *state.loadError);
  EXPECT_TRUE(mapped("manager-retry"));
  EXPECT_TRUE(mapped("manager-recover"));
  EXPECT_TRUE(mapped("manager-title")) << "the title bar stays over the error";
  EXPECT_FALSE(mapped("manager-sync-pill")) << "no pill while the start failed";
  EXPECT_FALSE(mapped("manager-new-memo"));
  shoot("error-with-recovery");

  // Retry runs the start again; with a readable store it reaches the notes.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dataFolder() / (std::string("notes.db") + suffix));
  writeNotes([](LocalNoteRepository& r) { r.save(LocalNote("n1", "Back again", bodyOf("Readable now"))); });
  // Drops the bodies of the first start, so that the first entry afterwards belongs to the retry.
  bodies.clear();
  testing::clickWithPointer(*mapped("manager-retry"));
  // Just after the click the old error still stands and loading may not have begun, so a check of
  // `loading` alone could pass too early. The worker and the missing error show that the new start
  // got through.
  ASSERT_TRUE(pumpUntil([&] { return !state.loading && state.worker && !state.loadError; }, 15s));
  pumpFor(300ms);
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies.front(), "loading");
  EXPECT_EQ(bodies.back(), "ready");
  EXPECT_EQ(home->screen().shownBody(), "ready");
  EXPECT_TRUE(mapped("manager-shell"));
  EXPECT_TRUE(mapped("manager-sync-pill"));
  EXPECT_EQ(testing::labelTextOf(window(), "manager-sync-label"), "On this device only");
  EXPECT_FALSE(mapped("manager-error-view"));

  // A reload that fails after a good start: the error without recovery.
  writeGarbageStore();
  // The controller has a working start behind it here, which is what sets this case apart from the
  // first error: retry is offered, recovery is not.
  runGlibUntilComplete(state._refresh());
  pumpFor(300ms);
  ASSERT_TRUE(state.loadError);
  // Position 0 makes rfind() a test of the beginning only; what follows comes from the failed read
  // and is not compared.
  EXPECT_EQ(state.loadError->rfind("Notes could not be loaded: ", 0), 0u);
  EXPECT_TRUE(mapped("manager-error-view"));
  EXPECT_TRUE(mapped("manager-retry"));
  EXPECT_FALSE(mapped("manager-recover"));
  shoot("error-without-recovery");
}

TEST_F(ManagerScreenWindowTest, ANewProfileShowsTheFirstRunScreenWhereNoShortcutApplies) {
  // No store was written, so the start finds an empty data folder and takes it for a new profile.
  openManager();
  ASSERT_TRUE(home->state().showFirstRun);
  EXPECT_EQ(home->screen().shownBody(), "first-run");
  EXPECT_TRUE(mapped("manager-first-run"));
  EXPECT_TRUE(mapped("onboarding-skip"));
  EXPECT_FALSE(mapped("manager-page"));
  EXPECT_FALSE(mapped("manager-title-bar"));
  keys("ctrl+n");
  keys("ctrl+shift+n");
  keys("ctrl+k");
  // Neither Ctrl+N nor Ctrl+Shift+N may reach its seam, and Ctrl+K may not move the focus into a
  // search field nobody can see.
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(home->screen().shell().searchEntry().has_focus());

  // Once setup is complete the page comes back and takes the focus.
  home->state().showFirstRun = false;
  home->state().signalChanged().emit();
  ASSERT_TRUE(pumpUntil([&] { return mapped("manager-page") && home->screen().page().has_focus(); }));
  EXPECT_FALSE(mapped("manager-first-run"));
  // The same key now works, which shows that the earlier silence came from the first-run screen
  // and not from keys that did not arrive.
  keys("ctrl+n");
  EXPECT_EQ(seen, std::vector<std::string>{"new memo"});
}

TEST_F(ManagerScreenWindowTest, WidthsPlaceTheFloatingButtonTheGearThePillAndTheTitle) {
  writeNotes([](LocalNoteRepository& r) {
    r.save(LocalNote("n1", "Groceries", bodyOf("Milk, eggs, bread")));
    r.save(LocalNote("n2", "Plan", bodyOf("Quarterly review")));
  });
  openManager();
  ProductionHomeState& state = home->state();
  // One message that can be dismissed and one notice that cannot, so that the dismissal further
  // down has something to remove and something to leave.
  state.noteActionMessage = "Moved to Trash.";
  state.unreadableNoteCount = 2;
  state.signalChanged().emit();
  pumpFor(200ms);
  ASSERT_TRUE(mapped("manager-notices"));
  EXPECT_TRUE(mapped("dismiss-manager-notices"));
  EXPECT_TRUE(mapped("unreadable-notes"));
  shoot("wide-1280");

  Gtk::Widget* titleBar = mapped("manager-title-bar");
  ASSERT_TRUE(titleBar);
  EXPECT_EQ(titleBar->get_allocated_height(), 40);
  Gtk::Widget* pill = mapped("manager-sync-pill");
  ASSERT_TRUE(pill);
  EXPECT_TRUE(inside(*pill, *titleBar));
  EXPECT_LE(pill->get_allocated_width(), 260);
  EXPECT_TRUE(mappedOutsideShell("manager-new-memo").empty());
  EXPECT_TRUE(mappedOutsideShell("manager-open-settings").empty());

  // One pixel below the limit of 600: the button and the gear appear outside the shell, and the
  // pill leaves the title bar.
  resize(599);
  ASSERT_EQ(mappedOutsideShell("manager-new-memo").size(), 1u) << "the floating button";
  ASSERT_EQ(mappedOutsideShell("manager-open-settings").size(), 1u) << "the gear";
  EXPECT_TRUE(inside(*mappedOutsideShell("manager-open-settings")[0], *mapped("manager-title-bar")));
  // Looked up again, because the pill now sits elsewhere in the widget tree and the earlier
  // pointer may no longer be valid.
  pill = mapped("manager-sync-pill");
  ASSERT_TRUE(pill);
  EXPECT_TRUE(inside(*pill, home->screen().shell())) << "the pill moves into the shell";
  EXPECT_TRUE(mapped("manager-title"));
  shoot("compact-599");
  testing::clickWithPointer(*mappedOutsideShell("manager-new-memo")[0]);
  testing::clickWithPointer(*mappedOutsideShell("manager-open-settings")[0]);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"new memo", "settings"}));

  // Exactly 600 is not compact, so everything is back where it was at 1280.
  resize(600);
  EXPECT_TRUE(mappedOutsideShell("manager-new-memo").empty());
  EXPECT_TRUE(mappedOutsideShell("manager-open-settings").empty());
  pill = mapped("manager-sync-pill");
  ASSERT_TRUE(pill);
  EXPECT_TRUE(inside(*pill, *mapped("manager-title-bar")));

  // 400 is the smallest width with a title and 399 the first without; the title has its own limit,
  // apart from the one at 600.
  resize(400);
  EXPECT_TRUE(mapped("manager-title"));
  resize(399);
  EXPECT_FALSE(mapped("manager-title"));
  EXPECT_EQ(mappedOutsideShell("manager-new-memo").size(), 1u);

  // Dismiss clears the messages; the unreadable notes stay.
  resize(900);
  testing::clickWithPointer(*mapped("dismiss-manager-notices"));
  ASSERT_TRUE(pumpUntil([&] { return !state.noteActionMessage; }));
  pumpFor(200ms);
  EXPECT_TRUE(mapped("unreadable-notes"));
  EXPECT_FALSE(mapped("note-action-result"));
  // The remaining notice has a cause that a dismissal does not remove, so the button has to go
  // while the panel stays.
  EXPECT_FALSE(mapped("dismiss-manager-notices"));

  // A draft row opens its note with the draft; Review opens the conflict, not while one is busy.
  seen.clear();
  state.unreadableNoteCount = 0;
  // "n1" is in the store and "fresh" is not, so the first draft must arrive with its note and the
  // second with none.
  state.pendingDrafts = {app::PendingLocalDraft("n1", 1, "Groceries", bodyOf("Milk, eggs, bread, jam")),
                         app::PendingLocalDraft("fresh", 0, "", bodyOf("Never saved"))};
  SyncConflictVersion mine{"Plan", bodyOf("mine"), LocalNoteMetadata::defaultValue(), {}};
  state.syncConflicts = {SyncConflictReview{"c1", "n2", true, mine, std::nullopt, false, std::nullopt}};
  // While the conflict is busy its row stays in the panel, but the button must not react.
  state.busyConflictId = "c1";
  state.signalChanged().emit();
  pumpFor(300ms);
  Gtk::Widget* review = mapped("review-sync-conflict-c1");
  ASSERT_TRUE(review);
  EXPECT_FALSE(review->is_sensitive());
  shoot("notices-900");
  state.busyConflictId.reset();
  state.signalChanged().emit();
  pumpFor(200ms);
  testing::clickWithPointer(*mapped("recovered-draft-n1"));
  testing::clickWithPointer(*mapped("recovered-draft-fresh"));
  // Both clicks have to arrive before the drafts are cleared, as their rows go away with the next
  // redraw.
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
  // With the drafts gone the conflict row is in view.
  state.pendingDrafts.clear();
  state.signalChanged().emit();
  pumpFor(200ms);
  // The redraws since the last look may have replaced the row, so the old pointer is not used
  // again.
  review = mapped("review-sync-conflict-c1");
  ASSERT_TRUE(review && review->is_sensitive());
  testing::clickWithPointer(*review);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"draft n1 of a saved note", "draft fresh of a new note", "review c1"}));
}

TEST_F(ManagerScreenWindowTest, OnlyANewListingWorksTheMemosOutAgain) {
  writeNotes([](LocalNoteRepository& r) {
    r.save(LocalNote("n1", "Groceries", bodyOf("Milk, eggs, bread")));
    r.save(LocalNote("n2", "Plan", bodyOf("Quarterly review")));
  });
  openManager();
  ProductionHomeState& state = home->state();
  ManagerScreenState& screen = home->screenState();
  ASSERT_EQ(screen._managerMemos().size(), 2u);
  // Kept to compare addresses. A list worked out again would hold equal memos, so their contents
  // could not show whether it was rebuilt.
  const ManagerMemo* first = &screen._managerMemos()[0];

  // A busy note, a notice: the lists stand, and so do the memos made of them.
  state.busyNoteId = "n1";
  state.noteActionMessage = "Moved to Trash.";
  // The signal goes out as for a real change and the view redraws, but no new lists were taken
  // over, so the kept memos must survive it.
  state.signalChanged().emit();
  pumpFor(100ms);
  EXPECT_EQ(&screen._managerMemos()[0], first);

  // A refresh takes a new listing over: the memos follow it.
  writeNotes([](LocalNoteRepository& r) { r.save(LocalNote("n3", "Letters", bodyOf("To the bank"))); });
  // The note was written past the controller; this reads the store again and brings the new
  // listing.
  runGlibUntilComplete(state._refresh());
  pumpFor(100ms);
  EXPECT_EQ(screen._managerMemos().size(), 3u);
}

TEST_F(ManagerScreenWindowTest, SearchShortcutsAndTheSeamsOfTheOtherKeys) {
  writeNotes([](LocalNoteRepository& r) {
    r.save(LocalNote("n1", "Perfume ideas", bodyOf("Citrus and cedar")));
    r.save(LocalNote("n2", "Groceries", bodyOf("Milk")));
  });
  openManager();
  ManagerScreen& screen = home->screen();
  Gtk::Entry& entry = screen.shell().searchEntry();
  EXPECT_TRUE(screen.page().has_focus()) << "the page takes the focus when shown";

  keys("ctrl+k");
  ASSERT_TRUE(pumpUntil([&] { return entry.has_focus(); }));
  ASSERT_TRUE(testing::xdotool("type --delay 30 perf"));
  ASSERT_TRUE(pumpUntil([&] { return home->screenState().searchText == "perf"; }));
  // The state already has the text; the wait is for the shell, which gets its new memos with the
  // redraw. Only "Perfume ideas" contains "perf".
  pumpFor(200ms);
  EXPECT_EQ(home->screen().shell().params().memos.size(), 1u);
  // The focus has to leave the field first, or the second Ctrl+K could not be seen to bring it
  // back.
  screen.page().grab_focus();
  keys("ctrl+k");
  int start = -1, end = -1;
  ASSERT_TRUE(entry.has_focus());
  ASSERT_TRUE(entry.get_selection_bounds(start, end));
  EXPECT_EQ(start, 0);
  // The bounds 0 and 4 span the four letters of "perf", so typing at once replaces the old search.
  EXPECT_EQ(end, 4) << "the whole text is selected";
  screen.page().grab_focus();
  keys("ctrl+f");
  EXPECT_TRUE(entry.has_focus());

  // Escape clears and keeps the focus; a second one leaves the field.
  keys("Escape");
  EXPECT_EQ(entry.get_text(), "");
  EXPECT_EQ(home->screenState().searchText, "");
  EXPECT_TRUE(entry.has_focus());
  pumpFor(200ms);
  // An empty search lists both notes again.
  EXPECT_EQ(home->screen().shell().params().memos.size(), 2u);
  keys("Escape");
  EXPECT_FALSE(entry.has_focus());

  // The other keys reach their seams; held keys repeat.
  keys("ctrl+n");
  keys("ctrl+shift+n");
  keys("ctrl+shift+t");
  keys("ctrl+shift+g");
  EXPECT_EQ(seen, (std::vector<std::string>{"new memo", "quick capture", "reopen last", "gather"}));
  seen.clear();
  // The key is pressed and not released, so the X server sends repeats until the keyup below;
  // without that release the repeats would run on.
  ASSERT_TRUE(testing::xdotool("keydown ctrl+n"));
  pumpFor(900ms);
  ASSERT_TRUE(testing::xdotool("keyup ctrl+n"));
  pumpFor(150ms);
  // The number of repeats depends on the delay and rate of the keyboard, so only more than one
  // press is asked for.
  EXPECT_GE(seen.size(), 2u) << "a held Ctrl+N repeats";
}

// Each control is clicked, which focuses it, and then goes away in a rebuild;
// the page must take the focus back so that Ctrl+N still reaches it.
TEST_F(ManagerScreenWindowTest, ARebuildThatTakesAwayTheFocusedControlGivesThePageTheFocusBack) {
  writeNotes([](LocalNoteRepository& r) { r.save(LocalNote("n1", "Groceries", bodyOf("Milk"))); });
  openManager();
  ProductionHomeState& state = home->state();
  auto redraw = [&] {
    state.signalChanged().emit();
    pumpFor(200ms);
  };
  SyncConflictVersion mine{"Groceries", bodyOf("Oat milk"), LocalNoteMetadata::defaultValue(), {}};
  // `arrange` brings the control into view, then the test clicks it, and `takeAway` makes it
  // disappear by the path the screen would take.
  struct Case {
    const char* control;
    std::function<void()> arrange;
    // After the click: until the control is gone.
    std::function<void()> takeAway;
  };
  // The cases share one window and run in this order, so each starts from what the one before
  // left. The retry comes last because it replaces the store.
  const std::vector<Case> cases = {
      {"review-sync-conflict-c1",
       [&] {
         state.syncConflicts = {SyncConflictReview{"c1", "n1", true, mine, std::nullopt, false, std::nullopt}};
         redraw();
       },
       [&] {
         state.syncConflicts.clear();
         // This message keeps the panel open, so the focused button vanishes from a panel that
         // stays. It is still set in the next case, where the dismissal clears it together with
         // the note action's message.
         state.syncMessage = "Merged note saved. It will upload on the next sync.";
         redraw();
       }},
      {"dismiss-manager-notices",
       [&] {
         state.noteActionMessage = "Moved to Trash.";
         redraw();
       },
       [&] { ASSERT_TRUE(pumpUntil([&] { return !state.noteActionMessage && !mapped("manager-notices"); })); }},
      {"recovered-draft-n1",
       [&] {
         state.pendingDrafts = {app::PendingLocalDraft("n1", 1, "Groceries", bodyOf("Milk and jam"))};
         redraw();
       },
       [&] {
         state.pendingDrafts.clear();
         redraw();
       }},
      {"manager-retry",
       [&] {
         writeGarbageStore();
         // The reload fails and shows the error view. The readable store is put back only
         // afterwards, so that the click on Retry can succeed.
         runGlibUntilComplete(state._refresh());
         pumpFor(300ms);
         for (const char* suffix : {"", "-wal", "-shm"}) {
           fs::remove(dataFolder() / (std::string("notes.db") + suffix));
         }
         writeNotes([](LocalNoteRepository& r) { r.save(LocalNote("n1", "Groceries", bodyOf("Milk"))); });
       },
       [&] {
         ASSERT_TRUE(pumpUntil([&] { return !state.loading && state.worker && !state.loadError; }, 15s));
         pumpFor(200ms);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    c.arrange();
    Gtk::Widget* control = mapped(c.control);
    ASSERT_TRUE(control);
    testing::clickWithPointer(*control);
    // Some controls go away through the click itself, such as the dismiss button, and others stay
    // and hold the focus; either is a valid start for the next step.
    ASSERT_TRUE(pumpUntil([&] { return !mapped(c.control) || control->has_focus(); }));
    c.takeAway();
    ASSERT_FALSE(mapped(c.control));
    EXPECT_TRUE(home->screen().page().has_focus());
    // The click may have recorded a seam of its own, such as "review c1", which must not mix with
    // the key checked next.
    seen.clear();
    keys("ctrl+n");
    EXPECT_EQ(seen, std::vector<std::string>{"new memo"});
  }
}

TEST_F(ManagerScreenWindowTest, FiltersTheListTipAndThumbnailsOnTheWindow) {
  const std::string picture = pngBytes(64, 48);
  writeNotes([&](LocalNoteRepository& r) {
    // Twelve active notes with the tag, the most that still bring no tip; the archived one below
    // has the same tag, so the tag finds something in both sections.
    for (int i = 0; i < 12; ++i) {
      const std::string id = "n" + std::to_string(i);
      r.save(LocalNote(id, "Note " + std::to_string(i), bodyOf("Text")));
      r.setMetadata(id, {.tags = std::vector<std::string>{"home"}});
    }
    r.save(LocalNote("old", "Archived", bodyOf("Old")));
    r.setMetadata("old", {.status = LocalNoteStatus::archived, .tags = std::vector<std::string>{"home"}});
    // Both notes get the same picture, so the names alone decide later which of them is shown.
    r.addNoteAttachment("n0", picture, "pic.png", "image/png");
    r.addNoteAttachment("n1", picture, "held.png", "image/png");
  });
  openManager();
  ManagerScreenState& screen = home->screenState();
  ProductionHomeState& state = home->state();

  // A tag chosen in Reminders moves to All notes; in Archive it stays.
  testing::clickWithPointer(*mapped("manager-section-reminders"));
  ASSERT_TRUE(pumpUntil([&] { return screen.section == ManagerSection::reminders; }));
  pumpFor(200ms);
  testing::clickWithPointer(*mapped("manager-tag-home"));
  ASSERT_TRUE(pumpUntil([&] { return screen.tagFilter == "home"; }));
  EXPECT_EQ(screen.section, ManagerSection::allNotes);
  pumpFor(200ms);
  testing::clickWithPointer(*mapped("manager-section-archive"));
  ASSERT_TRUE(pumpUntil([&] { return screen.section == ManagerSection::archive; }));
  pumpFor(200ms);
  // Cleared first, so that the wait after the next click sees that click set the tag and not the
  // earlier choice.
  screen.setTagFilter(std::nullopt);
  pumpFor(200ms);
  testing::clickWithPointer(*mapped("manager-tag-home"));
  ASSERT_TRUE(pumpUntil([&] { return screen.tagFilter == "home"; }));
  EXPECT_EQ(screen.section, ManagerSection::archive);
  pumpFor(200ms);
  // Only the archived note is left, although thirteen notes carry the tag.
  EXPECT_EQ(home->screen().shell().params().memos.size(), 1u);
  screen.setTagFilter(std::nullopt);
  testing::clickWithPointer(*mapped("manager-section-allNotes"));
  ASSERT_TRUE(pumpUntil([&] { return screen.section == ManagerSection::allNotes; }));
  pumpFor(200ms);

  // Twelve active notes: the list offers no tip; thirteen: it does.
  testing::clickWithPointer(*mapped("manager-layout-list"));
  ASSERT_TRUE(pumpUntil([&] { return screen.layoutOf(ManagerSection::allNotes) == ManagerLayout::list; }));
  EXPECT_TRUE(seen.empty());
  // Back to the grid, so that the next click on the list is a new choice and can offer the tip.
  testing::clickWithPointer(*mapped("manager-layout-grid"));
  pumpFor(200ms);
  writeNotes([](LocalNoteRepository& r) { r.save(LocalNote("n12", "Note 12", bodyOf("Text"))); });
  // The thirteenth note counts only once the controller has read the store again.
  runGlibUntilComplete(state._refresh());
  pumpFor(200ms);
  testing::clickWithPointer(*mapped("manager-layout-list"));
  ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<std::string>{"tip listView"});

  // Thumbnails: the held name of n1's file no longer matches the stored one.
  state.attachmentNames["n1"] = {"renamed.png"};
  testing::clickWithPointer(*mapped("manager-section-attachments"));
  ASSERT_TRUE(pumpUntil([&] { return screen.section == ManagerSection::attachments; }));
  std::vector<AttachmentThumbnail*> thumbs;
  ASSERT_TRUE(pumpUntil([&] {
    // Collected anew on each try, as a rebuild in between would leave pointers to widgets that are
    // gone. The wait ends when both have settled, since a count of pictures taken earlier could
    // miss one still loading.
    thumbs.clear();
    collect(window(), thumbs);
    return thumbs.size() == 2 && thumbs[0]->settled() && thumbs[1]->settled();
  }, 10s)) << thumbs.size();
  int pictures = 0;
  for (AttachmentThumbnail* thumb : thumbs) pictures += thumb->image() ? 1 : 0;
  // The picture is that of "n0"; the thumbnail of "n1" is there as well but has no image.
  EXPECT_EQ(pictures, 1) << "only the file still held under its stored name shows its picture";
  shoot("attachments");
}

}  // namespace
}  // namespace corvadel::manager
