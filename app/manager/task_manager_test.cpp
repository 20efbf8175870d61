// The Manager's task actions on a real store through its worker, each dialog
// answered by the scripted dialog host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "app/manager/production_home_state.h"
#include "core/store/local_repository.h"
#include "core/support/medium_date.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/app/manager_task_seeds.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/test_loop.h"

namespace corvadel {
// Readable failures: the task's JSON text.
static void PrintTo(const LocalTask& task, std::ostream* os) { *os << task.toJsonText(); }
}  // namespace corvadel

namespace corvadel::manager {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_store::kDay;
using testing_store::kMarch1;
using testing_store::kSecond;
using testing_store::queryTexts;

const std::string kTask = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kSaved = "Task saved on this device. Waiting to sync.";

// Keeps the order of the list, so comparing with ElementsAre also checks how the tasks are sorted.
std::vector<std::string> titlesOf(const std::vector<LocalTask>& tasks) {
  std::vector<std::string> titles;
  for (const LocalTask& task : tasks) titles.push_back(task.title());
  return titles;
}

// Runs the Manager's state without a window. A test seeds the store, calls start(), queues dialog
// answers, runs one action to its end, and then checks the message, the lists, the dialogs that
// were asked for and the store.
class TaskActionsTest : public ::testing::Test {
 protected:
  // Each test starts with two memos, because a task needs a memo to belong to. The state is not
  // started here, so a test can seed more first.
  void SetUp() override {
    seed([](LocalNoteRepository& repo) {
      repo.save(testing_store::newNote("note-1", "Groceries"));
      repo.save(testing_store::newNote("note-2", "Trip"));
    });
  }

  // Writes into the store as another window would, then reloads.
  void seed(const std::function<void(LocalNoteRepository&)>& write) {
    // Only the store is written here. The state sees the change when it next loads, which is why
    // the tests seed before start(). The shared manual clock makes the stored times predictable.
    LocalNoteRepository repo = LocalNoteRepository::open(storePath(), clock);
    write(repo);
  }
  std::filesystem::path storePath() const { return dir / "notes.db"; }
  // Replaces any earlier state with a new one that loads the store from the start. The services
  // are pointers to fixture members, and the worker must exist before an action can reach the
  // store.
  void start() {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.dialogs = &dialogs;
    state = std::make_unique<ProductionHomeState>(std::move(services));
    run(state->_start());
    ASSERT_TRUE(state->worker);
  }
  // Drives the manual executor until the action has finished, so the results can be checked on the
  // next line without waiting.
  void run(Task<void> task) { runUntilComplete(executor, std::move(task)); }
  std::optional<LocalTask> stored(const std::string& id) {
    return LocalNoteRepository::open(storePath(), clock).loadTask(id);
  }
  // (local revision, expected revision) of each queued edit of `id`.
  std::vector<std::string> queued(const std::string& id) {
    // An entry such as "2/1" is an edit that made local revision 2 from expected revision 1.
    // Ordering by sequence gives the edits in the order they were queued.
    return queryTexts(storePath(), "SELECT local_revision || '/' || expected_revision FROM task_outbox "
                                   "WHERE task_id = '" + id + "' ORDER BY sequence");
  }

