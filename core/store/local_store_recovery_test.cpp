/*
 * Runs the recovery's file steps against real files in temporary folders and checks both the
 * results and the refusals. The fixture tests go through the marker, the slots, the copies and the
 * installation, mostly with plain text standing for the store; real SQLite databases appear where
 * a log must be folded in or the replacement read. The lock is tested against a forked process,
 * the turns on an executor that the test drives by hand, and StoreGate with threads.
 */
#include "core/store/local_store_recovery.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/store_gate.h"
#include "core/support/errors.h"
#include "core/support/sqlite.h"
#include "testing/core/files.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace corvadel::store_recovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::readAll;
using testing::writeAll;

class StoreRecoveryFilesTest : public ::testing::Test {
 protected:
  // Only a path: no store exists until a test writes one, which the tests for a missing store rely
  // on.
  fs::path store() const { return dir_.path() / "notes.db"; }
  testing::TempDir dir_;
};

TEST_F(StoreRecoveryFilesTest, MarkerReadsOnlyItsOwnForm) {
  // Compared as exact text, so a change in the order or spacing of the keys shows too.
  EXPECT_EQ(markerText("recovery_0042"), R"({"version":1,"database":"notes.db","directory":"recovery_0042"})");
  EXPECT_EQ(slotFromMarker(store(), markerText("recovery_0042")), dir_.path() / "recovery_0042");

  const std::vector<std::string> invalid = {
      R"({"version":1,"database":"notes.db","directory":"recovery_12345"})",  // five digits
      R"({"version":1,"database":"other.db","directory":"recovery_0001"})",   // another store
      R"({"version":2,"database":"notes.db","directory":"recovery_0001"})",
      R"({"version":"1","database":"notes.db","directory":"recovery_0001"})",
      R"({"version":1,"database":"notes.db","directory":"recovery_00a1"})",
      R"({"version":1,"database":"notes.db","directory":"../recovery_0001"})",
      R"({"version":1,"database":"notes.db"})",
      R"([1,"notes.db","recovery_0001"])",
      R"({"version":1,"database":"notes.db","directory":"recovery_0001")",  // broken JSON
      "",
  };
  // Any exception other than FormatError leaves the loop and fails the test, so the parser's own
  // errors must arrive as the one fixed message.
  for (const std::string& text : invalid) {
    try {
      slotFromMarker(store(), text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Invalid local recovery marker") << text;
    }
  }
}

TEST_F(StoreRecoveryFilesTest, MarkerIsWrittenThroughItsTemporaryFileAndRemoved) {
  EXPECT_EQ(pendingStoreRecoveryDirectory(store()), std::nullopt);
  // A leftover of a crash while writing is overwritten.
  writeAll(dir_.path() / "recovery_in_progress.json.tmp", "half a mar");
  writeMarker(store(), dir_.path() / "recovery_0007");
  EXPECT_FALSE(fs::exists(dir_.path() / "recovery_in_progress.json.tmp"));
  EXPECT_EQ(readAll(markerPath(store())), markerText("recovery_0007"));
  EXPECT_EQ(pendingStoreRecoveryDirectory(store()), dir_.path() / "recovery_0007");

  removeMarker(store());
  EXPECT_EQ(pendingStoreRecoveryDirectory(store()), std::nullopt);

  // Sound JSON but not an object, so it gets past the parser and is refused by slotFromMarker. The
  // cases after it expect a file error instead, which shows that the contents were never judged.
  writeAll(markerPath(store()), "[]");
  EXPECT_THROW(pendingStoreRecoveryDirectory(store()), FormatError);

  // A FIFO, a link (to a device or to a sound marker) and a marker past its
  // cap fail with a file error instead of blocking or reading without end.
  fs::remove(markerPath(store()));
  ASSERT_EQ(::mkfifo(markerPath(store()).c_str(), 0600), 0);
  EXPECT_THROW(pendingStoreRecoveryDirectory(store()), fs::filesystem_error);
  fs::remove(markerPath(store()));
  // The link to this file would give a valid marker if it were followed, so only the link itself
  // can be the reason for the refusal.
  writeAll(dir_.path() / "elsewhere.json", markerText("recovery_0007"));
  for (const fs::path& target : {fs::path("/dev/zero"), dir_.path() / "elsewhere.json"}) {
    fs::remove(markerPath(store()));
    fs::create_symlink(target, markerPath(store()));
    EXPECT_THROW(pendingStoreRecoveryDirectory(store()), fs::filesystem_error) << target;
  }
  fs::remove(markerPath(store()));
  // The spaces alone fill the cap of 1048576 bytes and the marker's text goes past it. Trailing
  // spaces are harmless in JSON, which leaves the size as the reason for the failure.
  writeAll(markerPath(store()), markerText("recovery_0007") + std::string(1 << 20, ' '));
  EXPECT_THROW(pendingStoreRecoveryDirectory(store()), fs::filesystem_error);
}

TEST_F(StoreRecoveryFilesTest, PrepareChecksTheStoreAndTheMarker) {
  // The name is right but there is no file; the next case has a file under the wrong name. Both
  // must give the same error.
  EXPECT_THROW(checkRecoverable(store()), FormatError);
  writeAll(dir_.path() / "other.db", "x");
  try {
    checkRecoverable(dir_.path() / "other.db");
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "The expected local store was not found");
  }
  // Contents that are no database must pass, since such a store is the one to be recovered.
  writeAll(store(), "not a database");
  EXPECT_NO_THROW(checkRecoverable(store()));
  // The slot folder does not exist here: a marker alone is enough to block a new prepare.
  writeMarker(store(), dir_.path() / "recovery_0001");
  try {
    checkRecoverable(store());
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Finish the pending local recovery first");
  }
}

