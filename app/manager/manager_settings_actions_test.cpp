// The Manager controller's settings actions, first-run finish, tips, welcome
// checklist and backups, on a real store and a real "onboarding.json" in a
// temporary data directory, with the dialogs scripted.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/desktop/start_at_sign_in.h"
#include "app/manager/production_home_state.h"
#include "app/onboarding/welcome_document.h"
#include "app/shell/data_directory.h"
#include "core/store/local_repository.h"
#include "core/support/async.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "platform/completion.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using onboarding::OnboardingState;
using onboarding::OnboardingTip;
using onboarding::WelcomeEvent;
using testing_store::kMarch1;
namespace fs = std::filesystem;

// Reads the whole file without newline translation. A file that cannot be opened gives an empty
// string rather than an error.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ticked state of each welcome item of a document, in block order.
std::vector<std::pair<std::string, bool>> checklistOf(const NoteDocument& document) {
  std::vector<std::pair<std::string, bool>> items;
  for (const NoteBlock& block : document.blocks()) {
    // Other block kinds are skipped, so an index into the result counts checklist items and not
    // blocks. An item with no ticked state counts as unticked.
    if (block.kind() == NoteBlockKind::checklist) items.emplace_back(block.id(), block.checked().value_or(false));
  }
  return items;
}

// A start-at-sign-in controller that remembers what it was told; it can be
// made to read back off, to answer false, to fail, or to hold its answer.
class ScriptedStartup final : public desktop::StartupController {
 public:
  explicit ScriptedStartup(Executor& executor) : executor_(executor) {}
  // readsBackOff wins over the stored value, so a switch that was accepted can still read back as
  // off.
  Task<bool> isEnabled() override { co_return readsBackOff ? false : enabled; }
  Task<bool> setEnabled(bool wanted) override {
    // Counted before the hold, so a call that is still waiting already shows in setCalls.
    ++setCalls;
    if (hold) {
      // Each held call gets a fresh completion and stays suspended until the test sets its value
      // through held.
      held.emplace(executor_);
      co_await *held;
    }
    // Thrown before the value is stored, so a refused call leaves enabled as it was.
    if (fails) throw std::runtime_error("Permission denied: autostart");
    // Stored even when answer is false. In that case the read-back matches the request and the
    // returned false is the one sign of failure.
    enabled = wanted;
    co_return answer;
  }
  bool enabled = false;
  bool readsBackOff = false;
  bool answer = true;
  bool fails = false;
  bool hold = false;
  int setCalls = 0;
  std::optional<platform::Completion<>> held;

 private:
  Executor& executor_;
};

// The controllers a test makes share one data directory, executor and clock, so destroying one and
// calling make() again stands for the next run of the program. Removing dataDir in between turns
// that into a first run.
class SettingsActionsTest : public ::testing::Test {
 public:
  // Builds a controller from the fixture's current hooks and runs its start to the end. The hooks
  // are copied into the services here, so a test assigns memoWindows, pageEditorShows,
  // tickPageEditor and saveWelcomeNote before this call. The services also hold pointers into the
  // fixture, which therefore has to outlive the controller.
  std::unique_ptr<ProductionHomeState> make() {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.dialogs = &dialogs;
    services.appearance = &appearance;
    services.isManager = true;
    services.onAppearanceChanged = [this](settings::AppearancePreferences next) -> Task<void> {
      handedPreferences.push_back(next);
      co_return;
    };
    services.openNote = [this](const std::string& id) { opened.push_back(id); };
    services.makeStartupController = [this]() -> std::unique_ptr<desktop::StartupController> {
      if (realStartup) return std::make_unique<desktop::LaunchStartupController>(executor, "Corvadel Test", "/opt/c/host");
      auto scripted = std::make_unique<ScriptedStartup>(executor);
      // The controller owns the object; this is a plain pointer for the test to script it with. It
      // is set at the first start-at-sign-in action, not by make(), and dangles once that
      // controller is gone.
      startup = scripted.get();
      return scripted;
    };
    services.tellMemoWindows = memoWindows;
    services.pageEditorShows = pageEditorShows;
    services.tickPageEditor = tickPageEditor;
    services.saveWelcomeNote = saveWelcomeNote;
    auto state = std::make_unique<ProductionHomeState>(std::move(services));
    run(state->_start());
    EXPECT_TRUE(state->worker) << state->loadError.value_or("");
    return state;
  }
  // A started controller whose setup is finished with the welcome memo.
  std::unique_ptr<ProductionHomeState> onboarded() {
    auto state = make();
    run(state->_finishOnboarding(false));
    EXPECT_TRUE(state->onboardingState && state->onboardingState->welcomeId());
    return state;
  }
  void run(Task<void> task) { runUntilComplete(executor, std::move(task)); }
  // Alternates between draining the executor and waiting up to 10 ms for work from other threads,
  // until the condition holds or 10 seconds pass. The last check after the deadline gives the
  // result, so callers assert on it.
  bool pumpUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      if (condition()) return true;
      executor.waitForReady(10ms);
    }
    return condition();
  }
  // Waits for the background threads to finish, then drains the executor once more for anything
  // they posted at the very end.
  void settle() {
    pumpUntil([] { return backgroundThreadCount() == 0; });
    executor.runUntilIdle();
  }
  fs::path storePath() const { return dataDir / "notes.db"; }
  fs::path onboardingFile() const { return dataDir / "onboarding.json"; }
  OnboardingState fileState() const { return onboarding::readOnboardingFile(onboardingFile()); }
  // Opens the store file anew on each call, so checks see what was written to disk and not what
  // the controller holds in memory.
  LocalNoteRepository repository() { return LocalNoteRepository::open(storePath(), clock); }
  void sql(const std::string& statement) { testing_store::rawDb(storePath()).exec(statement); }
  std::optional<LocalNote> stored(const std::string& id) { return repository().load(id); }
  // Something that cannot be replaced by a file sits where onboarding.json goes.
  void blockOnboardingFile() {
    // The file has to go first, since create_directories cannot put a directory where a regular
    // file sits.
    fs::remove(onboardingFile());
    fs::create_directories(onboardingFile() / "inside");
  }

  // Members are initialised in declared order: dataDir is built from temp and dataEnv from
  // dataDir, so these three must keep their order.
  testing::TempDir temp;
  fs::path dataDir = temp.path() / "data";
  testing::ScopedEnv dataEnv{app::kDataDirVariable, dataDir.string()};
  ManualExecutor executor;
  ManualClock clock{kMarch1};
  testing::ManagerScriptedDialogs dialogs;
  app::ChangeNotifier<settings::AppearancePreferences> appearance{settings::AppearancePreferences::defaults()};
  std::vector<settings::AppearancePreferences> handedPreferences;
  std::vector<std::string> opened;
  ScriptedStartup* startup = nullptr;
  bool realStartup = false;
  std::function<Task<bool>(std::string, WelcomeEvent)> memoWindows;
  std::function<bool(const std::string&)> pageEditorShows;
  std::function<Task<bool>(WelcomeEvent)> tickPageEditor;
  std::function<Task<LocalNote>(LocalNoteWorker, LocalNote)> saveWelcomeNote;
};

