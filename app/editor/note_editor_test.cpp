/*
 * Checks the note editor from its start to its end: what it opens with, how typed text reaches the
 * recovery draft and then the store, and what undo, leaving and failed saves do. The editor tests
 * build a NoteEditorTestHost, adjust its params, open an editor from them and type into it. They
 * then either pump the main loop until a condition holds or run flush() to its end, and compare
 * the editor's state with the store, the draft files and the callbacks the host recorded. The host
 * is declared before the editor, so it outlives it. The last test drives NoteEditorHistory alone,
 * without a host.
 */
#include "app/editor/note_editor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <thread>

#include "app/editor/note_editor_page.h"
#include "app/onboarding/welcome_document.h"
#include "core/support/async.h"
#include "core/support/utf16.h"
#include "testing/app/note_editor_test_host.h"
#include "testing/core/store_write_lock.h"
#include "testing/gtk/shown_view.h"

namespace corvadel::app {
namespace {

using testing::NoteEditorTestHost;

// The block id is fixed, so two documents made from the same text differ in nothing, and a draft
// and a saved note differ only by their text.
NoteDocument paragraphDocument(const std::string& text) {
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(text)})});
}

std::string bodyText(NoteEditorState& editor) { return text::toUtf8(editor.body().text()); }

// Gives the width of the bin's single child, or -1 when it has none. A widget that is not a
// Gtk::Bin makes the reference cast throw std::bad_cast, which fails the test.
int findMappedChildWidth(Gtk::Widget& bin) {
  Gtk::Widget* child = dynamic_cast<Gtk::Bin&>(bin).get_child();
  return child ? child->get_allocated_width() : -1;
}