TEST_F(StoreRecoveryFilesTest, SlotsTakeTheFirstFreeNumberAndRunOut) {
  fs::create_directory(dir_.path() / "recovery_0001");
  fs::create_directory(dir_.path() / "recovery_0003");
  // The gap between 1 and 3 is filled before a higher number is used.
  EXPECT_EQ(createSlot(store()), dir_.path() / "recovery_0002");
  // Any entry holds its number, a stray file too.
  writeAll(dir_.path() / "recovery_0004", "");
  // By now 1 to 3 are folders and 4 is a file, so 5 is the first free number.
  EXPECT_EQ(createSlot(store()), dir_.path() / "recovery_0005");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "recovery_0005"));

  // Fills 6 to 9999, which with the five entries above leaves no number free.
  for (int n = 6; n <= kLastSlot; ++n) {
    std::string digits = std::to_string(n);
    fs::create_directory(dir_.path() / ("recovery_" + std::string(4 - digits.size(), '0') + digits));
  }
  try {
    createSlot(store());
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "No local recovery slots remain");
  }
}

TEST_F(StoreRecoveryFilesTest, UnpreparedSlotIsDiscardedOnlyWithoutMarker) {
  const fs::path slot = createSlot(store());
  writeAll(slot / "staging.db", "x");
  writeMarker(store(), slot);
  // With the marker present the call must do nothing. The same call after removeMarker deletes the
  // slot with its contents, so the marker alone makes the difference.
  discardUnpreparedSlot(store(), slot);
  EXPECT_TRUE(fs::exists(slot / "staging.db"));
  removeMarker(store());
  discardUnpreparedSlot(store(), slot);
  EXPECT_FALSE(fs::exists(slot));
}

TEST_F(StoreRecoveryFilesTest, VerifiedCopyKeepsEveryByteAndNeverOverwrites) {
  // Larger than the 65536-byte buffer of fileDigest, so the digest spans at least five reads. The
  // pattern repeats every 251 bytes, which does not divide the buffer size, so a repeated or
  // swapped block would change the result.
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  writeAll(dir_.path() / "a", bytes);
  verifiedCopy(dir_.path() / "a", dir_.path() / "b");
  EXPECT_EQ(readAll(dir_.path() / "b"), bytes);
  writeAll(dir_.path() / "c", "keep");
  // The existing target stops the copy before a byte is written, and its old contents are checked
  // next.
  EXPECT_THROW(verifiedCopy(dir_.path() / "a", dir_.path() / "c"), fs::filesystem_error);
  EXPECT_EQ(readAll(dir_.path() / "c"), "keep");
}