// ---- Finishing the first run

TEST_F(SettingsActionsTest, FinishingWithoutAWelcomeIdSavesTheIdThenTheLilacWelcomeMemoAndOpensIt) {
  auto state = make();
  ASSERT_TRUE(state->showFirstRun);
  run(state->_finishOnboarding(false));

  const OnboardingState saved = fileState();
  ASSERT_TRUE(saved.welcomeId());
  const std::string id = *saved.welcomeId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(saved.setupComplete());
  EXPECT_EQ(*state->onboardingState, saved);
  EXPECT_FALSE(state->showFirstRun);

  const std::optional<LocalNote> note = stored(id);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title(), "Welcome to Corvadel");
  EXPECT_EQ(checklistOf(note->document()),
            (std::vector<std::pair<std::string, bool>>{{"welcome-textSelected", false},
                                                       {"welcome-memoResized", false},
                                                       {"welcome-contextMenuOpened", false},
                                                       {"welcome-shortcutUsed", false}}));
  // The colour is kept in the note's metadata, apart from the note, and so is read through
  // listMetadata().
  EXPECT_EQ(repository().listMetadata().at(id).color(), "lilac");
  // The refresh ran before the memo was asked for.
  ASSERT_EQ(state->notes.size(), 1u);
  EXPECT_EQ(opened, std::vector<std::string>{id});
  // Finishing with false leaves the preferences alone; finishing with true is what hands over the
  // defaults.
  EXPECT_TRUE(handedPreferences.empty());
}

TEST_F(SettingsActionsTest, TheWelcomeIdIsInTheFileBeforeTheNoteExists) {
  auto state = make();
  // The trigger makes SQLite refuse an insert into notes, which stops the finish between its two
  // writes: the id is already in the file, the note is not stored.
  sql("CREATE TRIGGER no_notes BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'notes refused'); END");
  EXPECT_THROW(run(state->_finishOnboarding(false)), std::exception);

  const OnboardingState saved = fileState();
  ASSERT_TRUE(saved.welcomeId());
  EXPECT_FALSE(saved.setupComplete());
  EXPECT_FALSE(stored(*saved.welcomeId()));
  // The file has the new id but the controller's memory does not, because the finish failed before
  // it took over the new state. The first-run screen therefore stays up.
  EXPECT_FALSE(state->onboardingState->welcomeId());
  EXPECT_TRUE(state->showFirstRun);
  EXPECT_TRUE(opened.empty());
}

