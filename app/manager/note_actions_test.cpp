/*
 * Drives the Manager's note actions end to end against a real store in a temporary directory, with
 * scripted dialogs and with recorders in place of the memo window, print and export, and the
 * reminder scheduler. The usual path is to prepare the store directly, build the controller with
 * make(), run one action with act(), then compare the controller's public state, the dialogs shown
 * and what the store now holds. Notes and their status normally go into the store before make(),
 * because _start() loads them there; the clock is moved before the action that depends on it.
 * Toasts expire on the executor's manual time, while store and network work finishes in real time.
 * The signed-in tests add a fake sync server and a keyring to the same fixture.
 */
#include "app/manager/note_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/manager/manager_screen_state.h"
#include "app/manager/production_home_state.h"
#include "testing/core/files.h"
#include "core/store/local_repository.h"
#include "testing/app/manager_data_dir_env.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/app/manager_sync_fixture.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/loopback_port.h"
#include "testing/core/store_write_lock.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using testing_store::kDay;
using testing_store::kMarch1;
using testing_store::kSecond;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// A board list that records what the labels edit told it.
struct RecordingBoardList final : ManagerBoardList {
  std::vector<std::string> boardNames() const override { return names; }
  void boardUsed(const std::string& board) override { used.push_back(board); }
  std::vector<std::string> names;
  // Kept in call order with duplicates, so an ElementsAre check also fails when a board is
  // reported twice.
  std::vector<std::string> used;
};

// A real store through the worker on a ManualExecutor, with scripted dialogs
// and recording seams.
class NoteActionsTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(dataDir);
    // The repository is local to SetUp, so this handle is gone before make() lets the controller
    // open the same file.
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    repository.save(testing_store::newNote("a", "Alpha"));
    repository.save(testing_store::newNote("b", "Beta"));
  }

  // Builds a controller on the fixture's store, clock and dialogs and runs its start-up to the
  // end, so state->notes is filled when the caller gets it. Whatever start-up has to see, such as
  // a note already in Trash or the `secrets` pointer, must be in place before the call.
  std::unique_ptr<ProductionHomeState> make() {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.dialogs = &dialogs;
    // Both seams append to one list as action, space, note id, for example "open a" or "copy:plain
    // a", so a single check covers what reached them.
    services.noteActions.open = [this](const ManagerNote& note) { handled.push_back("open " + note.id()); };
    services.noteActions.noteUtility = [this](LocalNote note, std::string action) -> Task<void> {
      handled.push_back(action + " " + note.id());
      co_return;
    };
    services.noteActions.cancelReminder = [this](const std::string& id) { cancelled.push_back(id); };
    services.noteActions.purgeTimeouts.connect = 2000ms;
    // Kept short because the stalled-server test waits this limit out in real time; its scripted
    // delay of 3 s is ten times as long.
    services.noteActions.purgeTimeouts.response = 300ms;
    services.secrets = secrets;
    auto state = std::make_unique<ProductionHomeState>(std::move(services));
    runUntilComplete(executor, state->_start());
    // Set after construction, since the board list is a plain pointer on the state and not one of
    // the services. A ManagerScreenState built later on the same state puts itself here instead.
    state->boardList = &boards;
    return state;
  }
  fs::path storePath() const { return dataDir / "notes.db"; }
  // Runs the loop until `condition` holds (bounded in real time).
  bool pumpUntil(const std::function<bool()>& condition) {
    // The deadline uses the steady clock and not the fixture's manual clock, which stands still
    // unless a test moves it and so could never end the loop.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Ready work runs before the condition is tested, and the short wait after it lets results
      // from other threads arrive without a busy loop.
      executor.runUntilIdle();
      if (condition()) return true;
      executor.waitForReady(10ms);
    }
    // One last test after the deadline, so a condition met during the final wait still counts.
    return condition();
  }
  // Runs the action to its end.
  void act(ProductionHomeState& state, const std::string& id, const std::string& action) {
    const auto note = std::find_if(state.notes.begin(), state.notes.end(), [&](const ManagerNote& n) { return n.id() == id; });
    // A failed ASSERT leaves act() alone, not the calling test, whose later checks still run.
    ASSERT_NE(note, state.notes.end()) << id;
    // The note is copied into the coroutine's parameters because `note` points into state.notes,
    // and a delete forever takes that element out while the coroutine is still running. Passing
    // the values as parameters keeps them in the coroutine frame, where captures would live in the
    // lambda object instead.
    runUntilComplete(executor, [](ProductionHomeState& s, ManagerNote n, std::string a) -> Task<void> {
      switch (noteActionRoute(a)) {
        case NoteActionRoute::purge:
          co_await s._deleteForever(n);
          break;
        case NoteActionRoute::labels:
          co_await s._editLabels(n);
          break;
        default:
          co_await s._changeMetadata(n, a);
      }
    }(state, *note, action));
  }
  // Queries the database file itself. Tests compare a count from before the action with one from
  // after it, so rows queued by the set-up cancel out.
  std::int64_t outboxRows() const {
    return testing_store::queryInt(storePath(), "SELECT COUNT(*) FROM sync_outbox");
  }
  // Reads through a fresh repository, so the answer is what was stored and not what the controller
  // holds in memory. An id that is not listed gives the default value, so this cannot tell a
  // deleted note from one with default metadata; the delete tests look at state->notes for that.
  LocalNoteMetadata stored(const std::string& id) {
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    const auto all = repository.listMetadata();
    const auto found = all.find(id);
    return found == all.end() ? LocalNoteMetadata::defaultValue() : found->second;
  }
  // Sets the clock first because the store takes the time of the move from it, and the 30-day wait
  // counts from there. The clock stays at `since`, so the caller has to move it on afterwards.
  void putInTrash(const std::string& id, std::int64_t since) {
    clock.set(since);
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    repository.setMetadata(id, {.status = LocalNoteStatus::trash});
  }

  testing::TempDir temp;
  // Declaration order matters here: `dataDir` is built from `temp`, and `env` from `dataDir`.
  // Destruction runs the other way, so the directory outlives the members that use it.
  fs::path dataDir = temp.path() / "data";
  testing::ManagerDataDirEnv env{dataDir};
  ManualExecutor executor;
  ManualClock clock{kMarch1};
  testing::ManagerScriptedDialogs dialogs;
  RecordingBoardList boards;
  std::vector<std::string> handled;
  std::vector<std::string> cancelled;
  // The keyring the sign-in is saved in; none: the controller has none.
  const platform::PlatformSecureValueStore* secrets = nullptr;
};

