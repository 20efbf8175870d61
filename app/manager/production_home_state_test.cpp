/*
 * Runs ProductionHomeState against real database files in a temporary folder, with the keyring,
 * dialogs, clock, executor and platform hooks replaced by doubles that a test can script and read
 * back. A test arranges files under `dataDir`, `make()` builds the state from the fixture's
 * members, and `start()` pumps the state's start to its end. The checks then look at the state's
 * public fields, the files on disk and the hook counts in `log`. The state holds pointers to
 * fixture members, and its hooks point into `log`, so both must outlive it. Start-up cases share
 * one table; recovery, refreshes and teardown have tests of their own.
 */
#include "app/manager/production_home_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/store/store_recovery.h"
#include "app/sync/session_vault.h"
#include "core/store/local_repository.h"
#include "core/support/async.h"
#include "testing/app/manager_data_dir_env.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing_store::kDay;
using testing_store::kMarch1;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// The keyring, in memory; it can be made to fail.
class ManagerTestSecrets final : public platform::PlatformSecureValueStore {
 public:
  // Throws before the lookup, so a key that was saved is out of reach too while `fail` is set. An
  // absent key is no error and gives nullopt.
  std::optional<std::string> read(const std::string& key) const override {
    if (fail) throw platform::SecretStoreError("Desktop keyring read failed: locked");
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  }
  // Does not look at `fail`: a test can save a sign-in and break reading afterwards.
  void write(const std::string& key, const std::string& value) const override { values[key] = value; }
  void remove(const std::string& key) const override { values.erase(key); }

  // Mutable because the overridden write and remove are const.
  mutable std::map<std::string, std::string> values;
  bool fail = false;
};

using ManagerDataDirScope = testing::ManagerDataDirEnv;

// How often each hook ran, and the teardown hooks in the order they ran.
struct HookLog {
  std::map<std::string, int> counts;
  // Takes the name of install hooks as well as teardown hooks, so a test of the teardown order has
  // to clear it after the start.
  std::vector<std::string> order;
  // What installTray answers. It is read when the hook runs, so a test can change it between two
  // starts of the same state.
  bool trayInstalls = true;

  // Uses find, not `counts[name]`, so that asking about a hook that has not run gives 0 without
  // adding an entry. A stray zero entry would upset the tests that compare whole `counts` maps.
  int operator[](const std::string& name) const {
    const auto found = counts.find(name);
    return found == counts.end() ? 0 : found->second;
  }
  // The callable keeps a pointer to this log and its own copy of the name. The log must therefore
  // stay at its address while a state holds the hooks; `log = HookLog()` empties it in place and
  // leaves such pointers valid.
  std::function<void()> note(const std::string& name) {
    return [this, name] {
      ++counts[name];
      order.push_back(name);
    };
  }
  ProductionHomeHooks hooks() {
    ProductionHomeHooks h;
    h.startAutomaticSync = note("startAutomaticSync");
    h.scheduleUpdateChecks = note("scheduleUpdateChecks");
    h.installManagerEventHandler = note("installManagerEventHandler");
    // Notes the call by building the counting callable and running it at once, then reports
    // success, as the state expects an answer here.
    h.registerHotkey = [this] {
      note("registerHotkey")();
      return true;
    };
    // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
    // stored hook has to live until the task it returned has ended.
    h.installTray = [this]() -> Task<bool> {
      note("installTray")();
      co_return trayInstalls;
    };
    h.loadStartupState = note("loadStartupState");
    h.initReminderScheduler = note("initReminderScheduler");
    h.automaticSyncTick = note("automaticSyncTick");
    h.quitNative = note("quitNative");
    h.offerStatusTip = note("offerStatusTip");
    h.rebuildTrayMenu = note("rebuildTrayMenu");
    h.applySyncedReminders = note("applySyncedReminders");
    h.cancelUpdateChecks = note("cancelUpdateChecks");
    h.stopAutomaticSync = note("stopAutomaticSync");
    h.clearToasts = note("clearToasts");
    h.releaseHotkey = note("releaseHotkey");
    h.removeTray = note("removeTray");
    h.disposeReminders = note("disposeReminders");
    return h;
  }
};

// The hooks that a start with a saved sign-in runs once. Without a sign-in startAutomaticSync
// stays at 0 and the other six still run.
const std::vector<std::string> kInstalls = {"startAutomaticSync", "scheduleUpdateChecks",
                                            "installManagerEventHandler", "registerHotkey",
                                            "installTray", "loadStartupState", "initReminderScheduler"};

// Creates missing parent folders and replaces an existing file. Binary mode keeps the bytes exact
// for later comparisons, and the temporary stream closes at the end of its statement, so the file
// is complete on return.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps the order of the list, so callers can check either the order or just the set of ids.
std::vector<std::string> idsOf(const std::vector<ManagerNote>& notes) {
  std::vector<std::string> ids;
  for (const ManagerNote& note : notes) ids.push_back(note.id());
  return ids;
}

