// The sync conflict review: the dialog's model for each kind of conflict,
// the review and merge flows on a real store holding conflicts made by the
// store's own sync operations, and the dialog on the test display.
#include "app/manager/manager_conflict_review.h"

#include <gtest/gtest.h>

#include "app/editor/editable_text.h"
#include "app/manager/manager_dialog_host.h"
#include "app/manager/manager_screen_state.h"
#include "app/manager/production_home_state.h"
#include "app/theme/bundled_fonts.h"
#include "core/store/local_repository.h"
#include "core/support/utf16.h"
#include "platform/glib_executor.h"
#include "testing/app/manager_data_dir_env.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/app/manager_sync_fixture.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/sync_store_test_helpers.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace testing_store;
namespace fs = std::filesystem;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;

// Checks the conflict review at three levels: the pure model, the flows that act on an answer, and
// the real GTK dialog. The flow tests put a conflict into a store on disk, start a home state on
// it, script the dialog answers and then compare the state's message and lists with what a freshly
// opened store holds. The on-screen tests show the dialog over a window of known size, press a
// button and wait for the coroutine's answer. Order matters in the flows: the store must hold its
// conflict before the state starts, and the answers must be scripted before the review runs.
SyncConflictVersion version(const std::string& title, const std::string& text,
                            std::vector<std::string> attachments = {}) {
  // One paragraph per line.
  return {title, app::plainTextDocument(text::toUtf16(text)), LocalNoteMetadata::defaultValue(),
          std::move(attachments)};
}

// ---- The dialog's model

