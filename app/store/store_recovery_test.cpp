/*
 * Drives prepare and finish of a store recovery against real files in a temporary folder and
 * checks what is left there after success, injected failures, refusals and contention. The fixture
 * supplies a two-note backup, a planted unreadable store and a manual executor, so coroutines
 * resume only while the test thread pumps it. Observers handed in through the environment record
 * the steps or throw from them, and a wrapper around the real store access can hold or fail a
 * restore. Finish acts on a pending marker, so tests that expect a result from it run prepare
 * first.
 */
#include "app/store/store_recovery.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/document/document.h"
#include "core/document/local_note.h"
#include "core/store/local_repository.h"
#include "core/store/local_worker.h"
#include "core/store/store_gate.h"
#include "core/support/async.h"
#include "core/support/errors.h"
#include "core/support/sqlite.h"
#include "testing/core/files.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace corvadel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store_recovery::RecoveryStep;
using store_recovery::pendingStoreRecoveryDirectory;

LocalNote note(const std::string& id, const std::string& title) {
  return LocalNote(id, title, NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(title + " body")})}));
}

// Reads a store through the normal repository, so it also proves that the file opens. Each note
// becomes "id:title", for example "n1:First", and the set makes the listing order irrelevant. The
// repository is closed before returning so that no open user is left to hold up a later recovery
// step.
std::set<std::string> noteTitles(const fs::path& store) {
  LocalNoteRepository repository = LocalNoteRepository::open(store);
  std::set<std::string> titles;
  for (const LocalNote& stored : repository.list()) titles.insert(stored.id() + ":" + stored.title());
  repository.close();
  return titles;
}

// Lists the slot folders in a fixed order. The directory test matters: "recovery_in_progress.json"
// has the same prefix and is left out only because it is a file, while "recovery.lock" already
// fails the prefix.
std::vector<std::string> slotNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("recovery_") && entry.is_directory()) names.push_back(name);
  }
  // Directory iteration has no defined order, so the names are sorted before tests compare them
  // with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// A type of its own lets EXPECT_THROW tell a planted failure from a real one. It still derives
// from std::exception, so recordPrepare can catch it and keep its message.
struct InjectedFailure : std::runtime_error {
  InjectedFailure() : std::runtime_error("injected failure") {}
};

// The real store access, whose restores can be held and failed to order
// concurrent steps.
class TestStoreAccess final : public RecoveryStoreAccess {
 public:
  explicit TestStoreAccess(Executor& executor) : executor_(&executor), real_(workerRecoveryStoreAccess(executor)) {}

  // Receives the number of the restore, counted from 1. It may block without stalling the
  // executor, and an exception from it fails the restore before the real store access is called.
  // Set it before starting a step, because restoreFrom reads it without a lock.
  std::function<void(int call)> onRestore;  // runs on a thread of its own
  std::atomic<int> restores{0};

  Task<void> restoreFrom(fs::path store, fs::path backup) override {
    // Counted before the hook runs, so a restore that is held or fails is included in `restores`.
    // The number is kept in a local because another restore could raise the counter meanwhile.
    const int call = ++restores;
    if (onRestore) {
      auto hook = [hook = onRestore, call] { hook(call); };
      co_await runOnThread(*executor_, std::move(hook));
    }
    Task<void> restore = real_->restoreFrom(std::move(store), std::move(backup));
    co_await std::move(restore);
  }

  Task<void> backupTo(fs::path store, fs::path target) override {
    Task<void> backup = real_->backupTo(std::move(store), std::move(target));
    co_await std::move(backup);
  }

  Task<std::int64_t> listNotes(fs::path store) override {
    Task<std::int64_t> list = real_->listNotes(std::move(store));
    const std::int64_t count = co_await std::move(list);
    co_return count;
  }

  Task<std::int64_t> listNotesAndMetadata(fs::path store) override {
    Task<std::int64_t> list = real_->listNotesAndMetadata(std::move(store));
    const std::int64_t count = co_await std::move(list);
    co_return count;
  }

 private:
  Executor* executor_;
  std::shared_ptr<RecoveryStoreAccess> real_;
};

class StoreRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CORVADEL_ALPHA_DATA_DIR", dir_.path().c_str(), 1);
    // The backup is a genuine store with two notes, which is where the expected noteCount of 2 and
    // the titles in expectRecovered come from. It is closed before a recovery reads it.
    LocalNoteRepository backup = LocalNoteRepository::open(backupPath());
    backup.save(note("n1", "First"));
    backup.save(note("n2", "Second"));
    backup.close();
    access_ = std::make_shared<TestStoreAccess>(executor_);
  }

  fs::path store() const { return dir_.path() / "notes.db"; }
  fs::path backupPath() const { return dir_.path() / "backup.db"; }

  // An unreadable store with both companion files.
  void plantUnreadableStore() {
    old_ = {{"notes.db", "not a database at all"}, {"notes.db-wal", "a log of nothing"}, {"notes.db-shm", "index"}};
    // The same map is compared later with the files on disk, so what was planted and what must be
    // preserved cannot drift apart.
    for (const auto& [name, bytes] : old_) testing::writeAll(dir_.path() / name, bytes);
  }

  // Every step of a test shares one `access_`, so its restore counter and hook span all the steps
  // the test starts.
  StoreRecoveryEnvironment environment(store_recovery::RecoveryStepObserver observer = {}) {
    StoreRecoveryEnvironment result;
    result.store = access_;
    result.observer = std::move(observer);
    return result;
  }

  // Runs the whole step on the test thread and returns the slot path. A failure of the step comes
  // out of this call as an exception, which the EXPECT_THROW and try blocks below rely on.
  fs::path prepare(store_recovery::RecoveryStepObserver observer = {}) {
    return runUntilComplete(executor_,
                            prepareLocalStoreRecovery(executor_, store(), backupPath(), environment(std::move(observer))));
  }

  std::optional<LocalStoreRecoveryResult> finish(store_recovery::RecoveryStepObserver observer = {}) {
    return runUntilComplete(executor_, finishLocalStoreRecovery(executor_, store(), environment(std::move(observer))));
  }

  // Pumps the executor until `condition` holds.
  void runUntil(const std::function<bool()>& condition) {
    // The 10 s limit turns a hang into a test failure. The assertion leaves only this helper, so
    // the caller goes on with its next line.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
      executor_.runUntilIdle();
      if (condition()) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      // Waits briefly instead of spinning, and wakes often enough to notice conditions set by
      // another thread that posts nothing to the executor, such as an atomic flag.
      executor_.waitForReady(5ms);
    }
  }

  // Checks the end state of a finished recovery. Each old file must exist twice with its planted
  // bytes: in "original", the copy made by prepare, and in "moved", the live file itself, put
  // there by finish. No journal was planted, so none may appear. The single slot "recovery_0001"
  // also shows that an earlier failed attempt left no folder behind.
  void expectRecovered(const fs::path& slot) {
    EXPECT_FALSE(fs::exists(dir_.path() / "recovery_in_progress.json"));
    EXPECT_EQ(noteTitles(store()), (std::set<std::string>{"n1:First", "n2:Second"}));
    for (const auto& [name, bytes] : old_) {
      EXPECT_EQ(testing::readAll(slot / "original" / name), bytes) << name;
      EXPECT_EQ(testing::readAll(slot / "moved" / name), bytes) << name;
    }
    EXPECT_FALSE(fs::exists(slot / "original" / "notes.db-journal"));
    EXPECT_EQ(slotNames(dir_.path()), std::vector<std::string>{"recovery_0001"});
  }

  testing::TempDir dir_;
  ManualExecutor executor_;
  std::shared_ptr<TestStoreAccess> access_;
  std::map<std::string, std::string> old_;
};

