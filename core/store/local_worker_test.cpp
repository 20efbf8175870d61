/*
 * Exercises the note, metadata and attachment operations of LocalNoteWorker on a real store file.
 * The test thread pumps a manual executor through run, while the worker carries out each operation
 * on a background thread and resumes the awaiting coroutine through the executor. The tests check
 * results and error kinds, which thread runs what, how two workers share a file, how large the
 * write-ahead log grows and what a shutdown waits for. Open connections are counted through
 * /proc/self/fd, which ties that check to Linux.
 */
#include "core/store/local_worker.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/test_loop.h"

namespace corvadel {
namespace {

using namespace std::chrono_literals;
using namespace testing_store;

// Descriptors this process holds on the store file and its log and index.
int descriptorsOn(const std::filesystem::path& store) {
  int count = 0;
  // The links under /proc/self/fd hold absolute paths, so the store's path is made absolute too.
  // Comparing only the beginning also catches names that extend it, such as notes.db-wal and
  // notes.db-shm.
  const std::string prefix = std::filesystem::absolute(store).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor may be gone by the time its link is read; the overload with an error code lets
    // the loop skip it instead of throwing.
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with(prefix)) ++count;
  }
  return count;
}

// No note is stored in advance, so a test can decide what stands at path before the worker first
// opens it.
class LocalWorkerTest : public ::testing::Test {
 protected:
  // Waits while the clock, executor and folder still exist, since a running operation may use
  // them.
  void TearDown() override { EXPECT_TRUE(waitForBackgroundThreads(5s)); }

  template <class T>
  T run(Task<T> task) {
    return runUntilComplete(executor, std::move(task));
  }

  TempDir dir;
  std::filesystem::path path = dir / "notes.db";
  ManualExecutor executor;
  ManualClock clock{kMarch1};
  LocalNoteWorker worker{path, executor, clock};
};

// The failure's kind and message, or "" when the task succeeded.
template <class T>
Task<std::string> outcomeOf(Task<T> task) {
  // Turning failures into text lets tasks of different result types share one table; a successful
  // value is dropped. The first matching clause wins, so std::exception has to stay last or it
  // would swallow the kinds named above it.
  try {
    co_await std::move(task);
  } catch (const LocalRevisionConflict& e) {
    co_return std::string("LocalRevisionConflict: ") + e.what();
  } catch (const StateError& e) {
    co_return std::string("StateError: ") + e.what();
  } catch (const FormatError& e) {
    co_return std::string("FormatError: ") + e.what();
  } catch (const RangeError& e) {
    co_return std::string("RangeError: ") + e.what();
  } catch (const std::exception& e) {
    co_return std::string("other: ") + e.what();
  }
  co_return std::string();
}

