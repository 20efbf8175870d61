/*
 * Tests what becomes of a draft whose note was saved again: first the editor's handling of each
 * decision, then the review page itself on screen. The first group passes decisions straight to
 * the editor, without the page, and compares the stored note, the draft file and the status
 * message. The on-screen group presses real buttons and pumps the main loop until the expected
 * widgets appear or vanish. Both rest on ConflictingDraft, whose pops counter tells whether the
 * editor asked to leave. The common rule is that the draft file goes only when a decision has been
 * carried out.
 */
#include "app/editor/recovered_draft_review.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/editor/editable_text.h"
#include "app/editor/note_editor.h"
#include "app/editor/note_editor_page.h"
#include "core/store/conflict_merge_plan.h"
#include "testing/app/note_editor_test_host.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_probe.h"

namespace corvadel::app {
namespace {

using testing::NoteEditorTestHost;

// Block ids are given by the caller because the merge matches paragraphs by them: the fixture uses
// "b1" for differing text and "b2" for equal text.
NoteDocument paragraphs(std::initializer_list<std::pair<const char*, const char*>> blocks) {
  std::vector<NoteBlock> list;
  for (const auto& [id, text] : blocks) list.emplace_back(id, NoteBlockKind::paragraph, std::vector{NoteRun(text)});
  return NoteDocument(std::move(list));
}

NoteDocument paragraph(const char* text) { return paragraphs({{"b1", text}}); }

// A note saved twice in a real store, and a draft written against its first
// revision: the editor opens read-only with that draft.
struct ConflictingDraft {
  // base is the revision the draft claims to be written against; the store itself reaches revision
  // 2. With noteExists false nothing is stored, and first and saved stay empty.
  explicit ConflictingDraft(std::string draftTitle = "Plan", std::int64_t base = 1, bool noteExists = true)
      : draft("n1", base, std::move(draftTitle), paragraphs({{"b1", "Draft line"}, {"b2", "Shared"}})) {
    if (noteExists) {
      // The second save carries the revision and time returned by the first, so the store accepts
      // it as a successor and not as a rival.
      first = host.store(LocalNote("n1", "Saved title", paragraph("First")));
      LocalNote second(first->id(), "Saved title", paragraphs({{"b1", "Saved line"}, {"b2", "Shared"}}),
                       first->revision(), first->updatedAt());
      saved = host.store(second);
    }
    // The journal file is what draftKept() looks for, so it has to exist before a test can show
    // that it was kept or removed.
    host.journal.write(draft);
  }

  // shown is the version the editor starts from, which may be older than the stored one or absent.
  // popPage captures this, so the fixture must outlive the editor.
  std::unique_ptr<NoteEditorState> open(std::optional<LocalNote> shown) {
    NoteEditorParams params = host.params();
    params.note = std::move(shown);
    params.draft = draft;
    params.popPage = [this] { ++pops; };
    return host.open(std::move(params));
  }
  std::unique_ptr<NoteEditorState> open() { return open(saved); }

  bool draftKept() const { return host.draftFileExists("n1"); }
  // Skips the review page. loaded stands for the saved note as the review showed it, against which
  // the editor checks the store.
  void decide(NoteEditorState& editor, RecoveredDraftDecision decision, std::optional<LocalNote> loaded) {
    runGlibUntilComplete(editor.applyRecoveredDraftDecision(std::move(decision), std::move(loaded)));
  }

