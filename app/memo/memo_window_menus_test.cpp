// The memo menus in real memo windows: the real entry point on a real store
// in a temporary data directory, next to a Manager stand-in window that
// records what it is told.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/editor/note_editor_card.h"
#include "app/memo/memo_window.h"
#include "app/onboarding/welcome_document.h"
#include "app/shell/data_directory.h"
#include "app/shell/main.h"
#include "app/shell/window_roles.h"
#include "app/shell/window_service.h"
#include "core/support/async.h"
#include "core/support/utf16.h"
#include "platform/display_query.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/app/memo_window_test_host.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::memo {
namespace {

using namespace std::chrono_literals;
using platform::Engine;
using platform::WindowId;
using testing::pumpUntil;

// Screenshots collect here for a person to look at; the tests write them but compare nothing with
// them.
const std::filesystem::path kShots = testing::artefactFolder("memo-menus");

// One paragraph with one run is enough for these tests: they need a memo that has some body text,
// not a particular structure, so the block id can be the same in each document.
NoteDocument text(const std::string& line) {
  return NoteDocument({NoteBlock("p0", NoteBlockKind::paragraph, {NoteRun(line)})});
}

class MemoMenuDesktop : public ::testing::Test {
 protected:
  struct Told {
    std::string method;
    Json argument;
  };

  void SetUp() override {
    testing::ensureGtk();
    std::filesystem::create_directories(temp.path() / "data");
    windows.setWindowCreatedCallback([this](Engine& engine) {
      engine.provide<platform::WindowController>(
          std::make_unique<platform::GtkWindowController>(engine.window(), executor));
      engine.provide<platform::DisplayQuery>(std::make_unique<platform::GdkDisplayQuery>());
    });
    const WindowId manager = windows.createWindow("");
    ASSERT_TRUE(pumpUntil([&] { return windows.engine(manager)->started(); }));
  }
  void TearDown() override {
    // Store workers run on background threads that still use the executor and the temporary
    // folder. Pumping here, while the fixture's members exist, lets them finish before those
    // members are destroyed.
    pumpUntil([] { return backgroundThreadCount() == 0; });
  }

  Task<void> entry(Engine& engine) {
    if (app::isMemoArgument(engine.argument())) return app::main(engine);
    return standIn(engine);
  }
  Task<void> standIn(Engine& engine) {
    engine.setRequestHandler([this](std::string method, Json argument) -> Task<Json> {
      // Memo windows ask for this status by themselves after loading and on focus. It is answered
      // without being recorded, so `told` holds just the messages a test may want to count.
      if (method == "currentSyncAttemptStatus") co_return "healthy";
      told.push_back({method, argument});
      co_return true;
    });
    co_return;
  }

  std::filesystem::path storePath() const { return temp.path() / "data" / "notes.db"; }
  LocalNoteWorker worker() { return LocalNoteWorker(storePath(), executor); }
  void store(const std::string& id, const std::string& title, NoteDocument document) {
    // Waits for the save to complete, so a window opened on the next line finds the note in the
    // store.
    runGlibUntilComplete(worker().save(LocalNote(id, title, std::move(document))));
  }
  // Reads through a new worker on the store file, so the tests check what was really written and
  // not what a window believes about its memo.
  std::map<std::string, LocalNoteMetadata> metadata() { return runGlibUntilComplete(worker().listMetadata()); }
  std::vector<Told> toldOf(const std::string& method) const {
    std::vector<Told> out;
    for (const Told& t : told) {
      if (t.method == method) out.push_back(t);
    }
    return out;
  }