TEST_F(LocalWorkerTest, EveryOperationClosesTheFileAndFailuresKeepTheirKind) {
  const LocalNote saved = run(worker.save(newNote("n1")));
  ASSERT_EQ(saved.revision(), 1);
  // Zero here means that the finished save left no connection open. The block below opens one by
  // hand to show that the counter would have noticed.
  const int baseline = descriptorsOn(path);
  EXPECT_EQ(baseline, 0);
  {
    LocalNoteRepository open = LocalNoteRepository::open(path, clock);
    ASSERT_GT(descriptorsOn(path), baseline) << "the count must see an open connection";
  }

  struct Step {
    const char* label;
    // A function rather than a ready task, so that each call is made when its turn comes and reads
    // the fileId of that moment.
    std::function<Task<std::string>()> run;
    std::string outcome;
  };
  // Calling through a const reference makes the table compile only while these operations are
  // const members.
  const LocalNoteWorker& w = worker;
  // Captured by reference in the steps and filled in by the loop once the attachment exists.
  std::string fileId;
  // The order carries the meaning. The first save is based on revision 1 and moves the note to 2,
  // so sending the same object again is stale. Undo is refused while the file is still listed;
  // after the removal a negative index is refused too, and index 0 then brings the file back.
  const std::vector<Step> steps = {
      {"save", [&] { return outcomeOf(w.save(saved)); }, ""},
      {"stale save", [&] { return outcomeOf(w.save(saved)); },
       "LocalRevisionConflict: A newer note revision exists; both versions were kept."},
      {"load", [&] { return outcomeOf(w.load("n1")); }, ""},
      {"list", [&] { return outcomeOf(w.list()); }, ""},
      {"unreadable count", [&] { return outcomeOf(w.unreadableNoteCount()); }, ""},
      {"list counting", [&] { return outcomeOf(w.listCountingUnreadable()); }, ""},
      {"metadata", [&] { return outcomeOf(w.setMetadata("n1", "sky", LocalNoteStatus::archived, true)); }, ""},
      {"bad colour", [&] { return outcomeOf(w.setMetadata("n1", "mauve")); }, "FormatError: Invalid note metadata"},
      {"metadata of a missing note", [&] { return outcomeOf(w.setMetadata("zz", std::nullopt, std::nullopt, true)); },
       "StateError: Note does not exist"},
      {"reminder", [&] { return outcomeOf(w.setReminderAt("n1", kMarch1 + kDay)); }, ""},
      {"labels", [&] { return outcomeOf(w.setNoteLabels("n1", "Work", {"a", "b"})); }, ""},
      {"list metadata", [&] { return outcomeOf(w.listMetadata()); }, ""},
      {"summary", [&] { return outcomeOf(w.storageSummary()); }, ""},
      {"purge too early", [&] { return outcomeOf(w.purgeLocalNote("n1")); },
       "StateError: A memo can be deleted forever after 30 days in Trash"},
      {"attach", [&] { return outcomeOf(w.addNoteAttachment("n1", "hello", "a.txt", "text/plain")); }, ""},
      {"attach refused", [&] { return outcomeOf(w.addNoteAttachment("n1", "hello", "..", "text/plain")); },
       "FormatError: Invalid attachment filename"},
      {"list files", [&] { return outcomeOf(w.listNoteAttachments("n1")); }, ""},
      {"one file", [&] { return outcomeOf(w.noteAttachmentAt("n1", 0)); }, ""},
      {"names", [&] { return outcomeOf(w.listAttachmentNamesByNote()); }, ""},
      {"undo of a listed file", [&] { return outcomeOf(w.restoreNoteAttachment("n1", fileId, 0)); },
       "StateError: Removed file is unavailable for Undo"},
      {"remove", [&] { return outcomeOf(w.removeNoteAttachment("n1", fileId)); }, ""},
      {"undo at a negative index", [&] { return outcomeOf(w.restoreNoteAttachment("n1", fileId, -1)); },
       "RangeError: Attachment index must not be negative"},
      {"undo", [&] { return outcomeOf(w.restoreNoteAttachment("n1", fileId, 0)); }, ""},
      {"prune", [&] { return outcomeOf(w.pruneOrphanAttachments()); }, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    // The attachment gets its id in the "attach" step, so the id is looked up just before the
    // first step that needs it. The label is wrapped in a std::string because comparing two char
    // pointers would compare addresses.
    if (fileId.empty() && std::string(step.label) == "undo of a listed file") {
      const std::vector<NoteAttachment> files = run(worker.listNoteAttachments("n1"));
      ASSERT_EQ(files.size(), 1u);
      fileId = files[0].attachmentId;
    }
    EXPECT_EQ(run(step.run()), step.outcome);
    // Checked after refused steps as well: an operation that throws has to close the file too.
    EXPECT_EQ(descriptorsOn(path), baseline);
  }

  // What the operations left behind reads back through the worker.
  const std::optional<LocalNote> loaded = run(worker.load("n1"));
  ASSERT_TRUE(loaded);
  // One save before the table and one inside it make 2; the refused save and the changes to
  // metadata, labels and files did not raise the revision.
  EXPECT_EQ(loaded->revision(), 2);
  const auto metadata = run(worker.listMetadata());
  EXPECT_EQ(metadata.at("n1").color(), "sky");
  EXPECT_EQ(metadata.at("n1").board(), "Work");
  // The refused ".." left no entry, and the undo put a.txt back.
  EXPECT_EQ(run(worker.listAttachmentNamesByNote()).at("n1"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(run(worker.listNoteAttachments("n1")).at(0).data, "hello");
  EXPECT_EQ(run(worker.noteAttachmentAt("n1", 0)), run(worker.listNoteAttachments("n1")).at(0));
  // An index past the last file yields nullopt instead of an error.
  EXPECT_EQ(run(worker.noteAttachmentAt("n1", 1)), std::nullopt);
  EXPECT_EQ(run(worker.unreadableNoteCount()), 0);
  EXPECT_EQ(run(worker.load("missing")), std::nullopt);
  // In these two calls nullopt clears what the steps above had stored.
  EXPECT_EQ(run(worker.setReminderAt("n1", std::nullopt)).reminderAt(), std::nullopt);
  EXPECT_EQ(run(worker.setNoteLabels("n1", std::nullopt, {})).board(), std::nullopt);
}

TEST_F(LocalWorkerTest, AStatusAloneMovesTheNote) {
  run(worker.save(newNote("n1")));
  // Each status differs from the one before it, so a call that changed nothing would fail.
  for (const LocalNoteStatus status : {LocalNoteStatus::trash, LocalNoteStatus::archived, LocalNoteStatus::active}) {
    SCOPED_TRACE(static_cast<int>(status));
    EXPECT_EQ(run(worker.setMetadata("n1", std::nullopt, status)).status(), status);
    // Reads the status back in a separate operation, which shows that it was stored and not merely
    // returned.
    EXPECT_EQ(run(worker.listMetadata()).at("n1").status(), status);
  }
}

// Records four thread ids in a fixed order: at the start, inside the operation, after perform, and
// after load. The worker is taken by value so that the coroutine frame keeps its own copy while
// suspended.
Task<std::vector<std::thread::id>> threadsOf(LocalNoteWorker worker) {
  std::vector<std::thread::id> seen{std::this_thread::get_id()};
  auto operation = [](LocalNoteRepository& store) {
    (void)store.load("n1");
    return std::this_thread::get_id();
  };
  seen.push_back(co_await worker.perform(operation));
  seen.push_back(std::this_thread::get_id());
  std::optional<LocalNote> none = co_await worker.load("n1");
  seen.push_back(std::this_thread::get_id());
  co_return seen;
}

TEST_F(LocalWorkerTest, TheOperationRunsOnAThreadOfItsOwnAndTheCallerResumesOnItsOwn) {
  const std::vector<std::thread::id> seen = run(threadsOf(worker));
  const std::thread::id mine = std::this_thread::get_id();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], mine);
  // Only the id taken inside the operation may differ; code after a co_await must be back on the
  // thread that pumps the executor.
  EXPECT_NE(seen[1], mine);
  EXPECT_EQ(seen[2], mine);
  EXPECT_EQ(seen[3], mine);
}

TEST_F(LocalWorkerTest, TheFirstOperationCreatesTheFolderTheFileAndTheSchema) {
  // Two folder levels are missing, so creating just the last one would not be enough.
  const std::filesystem::path nested = dir / "deep" / "er" / "notes.db";
  LocalNoteWorker fresh(nested, executor, clock);
  // Even a plain read builds the store, and it finds no note.
  EXPECT_EQ(run(fresh.load("n1")), std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(nested));
  EXPECT_EQ(queryInt(nested, "PRAGMA user_version"), LocalNoteRepository::kSchemaVersion);
  EXPECT_EQ(queryInt(nested, "PRAGMA application_id"), LocalNoteRepository::kApplicationId);
  // Counts only the tables named here, so other tables in the schema do not disturb the 5.
  EXPECT_EQ(queryInt(nested, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                             "('notes', 'attachments', 'note_attachments', 'tasks', 'task_delete_outbox')"),
            5);
}

TEST_F(LocalWorkerTest, AFailedOpenReachesTheCallerUnchanged) {
  {
    // Makes a valid SQLite file that carries another application id, which the worker has to
    // refuse rather than take over.
    sql::Database db = rawDb(path);
    db.exec("CREATE TABLE t (x); PRAGMA application_id = 42; PRAGMA user_version = 1");
  }
  // Written out instead of EXPECT_THROW because the message is compared too.
  try {
    run(worker.list());
    FAIL() << "a foreign file was opened";
  } catch (const UnsupportedError& e) {
    EXPECT_STREQ(e.what(), "Unknown or future Corvadel database");
  }
  EXPECT_EQ(descriptorsOn(path), 0);
}

// Raises the flag when the awaiting coroutine resumes, not when the write reaches the file; the
// shutdown test relies on that difference. The flag must outlive the coroutine.
Task<void> flagWhenDone(Task<LocalNote> task, std::atomic<bool>* done) {
  co_await std::move(task);
  done->store(true);
}

Task<std::vector<LocalNote>> listBesideASave(LocalNoteWorker saver, LocalNoteWorker lister, Executor* executor,
                                             LocalNote note, std::atomic<bool>* saved) {
  // Spawned rather than awaited, so the save and the listing can overlap. The polling loop after
  // the listing gives the executor turns in which the save can resume, and keeps this coroutine
  // from returning while the other still holds the flag's address.
  spawn(*executor, flagWhenDone(saver.save(std::move(note)), saved));
  std::vector<LocalNote> listed = co_await lister.list();
  while (!saved->load()) co_await delay(*executor, 1ms);
  co_return listed;
}

TEST_F(LocalWorkerTest, TwoWorkersOnOneFileSavingAndListingAtOnceBothComplete) {
  const LocalNote first = run(worker.save(newNote("n1", "first")));
  const LocalNoteWorker other(path, executor, clock);
  // Carries the revision of first, so the store takes it as an edit of that version and not as a
  // conflict.
  const LocalNote edited("n1", "second", first.document(), first.revision(), first.updatedAt());
  std::atomic<bool> saved{false};
  const std::vector<LocalNote> listed =
      run(listBesideASave(worker, other, &executor, edited, &saved));
  ASSERT_EQ(listed.size(), 1u);
  // Either title is right, because nothing orders the two threads; once both are done, only
  // "second" may remain.
  EXPECT_THAT(listed[0].title(), ::testing::AnyOf("first", "second"));
  EXPECT_EQ(run(other.load("n1"))->title(), "second");
}

TEST_F(LocalWorkerTest, TheLogLeftBehindStaysSmall) {
  const std::filesystem::path log = path.string() + "-wal";
  const auto logBytes = [&] { return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0; };
  run(worker.save(newNote("n1")));
  EXPECT_GT(logBytes(), 0u) << "a small log stays after the close";
  // Keeps the peak, since a fold just before the end would hide earlier growth. Unfolded, thirty
  // operations of about 70 KB would add up to some 2 MB.
  std::uintmax_t largest = 0;
  for (int i = 0; i < 30; ++i) {
    // The letter wraps at i = 26, so f26 holds the same bytes as f0. The 30 rows expected below
    // therefore also show that equal contents are stored separately.
    run(worker.addNoteAttachment("n1", std::string(64 * 1024, static_cast<char>('a' + i % 26)),
                                 "f" + std::to_string(i), "application/octet-stream"));
    largest = std::max(largest, logBytes());
    EXPECT_EQ(descriptorsOn(path), 0);
  }
  // Each operation adds about 70 KB; the log is folded in once it passes the
  // limit instead of growing with every operation.
  EXPECT_LT(largest, LocalNoteRepository::kKeptLogBytes + 256 * 1024);
  EXPECT_EQ(run(worker.listNoteAttachments("n1")).size(), 30u);
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM attachments"), 30);

  // A close that keeps nothing leaves no log at all.
  LocalNoteRepository::open(path, clock).close();
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(LocalWorkerTest, QuittingWaitsForARunningOperation) {
  std::atomic<bool> saved{false};
  // Spawned so that this thread is free to call the blocking wait while the save runs.
  spawn(executor, flagWhenDone(worker.save(newNote("n1")), &saved));
  executor.runUntilIdle();  // the save's thread starts here
  EXPECT_TRUE(LocalNoteWorker::waitForRunningOperations());
  EXPECT_EQ(backgroundThreadCount(), 0u);
  // The write finished before the wait returned, though its caller has not
  // resumed yet.
  EXPECT_FALSE(saved.load());
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM notes"), 1);
  // The coroutine resumes only when this thread pumps the executor again, so the flag can change
  // no earlier than here.
  executor.runUntilIdle();
  EXPECT_TRUE(saved.load());
}

}  // namespace
}  // namespace corvadel