// The members are public because the case lambdas reach them through a reference to a base
// fixture, which protected access would refuse.
class ProductionHomeStateTest : public ::testing::Test {
 public:
  // Reads `withSecrets` and takes the hooks at the moment of the call, so a test arranges these
  // first. The state comes back built but not started, which leaves room to preset fields or hand
  // over early reads.
  std::unique_ptr<ProductionHomeState> make() {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    // A null store stands for a desktop without any keyring, which is a different case from a
    // keyring that throws.
    services.secrets = withSecrets ? &secrets : nullptr;
    services.dialogs = &dialogs;
    services.appearance = &appearance;
    services.isManager = true;
    services.hooks = log.hooks();
    auto state = std::make_unique<ProductionHomeState>(std::move(services));
    // Connected before the state is handed out, so the count includes the redraws of the start
    // itself.
    state->signalChanged().connect([this] { ++redraws; });
    return state;
  }
  // Worked out anew on each call because a start case may point `dataDir` at another folder.
  fs::path storePath() const { return dataDir / "notes.db"; }
  // May be called again on the same state; the tests use that as a retry.
  void start(ProductionHomeState& state) { runUntilComplete(executor, state._start()); }
  void run(Task<void> task) { runUntilComplete(executor, std::move(task)); }
  // Writes into the store the way another window would.
  void seed(const std::function<void(LocalNoteRepository&)>& write) {
    // Opens a second connection beside the state's own and closes it on return. Opening is enough
    // to create the store, so an empty callback leaves a store without notes.
    fs::create_directories(dataDir);
    LocalNoteRepository repository = LocalNoteRepository::open(storePath(), clock);
    write(repository);
  }
  void sql(const std::string& statement) {
    // Goes around the repository to place rows that its own saving would not produce, such as a
    // conflict whose payload is `not json`. The tables must exist already, so callers seed the
    // store first.
    sql::Database db = testing_store::rawDb(storePath());
    db.exec(statement);
  }
  void saveSignIn() {
    // Saved under the store path, so a state finds it just when it runs over the same `dataDir`.
    // The expiry is kMarch1 + kDay while the clock stands at kMarch1, so the session has a day
    // left at the start.
    app::SyncSessionVault vault(secrets, executor, clock);
    sync::SavedSyncSession saved{"https://sync.example.com", "access-token", kMarch1 + kDay, std::nullopt,
                                 std::nullopt};
    run(vault.save(storePath().string(), saved));
  }
  // A store file with the given notes, usable as a backup.
  fs::path backupWith(const fs::path& path, const std::vector<std::string>& ids) {
    // The number of ids is the count that the recovery message reports later. The repository
    // closes on return, before a recovery copies or opens the file.
    fs::create_directories(path.parent_path());
    LocalNoteRepository repository = LocalNoteRepository::open(path, clock);
    for (const std::string& id : ids) repository.save(testing_store::newNote(id, "Backup " + id));
    return path;
  }
  // Runs the loop until `condition` holds (bounded).
  bool pumpUntil(const std::function<bool()>& condition) {
    // Measures real time, not the manual clock, because background threads finish in real time. It
    // is meant for work begun by window events, which hand back no task to wait for. The condition
    // is called many times, up to 10 seconds long and once more after the deadline, so it should
    // have no side effects.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      if (condition()) return true;
      executor.waitForReady(10ms);
    }
    return condition();
  }
  std::vector<fs::path> recoverySlots() const {
    std::vector<fs::path> slots;
    // Iterating a missing folder would throw; no data folder simply means no slots.
    if (!fs::exists(dataDir)) return slots;
    for (const auto& entry : fs::directory_iterator(dataDir)) {
      // `rfind` with position 0 tests for a prefix. The marker recovery_in_progress.json has the
      // same prefix, so the directory test is what keeps it out of the result.
      if (entry.path().filename().string().rfind("recovery_", 0) == 0 && entry.is_directory()) {
        slots.push_back(entry.path());
      }
    }
    return slots;
  }

  // The order of these three matters: `dataDir` is built from `temp`, and `env` from `dataDir`.
  // Destruction runs the other way, so the environment scope ends before the temporary folder
  // goes.
  testing::TempDir temp;
  fs::path dataDir = temp.path() / "data";
  // Optional so that a test can end this scope and begin another one for a different folder.
  std::optional<ManagerDataDirScope> env{std::in_place, dataDir};
  ManualExecutor executor;
  ManualClock clock{kMarch1};
  testing::ManagerScriptedDialogs dialogs;
  ManagerTestSecrets secrets;
  app::ChangeNotifier<settings::AppearancePreferences> appearance{settings::AppearancePreferences::defaults()};
  HookLog log;
  bool withSecrets = true;
  int redraws = 0;
};

// The start appends the cause after this text. The cause depends on what failed underneath, so the
// tests match the prefix alone.
constexpr const char* kOpenFailed = "Local notes could not be opened: ";

// ---- Start-up

struct StartCase {
  // `arrange` runs before the state or its early reads exist, `check` after the start has ended.
  // Both take the base fixture and cast down to StartTable, which holds because StartTable's test
  // is the one that runs them.
  std::string name;
  std::function<void(ProductionHomeStateTest&)> arrange;
  std::function<void(ProductionHomeStateTest&, ProductionHomeState&)> check;
};

class StartTable : public ProductionHomeStateTest {};

// What a start with a usable store leaves behind. It says nothing about messages or the sign-in: a
// failing keyring or an unreadable attachment index still counts as ready, and the cases check
// those fields themselves.
void expectReady(const ProductionHomeState& state, const fs::path& store) {
  EXPECT_FALSE(state.loading);
  EXPECT_EQ(state.loadError, std::nullopt);
  EXPECT_EQ(state.failedStorePath, std::nullopt);
  EXPECT_TRUE(state.worker.has_value());
  EXPECT_EQ(state.storePath, store.string());
}

// Attachment rows written by hand: `filename` empty makes the index unreadable.
std::string attachmentRows(const std::string& account, const std::string& id, const std::string& filename) {
  // The position is the number of rows that note `a` has so far, counted over all accounts: the
  // first call's row gets 0, a second call's row gets 1, even under another account. The arguments
  // go into the text unescaped, so they must not contain a quote.
  return "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, size_bytes, "
         "sha256, data) VALUES ('" + account + "', '" + id + "', 'a', '" + filename +
         "', 'text/plain', 1, 'x', x'41');"
         "INSERT INTO note_attachments (account_id, note_id, attachment_id, position) VALUES ('" +
         account + "', 'a', '" + id + "', (SELECT COUNT(*) FROM note_attachments WHERE note_id = 'a'));";
}