  NoteEditorTestHost host;
  PendingLocalDraft draft;
  std::optional<LocalNote> first;
  std::optional<LocalNote> saved;
  int pops = 0;
};

const RecoveredDraftDecision kKeepBoth{RecoveredDraftChoice::keepBoth, {}, {}};
const RecoveredDraftDecision kUseDraft{RecoveredDraftChoice::useDraft, {}, {}};

// A copy's id is made of the note id, the draft's base revision and a slot number:
// "n1-recovered-1-0" is slot 0 for a draft on revision 1. The cases cover a free slot, reuse of an
// equal copy, moving on to the next slot, and two refusals.
TEST(RecoveredDraftKeepBoth, FindsItsSlotOrSaysWhyNot) {
  enum class Before { nothing, sameCopyInSlot0, otherNoteInSlot0, everySlotTaken, savedAtDraftRevision };
  struct Case {
    const char* name;
    const char* draftTitle;
    Before before;
    const char* copyAt;  // nullptr: no copy is made
    const char* copyTitle;
    const char* message;
  };
  const Case cases[] = {
      {"a titled draft", "Plan", Before::nothing, "n1-recovered-1-0", "Plan (recovered copy)", nullptr},
      {"an untitled draft", "", Before::nothing, "n1-recovered-1-0", "Recovered copy", nullptr},
      {"the copy exists from before", "Plan", Before::sameCopyInSlot0, "n1-recovered-1-0", "Plan (recovered copy)",
       nullptr},
      {"slot 0 holds something else", "Plan", Before::otherNoteInSlot0, "n1-recovered-1-1", "Plan (recovered copy)",
       nullptr},
      {"every slot is taken", "Plan", Before::everySlotTaken, nullptr, nullptr,
       "Keep both failed. Recovery file retained: Bad state: No recovered-copy slot is available"},
      {"the saved note is at the draft's revision", "Plan", Before::savedAtDraftRevision, nullptr, nullptr,
       "Keep both failed. Recovery file retained: Bad state: The saved note changed; reopen and review again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A draft against revision 2, shown over the stale first revision, is
    // one the store already holds at its base.
    ConflictingDraft fixture(c.draftTitle, c.before == Before::savedAtDraftRevision ? 2 : 1);
    // Equal to the copy that keepBoth() would make of the titled draft, so storing it beforehand
    // imitates an earlier attempt that got this far.
    const LocalNote copy0("n1-recovered-1-0", std::string(c.draftTitle) + " (recovered copy)",
                          fixture.draft.document());
    if (c.before == Before::sameCopyInSlot0) fixture.host.store(copy0);
    // Id and title match the expected copy and only the document differs, so the content must be
    // what rules the slot out.
    if (c.before == Before::otherNoteInSlot0) fixture.host.store(LocalNote(copy0.id(), copy0.title(), paragraph("x")));
    if (c.before == Before::everySlotTaken) {
      // Fills slots 0 to 99, the whole range searched. The check for slot 100 further down shows
      // that the search does not run past it.
      for (int slot = 0; slot < 100; ++slot) {
        fixture.host.store(LocalNote("n1-recovered-1-" + std::to_string(slot), "Other", paragraph("x")));
      }
    }
    // The editor is given revision 1 while the draft names revision 2, so it still sees a
    // conflict, although the store is already at the draft's base.
    auto editor = c.before == Before::savedAtDraftRevision ? fixture.open(fixture.first) : fixture.open();
    // Without a conflict the editor would not be in the state that keepBoth() is meant for, and
    // the checks below would prove nothing.
    ASSERT_TRUE(editor->draftConflict());
    runGlibUntilComplete(editor->keepBoth());

    EXPECT_EQ(fixture.host.stored("n1"), fixture.saved) << "keeping both never changes the saved note";
    EXPECT_FALSE(editor->saving());
    if (c.copyAt) {
      std::optional<LocalNote> made = fixture.host.stored(c.copyAt);
      ASSERT_TRUE(made);
      EXPECT_EQ(made->title(), c.copyTitle);
      EXPECT_EQ(made->document(), fixture.draft.document());
      // For the copy that existed before, revision 1 means it was reused as it stood and not saved
      // over.
      EXPECT_EQ(made->revision(), 1) << "one copy, never a second save";
      // An equal copy in slot 0 must end the search, so slot 1 stays free.
      if (c.before == Before::sameCopyInSlot0) {
        EXPECT_FALSE(fixture.host.stored("n1-recovered-1-1"));
      }
      EXPECT_FALSE(fixture.draftKept());
      EXPECT_EQ(fixture.pops, 1);
      EXPECT_FALSE(editor->statusMessage());
    } else {
      EXPECT_EQ(editor->statusMessage(), c.message);
      // A refusal leaves everything needed for another try: the file is kept, the page stays and
      // the editor remains read-only.
      EXPECT_TRUE(fixture.draftKept());
      EXPECT_EQ(fixture.pops, 0);
      EXPECT_TRUE(editor->readOnly());
      EXPECT_FALSE(fixture.host.stored("n1-recovered-1-100"));
    }
  }
}

TEST(RecoveredDraftReplace, StoresTheDraftOrAMergeAtTheRevisionSeenInTheReview) {
  ConflictingDraft fixture;
  auto editor = fixture.open();
  // saved is at revision 2 and the store still agrees, so the replacement is allowed.
  fixture.decide(*editor, kUseDraft, fixture.saved);
  std::optional<LocalNote> stored = fixture.host.stored("n1");
  ASSERT_TRUE(stored);
  // One above the revision the review showed: 2 becomes 3. The draft's own base of 1 plays no part
  // in the number.
  EXPECT_EQ(stored->revision(), 3);
  EXPECT_EQ(stored->title(), "Plan");
  EXPECT_EQ(stored->document(), fixture.draft.document());
  EXPECT_FALSE(fixture.draftKept());
  EXPECT_EQ(fixture.pops, 1);

  ConflictingDraft merging;
  auto merger = merging.open();
  // Title and document differ from both the draft and the saved note, so the stored values can
  // only have come from the decision.
  merging.decide(*merger, {RecoveredDraftChoice::merge, "Merged", paragraph("Both")}, merging.saved);
  stored = merging.host.stored("n1");
  EXPECT_EQ(stored->title(), "Merged");
  EXPECT_EQ(stored->document(), paragraph("Both"));
  EXPECT_FALSE(merging.draftKept());
}

TEST(RecoveredDraftReplace, ASaveMadeDuringTheReviewIsNeverOverwritten) {
  ConflictingDraft fixture;
  auto editor = fixture.open();
  // Another window saves while the review is open.
  LocalNote meanwhile = fixture.host.store(LocalNote("n1", "Elsewhere", paragraph("Newest"), fixture.saved->revision(),
                                                     fixture.saved->updatedAt()));
  // The other window's save moved the store to revision 3, while both decisions still carry the
  // note at revision 2. They run on the same editor, so the first refusal must leave it able to
  // take the second.
  for (const RecoveredDraftDecision& decision :
       {kUseDraft, RecoveredDraftDecision{RecoveredDraftChoice::merge, "Merged", paragraph("Both")}}) {
    fixture.decide(*editor, decision, fixture.saved);
    EXPECT_EQ(editor->statusMessage(),
              "The memo was saved again during the review. Nothing was overwritten; review again.");
    EXPECT_EQ(fixture.host.stored("n1"), meanwhile);
    EXPECT_TRUE(fixture.draftKept());
    // Compares the content as well, since a file that merely exists could have been rewritten.
    EXPECT_EQ(fixture.host.journal.read("n1"), fixture.draft);
    EXPECT_FALSE(editor->saving());
    EXPECT_TRUE(editor->readOnly());
  }
  // Checked once after both attempts: neither may leave the page.
  EXPECT_EQ(fixture.pops, 0);
}

TEST(RecoveredDraftReplace, OtherFailuresKeepTheDraftAndSayWhy) {
  ConflictingDraft fixture;
  auto editor = fixture.open();
  // A title past the limit is refused before anything is written.
  fixture.decide(*editor, {RecoveredDraftChoice::merge, std::string(501, 'x'), paragraph("Both")}, fixture.saved);
  EXPECT_EQ(editor->statusMessage(), "Saving the review failed. Recovery file retained: Invalid local note header");
  // The stored note is compared whole, so a changed title, text or revision would show.
  EXPECT_EQ(fixture.host.stored("n1"), fixture.saved);
  EXPECT_TRUE(fixture.draftKept());

  // The draft file changed under the review: the store change stands, the
  // newer draft stays and the failure is told.
  PendingLocalDraft newer("n1", 1, "Plan", paragraph("Typed elsewhere"));
  fixture.host.journal.write(newer);
  // The editor still holds the draft it was opened with, which no longer equals the file.
  // Discarding must not delete text the user never saw in this review.
  fixture.decide(*editor, {RecoveredDraftChoice::discard, {}, {}}, fixture.saved);
  EXPECT_EQ(editor->statusMessage(), "Discard failed: Bad state: The recovery draft changed during save");
  EXPECT_EQ(fixture.host.journal.read("n1"), newer);
  EXPECT_EQ(fixture.pops, 0);
}

TEST(RecoveredDraftReplace, ADraftOfADeletedNoteIsStoredAsRevisionOne) {
  // The draft names base 4, but the store has no such note, so there is nothing to check a
  // revision against.
  ConflictingDraft fixture("Plan", 4, false);
  auto editor = fixture.open(std::nullopt);
  ASSERT_TRUE(editor->draftConflict());
  fixture.decide(*editor, kUseDraft, std::nullopt);
  std::optional<LocalNote> stored = fixture.host.stored("n1");
  ASSERT_TRUE(stored);
  // The note begins anew at 1 and does not continue from the draft's base to 5.
  EXPECT_EQ(stored->revision(), 1);
  EXPECT_EQ(stored->document(), fixture.draft.document());
  EXPECT_FALSE(fixture.draftKept());
}

// An editor with a callback for resolved drafts ends through that one alone. Both callbacks are
// supplied and counted, so calling the general close as well would be noticed.
TEST(RecoveredDraftReplace, TheCardFormEndsThroughItsOwnCallback) {
  ConflictingDraft fixture;
  NoteEditorParams params = fixture.host.params();
  params.note = fixture.first;
  params.draft = fixture.draft;
  int closes = 0;
  int resolved = 0;
  params.onClose = [&closes]() -> Task<void> {
    ++closes;
    co_return;
  };
  params.onRecoveredDraftResolved = [&resolved]() -> Task<void> {
    ++resolved;
    co_return;
  };
  auto editor = fixture.host.open(std::move(params));
  fixture.decide(*editor, kUseDraft, fixture.saved);
  EXPECT_EQ(resolved, 1);
  EXPECT_EQ(closes, 0);
}

// The expected date and time are worked out with GLib in the local zone, independently of ICU, so
// the test holds wherever it is run.
TEST(RecoveredDraftTexts, SavedLineAndPaneText) {
  EXPECT_EQ(recoveredDraftSavedLine(std::nullopt), "Saved after the draft was written.");
  // 2026-03-05 14:07 UTC, shown in the zone of the test run.
  const std::int64_t at = 1772719620LL * 1000000;
  std::string line = recoveredDraftSavedLine(at);
  GDateTime* local = g_date_time_new_from_unix_local(at / 1000000);
  // The dashes drop leading zeros, giving 3/5/26 and not 03/05/26, as ICU's short en-US date does.
  gchar* date = g_date_time_format(local, "%-m/%-d/%y");
  gchar* clock = g_date_time_format(local, "%-l:%M");
  std::string time = clock;
  g_free(clock);
  std::string meridiem = g_date_time_get_hour(local) < 12 ? "AM" : "PM";
  // rfind() with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(line.rfind("Saved " + std::string(date) + " " + time, 0), 0u) << line;
  // AM or PM is looked for apart from the clock, so the kind of space ICU puts between them does
  // not matter.
  EXPECT_NE(line.find(meridiem + ", after the draft was written."), std::string::npos) << line;
  g_free(date);
  g_date_time_unref(local);

  // Joined, the three blocks are blank text, " x " and an empty line; trimming the whole leaves
  // "x" without the line breaks around it.
  NoteDocument spaced({NoteBlock("a", NoteBlockKind::paragraph, {NoteRun("  ")}),
                       NoteBlock("b", NoteBlockKind::paragraph, {NoteRun(" x ")}),
                       NoteBlock("c", NoteBlockKind::paragraph, {})});
  EXPECT_EQ(recoveredDraftPaneText(spaced), "x");
  EXPECT_EQ(recoveredDraftPaneText(paragraph(" \t")), "(empty)");
  NoteDocument list({NoteBlock("a", NoteBlockKind::bullet, {NoteRun("one")}),
                     NoteBlock("b", NoteBlockKind::checklist, {NoteRun("two")}, true)});
  // Neither a bullet nor a ticked box leaves a mark in the text, only the line break between
  // blocks.
  EXPECT_EQ(recoveredDraftPaneText(list), "one\ntwo");
}

// ---- On screen ----------------------------------------------------------------------

Gtk::Window* visibleDialog(const std::string& name) {
  std::vector<Gtk::Window*> windows = corvadel::testing::visibleWindowsNamed(name);
  return windows.empty() ? nullptr : windows.back();
}

void press(Gtk::Widget& root, const std::string& name) {
  // Only mapped widgets are found, so a button that exists but is not on screen fails the press.
  auto* button = dynamic_cast<Gtk::Button*>(corvadel::testing::findMappedWidget(root, name));
  // ASSERT returns from this helper alone; the calling test carries on, with the failure recorded.
  ASSERT_NE(button, nullptr) << name;
  button->clicked();
}

// The editor's page form on screen over a conflicting draft.
struct ShownReview {
  explicit ShownReview(ConflictingDraft& fixture, std::optional<LocalNote> shown)
      : editor(fixture.open(std::move(shown))), page(*editor), view(page, 1000, 640, theme::Color::hex(0xFFFFFF)) {}

  bool reviewShown() { return corvadel::testing::findMappedWidget(view.window, "recovered-draft-review") != nullptr; }
  void openReview() {
    press(view.window, "review-recovered-draft");
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return reviewShown(); }));
    // The condition never holds, so this simply runs the loop for 100 ms and lets the page finish
    // its idle layout before a test looks at it.
    NoteEditorTestHost::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  }