TEST_F(StoreRecoveryTest, PrepareThenFinishReplacesTheStoreAndKeepsTheOldFiles) {
  plantUnreadableStore();
  std::vector<std::string> steps;
  const auto record = [&](RecoveryStep step, std::string_view file) {
    // Joins the step's enum value and its file, so the copy of the log file reads "4notes.db-wal"
    // and a step without a file is just its number.
    steps.push_back(std::to_string(static_cast<int>(step)) + std::string(file));
  };
  const fs::path slot = prepare(record);
  EXPECT_EQ(slot, dir_.path() / "recovery_0001");
  EXPECT_EQ(runUntilComplete(executor_, corvadel::pendingStoreRecoveryDirectory(executor_, store())), slot);
  EXPECT_EQ(testing::readAll(dir_.path() / "recovery_in_progress.json"),
            R"({"version":1,"database":"notes.db","directory":"recovery_0001"})");
  EXPECT_TRUE(fs::exists(slot / "staging.db"));
  EXPECT_TRUE(fs::exists(slot / "restored.db"));
  // The replacement was read, and the file alone holds it.
  EXPECT_FALSE(fs::exists(slot / "restored.db-wal"));
  // Prepare only copies the live files; until finish runs, the unreadable store stays where it
  // was.
  EXPECT_EQ(testing::readAll(store()), old_["notes.db"]);

  const std::optional<LocalStoreRecoveryResult> result = finish(record);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->preservedDirectory, (slot / "original").string());
  EXPECT_EQ(result->noteCount, 2);
  expectRecovered(slot);
  EXPECT_FALSE(fs::exists(slot / "restored.db"));
  EXPECT_TRUE(fs::exists(slot / "staging.db"));
  // Prepare gives 0 to 5, with step 4 once for each of the three live files. Finish begins with 3
  // again because it rereads the replacement before moving anything, then reports 6 for each file,
  // 7 for the installed replacement and 8 for reading the new store.
  EXPECT_EQ(steps, (std::vector<std::string>{"0", "1", "2", "3", "4notes.db", "4notes.db-wal", "4notes.db-shm", "5",
                                             "3", "6notes.db", "6notes.db-wal", "6notes.db-shm", "7", "8"}));

  // Nothing is pending any more.
  EXPECT_EQ(finish(), std::nullopt);
  EXPECT_EQ(runUntilComplete(executor_, corvadel::pendingStoreRecoveryDirectory(executor_, store())), std::nullopt);
}

// A failure injected after each step, then the recovery run again as the
// Manager would: finishing what is pending, else preparing anew.
TEST_F(StoreRecoveryTest, FailureAtAnyStepIsRepairedByRunningAgain) {
  struct Case {
    bool duringFinish;
    RecoveryStep step;
    std::string file;
  };
  const std::vector<Case> cases = {
      {false, RecoveryStep::slotCreated, ""},
      {false, RecoveryStep::staged, ""},
      {false, RecoveryStep::replacementWritten, ""},
      {false, RecoveryStep::replacementRead, ""},
      {false, RecoveryStep::originalCopied, "notes.db"},
      {false, RecoveryStep::originalCopied, "notes.db-wal"},
      {false, RecoveryStep::originalCopied, "notes.db-shm"},
      {false, RecoveryStep::markerWritten, ""},
      {true, RecoveryStep::replacementRead, ""},
      {true, RecoveryStep::liveFileMoved, "notes.db"},
      {true, RecoveryStep::liveFileMoved, "notes.db-wal"},
      {true, RecoveryStep::liveFileMoved, "notes.db-shm"},
      {true, RecoveryStep::replacementInstalled, ""},
      {true, RecoveryStep::newStoreRead, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.step)) + " " + c.file + (c.duringFinish ? " in finish" : ""));
    // All cases share one temporary folder, so everything but the backup is removed first. A slot
    // left from the previous case would shift the number away from the "recovery_0001" expected at
    // the end.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path() != backupPath()) fs::remove_all(entry.path());
    }
    plantUnreadableStore();
    const auto inject = [&](RecoveryStep step, std::string_view file) {
      // The observer hears of a step after it has completed, so throwing here stands for a crash
      // just behind it. Comparing the file as well picks one of the three copies or moves: with
      // "notes.db-wal", the store file has already been handled and the "-shm" file has not.
      if (step == c.step && file == c.file) throw InjectedFailure();
    };
    if (c.duringFinish) {
      prepare();
      EXPECT_THROW(finish(inject), InjectedFailure);
      // Still pending: the marker stays until the new store has been read.
      EXPECT_TRUE(fs::exists(dir_.path() / "recovery_in_progress.json"));
    } else {
      EXPECT_THROW(prepare(inject), InjectedFailure);
      // After markerWritten the marker has already been on disk, so this case makes no claim about
      // the folder. For the earlier steps the failed prepare must have removed its slot and left
      // the live store as it was.
      if (c.step != RecoveryStep::markerWritten) {
        EXPECT_FALSE(fs::exists(dir_.path() / "recovery_in_progress.json"));
        EXPECT_TRUE(slotNames(dir_.path()).empty());
        EXPECT_EQ(testing::readAll(store()), old_["notes.db"]);
      }
    }

    // The choice the Manager faces at start: a pending recovery is finished as it stands, and only
    // without one is a new slot prepared. Preparing regardless would throw StateError for the
    // cases that failed in finish, because their marker is still there.
    if (!pendingStoreRecoveryDirectory(store())) prepare();
    const std::optional<LocalStoreRecoveryResult> result = finish();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->noteCount, 2);
    expectRecovered(dir_.path() / "recovery_0001");
  }
}