TEST_F(StartTable, EachStoreAndProfileStartsAsItShould) {
  const std::vector<StartCase> cases = {
      {"an empty data folder",
       [](ProductionHomeStateTest&) {},
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         auto& self = static_cast<StartTable&>(t);
         expectReady(s, self.storePath());
         EXPECT_TRUE(fs::exists(self.storePath()));
         const auto onboardingState = onboarding::readOnboardingFile(self.dataDir / "onboarding.json");
         // Nothing was there before, so setup is still to be done and the first run is shown.
         EXPECT_FALSE(onboardingState.setupComplete());
         EXPECT_TRUE(s.showFirstRun);
         EXPECT_EQ(s.sessionToken, std::nullopt);
         EXPECT_EQ(s.syncMessage, std::nullopt);
         EXPECT_EQ(self.log["startAutomaticSync"], 0);
       }},
      {"a store without onboarding.json",
       [](ProductionHomeStateTest& t) { static_cast<StartTable&>(t).seed([](LocalNoteRepository&) {}); },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         auto& self = static_cast<StartTable&>(t);
         expectReady(s, self.storePath());
         // A store that already exists counts as set up, even with no notes in it, so the first
         // run stays away.
         EXPECT_TRUE(s.notes.empty());
         EXPECT_TRUE(onboarding::readOnboardingFile(self.dataDir / "onboarding.json").setupComplete());
         EXPECT_FALSE(s.showFirstRun);
       }},
      {"an unreadable onboarding.json",
       [](ProductionHomeStateTest& t) { writeFile(static_cast<StartTable&>(t).dataDir / "onboarding.json", "{\"version\":"); },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         auto& self = static_cast<StartTable&>(t);
         expectReady(s, self.storePath());
         EXPECT_FALSE(s.showFirstRun);
         ASSERT_TRUE(s.onboardingState);
         // A file that cannot be read is treated as a finished setup, so a damaged file does not
         // push an existing user through the first run again.
         EXPECT_TRUE(s.onboardingState->setupComplete());
         // The broken file is left byte for byte as it was, not replaced by a fresh one.
         EXPECT_EQ(testing_store::fileBytes(self.dataDir / "onboarding.json"), "{\"version\":");
       }},
      {"a record of a newer build",
       [](ProductionHomeStateTest& t) {
         auto& self = static_cast<StartTable&>(t);
         self.seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("good")); });
         std::string record = testing_store::recordText("future", 1, kMarch1);
         // The text `"version":1` is 11 characters long, so the replacement swaps just the version
         // number for 7. If the record text were spelled otherwise, find would give npos and
         // replace would throw, not leave a readable record behind.
         record.replace(record.find("\"version\":1"), 11, "\"version\":7");
         self.sql("INSERT INTO notes (id, revision, updated_at, payload) VALUES ('future', 1, '" +
                  formatUtc(kMarch1) + "', '" + record + "')");
       },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         expectReady(s, static_cast<StartTable&>(t).storePath());
         EXPECT_THAT(idsOf(s.notes), ElementsAre("good"));
         // The record is counted and left out of the list; it does not make the whole start fail.
         EXPECT_EQ(s.unreadableNoteCount, 1);
       }},
      {"a notes.db that is no database",
       [](ProductionHomeStateTest& t) {
         writeFile(static_cast<StartTable&>(t).storePath(), std::string(4096, 'x'));
       },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         auto& self = static_cast<StartTable&>(t);
         EXPECT_FALSE(s.loading);
         ASSERT_TRUE(s.loadError);
         EXPECT_THAT(*s.loadError, StartsWith(kOpenFailed));
         // Longer than the prefix means that a cause was appended.
         EXPECT_GT(s.loadError->size(), std::string(kOpenFailed).size());
         // The path is known although opening failed, and this field is how a test sees that the
         // failed store is one recovery can work on.
         EXPECT_EQ(s.failedStorePath, self.storePath().string());
         EXPECT_FALSE(s.worker);
         // A start that fails to open the store stops before its installs.
         EXPECT_EQ(self.log["installTray"], 0);
       }},
      {"a file where the data folder goes",
       [](ProductionHomeStateTest& t) {
         auto& self = static_cast<StartTable&>(t);
         writeFile(self.dataDir, "a file");
         // The data folder now lies beneath a regular file, so it cannot be created. The
         // environment scope is rebuilt to send the state to that path.
         self.dataDir = self.dataDir / "inner";
         self.env.reset();
         self.env.emplace(self.dataDir);
       },
       [](ProductionHomeStateTest&, ProductionHomeState& s) {
         ASSERT_TRUE(s.loadError);
         EXPECT_THAT(*s.loadError, StartsWith(kOpenFailed));
         // Unlike a damaged notes.db, a missing data folder leaves no store file to recover, so no
         // path is offered.
         EXPECT_EQ(s.failedStorePath, std::nullopt);
         EXPECT_FALSE(s.worker);
       }},
      {"unreadable attachment names",
       [](ProductionHomeStateTest& t) {
         auto& self = static_cast<StartTable&>(t);
         self.seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
         self.sql(attachmentRows("local", "att-00000000000000000000000000000001", ""));
       },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         expectReady(s, static_cast<StartTable&>(t).storePath());
         EXPECT_THAT(idsOf(s.notes), ElementsAre("a"));
         // The names are dropped as a whole and a notice takes their place, while the notes
         // themselves still load.
         EXPECT_TRUE(s.attachmentNames.empty());
         EXPECT_EQ(s.attachmentIndexMessage,
                   "Attachment names and counts could not be loaded. Notes remain available.");
       }},
      {"unreadable conflicts over a saved sign-in",
       [](ProductionHomeStateTest& t) {
         auto& self = static_cast<StartTable&>(t);
         self.seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
         self.sql("INSERT INTO sync_conflict_events (conflict_id, note_id, payload) VALUES ('c', 'a', 'not json')");
         self.saveSignIn();
       },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         expectReady(s, static_cast<StartTable&>(t).storePath());
         EXPECT_TRUE(s.syncConflicts.empty());
         // The conflict notice takes the place of the text about the restored sign-in, which
         // shares this field. The session is restored all the same, as the token shows.
         EXPECT_EQ(s.syncMessage, "Conflict review could not be loaded. Local notes remain available.");
         EXPECT_EQ(s.sessionToken, "access-token");
       }},
      {"a saved sign-in",
       [](ProductionHomeStateTest& t) { static_cast<StartTable&>(t).saveSignIn(); },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         auto& self = static_cast<StartTable&>(t);
         // No store was seeded here: the start creates one and still finds the sign-in, since that
         // lives in the keyring and not in the store.
         expectReady(s, self.storePath());
         EXPECT_EQ(s.syncMessage,
                   "Saved sign-in restored. Sync will retry automatically while the app is active.");
         EXPECT_EQ(s.sessionServer, "https://sync.example.com");
         EXPECT_EQ(s.sessionToken, "access-token");
         EXPECT_EQ(s.sessionExpiresAt, kMarch1 + kDay);
         EXPECT_EQ(s.refreshToken, std::nullopt);
         EXPECT_EQ(self.log["startAutomaticSync"], 1);
       }},
      {"a keyring that fails",
       [](ProductionHomeStateTest& t) {
         auto& self = static_cast<StartTable&>(t);
         // Saved first and broken second, so the sign-in is present but cannot be read.
         self.saveSignIn();
         self.secrets.fail = true;
       },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         auto& self = static_cast<StartTable&>(t);
         expectReady(s, self.storePath());
         EXPECT_EQ(s.syncMessage, "Saved sign-in is unavailable. Local notes are ready; sign in again to sync.");
         EXPECT_EQ(s.sessionToken, std::nullopt);
         EXPECT_EQ(self.log["startAutomaticSync"], 0);
       }},
      {"no keyring at all",
       [](ProductionHomeStateTest& t) { static_cast<StartTable&>(t).withSecrets = false; },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         expectReady(s, static_cast<StartTable&>(t).storePath());
         // A missing keyring ends in the same notice as a failing one, and the notes stay usable
         // in both cases.
         EXPECT_EQ(s.syncMessage, "Saved sign-in is unavailable. Local notes are ready; sign in again to sync.");
       }},
      {"an attachment cleanup that fails",
       [](ProductionHomeStateTest& t) {
         auto& self = static_cast<StartTable&>(t);
         self.seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
         // Note `a` gets one attachment under `local` and one under `other`. With both in place
         // the cleanup ends in its failure notice, but the start carries on.
         self.sql(attachmentRows("local", "att-00000000000000000000000000000001", "one.txt") +
                  attachmentRows("other", "att-00000000000000000000000000000002", "two.txt"));
       },
       [](ProductionHomeStateTest& t, ProductionHomeState& s) {
         expectReady(s, static_cast<StartTable&>(t).storePath());
         EXPECT_EQ(s.noteActionMessage,
                   "Old attachment cleanup could not finish. Files remain available; cleanup will retry next launch.");
         // The start went on to its installs.
         EXPECT_EQ(static_cast<StartTable&>(t).log["initReminderScheduler"], 1);
       }},
  };
  // Each case also with its first reads begun before the state exists, as
  // the Manager's window begins them: the start ends the same.
  for (const bool early : {false, true}) {
    for (const StartCase& c : cases) {
      SCOPED_TRACE(c.name + (early ? ", read early" : ""));
      // The cases share one fixture, so all that a case can change is put back here. The whole
      // temporary folder goes, because a case may have left a file where the data folder belongs,
      // and `dataDir` is set again because a case may have moved it.
      fs::remove_all(temp.path());
      fs::create_directories(temp.path());
      dataDir = temp.path() / "data";
      env.reset();
      env.emplace(dataDir);
      log = HookLog();
      secrets.values.clear();
      secrets.fail = false;
      withSecrets = true;
      c.arrange(*this);
      // Declared before the state and so destroyed after it, since the state is given a reference
      // to it.
      std::unique_ptr<ProductionHomeState::EarlyStart> reads;
      if (early) {
        // Begun after `arrange`, because the reads look at the files the case has just prepared.
        reads = ProductionHomeState::EarlyStart::begin(executor, clock);
        // Waits until the window may be built, which can be well before the reads have finished.
        run(reads->started());
      }
      auto state = make();
      if (reads) state->useEarlyStart(*reads);
      start(*state);
      c.check(*this, *state);
    }
  }
}