// Crosses what the host hands over (saved note, draft, both or neither) with the kind of host
// (page or memo window). The editor's id comes from the note or draft if there is one, then from
// the host's noteId, and is otherwise newly made.
TEST(NoteEditorStart, TakesIdDirtinessAndReadOnlyFromWhatTheHostGives) {
  enum class Given { savedNote, draftOfItsRevision, draftOfAnother, nothing, draftOnly };
  struct Case {
    const char* name;
    Given given;
    bool memoHost;
    const char* expectedId;  // nullptr: a new 32-digit id
    bool dirty;
    bool readOnly;
    const char* status;
    bool reviewButton;
    const char* shownBody;
  };
  // Conflicting drafts are shown but not editable, and they do not count as dirty, so nothing
  // would save them over the stored note. The review button is expected only in the page.
  const Case cases[] = {
      {"saved note in a page", Given::savedNote, false, "n1", false, false, "Saved on this device", false, "Saved"},
      {"draft of the saved revision", Given::draftOfItsRevision, false, "n1", true, false, "Unsaved changes", false,
       "Drafted"},
      {"draft of another revision", Given::draftOfAnother, false, "n1", false, true,
       "Recovered draft conflicts with saved note", true, "Drafted"},
      {"conflicting draft in a memo", Given::draftOfAnother, true, "n1", false, true,
       "Recovered draft conflicts with saved note", false, "Drafted"},
      {"nothing in a memo window", Given::nothing, true, "memo-id", false, false, "Not saved yet", false, ""},
      {"nothing in a page", Given::nothing, false, nullptr, false, false, "Not saved yet", false, ""},
      {"a draft of a never-saved note", Given::draftOnly, true, "d1", true, false, "Unsaved changes", false,
       "Drafted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteEditorTestHost host;
    NoteEditorParams params = host.params();
    // The note is put in the store in every case, even where the editor is not told of it. Its
    // first store gives revision 1, which the draft revisions below are measured against.
    LocalNote saved = host.store(LocalNote("n1", "Title", paragraphDocument("Saved")));
    if (c.given != Given::nothing && c.given != Given::draftOnly) params.note = saved;
    // Base revision 1 equals the stored revision, so the draft simply continues the note and opens
    // as unsaved changes.
    if (c.given == Given::draftOfItsRevision) params.draft.emplace("n1", 1, "Title", paragraphDocument("Drafted"));
    // Base revision 0 differs from the stored revision 1, which is what makes this draft a
    // conflict.
    if (c.given == Given::draftOfAnother) params.draft.emplace("n1", 0, "Title", paragraphDocument("Drafted"));
    // Base revision 0 is no conflict here, because no saved note is given beside the draft. The id
    // d1 must win over the memo-id that the memo host sets below.
    if (c.given == Given::draftOnly) params.draft.emplace("d1", 0, "", paragraphDocument("Drafted"));
    if (c.memoHost) {
      params.noteId = "memo-id";
      params.onClose = []() -> Task<void> { co_return; };
    }
    auto editor = host.open(std::move(params));

    if (c.expectedId) {
      EXPECT_EQ(editor->id(), c.expectedId);
    } else {
      EXPECT_TRUE(std::regex_match(editor->id(), std::regex("[0-9a-f]{32}"))) << editor->id();
    }
    EXPECT_EQ(editor->dirty(), c.dirty);
    EXPECT_EQ(editor->readOnly(), c.readOnly);
    EXPECT_EQ(editor->titleField().get_editable(), !c.readOnly);
    EXPECT_EQ(editor->bodyView().get_editable(), !c.readOnly);
    EXPECT_EQ(editor->saveStatus(), c.status);
    EXPECT_EQ(bodyText(*editor), c.shownBody);
    EXPECT_EQ(host.handle.noteId(), editor->id());
    EXPECT_FALSE(host.draftFileExists(editor->id())) << "starting writes no draft";
    // The page's widgets are checked only for page hosts. The view is 1100 wide so that the column
    // can fill it while the column's child still has to stay within kMaxBodyWidth.
    if (!c.memoHost) {
      NoteEditorPage page(*editor);
      corvadel::testing::ShownView shown(page, 1100, 600, theme::Color::hex(0xFFFFFF));
      EXPECT_EQ(shown.part("editor-body-column").get_allocated_width(), 1100);
      EXPECT_LE(findMappedChildWidth(shown.part("editor-body-column")), NoteEditorPage::kMaxBodyWidth);
      EXPECT_GE(shown.part("editor-title").get_allocated_width(), NoteEditorPage::kMaxBodyWidth - 60);
      EXPECT_EQ(shown.has("review-recovered-draft"), c.reviewButton);
      // The button needs both conditions: a conflicting draft leaves it disabled because the
      // editor is read-only, an untouched note because there is nothing to save.
      EXPECT_EQ(shown.part("save-note").get_sensitive(), c.dirty && !c.readOnly);
      EXPECT_EQ(shown.textOf("editor-heading"), c.given == Given::nothing ? "New memo" : "Edit memo");
      EXPECT_EQ(shown.textOf("editor-save-status"), c.status);
      if (c.reviewButton) shown.capture(corvadel::testing::artefactFolder("editor"), "page-form-conflicting-draft");
    }
  }
}

// Follows one note through both stages. The first key produces a draft file while the store stays
// empty; when the timer fires, the note is stored and the draft file goes away.
TEST(NoteEditorSaving, FirstKeyWritesTheDraftAndTheTimerStoresRevisionOne) {
  NoteEditorTestHost host;
  auto editor = host.open(host.params());
  NoteEditorTestHost::type(*editor, "H");
  // Written off the main thread, a moment later.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return host.draftFileExists(editor->id()); }));
  // Reads the file back through the journal, so the decoded draft is compared with the editor's
  // document and not merely the file's presence.
  EXPECT_EQ(host.journal.read(editor->id())->document(), editor->draftDocument());
  EXPECT_TRUE(editor->dirty());
  EXPECT_TRUE(editor->saveTimerRunning());
  // These keys come while the timer is already running. The single stored revision must hold all
  // of them, so the expected text is Hello at revision 1.
  NoteEditorTestHost::typeEach(*editor, "ello");
  EXPECT_FALSE(host.stored(editor->id())) << "nothing is stored before the timer fires";

  // Both conditions are needed: the loop must run until the text is stored and also until the save
  // run itself has ended, since the checks below look at its results.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return !editor->dirty() && !editor->saving(); }));
  std::optional<LocalNote> stored = host.stored(editor->id());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->revision(), 1);
  EXPECT_EQ(plainText(stored->document()), "Hello");
  EXPECT_FALSE(host.draftFileExists(editor->id()));
  EXPECT_EQ(editor->saveStatus(), "Saved on this device");
  ASSERT_EQ(host.saved.size(), 1u);
  EXPECT_EQ(host.saved[0], *stored);
  EXPECT_EQ(editor->savedNote(), stored);
}