TEST_F(StoreRecoveryTest, PrepareRefusesWhatItCannotRecover) {
  // No store, nothing done.
  try {
    prepare();
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "The expected local store was not found");
  }
  EXPECT_TRUE(slotNames(dir_.path()).empty());

  // A backup that fails its checks leaves neither slot nor marker.
  plantUnreadableStore();
  fs::remove(backupPath());
  {
    // A readable SQLite file with a table of the right name but not the structure of a note store.
    // It passes as a database, so the refusal has to come from the identity check. The scope
    // closes it before prepare reads it.
    sql::Database foreign = sql::Database::open(backupPath());
    foreign.exec("CREATE TABLE notes (id TEXT)");
  }
  try {
    prepare();
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Backup identity or integrity failed");
  }
  EXPECT_TRUE(slotNames(dir_.path()).empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "recovery_in_progress.json"));
}

// A prepare that meets a pending recovery is refused at once with StateError. The slot list
// afterwards shows that the refusal comes without a second folder being left beside the first.
TEST_F(StoreRecoveryTest, SecondPrepareWaitsForTheFinishAndTakesNoSlot) {
  testing::writeAll(store(), "unreadable");
  old_ = {{"notes.db", "unreadable"}};
  const fs::path slot = prepare();
  // Without companion files the preserved folder holds the store alone.
  std::vector<std::string> preserved;
  for (const auto& entry : fs::directory_iterator(slot / "original")) preserved.push_back(entry.path().filename());
  EXPECT_EQ(preserved, std::vector<std::string>{"notes.db"});
  try {
    prepare();
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Finish the pending local recovery first");
  }
  EXPECT_EQ(slotNames(dir_.path()), std::vector<std::string>{"recovery_0001"});
}

// An unreadable store alone does not start a recovery: without the marker, finish returns nullopt
// and leaves each planted file byte for byte.
TEST_F(StoreRecoveryTest, FinishWithoutMarkerTouchesNothing) {
  plantUnreadableStore();
  EXPECT_EQ(finish(), std::nullopt);
  for (const auto& [name, bytes] : old_) EXPECT_EQ(testing::readAll(dir_.path() / name), bytes);
  EXPECT_TRUE(slotNames(dir_.path()).empty());
}

TEST_F(StoreRecoveryTest, FinishAfterTheReplacementWasRenamedOnlyChecksTheStore) {
  plantUnreadableStore();
  const fs::path slot = prepare();
  // Stops finish right behind the rename, when the old files are in "moved" and the replacement is
  // already "notes.db", but the marker still says pending.
  EXPECT_THROW(finish([](RecoveryStep step, std::string_view) {
                 if (step == RecoveryStep::replacementInstalled) throw InjectedFailure();
               }),
               InjectedFailure);
  std::vector<RecoveryStep> steps;
  const std::optional<LocalStoreRecoveryResult> result =
      finish([&](RecoveryStep step, std::string_view) { steps.push_back(step); });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->noteCount, 2);
  // The second run reports newStoreRead alone. Moving again at this point would carry the freshly
  // installed store into the slot, so finish has to recognise from the files that the replacement
  // is in place.
  EXPECT_EQ(steps, std::vector<RecoveryStep>{RecoveryStep::newStoreRead});
  expectRecovered(slot);
}

