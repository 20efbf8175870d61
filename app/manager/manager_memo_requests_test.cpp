/*
 * Drives a Manager controller through whole requests and memo openings against a real note store
 * in a temporary directory. The fixture seeds the notes, and make() starts a controller whose
 * outside services are closures writing into the fixture's counters and lists. ask() runs one
 * request to its answer and then lets the work it started finish, so the assertions see a settled
 * state. Tests that need the store changed without the controller knowing open another repository
 * on the same file.
 */
#include <gtest/gtest.h>

#include "app/manager/production_home_state.h"
#include "core/store/local_repository.h"
#include "core/support/errors.h"
#include "testing/app/manager_data_dir_env.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using testing_store::kMarch1;
namespace fs = std::filesystem;

// Opens (or refuses to open) memo windows and answers the flush as told.
struct RecordingMemoWindows final : app::MemoWindowService {
  Task<void> open(std::string noteId) override {
    // The id is recorded before the failure is thrown, so opened lists attempts and not only
    // successes. A test that fails an opening and then expects none has to clear the list in
    // between.
    opened.push_back(noteId);
    if (failOpen) throw StateError("no display for memo windows");
    co_return;
  }
  Task<bool> flushAll() override {
    ++flushes;
    co_return flushAnswer;
  }
  std::vector<std::string> opened;
  bool failOpen = false;
  bool flushAnswer = true;
  int flushes = 0;
};

// A Manager controller on a real store: "a" active, "arch" archived, "bin" in
// Trash; recording every seam the requests and openings reach.
class ManagerMemoRequestsTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(dataDir);
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    repository.save(testing_store::newNote("a", "Alpha"));
    repository.save(testing_store::newNote("arch", "Archived"));
    repository.save(testing_store::newNote("bin", "Binned"));
    // "a" gets no metadata call here, while "arch" and "bin" are given the two statuses that keep
    // a hidden memo from being remembered for reopening.
    repository.setMetadata("arch", {.status = LocalNoteStatus::archived});
    repository.setMetadata("bin", {.status = LocalNoteStatus::trash});
  }

  // The closures capture the fixture and the services hold pointers to its members, so the
  // returned state must be destroyed before the fixture is. Each call opens the same store again
  // but starts with empty hidden ids and toasts.
  std::unique_ptr<ProductionHomeState> make() {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.memoWindowService = &memos;
    // This hook stands for a reload. It is separate from the controller's own _rebuildTrayMenu(),
    // which does not call it: hiding "gone" starts that method, yet refreshes is expected to stay
    // 0.
    services.hooks.rebuildTrayMenu = [this] { ++refreshes; };
    services.hooks.applySyncedReminders = [this] { ++taskLoads; };
    services.showManager = [this] { ++managerShown; };
    services.showTransientMessage = [this](std::string message) { transients.push_back(std::move(message)); };
    services.openEditorPage = [this](app::NoteEditorParams params) { pages.push_back(std::move(params)); };
    services.trashShown = [this] { return trashShown; };
    // With this closure set, reminder changes end here and the controller's own
    // _onMemoReminderChanged() is not called by the request.
    services.noteReminderChanged = [this](std::string id, std::optional<std::int64_t> at) {
      reminders.emplace_back(std::move(id), at);
    };
    services.tellMemoWindows = [this](std::string, onboarding::WelcomeEvent event) -> Task<bool> {
      welcomeEvents.push_back(std::string(onboarding::welcomeEventName(event)));
      co_return true;
    };
    services.monotonicMicros = [this] { return monotonic; };
    auto state = std::make_unique<ProductionHomeState>(std::move(services));
    runUntilComplete(executor, state->_start());
    state->onboardingState = onboarding::OnboardingState().copyWith({.setupComplete = true, .welcomeId = "w"});
    // Start-up itself goes through some of these closures, so the counts are zeroed afterwards and
    // a test sees only what it caused.
    reset();
    return state;
  }
  // Leaves transients, pages and the monotonic time as they are, so a test that calls make()
  // repeatedly carries those over from one controller to the next.
  void reset() {
    refreshes = taskLoads = managerShown = 0;
    memos.opened.clear();
    reminders.clear();
    welcomeEvents.clear();
  }
  // An exception from the handler passes through to the test, in which case settle() is not
  // reached.
  Json ask(ProductionHomeState& state, const std::string& method, Json argument) {
    Json answer = runUntilComplete(executor, state._handleManagerRequest(method, std::move(argument)));
    // What the handler started without waiting (the tray rebuild, welcome events).
    settle();
    return answer;
  }
  // Runs what is ready and what background threads bring back, without moving virtual time.
  void settle() {
    // The limit is measured in real time because background threads do not follow the manual
    // clock.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      // Both counts must be zero: with an idle executor, a thread still running could yet hand
      // back a result that makes more work ready.
      if (backgroundThreadCount() == 0 && executor.readyCount() == 0) return;
      executor.waitForReady(10ms);
    }
    ADD_FAILURE() << "the loop did not settle";
  }
  fs::path storePath() const { return dataDir / "notes.db"; }

  // The order of these members matters: dataDir is built from temp and env from dataDir.
  // Destruction runs the other way, so the directory outlives everything declared below it.
  testing::TempDir temp;
  fs::path dataDir = temp.path() / "data";
  testing::ManagerDataDirEnv env{dataDir};
  ManualExecutor executor;
  ManualClock clock{kMarch1};
  RecordingMemoWindows memos;
  int refreshes = 0;
  int taskLoads = 0;
  int managerShown = 0;
  bool trashShown = false;
  std::int64_t monotonic = 5'000'000;
  std::vector<std::string> transients;
  std::vector<app::NoteEditorParams> pages;
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> reminders;
  std::vector<std::string> welcomeEvents;
};