TEST(NoteActionVocabulary, RoutesAndChangesFollowTheDispatchOrder) {
  EXPECT_EQ(noteActionRoute("open"), NoteActionRoute::open);
  EXPECT_EQ(noteActionRoute("labels"), NoteActionRoute::labels);
  EXPECT_EQ(noteActionRoute("purge"), NoteActionRoute::purge);
  // "copy:" with nothing after it shows that the prefix alone selects the utility route; the
  // format is not examined at this point.
  for (const char* utility : {"print", "copy:plain", "copy:markdown", "export:plain", "export:markdown", "copy:"}) {
    EXPECT_EQ(noteActionRoute(utility), NoteActionRoute::utility) << utility;
  }
  // Whatever matches no earlier test lands in the metadata route, including the empty string and
  // "Open", as the comparison is case-sensitive. This does no harm, because noteMetadataChange
  // finds nothing to change in an unknown action.
  for (const char* rest : {"archive", "restore", "trash", "color:sage", "shred", "", "Open"}) {
    EXPECT_EQ(noteActionRoute(rest), NoteActionRoute::metadata) << rest;
  }
  EXPECT_EQ(noteMetadataChange("color:lilac").color, "lilac");
  EXPECT_EQ(noteMetadataChange("color:lilac").status, std::nullopt);
  EXPECT_EQ(noteMetadataChange("archive").status, LocalNoteStatus::archived);
  EXPECT_EQ(noteMetadataChange("trash").status, LocalNoteStatus::trash);
  EXPECT_EQ(noteMetadataChange("restore").status, LocalNoteStatus::active);
  EXPECT_FALSE(noteMetadataChange("shred").color || noteMetadataChange("shred").status);
  EXPECT_EQ(linkedTaskClause(0), "");
  EXPECT_EQ(linkedTaskClause(1), ", its linked task");
  EXPECT_EQ(linkedTaskClause(3), ", its 3 linked tasks");
  // Trimming covers tabs as well as spaces, and a title with nothing left gets the placeholder.
  // Markup characters inside a title come through unchanged, as the next check shows.
  EXPECT_EQ(shownNoteTitle("  \t "), "Untitled note");
  EXPECT_EQ(shownNoteTitle("  A_<b>&  "), "A_<b>&");
}

// One row of the table test below: the status note "a" starts from, the action, and what must be
// seen afterwards. `lasts` is read only when `toast` has a value, so rows without a toast leave it
// at 0ms.
struct MetadataCase {
  std::string name;
  std::string action;
  LocalNoteStatus before;
  std::deque<bool> confirm;  // scripted answers of "Move note to Trash?"
  LocalNoteStatus status;
  std::string color;
  std::int64_t outbox;  // rows added
  std::optional<std::string> toast;
  bool undo;
  std::chrono::milliseconds lasts;
  bool cancels;
};