TEST_F(StoreRecoveryTest, FinishRefusesAMarkerItCannotFollow) {
  plantUnreadableStore();
  // The first marker is malformed, since its slot number has five digits instead of four. The
  // second is well formed but names a slot that does not exist, so it fails on the missing
  // preserved files. Both must be refused before a live file is touched, with the marker kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":1,"database":"notes.db","directory":"recovery_12345"})", "Invalid local recovery marker"},
      {R"({"version":1,"database":"notes.db","directory":"recovery_0009"})", "Original store preservation is incomplete"},
  };
  for (const auto& [marker, message] : cases) {
    testing::writeAll(dir_.path() / "recovery_in_progress.json", marker);
    try {
      finish();
      ADD_FAILURE() << marker;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_TRUE(fs::exists(dir_.path() / "recovery_in_progress.json"));
    EXPECT_EQ(testing::readAll(store()), old_["notes.db"]);
  }
}

// Steps record their outcome so a test can run several at once.
struct StepOutcome {
  bool done = false;
  std::string error;
  std::string slot;
};

// Turns the result or failure of a prepare into plain data, so that a spawned step never ends with
// an exception. `done` is set last: once a test sees it, `slot` or `error` is filled in. The
// outcome is shared because test and coroutine both hold it.
Task<void> recordPrepare(Task<fs::path> step, std::shared_ptr<StepOutcome> outcome) {
  try {
    fs::path slot = co_await std::move(step);
    outcome->slot = slot.filename();
  } catch (const std::exception& e) {
    outcome->error = e.what();
  }
  outcome->done = true;
}