// Types inside one line of a three-block note and checks that the other blocks, the marks and the
// quotes still reach the draft unchanged.
TEST(NoteEditorSaving, TheDraftOfAKeyInOneLineIsTheWholeDocumentsDraft) {
  NoteEditorTestHost host;
  NoteEditorParams params = host.params();
  params.note = host.store(LocalNote(
      "n1", "T",
      NoteDocument({NoteBlock("a", NoteBlockKind::heading, {NoteRun("Head")}),
                    NoteBlock("b", NoteBlockKind::checklist, {NoteRun("to "), NoteRun("do", NoteMarks{{"bold", true}})}, true),
                    NoteBlock("c", NoteBlockKind::paragraph, {NoteRun("tail \"quoted\"")})})));
  auto editor = host.open(std::move(params));
  // The place is searched for and not counted, because a checklist line can show a tick mark
  // before its text. Adding 1 puts the caret between d and o, so typing ne gives dneo inside the
  // bold run.
  const std::ptrdiff_t inDo = static_cast<std::ptrdiff_t>(editor->body().text().find(u"do") + 1);
  editor->body().setValue({editor->body().text(), TextSelection::collapsed(inDo)});
  NoteEditorTestHost::typeEach(*editor, "ne");
  EXPECT_EQ(plainText(editor->draftDocument()), "Head\nto dneo\ntail \"quoted\"");
  // Saves once so that the note moves from revision 1 to 2 and the old draft is settled. The key
  // typed afterwards then produces a draft based on revision 2.
  ASSERT_TRUE(runGlibUntilComplete(editor->flush()));
  std::optional<LocalNote> stored = host.stored("n1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->document(), editor->draftDocument());
  // The draft of the next key, byte for byte what the whole document encodes to.
  NoteEditorTestHost::type(*editor, "!");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return host.draftFileExists("n1"); }));
  std::ifstream in(host.journal.fileFor("n1"), std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The expected text is built from a fresh encoding of the whole document. Any shortcut the
  // editor takes when only one line changed must give the same bytes, here with base revision 2
  // and title T.
  EXPECT_EQ(written, PendingLocalDraft::compactText("n1", 2, "T", writeCompact(editor->draftDocument().toJson())));
}

// Holds the store's write lock so that the first save cannot finish, changes the text meanwhile,
// and expects both flush() callers to get their answer from one run with two passes.
TEST(NoteEditorSaving, AChangeDuringASaveIsSavedByASecondPassOfTheSameRun) {
  NoteEditorTestHost host;
  host.store(LocalNote("other", "", paragraphDocument("x")));  // the file exists for the lock
  auto editor = host.open(host.params());
  NoteEditorTestHost::type(*editor, "first");
  corvadel::testing::StoreWriteLock lock(host.storePath());
  std::optional<bool> firstAnswer;
  std::optional<bool> joinedAnswer;
  // The lambda captures nothing, since a coroutine would lose the captures once the lambda object
  // is gone. The task is moved into the coroutine's frame and the answer goes through a reference
  // to a local, which the test waits for below.
  auto record = [](Task<bool> task, std::optional<bool>& into) -> Task<void> { into = co_await std::move(task); };
  spawn(host.executor, record(editor->flush(), firstAnswer));
  // The second text must arrive while the first save is under way. Typed any earlier, it would be
  // part of the first pass and only one revision would result.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor->saving(); }));
  NoteEditorTestHost::type(*editor, " second");
  spawn(host.executor, record(editor->flush(), joinedAnswer));
  EXPECT_EQ(editor->saveStatus(), "Saving…");
  // Runs the loop with the lock still held, to show that the first caller gets no answer before
  // its text is really stored.
  corvadel::testing::pumpFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(firstAnswer) << "the save waits for the lock";
  lock.release();
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return firstAnswer && joinedAnswer; }));
  EXPECT_TRUE(*firstAnswer);
  EXPECT_TRUE(*joinedAnswer);
  std::optional<LocalNote> stored = host.stored(editor->id());
  ASSERT_TRUE(stored);
  // The first pass stores "first" as revision 1 and the second stores "first second" as revision
  // 2, so the host is also told of two saves.
  EXPECT_EQ(stored->revision(), 2);
  EXPECT_EQ(plainText(stored->document()), "first second");
  EXPECT_FALSE(editor->dirty());
  EXPECT_EQ(host.saved.size(), 2u);
  EXPECT_FALSE(host.draftFileExists(editor->id()));
}