TEST_F(StoreRecoveryFilesTest, OriginalsHoldTheLiveFilesThatExist) {
  writeAll(store(), "main bytes");
  // An index without a log leaves a gap in the list of suffixes, so the test shows that a missing
  // file is passed over and the later one is still copied.
  writeAll(dir_.path() / "notes.db-shm", "index bytes");
  const fs::path slot = createSlot(store());
  std::vector<std::string> copied;
  preserveOriginals(store(), slot, [&](RecoveryStep step, std::string_view file) {
    // Checked on each call, so a report of another step would fail the test even if the names came
    // out right.
    EXPECT_EQ(step, RecoveryStep::originalCopied);
    copied.emplace_back(file);
  });
  EXPECT_EQ(copied, (std::vector<std::string>{"notes.db", "notes.db-shm"}));
  EXPECT_EQ(readAll(slot / "original" / "notes.db"), "main bytes");
  EXPECT_EQ(readAll(slot / "original" / "notes.db-shm"), "index bytes");
  EXPECT_FALSE(fs::exists(slot / "original" / "notes.db-wal"));
  EXPECT_NO_THROW(checkPreservation(slot));
}

TEST_F(StoreRecoveryFilesTest, PreservationMustHoldTheStoreFile) {
  const fs::path slot = createSlot(store());
  // Fails for want of the folder; after the folder is made, the second call fails for want of
  // "notes.db" in it.
  EXPECT_THROW(checkPreservation(slot), FormatError);
  fs::create_directory(slot / "original");
  try {
    checkPreservation(slot);
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Original store preservation is incomplete");
  }
}

// A store in write-ahead mode whose last connection left its log behind, with
// the committed row only in the log.
void makeStoreWithLeftoverLog(const fs::path& path) {
  sql::Database db = sql::Database::open(path);
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("CREATE TABLE t (v TEXT)");
  db.exec("INSERT INTO t VALUES ('kept')");
  // Stops SQLite from folding in the log when db closes at the end of this function. Without it
  // the close would delete the "-wal" file, and the settling test would have nothing to settle.
  ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
}

TEST_F(StoreRecoveryFilesTest, SettlingFoldsTheLogIntoTheFile) {
  const fs::path file = dir_.path() / "restored.db";
  makeStoreWithLeftoverLog(file);
  // Makes sure the log is really there; otherwise settleStoreFile would return early and the
  // checks below would prove nothing.
  ASSERT_TRUE(fs::exists(dir_.path() / "restored.db-wal"));
  settleStoreFile(file);
  EXPECT_FALSE(fs::exists(dir_.path() / "restored.db-wal"));
  EXPECT_FALSE(fs::exists(dir_.path() / "restored.db-shm"));
  // The file alone, moved elsewhere, holds the row.
  fs::rename(file, dir_.path() / "alone.db");
  // Only the main file was renamed, so a row still kept in a log would be missing here.
  sql::Database db = sql::Database::open(dir_.path() / "alone.db");
  sql::Statement read = db.prepare("SELECT v FROM t");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.columnText(0), "kept");
}

// Sets up a slot ready for finishing. The live files can be plain text because installing only
// moves them, while the replacement is a real database so that a test can open it afterwards.
class InstallTest : public StoreRecoveryFilesTest {
 protected:
  void SetUp() override {
    writeAll(store(), "old main");
    writeAll(dir_.path() / "notes.db-wal", "old log");
    slot_ = createSlot(store());
    // Closed when SetUp returns, so no connection is left on the replacement during installation.
    sql::Database db = sql::Database::open(slot_ / "restored.db");
    db.exec("CREATE TABLE t (v TEXT)");
  }
  fs::path slot_;
};

TEST_F(InstallTest, MovesTheLiveFilesAndRenamesTheReplacement) {
  std::vector<std::string> moved;
  bool installed = false;
  installReplacement(store(), slot_, [&](RecoveryStep step, std::string_view file) {
    if (step == RecoveryStep::liveFileMoved) moved.emplace_back(file);
    if (step == RecoveryStep::replacementInstalled) installed = true;
  });
  EXPECT_EQ(moved, (std::vector<std::string>{"notes.db", "notes.db-wal"}));
  EXPECT_TRUE(installed);
  EXPECT_EQ(readAll(slot_ / "moved" / "notes.db"), "old main");
  EXPECT_EQ(readAll(slot_ / "moved" / "notes.db-wal"), "old log");
  EXPECT_FALSE(replacementPending(slot_));
  EXPECT_FALSE(fs::exists(dir_.path() / "notes.db-wal"));
  // Opened without the create flag, so a missing store fails instead of becoming an empty one. The
  // query then succeeds only if table t exists, as it does in the replacement and not in the old
  // text.
  sql::Database db = sql::Database::open(store(), SQLITE_OPEN_READWRITE);
  db.exec("SELECT v FROM t");
}