TEST_F(ProductionHomeStateTest, AFailingCleanupKeepsAnEarlierNoteActionMessage) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
  sql(attachmentRows("local", "att-00000000000000000000000000000001", "one.txt") +
      attachmentRows("other", "att-00000000000000000000000000000002", "two.txt"));
  auto state = make();
  // Set before the start, so the cleanup's failure notice finds the field taken and must leave it
  // alone.
  state->noteActionMessage = "Memo moved to Trash.";
  start(*state);
  EXPECT_EQ(state->noteActionMessage, "Memo moved to Trash.");
}

TEST_F(ProductionHomeStateTest, AStartTakesEverythingOverInOneRedrawAndLoadsTheDraftsAndTasks) {
  seed([](LocalNoteRepository& r) {
    r.save(testing_store::newNote("a", "First"));
    r.save(testing_store::newNote("b", "Second"));
  });
  // A draft equal to its saved note is cleared; one that differs is kept.
  app::PendingDraftJournal journal(dataDir);
  // Loaded from the store to get the revision, title and document just as saved; a draft built by
  // hand could differ and would then be kept.
  const LocalNote savedA = *LocalNoteRepository::open(storePath(), clock).load("a");
  journal.write(app::PendingLocalDraft("a", savedA.revision(), savedA.title(), savedA.document()));
  journal.write(app::PendingLocalDraft("b", 1, "Second, edited", testing_store::textDocument("More")));
  // Counted as unreadable, without stopping the other drafts from loading.
  writeFile(journal.folder() / "broken.json", "{");

  auto state = make();
  int loadingRedraws = 0;
  // Counts redraws sent while the state still says it is loading. A total of 1 means that the
  // lists were not shown half filled: any later redraw came after loading had ended.
  state->signalChanged().connect([&] { loadingRedraws += state->loading ? 1 : 0; });
  start(*state);
  EXPECT_EQ(loadingRedraws, 1);
  EXPECT_THAT(idsOf(state->notes), ::testing::UnorderedElementsAre("a", "b"));
  ASSERT_EQ(state->pendingDrafts.size(), 1u);
  EXPECT_EQ(state->pendingDrafts[0].title(), "Second, edited");
  EXPECT_EQ(state->unreadableDraftCount, 1);
  EXPECT_FALSE(fs::exists(journal.fileFor("a")));
  EXPECT_TRUE(state->draftJournal.has_value());
  // The start loads the tasks too, and the reminders are applied once from them.
  EXPECT_EQ(log["applySyncedReminders"], 1);
  for (const std::string& install : kInstalls) {
    // No sign-in was saved in this test, so automatic sync is the one install that must not run.
    EXPECT_EQ(log[install], install == "startAutomaticSync" ? 0 : 1) << install;
  }
}

// ---- Recovery