// Runs all rows on one store and one note. The rows show that archive and trash bring an Undo, the
// longer toast and a cancelled reminder, while restore and colour changes bring a plain toast. A
// declined confirmation and an unknown action leave no trace at all.
TEST_F(NoteActionsTest, StatusAndColourChangesStoreToastAndCancelReminders) {
  const std::vector<MetadataCase> cases = {
      {"archive", "archive", LocalNoteStatus::active, {}, LocalNoteStatus::archived, "butter", 1,
       "Note moved to Archive.", true, kUndoToastMs, true},
      {"trash confirmed", "trash", LocalNoteStatus::active, {true}, LocalNoteStatus::trash, "butter", 1,
       "Note moved to Trash.", true, kUndoToastMs, true},
      {"trash from Archive", "trash", LocalNoteStatus::archived, {true}, LocalNoteStatus::trash, "butter", 1,
       "Note moved to Trash.", true, kUndoToastMs, true},
      {"trash cancelled", "trash", LocalNoteStatus::active, {false}, LocalNoteStatus::active, "butter", 0,
       std::nullopt, false, 0ms, false},
      {"restore", "restore", LocalNoteStatus::archived, {}, LocalNoteStatus::active, "butter", 1,
       "Note moved to Active.", false, kToastMs, false},
      // Stored again, though the store queues nothing for an unchanged colour.
      {"the same colour", "color:butter", LocalNoteStatus::active, {}, LocalNoteStatus::active, "butter", 0,
       "Paper color set to butter.", false, kToastMs, false},
      {"another colour", "color:sage", LocalNoteStatus::active, {}, LocalNoteStatus::active, "sage", 1,
       "Paper color set to sage.", false, kToastMs, false},
      {"outside the vocabulary", "shred", LocalNoteStatus::active, {}, LocalNoteStatus::active, "butter", 0,
       std::nullopt, false, 0ms, false},
  };
  for (const MetadataCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
      // Resets both colour and status, since the previous row may have changed either. It happens
      // before make() so that the controller starts from the row's status, which an Undo would
      // need.
      repository.setMetadata("a", {.color = "butter", .status = c.before});
    }
    cancelled.clear();
    dialogs.confirmed.clear();
    dialogs.confirmAnswers = c.confirm;
    // A new controller for each row, so no toast or message carries over from the row before.
    auto state = make();
    // Counted after the reset above, which may itself queue a row; the difference is then the
    // action's own work.
    const std::int64_t before = outboxRows();
    act(*state, "a", c.action);
    EXPECT_EQ(stored("a").status(), c.status);
    EXPECT_EQ(stored("a").color(), c.color);
    EXPECT_EQ(outboxRows() - before, c.outbox);
    EXPECT_EQ(state->busyNoteId, std::nullopt);
    EXPECT_EQ(state->noteActionMessage, std::nullopt);
    // The script holds as many answers as dialogs are expected, so equal sizes prove both that
    // Trash asked once and that the other actions did not ask.
    EXPECT_EQ(dialogs.confirmed.size(), c.confirm.size());
    if (!c.confirm.empty()) {
      EXPECT_EQ(dialogs.confirmed[0].title, "Move note to Trash?");
    }
    EXPECT_EQ(cancelled, c.cancels ? std::vector<std::string>{"a"} : std::vector<std::string>{});
    if (!c.toast) {
      EXPECT_TRUE(state->toasts.empty());
      continue;
    }
    ASSERT_EQ(state->toasts.size(), 1u);
    EXPECT_EQ(state->toasts[0].message, *c.toast);
    EXPECT_EQ(bool(state->toasts[0].onUndo), c.undo);
    // Checks the lifetime to the millisecond: an Undo toast is still there at 7999 ms and gone at
    // 8000 ms, a plain one at 4199 ms and 4200 ms.
    executor.advanceBy(c.lasts - 1ms);
    EXPECT_EQ(state->toasts.size(), 1u);
    executor.advanceBy(1ms);
    EXPECT_TRUE(state->toasts.empty());
  }
}

TEST_F(NoteActionsTest, TrashFromTrashHasNoUndoAndAFailureIsReported) {
  putInTrash("a", kMarch1);
  dialogs.confirmAnswers = {true};
  auto state = make();
  act(*state, "a", "trash");
  ASSERT_EQ(state->toasts.size(), 1u);
  // The note was in Trash already, so there is no earlier status to go back to and the toast comes
  // without an Undo.
  EXPECT_FALSE(state->toasts[0].onUndo);

  // The "color:" prefix makes this a colour action whatever follows it, so the unknown name gets
  // as far as the change itself and fails there. The old colour stays, the failure goes to
  // noteActionMessage, and the busy id is released on this path too.
  act(*state, "b", "color:mauve");
  EXPECT_EQ(stored("b").color(), "butter");
  ASSERT_TRUE(state->noteActionMessage);
  // rfind with start position 0 is a starts-with test; the rest of the message is the error's own
  // text and is left open.
  EXPECT_EQ(state->noteActionMessage->rfind("Note was not changed: ", 0), 0u) << *state->noteActionMessage;
  EXPECT_EQ(state->busyNoteId, std::nullopt);
}