TEST_F(InstallTest, RefusesWhenTheStoreChangedMeanwhile) {
  // A live file whose name was already moved once.
  fs::create_directory(slot_ / "moved");
  writeAll(slot_ / "moved" / "notes.db-wal", "moved earlier");
  try {
    // The main file comes first and is moved; then "notes.db-wal" meets its namesake in "moved"
    // and the call throws. The empty observer is allowed and hears nothing.
    installReplacement(store(), slot_, {});
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Store changed during local recovery");
  }
  // Neither log was overwritten and the replacement is still in the slot, so the installation can
  // be tried again.
  EXPECT_EQ(readAll(slot_ / "moved" / "notes.db-wal"), "moved earlier");
  EXPECT_EQ(readAll(dir_.path() / "notes.db-wal"), "old log");
  EXPECT_TRUE(replacementPending(slot_));

  // Another store user opening the path after the moves leaves a log there:
  // the replacement must not be renamed over it.
  fs::remove(slot_ / "moved" / "notes.db-wal");
  // The second call starts where the first stopped: "notes.db" is already gone and is passed over,
  // and the log is moved. The observer then puts a new log at the old path, which the check before
  // the final rename must find.
  const auto reopen = [&](RecoveryStep step, std::string_view file) {
    if (step == RecoveryStep::liveFileMoved && file == "notes.db-wal") writeAll(dir_.path() / "notes.db-wal", "new");
  };
  EXPECT_THROW(installReplacement(store(), slot_, reopen), StateError);
  EXPECT_TRUE(replacementPending(slot_));
  // The old store went to "moved" during the first call, and nothing may have taken its place.
  EXPECT_FALSE(fs::exists(store()));
}

TEST(RecoveryFileLockTest, AnotherProcessHoldingTheLockFailsAtOnce) {
  testing::TempDir dir;
  const fs::path store = dir.path() / "notes.db";
  // The child writes to "ready" once it holds the lock and keeps it until a byte arrives on
  // "finish", so the parent's attempt falls within that time without any sleeping.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors, so its copy of the TempDir does not
  // clean up the folder that the parent still uses. Its status is 0 only if it got the lock and
  // both bytes passed.
  if (child == 0) {
    int status = 1;
    try {
      RecoveryFileLock held = RecoveryFileLock::acquire(store);
      char byte = 'x';
      if (::write(ready[1], &byte, 1) == 1 && ::read(finish[0], &byte, 1) == 1) status = 0;
    } catch (...) {
    }
    ::_exit(status);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  try {
    RecoveryFileLock::acquire(store);
    ADD_FAILURE() << "took a lock another process holds";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EWOULDBLOCK);
  }
  // The child lets go only after the write below, so an acquire that waited would not have
  // returned at all; the limit also rules out a retry with long pauses.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_EQ(::write(finish[1], &byte, 1), 1);
  int status = 0;
  // Waiting for the child to end makes sure its lock is gone before the parent tries again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);

  RecoveryFileLock mine = RecoveryFileLock::acquire(store);
  EXPECT_NO_THROW(mine.release());
  // Releasing leaves the lock file in place for the next holder.
  EXPECT_TRUE(fs::exists(dir.path() / "recovery.lock"));
}

// Logs its name once it has the turn, then hands the turn to "keep". A turn left in the coroutine
// would end with it and let the next step go at once; this way the test chooses the moment. The
// log is held by reference and must outlive the coroutine.
Task<void> takeTurn(ManualExecutor& executor, fs::path store, std::vector<std::string>& log, std::string name,
                    std::shared_ptr<std::optional<RecoveryTurn>> keep) {
  Task<RecoveryTurn> wait = RecoveryTurn::wait(executor, store);
  RecoveryTurn turn = co_await std::move(wait);
  log.push_back(name);
  keep->emplace(std::move(turn));
}