// Each case arranges one reason for a save to fail. The editor must then stay dirty, name the
// reason, leave the store as it was, and refuse to hide.
TEST(NoteEditorSaving, FailuresKeepTheDraftAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void(NoteEditorTestHost&, NoteEditorParams&)> arrange;
    const char* typed;
    const char* message;
    bool draftStays;
  };
  const Case cases[] = {
      {"blank title and body", [](NoteEditorTestHost&, NoteEditorParams&) {}, " \n ",
       "Add a title or some text before saving.", true},
      {"another worker saved first",
       [](NoteEditorTestHost& host, NoteEditorParams& params) {
         // The editor keeps the copy with revision 1 while the store moves on to 2, so its save
         // rests on an outdated revision and must be refused.
         params.note = host.store(LocalNote("n1", "T", paragraphDocument("one")));
         host.store(*params.note);  // revision 2 from elsewhere
       },
       "!", "A newer version exists. Both versions were kept; reopen the note to review.", true},
      {"the draft folder cannot be written",
       [](NoteEditorTestHost& host, NoteEditorParams&) { std::ofstream(host.journal.folder()) << "a file"; }, "text",
       "Recovery write failed. Draft stays open: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteEditorTestHost host;
    NoteEditorParams params = host.params();
    c.arrange(host, params);
    // The revision the store must still hold afterwards. Only the outdated-revision case gives a
    // note, stored twice and so at 2; in the others nothing is stored, which counts as 0.
    std::int64_t before = params.note ? 2 : 0;
    auto editor = host.open(std::move(params));
    NoteEditorTestHost::type(*editor, c.typed);
    EXPECT_FALSE(runGlibUntilComplete(editor->flush()));
    ASSERT_TRUE(editor->statusMessage());
    // rfind with position 0 tests for a prefix. It is needed because the message for the
    // unwritable folder goes on with the text of the system error.
    EXPECT_EQ(editor->statusMessage()->rfind(c.message, 0), 0u) << *editor->statusMessage();
    EXPECT_EQ(editor->saveStatus(), "Needs attention");
    EXPECT_TRUE(editor->dirty());
    // The draft file stays in the first two cases. In the third a plain file sits where the folder
    // should be, so no draft could be written at all.
    EXPECT_EQ(host.draftFileExists(editor->id()), c.draftStays);
    EXPECT_FALSE(runGlibUntilComplete(editor->saveBeforeHide()));
    EXPECT_TRUE(host.saved.empty());
    std::optional<LocalNote> stored = host.stored(editor->id());
    EXPECT_EQ(stored ? stored->revision() : 0, before) << "nothing of this editor is stored";
    // The next change and save meet the same failure.
    NoteEditorTestHost::type(*editor, c.typed);
    EXPECT_FALSE(runGlibUntilComplete(editor->flush()));
    EXPECT_EQ(editor->statusMessage()->rfind(c.message, 0), 0u);
  }
}

// Reaching the saved text again through undo must count as no change at all: the draft file goes,
// the timer stops and no new revision appears.
TEST(NoteEditorSaving, UndoBackToTheSavedTextDeletesTheDraftAndSavesNothing) {
  NoteEditorTestHost host;
  NoteEditorParams params = host.params();
  params.note = host.store(LocalNote("n1", "T", paragraphDocument("Saved")));
  auto editor = host.open(std::move(params));
  // Offset 5 is the end of "Saved", so the words are appended.
  editor->body().setValue({editor->body().text(), TextSelection::collapsed(5)});
  // Typed key by key, this makes two undo steps, since a space begins a new one: " more" and "
  // words". The first undo therefore gives "Saved more" and the second "Saved".
  NoteEditorTestHost::typeEach(*editor, " more words");
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return host.draftFileExists("n1"); }));
  EXPECT_TRUE(editor->undo());
  EXPECT_EQ(bodyText(*editor), "Saved more");
  EXPECT_TRUE(editor->undo());
  EXPECT_EQ(bodyText(*editor), "Saved");
  EXPECT_FALSE(editor->dirty());
  EXPECT_FALSE(editor->saveTimerRunning());
  EXPECT_FALSE(host.draftFileExists("n1"));
  EXPECT_EQ(editor->saveStatus(), "Saved on this device");
  // Lets time pass after the undo, so that a save still under way or started late would show up in
  // the checks below.
  corvadel::testing::pumpFor(std::chrono::milliseconds(700));
  EXPECT_TRUE(host.saved.empty());
  EXPECT_EQ(host.stored("n1")->revision(), 1);
  // Redo leaves the saved text again, so the editor has to become dirty again.
  EXPECT_TRUE(editor->redo());
  EXPECT_EQ(bodyText(*editor), "Saved more");
  EXPECT_TRUE(editor->dirty());
}