TEST_F(SettingsActionsTest, AnExistingWelcomeNoteIsReusedWithOnlyItsColourSetAgain) {
  auto state = make();
  const std::string id = newHexId();
  {
    // The inner block closes this connection before the controller starts to work on the same
    // store.
    LocalNoteRepository store = repository();
    store.save(LocalNote(id, "My welcome", onboarding::welcomeDocument()));
    store.setMetadata(id, {.color = "sky"});
  }
  // The id is set in memory and not in the file, so the reuse has to come from the controller's
  // own state. The check on fileState() below then shows that finishing wrote it out.
  state->onboardingState = state->onboardingState->copyWith({.welcomeId = id});
  run(state->_finishOnboarding(false));

  EXPECT_EQ(repository().list().size(), 1u);
  EXPECT_EQ(stored(id)->title(), "My welcome");
  // The first save gave revision 1. Still being at 1 means the note was not saved again and the
  // colour went through the metadata alone.
  EXPECT_EQ(stored(id)->revision(), 1);
  EXPECT_EQ(repository().listMetadata().at(id).color(), "lilac");
  EXPECT_EQ(fileState().welcomeId(), id);
  EXPECT_TRUE(fileState().setupComplete());
  EXPECT_EQ(opened, std::vector<std::string>{id});
}

TEST_F(SettingsActionsTest, SkippingHandsTheDefaultPreferencesToTheChangeCallback) {
  appearance.setValue(settings::AppearancePreferences::defaults().copyWith({.style = theme::MemoStyle::signature}));
  auto state = make();
  run(state->_finishOnboarding(true));
  // The fixture's callback just records what it gets, so this counts the calls as well as giving
  // the value.
  ASSERT_EQ(handedPreferences.size(), 1u);
  EXPECT_EQ(handedPreferences[0], settings::AppearancePreferences::defaults());
  EXPECT_TRUE(fileState().setupComplete());
  EXPECT_FALSE(state->showFirstRun);
}

TEST_F(SettingsActionsTest, AFailedColourLeavesTheStateAndARetryMakesAnotherWelcomeId) {
  auto state = make();
  const OnboardingState before = *state->onboardingState;
  // This refuses the metadata insert while notes still accepts one, so the memo gets stored and
  // the step that colours it fails.
  sql("CREATE TRIGGER no_colour BEFORE INSERT ON note_metadata BEGIN SELECT RAISE(ABORT, 'colour refused'); END");
  EXPECT_THROW(run(state->_finishOnboarding(false)), std::exception);

  // The state in memory still has no welcome id, although the file and the store already have the
  // first one. That is why the retry below picks a new id instead of taking up the old memo.
  EXPECT_EQ(*state->onboardingState, before);
  EXPECT_TRUE(state->showFirstRun);
  const std::optional<std::string> first = fileState().welcomeId();
  ASSERT_TRUE(first);
  EXPECT_FALSE(fileState().setupComplete());
  ASSERT_TRUE(stored(*first));

  sql("DROP TRIGGER no_colour");
  run(state->_finishOnboarding(false));
  const std::optional<std::string> second = fileState().welcomeId();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(fileState().setupComplete());
  EXPECT_TRUE(stored(*first)) << "the first attempt's memo stays as an ordinary note";
  EXPECT_TRUE(stored(*second));
  EXPECT_EQ(opened, std::vector<std::string>{*second});
}

// ---- The welcome checklist

// Saves slowly, in the order asked; `conflicts` saves first write the note
// the way its own window would, so the save meets a real revision conflict.
struct SlowWelcomeSaves {
  // How many of the coming saves are to meet a conflict; each one uses up a count.
  int conflicts = 0;
  std::vector<std::vector<std::pair<std::string, bool>>> asked;

  std::function<Task<LocalNote>(LocalNoteWorker, LocalNote)> seam(SettingsActionsTest& test) {
    return [this, &test](LocalNoteWorker worker, LocalNote note) -> Task<LocalNote> {
      // The lambda is no coroutine itself. It hands the pointers, the worker and the note as
      // arguments to a static coroutine, whose frame keeps them, so a suspended save does not
      // depend on the lambda object. The struct and the fixture must still outlive the save.
      return save(this, &test, std::move(worker), std::move(note));
    };
  }
  static Task<LocalNote> save(SlowWelcomeSaves* self, SettingsActionsTest* test, LocalNoteWorker worker,
                              LocalNote note) {
    // Recorded before the wait and before a conflict can happen, so asked counts the attempts and
    // not the successes.
    self->asked.push_back(checklistOf(note.document()));
    // The pause runs on another thread, which leaves the executor free to take a second event
    // while this save is pending.
    co_await runOnThread(test->executor, [] { std::this_thread::sleep_for(30ms); });
    if (self->conflicts > 0) {
      --self->conflicts;
      LocalNoteRepository store = test->repository();
      LocalNote current = *store.load(note.id());
      // Saving the stored note at its own revision moves the store one ahead of the note being
      // saved. With the store at revision 1, this makes it 2, and the save below still carries 1
      // and is refused. The added "!" shows later how many times this happened.
      store.save(LocalNote(current.id(), current.title() + "!", current.document(), current.revision(),
                           current.updatedAt()));
    }
    co_return co_await worker.save(std::move(note));
  }
};