  // Opens the memo as the Manager does and waits for its editor on screen.
  WindowId openEditor(const std::string& noteId) {
    // The window is looked up by its argument afterwards, for example "memo:conflict" for the note
    // "conflict". The checks are EXPECTs because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    runGlibUntilComplete(service.open(noteId), 15s);
    WindowId id = -1;
    for (const auto& window : windows.listWindows()) {
      if (window.argument == "memo:" + noteId) id = window.id;
    }
    EXPECT_NE(id, -1);
    EXPECT_TRUE(pumpUntil([&] { return view(id).visiblePage() == "editor"; }, 10s));
    // The editor page can be current before the X server shows the window, and the pointer and key
    // tests need a window that is really on screen.
    EXPECT_TRUE(pumpUntil([&] { return testing::isViewable(testing::xidOf(engine(id).window())); }));
    return id;
  }
  // Puts the window at the display's bottom-right corner at `size`.
  void toBottomRight(WindowId id, platform::Size size) {
    auto* controller = engine(id).find<platform::WindowController>();
    GdkRectangle screen{};
    // The work area leaves out panels and docks, so the window ends up in a corner that the window
    // manager lets it occupy.
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    runGlibUntilComplete(controller->setBounds(
        {screen.x + screen.width - size.width, screen.y + screen.height - size.height, size.width, size.height}));
    // The bounds call can complete before GTK has laid the window out again, so the allocation is
    // awaited as well; menu placement depends on it.
    ASSERT_TRUE(pumpUntil([&] {
      return engine(id).window().get_allocated_width() == int(size.width) &&
             engine(id).window().get_allocated_height() == int(size.height);
    }));
    testing::pumpFor(200ms);
  }
  bool visible(WindowId id) { return engine(id).window().get_visible(); }

  Engine& engine(WindowId id) { return *windows.engine(id); }
  MemoWindow& view(WindowId id) { return engine(id).get<MemoWindow>(); }
  // Dereferences what the view holds, so it needs a window whose editor page is up, as openEditor
  // leaves it.
  app::NoteEditorState& editor(WindowId id) { return *view(id).editor(); }
  app::NoteEditorCard& card(WindowId id) { return dynamic_cast<app::NoteEditorCard&>(*view(id).editorForm()); }

  // Runs the move; answers the trash question with `answer` (none: no question expected).
  void move(WindowId id, LocalNoteStatus status, std::optional<bool> answer) {
    bool done = false;
    // The closure is a named local because the coroutine reaches its captures through it after
    // each wait; a temporary closure would be gone by then.
    auto run = [&]() -> Task<void> {
      co_await editor(id)._moveMemoTo(status);
      done = true;
    };
    // The move is spawned and not waited for here: it may stop at the trash question, which the
    // code below has to answer from this same thread.
    spawn(executor, run());
    if (answer) {
      Gtk::Window* dialog = nullptr;
      // The dialog appears some turns of the loop after the spawn. Its texts are read once it is
      // mapped, and the last window of that name is taken.
      ASSERT_TRUE(pumpUntil([&] {
        auto shown = testing::visibleWindowsNamed("confirmation-dialog");
        dialog = shown.empty() ? nullptr : shown.back();
        return dialog && dialog->get_mapped();
      }));
      EXPECT_EQ(dialog->get_title(), "Move memo to Trash?");
      EXPECT_EQ(testing::labelTextOf(*dialog, "confirmation-text"), "You can restore it from Trash in Manager.");
      auto* confirm = dynamic_cast<Gtk::Button*>(testing::widgetNamed(*dialog, "confirmation-confirm"));
      ASSERT_TRUE(confirm);
      EXPECT_EQ(confirm->get_label(), "Move to Trash");
      EXPECT_TRUE(confirm->get_style_context()->has_class("suggested-action")) << "the confirm button is filled";
      // What the dialog's buttons answer.
      auto* button = dynamic_cast<Gtk::Button*>(
          testing::widgetNamed(*dialog, *answer ? "confirmation-confirm" : "confirmation-cancel"));
      ASSERT_TRUE(button);
      button->clicked();
    }
    ASSERT_TRUE(pumpUntil([&] { return done; }, 15s));
    // This also covers calls without an answer: a question that nobody expected would still be
    // open here.
    EXPECT_TRUE(testing::visibleWindowsNamed("confirmation-dialog").empty());
  }