  testing_store::TempDir dir;
  ManualExecutor executor;
  ManualClock clock{kMarch1};
  testing::ManagerScriptedDialogs dialogs;
  // Declared last so that it is destroyed first, while the executor, clock and dialogs it points
  // to still exist.
  std::unique_ptr<ProductionHomeState> state;
};

TEST_F(TaskActionsTest, CreatingOrEditingNeedsAMemoOutsideTheTrash) {
  seed([](LocalNoteRepository& repo) {
    repo.saveTask(kTask, "note-1", "Buy milk", std::nullopt, false, 0);
    // Both memos go to the trash, so no memo is left that a task could be attached to.
    for (const char* id : {"note-1", "note-2"}) repo.setMetadata(id, {.status = LocalNoteStatus::trash});
  });
  start();
  // Trashing a memo does not remove its task from the list, so the edit below has a real task to
  // work on.
  ASSERT_EQ(state->tasks.size(), 1u);
  run(state->_editTask());
  EXPECT_EQ(state->taskMessage, "Save a memo before creating a task.");
  // Cleared so that the second check sees the message of the edit and not the one left by the
  // creation.
  state->taskMessage.reset();
  run(state->_editTask(state->tasks.front()));
  EXPECT_EQ(state->taskMessage, "Save a memo before creating a task.");
  // The refusal comes before the dialog, so the user never fills in a form that cannot be saved.
  EXPECT_THAT(dialogs.taskEdits, IsEmpty());
}

TEST_F(TaskActionsTest, ANewTaskGetsARandomVersion4IdAndStartsFromRevisionZero) {
  seed([](LocalNoteRepository& repo) { repo.setMetadata("note-2", {.status = LocalNoteStatus::trash}); });
  start();
  // The answers are used in order: the first empty one dismisses the dialog, the second fills it
  // in.
  dialogs.taskEditAnswers = {std::nullopt, TaskEditResult{"note-1", "Buy milk", kMarch1 + kDay}};
  run(state->_editTask());  // dismissed
  // Dismissing is not an error, so it leaves no message and no task.
  EXPECT_EQ(state->taskMessage, std::nullopt);
  EXPECT_THAT(state->tasks, IsEmpty());

  run(state->_editTask());
  ASSERT_EQ(dialogs.taskEdits.size(), 2u);
  ASSERT_EQ(dialogs.taskEdits[1].notes.size(), 1u);  // the trashed note is not offered
  EXPECT_EQ(dialogs.taskEdits[1].notes[0].id(), "note-1");
  // An empty task tells the dialog that this is a creation, not an edit.
  EXPECT_EQ(dialogs.taskEdits[1].task, std::nullopt);
  EXPECT_EQ(state->taskMessage, kSaved);
  ASSERT_EQ(state->tasks.size(), 1u);
  const LocalTask made = state->tasks.front();
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
  // Only lower-case hex digits are accepted.
  EXPECT_TRUE(std::regex_match(made.taskId(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << made.taskId();
  // The first save gives revision 1, and the time is exactly kMarch1 because the clock has not
  // moved since the fixture was built.
  EXPECT_EQ(made, LocalTask(made.taskId(), "note-1", "Buy milk", kMarch1 + kDay, false, 1, kMarch1));
  EXPECT_THAT(queued(made.taskId()), ElementsAre("1/0"));

  // Editing keeps the id and the flag and sends the revision it was shown.
  clock.advance(kSecond);
  // The clock moved one second above, so the changed time of this edit can be told from that of
  // the creation.
  dialogs.taskEditAnswers = {TaskEditResult{"note-1", "Buy oat milk", std::nullopt}};
  run(state->_editTask(made));
  // Index 2 is the third dialog of the test, after the dismissed one and the creation.
  EXPECT_EQ(dialogs.taskEdits[2].task, made);
  // The edit also clears the due date: the dialog's empty date replaces the old one instead of
  // leaving it as it was.
  EXPECT_EQ(*stored(made.taskId()),
            LocalTask(made.taskId(), "note-1", "Buy oat milk", std::nullopt, false, 2, kMarch1 + kSecond));
  EXPECT_THAT(titlesOf(state->tasks), ElementsAre("Buy oat milk"));
}

TEST_F(TaskActionsTest, TogglingStoresTheOppositeFlagWithTheShownRevision) {
  seed([](LocalNoteRepository& repo) { repo.saveTask(kTask, "note-1", "Buy milk", kMarch1, true, 0); });
  start();
  // A copy, not a reference: the list is replaced after the toggle, and the test needs this old
  // version again further down.
  const LocalTask shown = state->tasks.front();
  ASSERT_TRUE(shown.completed());
  clock.advance(kSecond);
  run(state->_toggleTask(shown));
  EXPECT_EQ(state->taskMessage, kSaved);
  EXPECT_EQ(*stored(kTask), LocalTask(kTask, "note-1", "Buy milk", kMarch1, false, 2, kMarch1 + kSecond));
  // The seeded save is queued as 1/0 and the toggle as 2/1. The toggle adds its own entry and does
  // not replace the first one.
  EXPECT_THAT(queued(kTask), ElementsAre("1/0", "2/1"));
  EXPECT_FALSE(state->tasks.front().completed());

  // The card still showing the old revision: both versions are kept.
  run(state->_toggleTask(shown));
  EXPECT_EQ(state->taskMessage, "Task was not changed: A newer local task edit exists; both versions were kept.");
  EXPECT_FALSE(stored(kTask)->completed());
  // The refused version is kept as a row of its own, which is what the message means by both
  // versions.
  EXPECT_THAT(queryTexts(storePath(), "SELECT COUNT(*) FROM task_local_conflicts"), ElementsAre("1"));
}

TEST_F(TaskActionsTest, DeletingAsksFirstAndLeavesATombstone) {
  seed([](LocalNoteRepository& repo) { repo.saveTask(kTask, "note-1", "Buy \"good\" milk", std::nullopt, false, 0); });
  start();
  const LocalTask shown = state->tasks.front();
  // The first deletion is declined and the second confirmed, so both outcomes run on the same
  // task.
  dialogs.confirmAnswers = {false, true};
  run(state->_deleteTask(shown));
  ASSERT_EQ(dialogs.confirmed.size(), 1u);
  EXPECT_EQ(dialogs.confirmed[0].title, "Delete task?");
  // The title goes into the question as it is, so its own quotation marks stand unescaped inside
  // the outer ones.
  EXPECT_EQ(dialogs.confirmed[0].text,
            "Delete \"Buy \"good\" milk\"? The task will disappear here and sync to your other devices. Its source "
            "memo stays saved.");
  EXPECT_EQ(dialogs.confirmed[0].confirmLabel, "Delete task");
  // Declining leaves no message and keeps the task in the list.
  EXPECT_EQ(state->taskMessage, std::nullopt);
  EXPECT_EQ(state->tasks.size(), 1u);

  run(state->_deleteTask(shown));
  EXPECT_EQ(state->taskMessage, "Task deleted on this device. Waiting to sync.");
  EXPECT_THAT(state->tasks, IsEmpty());
  // The task leaves the list but its id stays behind as a tombstone, the record that it was
  // deleted.
  EXPECT_THAT(queryTexts(storePath(), "SELECT task_id FROM task_tombstones"), ElementsAre(kTask));

  // Deleting it again fails with the store's own text after the prefix.
  dialogs.confirmAnswers = {true};
  // Uses the old copy, as a card would that has not been redrawn since the deletion.
  run(state->_deleteTask(shown));
  ASSERT_TRUE(state->taskMessage);
  EXPECT_THAT(*state->taskMessage, ::testing::StartsWith("Task was not deleted: "));
  // The reason after the prefix is the store's own wording, so the test only asks that there is
  // one.
  EXPECT_GT(state->taskMessage->size(), std::string("Task was not deleted: ").size());
}

// A task deleted here after the other device changed it: the server's newer
// version waits beside the tombstone.
class DeletedTaskChangeReviewTest : public TaskActionsTest {
 protected:
  // The base set-up has to come first because the seeded task belongs to its memo note-1. The
  // remote version differs in title, due date, flag and revision, so each of these can be told
  // apart in the review.
  void SetUp() override {
    TaskActionsTest::SetUp();
    seed([this](LocalNoteRepository& repo) {
      testing::seedManagerDeletedTaskChange(
          repo, storePath(), kTask, "note-1", "Buy milk",
          LocalTask(kTask, "note-1", "Buy milk and bread", kMarch1 + kDay, true, 3, kMarch1 + 5));
    });
    start();
    ASSERT_EQ(state->deletedTaskChanges.size(), 1u);
  }
};

TEST_F(DeletedTaskChangeReviewTest, TheReviewDescribesBothVersionsAndDecideLaterChangesNothing) {
  // An empty answer is the value of the "Decide later" button.
  dialogs.reviewAnswers = {std::nullopt};
  run(state->_reviewDeletedTaskChange(state->deletedTaskChanges.front()));
  ASSERT_EQ(dialogs.reviews.size(), 1u);
  const ManagerReview& asked = dialogs.reviews[0];
  EXPECT_EQ(asked.title, "Task changed after you deleted it");
  EXPECT_EQ(asked.width, 480);
  // The paragraphs flagged true are the headings over each version. The deleted version reads
  // "Open · No due date" and the remote one shows its flag and date.
  EXPECT_THAT(asked.paragraphs,
              ElementsAre(ManagerReviewParagraph{"Another device changed this task before your deletion was sent. "
                                                 "Choose which outcome to keep."},
                          ManagerReviewParagraph{"You deleted", true},
                          ManagerReviewParagraph{"Buy milk\nOpen · No due date"},
                          ManagerReviewParagraph{"Other device now has", true},
                          ManagerReviewParagraph{"Buy milk and bread\nCompleted · Due " + formatMediumDate(kMarch1 + kDay)}));
  // The answer values answer one question, whether the deletion stands: "true" deletes, "false"
  // keeps the other version, and no value decides nothing.
  EXPECT_THAT(asked.buttons, ElementsAre(ManagerReviewButton{"Decide later", std::nullopt},
                                         ManagerReviewButton{"Keep other version", "false"},
                                         ManagerReviewButton{"Delete anyway", "true", true}));
  EXPECT_EQ(state->taskMessage, std::nullopt);
  // The change stays listed and the tombstone stays stored, so the same review can be opened again
  // later.
  EXPECT_EQ(state->deletedTaskChanges.size(), 1u);
  EXPECT_THAT(queryTexts(storePath(), "SELECT task_id FROM task_tombstones"), ElementsAre(kTask));
}

TEST_F(DeletedTaskChangeReviewTest, KeepingTheDeletionOrTheOtherVersion) {
  struct Branch {
    std::string answer;
    std::string message;
    std::vector<std::string> tombstones;
    std::vector<std::string> listed;
  };
  // Keeping the deletion leaves the tombstone and an empty list. Keeping the other version removes
  // the tombstone and lists the task under the remote title.
  const std::vector<Branch> branches = {
      {"true", "Deletion confirmed. Waiting to sync.", {kTask}, {}},
      {"false", "Kept the other device's version of the task.", {}, {"Buy milk and bread"}},
  };
  const std::filesystem::path original = storePath().string() + ".original";
  {
    // VACUUM INTO writes the whole database into one new file, including pages that may still be
    // in a write-ahead log, which a plain file copy could miss.
    sql::Database db = testing_store::rawDb(storePath());
    db.prepare("VACUUM INTO ?").bind(1, original.string()).run();
  }
  for (const Branch& branch : branches) {
    SCOPED_TRACE(branch.answer);
    // Deciding settles the change, so each branch starts from the saved copy. Otherwise the second
    // one would find nothing to review.
    std::filesystem::copy_file(original, storePath(), std::filesystem::copy_options::overwrite_existing);
    // The new state loads the restored store; the one from the previous branch would still hold
    // its own lists.
    start();
    dialogs.reviewAnswers = {branch.answer};
    run(state->_reviewDeletedTaskChange(state->deletedTaskChanges.front()));
    EXPECT_EQ(state->taskMessage, branch.message);
    EXPECT_THAT(state->deletedTaskChanges, IsEmpty());
    EXPECT_EQ(queryTexts(storePath(), "SELECT task_id FROM task_tombstones"), branch.tombstones);
    EXPECT_EQ(titlesOf(state->tasks), branch.listed);
  }
}

// A stale edit kept aside, whose task was deleted afterwards.
class DeletedTaskEditReviewTest : public TaskActionsTest {
 protected:
  // Here the state is started after the seeding, so its first load already lists the saved edit.
  void SetUp() override {
    TaskActionsTest::SetUp();
    seed([](LocalNoteRepository& repo) {
      testing::seedManagerDeletedTaskEdit(repo, kTask, "note-1", "Buy milk", "Buy rice milk", kMarch1 + kDay);
    });
    start();
    ASSERT_EQ(state->deletedTaskEdits.size(), 1u);
  }
};

TEST_F(DeletedTaskEditReviewTest, RestoringCreatesANewTaskAndThenOnlyCloseIsOffered) {
  dialogs.reviewAnswers = {"true"};
  run(state->_reviewDeletedTaskEdit(state->deletedTaskEdits.front()));
  const ManagerReview& asked = dialogs.reviews.at(0);
  EXPECT_EQ(asked.title, "Review saved task edit");
  // The saved edit is shown, not the original: its title is "Buy rice milk", where the deleted
  // task was "Buy milk".
  EXPECT_THAT(asked.paragraphs,
              ElementsAre(ManagerReviewParagraph{"The original task was deleted. This saved edit remains available."},
                          ManagerReviewParagraph{"Buy rice milk\nCompleted\nDue " + formatMediumDate(kMarch1 + kDay)},
                          ManagerReviewParagraph{"Restore as new creates a separate task linked to the same memo. "
                                                 "The original deletion remains recorded."}));
  // The answers are plain text: "true" restores the edit and "false" only closes the review.
  EXPECT_THAT(asked.buttons, ElementsAre(ManagerReviewButton{"Close", "false"},
                                         ManagerReviewButton{"Restore as new task", "true", true}));
  EXPECT_EQ(state->taskMessage, "Edit restored as a new task on this device. Waiting to sync.");
  EXPECT_THAT(titlesOf(state->tasks), ElementsAre("Buy rice milk"));
  // The restored task gets a new id, because the old one remains recorded as deleted.
  EXPECT_NE(state->tasks.front().taskId(), kTask);

  // Already restored: the review offers only Close, and closing says nothing.
  ASSERT_EQ(state->deletedTaskEdits.size(), 1u);
  // Restoring marks the saved edit but keeps it in the list. The flag is what takes the restore
  // button away, so one edit cannot be restored twice through the review.
  ASSERT_TRUE(state->deletedTaskEdits.front().restored);
  state->taskMessage.reset();
  dialogs.reviewAnswers = {"false"};
  run(state->_reviewDeletedTaskEdit(state->deletedTaskEdits.front()));
  const ManagerReview& again = dialogs.reviews.at(1);
  EXPECT_THAT(again.buttons, ElementsAre(ManagerReviewButton{"Close", "false"}));
  EXPECT_EQ(again.paragraphs.back().text,
            "This edit was restored as a new task. The original deletion remains recorded.");
  EXPECT_EQ(state->taskMessage, std::nullopt);
  // Still the one task from the first restore: closing the review added nothing.
  EXPECT_EQ(state->tasks.size(), 1u);
}

TEST_F(DeletedTaskEditReviewTest, ARestoreTheStoreRefusesEndsInItsMessage) {
  // Removes the memo directly in the database after the state has loaded, so the saved edit is
  // still listed and the refusal has to come from the store during the restore.
  testing_store::rawDb(storePath()).exec("DELETE FROM notes WHERE id = 'note-1'");
  dialogs.reviewAnswers = {"true"};
  run(state->_reviewDeletedTaskEdit(state->deletedTaskEdits.front()));
  // The Manager's prefix is followed by the store's error text, which names the step the user has
  // to take first.
  EXPECT_EQ(state->taskMessage,
            "Task edit was not restored: Bad state: Restore the source memo before restoring this task");
}

}  // namespace
}  // namespace corvadel::manager