// _undoStatusChange takes the note id, the status the action had set, and the status to put back.
// It writes only when the note still has the status the action set, so an Undo pressed late cannot
// overwrite a newer change made elsewhere.
TEST_F(NoteActionsTest, UndoPutsTheNoteBackOnlyWhileItKeepsTheStatusSet) {
  auto state = make();
  act(*state, "a", "archive");
  ASSERT_EQ(state->toasts.size(), 1u);
  state->_undoToast(state->toasts[0].id);
  // Undo dismisses first.
  EXPECT_TRUE(state->toasts.empty());
  // _undoToast returns once the old toast is gone, while the restore still runs on the worker. The
  // next toast to appear marks its end.
  ASSERT_TRUE(pumpUntil([&] { return !state->toasts.empty(); }));
  EXPECT_EQ(stored("a").status(), LocalNoteStatus::active);
  EXPECT_THAT(toastTexts(*state), ElementsAre("Note restored to Active."));
  executor.advanceBy(kToastMs);
  EXPECT_TRUE(state->toasts.empty());

  // Archived, then moved to Trash elsewhere: the Undo finds another status.
  act(*state, "b", "archive");
  ASSERT_EQ(state->toasts.size(), 1u);
  {
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    repository.setMetadata("b", {.status = LocalNoteStatus::trash});
  }
  // Taken after the direct write to Trash, so a row queued by that write is not mistaken for one
  // from the Undo.
  const std::int64_t before = outboxRows();
  state->_dismissToast(state->toasts[0].id);
  // The Undo expects archived but finds trash, so it stores nothing, queues nothing and shows no
  // toast.
  runUntilComplete(executor, state->_undoStatusChange("b", LocalNoteStatus::archived, LocalNoteStatus::active));
  EXPECT_EQ(stored("b").status(), LocalNoteStatus::trash);
  EXPECT_EQ(outboxRows(), before);
  EXPECT_TRUE(state->toasts.empty());

  // A note that is gone.
  runUntilComplete(executor, state->_undoStatusChange("gone", LocalNoteStatus::archived, LocalNoteStatus::active));
  EXPECT_EQ(outboxRows(), before);
  EXPECT_TRUE(state->toasts.empty());
  EXPECT_EQ(state->noteActionMessage, std::nullopt);

  // Undo of a Trash move puts an archived note back in Archive.
  {
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    repository.setMetadata("a", {.status = LocalNoteStatus::trash});
  }
  // The target is the status before the move and not simply Active: a note that went from Archive
  // to Trash returns to Archive, and the toast names that place.
  runUntilComplete(executor, state->_undoStatusChange("a", LocalNoteStatus::trash, LocalNoteStatus::archived));
  EXPECT_EQ(stored("a").status(), LocalNoteStatus::archived);
  EXPECT_THAT(toastTexts(*state), ElementsAre("Note restored to Archive."));
}

TEST_F(NoteActionsTest, AGuardedActionHeldBlocksTheOthersButNotOpenPrintOrCopy) {
  auto state = make();
  // Holding the store's write lock keeps the archive from finishing, so the busy id stays taken
  // for as long as the test needs. The optional lets the test release the lock midway.
  std::optional<testing::StoreWriteLock> lock(std::in_place, storePath());
  state->_handleNoteAction(state->notes[0], "archive");
  executor.runUntilIdle();
  ASSERT_EQ(state->busyNoteId, state->notes[0].id());
  const std::string other = state->notes[1].id();
  // These go to the other note on purpose: the busy id blocks guarded actions on all notes, not
  // just on the one being changed.
  for (const char* guarded : {"color:sky", "trash", "restore", "labels", "purge"}) {
    state->_handleNoteAction(state->notes[1], guarded);
  }
  for (const char* free : {"open", "print", "copy:plain", "export:markdown"}) {
    state->_handleNoteAction(state->notes[1], free);
  }
  // Print, copy and export read the note through the worker first.
  ASSERT_TRUE(pumpUntil([&] { return handled.size() == 4; }));
  // Trash and delete forever would have opened a confirmation; none appeared, so they were turned
  // away before any dialog.
  EXPECT_TRUE(dialogs.confirmed.empty());
  EXPECT_EQ(state->busyNoteId, state->notes[0].id());
  // Each reads on a thread of its own: they end in any order.
  EXPECT_THAT(handled, ::testing::UnorderedElementsAre("open " + other, "print " + other, "copy:plain " + other,
                                   "export:markdown " + other));
  // Once the lock is gone the archive completes and frees the busy id. The other note's unchanged
  // colour and status, with a single toast, show that the blocked actions were dropped and not
  // queued for later.
  lock.reset();
  ASSERT_TRUE(pumpUntil([&] { return !state->busyNoteId; }));
  EXPECT_EQ(stored(other).color(), "butter");
  EXPECT_EQ(stored(other).status(), LocalNoteStatus::active);
  EXPECT_THAT(toastTexts(*state), ElementsAre("Note moved to Archive."));
}