TEST_F(ProductionHomeStateTest, AStagedRecoveryIsFinishedByTheNextStart) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("lost")); });
  const fs::path backup = backupWith(temp.path() / "elsewhere" / "saved.db", {"b1", "b2"});
  // Stages the recovery and leaves a marker; the store is not replaced until the next start finds
  // that marker.
  runUntilComplete(executor, prepareLocalStoreRecovery(executor, storePath(), backup));

  auto state = make();
  start(*state);
  expectReady(*state, storePath());
  EXPECT_THAT(idsOf(state->notes), ::testing::UnorderedElementsAre("b1", "b2"));
  ASSERT_TRUE(state->backupMessage);
  const std::string prefix = "Recovered 2 note(s). Unreadable store saved in ";
  ASSERT_THAT(*state->backupMessage, StartsWith(prefix));
  // Cuts the folder out of the message by dropping the prefix and the closing full stop. The
  // prefix has 47 characters, so a message of 68 with a 20-character folder gives substr(47, 68 -
  // 47 - 1), which is those 20.
  const std::string folder = state->backupMessage->substr(prefix.size(), state->backupMessage->size() - prefix.size() - 1);
  EXPECT_EQ(state->backupMessage->back(), '.');
  EXPECT_TRUE(fs::exists(fs::path(folder) / "notes.db")) << folder;
  // With the marker gone, a later start has nothing left to finish and does not recover again.
  EXPECT_FALSE(fs::exists(dataDir / "recovery_in_progress.json"));
}

// Begun before the window is built, the first reads do not hold it up while
// they finish a staged recovery; the start then takes the recovered store.
TEST_F(ProductionHomeStateTest, EarlyReadsLetTheWindowBuildWhileAStagedRecoveryFinishes) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("lost")); });
  const fs::path backup = backupWith(temp.path() / "elsewhere" / "saved.db", {"b1", "b2"});
  runUntilComplete(executor, prepareLocalStoreRecovery(executor, storePath(), backup));
  const fs::path marker = dataDir / "recovery_in_progress.json";
  ASSERT_TRUE(fs::exists(marker));

  auto reads = ProductionHomeState::EarlyStart::begin(executor, clock);
  run(reads->started());
  // The marker goes away when the recovery ends, so finding it here shows that started() came back
  // earlier than that.
  EXPECT_TRUE(fs::exists(marker)) << "the window waited for the recovery";

  auto state = make();
  state->useEarlyStart(*reads);
  start(*state);
  expectReady(*state, storePath());
  EXPECT_THAT(idsOf(state->notes), ::testing::UnorderedElementsAre("b1", "b2"));
  ASSERT_TRUE(state->backupMessage);
  EXPECT_THAT(*state->backupMessage, StartsWith("Recovered 2 note(s). Unreadable store saved in "));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RecoveryBackupListing, PlainDbFilesDirectlyInTheFolderByPathDescending) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "backups";
  // The ending must be exactly `.db`: a half-written `.part` file and an upper-case `.DB` are both
  // left out. The zero-padded numbers make descending path order put 0012 ahead of 0003.
  for (const char* name : {"backup_0012.db", "backup_0003.db", "backup_0004.db.part", "notes.DB"}) {
    writeFile(folder / name, "x");
  }
  // A folder with a matching name is no backup, and a matching file one level down is not searched
  // for.
  fs::create_directories(folder / "old.db");
  fs::create_directories(folder / "nested");
  writeFile(folder / "nested" / "backup_0099.db", "x");
  // The link has a matching name, but its target does not exist, so it must not be offered.
  fs::create_symlink(folder / "missing.db", folder / "dangling.db");
  EXPECT_THAT(listRecoveryBackups(folder),
              ElementsAre(folder / "backup_0012.db", folder / "backup_0003.db"));

  // A link to a backup file is followed.
  fs::create_symlink(folder / "backup_0003.db", folder / "backup_0020.db");
  // The link is listed under its own path and sorted by its own name, so 0020 comes first although
  // it leads to 0003.
  EXPECT_THAT(listRecoveryBackups(folder),
              ElementsAre(folder / "backup_0020.db", folder / "backup_0012.db", folder / "backup_0003.db"));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(listRecoveryBackups(temp.path() / "none").empty());
}

class RecoverFromBackupTest : public ProductionHomeStateTest {
 public:
  // A start over a store that cannot be opened.
  std::unique_ptr<ProductionHomeState> failedStart() {
    writeFile(storePath(), garbage);
    auto state = make();
    start(*state);
    EXPECT_EQ(state->failedStorePath, storePath().string());
    return state;
  }
  // Looks for the traces a recovery would leave: a recovery folder, a marker, or a store file
  // whose bytes differ from `garbage`.
  void expectNothingChanged(const ProductionHomeState& state, const std::string& loadError) {
    EXPECT_EQ(state.loadError, loadError);
    EXPECT_FALSE(state.loading);
    EXPECT_FALSE(state.worker);
    EXPECT_TRUE(recoverySlots().empty());
    EXPECT_FALSE(fs::exists(dataDir / "recovery_in_progress.json"));
    EXPECT_EQ(testing_store::fileBytes(storePath()), garbage);
  }
  const std::string garbage = std::string(4096, 'g');
};

TEST_F(RecoverFromBackupTest, TheChoiceOffersTheFileDialogFirstAndThenTheBackups) {
  auto state = failedStart();
  // One empty answer for each of the two recovery calls, so both end at the choice.
  dialogs.chooseAnswers = {std::nullopt, std::nullopt};
  run(state->_recoverUnreadableStore());
  // Added between the two calls, which shows that the backups are listed afresh each time the
  // choice opens.
  backupWith(dataDir / "backups" / "backup_0001.db", {"x"});
  backupWith(dataDir / "backups" / "backup_0002.db", {"y"});
  run(state->_recoverUnreadableStore());

  ASSERT_EQ(dialogs.chosen.size(), 2u);
  for (const ManagerChoice& choice : dialogs.chosen) {
    EXPECT_EQ(choice.title, "Choose recovery backup");
    EXPECT_EQ(choice.width, 440);
    ASSERT_FALSE(choice.rows.empty());
    EXPECT_EQ(choice.rows[0].answer, "choose-file");
    EXPECT_EQ(choice.rows[0].label, "Choose a backup file…");
    EXPECT_EQ(choice.rows[0].iconName, "folder");
  }
  EXPECT_EQ(dialogs.chosen[0].rows.size(), 1u);
  // Three rows are the file row plus the two backups, highest number first.
  ASSERT_EQ(dialogs.chosen[1].rows.size(), 3u);
  EXPECT_EQ(dialogs.chosen[1].rows[1].label, "backup_0002.db");
  // The label shows the file name, while the answer carries the full path that the recovery needs.
  EXPECT_EQ(dialogs.chosen[1].rows[1].answer, (dataDir / "backups" / "backup_0002.db").string());
  EXPECT_EQ(dialogs.chosen[1].rows[2].label, "backup_0001.db");
}