TEST_F(SettingsActionsTest, TwoEventsRecordedAtOnceTickBothItemsOneAfterTheOther) {
  SlowWelcomeSaves saves;
  saveWelcomeNote = saves.seam(*this);
  auto state = onboarded();
  const std::string id = *state->onboardingState->welcomeId();

  state->_recordWelcomeEvent(WelcomeEvent::memoResized);
  state->_recordWelcomeEvent(WelcomeEvent::shortcutUsed);
  // Two recorded attempts do not mean the second is done, so the wait also asks for the background
  // threads to be gone.
  ASSERT_TRUE(pumpUntil([&] { return saves.asked.size() == 2 && backgroundThreadCount() == 0; }));
  settle();

  // The second save started from what the first had written.
  ASSERT_EQ(saves.asked.size(), 2u);
  // Index 1 is the memoResized item and index 3 the shortcutUsed item, in the order of the
  // checklist. The first save has just item 1 ticked, the second has both, so the second tick was
  // added to the saved result of the first.
  EXPECT_TRUE(saves.asked[0][1].second);
  EXPECT_FALSE(saves.asked[0][3].second);
  EXPECT_TRUE(saves.asked[1][1].second);
  EXPECT_TRUE(saves.asked[1][3].second);
  const LocalNote note = *stored(id);
  // Revision 1 comes from finishing the setup and one more from each of the two ticks. A lost or
  // repeated save would give another number.
  EXPECT_EQ(note.revision(), 3);
  EXPECT_EQ(checklistOf(note.document())[1].second, true);
  EXPECT_EQ(checklistOf(note.document())[3].second, true);
  EXPECT_FALSE(state->noteActionMessage);
}

TEST_F(SettingsActionsTest, ARevisionConflictIsTriedOnceMoreAndASecondOneIsReported) {
  SlowWelcomeSaves saves;
  saveWelcomeNote = saves.seam(*this);
  auto state = onboarded();
  const std::string id = *state->onboardingState->welcomeId();

  // One conflict: the second attempt works on the fresh note.
  saves.conflicts = 1;
  // The first attempt meets the foreign write and fails, the second reloads the note and goes
  // through. That makes two attempts, one "!" in the title and no message.
  state->_recordWelcomeEvent(WelcomeEvent::memoResized);
  ASSERT_TRUE(pumpUntil([&] { return saves.asked.size() == 2; }));
  settle();
  EXPECT_EQ(stored(id)->title(), "Welcome to Corvadel!");
  EXPECT_TRUE(checklistOf(stored(id)->document())[1].second);
  EXPECT_FALSE(state->noteActionMessage);

  // Two conflicts: reported, and the next event still applies.
  saves.conflicts = 2;
  state->_recordWelcomeEvent(WelcomeEvent::contextMenuOpened);
  state->_recordWelcomeEvent(WelcomeEvent::shortcutUsed);
  // Two attempts came from the case above. The contextMenuOpened event adds two, both refused, and
  // shortcutUsed adds one that succeeds: 2 + 2 + 1 = 5.
  ASSERT_TRUE(pumpUntil([&] { return saves.asked.size() == 5; }));
  settle();
  EXPECT_EQ(state->noteActionMessage, "Welcome checklist could not update. Reopen the memo and try again.");
  const auto items = checklistOf(stored(id)->document());
  // The failed event's tick is lost and not carried over to the next one, while the queue goes on
  // and item 3 is ticked.
  EXPECT_FALSE(items[2].second);
  EXPECT_TRUE(items[3].second);
}

TEST_F(SettingsActionsTest, WhereTheWelcomeEventGoes) {
  // The welcome memo in Trash: nothing happens and nothing is said.
  {
    int saves = 0;
    saveWelcomeNote = [&saves](LocalNoteWorker, LocalNote note) -> Task<LocalNote> {
      ++saves;
      co_return note;
    };
    auto state = onboarded();
    const std::string id = *state->onboardingState->welcomeId();
    // The status is changed through a second connection after the setup, so the event meets it in
    // the store and not through an action of this controller.
    repository().setMetadata(id, {.status = LocalNoteStatus::trash});
    const std::string before = writeCompact(stored(id)->document().toJson());
    state->_recordWelcomeEvent(WelcomeEvent::memoResized);
    settle();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(writeCompact(stored(id)->document().toJson()), before);
    EXPECT_FALSE(state->noteActionMessage);
  }
  // The hook refers to the counter of the block that just ended, so it is dropped before the next
  // controller copies it. Removing the data directory makes that controller start with a first
  // run.
  saveWelcomeNote = nullptr;
  fs::remove_all(dataDir);

  // A memo window that answers false, or fails: the stored note is ticked.
  for (const bool fails : {false, true}) {
    std::vector<std::pair<std::string, WelcomeEvent>> asked;
    memoWindows = [&asked, fails](std::string noteId, WelcomeEvent event) -> Task<bool> {
      // Noted before the throw, so that the failing round also shows which memo and event were
      // asked for.
      asked.emplace_back(noteId, event);
      if (fails) throw std::runtime_error("No request handler");
      co_return false;
    };
    auto state = onboarded();
    const std::string id = *state->onboardingState->welcomeId();
    state->_recordWelcomeEvent(WelcomeEvent::contextMenuOpened);
    settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, id);
    EXPECT_EQ(asked[0].second, WelcomeEvent::contextMenuOpened);
    EXPECT_TRUE(checklistOf(stored(id)->document())[2].second);
    EXPECT_FALSE(state->noteActionMessage);
    // The controller goes before its data directory is removed, so that it is not left running on
    // a deleted store.
    state.reset();
    fs::remove_all(dataDir);
  }

  // A window that ticked it, or the editor page showing it: the store is left to them.
  for (const bool page : {false, true}) {
    int windowAsks = 0;
    int pageTicks = 0;
    memoWindows = [&windowAsks](std::string, WelcomeEvent) -> Task<bool> {
      ++windowAsks;
      co_return true;
    };
    pageEditorShows = [page](const std::string&) { return page; };
    tickPageEditor = [&pageTicks](WelcomeEvent) -> Task<bool> {
      ++pageTicks;
      // The page answers false on purpose. For a memo window that would lead to a tick in the
      // store, but once the page shows the memo the event stays with it, and the revision below
      // remains 1.
      co_return false;
    };
    auto state = onboarded();
    const std::string id = *state->onboardingState->welcomeId();
    state->_recordWelcomeEvent(WelcomeEvent::shortcutUsed);
    settle();
    // The page is asked first: when it shows the memo, the windows are not asked at all. Otherwise
    // one window request goes out and no page tick.
    EXPECT_EQ(pageTicks, page ? 1 : 0);
    EXPECT_EQ(windowAsks, page ? 0 : 1);
    EXPECT_EQ(stored(id)->revision(), 1);
    state.reset();
    fs::remove_all(dataDir);
  }
}