// Deleting the text also deletes the bold run. Undo has to bring back the document with its marks,
// because plain text alone would differ from the saved note and leave the editor dirty.
TEST(NoteEditorSaving, UndoRestoresTheMarks) {
  NoteEditorTestHost host;
  NoteEditorParams params = host.params();
  NoteDocument bold({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun("Bold", NoteMarks{{"bold", true}})})});
  params.note = host.store(LocalNote("n1", "T", bold));
  auto editor = host.open(std::move(params));
  editor->body().setValue({u"", TextSelection::collapsed(0)});  // select all, delete
  EXPECT_EQ(bodyText(*editor), "");
  EXPECT_TRUE(editor->undo());
  EXPECT_EQ(editor->draftDocument(), bold);
  EXPECT_FALSE(editor->dirty());
}

// A reminder needs a stored note to belong to. One chosen earlier is held until the first save
// succeeds, then stored and reported once.
TEST(NoteEditorSaving, AReminderChosenBeforeTheFirstSaveIsStoredOnce) {
  NoteEditorTestHost host;
  NoteEditorParams params = host.params();
  // Declared before the editor, because the callback keeps a reference to it for as long as the
  // editor may call.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> told;
  params.onReminderChanged = [&told](std::string id, std::optional<std::int64_t> at) -> Task<void> {
    told.emplace_back(id, at);
    co_return;
  };
  auto editor = host.open(std::move(params));
  const std::int64_t at = 1'900'000'000'000'000;
  editor->setReminderAfterFirstSave(at);
  NoteEditorTestHost::type(*editor, "remind me");
  EXPECT_TRUE(runGlibUntilComplete(editor->flush()));
  // The callback may come after flush() has answered, so the loop runs until it has been told.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return !told.empty(); }));
  // A second save follows. If the held reminder were not dropped after its first use, it would be
  // reported again and the count would be 2.
  NoteEditorTestHost::type(*editor, " again");
  EXPECT_TRUE(runGlibUntilComplete(editor->flush()));
  corvadel::testing::pumpFor(std::chrono::milliseconds(200));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(editor->id(), std::optional<std::int64_t>(at)));
  // Read from the store itself, since the callback alone does not prove that the reminder was
  // kept.
  auto metadata = runGlibUntilComplete(host.worker().listMetadata());
  EXPECT_EQ(metadata.at(editor->id()).reminderAt(), at);
}