  // Declared in order of dependence: the page uses the editor and the view shows the page, so
  // destruction runs from the view back to the editor.
  std::unique_ptr<NoteEditorState> editor;
  NoteEditorPage page;
  corvadel::testing::ShownView view;
};

TEST(RecoveredDraftReviewOnScreen, BackChangesNothingAndTheReviewOpensAgain) {
  ConflictingDraft fixture;
  ShownReview shown(fixture, fixture.saved);
  shown.openReview();
  EXPECT_FALSE(shown.view.has("editor-body-column")) << "the review covers the whole window";
  EXPECT_EQ(shown.view.textOf("recovered-review-heading"), "Review recovered draft");
  EXPECT_EQ(shown.view.textOf("recovered-intro"),
            "This memo was saved again after the draft was written. Choose what to keep.");
  EXPECT_EQ(shown.view.textOf("recovered-pane-draft-heading"), "Recovered draft");
  EXPECT_EQ(shown.view.textOf("recovered-pane-draft-explanation"),
            "Unsaved text this device kept when the memo closed unexpectedly.");
  EXPECT_EQ(shown.view.textOf("recovered-pane-draft-title"), "Plan");
  EXPECT_EQ(shown.view.textOf("recovered-pane-draft-text"), "Draft line\nShared");
  EXPECT_EQ(shown.view.textOf("recovered-pane-saved-heading"), "Saved version (newer)");
  // The expected line comes from the function tested above, which keeps this check free of the
  // time zone.
  EXPECT_EQ(shown.view.textOf("recovered-pane-saved-explanation"), recoveredDraftSavedLine(fixture.saved->updatedAt()));
  EXPECT_EQ(shown.view.textOf("recovered-pane-saved-title"), "Saved title");
  EXPECT_EQ(shown.view.textOf("recovered-pane-saved-text"), "Saved line\nShared");
  EXPECT_TRUE(dynamic_cast<Gtk::Label&>(shown.view.part("recovered-pane-draft-text")).get_selectable());
  EXPECT_TRUE(shown.view.part("recovered-merge").get_sensitive());
  std::vector<std::string> order;
  for (const char* name : {"recovered-discard", "recovered-keep-both", "recovered-use-draft", "recovered-merge"}) {
    order.push_back(shown.view.textOf(name));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Discard draft", "Keep both", "Use recovered draft", "Merge…"}));
  shown.view.capture(corvadel::testing::artefactFolder("recovered-draft"), "review-page");

  press(shown.view.window, "recovered-back");
  // The editor's own column being found again shows that the former window content was put back.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return shown.view.has("editor-body-column"); }));
  EXPECT_FALSE(shown.reviewShown());
  EXPECT_TRUE(fixture.draftKept());
  EXPECT_EQ(fixture.host.stored("n1"), fixture.saved);
  EXPECT_TRUE(shown.editor->readOnly());
  EXPECT_EQ(fixture.pops, 0);

  // Opening a second time shows that the restored content still responds and that the first review
  // left no state that blocks another.
  shown.openReview();
  press(shown.view.window, "recovered-back");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return !shown.reviewShown(); }));
}