TEST_F(RecoverFromBackupTest, CancelAtEachStepChangesNothing) {
  struct Step {
    std::string name;
    std::function<void(RecoverFromBackupTest&)> script;
    // How many file dialogs and confirmations must have been shown by the time the step cancels.
    std::size_t opens;
    std::size_t confirms;
  };
  const std::vector<Step> steps = {
      {"the choice", [](RecoverFromBackupTest& t) { t.dialogs.chooseAnswers = {std::nullopt}; }, 0, 0},
      {"the file dialog",
       [](RecoverFromBackupTest& t) {
         t.dialogs.chooseAnswers = {"choose-file"};
         t.dialogs.fileAnswers = {std::nullopt};
       },
       1, 0},
      {"the confirmation",
       [](RecoverFromBackupTest& t) {
         t.dialogs.chooseAnswers = {(t.dataDir / "backups" / "backup_0001.db").string()};
         t.dialogs.confirmAnswers = {false};
       },
       0, 1},
  };
  auto state = failedStart();
  const std::string error = *state->loadError;
  backupWith(dataDir / "backups" / "backup_0001.db", {"x"});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Replaced in place, so the state's pointer to the dialogs stays valid and the recorded
    // dialogs belong to this step alone.
    dialogs = testing::ManagerScriptedDialogs();
    step.script(*this);
    const int before = redraws;
    run(state->_recoverUnreadableStore());
    EXPECT_EQ(dialogs.opened.size(), step.opens);
    EXPECT_EQ(dialogs.confirmed.size(), step.confirms);
    // Cancelling sends no redraw at all, not even one for a passing loading state.
    EXPECT_EQ(redraws, before);
    expectNothingChanged(*state, error);
  }
  // What is recorded here comes from the last step, since each step starts with fresh dialogs. The
  // confirmation step has to stay last in the table for these checks.
  ASSERT_EQ(dialogs.confirmed.size(), 1u);
  EXPECT_EQ(dialogs.confirmed[0].title, "Review local recovery");
  EXPECT_THAT(dialogs.confirmed[0].text, StartsWith("The selected backup will become a new local store. "));
  EXPECT_THAT(dialogs.confirmed[0].text, HasSubstr("Continue only after closing any other Corvadel windows using this profile."));
  EXPECT_EQ(dialogs.confirmed[0].confirmLabel, "Recover from backup");
}

TEST_F(RecoverFromBackupTest, AChosenBackupBecomesTheStoreAndTheUnreadableOneIsKept) {
  struct Way {
    std::string name;
    std::function<void(RecoverFromBackupTest&, const fs::path&)> script;
  };
  const std::vector<Way> ways = {
      {"a listed backup",
       [](RecoverFromBackupTest& t, const fs::path& backup) { t.dialogs.chooseAnswers = {backup.string()}; }},
      {"a file from the dialog",
       [](RecoverFromBackupTest& t, const fs::path& backup) {
         t.dialogs.chooseAnswers = {"choose-file"};
         t.dialogs.fileAnswers = {backup};
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Done before the backup is made, because a listed backup lies inside this folder and would be
    // deleted with it.
    fs::remove_all(dataDir);
    dialogs = testing::ManagerScriptedDialogs();
    const fs::path backup = way.name == "a listed backup"
                                ? backupWith(dataDir / "backups" / "backup_0007.db", {"r1", "r2", "r3"})
                                : backupWith(temp.path() / "picked" / "mine.db", {"r1", "r2", "r3"});
    auto state = failedStart();
    way.script(*this, backup);
    dialogs.confirmAnswers = {true};
    // The same state goes on to open the recovered store; the test does not call `start()` again.
    run(state->_recoverUnreadableStore());

    expectReady(*state, storePath());
    EXPECT_THAT(idsOf(state->notes), ::testing::UnorderedElementsAre("r1", "r2", "r3"));
    ASSERT_TRUE(state->backupMessage);
    EXPECT_THAT(*state->backupMessage, StartsWith("Recovered 3 note(s). Unreadable store saved in "));
    const auto slots = recoverySlots();
    // The data folder was emptied for this pass, so the single slot stems from this recovery.
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(testing_store::fileBytes(slots[0] / "original" / "notes.db"), garbage);
    // The listed backup skips the file dialog, so there is a dialog to look at in just one of the
    // two ways.
    if (!dialogs.opened.empty()) {
      ASSERT_EQ(dialogs.opened[0].types.size(), 1u);
      EXPECT_EQ(dialogs.opened[0].types[0].label, "Corvadel SQLite backup");
      EXPECT_THAT(dialogs.opened[0].types[0].extensions, ElementsAre("db"));
    }
  }
}

TEST_F(RecoverFromBackupTest, FailuresReachTheErrorView) {
  struct Failure {
    std::string name;
    std::function<void(RecoverFromBackupTest&)> arrange;
    std::string prefix;
  };
  const std::vector<Failure> failures = {
      {"a broken marker",
       [](RecoverFromBackupTest& t) { writeFile(t.dataDir / "recovery_in_progress.json", "{"); },
       "Recovery marker needs inspection: "},
      {"a file dialog that fails",
       [](RecoverFromBackupTest& t) {
         t.dialogs.chooseAnswers = {"choose-file"};
         t.dialogs.openFailure = "portal went away";
       },
       "Could not choose backup: portal went away"},
      {"a backup that is no store",
       [](RecoverFromBackupTest& t) {
         writeFile(t.dataDir / "backups" / "backup_0001.db", "not a store");
         t.dialogs.chooseAnswers = {(t.dataDir / "backups" / "backup_0001.db").string()};
         t.dialogs.confirmAnswers = {true};
       },
       "Recovery failed; original files were kept: "},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    fs::remove_all(dataDir);
    dialogs = testing::ManagerScriptedDialogs();
    auto state = failedStart();
    // Arranged after the failed start, so that the recovery call, and not the start, is the first
    // to meet the broken marker or the unusable backup.
    failure.arrange(*this);
    run(state->_recoverUnreadableStore());
    ASSERT_TRUE(state->loadError);
    EXPECT_THAT(*state->loadError, StartsWith(failure.prefix));
    EXPECT_FALSE(state->loading);
    // Whatever went wrong, the unreadable store must still be in its place, byte for byte.
    EXPECT_EQ(testing_store::fileBytes(storePath()), garbage);
  }
}

TEST_F(RecoverFromBackupTest, AStagedRecoveryIsFinishedInsteadOfAskingAndNothingRunsWhileLoading) {
  auto state = failedStart();
  const fs::path backup = backupWith(temp.path() / "saved.db", {"s1"});
  runUntilComplete(executor, prepareLocalStoreRecovery(executor, storePath(), backup));

  // Set by hand to imitate a start still under way. The call must come back without touching the
  // staged recovery, which the marker then proves.
  state->loading = true;
  run(state->_recoverUnreadableStore());
  EXPECT_TRUE(state->loading);
  EXPECT_TRUE(fs::exists(dataDir / "recovery_in_progress.json"));

  state->loading = false;
  run(state->_recoverUnreadableStore());
  // The staged recovery already names its backup, so the user is not asked to choose again.
  EXPECT_TRUE(dialogs.chosen.empty());
  expectReady(*state, storePath());
  EXPECT_THAT(idsOf(state->notes), ElementsAre("s1"));
}

// ---- Refresh, retry and life cycle

TEST_F(ProductionHomeStateTest, RetryAfterARefreshFailureReloadsWithoutInstallingTwice) {
  // With a sign-in, automatic sync is installed as well, so the whole of `kInstalls` can be
  // expected at 1 below.
  saveSignIn();
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
  auto state = make();
  start(*state);
  const auto firstWorker = state->worker;

  // The store goes away under a running Manager: the refresh fails and
  // keeps the lists it had.
  fs::rename(storePath(), dataDir / "aside.db");
  // A folder at the store's path makes opening fail. With nothing there, opening could create a
  // new empty store and the refresh would succeed.
  fs::create_directories(storePath());
  run(state->_refresh());
  ASSERT_TRUE(state->loadError);
  EXPECT_THAT(*state->loadError, StartsWith("Notes could not be loaded: "));
  EXPECT_THAT(idsOf(state->notes), ElementsAre("a"));
  EXPECT_TRUE(state->worker.has_value());
  // A failed refresh keeps the worker and names no failed store, so it can be retried and is not
  // sent to recovery.
  EXPECT_EQ(state->failedStorePath, std::nullopt);

  fs::remove(storePath());
  fs::rename(dataDir / "aside.db", storePath());
  // A new note makes the reload visible: the old list alone would not contain `b`.
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("b")); });
  for (int retry = 0; retry < 3; ++retry) {
    SCOPED_TRACE(retry);
    start(*state);
    EXPECT_EQ(state->loadError, std::nullopt);
    EXPECT_THAT(idsOf(state->notes), ::testing::UnorderedElementsAre("a", "b"));
  }
  // Four starts in all ran on this state, one at first and three retries, and the counts still
  // stand at 1.
  for (const std::string& install : kInstalls) EXPECT_EQ(log[install], 1) << install;
}