TEST_F(ManagerMemoRequestsTest, EachRequestAndArgumentShapeAnswersAndActsAsTheManagerDid) {
  using Reminders = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;
  // The expected value for the due time written with a trailing Z. The same time without the Z is
  // expected to parse to nothing, so the reminder arrives with no time.
  const std::int64_t nine = *tryParseIso8601("2026-12-17T09:00:00Z");
  // The defaulted fields describe a request that has no effect, so a row spells out only what it
  // changes. A row for a refused request usually stops after lastHidden.
  struct Case {
    const char* method;
    Json argument;
    Json answer;
    std::set<std::string> hidden;
    std::optional<std::string> lastHidden;
    int refreshes = 0;
    std::vector<std::string> toasts = {};
    Reminders reminders = {};
    int taskLoads = 0;  // besides the reloads, which load the tasks too
    std::vector<std::string> welcome = {};
    int shown = 0;
  };
  // Two rows show the order of steps in the handler. Hiding "arch" answers false but leaves
  // {"arch"} hidden, because the id is recorded before the status is read. A trash request with
  // the previous status "deleted" leaves nothing hidden, because its argument is checked first.
  const std::vector<Case> cases = {
      {"currentSyncAttemptStatus", nullptr, "healthy", {}, {}},
      {"memoHidden", "a", true, {"a"}, "a", 1},
      {"memoHidden", "gone", false, {"gone"}, {}},
      {"memoHidden", "arch", false, {"arch"}, {}},
      {"memoHidden", "bin", false, {"bin"}, {}},
      {"memoHidden", 7, false, {}, {}},
      {"memoMovedToTrash", {{"noteId", "a"}, {"previousStatus", "active"}}, true, {"a"}, {}, 1, {"Memo moved to Trash."},
       {}, 0, {}, 1},
      {"memoMovedToTrash", {{"noteId", "a"}, {"previousStatus", "deleted"}}, false, {}, {}},
      {"memoMovedToTrash", {{"noteId", 1}, {"previousStatus", "active"}}, false, {}, {}},
      {"memoMovedToTrash", "a", false, {}, {}},
      {"memoReminderChanged", {{"noteId", "a"}, {"dueAt", "2026-12-17T09:00:00Z"}}, true, {}, {}, 0, {}, {{"a", nine}}},
      {"memoReminderChanged", {{"noteId", "a"}, {"dueAt", "tomorrow"}}, true, {}, {}, 0, {}, {{"a", std::nullopt}}},
      {"memoReminderChanged", {{"noteId", "a"}, {"dueAt", "2026-12-17T09:00:00"}}, true, {}, {}, 0, {},
       {{"a", std::nullopt}}},
      {"memoReminderChanged", {{"noteId", "a"}, {"dueAt", nullptr}}, true, {}, {}, 0, {}, {{"a", std::nullopt}}},
      {"memoReminderChanged", {{"noteId", "a"}, {"dueAt", 12}}, true, {}, {}, 0, {}, {{"a", std::nullopt}}},
      {"memoReminderChanged", {{"noteId", 3}}, false, {}, {}},
      {"memoReminderChanged", "a", false, {}, {}},
      {"memoTaskChanged", "a", true, {}, {}, 0, {}, {}, 1},
      // The welcome memo's window ticked it: the Manager reloads.
      {"onboardingEvent", "textSelected", true, {}, {}, 1, {}, {}, 0, {"textSelected"}},
      {"onboardingEvent", "shortcutUsed", true, {}, {}, 1, {}, {}, 0, {"shortcutUsed"}},
      {"onboardingEvent", "memoDragged", false, {}, {}},
      {"onboardingEvent", 2, false, {}, {}},
      {"reopenLastMemo", "", false, {}, {}},
      {"reviewSyncConflict", "stale-conflict", false, {}, {}},
      {"reviewSyncConflict", 4, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.argument.dump());
    // A new controller for each row keeps hidden ids and toasts from leaking into the next one;
    // the store is shared by all rows.
    auto state = make();
    // Only a real review may run: none is found for these.
    EXPECT_EQ(ask(*state, c.method, c.argument), c.answer);
    EXPECT_EQ(state->hiddenMemoIds, c.hidden);
    EXPECT_EQ(state->lastHiddenMemoId, c.lastHidden);
    EXPECT_EQ(refreshes, c.refreshes);
    EXPECT_EQ(toastTexts(*state), c.toasts);
    EXPECT_EQ(reminders, c.reminders);
    // A reload loads the tasks once as well. Hiding "a" gives 1 + 0 = 1, and memoTaskChanged,
    // which loads tasks without a reload, gives 0 + 1 = 1.
    EXPECT_EQ(taskLoads, c.refreshes + c.taskLoads);
    EXPECT_EQ(welcomeEvents, c.welcome);
    EXPECT_EQ(managerShown, c.shown);
    EXPECT_TRUE(memos.opened.empty());
  }
}