TEST(RecoveredDraftReviewOnScreen, DiscardAsksFirst) {
  ConflictingDraft fixture;
  ShownReview shown(fixture, fixture.saved);
  shown.openReview();
  press(shown.view.window, "recovered-discard");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([] { return visibleDialog("confirmation-dialog") != nullptr; }));
  Gtk::Window* dialog = visibleDialog("confirmation-dialog");
  EXPECT_EQ(dialog->get_title(), "Discard the recovered draft?");
  EXPECT_EQ(corvadel::testing::labelTextOf(*dialog, "confirmation-text"),
            "The saved version stays as it is. The recovered text is deleted from this device.");
  auto* confirm = corvadel::testing::widgetNamedAs<Gtk::Button>(*dialog, "confirmation-confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->get_label(), "Discard draft");
  corvadel::testing::saveScreenPng(shown.view.window,
                                   corvadel::testing::artefactFolder("recovered-draft") / "discard-question.png");
  // Cancelling must do no more than close the question.
  press(*dialog, "confirmation-cancel");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([] { return visibleDialog("confirmation-dialog") == nullptr; }));
  // Waits on after the dialog has gone, so that a page closing late would be caught by the checks
  // that follow.
  NoteEditorTestHost::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(shown.reviewShown());
  EXPECT_TRUE(fixture.draftKept());

  // Asking again also shows that the flag guarding against a second dialog was cleared by the
  // cancel.
  press(shown.view.window, "recovered-discard");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([] { return visibleDialog("confirmation-dialog") != nullptr; }));
  press(*visibleDialog("confirmation-dialog"), "confirmation-confirm");
  // The pop is the last visible step, so waiting for it lets the draft file and the page be
  // checked straight away.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return fixture.pops == 1; }));
  EXPECT_FALSE(fixture.draftKept());
  EXPECT_FALSE(shown.reviewShown());
  // Discarding removes the draft alone; the saved note keeps even its revision.
  EXPECT_EQ(fixture.host.stored("n1"), fixture.saved);
}