  // The order of these members matters. The variable needs the folder's path, the windows need the
  // executor and the service needs the windows; destruction runs the other way round, so the
  // folder goes after everything that uses it.
  testing::TempDir temp;
  testing::ScopedEnv dataDirVariable{app::kDataDirVariable, (temp.path() / "data").string()};
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
  app::DesktopMemoWindowService service{windows};
  std::vector<Told> told;
};

// Six memos go through the same steps in one store, one window after another. Two of the ids,
// "never-typed" and "emptied", are not stored beforehand, so their windows open as new memos.
TEST_F(MemoMenuDesktop, MovingToArchiveOrTrashStoresTheStatusOrSaysWhyNot) {
  // A conflicting recovered draft: the note is at revision 2, the draft at 1.
  store("conflict", "Plan", text("First"));
  // The note is saved a second time on top of revision 1, with the time the store gave it, which
  // brings it to revision 2 and leaves the draft written below behind it.
  runGlibUntilComplete(worker().save(LocalNote("conflict", "Plan", text("Second"), 1,
                                               runGlibUntilComplete(worker().load("conflict"))->updatedAt())));
  app::PendingDraftJournal(temp.path() / "data").write(app::PendingLocalDraft("conflict", 1, "Plan", text("Draft")));
  store("cancel", "Keep", text("Stays"));
  store("no-metadata", "Old", text("Never coloured"));
  store("archive", "Done", text("Finished"));

  // `answer` is what the trash question gets, with none meaning that no question may come.
  // `message` is compared just for memos that stay open, since a hidden window's status line is
  // not checked.
  struct Case {
    const char* noteId;
    LocalNoteStatus status;
    std::optional<bool> answer;
    std::function<void(app::NoteEditorState&)> before;
    std::optional<std::string> message;
    LocalNoteStatus stored;  // a note without a row counts as active
    bool hidden;
  };
  // The refusals come at different moments: the conflicting draft is turned down before the
  // question, while the two memos without content are asked about, confirmed and then refused.
  // Cancelling leaves no message at all.
  const Case cases[] = {
      {"conflict", LocalNoteStatus::trash, std::nullopt, nullptr,
       "Resolve this recovered draft before moving the memo.", LocalNoteStatus::active, false},
      {"cancel", LocalNoteStatus::trash, false, nullptr, std::nullopt, LocalNoteStatus::active, false},
      {"never-typed", LocalNoteStatus::trash, true, nullptr, "Add a title or some text before moving this memo.",
       LocalNoteStatus::active, false},
      {"emptied", LocalNoteStatus::trash, true,
       [](app::NoteEditorState& e) {
         // Only spaces: changed, but nothing to save.
         e.body().setValue({u"  ", app::TextSelection::collapsed(2)});
       },
       "Add a title or some text before saving.", LocalNoteStatus::active, false},
      {"no-metadata", LocalNoteStatus::trash, true, nullptr, std::nullopt, LocalNoteStatus::trash, true},
      {"archive", LocalNoteStatus::archived, std::nullopt, nullptr, std::nullopt, LocalNoteStatus::archived, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noteId);
    const WindowId id = openEditor(c.noteId);
    if (c.before) c.before(editor(id));
    move(id, c.status, c.answer);
    if (c.hidden) {
      // A hide can be waited for, but staying visible cannot, so the other branch gives a late
      // hide 200 ms to show itself before it checks.
      EXPECT_TRUE(pumpUntil([&] { return !visible(id); }));
    } else {
      testing::pumpFor(200ms);
      EXPECT_TRUE(visible(id));
      EXPECT_EQ(editor(id).statusMessage(), c.message);
    }
    const auto rows = metadata();
    const auto row = rows.find(c.noteId);
    EXPECT_EQ(row == rows.end() ? LocalNoteStatus::active : row->second.status(), c.stored);
  }
  // Five cases ask for Trash and one of them gets there. Archiving is not reported under this
  // name, so exactly one message must have arrived, carrying the status the memo had before.
  const auto moved = toldOf("memoMovedToTrash");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].argument.dump(), R"({"noteId":"no-metadata","previousStatus":"active"})");
}