TEST_F(NoteActionsTest, AnUnknownNoteIdIsIgnoredAndToastsStackOldestFirst) {
  auto state = make();
  const std::int64_t first = state->_showToast("one");
  const std::int64_t second = state->_showToast("two", [] () -> Task<void> { co_return; });
  EXPECT_LT(first, second);
  EXPECT_THAT(toastTexts(*state), ElementsAre("one", "two"));
  state->_dismissToast(first);
  // The second call names a toast that is already gone; it must do nothing, since a timer and a
  // click can both dismiss the same toast.
  state->_dismissToast(first);
  EXPECT_THAT(toastTexts(*state), ElementsAre("two"));
  executor.advanceBy(kToastMs);
  EXPECT_THAT(toastTexts(*state), ElementsAre("two"));
  // "two" carries an Undo, so it outlives the plain limit: 4200 ms have passed and the remaining
  // 3800 ms bring it to 8000 ms.
  executor.advanceBy(kUndoToastMs - kToastMs);
  EXPECT_TRUE(state->toasts.empty());
}

// ---- Delete forever, local

TEST_F(NoteActionsTest, DeleteForeverLocallyAfterThirtyDaysInTrash) {
  putInTrash("a", kMarch1);
  putInTrash("b", kMarch1);
  // Exactly 30 days after the move, which is already enough; one second less, tried further down
  // with "b", is refused.
  clock.set(kMarch1 + 30 * kDay);
  auto state = make();
  dialogs.confirmAnswers = {true, true};
  act(*state, "a", "purge");
  EXPECT_EQ(state->noteActionMessage, std::nullopt);
  EXPECT_THAT(toastTexts(*state), ElementsAre("“Alpha” was deleted forever."));
  EXPECT_EQ(cancelled, std::vector<std::string>{"a"});
  // Looks at the controller's list, because stored() would answer with default metadata for a note
  // that no longer exists.
  EXPECT_TRUE(std::none_of(state->notes.begin(), state->notes.end(), [](const ManagerNote& n) { return n.id() == "a"; }));
  ASSERT_EQ(dialogs.confirmed.size(), 1u);
  EXPECT_EQ(dialogs.confirmed[0].title, "Delete “Alpha” forever?");
  EXPECT_EQ(dialogs.confirmed[0].confirmLabel, "Delete forever");
  EXPECT_TRUE(dialogs.confirmed[0].danger);

  // Turns the clock back on the running controller. The age is therefore judged when the action
  // runs, not when the notes were loaded.
  clock.set(kMarch1 + 30 * kDay - kSecond);
  act(*state, "b", "purge");
  EXPECT_EQ(state->noteActionMessage, "Memo was not deleted: A memo can be deleted forever after 30 days in Trash");
  EXPECT_EQ(stored("b").status(), LocalNoteStatus::trash);
  EXPECT_EQ(state->busyNoteId, std::nullopt);
}

TEST_F(NoteActionsTest, DeleteForeverNamesTheLinkedTasksAndStopsWhenNotConfirmed) {
  putInTrash("a", kMarch1);
  clock.set(kMarch1 + 31 * kDay);
  // The task counts must rise from row to row: tasks stay in the store between rows and the loop
  // below only adds the difference, here 0, then 1, then 2 more.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "This permanently removes the memo and its attachments from every device. It cannot be undone; only a "
          "backup can bring it back."},
      {1, "This permanently removes the memo, its linked task and its attachments from every device. It cannot "
          "be undone; only a backup can bring it back."},
      {3, "This permanently removes the memo, its 3 linked tasks and its attachments from every device. It "
          "cannot be undone; only a backup can bring it back."},
  };
  auto state = make();
  int made = 0;
  for (const auto& [tasks, text] : cases) {
    SCOPED_TRACE(tasks);
    while (made < tasks) {
      runUntilComplete(executor, [](LocalNoteWorker w, int n) -> Task<void> {
        // `n` becomes the last digit of the task id, which keeps the ids distinct and equally long
        // for values up to 9.
        co_await w.saveTask("00000000-0000-4000-8000-00000000000" + std::to_string(n), "a", "Task " + std::to_string(n), std::nullopt, false, 0);
      }(*state->worker, made));
      ++made;
    }
    dialogs.confirmed.clear();
    // Declining after the text was shown must leave the memo in Trash with no toast and the busy
    // id free, so the same note can serve the next row.
    dialogs.confirmAnswers = {false};
    act(*state, "a", "purge");
    ASSERT_EQ(dialogs.confirmed.size(), 1u);
    EXPECT_EQ(dialogs.confirmed[0].text, text);
    EXPECT_EQ(stored("a").status(), LocalNoteStatus::trash);
    EXPECT_TRUE(state->toasts.empty());
    EXPECT_EQ(state->busyNoteId, std::nullopt);
  }
}

// ---- Board and tags