TEST_F(ManagerMemoRequestsTest, UnknownRequestFailsAsUnsupported) {
  auto state = make();
  // "MemoHidden" differs from a known request only in its first letter, which shows that names are
  // matched with case.
  for (const char* method : {"flushForQuit", "", "MemoHidden"}) {
    try {
      ask(*state, method, nullptr);
      ADD_FAILURE() << method << " answered";
    } catch (const UnsupportedError& error) {
      EXPECT_STREQ(error.what(), "Unknown Manager window request");
    }
  }
}

TEST_F(ManagerMemoRequestsTest, RequestsWithoutAStoreAnswerFalse) {
  auto state = make();
  // Takes the store away after a normal start, so the checks for a missing worker are reached on a
  // controller that is otherwise complete.
  state->worker.reset();
  EXPECT_EQ(ask(*state, "memoHidden", "a"), false);
  // Hiding needs no store to be recorded, so the id stays although the answer was false.
  EXPECT_EQ(state->hiddenMemoIds, std::set<std::string>{"a"});
  EXPECT_EQ(ask(*state, "memoMovedToTrash", {{"noteId", "a"}, {"previousStatus", "active"}}), false);
  EXPECT_EQ(ask(*state, "reopenLastMemo", ""), false);
  EXPECT_TRUE(state->toasts.empty());
}

TEST_F(ManagerMemoRequestsTest, ReopenLastAnswersWhetherAMemoReopened) {
  auto state = make();
  ASSERT_EQ(ask(*state, "memoHidden", "a"), true);
  EXPECT_EQ(ask(*state, "reopenLastMemo", ""), true);
  EXPECT_EQ(memos.opened, std::vector<std::string>{"a"});
  EXPECT_EQ(state->lastHiddenMemoId, "a");  // stays for the next reopen
  // A successful opening takes the id out of the hidden set but does not touch lastHiddenMemoId.
  EXPECT_TRUE(state->hiddenMemoIds.empty());

  // The window cannot open: the note goes to the editor page, not reopened.
  memos.failOpen = true;
  // The note is still active and remembered, so the attempt gets as far as the failing window. The
  // answer is about the memo window, and a page opened in its place counts as false.
  EXPECT_EQ(ask(*state, "reopenLastMemo", ""), false);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].note->id(), "a");

  // Archived meanwhile: nothing opens and the memo is forgotten.
  memos.failOpen = false;
  // The list holds "a" twice by now, once from the success and once from the failed attempt.
  memos.opened.clear();
  // Written behind the controller's back: the reopen has to read the status from the store, as the
  // rows it cached still show the note as active.
  LocalNoteRepository::open(storePath(), clock).setMetadata("a", {.status = LocalNoteStatus::archived});
  EXPECT_EQ(ask(*state, "reopenLastMemo", ""), false);
  EXPECT_EQ(state->lastHiddenMemoId, std::nullopt);
  EXPECT_TRUE(memos.opened.empty());
}