// Database triggers make the status write fail inside SQLite, so the error travels the whole way
// from the store through the worker to the editor's status line.
TEST_F(MemoMenuDesktop, AStoreThatRefusesTheStatusKeepsTheMemoOpenWithTheReason) {
  store("refused", "Plan", text("Body"));
  {
    // This is a second connection of the test's own. It comes after store(), because the triggers
    // need the note_metadata table to exist, and it is closed before the window opens.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
    // Two triggers are needed because a memo's first metadata row is an insert and later changes
    // are updates. Both let writes through that leave the status alone, so opening and saving
    // still work.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_status_insert BEFORE INSERT ON note_metadata "
                           "WHEN NEW.status <> 'active' BEGIN SELECT RAISE(ABORT, 'status refused'); END;"
                           "CREATE TRIGGER refuse_status_update BEFORE UPDATE ON note_metadata "
                           "WHEN NEW.status <> OLD.status BEGIN SELECT RAISE(ABORT, 'status refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const WindowId id = openEditor("refused");
  move(id, LocalNoteStatus::archived, std::nullopt);
  // Has to be an ASSERT, as the lines below dereference the message.
  ASSERT_TRUE(editor(id).statusMessage());
  EXPECT_TRUE(editor(id).statusMessage()->starts_with("Memo could not move: ")) << *editor(id).statusMessage();
  EXPECT_NE(editor(id).statusMessage()->find("status refused"), std::string::npos);
  testing::pumpFor(200ms);
  EXPECT_TRUE(visible(id));
  const auto rows = metadata();
  EXPECT_TRUE(!rows.contains("refused") || rows.at("refused").status() == LocalNoteStatus::active);
}

// Two memos share the title "Welcome" and differ in their progress alone. The unfinished one must
// survive the delete action; the completed one goes to Trash without a dialog and without a
// message to the Manager.
TEST_F(MemoMenuDesktop, DeletingTheCompletedWelcomeMemoStoresTrashWithoutAQuestion) {
  NoteDocument welcome = onboarding::welcomeDocument();
  // Marking an event gives back a new document, so the result is fed into the next round until the
  // events are all marked.
  for (auto event : onboarding::allWelcomeEvents()) welcome = onboarding::markWelcomeEvent(welcome, event);
  store("welcome", "Welcome", welcome);
  store("unfinished", "Welcome", onboarding::welcomeDocument());
  const WindowId unfinished = openEditor("unfinished");
  runGlibUntilComplete(editor(unfinished)._deleteWelcome());
  EXPECT_TRUE(visible(unfinished));
  const auto rows = metadata();
  EXPECT_TRUE(!rows.contains("unfinished") || rows.at("unfinished").status() == LocalNoteStatus::active);

  const WindowId id = openEditor("welcome");
  const auto offered = editor(id).moreActionsItems();
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered[0].value, "deleteWelcome");
  runGlibUntilComplete(editor(id)._deleteWelcome());
  EXPECT_TRUE(testing::visibleWindowsNamed("confirmation-dialog").empty());
  EXPECT_TRUE(pumpUntil([&] { return !visible(id); }));
  EXPECT_EQ(metadata().at("welcome").status(), LocalNoteStatus::trash);
  EXPECT_TRUE(toldOf("memoMovedToTrash").empty());
}

TEST_F(MemoMenuDesktop, ARightClickOnTheCardOpensTheMenuAndEscapeClosesIt) {
  store("clicked", "Groceries", text("Milk and bread"));
  const WindowId id = openEditor("clicked");
  // In the corner there is no screen left to the right or below for the window to grow into, so
  // the menu has to make do with 240 × 160.
  toBottomRight(id, {240, 160});
  Gtk::Window& window = engine(id).window();
  int escapesReached = 0;
  // Connected to run after the default handler. Key events stop at the first handler that returns
  // true, so this counts just the Escapes that nothing used.
  window.signal_key_press_event().connect(
      [&](GdkEventKey* event) {
        if (event->keyval == GDK_KEY_Escape) ++escapesReached;
        return false;
      },
      true);
  // On the card's paper, away from the body text.
  ASSERT_TRUE(testing::movePointer(testing::screenPointOf(window, 120, 12)));
  ASSERT_TRUE(testing::xdotool("click 3"));
  ASSERT_TRUE(pumpUntil([&] { return editor(id).contextMenu() != nullptr; }));
  const app::PopoverPlacement placed = editor(id).contextMenu()->popover.placement();
  EXPECT_GE(placed.left, 4);
  EXPECT_GE(placed.top, 4);
  testing::pumpFor(400ms);
  // It stays inside the window and scrolls what the height leaves out.
  Gtk::Widget& frame = const_cast<app::OverlayPopover&>(editor(id).contextMenu()->popover).frame();
  int x = 0, y = 0;
  // Turns the frame's own origin into window coordinates, so that adding its size gives edges that
  // can be compared with the window's.
  frame.translate_coordinates(window, 0, 0, x, y);
  EXPECT_LE(x + frame.get_allocated_width(), window.get_allocated_width());
  EXPECT_LE(y + frame.get_allocated_height(), window.get_allocated_height());
  EXPECT_LT(frame.get_allocated_height(), int(app::MemoContextMenu::kHeight));
  testing::saveArtifact(testing::captureWindow(window), kShots, "memo-window-context-menu");
  ASSERT_TRUE(testing::pressKeysIn(window, "Escape"));
  ASSERT_TRUE(pumpUntil([&] { return editor(id).contextMenu() == nullptr; }));
  // Leaves time for a stray Escape to arrive. The count must stay at zero because the menu used
  // the key, and with no popover open the editor has nothing to close either.
  testing::pumpFor(100ms);
  EXPECT_EQ(escapesReached, 0);
  EXPECT_FALSE(editor(id)._popoverEscape());
}