TEST(RecoveredDraftReviewOnScreen, AMergeSavedInTheDialogStoresThePlan) {
  ConflictingDraft fixture;
  ShownReview shown(fixture, fixture.saved);
  shown.openReview();
  press(shown.view.window, "recovered-merge");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([] { return visibleDialog("merge-dialog") != nullptr; }));
  Gtk::Window* dialog = visibleDialog("merge-dialog");
  // Take the draft's paragraph and title over the saved ones.
  press(*dialog, "merge-b1-local");
  // Title and paragraphs are chosen separately in the dialog, so the title needs its own press.
  press(*dialog, "merge-title-local");
  press(*dialog, "merge-save");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return fixture.pops == 1; }));

  ConflictMergePlan plan = ConflictMergePlan::build(fixture.draft.document(), fixture.draft.title(),
                                                    fixture.saved->document(), fixture.saved->title());
  // Repeats the presses on a second plan: b1 from the draft, every other paragraph from the saved
  // note. The stored document must equal what this plan yields.
  for (ParagraphChoice& choice : plan.choices) choice.useLocal = choice.id == "b1";
  std::optional<LocalNote> stored = fixture.host.stored("n1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->revision(), 3);
  EXPECT_EQ(stored->title(), "Plan");
  EXPECT_EQ(stored->document(), plan.document());
  // Spelled out as plain text too, so the test does not rest on the plan's own result alone.
  EXPECT_EQ(plainText(stored->document()), "Draft line\nShared");
  EXPECT_FALSE(fixture.draftKept());
}