TEST_F(NoteActionsTest, BoardAndTagsAreStoredAndTheBoardLeavesTheEmptyBoards) {
  boards.names = {"Work", "Q3 plans"};
  auto state = make();
  // The first answer saves, and the nullopt after it stands for a cancelled dialog.
  dialogs.editAnswers = {NoteLabelsAnswer{"Q3 plans", {"deep-work", "ideas"}}, std::nullopt};
  act(*state, "a", "labels");
  ASSERT_EQ(dialogs.edited.size(), 1u);
  EXPECT_EQ(dialogs.edited[0].board, std::nullopt);
  EXPECT_EQ(dialogs.edited[0].boards, boards.names);
  EXPECT_EQ(stored("a").board(), "Q3 plans");
  EXPECT_THAT(stored("a").tags(), ElementsAre("deep-work", "ideas"));
  EXPECT_THAT(boards.used, ElementsAre("Q3 plans"));
  EXPECT_THAT(toastTexts(*state), ElementsAre("Board and tags saved."));

  // Cancelled: nothing stored, nothing shown.
  const std::int64_t before = outboxRows();
  act(*state, "a", "labels");
  ASSERT_EQ(dialogs.edited.size(), 2u);
  // The second dialog opens with the board and tags just saved, so the edit starts from the note's
  // current metadata.
  EXPECT_EQ(dialogs.edited[1].board, "Q3 plans");
  EXPECT_THAT(dialogs.edited[1].tags, ElementsAre("deep-work", "ideas"));
  EXPECT_EQ(outboxRows(), before);
  // The one toast is still the one from the save; the cancelled edit added none.
  EXPECT_EQ(state->toasts.size(), 1u);
}

TEST_F(NoteActionsTest, NewBoardAddsAnEmptyBoardOnceAndFiltersByIt) {
  auto state = make();
  // Declared after `state`, which it refers to, so it is destroyed first. Its constructor takes
  // over state->boardList, so the fixture's recording list hears nothing in this test.
  ManagerScreenState screen(*state, executor);
  EXPECT_EQ(state->boardList, &screen);
  {
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    repository.setMetadata("b", {.board = "Work"});
  }
  // The direct write above went past the controller; without this refresh the screen would not
  // know that "Work" is carried by a note and would treat it as a new board.
  runUntilComplete(executor, state->_refresh());
  // Starts from another section, so the check further down proves that creating a board moves the
  // screen to allNotes.
  screen.section = ManagerSection::reminders;
  dialogs.newBoardAnswers = {"Q3 plans", "Work", std::nullopt};
  runUntilComplete(executor, screen._createBoard());
  EXPECT_THAT(screen.emptyBoards, ElementsAre("Q3 plans"));
  EXPECT_EQ(screen.boardFilter, "Q3 plans");
  EXPECT_EQ(screen.section, ManagerSection::allNotes);
  const fs::path file = dataDir / "manager_boards.json";
  // The file is written in the background after _createBoard has finished, hence the wait for its
  // contents.
  ASSERT_TRUE(pumpUntil([&] { return testing::readAll(file) == R"(["Q3 plans"])"; }))
      << testing::readAll(file);

  // A board notes carry already: the list stays, the filter and section move.
  screen.section = ManagerSection::trash;
  runUntilComplete(executor, screen._createBoard());
  EXPECT_THAT(screen.emptyBoards, ElementsAre("Q3 plans"));
  EXPECT_EQ(screen.boardFilter, "Work");
  EXPECT_EQ(screen.section, ManagerSection::allNotes);
  // boardNames joins the boards that notes carry with the empty ones, so both appear although the
  // empty list holds one.
  EXPECT_THAT(screen.boardNames(), ElementsAre("Q3 plans", "Work"));

  // Cancelled: nothing changes.
  screen.section = ManagerSection::archive;
  runUntilComplete(executor, screen._createBoard());
  EXPECT_EQ(screen.section, ManagerSection::archive);
  EXPECT_EQ(screen.boardFilter, "Work");

  // A note saved onto the empty board takes it off the list and the file.
  dialogs.editAnswers = {NoteLabelsAnswer{"Q3 plans", {}}};
  // Saving the labels reaches the screen through boardUsed, which takes the board off the empty
  // list and rewrites the file as an empty array.
  act(*state, "a", "labels");
  EXPECT_TRUE(screen.emptyBoards.empty());
  ASSERT_TRUE(pumpUntil([&] { return testing::readAll(file) == "[]"; })) << testing::readAll(file);
  EXPECT_TRUE(screen.shellParams(false).actionsEnabled);
  // Sets the guard by hand to show that the shell's actions follow busyNoteId alone here; nothing
  // else changes between the two checks.
  state->busyNoteId = "a";
  EXPECT_FALSE(screen.shellParams(false).actionsEnabled);
  state->busyNoteId.reset();
}

// ---- Delete forever, signed in