// ---- Popover room in a real memo window -------------------------------------------------------

// A memo window the user has placed and sized, whose menus ask it for room.
class MemoMenuRoomTest : public memo_window_testing::MemoWindowTestHost {
 protected:
  void SetUp() override {
    MemoWindowTestHost::SetUp();
    // Default timings, except that the periodic geometry save is put off to 60 s. What reaches the
    // file during the test then comes from the window's own moves and resizes.
    timings = MemoWindowTimings{};
    timings->geometryTicker = 60s;
  }

  // Every size the window took, as its configure events report it.
  struct SizeWatch {
    // The handler holds a bare pointer to this object, so it has to be disconnected before the
    // object goes.
    ~SizeWatch() { connection.disconnect(); }
    std::vector<platform::Size> seen;
    sigc::connection connection;
  };
  std::unique_ptr<SizeWatch> watchSizes(WindowId id) {
    auto watch = std::make_unique<SizeWatch>();
    // Starts the history with the present size, so a test can compare the whole sequence from the
    // beginning.
    watch->seen.push_back(controller(id).bounds().size());
    SizeWatch* raw = watch.get();
    watch->connection = engine(id).window().signal_configure_event().connect(
        [raw](GdkEventConfigure* event) {
          const platform::Size size{double(event->width), double(event->height)};
          // A move without a resize also sends a configure event. Skipping repeats turns 240 ×
          // 160, 240 × 160, 360 × 460 into two entries.
          if (raw->seen.empty() || raw->seen.back() != size) raw->seen.push_back(size);
          return false;
        },
        false);
    return watch;
  }

  Gtk::MenuItem* popupItem(WindowId id, const std::string& value) {
    Gtk::Menu* menu = editor(id).popupMenu();
    return menu ? testing::widgetNamedAs<Gtk::MenuItem>(*menu, "popup-item-" + value) : nullptr;
  }
};