TEST(SyncConflictReviewDialogModel, SaysWhatHappenedAndOffersWhatTheConflictAllows) {
  // Leaves out `key` and `filled`, which the loop below checks on the last button alone.
  struct Button {
    std::string label;
    std::optional<std::string> answer;
    bool enabled;
    bool operator==(const Button&) const = default;
  };
  struct Case {
    const char* name;
    SyncConflictReview review;
    std::string situation;
    std::string acceptedHeading;
    std::optional<std::string> acceptedTitle;
    std::string acceptedText;
    std::string hint;
    std::vector<Button> buttons;
  };
  // Expected only where a merge is offered. The rows without a merge button expect the keep-both
  // hint, or the restore hint after a purge.
  const std::string mergeHint =
      "Merge paragraphs lets you choose each changed paragraph in one note. Keep both creates a separate local "
      "note instead.";
  const std::string keepHint = "Keep both creates a separate local note. Sync now later to upload that copy.";
  // The first and fourth rows both lack an accepted version and differ in the purge flag: a purge
  // still lets the user restore the note, while a version that is merely not loaded disables Keep
  // both. The last row differs from the second in having an attachment on one side only, which is
  // enough to withdraw the merge. The second row's empty server title shows as "Untitled note".
  const std::vector<Case> cases = {
      {"server purged",
       {"c", "n", true, version("Mine", "Local text"), std::nullopt, true, 2},
       "The server permanently removed the original note. Your local edit was kept.",
       "Server outcome",
       std::nullopt,
       "The original note was purged.",
       "Restore as new keeps your local content under a new note ID. Sync later to upload it.",
       {{"Cancel", std::nullopt, true}, {"Restore as new", "keepBoth", true}}},
      {"own change queued",
       {"c", "n", true, version("Mine", "Local text"), version("", "Server text"), false, 2},
       "Your local edit and the server edit were both kept.",
       "Version to keep on the original note",
       "Untitled note",
       "Server text",
       mergeHint,
       {{"Cancel", std::nullopt, true}, {"Merge paragraphs", "merge", true}, {"Keep both", "keepBoth", true}}},
      {"another device's edit",
       {"c", "n", false, version("Theirs", "Their text"), version("Mine", "Local text"), false, 2},
       "Another device submitted an edit after the server note changed.",
       "Version to keep on the original note",
       "Mine",
       "Local text",
       keepHint,
       {{"Cancel", std::nullopt, true}, {"Keep both", "keepBoth", true}}},
      {"accepted version absent",
       {"c", "n", true, version("Mine", "Local text"), std::nullopt, false, 2},
       "Your local edit and the server edit were both kept.",
       "Version to keep on the original note",
       std::nullopt,
       "Sync again to load the complete server version.",
       keepHint,
       {{"Cancel", std::nullopt, true}, {"Keep both", "keepBoth", false}}},
      {"cannot merge: the files differ",
       {"c", "n", true, version("Mine", "Local text", {serverId(1)}), version("Server", "Server text"), false, 2},
       "Your local edit and the server edit were both kept.",
       "Version to keep on the original note",
       "Server",
       "Server text",
       keepHint,
       {{"Cancel", std::nullopt, true}, {"Keep both", "keepBoth", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncConflictReviewDialog dialog = syncConflictReviewDialog(c.review);
    EXPECT_EQ(dialog.title, "Review sync conflict");
    EXPECT_EQ(dialog.situation, c.situation);
    EXPECT_EQ(dialog.refusedHeading, "Version to keep as a new note");
    // Comparing with the raw title works because each row has a refused title that is not empty;
    // the empty one is checked after the loop.
    EXPECT_EQ(dialog.refusedTitle, c.review.refusedVersion.title);
    EXPECT_EQ(dialog.refusedText, app::plainText(c.review.refusedVersion.document));
    EXPECT_EQ(dialog.acceptedHeading, c.acceptedHeading);
    EXPECT_EQ(dialog.acceptedTitle, c.acceptedTitle);
    EXPECT_EQ(dialog.acceptedText, c.acceptedText);
    EXPECT_EQ(dialog.hint, c.hint);
    std::vector<Button> buttons;
    for (const ConflictReviewButton& b : dialog.buttons) buttons.push_back({b.label, b.answer, b.enabled});
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_TRUE(dialog.buttons.back().filled);
    // The key stays "keep-both" even when the label reads "Restore as new", so the widget name
    // does not depend on the kind of conflict.
    EXPECT_EQ(dialog.buttons.back().key, "keep-both");
  }
  // An empty refused title reads as untitled too.
  EXPECT_EQ(syncConflictReviewDialog({"c", "n", true, version("", "x"), std::nullopt, true, 2}).refusedTitle,
            "Untitled note");
}

// The width rule changes between 600 and 599: 600 still gives 520, while 599 gives 599 - 80 = 519.
// The heights are 45 % of the second argument, for example 720 * 0.45 = 324.
TEST(SyncConflictReviewDialogModel, ContentIs520WideOrTheWindowLess80BelowSixHundred) {
  EXPECT_EQ(conflictReviewContentSize(1280, 720), (ConflictReviewContentSize{520, 324}));
  EXPECT_EQ(conflictReviewContentSize(600, 1000), (ConflictReviewContentSize{520, 450}));
  EXPECT_EQ(conflictReviewContentSize(599, 400), (ConflictReviewContentSize{519, 180}));
  EXPECT_EQ(conflictReviewContentSize(590, 600), (ConflictReviewContentSize{510, 270}));
}

// ---- The flows on a real store

// A bound store with note "n" ("Title", "Base") synced at server revision 1.
class ConflictReviewFlows : public corvadel::testing::ManagerSyncFixture {
 public:
  // Also called by hand in the middle of a test after the data directory was deleted, so it has to
  // build everything from nothing. Acknowledging at the end leaves the note synced, so the next
  // queued change is the edit a test makes itself.
  void SetUp() override {
    ManagerSyncFixture::SetUp();
    fs::create_directories(dataDir);
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n", "Title", "Base"));
    acknowledgeAll(repo);
  }

  // Opens the database anew on each call. Checks made through it see what was stored rather than
  // what the home state remembers, and writes made through it act like those of another window.
  LocalNoteRepository open() { return LocalNoteRepository::open(dataDir / "notes.db"); }

  // Reloads the note first to pass on its current revision and time, so the save builds on what is
  // stored. The title stays "Title", which is why a merge plan later reports that as the local
  // title. The note "n" must exist, as the load result is used unchecked.
  void saveText(const std::string& text, const std::string& blockId = "b1") {
    LocalNoteRepository repo = open();
    const LocalNote stored = *repo.load("n");
    repo.save(LocalNote("n", "Title", textDocument(text, blockId), stored.revision(), stored.updatedAt()));
  }
  // This device's edit "Mine" refused as "c-1", with the server's newer
  // version ("Theirs", `serverText` in block `serverBlock`) downloaded.
  void ownConflictWithServerVersion(const std::string& serverText = "Server text",
                                    const std::string& serverBlock = "b1") {
    saveText("Mine");
    LocalNoteRepository repo = open();
    // The queued change is dereferenced unchecked; the save just above is what puts it there.
    repo.retainSyncConflict(*repo.nextSyncMutation(), "c-1", 2);
    Json server = serverNote("n", 2, "Theirs", serverText);
    // Replaces the document so that the test picks the block id. With "b1" the server's paragraph
    // has the same id as the local edit's paragraph; with "s1" the ids differ.
    server["document"] = documentJson(serverText, serverBlock);
    repo.applySyncPage({change("note", server)}, "v1.page", {});
    // The conflict record names the server's note as its candidate, yet the version offered as
    // refused stays the "Mine" retained above, as the keep-both test shows.
    repo.applySyncPage({change("conflict", Json{{"conflict_id", "c-1"}, {"note_id", "n"}, {"candidate", server}})},
                       "v1.page2", {});
  }
  // Retains the edit, delivers the conflict and only then the tombstone at revision 3, so the
  // purge reaches a note that already has a conflict. The local text "Mine" has to survive it.
  void purgedOriginal() {
    saveText("Mine");
    LocalNoteRepository repo = open();
    repo.retainSyncConflict(*repo.nextSyncMutation(), "c-1", 2);
    repo.applySyncPage({change("conflict", Json{{"conflict_id", "c-1"}, {"note_id", "n"},
                                                {"candidate", serverNote("n", 2)}})},
                       "v1.page", {});
    repo.applySyncPage({change("tombstone", tombstone("n", 3))}, "v1.page2", {});
  }

  // The services point at members of the fixture, so the state must not outlive the test. The
  // check on the conflict count lets the tests take the first conflict directly.
  std::unique_ptr<ProductionHomeState> started() {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.secrets = &secrets;
    services.dialogs = &dialogs;
    services.updatePageSyncEvidence = [this] { ++pageUpdates; };
    auto state = std::make_unique<ProductionHomeState>(std::move(services));
    start(*state);
    EXPECT_EQ(state->syncConflicts.size(), 1u);
    return state;
  }
  // Counts rows in the queue table itself, so a test can tell that a note is really waiting for
  // upload and not just shown that way.
  std::int64_t queuedFor(const std::string& noteId) {
    return queryInt(dataDir / "notes.db", "SELECT COUNT(*) FROM sync_outbox WHERE note_id = '" + noteId + "'");
  }

  // Takes the scripted answers and records each model it was asked to show, so tests can check
  // both what was offered and how often.
  corvadel::testing::ManagerScriptedDialogs dialogs;
  int pageUpdates = 0;
};

TEST_F(ConflictReviewFlows, KeepingBothSavesTheCopyAndClearsTheConflictAtTheRefresh) {
  ownConflictWithServerVersion();
  auto state = started();
  dialogs.conflictReviewAnswers = {"keepBoth"};
  run(state->_reviewSyncConflict(state->syncConflicts.at(0)));
  EXPECT_EQ(state->syncMessage, "Both versions are saved locally. Choose Sync now to upload the new conflict copy.");
  EXPECT_TRUE(state->syncConflicts.empty());
  EXPECT_FALSE(state->busyConflictId);
  EXPECT_EQ(pageUpdates, 1);
  ASSERT_EQ(state->notes.size(), 2u);
  // The copy gets a new id that the test cannot know in advance, so it is found as the note that
  // is not "n".
  const auto copy = std::find_if(state->notes.begin(), state->notes.end(), [](const ManagerNote& n) { return n.id() != "n"; });
  ASSERT_NE(copy, state->notes.end());
  EXPECT_EQ(open().load(copy->id())->document(), textDocument("Mine"));
  EXPECT_EQ(copy->plainText(), "Mine");
  EXPECT_EQ(queuedFor(copy->id()), 1);
  EXPECT_EQ(state->syncStatuses.at(copy->id()), NoteSyncStatus::waitingToSync);
  ASSERT_EQ(dialogs.conflictReviews.size(), 1u);
  EXPECT_EQ(dialogs.conflictReviews[0].buttons.size(), 3u);
}

TEST_F(ConflictReviewFlows, APurgedOriginalIsRestoredAsANewNote) {
  purgedOriginal();
  auto state = started();
  dialogs.conflictReviewAnswers = {"keepBoth"};
  run(state->_reviewSyncConflict(state->syncConflicts.at(0)));
  ASSERT_EQ(dialogs.conflictReviews.size(), 1u);
  const SyncConflictReviewDialog& asked = dialogs.conflictReviews[0];
  EXPECT_EQ(asked.acceptedHeading, "Server outcome");
  EXPECT_EQ(asked.buttons.back().label, "Restore as new");
  EXPECT_TRUE(asked.buttons.back().enabled);
  EXPECT_EQ(state->syncMessage, "Your local edit is saved as a new note. Choose Sync now to upload it.");
  EXPECT_TRUE(state->syncConflicts.empty());
  // One note rather than two, as the purged original is gone and only the restored copy is left.
  ASSERT_EQ(state->notes.size(), 1u);
  // The restored note must not reuse the purged note's id.
  EXPECT_NE(state->notes[0].id(), "n");
  EXPECT_EQ(open().load(state->notes[0].id())->document(), textDocument("Mine"));
  EXPECT_EQ(state->notes[0].plainText(), "Mine");
}

TEST_F(ConflictReviewFlows, ASecondReviewWhileOneIsKeptDoesNothing) {
  ownConflictWithServerVersion();
  auto state = started();
  const SyncConflictReview review = state->syncConflicts.at(0);
  dialogs.conflictReviewAnswers = {"keepBoth"};
  bool firstDone = false;
  // The coroutine gets its state through parameters, which are kept in its frame. Captures would
  // be lost, because the lambda object is a temporary that ends with this statement while the
  // coroutine is still suspended.
  spawn(executor, [](ProductionHomeState& home, SyncConflictReview r, bool* done) -> Task<void> {
    co_await home._reviewSyncConflict(std::move(r));
    *done = true;
  }(*state, review, &firstDone));
  // Runs the first review past its dialog and up to the point where the save is still pending,
  // which is when the conflict counts as busy.
  executor.runUntilIdle();
  ASSERT_EQ(state->busyConflictId, "c-1");
  EXPECT_EQ(state->syncMessage, "Keeping both versions…");
  // Returns without asking: the number of recorded reviews stays at one, although the conflict is
  // still in the caller's hands.
  run(state->_reviewSyncConflict(review));
  EXPECT_EQ(dialogs.conflictReviews.size(), 1u);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(firstDone);
  EXPECT_FALSE(state->busyConflictId);
  EXPECT_EQ(state->notes.size(), 2u);
}

TEST_F(ConflictReviewFlows, AConflictSettledMeanwhileIsNotChanged) {
  ownConflictWithServerVersion();
  auto state = started();
  // Settles the conflict behind the state's back. The state's list still holds it, so the review
  // below opens on an outdated entry and the store has to turn the answer down.
  open().keepBothSyncConflict("c-1");
  dialogs.conflictReviewAnswers = {"keepBoth"};
  run(state->_reviewSyncConflict(state->syncConflicts.at(0)));
  EXPECT_EQ(state->syncMessage, "Conflict was not changed. Sync again for complete versions, then retry.");
  EXPECT_FALSE(state->busyConflictId);
  EXPECT_EQ(pageUpdates, 0);
  // The two notes are the original and the copy made above; a third would mean that the outdated
  // answer had been applied as well.
  EXPECT_EQ(open().list().size(), 2u);
}

TEST_F(ConflictReviewFlows, CancellingTheReviewOrTheMergeDialogChangesNothing) {
  ownConflictWithServerVersion();
  auto state = started();
  const std::optional<std::string> before = state->syncMessage;
  // The first review is cancelled outright. The second chooses the merge and is cancelled in the
  // merge dialog, so exactly one merge plan is recorded.
  dialogs.conflictReviewAnswers = {std::nullopt, "merge"};
  dialogs.mergeSteps = {[](ConflictMergePlan&) -> Task<bool> { co_return false; }};
  run(state->_reviewSyncConflict(state->syncConflicts.at(0)));
  run(state->_reviewSyncConflict(state->syncConflicts.at(0)));
  EXPECT_EQ(dialogs.mergePlans.size(), 1u);
  EXPECT_EQ(state->syncMessage, before);
  EXPECT_EQ(state->syncConflicts.size(), 1u);
  EXPECT_EQ(open().listSyncConflicts().size(), 1u);
  EXPECT_FALSE(state->busyConflictId);
}

TEST_F(ConflictReviewFlows, AMergeStoresTheMergedDocumentUnderTheChosenTitle) {
  ownConflictWithServerVersion();
  auto state = started();
  dialogs.conflictReviewAnswers = {"merge"};
  dialogs.mergeSteps = {[](ConflictMergePlan& plan) -> Task<bool> {
    // Both sides changed the paragraph in block "b1", so the first choice decides between "Mine"
    // and "Server text". Text and title are chosen from opposite sides to show that the two
    // choices are independent.
    plan.choices.at(0).useLocal = true;
    plan.useLocalTitle = false;
    co_return true;
  }};
  run(state->_reviewSyncConflict(state->syncConflicts.at(0)));
  ASSERT_EQ(dialogs.mergePlans.size(), 1u);
  EXPECT_EQ(dialogs.mergePlans[0].localTitle, "Title");
  EXPECT_EQ(dialogs.mergePlans[0].serverTitle, "Theirs");
  EXPECT_EQ(state->syncMessage, "Merged note saved. It will upload on the next sync.");
  EXPECT_TRUE(state->syncConflicts.empty());
  EXPECT_FALSE(state->busyConflictId);
  EXPECT_EQ(pageUpdates, 1);
  const LocalNote merged = *open().load("n");
  EXPECT_EQ(merged.document(), textDocument("Mine"));
  EXPECT_EQ(merged.title(), "Theirs");
  // The merged note waits as a single queued change; the refused edit does not remain beside it.
  EXPECT_EQ(queuedFor("n"), 1);
}

TEST_F(ConflictReviewFlows, AMergeThatCannotBeSavedKeepsTheConflictAndTheNewerText) {
  struct Case {
    const char* name;
    std::string serverBlock;
    // What the user and the other windows do while the merge dialog is open.
    std::function<void(ConflictReviewFlows&, ConflictMergePlan&)> meanwhile;
    std::string storedText;
  };
  // In the first row each paragraph is dropped, so there is nothing to store. In the second
  // another save lands while the dialog is open, so the plan is out of date and the newer text
  // must win over the merge.
  const std::vector<Case> cases = {
      {"no paragraph kept", "s1",
       [](ConflictReviewFlows&, ConflictMergePlan& plan) {
         for (ParagraphChoice& choice : plan.choices) choice.keep = false;
       },
       "Mine"},
      {"a memo window saved the note", "b1",
       [](ConflictReviewFlows& test, ConflictMergePlan&) { test.saveText("Newer in a memo"); }, "Newer in a memo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ownConflictWithServerVersion("Server text", c.serverBlock);
    auto state = started();
    dialogs.conflictReviewAnswers = {"merge"};
    dialogs.mergeSteps = {[this, &c](ConflictMergePlan& plan) -> Task<bool> {
      c.meanwhile(*this, plan);
      // Confirms the merge in both cases, so the failure comes from saving it and not from a
      // cancelled dialog.
      co_return true;
    }};
    run(state->_reviewSyncConflict(state->syncConflicts.at(0)));
    EXPECT_EQ(state->syncMessage, "Merge was not saved. Sync again for complete versions, then retry.");
    EXPECT_FALSE(state->busyConflictId);
    EXPECT_EQ(open().listSyncConflicts().size(), 1u);
    EXPECT_EQ(open().load("n")->document(), textDocument(c.storedText));
    // Drops the state before its files are deleted, then builds a fresh store, so that the next
    // row does not start with the conflict this one left behind.
    state.reset();
    fs::remove_all(dataDir);
    SetUp();
  }
}

TEST(ConflictReviewFromTheNotices, TheReviewButtonOpensTheReviewOfItsConflictUnlessOneIsBusy) {
  platform::GlibExecutor executor(g_main_context_default());
  corvadel::testing::ManagerScriptedDialogs dialogs;
  ProductionHomeServices services;
  services.executor = &executor;
  services.dialogs = &dialogs;
  ProductionHomeState home(std::move(services));
  // Two conflicts, and the second is asked for first, so picking the front of the list instead of
  // matching the id would show "One" and fail.
  home.syncConflicts = {{"c-1", "n", true, version("One", "1"), version("S", "s"), false, 2},
                        {"c-2", "m", false, version("Two", "2"), version("T", "t"), false, 2}};
  ManagerScreenState screen(home, executor, {});
  dialogs.conflictReviewAnswers = {std::nullopt};
  screen.reviewConflict("c-2");
  ASSERT_TRUE(pumpUntil([&] { return dialogs.conflictReviews.size() == 1; }));
  EXPECT_EQ(dialogs.conflictReviews[0].refusedTitle, "Two");
  // Set by hand, so the busy state is tested without a save in progress.
  home.busyConflictId = "c-1";
  screen.reviewConflict("c-1");
  // A dialog that must not open gives no event to wait for, so the loop simply runs for a while
  // before the count is checked again.
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(dialogs.conflictReviews.size(), 1u);
}

// ---- The dialog on the test display

struct ConflictDialogWindowHost {
  explicit ConflictDialogWindowHost(int width, int height)
      : ready((corvadel::testing::ensureGtk(), theme::registerBundledFonts(), true)),
        tokens(theme::memoTokensSoftLight()),
        executor(g_main_context_default()),
        files(executor),
        dialogs(anchor, executor, files) {
    dialogs.setTokens(&tokens, 1.0);
    window.set_default_size(width, height);
    window.set_size_request(width, height);
    window.add(anchor);
    window.move(60, 60);
    window.show_all();
    // Waits for the exact size because the dialog reads its parent's size once, when it opens; a
    // window still being resized would give the wrong content size.
    EXPECT_TRUE(pumpUntil([&] {
      int w = 0, h = 0;
      window.get_size(w, h);
      return window.get_mapped() && w == width && h == height;
    }));
  }
  ~ConflictDialogWindowHost() { window.remove(); }
  // Throws when no dialog is found, because the function has to return a reference and gtest's
  // fatal assertions work only in functions returning void.
  Gtk::Dialog& shownDialog() {
    EXPECT_TRUE(pumpUntil([] { return !corvadel::testing::visibleWindowsNamed("conflict-review-dialog").empty(); }));
    auto* dialog = dynamic_cast<Gtk::Dialog*>(corvadel::testing::visibleWindowsNamed("conflict-review-dialog").back());
    if (!dialog) throw std::runtime_error("no review dialog");
    return *dialog;
  }

  // Must stay the first member. Members are initialised in the order of their declaration, and its
  // initialiser sets up GTK and the fonts before the window and the other widgets are constructed.
  bool ready;
  theme::MemoTokens tokens;
  platform::GlibExecutor executor;
  platform::GtkFileDialogs files;
  Gtk::Window window;
  Gtk::DrawingArea anchor;
  // Declared after the executor, the file dialogs and the anchor it is built from, and so
  // destroyed before them.
  GtkManagerDialogHost dialogs;
};

// A missing label yields a text with its name, so the failed comparison says which one was absent
// instead of crashing on null.
std::string labelText(Gtk::Widget& root, const std::string& name) {
  auto* label = dynamic_cast<Gtk::Label*>(corvadel::testing::findMappedWidget(root, name));
  return label ? std::string(label->get_text()) : "(missing " + name + ")";
}

TEST(ConflictReviewOnScreen, ANarrowWindowGivesTheContentItsWidthLess80AndTheButtonsAnswer) {
  // 590 is below 600, so the content is 590 - 80 = 510 wide, and 600 * 0.45 = 270 tall.
  ConflictDialogWindowHost host(590, 600);
  struct Case {
    const char* name;
    SyncConflictReview review;
    std::string pressed;  // the key of the button pressed
    std::optional<std::string> answer;
  };
  // Each row presses a different button. Only the first can merge; the second carries another
  // device's edit, and the third a purge, where the last button reads "Restore as new".
  const std::vector<Case> cases = {
      {"merge", {"c", "n", true, version("Grocery list", "Milk\nEggs"), version("Groceries", "Milk\nBread"), false, 2},
       "merge-paragraphs", "merge"},
      {"keep-both", {"c", "n", false, version("Theirs", "Their edit"), version("Mine", "Local"), false, 2},
       "keep-both", "keepBoth"},
      {"cancel", {"c", "n", true, version("Mine", "Local"), std::nullopt, true, 2}, "cancel", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer optional tells whether the dialog has answered, the inner one what it answered.
    // Cancel leaves the outer one set and the inner one empty.
    std::optional<std::optional<std::string>> answered;
    const SyncConflictReviewDialog model = syncConflictReviewDialog(c.review);
    spawn(host.executor, [](GtkManagerDialogHost& dialogs, SyncConflictReviewDialog m,
                            std::optional<std::optional<std::string>>* out) -> Task<void> {
      *out = co_await dialogs.reviewSyncConflict(std::move(m));
    }(host.dialogs, model, &answered));
    Gtk::Dialog& dialog = host.shownDialog();
    EXPECT_EQ(dialog.get_title(), "Review sync conflict");
    Gtk::Widget* content = corvadel::testing::findMappedWidget(dialog, "conflict-review-content");
    ASSERT_NE(content, nullptr);
    // GTK reports a width of 1 for a widget that has not been laid out yet, so the sizes below are
    // read only after that.
    ASSERT_TRUE(pumpUntil([&] { return content->get_allocated_width() > 1; }));
    EXPECT_EQ(content->get_allocated_width(), 510);
    EXPECT_EQ(content->get_allocated_height(), 270);
    EXPECT_EQ(labelText(dialog, "conflict-situation"), model.situation);
    EXPECT_EQ(labelText(dialog, "conflict-refused-heading"), "Version to keep as a new note");
    EXPECT_EQ(labelText(dialog, "conflict-refused-text"), model.refusedText);
    EXPECT_EQ(labelText(dialog, "conflict-accepted-heading"), model.acceptedHeading);
    EXPECT_EQ(labelText(dialog, "conflict-accepted-text"), model.acceptedText);
    EXPECT_EQ(labelText(dialog, "conflict-hint"), model.hint);
    // The merge button must be absent, not merely disabled, when the versions cannot be merged.
    EXPECT_EQ(corvadel::testing::findMappedWidget(dialog, "conflict-merge-paragraphs") != nullptr,
              c.review.canMerge());
    auto* keep = dynamic_cast<Gtk::Button*>(corvadel::testing::findMappedWidget(dialog, "conflict-keep-both"));
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->get_label(), c.review.serverPurged ? "Restore as new" : "Keep both");
    EXPECT_TRUE(keep->get_sensitive());
    // Gives the window time to finish drawing before its picture is taken.
    pumpFor(std::chrono::milliseconds(300));
    corvadel::testing::saveArtifact(corvadel::testing::captureWindow(dialog),
                                    corvadel::testing::artefactFolder("conflict-review"), std::string("review-") + c.name);
    auto* button = dynamic_cast<Gtk::Button*>(corvadel::testing::findMappedWidget(dialog, "conflict-" + c.pressed));
    ASSERT_NE(button, nullptr);
    button->clicked();
    ASSERT_TRUE(pumpUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(*answered, c.answer);
  }
}

TEST(ConflictReviewOnScreen, KeepBothIsDisabledUntilTheServerVersionIsKnown) {
  ConflictDialogWindowHost host(1000, 700);
  std::optional<std::optional<std::string>> answered;
  // No accepted version and no purge: the server's text exists but has not been loaded yet.
  const SyncConflictReview review{"c", "n", true, version("Mine", "Local"), std::nullopt, false, 2};
  spawn(host.executor, [](GtkManagerDialogHost& dialogs, SyncConflictReviewDialog model,
                          std::optional<std::optional<std::string>>* out) -> Task<void> {
    *out = co_await dialogs.reviewSyncConflict(std::move(model));
  }(host.dialogs, syncConflictReviewDialog(review), &answered));
  Gtk::Dialog& dialog = host.shownDialog();
  Gtk::Widget* content = corvadel::testing::findMappedWidget(dialog, "conflict-review-content");
  ASSERT_NE(content, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return content->get_allocated_width() > 1; }));
  EXPECT_EQ(content->get_allocated_width(), 520);
  // 700 * 0.45 = 315, while the width of 1000 is past the limit and gives the full 520.
  EXPECT_EQ(content->get_allocated_height(), 315);
  EXPECT_EQ(labelText(dialog, "conflict-accepted-text"), "Sync again to load the complete server version.");
  EXPECT_EQ(corvadel::testing::findMappedWidget(dialog, "conflict-merge-paragraphs"), nullptr);
  auto* keep = dynamic_cast<Gtk::Button*>(corvadel::testing::findMappedWidget(dialog, "conflict-keep-both"));
  ASSERT_NE(keep, nullptr);
  EXPECT_FALSE(keep->get_sensitive());
  pumpFor(std::chrono::milliseconds(300));
  corvadel::testing::saveArtifact(corvadel::testing::captureWindow(dialog),
                                  corvadel::testing::artefactFolder("conflict-review"), "review-server-unknown");
  // Cancel has to work even while Keep both is disabled, or the user could not leave the dialog by
  // a button.
  dynamic_cast<Gtk::Button*>(corvadel::testing::findMappedWidget(dialog, "conflict-cancel"))->clicked();
  ASSERT_TRUE(pumpUntil([&] { return answered.has_value(); }));
  // Compares the inner value, as the wait above has already shown that an answer arrived.
  EXPECT_EQ(*answered, std::nullopt);
}

}  // namespace
}  // namespace corvadel::manager