class SignedInPurgeTest : public NoteActionsTest {
 public:
  void SetUp() override {
    NoteActionsTest::SetUp();
    server.addUser("pat", "secret");
    // make() copies this pointer into the services, so it has to be set before the first call to
    // it.
    secrets = &keyring;
  }
  // Gives a controller whose note "a" has been in Trash for 31 days and whose session is written
  // straight into its fields. The sign-in always goes to the fake server, while `url` may point
  // elsewhere, as the closed-port case needs. The session has 29 days left, so no renewal is due
  // unless a test shortens it.
  std::unique_ptr<ProductionHomeState> signedIn(const std::string& url) {
    putInTrash("a", kMarch1);
    clock.set(kMarch1 + 31 * kDay);
    auto state = make();
    state->sessionServer = url;
    device = server.signIn("pat", "This laptop");
    state->sessionToken = device.accessToken;
    state->sessionExpiresAt = kMarch1 + 60 * kDay;
    dialogs.confirmAnswers = {true};
    return state;
  }
  // The sign-in as the keyring holds it.
  std::optional<sync::SavedSyncSession> saved() {
    return runUntilComplete(executor, app::SyncSessionVault(keyring, executor, clock).restore(storePath().string()));
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> all;
    for (const testing::RecordedRequest& request : server.requests()) all.push_back(request.path);
    return all;
  }

  testing::FakeSyncServer server;
  testing::FakeDevice device;
  testing::ManagerSyncSecrets keyring;
  // Held by the fixture so that the refusing port lasts through the whole action and not just
  // through the arranging step.
  std::optional<testing::LoopbackPort> refusing;
};

TEST_F(SignedInPurgeTest, BlockedDevicesGetTheirDialogAndNoMessage) {
  auto state = signedIn(server.url());
  for (const char* name : {"Old <b>desk</b>", "Tablet_1"}) {
    // The two devices are marked after make() but before the action, which is when the server's
    // answer about them is needed.
    server.setSupportsDeleteForever(server.signIn("pat", name).deviceId, false);
  }
  act(*state, "a", "purge");
  EXPECT_EQ(state->noteActionMessage, std::nullopt);
  ASSERT_EQ(dialogs.told.size(), 1u);
  EXPECT_EQ(dialogs.told[0].title, "Update your other devices first");
  // Device names go into the text as they are, with markup and underscores unaltered, one bullet
  // to a line.
  EXPECT_EQ(dialogs.told[0].text,
            "These signed-in devices run an older Corvadel build that cannot remove the memo yet:\n\n"
            "• Old <b>desk</b>\n• Tablet_1\n\n"
            "Update them, or forget the ones you no longer use in Settings › Account. The memo stays in Trash.");
  EXPECT_EQ(stored("a").status(), LocalNoteStatus::trash);
  EXPECT_EQ(state->busyNoteId, std::nullopt);
  EXPECT_TRUE(state->toasts.empty());
}

TEST_F(SignedInPurgeTest, RefusalsOfflineAndStallsEachSayWhy) {
  struct Case {
    std::string name;
    // Runs before signedIn, which needs the address it returns.
    std::function<std::string(SignedInPurgeTest&)> arrange;  // the server's address
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another 409",
       [](SignedInPurgeTest& t) {
         t.server.script("POST", "/v1/notes/purge",
                         testing::ScriptedAnswer::json(409, {{"detail", "Memo changed on another device"}}), 1);
         return t.server.url();
       },
       "Memo was not deleted: Memo changed on another device"},
      {"a closed port",
       [](SignedInPurgeTest& t) {
         t.refusing.emplace(testing::LoopbackPort::Mode::refusing);
         return "http://127.0.0.1:" + std::to_string(t.refusing->port());
       },
       "Memo was not deleted: connect to your sync server and try again."},
  };
  {
    // A stalled answer: the time-out's own description.
    testing::ScriptedAnswer stalled = testing::ScriptedAnswer::json(200, Json::object());
    // With a response limit of 300 ms the request gives up long before the 3 s are over, and the
    // message names the time-out instead of asking for a connection.
    stalled.delayBeforeHead = 3s;
    server.script("POST", "/v1/notes/purge", stalled, 1);
    auto state = signedIn(server.url());
    act(*state, "a", "purge");
    ASSERT_TRUE(state->noteActionMessage);
    EXPECT_EQ(*state->noteActionMessage, "Memo was not deleted: Sync server did not answer in time");
    EXPECT_EQ(stored("a").status(), LocalNoteStatus::trash);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = signedIn(c.arrange(*this));
    act(*state, "a", "purge");
    EXPECT_EQ(state->noteActionMessage, c.message);
    EXPECT_EQ(stored("a").status(), LocalNoteStatus::trash);
    EXPECT_EQ(state->busyNoteId, std::nullopt);
    EXPECT_TRUE(state->toasts.empty());
  }
}