// Ticks a checklist item through the handle and not by typing. The tick must reach the store and
// the shown text, and also the state from which the next key builds its document.
TEST(NoteEditorSaving, CompletingAWelcomeEventTicksSavesAndSurvivesTheNextKey) {
  using onboarding::WelcomeEvent;
  NoteEditorTestHost host;
  NoteEditorParams params = host.params();
  // Starts with the first item ticked, so the same event can be repeated to show that it succeeds
  // without a save.
  NoteDocument welcome = onboarding::markWelcomeEvent(onboarding::welcomeDocument(), WelcomeEvent::textSelected);
  params.note = host.store(LocalNote("welcome", "Welcome", welcome));
  auto editor = host.open(std::move(params));

  EXPECT_TRUE(runGlibUntilComplete(host.handle.completeWelcomeEvent(WelcomeEvent::textSelected)));
  EXPECT_TRUE(host.saved.empty()) << "an item already ticked saves nothing";

  EXPECT_TRUE(runGlibUntilComplete(host.handle.completeWelcomeEvent(WelcomeEvent::memoResized)));
  ASSERT_EQ(host.saved.size(), 1u);
  EXPECT_EQ(host.stored("welcome")->document(),
            onboarding::markWelcomeEvent(welcome, WelcomeEvent::memoResized));
  std::string shown = bodyText(*editor);
  EXPECT_EQ(shown.find("☑ "), 0u) << shown;
  // The first line feed must be followed directly by a tick, which places the tick on the second
  // line. The check after it finds an unticked line, so a line feed exists and this is not a match
  // of two failed searches.
  EXPECT_EQ(shown.find("\n☑ "), shown.find('\n')) << "the field shows the second item ticked: " << shown;
  EXPECT_NE(shown.find("\n☐ "), std::string::npos) << shown;

  // Moves the caret to the end, so that the typed key falls in the last line and leaves the two
  // ticked lines alone.
  editor->body().setValue({editor->body().text(), TextSelection::collapsed(static_cast<std::ptrdiff_t>(editor->body().text().size()))});
  NoteEditorTestHost::type(*editor, "!");
  EXPECT_TRUE(runGlibUntilComplete(editor->flush()));
  NoteDocument after = host.stored("welcome")->document();
  EXPECT_EQ(after.blocks()[0].checked(), true);
  EXPECT_EQ(after.blocks()[1].checked(), true) << "the next key keeps the tick";

  NoteEditorTestHost plainHost;
  NoteEditorParams plainParams = plainHost.params();
  plainParams.note = plainHost.store(LocalNote("plain", "", paragraphDocument("no list")));
  auto plain = plainHost.open(std::move(plainParams));
  // A note without the checklist has no item to tick, so the answer is false. After the reset the
  // handle outlives its editor and must answer false as well.
  EXPECT_FALSE(runGlibUntilComplete(plainHost.handle.completeWelcomeEvent(WelcomeEvent::memoResized)));
  plain.reset();
  EXPECT_FALSE(runGlibUntilComplete(plainHost.handle.completeWelcomeEvent(WelcomeEvent::memoResized)))
      << "a handle whose editor is gone";
}

TEST(NoteEditorSaving, SaveBeforeHideWithNothingToSaveTouchesNoStore) {
  NoteEditorTestHost host;
  auto editor = host.open(host.params());
  // The editor's own load of its linked tasks opens the store; what the save
  // before hiding does is seen without it.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return std::filesystem::exists(host.storePath()); }));
  // Waits for the background work to end before the files are removed. A thread still using the
  // store could otherwise bring them back and spoil the check.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([] { return backgroundThreadCount() == 0; }));
  // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes,
  // so all three names are removed.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(host.storePath().string() + suffix);
  // With nothing to save the answer is true, meaning the window may hide. Opening the store would
  // recreate its file, so the file's absence proves that it was not touched.
  EXPECT_TRUE(runGlibUntilComplete(host.handle.saveBeforeHide()));
  EXPECT_FALSE(std::filesystem::exists(host.storePath()));
  EXPECT_FALSE(std::filesystem::exists(host.journal.folder()));
}

// Ending the editor drops the pending save but not the draft, whose file lets the text be
// recovered at the next start.
TEST(NoteEditorLife, EndingTheEditorNeverSavesAndKeepsTheDraft) {
  NoteEditorTestHost host;
  auto editor = host.open(host.params());
  NoteEditorTestHost::type(*editor, "unsaved");
  // Copied before the reset, since the editor can no longer be asked afterwards.
  std::string id = editor->id();
  editor.reset();
  corvadel::testing::pumpFor(std::chrono::milliseconds(700));
  EXPECT_FALSE(host.stored(id));
  EXPECT_TRUE(host.draftFileExists(id));
  // False here, unlike for a living editor with nothing to save: without an editor the handle
  // cannot vouch that the text is stored.
  EXPECT_FALSE(runGlibUntilComplete(host.handle.saveBeforeHide()));
}

TEST(NoteEditorLife, CarriageReturnsBecomeLineFeedsAtTheSamePlace) {
  NoteEditorTestHost host;
  auto editor = host.open(host.params());
  // Offset 4 lies just after b. The pair before it shrinks from two units to one, so the caret
  // must move to 3 to stay after b.
  editor->body().setValue({u"a\r\nb\rc", TextSelection::collapsed(4)});
  EXPECT_EQ(editor->body().text(), u"a\nb\nc");
  EXPECT_EQ(editor->body().value().selection, TextSelection::collapsed(3));
  EXPECT_EQ(plainText(editor->draftDocument()), "a\nb\nc");
}