TEST_F(ProductionHomeStateTest, ARefusedTrayIsTriedAgainByTheNextStartAndAnInstalledOneIsNot) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
  log.trayInstalls = false;
  auto state = make();
  start(*state);
  EXPECT_EQ(log["installTray"], 1);
  start(*state);
  EXPECT_EQ(log["installTray"], 2);
  // A refusal must clear this flag, or the next start would take the installation for one still
  // running.
  EXPECT_FALSE(state->trayInstalling);
  log.trayInstalls = true;
  start(*state);
  start(*state);
  // Two refused tries and the one that succeeded make 3; the fourth start finds the tray installed
  // and does not ask again.
  EXPECT_EQ(log["installTray"], 3);
}

TEST_F(ProductionHomeStateTest, ARefreshTakesOverTheListsAndKeepsAnEarlierSyncText) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
  auto state = make();
  start(*state);
  state->syncMessage = "Synced just now.";
  // An earlier error, set by hand, to show that a refresh that succeeds clears it.
  state->loadError = "Notes could not be loaded: earlier";
  ASSERT_EQ(state->notes.size(), 1u);
  // A copy of the entry from before the refresh, kept to compare records with afterwards.
  const ManagerNote held = state->notes[0];
  seed([](LocalNoteRepository& r) {
    r.save(testing_store::newNote("b"));
    r.setMetadata("b", {.color = "sky", .pinned = true});
  });
  run(state->_refresh());
  EXPECT_THAT(idsOf(state->notes), ::testing::UnorderedElementsAre("a", "b"));
  for (const ManagerNote& note : state->notes) {
    EXPECT_EQ(note.sharesRecordWith(held), note.id() == "a") << "an unchanged note's entry is taken over";
  }
  EXPECT_TRUE(state->metadata.count("b"));
  EXPECT_EQ(state->syncMessage, "Synced just now.");
  EXPECT_EQ(state->loadError, std::nullopt);
  // The start does not rebuild the menu, so this 1 comes from the refresh.
  EXPECT_EQ(log["rebuildTrayMenu"], 1);
  EXPECT_EQ(log["offerStatusTip"], 0);

  // A failing conflict read replaces the sync text with its notice.
  sql("INSERT INTO sync_conflict_events (conflict_id, note_id, payload) VALUES ('c', 'a', '[]')");
  run(state->_refresh());
  EXPECT_EQ(state->syncMessage, "Conflict review could not be loaded. Local notes remain available.");
}

TEST_F(ProductionHomeStateTest, ATaskLoadFailureSetsTheTasksMessageAndKeepsTheLists) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
  auto state = make();
  start(*state);
  // Cleared so that the message checked below can only come from the failed load.
  state->taskMessage.reset();
  fs::rename(storePath(), dataDir / "aside.db");
  // Blocks the store's path with a folder, so the read fails and no new store is created.
  fs::create_directories(storePath());
  run(state->_refreshTasks());
  ASSERT_TRUE(state->taskMessage);
  EXPECT_THAT(*state->taskMessage, StartsWith("Tasks could not be loaded: "));
  // Still the 1 from the start: a failed task load must not apply reminders from an empty result.
  EXPECT_EQ(log["applySyncedReminders"], 1);
}