// An access token 299 s from its end is renewed before anything else is
// sent; the purge, whatever its answer, goes with the renewed token, and the
// keyring keeps the renewed sign-in.
TEST_F(SignedInPurgeTest, ASessionAboutToEndIsRenewedBeforeThePurge) {
  struct Case {
    std::string name;
    std::function<void(SignedInPurgeTest&)> arrange;
    std::optional<std::string> message;
    std::vector<std::string> told;  // titles of the notices shown
    bool deleted;
  };
  // The order of the rows matters. The first signs in a tablet that cannot delete forever, the
  // second marks all known devices as able to, and the third arranges nothing and relies on that
  // having happened.
  const std::vector<Case> cases = {
      {"blocked by an old device",
       [](SignedInPurgeTest& t) { t.server.setSupportsDeleteForever(t.server.signIn("pat", "Old tablet").deviceId, false); },
       std::nullopt, {"Update your other devices first"}, false},
      {"refused",
       [](SignedInPurgeTest& t) {
         for (const testing::FakeDevice& other : t.server.devices()) t.server.setSupportsDeleteForever(other.deviceId, true);
         t.server.script("POST", "/v1/notes/purge",
                         testing::ScriptedAnswer::json(409, {{"detail", "Memo changed on another device"}}), 1);
       },
       "Memo was not deleted: Memo changed on another device", {}, false},
      {"purged", [](SignedInPurgeTest&) {}, std::nullopt, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    // Each case starts signed out at start-up: no saved sign-in comes back.
    keyring.values.clear();
    auto state = signedIn(server.url());
    const std::string used = device.accessToken;
    // Replaces the 29 days from signedIn with 299 s on the fixture's clock. The refresh token gets
    // 20 days, so the renewal itself can succeed.
    state->sessionExpiresAt = clock.nowMicros() + 299 * kSecond;
    state->refreshToken = device.refreshToken;
    state->refreshExpiresAt = clock.nowMicros() + 20 * kDay;
    // Cleared after the signing in, so the first recorded path belongs to the action under test.
    server.clearRequests();
    dialogs.told.clear();
    act(*state, "a", "purge");

    const std::vector<std::string> sent = paths();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "/v1/sessions/refresh");
    ASSERT_TRUE(state->sessionToken);
    EXPECT_NE(*state->sessionToken, used);
    const std::vector<testing::RecordedRequest> all = server.requests();
    // `all` is a local copy of the requests, which keeps `asked` valid for the header check below.
    const auto asked = std::find_if(all.begin(), all.end(), [](const testing::RecordedRequest& r) {
      return r.path == "/v1/notes/purge";
    });
    ASSERT_NE(asked, all.end());
    // Compares with the token the controller holds now. Together with the check that it differs
    // from `used`, this proves that the purge did not go out with the old one.
    EXPECT_EQ(asked->header("authorization"), "Bearer " + *state->sessionToken);
    const std::optional<sync::SavedSyncSession> kept = saved();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->token, *state->sessionToken);
    EXPECT_EQ(kept->serverUrl, server.url());
    EXPECT_EQ(state->syncMessage, std::nullopt);

    EXPECT_EQ(state->noteActionMessage, c.message);
    std::vector<std::string> titles;
    for (const auto& notice : dialogs.told) titles.push_back(notice.title);
    EXPECT_EQ(titles, c.told);
    EXPECT_EQ(state->busyNoteId, std::nullopt);
    const bool listed = std::any_of(state->notes.begin(), state->notes.end(), [](const ManagerNote& n) { return n.id() == "a"; });
    EXPECT_EQ(listed, !c.deleted);
    if (c.deleted) {
      EXPECT_THAT(toastTexts(*state), ElementsAre("“Alpha” was deleted forever."));
      EXPECT_TRUE(server.note("pat", "a").is_null());
    } else {
      EXPECT_EQ(stored("a").status(), LocalNoteStatus::trash);
      // The fixture saves the note in the local store alone, so finding it on the server shows
      // that a sync ran before the purge was refused.
      EXPECT_FALSE(server.note("pat", "a").is_null()) << "the pass before the purge sent it";
      EXPECT_TRUE(state->toasts.empty());
    }
  }
}

// A renewal that cannot be made (the refresh token has run out) sends
// nothing and leaves the memo in Trash.
TEST_F(SignedInPurgeTest, ASessionThatCannotBeRenewedSendsNothing) {
  auto state = signedIn(server.url());
  // The access token still has two minutes left but is too close to its end to be used, and the
  // refresh token ran out a second ago. The action stops there, before any request, instead of
  // trying the purge with the old token.
  state->sessionExpiresAt = clock.nowMicros() + 120 * kSecond;
  state->refreshToken = device.refreshToken;
  state->refreshExpiresAt = clock.nowMicros() - kSecond;
  server.clearRequests();
  act(*state, "a", "purge");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(state->noteActionMessage, "Memo was not deleted: Sync session expired or was revoked");
  EXPECT_EQ(stored("a").status(), LocalNoteStatus::trash);
  EXPECT_EQ(state->busyNoteId, std::nullopt);
  EXPECT_TRUE(state->toasts.empty());
}

}  // namespace
}  // namespace corvadel::manager