// ---- Tips

TEST_F(SettingsActionsTest, OneTipPerRunAndADismissedTipNeverAgain) {
  {
    auto state = make();
    // The first run is not finished here, so the offer is turned down. It does not use up the one
    // offer of this run, as the formatting tip still appears below.
    state->_offerTip(OnboardingTip::status);
    EXPECT_FALSE(state->shownTip) << "not before setup is complete";
    run(state->_finishOnboarding(false));

    // Selecting text offers the formatting tip; nothing else is offered in this run.
    state->_recordWelcomeEvent(WelcomeEvent::textSelected);
    EXPECT_EQ(state->shownTip, OnboardingTip::formatting);
    state->_offerTip(OnboardingTip::status);
    EXPECT_EQ(state->shownTip, OnboardingTip::formatting);
    // The textSelected event also ticks the checklist in the background; this lets it finish
    // before the tip is dismissed.
    settle();

    run(state->_dismissTip());
    EXPECT_FALSE(state->shownTip);
    // Dismissing hides the tip but leaves the offer used, which is why the status tip below is
    // turned down.
    EXPECT_TRUE(state->tipOffered);
    EXPECT_EQ(fileState().dismissedTips(), std::set<OnboardingTip>{OnboardingTip::formatting});
    state->_offerTip(OnboardingTip::status);
    EXPECT_FALSE(state->shownTip) << "one offer per run";
  }
  // The next run: the dismissed tip stays away, another one may show.
  auto state = make();
  // This controller read the dismissed set from the file. An offer turned down for that reason
  // leaves the run's one offer open, so listView can still take it.
  state->_offerTip(OnboardingTip::formatting);
  EXPECT_FALSE(state->shownTip);
  state->_offerTip(OnboardingTip::listView);
  EXPECT_EQ(state->shownTip, OnboardingTip::listView);
}

TEST_F(SettingsActionsTest, ADismissThatCannotBeSavedKeepsTheTip) {
  auto state = onboarded();
  state->_offerTip(OnboardingTip::status);
  // Blocked after the setup and the offer, so that the dismissal is the first save to fail.
  blockOnboardingFile();
  run(state->_dismissTip());
  EXPECT_EQ(state->noteActionMessage, "Tip choice could not be saved. Try again.");
  // Nothing moves on a failed save: the tip stays on screen and the dismissed set in memory stays
  // empty, so the user can try again.
  EXPECT_EQ(state->shownTip, OnboardingTip::status);
  EXPECT_TRUE(state->onboardingState->dismissedTips().empty());
}

TEST_F(SettingsActionsTest, AResetForgetsDismissedTipsAndAllowsOneMoreOffer) {
  auto state = onboarded();
  state->_offerTip(OnboardingTip::status);
  run(state->_dismissTip());
  state->_offerTip(OnboardingTip::listView);
  // Makes sure that the offer really is used up before the reset, or the offer after it would
  // prove nothing.
  ASSERT_FALSE(state->shownTip);

  run(state->_resetTips());
  EXPECT_TRUE(fileState().dismissedTips().empty());
  EXPECT_FALSE(state->tipOffered);
  state->_offerTip(OnboardingTip::status);
  EXPECT_EQ(state->shownTip, OnboardingTip::status);
  // The reset gives back one offer and not an open door: status has just taken it, so listView is
  // turned down.
  state->_offerTip(OnboardingTip::listView);
  EXPECT_EQ(state->shownTip, OnboardingTip::status);

  // A reset that cannot be saved fails to its caller and changes nothing.
  const OnboardingState before = *state->onboardingState;
  // Dismissed while the file can still be written, so that the failing reset has a tip to forget.
  // The file is blocked right after.
  run(state->_dismissTip());
  const OnboardingState dismissed = *state->onboardingState;
  blockOnboardingFile();
  EXPECT_THROW(run(state->_resetTips()), std::exception);
  EXPECT_EQ(*state->onboardingState, dismissed);
  // Guards the check above: the states before and after the dismissal differ, so a reset that had
  // cleared the set would have been noticed.
  EXPECT_NE(dismissed, before);
}