// Follows one window through three sizes: the user's 240 × 160, the 360 × 460 a menu needs, and
// the 320 × 280 chosen from the next menu. The size history and the stored geometry show that
// growth is temporary and the choice is lasting.
TEST_F(MemoMenuRoomTest, TheMenuGrowsTheWindowOnceMoreActionsKeepsItGrownAndStandardResizesIt) {
  const WindowId id = openMovedTo("room", 600, 200);
  ASSERT_TRUE(sizeByWindowManager(id, 240, 160));
  // The user's bounds must be in the file before a menu opens, so that later reads of it start
  // from a known value.
  ASSERT_TRUE(pumpUntil([&] { return inFile(id) == platform::Rect{600, 200, 240, 160}; }))
      << describeRect(inFile(id));
  const auto sizes = watchSizes(id);
  Gtk::Window& window = engine(id).window();

  // A right click on the card's paper, away from the body text: the menu of
  // 232 × 440 at 120, 12 lacks 120 × 300 of the 240 × 160 card.
  ASSERT_TRUE(testing::movePointer(testing::screenPointOf(window, 120, 12)));
  ASSERT_TRUE(testing::xdotool("click 3"));
  ASSERT_TRUE(pumpUntil([&] { return editor(id).contextMenu() != nullptr; }));
  // The menu ends at 120 + 232 = 352 and 12 + 440 = 452, so the grown size leaves 8 pixels beyond
  // it both ways. The top-left corner stays where the user put it.
  const platform::Rect grown{600, 200, 360, 460};
  EXPECT_EQ(state(id).popoverGrowth(), (platform::Size{120, 300}));
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == grown; })) << describeRect(onScreen(id));
  EXPECT_TRUE(pumpUntil([&] { return maximumIs(id, 360, 460); })) << hints(id);
  testing::pumpFor(300ms);
  // Two entries mean that the window grew in one step; a resize in stages would leave more.
  const std::vector<platform::Size> grownOnce{{240, 160}, {360, 460}};
  EXPECT_EQ(sizes->seen, grownOnce);
  // The whole menu fits the grown window, where the card keeps its size.
  Gtk::Widget& frame = const_cast<app::OverlayPopover&>(editor(id).contextMenu()->popover).frame();
  int x = 0, y = 0;
  frame.translate_coordinates(window, 0, 0, x, y);
  EXPECT_LE(x + frame.get_allocated_width(), window.get_allocated_width());
  EXPECT_LE(y + frame.get_allocated_height(), window.get_allocated_height());
  int shortest = 0, natural = 0;
  frame.get_preferred_height(shortest, natural);
  EXPECT_EQ(frame.get_allocated_height(), natural) << "nothing left to scroll";
  EXPECT_EQ(view(id).editorForm()->get_allocated_width(), 240);
  EXPECT_EQ(view(id).editorForm()->get_allocated_height(), 160);
  testing::saveArtifact(testing::captureWindow(window), testing::artefactFolder("memo-menus"),
                        "memo-window-grown-context-menu");

  // More actions gives the room back and asks again for less: the window
  // keeps what it has, past the shrink delay.
  auto* more = testing::widgetNamedAs<Gtk::Button>(
      const_cast<app::MemoContextMenu&>(editor(id).contextMenu()->view), "menu-more-actions");
  ASSERT_TRUE(more);
  more->clicked();
  ASSERT_TRUE(pumpUntil([&] { return editor(id).popupMenu() && editor(id).popupMenu()->get_mapped(); }));
  EXPECT_EQ(editor(id).contextMenu(), nullptr);
  testing::pumpFor(400ms);
  EXPECT_EQ(onScreen(id), grown);
  // While grown, the state remembers the bounds the user gave the window, which is what it would
  // shrink back to.
  EXPECT_EQ(state(id).growthBase(), (platform::Rect{600, 200, 240, 160}));
  EXPECT_EQ(sizes->seen, grownOnce) << "never shrunk in between";
  if (auto* popup = dynamic_cast<Gtk::Window*>(editor(id).popupMenu()->get_toplevel())) {
    testing::pumpFor(200ms);
    testing::saveScreenPng(*popup, testing::artefactFolder("memo-menus") / "memo-window-more-actions.png");
  }

  // "Standard · 320 × 280" gives the room back and takes the size.
  Gtk::MenuItem* standard = popupItem(id, "standard");
  ASSERT_TRUE(standard);
  // Activates the item through the menu shell as a click would; TRUE also closes the menu.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(editor(id).popupMenu()->gobj()), GTK_WIDGET(standard->gobj()), TRUE);
  const platform::Rect standardBounds{600, 200, 320, 280};
  EXPECT_TRUE(pumpUntil([&] { return onScreen(id) == standardBounds; })) << describeRect(onScreen(id));
  EXPECT_TRUE(pumpUntil([&] { return inFile(id) == standardBounds; })) << describeRect(inFile(id));
  testing::pumpFor(400ms);
  EXPECT_EQ(onScreen(id), standardBounds);
  // With no base left the window no longer counts as grown: 320 × 280 is now the memo's own size
  // and there is nothing to shrink back to.
  EXPECT_FALSE(state(id).growthBase().has_value());
  EXPECT_TRUE(maximumIs(id, 800, 800)) << hints(id);
  EXPECT_TRUE(pumpUntil([&] { return view(id).editorForm()->get_allocated_width() == 320; }));
  EXPECT_EQ(view(id).editorForm()->get_allocated_height(), 280);
}

}  // namespace
}  // namespace corvadel::memo