TEST(RecoveredDraftReviewOnScreen, AMergeCancelledKeepsThePage) {
  ConflictingDraft fixture;
  ShownReview shown(fixture, fixture.saved);
  shown.openReview();
  press(shown.view.window, "recovered-merge");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([] { return visibleDialog("merge-dialog") != nullptr; }));
  // The dialog then answers false, and merge() returns without closing the page.
  press(*visibleDialog("merge-dialog"), "merge-cancel");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([] { return visibleDialog("merge-dialog") == nullptr; }));
  NoteEditorTestHost::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(shown.reviewShown());
  EXPECT_EQ(fixture.host.stored("n1"), fixture.saved);
  EXPECT_TRUE(fixture.draftKept());
}

TEST(RecoveredDraftReviewOnScreen, ADeletedNoteShowsAnEmptySavedPaneAndNoMerge) {
  // No note is stored, so the page gets no saved document and takes the branch with fixed texts.
  ConflictingDraft fixture("Plan", 4, false);
  ShownReview shown(fixture, std::nullopt);
  shown.openReview();
  EXPECT_EQ(shown.view.textOf("recovered-pane-saved-heading"), "Saved version");
  EXPECT_EQ(shown.view.textOf("recovered-pane-saved-explanation"), "The saved memo is no longer on this device.");
  EXPECT_EQ(shown.view.textOf("recovered-pane-saved-title"), "Untitled");
  EXPECT_EQ(shown.view.textOf("recovered-pane-saved-text"), "(empty)");
  EXPECT_FALSE(shown.view.part("recovered-merge").get_sensitive());
  // Merging is off, but the draft can still be stored by itself, as a new note at revision 1.
  press(shown.view.window, "recovered-use-draft");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return fixture.pops == 1; }));
  EXPECT_EQ(fixture.host.stored("n1")->revision(), 1);
  EXPECT_FALSE(fixture.draftKept());
}

