/*
 * Tests the linked tasks of a memo through real widgets, a worker and the editor. A test stores a
 * note and its tasks, opens the editor, clicks a control and pumps the main loop until the
 * reloaded list or a message appears. The results are then read back from the store, the editor
 * and the list of host calls. The store is filled before the editor opens, because the editor
 * loads its tasks at that point. Some tests also save pictures of the window.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/editor/linked_tasks.h"
#include "app/editor/note_editor.h"
#include "app/editor/note_editor_page.h"
#include "core/support/ids.h"
#include "core/support/time.h"
#include "testing/app/reminder_editor_window.h"
#include "testing/core/scoped_zone.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_probe.h"

namespace corvadel::app {
namespace {

using testing::NoteEditorTestHost;
using testing::ReminderEditorWindow;

// The smallest document with text: one paragraph block holding a single run.
NoteDocument paragraph(const std::string& text) {
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(text)})});
}

// The third group must start with 4, the UUID version, and the fourth with 8, 9, a or b, the
// variant. Only lower-case hex digits match.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::filesystem::path artefacts() { return corvadel::testing::artefactFolder("reminders"); }

// Answers the task dialog that the editor opens, through its widgets.
bool answerTaskDialog(const std::string& title) {
  // The dialog must already be open. With none there the answer is false, which lets the calling
  // test fail at its own line.
  Gtk::Window* dialog = ReminderEditorWindow::dialogNamed("task-edit-dialog");
  if (!dialog) return false;
  dynamic_cast<Gtk::Entry*>(corvadel::testing::widgetNamed(*dialog, "task-edit-title"))->set_text(title);
  dynamic_cast<Gtk::Button*>(corvadel::testing::widgetNamed(*dialog, "task-edit-save"))->clicked();
  return true;
}

// The editor in the stand-in card with its task area, as the card form shows it.
struct CardWithTasks {
  explicit CardWithTasks(bool showCreate = false) : shown(systemClock().nowMicros(), 420, 520), showCreate(showCreate) {}
  NoteEditorState& open(NoteEditorParams params) {
    NoteEditorState& editor = shown.open(std::move(params));
    // The area takes a reference to the editor, so it can be made only once the editor is open.
    area = std::make_unique<LinkedTaskArea>(editor, showCreate);
    shown.box.pack_start(*area, Gtk::PACK_SHRINK);
    return editor;
  }
  ~CardWithTasks() {
    // Taken out of the box while both still exist. Members are then destroyed in reverse order,
    // the area before the window it was shown in.
    if (area) shown.box.remove(*area);
  }
  Gtk::Widget* part(const std::string& name) { return corvadel::testing::widgetNamed(*area, name); }

  ReminderEditorWindow shown;
  bool showCreate;
  std::unique_ptr<LinkedTaskArea> area;
};

TEST(NoteEditorLinkedTasks, ANewMemoAsksOnlyOnceSavedAndStoresANewTask) {
  CardWithTasks card;
  NoteEditorParams params = card.shown.params(true);
  params.noteId = "memo-t";
  NoteEditorState& editor = card.open(std::move(params));

  // No note is stored yet, so savedNote_ is empty and the method ends before the dialog, whatever
  // flush answers.
  runGlibUntilComplete(editor._createLinkedTask());
  // The pumping gives a dialog opened by mistake time to appear before its absence is checked.
  corvadel::testing::pumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(corvadel::testing::visibleWindowsNamed("task-edit-dialog").empty());
  EXPECT_TRUE(card.shown.calls.empty());

  NoteEditorTestHost::type(editor, "Plan the trip");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.savedNote().has_value(); }));
  // Saving the memo calls onSaved too. Those calls are dropped here, so that only the ones
  // belonging to the task are compared below.
  card.shown.calls.clear();
  editor.createLinkedTaskNow();
  Gtk::Window* dialog = ReminderEditorWindow::dialogNamed("task-edit-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_title(), "New linked task");
  EXPECT_EQ(dialog->get_transient_for(), &card.shown.window);
  EXPECT_TRUE(corvadel::testing::visibleWindowsNamed("task-edit-dialog").size() == 1);
  ASSERT_TRUE(answerTaskDialog("  Book the train  "));
  // The editor saves and reloads the task before it tells the host, so by the second call the
  // store and the list are both up to date.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return card.shown.calls.size() == 2; }));
  EXPECT_EQ(card.shown.calls, (std::vector<std::string>{"onSaved", "onTaskCreated"}));
  EXPECT_EQ(editor.notice().message(), "Task saved on this device. Waiting to sync.");

  auto stored = runGlibUntilComplete(card.shown.host.worker().listTasks(std::string("memo-t")));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(std::regex_match(stored[0].taskId(), kUuidV4)) << stored[0].taskId();
  // The title was entered with two spaces on either side and is stored without them.
  EXPECT_EQ(stored[0].title(), "Book the train");
  EXPECT_FALSE(stored[0].completed());
  EXPECT_EQ(stored[0].revision(), 1);  // created with revision 0
  EXPECT_EQ(stored[0].dueAt(), std::nullopt);
  ASSERT_EQ(editor.linkedTasks().size(), 1u);
  EXPECT_EQ(editor.linkedTasks()[0].taskId(), stored[0].taskId());
  ASSERT_TRUE(card.part("linked-task-" + stored[0].taskId()));
}

TEST(NoteEditorLinkedTasks, TicksKeepTitleDueAndRevisionAndAStaleOneIsRefused) {
  CardWithTasks card;
  NoteEditorTestHost& host = card.shown.host;
  host.store(LocalNote("n1", "Trip", paragraph("Plans")));
  const std::int64_t due = parseIso8601("2026-05-04T07:00:00Z", "t");
  const LocalTask created = runGlibUntilComplete(
      host.worker().saveTask("7b1c1b8e-2f0a-4d55-8c1e-0a1b2c3d4e5f", "n1", "Book the train", due, false, 0));
  NoteEditorParams params = card.shown.params();
  params.note = host.stored("n1");
  NoteEditorState& editor = card.open(std::move(params));
  // The tasks load in a coroutine, so the row to click exists only after some turns of the main
  // loop.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.linkedTasks().size() == 1; }));
  const std::string id = created.taskId();

  auto* check = dynamic_cast<Gtk::CheckButton*>(card.part("linked-task-check-" + id));
  ASSERT_NE(check, nullptr);
  corvadel::testing::clickWithPointer(*check);
  // The flag is read from the reloaded list, so the wait ends after the tick has been stored and
  // read back.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.linkedTasks()[0].completed(); }));
  auto stored = runGlibUntilComplete(host.worker().listTasks(std::string("n1")));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].completed());
  EXPECT_EQ(stored[0].title(), "Book the train");
  // A tick passes the task's own title and due date along, and losing either would show here.
  EXPECT_EQ(stored[0].dueAt(), due);
  // A task created at revision 1 is at 2 after this tick and at 3 after the next one.
  EXPECT_EQ(stored[0].revision(), created.revision() + 1);
  EXPECT_EQ(card.shown.calls, (std::vector<std::string>{"onSaved", "onTaskCreated"}));

  // The second tick uses the reloaded revision.
  check = dynamic_cast<Gtk::CheckButton*>(card.part("linked-task-check-" + id));
  EXPECT_TRUE(check->get_active());
  corvadel::testing::clickWithPointer(*check);
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return !editor.linkedTasks()[0].completed(); }));
  EXPECT_EQ(editor.linkedTasks()[0].revision(), created.revision() + 2);
  EXPECT_EQ(editor.taskMessage(), std::nullopt);

  // Another window edits the task meanwhile.
  runGlibUntilComplete(host.worker().saveTask(id, "n1", "Book the early train", due, false, created.revision() + 2));
  // Emptied so that the check below proves that a refused tick does not reach the host.
  card.shown.calls.clear();
  check = dynamic_cast<Gtk::CheckButton*>(card.part("linked-task-check-" + id));
  corvadel::testing::clickWithPointer(*check);
  // The editor still holds the revision from its second tick, while the other edit has moved the
  // store one further. Counting from 1, it sends 3 where the store is at 4, and the tick is
  // refused.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.taskMessage().has_value(); }));
  EXPECT_EQ(*editor.taskMessage(), "Task was not changed: A newer local task edit exists; both versions were kept.");
  EXPECT_TRUE(card.shown.calls.empty());
  // After a refusal the list is not reloaded, so the other window's title does not appear yet.
  EXPECT_EQ(editor.linkedTasks()[0].title(), "Book the train");
  // The click had ticked the box; the rebuild after the refusal takes the tick away again.
  EXPECT_FALSE(check->get_active());
  EXPECT_EQ(corvadel::testing::labelTextOf(*card.area, "linked-task-message"), *editor.taskMessage());
  corvadel::testing::pumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(corvadel::testing::savePng(card.shown.window, artefacts() / "linked-task-conflict.png"));
}

TEST(NoteEditorLinkedTasks, EditingThroughTheDialogKeepsTheNoteAndClearsTheDueDate) {
  CardWithTasks card;
  NoteEditorTestHost& host = card.shown.host;
  host.store(LocalNote("n1", "Trip", paragraph("Plans")));
  const LocalTask created = runGlibUntilComplete(host.worker().saveTask(
      "7b1c1b8e-2f0a-4d55-8c1e-0a1b2c3d4e5f", "n1", "Book", parseIso8601("2026-05-04T07:00:00Z", "t"), false, 0));
  NoteEditorParams params = card.shown.params();
  params.note = host.stored("n1");
  NoteEditorState& editor = card.open(std::move(params));
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.linkedTasks().size() == 1; }));
  // Clicking the title passes no completed value, so the dialog opens instead of a tick being
  // stored.
  dynamic_cast<Gtk::Button*>(card.part("linked-task-title-" + created.taskId()))->clicked();
  Gtk::Window* dialog = ReminderEditorWindow::dialogNamed("task-edit-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_title(), "Edit linked task");
  // The date is cleared before answerTaskDialog presses save, as the result is taken from the
  // dialog at that moment.
  dynamic_cast<Gtk::Button*>(corvadel::testing::widgetNamed(*dialog, "task-edit-clear-due"))->clicked();
  ASSERT_TRUE(answerTaskDialog("Book the sleeper"));
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.linkedTasks()[0].title() == "Book the sleeper"; }));
  EXPECT_EQ(editor.linkedTasks()[0].dueAt(), std::nullopt);
  // The note id comes from the task being edited and not from the dialog, so an edit cannot move
  // the task to another note.
  EXPECT_EQ(editor.linkedTasks()[0].noteId(), "n1");
  EXPECT_EQ(editor.linkedTasks()[0].revision(), 2);
}

TEST(NoteEditorLinkedTasks, OneToFourTasksMakeTheListThreeRowsHighAtMost) {
  for (int count = 0; count <= 4; ++count) {
    SCOPED_TRACE(count);
    // A new card for each count keeps the tasks of one round out of the next.
    CardWithTasks card;
    NoteEditorTestHost& host = card.shown.host;
    host.store(LocalNote("n1", "Trip", paragraph("Plans")));
    for (int i = 0; i < count; ++i) {
      runGlibUntilComplete(host.worker().saveTask(newUuidV4(), "n1", "Task " + std::to_string(i + 1), std::nullopt,
                                                  false, 0));
    }
    NoteEditorParams params = card.shown.params();
    params.note = host.stored("n1");
    NoteEditorState& editor = card.open(std::move(params));
    // With a count of 0 this can hold at once; the pumping below gives the area time to settle.
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil(
        [&] { return static_cast<int>(editor.linkedTasks().size()) == count; }));
    card.area->show();  // an area hides itself; what it shows is its own
    corvadel::testing::pumpFor(std::chrono::milliseconds(150));
    if (count == 0) {
      // The card form shows no task area without tasks.
      EXPECT_FALSE(corvadel::testing::shownOnScreen(*card.area) && card.area->get_mapped());
      continue;
    }
    Gtk::Widget* list = card.part("linked-task-list");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return list->get_mapped(); }));
    // One task gives 52 pixels, two give 104, and three or four both give 156.
    const int expected = std::min(count, 3) * 52;
    // Polled because GTK gives a widget its height in a later layout pass, not when it is mapped.
    EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return list->get_allocated_height() == expected; }))
        << list->get_allocated_height();
    auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(list);
    // The distance the list can scroll: the full content height less the visible part. It is 0
    // when all rows fit, so only the round with four tasks may exceed it.
    const double scrollable = scroll->get_vadjustment()->get_upper() - scroll->get_vadjustment()->get_page_size();
    EXPECT_EQ(scrollable > 0, count > 3);
    if (count == 4) {
      EXPECT_TRUE(corvadel::testing::savePng(card.shown.window, artefacts() / "linked-task-rows.png"));
    }
  }
}

TEST(NoteEditorLinkedTasks, ThePageAlwaysOffersCreateAndAConflictingDraftDisablesEveryControl) {
  for (bool conflicting : {false, true}) {
    SCOPED_TRACE(conflicting);
    NoteEditorTestHost host;
    LocalNote saved = host.store(LocalNote("n1", "Trip", paragraph("Plans")));
    const LocalTask task = runGlibUntilComplete(
        host.worker().saveTask("7b1c1b8e-2f0a-4d55-8c1e-0a1b2c3d4e5f", "n1", "Book", std::nullopt, false, 0));
    NoteEditorParams params = host.params();
    params.note = saved;
    // The draft names a revision five above the stored one and holds other text, so the editor
    // opens in conflict.
    if (conflicting) params.draft = PendingLocalDraft("n1", saved.revision() + 5, "Trip", paragraph("Other plans"));
    auto editor = host.open(std::move(params));
    // The tasks load despite the conflict. Waiting for them makes sure that the tick box and title
    // of the row can be looked up.
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor->linkedTasks().size() == 1; }));
    NoteEditorPage page(*editor);
    // Declared after the page and the editor, so the view is destroyed first and does not outlive
    // what it shows.
    corvadel::testing::ShownView view(page, 700, 560, theme::memoTokensSoftLight().colors.surface);
    for (const std::string& name :
         {std::string("linked-task-create"), "linked-task-check-" + task.taskId(), "linked-task-title-" + task.taskId()}) {
      SCOPED_TRACE(name);
      Gtk::Widget& control = view.part(name);
      // Both rounds check the same three controls: usable without a conflict, and greyed out but
      // still present with one.
      EXPECT_EQ(control.is_sensitive(), !conflicting);
    }
    EXPECT_EQ(dynamic_cast<Gtk::Button&>(view.part("linked-task-create")).get_label(), "Create linked task");
    corvadel::testing::pumpFor(std::chrono::milliseconds(100));
    view.capture(artefacts(), conflicting ? "linked-tasks-page-conflict" : "linked-tasks-page");
  }
}

}  // namespace
}  // namespace corvadel::app