TEST_F(ManagerMemoRequestsTest, HiddenMemoOfANoteTheStoreLacksIsNeverReopened) {
  auto state = make();
  ASSERT_EQ(ask(*state, "memoHidden", "a"), true);
  ASSERT_EQ(ask(*state, "memoHidden", "gone"), false);
  // Neither an unknown note nor an archived one may displace "a", or the reopen below would have
  // nothing it could open.
  EXPECT_EQ(state->lastHiddenMemoId, "a");
  EXPECT_EQ(ask(*state, "memoHidden", "arch"), false);
  EXPECT_EQ(state->lastHiddenMemoId, "a");
  EXPECT_EQ(ask(*state, "reopenLastMemo", ""), true);
  EXPECT_EQ(memos.opened, std::vector<std::string>{"a"});
}

TEST_F(ManagerMemoRequestsTest, TrashToastUndoPutsTheNoteBackWhileStillInTrash) {
  auto state = make();
  // Set by hand, so the check after the request proves that trashing a memo also makes the reopen
  // forget it.
  state->lastHiddenMemoId = "a";
  // The memo window would have moved the note before sending the request, and the handler does not
  // do it, so the test does.
  LocalNoteRepository::open(storePath(), clock).setMetadata("a", {.status = LocalNoteStatus::trash});
  ASSERT_EQ(ask(*state, "memoMovedToTrash", {{"noteId", "a"}, {"previousStatus", "active"}}), true);
  EXPECT_EQ(state->lastHiddenMemoId, std::nullopt);
  ASSERT_EQ(state->toasts.size(), 1u);
  ASSERT_TRUE(state->toasts[0].onUndo);
  // The undo is started but not awaited here; settle() lets it reach the store before the status
  // is read back.
  state->_undoToast(state->toasts[0].id);
  settle();
  EXPECT_EQ(LocalNoteRepository::open(storePath(), clock).listMetadata().at("a").status(), LocalNoteStatus::active);
}

TEST_F(ManagerMemoRequestsTest, OpenFallsBackToTheEditorPageWithTheNotesInputs) {
  auto state = make();
  memos.failOpen = true;
  runUntilComplete(executor, state->_open(std::nullopt));
  ASSERT_EQ(transients.size(), 1u);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text; the cause follows it.
  EXPECT_EQ(transients[0].rfind("Memo window unavailable; opening here: ", 0), 0u) << transients[0];
  EXPECT_NE(transients[0].find("no display for memo windows"), std::string::npos) << transients[0];
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_FALSE(pages[0].note.has_value());
  EXPECT_EQ(memos.opened.size(), 1u);
  EXPECT_EQ(memos.opened[0].size(), 32u);  // a new note id
  // The page must share the controller's own journal, so the addresses are compared and not the
  // contents.
  EXPECT_EQ(pages[0].journal, &*state->draftJournal);
  EXPECT_FALSE(pages[0].pinned);
  EXPECT_FALSE(pages[0].inactive);
  EXPECT_EQ(pages[0].paperColor, theme::NoteColor::butter);
  EXPECT_EQ(pages[0].syncStatus, NoteSyncStatus::savedOnDevice);
  EXPECT_EQ(pages[0].syncAttemptStatus, memo::SyncAttemptStatus::healthy);
  EXPECT_TRUE(pages[0].onSaved && pages[0].onTaskCreated && pages[0].onReminderChanged && pages[0].onWelcomeEvent &&
              pages[0].onReviewSyncConflict);

  // A stored note opens its newest saved version.
  LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
  // This copy goes stale on purpose. _open() passes on only its id, so the page must show the
  // title loaded from the store.
  const LocalNote a = *repository.load("a");  // as listed before the edit
  repository.save(LocalNote("a", "Alpha, edited", a.document(), a.revision(), a.updatedAt()));
  repository.setMetadata("a", {.reminderAt = kMarch1 + testing_store::kDay});
  // The reminder on the page comes from the controller's cached metadata, so without this reload
  // the page would not know about it. The title needs no reload.
  runUntilComplete(executor, state->_refresh());
  runUntilComplete(executor, state->_open(a));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].note->title(), "Alpha, edited");
  EXPECT_EQ(pages[1].reminderAt, kMarch1 + testing_store::kDay);
}