// Tries both thresholds one pixel below and exactly at the limit, 719 and 720 for the width, 419
// and 420 for the body, in all four combinations.
TEST(RecoveredDraftReviewOnScreen, ThePanesFollowTheWindowWidthAndTheBodyHeight) {
  corvadel::testing::ensureGtk();
  RecoveredDraftReviewFields fields{"Plan", paragraph("Draft line"), "Saved title", paragraph("Saved line"),
                                    1772719620LL * 1000000};
  platform::GlibExecutor executor(g_main_context_default());
  // The page stands alone here, outside open(), with an empty callback, which close() allows for.
  RecoveredDraftReview review(executor, fields, {});
  corvadel::testing::ShownView view(review, 900, 700, theme::Color::hex(0xFFFFFF));
  // The height taken by everything outside the body, such as the app bar. Adding it to a wanted
  // body height gives the window height to ask for.
  const int chrome = view.window.get_allocated_height() - review.bodyHeight();
  ASSERT_GT(chrome, 0);

  struct Case {
    int width;
    int body;
    bool sideBySide;
    bool shared;
  };
  for (const Case& c : {Case{719, 419, false, false}, Case{719, 420, false, true}, Case{720, 419, true, false},
                        Case{720, 420, true, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x body " + std::to_string(c.body));
    // The size request sets the least size and resize() the actual one; together they bring the
    // window to the exact size of each case.
    view.window.set_size_request(c.width, c.body + chrome);
    view.window.resize(c.width, c.body + chrome);
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] {
      // The layout is part of the condition because it changes in an idle handler, some time after
      // the new size is in place.
      return view.window.get_allocated_width() == c.width && review.bodyHeight() == c.body &&
             review.layout() == RecoveredDraftLayout{c.sideBySide, c.shared};
    })) << view.window.get_allocated_width() << " x " << review.bodyHeight();
    // The new layout causes further allocations, so positions are read only after the loop has run
    // a while longer.
    NoteEditorTestHost::pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    Gtk::Allocation draft = view.part("recovered-pane-draft").get_allocation();
    Gtk::Allocation saved = view.part("recovered-pane-saved").get_allocation();
    if (c.sideBySide) {
      EXPECT_LT(draft.get_x() + draft.get_width(), saved.get_x()) << "the draft on the left";
      EXPECT_EQ(draft.get_y(), saved.get_y());
    } else {
      EXPECT_EQ(draft.get_x(), saved.get_x());
      EXPECT_LT(draft.get_y() + draft.get_height(), saved.get_y()) << "the draft above";
    }
    auto adjustment = dynamic_cast<Gtk::ScrolledWindow&>(view.part("recovered-body")).get_vadjustment();
    // The upper bound is the content's full height and the page size is the visible part; the body
    // scrolls only if the first is larger.
    const bool scrolls = adjustment->get_upper() > adjustment->get_page_size();
    if (c.shared) {
      EXPECT_FALSE(scrolls) << "the panes share the body's height";
      EXPECT_GT(draft.get_height(), 120);
      // An odd height cannot be halved evenly, so the panes may differ by one pixel.
      EXPECT_LE(std::abs(draft.get_height() - saved.get_height()), 1);
    } else {
      EXPECT_EQ(draft.get_height(), RecoveredDraftLayout::kScrollingPaneHeight);
      EXPECT_EQ(saved.get_height(), RecoveredDraftLayout::kScrollingPaneHeight);
      // Stacked, the panes take 180 + 12 + 180 = 372, the borders 32 and two gaps 24, which makes
      // 428 before the intro and buttons and is already over 419. Side by side the sum is far
      // smaller, so nothing is asserted there.
      if (!c.sideBySide) {
        EXPECT_TRUE(scrolls) << "the page scrolls";
      }
    }
    std::string name = std::string(c.sideBySide ? "side-by-side" : "stacked") + (c.shared ? "-shared" : "-scrolling");
    view.capture(corvadel::testing::artefactFolder("recovered-draft"), "layout-" + name);
  }
}

}  // namespace
}  // namespace corvadel::app