TEST(RecoveryTurnTest, StepsForOneStoreRunInTurnAndOthersDoNot) {
  testing::TempDir dir;
  ManualExecutor executor;
  std::vector<std::string> log;
  auto first = std::make_shared<std::optional<RecoveryTurn>>();
  auto second = std::make_shared<std::optional<RecoveryTurn>>();
  auto other = std::make_shared<std::optional<RecoveryTurn>>();
  spawn(executor, takeTurn(executor, dir.path() / "notes.db", log, "first", first));
  // The extra "." disappears when the key is normalised, so this step waits behind the first. The
  // next one has another folder, hence another key, and runs without waiting.
  spawn(executor, takeTurn(executor, dir.path() / "." / "notes.db", log, "second", second));
  spawn(executor, takeTurn(executor, dir.path() / "other" / "notes.db", log, "other", other));
  executor.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "other"}));
  (*first)->finish();
  executor.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "other", "second"}));
  // A turn ended by its destructor lets the next go as well.
  auto third = std::make_shared<std::optional<RecoveryTurn>>();
  spawn(executor, takeTurn(executor, dir.path() / "notes.db", log, "third", third));
  executor.runUntilIdle();
  // Still the three earlier names: "third" is waiting because "second" has not ended its turn.
  EXPECT_EQ(log.size(), 3u);
  second->reset();
  executor.runUntilIdle();
  EXPECT_EQ(log.back(), "third");

  // A waiting step whose owner went away gives up its turn to the next one.
  auto dropped = std::make_shared<std::optional<RecoveryTurn>>();
  auto fourth = std::make_shared<std::optional<RecoveryTurn>>();
  {
    Liveness owner;
    spawn(executor, takeTurn(executor, dir.path() / "notes.db", log, "dropped", dropped), owner.token());
    executor.runUntilIdle();
  }
  // Queued while "third" still holds its turn and after "dropped" had asked for one.
  spawn(executor, takeTurn(executor, dir.path() / "notes.db", log, "fourth", fourth));
  executor.runUntilIdle();
  third->reset();
  executor.runUntilIdle();
  // If the state of "dropped" were never completed and stayed in the map, "fourth" would wait on
  // it for good.
  EXPECT_EQ(log.back(), "fourth");
  EXPECT_FALSE(dropped->has_value());
}

// Polls every millisecond for up to ten seconds, so a condition that never comes true fails the
// test instead of hanging it. The assertion returns from this function only; the calling test
// carries on.
void waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(condition());
}

TEST(StoreGateTest, ExclusiveWaitsForSharedHoldersAndHoldsNewOnesBack) {
  testing::TempDir dir;
  const fs::path store = dir.path() / "notes.db";
  // 0 until the writer has the gate, 1 while it holds it and 2 just before it lets go, so a reader
  // can tell from the value whether it came too early.
  std::atomic<int> phase{0};
  // Kept behind a pointer so that the test can release it at a chosen moment.
  auto reader = std::make_unique<StoreGate::Shared>(store);
  std::thread writer([&] {
    // Spelled differently on purpose: both spellings must lead to the same gate.
    StoreGate::Exclusive gate(dir.path() / "." / "notes.db");
    phase = 1;
    // Keeps the writer inside long enough for a reader let in too early to see 1 instead of 2.
    std::this_thread::sleep_for(50ms);
    phase = 2;
  });
  // The writer must already be queued before the late reader starts; otherwise that reader could
  // rightly join the first one and the test would prove nothing.
  waitUntil([&] { return StoreGate::holders(store).exclusiveWaiting == 1; });
  EXPECT_EQ(phase.load(), 0);
  {
    // Another store's gate is independent.
    StoreGate::Shared elsewhere(dir.path() / "other.db");
  }
  std::atomic<bool> lateReaderIn{false};
  std::thread lateReader([&] {
    StoreGate::Shared gate(store);
    // Only after the waiting exclusive holder has had its turn.
    EXPECT_EQ(phase.load(), 2);
    lateReaderIn = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(lateReaderIn.load());
  // Only the first reader holds the gate. The late one is kept out although no exclusive holder is
  // in yet, because one is waiting.
  EXPECT_EQ(StoreGate::holders(store).shared, 1);
  // Sets the chain going: the writer gets the gate first, and the late reader follows when the
  // writer has left.
  reader.reset();
  writer.join();
  lateReader.join();
  EXPECT_TRUE(lateReaderIn.load());
  // With all holders gone, the counts must be back at nothing.
  EXPECT_EQ(StoreGate::holders(store).shared, 0);
  EXPECT_FALSE(StoreGate::holders(store).exclusive);
}

}  // namespace
}  // namespace corvadel::store_recovery