TEST_F(ManagerMemoRequestsTest, OpenShowsTheMemoWindowUnhidesAndReloads) {
  auto state = make();
  // Two hidden ids show that opening "a" removes that one alone.
  state->hiddenMemoIds = {"a", "arch"};
  const LocalNote a = *LocalNoteRepository::open(storePath(), clock).load("a");
  runUntilComplete(executor, state->_open(a));
  EXPECT_EQ(memos.opened, std::vector<std::string>{"a"});
  EXPECT_EQ(state->hiddenMemoIds, std::set<std::string>{"arch"});
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(pages.empty());
  EXPECT_TRUE(transients.empty());
}

TEST_F(ManagerMemoRequestsTest, OpenByIdSkipsTrashAndUnknownIds) {
  auto state = make();
  trashShown = true;
  // Refused because the Trash is on show, before the id is even looked up.
  runUntilComplete(executor, state->_openMemoById("bin"));
  EXPECT_TRUE(memos.opened.empty());
  trashShown = false;
  runUntilComplete(executor, state->_openMemoById("nobody"));
  EXPECT_TRUE(memos.opened.empty());
  // Archived notes are in the controller's list and can be opened by id, unlike the reopening of a
  // hidden memo, which insists on an active note.
  runUntilComplete(executor, state->_openMemoById("arch"));
  EXPECT_EQ(memos.opened, std::vector<std::string>{"arch"});
}

TEST_F(ManagerMemoRequestsTest, QuickCaptureOpensOncePerTwoHundredMillisecondsAndNotOnFirstRun) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> gaps;
    bool firstRun;
    std::size_t opened;
  };
  const std::vector<Case> cases = {
      {"150 ms apart", {0, 150'000}, false, 1},
      {"250 ms apart", {0, 250'000}, false, 2},
      {"first run", {0, 250'000}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make();
    state->showFirstRun = c.firstRun;
    for (std::int64_t gap : c.gaps) {
      // Times are in microseconds and run on from case to case. The first case presses at
      // 5,000,000 and 5,150,000, so the second press is dropped; the next presses at 5,150,000 and
      // 5,400,000, and both count because the controller and its pace are new.
      monotonic += gap;
      state->_quickCapture();
    }
    settle();
    EXPECT_EQ(memos.opened.size(), c.opened);
    // One event is expected for each memo opened, so a dropped press must not be recorded either.
    EXPECT_EQ(welcomeEvents, std::vector<std::string>(c.opened, "shortcutUsed"));
  }
}

TEST_F(ManagerMemoRequestsTest, QuitEndsOnlyAfterEveryMemoSaved) {
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved" : "not saved");
    int exits = 0;
    int released = 0;
    int removed = 0;
    // Built here and not by make(), because this test needs a hotkey and a tray that start-up
    // reports as installed; otherwise quitting would have nothing to release.
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.memoWindowService = &memos;
    services.hooks.registerHotkey = [] { return true; };
    services.hooks.installTray = []() -> Task<bool> { co_return true; };
    services.hooks.releaseHotkey = [&] { ++released; };
    services.hooks.removeTray = [&] { ++removed; };
    // Only counts, so _quitNative() carries on after it and clears quitting in both cases.
    services.exitProcess = [&] { ++exits; };
    auto state = std::make_unique<ProductionHomeState>(std::move(services));
    runUntilComplete(executor, state->_start());
    memos.flushAnswer = saved;
    runUntilComplete(executor, state->_quitNative());
    EXPECT_EQ(exits, saved ? 1 : 0);
    EXPECT_EQ(released, saved ? 1 : 0);
    EXPECT_EQ(removed, saved ? 1 : 0);
    EXPECT_EQ(state->loadError,
              saved ? std::nullopt : std::optional<std::string>("Quit paused. Check open memos for unsaved changes and retry."));
    EXPECT_FALSE(state->quitting);
    state.reset();  // dispose releases nothing twice
    // The total is 1 either way. After a saved quit the release has already happened and disposal
    // skips it; after a paused quit the hotkey is still held and disposal releases it.
    EXPECT_EQ(released, 1);
  }
}

}  // namespace
}  // namespace corvadel::manager
