#include "app/memo/memo_window.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "app/editor/note_editor_card.h"
#include "app/editor/recovered_draft_review.h"
#include "app/memo/memo_geometry.h"
#include "app/memo/memo_status_line.h"
#include "app/onboarding/welcome_document.h"
#include "app/shell/app_instance.h"
#include "app/shell/corvadel_app.h"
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
#include "testing/core/store_write_lock.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"
#include "testing/app/memo_window_test_host.h"

namespace corvadel::memo {
namespace {

using namespace memo_window_testing;

class MemoWindowTest : public MemoWindowTestHost {};

// ---- Loading ---------------------------------------------------------------------------

TEST_F(MemoWindowTest, LoadsColourPinAndReminderFromTheStoreOrTheDefaults) {
  // The settings colour differs from butter on purpose. A memo with no stored note takes sky from
  // these settings, while a stored note without a metadata row shows butter, so the two sources of
  // a default cannot be confused.
  writeAppearance("soft", "sky");
  storeNote("plain", "Plain", paragraphs({"No metadata"}));
  storeNote("pinned", "Pinned", paragraphs({"On top"}));
  runGlibUntilComplete(worker().setMetadata("pinned", "sage", std::nullopt, true));
  runGlibUntilComplete(worker().setReminderAt("pinned", 1'900'000'000'000'000));

  // A recovered draft of a note never saved, and one of another note.
  app::PendingDraftJournal journal(dataDir());
  // The base revision is 0 because the store has no such note. The second draft proves that a
  // window picks up only the draft filed under its own note id.
  journal.write(app::PendingLocalDraft("drafted", 0, "", paragraphs({"Typed before a crash"})));
  journal.write(app::PendingLocalDraft("elsewhere", 0, "", paragraphs({"Not this memo's"})));

  struct Case {
    const char* noteId;
    const char* color;
    bool pinned;
    std::optional<std::int64_t> reminder;
    bool draft;
  };
  // The first two ids have no note in the store and the last two do. For example, "pinned" must
  // show sage and the reminder from its row, while "plain" has no row and must show butter,
  // unpinned, with no reminder.
  const Case cases[] = {
      {"never-saved", "sky", false, std::nullopt, false},
      {"drafted", "sky", false, std::nullopt, true},
      {"plain", "butter", false, std::nullopt, false},
      {"pinned", "sage", true, 1'900'000'000'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noteId);
    const WindowId id = openEditor(c.noteId);
    // Values are checked twice, in the window's state and in the parameters handed to the editor,
    // because a load could fill one and leave the other stale.
    EXPECT_EQ(state(id).paperColorName(), c.color);
    EXPECT_EQ(editor(id).params().paperColor, theme::noteColorByName(c.color));
    EXPECT_EQ(state(id).pinned(), c.pinned);
    EXPECT_EQ(editor(id).params().pinned, c.pinned);
    EXPECT_EQ(state(id).reminderAt(), c.reminder);
    EXPECT_EQ(editor(id).params().draft.has_value(), c.draft);
    if (c.draft) {
      EXPECT_EQ(bodyText(editor(id)), "Typed before a crash");
    }
    // In this table sky stands exactly for the ids without a stored note, so the colour doubles as
    // the expectation for whether a note was loaded. The std::string makes this compare text and
    // not pointers.
    EXPECT_EQ(state(id).note().has_value(), c.color != std::string("sky"));
    // Asks the X server and not the window's own state, so the pin counts only once the window
    // manager has applied it. That happens asynchronously, hence the polling below.
    auto above = [&] {
      return testing::xprop(xid(id), "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
    };
    EXPECT_TRUE(pumpUntil([&] { return above() == c.pinned; }));
  }
  shoot(open("pinned"), "memo-window-editor");
}

// While the first read is blocked the window has no request handler yet, so a request throws at
// its sender and a flush of all windows reports failure. Once the read gets through, the same
// request is answered.
TEST_F(MemoWindowTest, ARequestDuringTheLoadFailsAtItsSender) {
  storeNote("held", "Held", paragraphs({"Text"}));
  // An exclusive hold on the file keeps the window's first read waiting.
  sqlite3* db = nullptr;
  // A separate connection takes the lock. BEGIN EXCLUSIVE alone still lets others read a database
  // in write-ahead-log mode; the exclusive locking mode, set before it, closes that gap.
  ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                             "CREATE TABLE IF NOT EXISTS hold(x); INSERT INTO hold VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const WindowId id = windows.createWindow("memo:held");
  // Waits for the view only, since no editor can exist while the read is blocked. find is polled
  // because the view is attached some time after createWindow returns.
  ASSERT_TRUE(pumpUntil([&] { return windows.engine(id)->find<MemoWindow>() != nullptr; }));
  testing::pumpFor(300ms);
  EXPECT_EQ(view(id).visiblePage(), "loading");
  EXPECT_THROW(request(id, "flushForQuit"), platform::NoRequestHandlerError);
  // One window that cannot answer is enough to make the whole flush false.
  EXPECT_FALSE(runGlibUntilComplete(service.flushAll()));
  runGlibUntilComplete(windows.show(id));
  shoot(id, "memo-window-loading");
  // ROLLBACK discards the helper table, but in exclusive locking mode the file lock outlives the
  // transaction. Only closing the connection lets the window's read continue.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_TRUE(pumpUntil([&] { return view(id).visiblePage() == "editor"; }, 20s));
  EXPECT_EQ(request(id, "flushForQuit"), Json(true));
}

// Holds back the moment the window may show until its note has been read, then records which page
// each painted frame displays. The first one must already be the editor, with no flash of the
// loading page.
TEST_F(MemoWindowTest, ANoteReadBeforeTheWindowShowsIsInItsFirstFrame) {
  storeNote("early", "Early", paragraphs({"Read before the show"}));
  platform::Completion<> ready(executor);
  // Has to be in place before createWindow, so that the new window waits on it. The setValue call
  // further down releases it.
  faults.readyToShow = ready;
  const WindowId id = windows.createWindow("memo:early");
  ASSERT_TRUE(pumpUntil([&] {
    auto* shown = windows.engine(id)->find<MemoWindow>();
    return shown && !shown->state().loading();
  }));
  ASSERT_FALSE(engine(id).window().get_visible());

  std::vector<std::string> painted;
  // GTK gives a widget a frame clock only once it is realized. A non-null clock on a window that
  // is not visible means the handler can be connected before the first frame is drawn.
  auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(engine(id).window().gobj()));
  ASSERT_NE(clock, nullptr);
  struct Watch {
    MemoWindow* view;
    std::vector<std::string>* painted;
  } watch{&view(id), &painted};
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast. Having no captures, it reaches the view and the list through the data pointer.
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                            auto* w = static_cast<Watch*>(data);
                                            w->painted->push_back(w->view->visiblePage());
                                          }),
                                          &watch);
  ready.setValue({});
  runGlibUntilComplete(windows.show(id));
  ASSERT_TRUE(pumpUntil([&] { return !painted.empty(); }));
  // The handler points at locals of this test, so it must be gone before they are destroyed.
  g_signal_handler_disconnect(clock, handler);
  // Only the first frame matters here. Had the window painted before the note was in place, this
  // entry would be "loading".
  EXPECT_EQ(painted.front(), "editor");
  EXPECT_EQ(bodyText(editor(id)), "Read before the show");
}

TEST_F(MemoWindowTest, AStoreThatCannotOpenShowsTheErrorPageAndRetryOpensTheEditor) {
  // A directory at the store's path makes every attempt to open it as a database file fail.
  std::filesystem::create_directories(storePath());
  const WindowId id = open("n1");
  ASSERT_TRUE(pumpUntil([&] { return view(id).visiblePage() == "error"; }, 10s));
  const std::string shown = view(id).errorLabel().get_text();
  // rfind with position 0 tests for a prefix only. The size check after it makes sure that a
  // reason follows the prefix.
  EXPECT_EQ(shown.rfind("Memo could not open: ", 0), 0u) << shown;
  EXPECT_GT(shown.size(), std::string("Memo could not open: ").size());
  // A window whose first load failed answers nothing, so a quit stops.
  EXPECT_THROW(request(id, "flushForQuit"), platform::NoRequestHandlerError);
  EXPECT_FALSE(runGlibUntilComplete(service.flushAll()));
  shoot(id, "memo-window-error");

  // Clears the path so that the retry can create a database there. Without this the second load
  // would fail just as the first did.
  std::filesystem::remove_all(storePath());
  // The click is meant for the window on screen, so the test waits until that window is the active
  // one.
  ASSERT_TRUE(pumpUntil([&] { return testing::activeWindow() == xid(id); }));
  testing::pumpFor(200ms);
  ASSERT_TRUE(testing::clickWidget(view(id).retryButton()));
  ASSERT_TRUE(pumpUntil([&] { return view(id).visiblePage() == "editor"; }, 10s));
  // An answer here shows that the retry ran the load to its end, including the step that lets the
  // window take requests.
  EXPECT_EQ(request(id, "flushForQuit"), Json(true));
}

// ---- Hiding ------------------------------------------------------------------------------

TEST_F(MemoWindowTest, TheWindowManagersCloseHidesASavedMemoAndTellsTheManager) {
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  const MemoGeometryStore& geometry = *engine(id).get<app::AppInstance>().memoGeometryStore;
  // Deletes any geometry saved while the window opened, so that a placement found at the end can
  // only have been written by the hide.
  std::filesystem::remove(geometry.file());
  ASSERT_TRUE(activate(id));
  // Alt+F4 goes to whichever window has the focus, so the memo has to be activated first. The
  // close then arrives from the window manager, as it would for a user.
  ASSERT_TRUE(testing::xdotool("key --clearmodifiers alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return !visible(id); }));
  ASSERT_TRUE(pumpUntil([&] { return !told().empty(); }));
  // The Manager hears of the hide once, with the note id as the bare argument.
  ASSERT_EQ(told().size(), 1u);
  EXPECT_EQ(told()[0].window, manager);
  EXPECT_EQ(told()[0].method, "memoHidden");
  EXPECT_EQ(told()[0].argument, Json("saved"));
  const auto placement = geometry.readPlacementNow();
  ASSERT_TRUE(placement.has_value());
  EXPECT_EQ(placement->bounds, engine(id).get<WindowController>().bounds());
}

// A draft that conflicts with the stored note opens read-only until the user decides. Choosing the
// draft saves it as revision 2, clears the journal and puts a new editor in the same window, which
// must stay visible throughout.
TEST_F(MemoWindowTest, UsingARecoveredDraftLeavesTheWindowShownWithAFreshEditorOnTheStoredNote) {
  storeNote("crashed", "Plan", paragraphs({"Saved before"}));
  // Typed on revision 0 while the store went on to revision 1: a conflicting draft.
  app::PendingDraftJournal journal(dataDir());
  journal.write(app::PendingLocalDraft("crashed", 0, "Plan", paragraphs({"Typed before a crash"})));
  const WindowId id = openEditor("crashed");
  ASSERT_TRUE(editor(id).readOnly());

  runGlibUntilComplete(editor(id).applyRecoveredDraftDecision(
      app::RecoveredDraftDecision{app::RecoveredDraftChoice::useDraft, std::nullopt, std::nullopt},
      state(id).note()));
  // The old editor goes away before the new one is ready, so the pointer is checked before
  // editor(id) is used. The read-only check tells the new editor from the old.
  ASSERT_TRUE(pumpUntil([&] {
    return view(id).visiblePage() == "editor" && view(id).editor() != nullptr && !editor(id).readOnly();
  }, 10s)) << view(id).visiblePage() << " " << (view(id).editor() ? editor(id).statusMessage().value_or("") : "");

  // Runs twice, after the decision and again after a hide and reopen, since the window must not
  // fall back to the draft or the older text. Revision 2 is the stored revision 1 plus the one
  // save of the draft.
  auto showsTheStoredDraft = [&] {
    EXPECT_TRUE(visible(id));
    EXPECT_FALSE(editor(id).readOnly());
    EXPECT_FALSE(editor(id).params().draft.has_value());
    EXPECT_EQ(bodyText(editor(id)), "Typed before a crash");
    ASSERT_TRUE(state(id).note().has_value());
    EXPECT_EQ(state(id).note()->revision(), 2);
  };
  showsTheStoredDraft();
  // A journal entry left behind would be offered for recovery again at the next load.
  EXPECT_FALSE(std::filesystem::exists(journal.fileFor("crashed")));
  const auto stored = runGlibUntilComplete(worker().load("crashed"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->revision(), 2);

  ASSERT_TRUE(activate(id));
  ASSERT_TRUE(testing::xdotool("key --clearmodifiers alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return !visible(id); }));
  // Opening the note again must return the same window id: closing only hid the window.
  EXPECT_EQ(open("crashed"), id);
  ASSERT_TRUE(pumpUntil([&] { return visible(id); }));
  showsTheStoredDraft();
}

TEST_F(MemoWindowTest, ABlankDirtyEditorKeepsTheWindowAndSendsNothing) {
  // The empty title matters. With a title the note would not be blank once its body is cleared,
  // and the save would not be refused with this message.
  storeNote("saved", "", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  replaceBody(editor(id), "");
  ASSERT_TRUE(editor(id).dirty());
  ASSERT_TRUE(activate(id));
  ASSERT_TRUE(testing::xdotool("key --clearmodifiers alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return editor(id).statusMessage().has_value(); }));
  EXPECT_EQ(editor(id).statusMessage(), "Add a title or some text before saving.");
  // The refusal message is already showing, so this extra time is for a late hide or message to
  // the Manager, neither of which may come.
  testing::pumpFor(300ms);
  EXPECT_TRUE(visible(id));
  EXPECT_FALSE(state(id).hiding());
  EXPECT_TRUE(told().empty());
}

// The hide first has to save the changed body, and the write lock stalls that save. This keeps the
// hide in progress long enough for a second close to arrive.
TEST_F(MemoWindowTest, ASecondCloseDuringAHeldHideRunsNothingMore) {
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  replaceBody(editor(id), "Body, changed");
  corvadel::testing::StoreWriteLock lock(storePath());
  ASSERT_TRUE(activate(id));
  ASSERT_TRUE(testing::xdotool("key --clearmodifiers alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return state(id).hiding(); }));
  ASSERT_TRUE(testing::xdotool("key --clearmodifiers alt+F4"));
  testing::pumpFor(300ms);
  EXPECT_TRUE(visible(id));
  lock.release();
  ASSERT_TRUE(pumpUntil([&] { return !visible(id); }, 20s));
  // Leaves time for a second hide to send its own message. One message and revision 2 together
  // show that the second close started neither another hide nor another save.
  testing::pumpFor(500ms);
  EXPECT_FALSE(state(id).hiding());
  ASSERT_EQ(told().size(), 1u);
  EXPECT_EQ(told()[0].method, "memoHidden");
  EXPECT_EQ(runGlibUntilComplete(worker().load("saved"))->revision(), 2);
}

// An untouched new memo has nothing to save, so unlike the blank but edited memo above it may
// hide. No note is created, and the Manager is not told about an id the store does not know.
TEST_F(MemoWindowTest, AMemoNeverSavedHidesAndSendsNothing) {
  const WindowId id = openEditor("fresh");
  ASSERT_TRUE(activate(id));
  ASSERT_TRUE(testing::xdotool("key --clearmodifiers alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return !visible(id); }));
  testing::pumpFor(300ms);
  EXPECT_TRUE(told().empty());
  EXPECT_FALSE(runGlibUntilComplete(worker().load("fresh")).has_value());
}

// ---- Pin and colour --------------------------------------------------------------------------

TEST_F(MemoWindowTest, ANewMemoStoresItsPinAndColourRightAfterItsFirstSave) {
  struct Case {
    const char* noteId;
    theme::NoteColor color;
    bool pin;
    std::optional<std::string> storedColor;  // none: no metadata row at all
  };
  // A pinned sky memo needs a row holding both values. An unpinned butter memo matches what a note
  // without a row shows, so no row is written for it.
  const Case cases[] = {
      {"sky-pinned", theme::NoteColor::sky, true, "sky"},
      {"butter", theme::NoteColor::butter, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noteId);
    const WindowId id = openEditor(c.noteId);
    if (c.pin) runGlibUntilComplete(state(id)._togglePin());
    EXPECT_EQ(state(id).pinned(), c.pin);
    runGlibUntilComplete(state(id)._setPaperColor(c.color));
    EXPECT_EQ(editor(id).params().paperColor, c.color);
    // Checked before any text is typed: choosing a pin or colour must not by itself write to the
    // store.
    EXPECT_FALSE(metadataRow(c.noteId).has_value());

    replaceBody(editor(id), "First words");
    ASSERT_TRUE(pumpUntil([&] { return runGlibUntilComplete(worker().load(c.noteId)).has_value(); }));
    // The note appears in the store before the editor has settled, and the pin and colour are
    // written after it. Reading the row too early could miss it.
    ASSERT_TRUE(pumpUntil([&] { return !editor(id).saving() && !editor(id).dirty(); }));
    testing::pumpFor(200ms);
    const auto row = metadataRow(c.noteId);
    if (!c.storedColor) {
      EXPECT_FALSE(row.has_value());
      continue;
    }
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->first, *c.storedColor);
    EXPECT_EQ(row->second, c.pin);
  }
}

TEST_F(MemoWindowTest, APinTheWindowManagerDoesNotConfirmIsReportedAndNotStored) {
  // Makes the window manager's confirmation fail to appear. The window must then drop the pin, say
  // why, and write nothing.
  ignorePin = true;
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  runGlibUntilComplete(state(id)._togglePin());
  EXPECT_EQ(view(id).transientNotice().message(), "Pin could not change: Bad state: window manager did not confirm pin");
  EXPECT_FALSE(state(id).pinned());
  EXPECT_FALSE(metadataRow("saved").has_value());
  // The metadata map has an entry for a stored note even when it has no row, filled with defaults.
  // That is why at succeeds here although metadataRow just found nothing.
  EXPECT_FALSE(metadata().at("saved").pinned());
}

// The colour change lets the editor save first: the new text becomes revision 2 and the sky row
// follows. In the second half the note is blank and cannot be saved, so lilac is dropped without a
// notice and sky stays.
TEST_F(MemoWindowTest, AColourChangeWaitsForTheEditorsSaveAndStopsSilentlyWhenItCannotSave) {
  storeNote("saved", "", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  replaceBody(editor(id), "Body, then sky");
  runGlibUntilComplete(state(id)._setPaperColor(theme::NoteColor::sky));
  EXPECT_EQ(state(id).paperColorName(), "sky");
  EXPECT_EQ(metadataRow("saved"), (std::pair<std::string, bool>("sky", false)));
  EXPECT_EQ(runGlibUntilComplete(worker().load("saved"))->revision(), 2);

  replaceBody(editor(id), "");
  runGlibUntilComplete(state(id)._setPaperColor(theme::NoteColor::lilac));
  EXPECT_EQ(state(id).paperColorName(), "sky");
  EXPECT_EQ(metadataRow("saved"), (std::pair<std::string, bool>("sky", false)));
  EXPECT_EQ(view(id).transientNotice().message(), "");
}

TEST_F(MemoWindowTest, AColourSetByAnotherWorkerShowsWhenTheWindowGainsTheFocus) {
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  ASSERT_EQ(state(id).paperColorName(), "butter");
  // The Manager window takes the focus away from the memo, so that activating the memo later
  // counts as gaining it.
  runGlibUntilComplete(windows.show(manager));
  ASSERT_TRUE(activate(manager));
  ASSERT_TRUE(pumpUntil([&] { return state(id).inactive(); }));
  // The card turns inactive once the frames in hand are out.
  EXPECT_TRUE(pumpUntil([&] { return editor(id).params().inactive; }));
  // Written straight to the store, behind the window's back. The butter check after it shows that
  // an unfocused window does not follow the store by itself; regaining the focus triggers the
  // reread.
  runGlibUntilComplete(worker().setMetadata("saved", "lilac"));
  testing::pumpFor(200ms);
  EXPECT_EQ(state(id).paperColorName(), "butter");

  ASSERT_TRUE(activate(id));
  ASSERT_TRUE(pumpUntil([&] { return state(id).paperColorName() == "lilac"; }));
  EXPECT_EQ(editor(id).params().paperColor, theme::NoteColor::lilac);
  EXPECT_FALSE(state(id).inactive());
  EXPECT_FALSE(editor(id).params().inactive);
}

// ---- Requests ----------------------------------------------------------------------------------

TEST_F(MemoWindowTest, FlushForQuitSavesAPendingChangeAndRefusesABlankOne) {
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  replaceBody(editor(id), "Changed before quitting");
  // The edit is still unsaved at this point. The flush has to wait for its save before it returns
  // true, so the store can be read straight afterwards.
  EXPECT_TRUE(runGlibUntilComplete(service.flushAll(), 15s));
  const auto stored = runGlibUntilComplete(worker().load("saved"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->document().blocks().at(0).runs().at(0).text(), "Changed before quitting");

  // Both fields are emptied, because the title "Saved" alone would leave something to save. The
  // refusal is an ordinary false answer and not an exception, and the window stays open.
  editor(id).titleField().set_text("");
  replaceBody(editor(id), "");
  EXPECT_EQ(request(id, "flushForQuit"), Json(false));
  EXPECT_TRUE(visible(id));
}

TEST_F(MemoWindowTest, WelcomeEventTicksTheItemByItsExactName) {
  storeNote("welcome", "Welcome", onboarding::welcomeDocument());
  const WindowId id = openEditor("welcome");
  const std::string label(onboarding::welcomeEventLabel(onboarding::WelcomeEvent::memoResized));
  EXPECT_EQ(bodyText(editor(id)).find("☑ " + label), std::string::npos);
  // Event names match by exact case, and values that are not strings are refused as well. The
  // answer is false, with nothing thrown at the sender.
  for (const Json& refused : {Json("MemoResized"), Json(42), Json(nullptr), Json("nothing")}) {
    SCOPED_TRACE(refused.dump());
    EXPECT_EQ(request(id, "welcomeEvent", refused), Json(false));
  }
  EXPECT_EQ(request(id, "welcomeEvent", "memoResized"), Json(true));
  EXPECT_NE(bodyText(editor(id)).find("☑ " + label), std::string::npos) << bodyText(editor(id));
  // Ticking the item counts as an edit of the note and is saved, which raises the revision from 1
  // to 2. The refused requests before it added no revision.
  ASSERT_TRUE(pumpUntil([&] { return runGlibUntilComplete(worker().load("welcome"))->revision() == 2; }));
}

TEST_F(MemoWindowTest, GatherMemoMovesAWindowOffTheScreenBackAndSavesItsGeometry) {
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  auto& controller = engine(id).get<WindowController>();
  // Puts the top left corner at 3000, 2000, meant to lie beyond the display, so the window can
  // only pass the checks below if it is moved.
  runGlibUntilComplete(controller.setBounds({3000, 2000, 320, 280}));
  const auto displays = platform::GdkDisplayQuery().displays();
  ASSERT_FALSE(displays.empty());
  const platform::Rect area = platform::visibleRect(displays.front());
  EXPECT_EQ(request(id, "gatherMemo"), Json(true));
  const platform::Rect bounds = controller.bounds();
  // All four edges are compared, so the whole window must lie within the usable area and not just
  // its corner.
  EXPECT_GE(bounds.x, area.x);
  EXPECT_GE(bounds.y, area.y);
  EXPECT_LE(bounds.right(), area.right());
  EXPECT_LE(bounds.bottom(), area.bottom());
  const auto placement = engine(id).get<app::AppInstance>().memoGeometryStore->readPlacementNow();
  ASSERT_TRUE(placement.has_value());
  // The geometry is already on disk when the request has been answered. The display area is stored
  // with the bounds, so a reader knows which screen they were measured against.
  EXPECT_EQ(placement->bounds, bounds);
  EXPECT_EQ(placement->area, area);
}

TEST_F(MemoWindowTest, GatherMemoWithoutADisplayAnswersFalseAndLeavesTheWindow) {
  // With no display there is no area to move into, so the request answers false and the bounds
  // must stay as they were.
  noDisplays = true;
  const WindowId id = openEditor("fresh");
  auto& controller = engine(id).get<WindowController>();
  const platform::Rect before = controller.bounds();
  EXPECT_EQ(request(id, "gatherMemo"), Json(false));
  EXPECT_EQ(controller.bounds(), before);
}

TEST_F(MemoWindowTest, SyncAttemptStatusCrossesByNameAndUnknownNamesMeanHealthy) {
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  struct Case {
    Json sent;
    SyncAttemptStatus expected;
    const char* shown;
  };
  // The order matters. The misspelt "Offline" follows a real offline and null follows an error, so
  // both must actively reset the status to healthy and not just leave the previous one standing.
  const Case cases[] = {
      {"offline", SyncAttemptStatus::offline, "Offline · saved on this device"},
      {"Offline", SyncAttemptStatus::healthy, "Saved on this device"},
      {"error", SyncAttemptStatus::error, "Sync error"},
      {nullptr, SyncAttemptStatus::healthy, "Saved on this device"},
      {42, SyncAttemptStatus::healthy, "Saved on this device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.dump());
    // The Manager answers the same when the window asks on focus.
    managerStatus = c.sent;
    // The answer is true even for an unknown name, as the request itself was understood.
    EXPECT_EQ(request(id, "syncAttemptStatusChanged", c.sent), Json(true));
    EXPECT_EQ(state(id).syncAttempt(), c.expected);
    EXPECT_EQ(editor(id).params().syncAttemptStatus, c.expected);
    EXPECT_TRUE(pumpUntil([&] { return statusText(id) == c.shown; })) << statusText(id);
    if (c.expected == SyncAttemptStatus::offline) shoot(id, "memo-window-offline");
  }
}

TEST_F(MemoWindowTest, AppearanceChangedRereadsTheSettingsFile) {
  const WindowId id = openEditor("fresh");
  auto& root = engine(id).get<app::CorvadelApp>();
  ASSERT_EQ(root.preferences().value().style(), theme::MemoStyle::soft);
  writeAppearance("signature", "butter");
  // Writing the file changes nothing on its own; the window keeps the soft style until it is told
  // to read the settings again.
  EXPECT_EQ(card(id).tokens().style, theme::MemoStyle::soft);
  EXPECT_EQ(request(id, "appearanceChanged"), Json(true));
  EXPECT_EQ(root.preferences().value().style(), theme::MemoStyle::signature);
  // The preferences are up to date as soon as the request is answered, but the card takes the new
  // style later, so it is polled.
  EXPECT_TRUE(pumpUntil([&] { return card(id).tokens().style == theme::MemoStyle::signature; }));
  shoot(id, "memo-window-signature");
}

TEST_F(MemoWindowTest, AnUnknownRequestFailsAtItsSender) {
  const WindowId id = openEditor("fresh");
  try {
    // "memoHidden" is a message memo windows send to the Manager, not one they accept. The error
    // must reach the sender with its type and text, and the window must still answer valid
    // requests afterwards.
    request(id, "memoHidden", "fresh");
    FAIL() << "answered";
  } catch (const UnsupportedError& error) {
    EXPECT_STREQ(error.what(), "Unknown memo window request");
  }
  EXPECT_EQ(request(id, "focusMemo"), Json(true));
}

TEST_F(MemoWindowTest, TheEditorsNewsReachesTheFirstManagerInTheExactArgumentForms) {
  // A second possible receiver. It must hear nothing, neither the editor's news nor the hide at
  // the end.
  const WindowId second = createStandIn("another");
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  const app::NoteEditorParams& params = editor(id).params();
  // The time is in microseconds since 1970 in UTC: 1,767,225,600 seconds is midnight on 1 January
  // 2026, which is sent as ISO text with milliseconds. A cleared reminder is sent as an explicit
  // null.
  runGlibUntilComplete(params.onReminderChanged("saved", 1'767'225'600'000'000));
  runGlibUntilComplete(params.onReminderChanged("saved", std::nullopt));
  params.onMovedToTrash("saved", LocalNoteStatus::archived);
  params.onTaskCreated();
  params.reopenLast();
  params.onWelcomeEvent(onboarding::WelcomeEvent::shortcutUsed);
  ASSERT_TRUE(pumpUntil([&] { return told().size() == 6; }));
  // Six messages have arrived; the pause would let a surplus one show up before the list is
  // compared.
  testing::pumpFor(100ms);
  std::vector<std::string> seen;
  for (const Received& r : told()) seen.push_back(r.method + " " + r.argument.dump());
  const std::vector<std::string> expected = {
      R"(memoReminderChanged {"noteId":"saved","dueAt":"2026-01-01T00:00:00.000Z"})",
      R"(memoReminderChanged {"noteId":"saved","dueAt":null})",
      R"(memoMovedToTrash {"noteId":"saved","previousStatus":"archived"})",
      R"(memoTaskChanged "saved")",
      R"(reopenLastMemo "")",
      R"(onboardingEvent "shortcutUsed")",
  };
  // Compares order as well as content, so the messages must arrive in the order in which the
  // callbacks ran.
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(told(second).empty());

  ASSERT_TRUE(activate(id));
  ASSERT_TRUE(testing::xdotool("key --clearmodifiers alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return told().size() == 7; }));
  EXPECT_EQ(told().back().method, "memoHidden");
  EXPECT_EQ(told().back().window, manager);
  EXPECT_TRUE(told(second).empty());
}

// ---- Reminders -------------------------------------------------------------------------

// The arguments of the "memoReminderChanged" requests among `told`.
template <class Told>
std::vector<std::string> reminderNews(const Told& told) {
  // Keeps arrival order and repeats, so a check on the size also notices a reminder that was sent
  // twice.
  std::vector<std::string> out;
  for (const auto& r : told) {
    if (r.method == "memoReminderChanged") out.push_back(r.argument.dump());
  }
  return out;
}

TEST_F(MemoWindowTest, CtrlROpensTheReminderPickerAtTheMenuAnchorAndEscapeClosesIt) {
  const WindowId id = openEditor("remind-keys");
  // The window grows for the picker only once its place has been read.
  ASSERT_TRUE(pumpUntil([&] { return state(id).lastBounds().has_value(); }));
  ASSERT_TRUE(activate(id));
  // The shortcut has to work while the user is typing, so the body holds the focus when the keys
  // are sent.
  editor(id).bodyView().grab_focus();
  ASSERT_TRUE(pumpUntil([&] { return editor(id).bodyView().has_focus(); }));
  ASSERT_TRUE(testing::pressKeysIn(engine(id).window(), "ctrl+r"));
  ASSERT_TRUE(pumpUntil([&] { return editor(id).reminderPicker() != nullptr; }));
  const app::PopoverPlacement& placement = editor(id).reminderPickerPopover()->placement();
  EXPECT_EQ(placement.left, 8);
  EXPECT_EQ(placement.top, 32);
  Gtk::Widget& frame = const_cast<app::OverlayPopover*>(editor(id).reminderPickerPopover())->frame();
  // Before layout the frame has no meaningful position. Waiting until it is mapped and wider than
  // 200 pixels means the coordinates read below are final.
  ASSERT_TRUE(pumpUntil([&] { return frame.get_mapped() && frame.get_allocated_width() > 200; }));
  int x = 0, y = 0;
  // The placement above is what was asked for; this converts the frame's own origin to window
  // coordinates, to confirm that it was really drawn there.
  frame.translate_coordinates(engine(id).window(), 0, 0, x, y);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 32);
  testing::pumpFor(400ms);
  testing::saveArtifact(testing::captureWindow(engine(id).window()), testing::artefactFolder("reminders"),
                        "memo-window-reminder-picker");
  ASSERT_TRUE(testing::pressKeysIn(engine(id).window(), "Escape"));
  EXPECT_TRUE(pumpUntil([&] { return editor(id).reminderPicker() == nullptr; }));
}

TEST_F(MemoWindowTest, AReminderSetBeforeTheFirstSaveReachesTheManagerOnceAfterIt) {
  const WindowId id = openEditor("remind-new");
  editor(id)._showReminderPicker(editor(id).menuAnchor());
  editor(id)._chooseReminderPreset(app::ReminderPreset::tomorrowMorning);
  // Takes over the chosen time. The note is not stored yet, so the editor keeps the reminder to
  // itself, and neither the store nor the Manager may see it.
  editor(id)._captureReminder();
  testing::pumpFor(300ms);
  EXPECT_TRUE(reminderNews(told(manager)).empty());
  EXPECT_FALSE(metadata().contains("remind-new"));

  // Typing triggers the first save, after which the held reminder is stored and announced.
  replaceBody(editor(id), "Call the plumber");
  ASSERT_TRUE(pumpUntil([&] { return !reminderNews(told(manager)).empty(); }, 10s));
  testing::pumpFor(300ms);
  const std::vector<std::string> news = reminderNews(told(manager));
  ASSERT_EQ(news.size(), 1u);
  const auto stored = metadata().at("remind-new").reminderAt();
  ASSERT_TRUE(stored);
  // The expected text is built from the stored time and not from a fixed date, since tomorrow
  // morning depends on the day the test runs.
  EXPECT_EQ(news[0], R"({"noteId":"remind-new","dueAt":")" + formatUtc(*stored) + R"("})");
  EXPECT_EQ(editor(id).reminderAt(), stored);
}

TEST_F(MemoWindowTest, AReminderTheStoreRefusesIsPutBackAndNeverReachesTheManager) {
  storeNote("remind-fail", "Dentist", NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun("Call")})}));
  const WindowId id = openEditor("remind-fail");
  // Lets the work of opening finish before the files vanish, so that the reminder is the write
  // that fails.
  testing::pumpFor(300ms);
  // Removes the database together with SQLite's write-ahead log and shared-memory files, then puts
  // a directory in its place so that the store cannot be opened again.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(storePath().string() + suffix);
  std::filesystem::create_directory(storePath());
  editor(id)._showReminderPicker(editor(id).menuAnchor());
  editor(id)._chooseReminderPreset(app::ReminderPreset::nextMonday);
  editor(id)._captureReminder();
  // The editor shows the reminder at once, before the store has answered. When the write fails it
  // goes back to the earlier value, here none.
  EXPECT_TRUE(editor(id).reminderAt().has_value());
  ASSERT_TRUE(pumpUntil(
      [&] { return editor(id).notice().message().starts_with("Reminder could not be saved: "); }, 10s));
  EXPECT_EQ(editor(id).reminderAt(), std::nullopt);
  testing::pumpFor(300ms);
  EXPECT_TRUE(reminderNews(told(manager)).empty());
  // This form of remove deletes a directory only if it is empty, and throws otherwise.
  std::filesystem::remove(storePath());
}

// ---- Failures and the Manager ---------------------------------------------------------------

TEST_F(MemoWindowTest, AHideThatFailsShowsTheErrorPageAndRetryBringsTheEditorBack) {
  // The hide itself throws. The window must stay visible with its hiding flag cleared, and the
  // Manager must not hear of a hide that never happened.
  faults.failHide = true;
  storeNote("saved", "Saved", paragraphs({"Body"}));
  const WindowId id = openEditor("saved");
  ASSERT_TRUE(activate(id));
  ASSERT_TRUE(testing::xdotool("key --clearmodifiers alt+F4"));
  ASSERT_TRUE(pumpUntil([&] { return view(id).visiblePage() == "error"; }, 10s));
  EXPECT_EQ(view(id).errorLabel().get_text(), "Memo could not hide: Bad state: hide refused");
  EXPECT_FALSE(state(id).hiding());
  EXPECT_TRUE(visible(id));
  testing::pumpFor(200ms);
  EXPECT_TRUE(told().empty());
  shoot(id, "memo-window-hide-failed");

  ASSERT_TRUE(pumpUntil([&] { return testing::activeWindow() == xid(id); }));
  testing::pumpFor(200ms);
  // The switch is still on, so this also shows that the retry loads the note again and does not
  // repeat the hide.
  ASSERT_TRUE(testing::clickWidget(view(id).retryButton()));
  ASSERT_TRUE(pumpUntil([&] { return view(id).visiblePage() == "editor"; }, 10s));
  EXPECT_EQ(bodyText(editor(id)), "Body");
  EXPECT_EQ(request(id, "flushForQuit"), Json(true));
}

TEST_F(MemoWindowTest, OpenManagerShowsTheManagersWindow) {
  const WindowId id = openEditor("fresh");
  ASSERT_FALSE(visible(manager));
  editor(id).params().openManager();
  EXPECT_TRUE(pumpUntil([&] { return visible(manager); }));
  testing::pumpFor(100ms);
  // An empty notice means that showing the Manager reported no error.
  EXPECT_EQ(view(id).transientNotice().message(), "");
}

TEST_F(MemoWindowTest, ASyncConflictIsReviewedInTheManagerOrTheNoticeSaysWhyNot) {
  struct Case {
    const char* noteId;
    Json answer;
    const char* notice;
  };
  // Only the JSON value true counts as accepted. The string "yes" is treated like false and gives
  // the same notice.
  const Case cases[] = {
      {"reviewed", true, ""},
      {"refused", false, "Conflict review could not open: Bad state: Conflict review is unavailable"},
      {"odd-answer", "yes", "Conflict review could not open: Bad state: Conflict review is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noteId);
    managerAnswers["reviewSyncConflict"] = c.answer;
    // The Manager stays visible and the message list stays filled from the previous round. Both
    // are reset so that the checks below speak for this case alone.
    windows.hide(manager);
    received.clear();
    const WindowId id = openEditor(c.noteId);
    const SyncConflictReview review{std::string("conflict-") + c.noteId, c.noteId, false,
                                    SyncConflictVersion{"Theirs", paragraphs({"Other device"}),
                                                        LocalNoteMetadata::defaultValue(), {}},
                                    std::nullopt, false, std::nullopt};
    editor(id).params().onReviewSyncConflict(review);
    ASSERT_TRUE(pumpUntil([&] { return !told(manager).empty(); }));
    // The Manager is brought up even when it goes on to refuse. Of the whole conflict record, only
    // its id crosses to it.
    EXPECT_TRUE(visible(manager));
    EXPECT_EQ(told(manager).back().method, "reviewSyncConflict");
    EXPECT_EQ(told(manager).back().argument, Json(review.conflictId));
    testing::pumpFor(200ms);
    EXPECT_EQ(view(id).transientNotice().message(), c.notice);
  }
}

TEST_F(MemoWindowTest, APinThatCannotBeRestoredAtLoadIsToldOnceTheCardShows) {
  storeNote("ignored", "Ignored", paragraphs({"Body"}));
  storeNote("failing", "Failing", paragraphs({"Body"}));
  // Both notes are pinned in the store beforehand, so that each load has a pin to restore.
  for (const char* id : {"ignored", "failing"}) runGlibUntilComplete(worker().setMetadata(id, std::nullopt, std::nullopt, true));
  struct Case {
    const char* noteId;
    MemoWindowFaults faults;
    const char* notice;
  };
  const Case cases[] = {
      {"ignored", {.ignorePin = true}, "Window manager could not restore memo pin."},
      {"failing", {.failPin = true}, "Memo pin could not be restored: Bad state: keep-above refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noteId);
    // Set before the window opens, because the pin is restored during the load. One case leaves
    // the pin unconfirmed and the other makes setting it throw, and each has its own notice.
    faults = c.faults;
    const WindowId id = openEditor(c.noteId);
    EXPECT_TRUE(pumpUntil([&] { return view(id).transientNotice().message() == c.notice; }))
        << view(id).transientNotice().message();
    // The window reports the state it really has, which is unpinned, and leaves the stored wish
    // alone so that a later load can try again.
    EXPECT_FALSE(state(id).pinned());
    EXPECT_FALSE(editor(id).params().pinned);
    // The store keeps the pin the note asked for.
    EXPECT_TRUE(metadata().at(c.noteId).pinned());
    if (c.faults.failPin) shoot(id, "memo-window-pin-not-restored");
  }
}

}  // namespace
}  // namespace corvadel::memo