// ---- Start at sign-in

TEST_F(SettingsActionsTest, StartAtSignInThatDoesNotTakeShowsTheFixedTextAndKeepsTheSwitch) {
  // Spelled out here because the text has internal linkage in the source that shows it.
  const std::string failed = "Start at sign-in could not be changed. Check desktop permissions and try again.";
  struct Case {
    const char* name;
    std::function<void(ScriptedStartup&)> arrange;
  };
  // Each case fails at a different point. The first stores true but reads false, the second reads
  // true but answers false, and the third throws before it stores anything. All three have to end
  // in the same message.
  const std::vector<Case> cases = {
      {"written but read back off", [](ScriptedStartup& s) { s.readsBackOff = true; }},
      {"answered false", [](ScriptedStartup& s) { s.answer = false; }},
      {"refused", [](ScriptedStartup& s) { s.fails = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make();
    // This read creates the scripted controller and so sets startup, which arrange() below
    // dereferences. It also brings the switch to a known false.
    run(state->_readStartAtSignIn());
    ASSERT_TRUE(startup);
    EXPECT_EQ(state->startAtSignIn.value(), false);
    c.arrange(*startup);
    run(state->_setStartAtSignIn(true));
    EXPECT_EQ(state->startAtSignIn.value(), false);
    EXPECT_EQ(state->startAtSignInMessage.value(), failed);
    EXPECT_FALSE(state->startAtSignInBusy);
    state.reset();
    fs::remove_all(dataDir);
  }
}

TEST_F(SettingsActionsTest, ASecondSwitchWhileOneRunsIsDropped) {
  auto state = make();
  run(state->_readStartAtSignIn());
  startup->hold = true;
  bool done = false;
  // A named lambda, because its coroutine reaches state and done through the lambda object, which
  // must live until the coroutine ends.
  auto first = [&]() -> Task<void> {
    co_await state->_setStartAtSignIn(true);
    done = true;
  };
  spawn(executor, first());
  // Runs the first request up to its wait inside setEnabled(), with the busy flag set.
  executor.runUntilIdle();
  ASSERT_TRUE(state->startAtSignInBusy);
  // Returns at the busy check without suspending, so it completes while the first request is still
  // held, and setCalls stays at 1.
  run(state->_setStartAtSignIn(false));
  EXPECT_EQ(startup->setCalls, 1);
  startup->held->setValue({});
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  // True is the first request's value. Had the second been queued instead of dropped, the switch
  // would end at false.
  EXPECT_EQ(state->startAtSignIn.value(), true);
  EXPECT_FALSE(state->startAtSignInMessage.value());
  EXPECT_FALSE(state->startAtSignInBusy);
}

TEST_F(SettingsActionsTest, TheRealAutostartEntryIsWrittenAndRemoved) {
  const fs::path home = temp.path() / "home";
  fs::create_directories(home);
  // Points HOME into the temporary directory for this test, so the entry is looked for under that
  // folder's .config/autostart.
  testing::ScopedEnv homeEnv{"HOME", home.string()};
  // Read when the controller is first made, so it has to be set before the first start-at-sign-in
  // action.
  realStartup = true;
  auto state = make();
  const fs::path entry = home / ".config" / "autostart" / "Corvadel Test.desktop";
  run(state->_readStartAtSignIn());
  EXPECT_EQ(state->startAtSignIn.value(), false);

  run(state->_setStartAtSignIn(true));
  EXPECT_EQ(state->startAtSignIn.value(), true);
  EXPECT_TRUE(fs::is_regular_file(entry));
  // The newline in the search text pins the whole value: the given path with nothing after it.
  EXPECT_NE(fileBytes(entry).find("Exec=/opt/c/host\n"), std::string::npos);

  run(state->_setStartAtSignIn(false));
  EXPECT_EQ(state->startAtSignIn.value(), false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(state->startAtSignInMessage.value());
}

// ---- Backups and restore

TEST(BackupSlots, TheFirstPlaceWhereNothingSits) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "backups";
  auto touch = [&](int number) {
    char name[32];
    // The number is padded to four digits, so 1 becomes backup_0001.db.
    std::snprintf(name, sizeof name, "backup_%04d.db", number);
    fs::create_directories(folder);
    std::ofstream(folder / name) << "x";
  };
  EXPECT_EQ(nextBackupSlot(folder), folder / "backup_0001.db") << "no folder yet";

  for (int n = 1; n <= 3; ++n) touch(n);
  // With 1 and 3 present the answer is 2: the lowest free number, not the one after the highest.
  fs::remove(folder / "backup_0002.db");
  EXPECT_EQ(nextBackupSlot(folder), folder / "backup_0002.db");

  fs::remove_all(folder);
  fs::create_directories(folder / "backup_0001.db");
  // A directory and a link to a missing file both occupy their numbers. A check that followed the
  // link would find nothing there and wrongly offer 2.
  fs::create_symlink(temp.path() / "gone.db", folder / "backup_0002.db");
  EXPECT_EQ(nextBackupSlot(folder), folder / "backup_0003.db");

  fs::remove_all(folder);
  // 9999 is the last number tried, so a folder holding 1 to 9999 has to throw.
  for (int n = 1; n <= 9999; ++n) touch(n);
  try {
    nextBackupSlot(folder);
    ADD_FAILURE() << "a slot was found in a full folder";
  } catch (const StateError& error) {
    EXPECT_EQ(printedText(error), "Bad state: No backup slots remain.");
  }
}

class BackupsTest : public SettingsActionsTest {
 public:
  // Covers the bytes of the database file itself, so an equal digest means that file was left as
  // it was.
  std::string storeDigest() { return sha256Hex(fileBytes(storePath())); }
  void seedNotes(const std::vector<std::pair<std::string, std::string>>& notes) {
    // Needed because the notes are seeded before a controller has started and the data directory
    // may not exist yet.
    fs::create_directories(dataDir);
    LocalNoteRepository store = repository();
    for (const auto& [id, text] : notes) store.save(testing_store::newNote(id, text));
  }
};

TEST_F(BackupsTest, NumberedBackupsTakeTheNextSlotAndAFullFolderSaysSo) {
  seedNotes({{"n1", "One"}});
  auto state = make();
  run(state->_backup());
  const fs::path first = dataDir / "backups" / "backup_0001.db";
  EXPECT_EQ(state->backupMessage, "Backup saved: " + first.string());
  // Opening the backup as a store and finding the one seeded note shows it is a usable database
  // and not just a file with the right name.
  EXPECT_EQ(LocalNoteRepository::open(first, clock).list().size(), 1u);
  run(state->_backup());
  EXPECT_EQ(state->backupMessage, "Backup saved: " + (dataDir / "backups" / "backup_0002.db").string());
  EXPECT_FALSE(state->backupBusy);

  // Slots 1 and 2 hold the real backups, so filling 3 to 9999 leaves none. The content does not
  // matter, since just the names are looked at.
  for (int n = 3; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "backup_%04d.db", n);
    std::ofstream(dataDir / "backups" / name) << "x";
  }
  run(state->_backup());
  EXPECT_EQ(state->backupMessage, "Backup failed: Bad state: No backup slots remain.");
  EXPECT_FALSE(state->backupBusy);
}

TEST_F(BackupsTest, ExportGoesWhereTheSaveDialogSaysAndNeverOverAFile) {
  seedNotes({{"n1", "One"}});
  auto state = make();
  // A text from before that must survive the cancelled dialog; a cancel that cleared or replaced
  // it would show.
  state->backupMessage = "Earlier outcome";

  // Cancelled: nothing changes.
  dialogs.fileAnswers.push_back(std::nullopt);
  run(state->_exportBackup());
  EXPECT_EQ(state->backupMessage, "Earlier outcome");
  ASSERT_EQ(dialogs.saved.size(), 1u);
  EXPECT_EQ(dialogs.saved[0].suggestedName, "Corvadel-backup.db");
  ASSERT_EQ(dialogs.saved[0].types.size(), 1u);
  EXPECT_EQ(dialogs.saved[0].types[0].label, "Corvadel SQLite backup");
  EXPECT_EQ(dialogs.saved[0].types[0].extensions, std::vector<std::string>{"db"});
  // The dialog is told not to ask about overwriting, as the export itself refuses an existing file
  // in the last part of this test.
  EXPECT_FALSE(dialogs.saved[0].confirmOverwrite);

  // The test does not create this "out" folder itself, yet it writes taken.db into it further
  // down, after the export.
  const fs::path chosen = temp.path() / "out" / "Corvadel-backup.db";
  dialogs.fileAnswers.push_back(chosen);
  run(state->_exportBackup());
  EXPECT_EQ(state->backupMessage, "Backup exported: " + chosen.string());
  EXPECT_EQ(LocalNoteRepository::open(chosen, clock).list().size(), 1u);

  const fs::path existing = temp.path() / "out" / "taken.db";
  std::ofstream(existing, std::ios::binary) << "precious bytes";
  dialogs.fileAnswers.push_back(existing);
  run(state->_exportBackup());
  ASSERT_TRUE(state->backupMessage);
  // rfind with position 0 tests for a prefix. The reason after it is not fixed here, but the next
  // check wants it not to be empty.
  EXPECT_EQ(state->backupMessage->rfind("Backup export failed: ", 0), 0u) << *state->backupMessage;
  EXPECT_GT(state->backupMessage->size(), std::string("Backup export failed: ").size());
  EXPECT_EQ(fileBytes(existing), "precious bytes");
  EXPECT_FALSE(state->backupBusy);
}

TEST_F(BackupsTest, CancellingAnyOfTheThreeRestoreDialogsChangesNothing) {
  seedNotes({{"n1", "One"}});
  auto state = make();
  run(state->_backup());
  run(state->_backup());
  // A directory, a partial file and an upper-case extension are put beside the two backups. None
  // of them may turn up as a row in the list.
  fs::create_directories(dataDir / "backups" / "old.db");
  std::ofstream(dataDir / "backups" / "backup_0004.db.part") << "x";
  std::ofstream(dataDir / "backups" / "notes.DB") << "x";
  state->backupMessage = "Earlier outcome";
  const std::string digest = storeDigest();
  const std::string newest = (dataDir / "backups" / "backup_0002.db").string();

  // Each round gets one dialog further. The first cancels the list, the second picks "choose-file"
  // and cancels the file dialog, and the third picks the newest backup and declines the
  // confirmation.
  dialogs.chooseAnswers = {std::nullopt, std::string("choose-file"), newest};
  dialogs.fileAnswers = {std::nullopt};
  dialogs.confirmAnswers = {false};
  for (int i = 0; i < 3; ++i) {
    run(state->_restore());
    EXPECT_EQ(state->backupMessage, "Earlier outcome");
    EXPECT_EQ(storeDigest(), digest);
    EXPECT_FALSE(state->restoreBusy);
  }

  // The list came up in all three rounds, while the file dialog and the confirmation were reached
  // once each.
  ASSERT_EQ(dialogs.chosen.size(), 3u);
  const ManagerChoice& choice = dialogs.chosen[0];
  EXPECT_EQ(choice.title, "Restore from backup");
  EXPECT_EQ(choice.width, 440);
  ASSERT_EQ(choice.rows.size(), 3u);
  EXPECT_EQ(choice.rows[0].answer, "choose-file");
  EXPECT_EQ(choice.rows[0].label, "Choose a backup file…");
  EXPECT_EQ(choice.rows[0].iconName, "folder");
  EXPECT_EQ(choice.rows[1].label, "backup_0002.db");
  // The label shows the file name, but the answer carries the full path. The backups run from the
  // newest number down, after the fixed first row.
  EXPECT_EQ(choice.rows[1].answer, newest);
  EXPECT_EQ(choice.rows[2].label, "backup_0001.db");
  ASSERT_EQ(dialogs.opened.size(), 1u);
  EXPECT_EQ(dialogs.opened[0].types[0].label, "Corvadel SQLite backup");
  ASSERT_EQ(dialogs.confirmed.size(), 1u);
  EXPECT_EQ(dialogs.confirmed[0].title, "Review restore");
  EXPECT_EQ(dialogs.confirmed[0].text,
            "Missing notes will be added. If a current note or its color or status differs from the backup, both "
            "versions will be kept. Current notes and recovery drafts will not be replaced.");
  EXPECT_EQ(dialogs.confirmed[0].confirmLabel, "Restore notes");
}

TEST_F(BackupsTest, RestoreOutcomes) {
  seedNotes({{"n1", "Same"}, {"n2", "Before"}});
  auto state = make();

  // The live database itself is refused by the store.
  dialogs.chooseAnswers = {std::string("choose-file")};
  // The user picks the live store's own file, and the restore is refused after the confirmation.
  // The digest shows the store unchanged.
  dialogs.fileAnswers = {storePath()};
  dialogs.confirmAnswers = {true};
  const std::string digest = storeDigest();
  run(state->_restore());
  EXPECT_EQ(state->backupMessage,
            "Restore failed; current notes were kept: Cannot restore the live database into itself");
  EXPECT_EQ(storeDigest(), digest);
  EXPECT_FALSE(state->restoreBusy);

  // A failing open dialog.
  dialogs.chooseAnswers = {std::string("choose-file")};
  // Makes the file dialog fail instead of being cancelled. That is reported with its own wording,
  // as no restore had begun.
  dialogs.openFailure = "Portal is gone";
  run(state->_restore());
  EXPECT_EQ(state->backupMessage, "Could not choose backup: Portal is gone");
  dialogs.openFailure.reset();

  // A backup with one note the same, one that differs and one missing here.
  run(state->_backup());
  const fs::path backup = dataDir / "backups" / "backup_0001.db";
  {
    // Edits the backup and not the live store. The block closes it again before the restore reads
    // the file.
    LocalNoteRepository copy = LocalNoteRepository::open(backup, clock);
    copy.save(testing_store::newNote("n3", "Only in the backup"));
    LocalNote changed = *copy.load("n2");
    // Passes the loaded revision on, so the save is accepted as an ordinary edit; the title is
    // what then differs from the live n2.
    copy.save(LocalNote("n2", "After", changed.document(), changed.revision(), changed.updatedAt()));
  }
  dialogs.chooseAnswers = {backup.string()};
  dialogs.confirmAnswers = {true};
  run(state->_restore());
  // n3 is added, n2 is kept in both versions as one copy, and n1 is unchanged. The two live notes
  // plus one added and one copy make the four counted below.
  EXPECT_EQ(state->backupMessage, "Restore complete: 1 added, 1 copies, 1 unchanged.");
  EXPECT_FALSE(state->restoreBusy);
  EXPECT_EQ(state->notes.size(), 4u) << "the lists were reloaded";
}

}  // namespace
}  // namespace corvadel::manager