TEST_F(ProductionHomeStateTest, ResumeTicksAndRefreshesOnceAndHiddenIsNotActive) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
  auto state = make();
  start(*state);
  const int refreshes = log["rebuildTrayMenu"];

  using platform::AppLifecycleState;
  // `inactive` still counts as active, as the window may be visible without having the focus.
  // `resumed` stands last, so the refresh and the sync tick that follow can be put down to it
  // alone.
  const std::vector<std::pair<AppLifecycleState, bool>> activity = {
      {AppLifecycleState::inactive, true}, {AppLifecycleState::hidden, false},
      {AppLifecycleState::paused, false},  {AppLifecycleState::detached, false},
      {AppLifecycleState::resumed, true}};
  for (const auto& [lifecycle, active] : activity) {
    state->didChangeAppLifecycleState(lifecycle);
    EXPECT_EQ(state->appActive, active) << static_cast<int>(lifecycle);
  }
  ASSERT_TRUE(pumpUntil([&] { return log["rebuildTrayMenu"] == refreshes + 1; }));
  // Lets the threads end and drains what they queued, so that a second refresh, if there were one,
  // would show in the counts below.
  EXPECT_TRUE(pumpUntil([&] { return backgroundThreadCount() == 0; }));
  executor.runUntilIdle();
  EXPECT_EQ(log["automaticSyncTick"], 1);
  EXPECT_EQ(log["rebuildTrayMenu"], refreshes + 1);
}

TEST_F(ProductionHomeStateTest, OfTwoOverlappingRefreshesTheLaterStartedWins) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
  auto state = make();
  start(*state);
  std::vector<std::size_t> seen;
  state->signalChanged().connect([&] { seen.push_back(state->notes.size()); });

  // The first refresh has read the notes; a note is saved before the second
  // reads them. Whichever finishes last, the newer lists stay.
  state->onWindowFocus();
  executor.runUntilIdle();
  // Returns once the first refresh's result is queued but not yet run, which is the moment the
  // test needs between the two reads.
  ASSERT_TRUE(executor.waitForReady(5s));
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("b")); });
  state->onWindowFocus();
  ASSERT_TRUE(pumpUntil([&] { return state->notes.size() == 2 && backgroundThreadCount() == 0; }));
  // Up to 200 ms of further turns give a late result of the first refresh time to arrive. If it
  // were applied, the list would fall back to one note.
  for (int i = 0; i < 20; ++i) {
    executor.runUntilIdle();
    executor.waitForReady(10ms);
  }
  EXPECT_EQ(state->notes.size(), 2u);
  ASSERT_FALSE(seen.empty());
  // Checks the last redraw too, so the older list was not what the window showed in the end.
  EXPECT_EQ(seen.back(), 2u);
}

TEST_F(ProductionHomeStateTest, AControllerDestroyedMidLoadRunsNothingMore) {
  seed([](LocalNoteRepository& r) { r.save(testing_store::newNote("a")); });
  saveSignIn();
  // Each pass lets the load go one turn further before the state is destroyed, from 0 turns, where
  // nothing has run yet, to 15. The destruction thus falls at different points of the load.
  for (int steps = 0; steps < 16; ++steps) {
    SCOPED_TRACE(steps);
    log = HookLog();
    auto state = make();
    state->initState();
    for (int i = 0; i < steps; ++i) {
      executor.waitForReady(300ms);
      executor.runUntilIdle();
    }
    // Two snapshots around the destruction: the first separates the hooks of the load from those
    // of the teardown, the second shows whether anything runs afterwards.
    const std::map<std::string, int> before = log.counts;
    state.reset();
    const std::map<std::string, int> afterDispose = log.counts;
    // Threads begun by the load may outlive the state. Their results must arrive and be dropped
    // before the counts mean anything.
    ASSERT_TRUE(pumpUntil([&] { return backgroundThreadCount() == 0; }));
    executor.runUntilIdle();
    EXPECT_EQ(executor.readyCount(), 0u);
    // Only teardown ran after the destruction began.
    for (const auto& [name, count] : log.counts) {
      const auto earlier = before.find(name);
      const int had = earlier == before.end() ? 0 : earlier->second;
      if (count != had) {
        EXPECT_THAT(name, ::testing::AnyOf("cancelUpdateChecks", "stopAutomaticSync", "clearToasts",
                                           "releaseHotkey", "removeTray", "disposeReminders"));
      }
    }
    EXPECT_EQ(log.counts, afterDispose);
  }
}

TEST_F(ProductionHomeStateTest, DisposeTearsDownInOrderWhatWasInstalled) {
  saveSignIn();
  auto state = make();
  start(*state);
  // Drops the names noted by the start, so that the list holds the teardown alone.
  log.order.clear();
  state->dispose();
  // A second call must do nothing; a repeated teardown would show as extra names in the list.
  state->dispose();
  EXPECT_THAT(log.order, ElementsAre("cancelUpdateChecks", "stopAutomaticSync", "clearToasts",
                                     "releaseHotkey", "removeTray", "disposeReminders"));
  // Gone: a late event does nothing.
  state->didChangeAppLifecycleState(platform::AppLifecycleState::resumed);
  state->onWindowFocus();
  executor.runUntilIdle();
  EXPECT_EQ(log["automaticSyncTick"], 0);
}

TEST_F(ProductionHomeStateTest, WindowEventsWithoutATrayQuitOnCloseAndKeepTheWindowOnMinimize) {
  log.trayInstalls = false;
  // The preference asks for the tray, but the tray was refused. `_keepInTray()` must then be
  // false, or closing would hide a window that has no icon to bring it back.
  appearance.setValue(appearance.value().copyWith({.keepInTray = true}));
  auto state = make();
  start(*state);
  EXPECT_FALSE(state->_keepInTray());
  state->onWindowMinimize();
  state->onWindowClose();
  // One quit for both events together: closing quits, and minimizing does not.
  EXPECT_EQ(log["quitNative"], 1);
}

}  // namespace
}  // namespace corvadel::manager