TEST(NoteEditorLife, SelectingTextReportsTheWelcomeEventOnce) {
  NoteEditorTestHost host;
  auto editor = host.open(host.params());
  NoteEditorTestHost::type(*editor, "some text");
  // Two selections in a row, as while dragging; only the first may report the event.
  editor->body().setValue({editor->body().text(), {0, 4}});
  editor->body().setValue({editor->body().text(), {0, 6}});
  ASSERT_EQ(host.welcomeEvents.size(), 1u);
  EXPECT_EQ(host.welcomeEvents[0], onboarding::WelcomeEvent::textSelected);
}

// Leaving means saving first and popping the page only if that worked. The blank note makes the
// save fail, so the page has to stay and show why.
TEST(NoteEditorLife, LeavingSavesFirstRunsOnceAndStaysWhenTheSaveFails) {
  for (bool blank : {false, true}) {
    SCOPED_TRACE(blank ? "blank note" : "note with text");
    NoteEditorTestHost host;
    NoteEditorParams params = host.params();
    int pops = 0;
    params.popPage = [&pops] { ++pops; };
    auto editor = host.open(std::move(params));
    NoteEditorTestHost::type(*editor, blank ? " " : "text");
    EXPECT_FALSE(editor->mayPop());
    // Stands for the refused back press, which begins the leave. The call after it must join or be
    // ignored, or the page would be popped twice.
    editor->popRefused();
    editor->leaveNow();  // a second press while the first leave runs
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return blank ? editor->statusMessage().has_value() : pops > 0; }));
    // Runs on a little longer, so that a second pop would be counted before the checks.
    corvadel::testing::pumpFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(editor->leaving());
    EXPECT_EQ(pops, blank ? 0 : 1);
    EXPECT_EQ(editor->closing(), !blank);
    EXPECT_EQ(host.saved.size(), blank ? 0u : 1u);
    if (blank) {
      EXPECT_EQ(editor->statusMessage(), "Add a title or some text before saving.");
    }
  }
}

// The limit counts UTF-16 units, not characters or bytes. The 260 faces make 520 units, so 250 of
// them fit in 500.
TEST(NoteEditorTitle, LimitsTheTitleTo500Utf16UnitsOnInsert) {
  NoteEditorTestHost host;
  auto editor = host.open(host.params());
  Gtk::Entry& title = editor->titleField();
  int position = 0;
  std::string faces;
  for (int i = 0; i < 260; ++i) faces += "😀";  // two units each
  title.insert_text(faces, static_cast<int>(faces.size()), position);
  EXPECT_EQ(text::utf16Length(editor->titleText()), 500u);
  // GTK counts entry positions in characters, so this is the end of the text, at 250 and not 500.
  // One more letter must then be refused.
  position = title.get_text_length();
  title.insert_text("x", 1, position);
  EXPECT_EQ(text::utf16Length(editor->titleText()), 500u);
  EXPECT_TRUE(editor->dirty());
}

// Replays insertions at the end of a text and undoes them one by one. Single letters join the step
// before them, while a space after a word or a longer insertion starts a new one.
TEST(NoteEditorHistoryTest, CoalescesTypingByWord) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // each a separate change at the caret
    std::vector<std::string> undoSteps;
  };
  const Case cases[] = {
      {"two words", {"h", "i", " ", "y", "o", "u"}, {"hi", ""}},
      {"a paste-like insertion is its own step", {"a", "b", "cde", "f"}, {"abcde", "ab", ""}},
      {"spaces begin the next step", {"a", " ", " ", "b"}, {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteEditorHistory history;
    EditableValue value{u"", TextSelection::collapsed(0)};
    // The same document goes into every snapshot, since only the text decides the steps here.
    NoteDocument document = editableTextDocument(u"");
    for (const std::string& piece : c.typed) {
      EditableValue next = value;
      next.text += text::toUtf16(piece);
      next.selection = TextSelection::collapsed(static_cast<std::ptrdiff_t>(next.text.size()));
      // Passes the value before and after the change, with a snapshot of the state before it,
      // which is what undo returns to.
      history.recordEdit(value, next, {value.text, value.selection, document});
      value = next;
    }
    NoteEditorSnapshot current{value.text, value.selection, document};
    std::vector<std::string> steps;
    // Each returned state becomes the current one for the next call. The loop ends when no step is
    // left, so steps missing or too many both show in the comparison.
    while (auto step = history.undo(current)) {
      steps.push_back(text::toUtf8(step->text));
      current = *step;
    }
    EXPECT_EQ(steps, c.undoSteps);
  }
}

}  // namespace
}  // namespace corvadel::app