TEST_F(StoreRecoveryTest, StepsInOneProcessRunOneAfterTheOtherEvenWhenTheFirstFails) {
  plantUnreadableStore();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> firstStarted{false};
  std::mutex logMutex;
  std::vector<std::string> log;
  // The hook runs on background threads, one for each restore, so the log needs the mutex.
  const auto logLine = [&](const std::string& line) {
    std::lock_guard lock(logMutex);
    log.push_back(line);
  };
  // Restore 1 announces itself, blocks until the test releases it and then fails; later restores
  // only log their number and go on. This holds the first step inside the recovery lock for as
  // long as the test needs.
  access_->onRestore = [&, released](int call) {
    logLine("restore " + std::to_string(call));
    if (call != 1) return;
    firstStarted = true;
    released.wait();
    logLine("restore 1 fails");
    throw InjectedFailure();
  };
  auto first = std::make_shared<StepOutcome>();
  auto second = std::make_shared<StepOutcome>();
  Liveness alive;
  spawn(executor_, recordPrepare(prepareLocalStoreRecovery(executor_, store(), backupPath(), environment()), first),
        alive.token());
  spawn(executor_, recordPrepare(prepareLocalStoreRecovery(executor_, store(), backupPath(), environment()), second),
        alive.token());
  runUntil([&] { return firstStarted.load(); });
  // The second waits its turn: it has not even made a slot.
  for (int i = 0; i < 5; ++i) {
    executor_.runUntilIdle();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(slotNames(dir_.path()), std::vector<std::string>{"recovery_0001"});
  EXPECT_EQ(access_->restores.load(), 1);
  release.set_value();
  runUntil([&] { return first->done && second->done; });
  EXPECT_EQ(first->error, "injected failure");
  EXPECT_EQ(second->error, "");
  // The first step's failure removed its slot, so the second finds number 1 free again. The log
  // shows the order: restore 2 begins only after restore 1 has failed.
  EXPECT_EQ(second->slot, "recovery_0001");
  EXPECT_EQ(log, (std::vector<std::string>{"restore 1", "restore 1 fails", "restore 2"}));
}

TEST_F(StoreRecoveryTest, AStepOfAnotherProcessMakesThisOneFailAtOnce) {
  plantUnreadableStore();
  const fs::path slot = prepare();
  // Two pipes order the processes: the child writes to `ready` once it holds the lock, and keeps
  // it until the parent writes to `finishPipe`.
  int ready[2];
  int finishPipe[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finishPipe), 0);
  const std::string lockPath = (dir_.path() / "recovery.lock").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    const int fd = ::open(lockPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    char byte = 'x';
    // The child exits with 1 if it cannot take the lock, which closes its end without a byte. On
    // the normal path its exit code is 0 only when the parent's byte arrived, and exiting closes
    // the descriptor and so drops the lock.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::_exit(::read(finishPipe[0], &byte, 1) == 1 ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(finish(), std::system_error);
  EXPECT_THROW(prepare(), std::system_error);
  // The child still holds the lock here, so a step that waited for it would never return. The
  // limit shows that both steps failed instead of retrying for a while.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(fs::exists(dir_.path() / "recovery_in_progress.json"));
  EXPECT_EQ(testing::readAll(store()), old_["notes.db"]);
  ASSERT_EQ(::write(finishPipe[1], &byte, 1), 1);
  int status = -1;
  // The child has to be gone before the last finish, because its lock is released only when it
  // exits.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  for (int fd : {ready[0], ready[1], finishPipe[0], finishPipe[1]}) ::close(fd);

  ASSERT_TRUE(finish());
  expectRecovered(slot);
}

// A store user of this process that has the live store open when the
// recovery finishes: the finish waits for it to close, so its commit lands in
// the old files, and the new store's files are never touched by it.
TEST_F(StoreRecoveryTest, FinishWaitsForAStoreUserToCloseAndLosesNoCommit) {
  {
    LocalNoteRepository live = LocalNoteRepository::open(store());
    live.save(note("live", "Live"));
    live.close();
  }
  const fs::path slot = prepare();

  std::promise<void> go;
  std::shared_future<void> goSignal = go.get_future().share();
  std::atomic<bool> opened{false};
  const LocalNoteWorker worker(store(), executor_);
  // Runs on the worker's thread with the store open, and so keeps the store in use until `go` is
  // set. `opened` is captured by reference, so the test must wait for `userDone` before it
  // returns.
  auto saveLate = [&opened, goSignal](LocalNoteRepository& live) {
    opened = true;
    goSignal.wait();
    live.save(note("late", "Late"));
  };
  auto userDone = std::make_shared<bool>(false);
  // The task and the flag are parameters, not captures, because parameters are kept in the
  // coroutine's own frame while captures stay in the lambda object.
  auto runUser = [](Task<void> operation, std::shared_ptr<bool> done) -> Task<void> {
    co_await std::move(operation);
    *done = true;
  };
  Liveness alive;
  spawn(executor_, runUser(worker.perform(std::move(saveLate)), userDone), alive.token());
  runUntil([&] { return opened.load(); });

  auto done = std::make_shared<bool>(false);
  auto result = std::make_shared<std::optional<LocalStoreRecoveryResult>>();
  auto run = [](Task<std::optional<LocalStoreRecoveryResult>> step, std::shared_ptr<bool> done,
                std::shared_ptr<std::optional<LocalStoreRecoveryResult>> result) -> Task<void> {
    *result = co_await std::move(step);
    *done = true;
  };
  spawn(executor_, run(finishLocalStoreRecovery(executor_, store(), environment()), done, result), alive.token());
  // One exclusive waiter means finish has reached the store gate and is queued behind the open
  // user. Only from then on does it prove anything that the live file has not moved.
  runUntil([&] { return StoreGate::holders(store()).exclusiveWaiting == 1; });
  EXPECT_TRUE(fs::exists(store()));
  EXPECT_FALSE(fs::exists(slot / "moved" / "notes.db"));

  go.set_value();
  runUntil([&] { return *done && *userDone; });
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->noteCount, 2);
  EXPECT_EQ(noteTitles(store()), (std::set<std::string>{"n1:First", "n2:Second"}));
  // The late commit is in the moved store files.
  fs::copy(slot / "moved", dir_.path() / "inspect");
  // A copy is inspected, so that opening it as a store does not alter the moved files. "late" was
  // saved after finish had begun and is found here and not in the new store, which shows that the
  // commit went to the old files.
  EXPECT_EQ(noteTitles(dir_.path() / "inspect" / "notes.db"), (std::set<std::string>{"live:Live", "late:Late"}));

  // The new store keeps its own commits.
  runUntilComplete(executor_, worker.save(note("after", "After")));
  EXPECT_EQ(noteTitles(store()), (std::set<std::string>{"after:After", "n1:First", "n2:Second"}));
}

}  // namespace
}  // namespace corvadel
