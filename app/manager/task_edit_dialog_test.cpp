/*
 * Drives the task dialog through real widgets on the default GLib main context and checks both
 * what it shows and the answer its coroutine returns. TaskDialogRun starts the dialog as a spawned
 * coroutine over a parent window, and the tests find the parts by widget name, set texts or press
 * buttons, then pump the loop until the coroutine has stored its answer. Pressing a button runs
 * its handlers at once, but mapping, focus and the coroutine's answer may need turns of the loop,
 * so checks on those wait through pumpUntil.
 */
#include "app/manager/task_edit_dialog.h"

#include <gtest/gtest.h>

#include "app/editor/reminder_times.h"
#include "core/support/time.h"
#include "core/support/utf16.h"
#include "platform/glib_executor.h"
#include "testing/core/scoped_zone.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using corvadel::testing::pumpUntil;
using corvadel::testing::widgetNamed;
using corvadel::testing::widgetNamedAs;

// LocalNote takes a document, but the checks here look at note ids and titles, so one paragraph
// does; the same block id in several notes does not matter to them.
NoteDocument body(const std::string& text) {
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(text)})});
}

// Runs the dialog over a parent window; the test answers it through its widgets.
class TaskDialogRun {
 public:
  TaskDialogRun(std::vector<ManagerNote> notes, std::optional<std::string> noteId, std::optional<LocalTask> task)
      : executor(g_main_context_default()) {
    // The parent is on screen before the dialog starts, so `context` already lies in a shown
    // toplevel to be transient for.
    parent.set_default_size(300, 200);
    parent.show_all();
    // Mutable because the call moves the captured arguments out, which also means the closure is
    // good for one run.
    auto run = [this, notes = std::move(notes), noteId = std::move(noteId),
                task = std::move(task)]() mutable -> Task<void> {
      answer = co_await showTaskEditDialog(executor, &parent, std::move(notes), std::move(noteId), std::move(task));
      answered = true;
    };
    // A coroutine lambda reaches its captures through the closure object, not through its own
    // frame. Kept in the member, the closure outlives the constructor; run from the local, it
    // would be gone when the coroutine resumes and sets `answer`.
    runner = std::move(run);
    spawn(executor, runner(), liveness.token());
  }

  // The dialog once shown; nullptr when none came within a moment.
  Gtk::Window* dialog(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    Gtk::Window* found = nullptr;
    pumpUntil(
        [&] {
          auto windows = corvadel::testing::visibleWindowsNamed("task-edit-dialog");
          found = windows.empty() ? nullptr : windows.back();
          // A finished coroutine ends the wait too, so a dialog that closed or did not open does
          // not cost the whole timeout. When the time runs out, a window found but not yet mapped
          // is still returned.
          return (found && found->get_mapped()) || answered;
        },
        wait);
    return found;
  }
  // Looks the widget up afresh on each call and throws when it is missing, so the test fails with
  // the part's name instead of dereferencing null.
  Gtk::Widget& part(const std::string& name) {
    Gtk::Window* shown = dialog();
    Gtk::Widget* found = shown ? widgetNamed(*shown, name) : nullptr;
    if (!found) throw std::runtime_error("no dialog part " + name);
    return *found;
  }
  void click(const std::string& name) { dynamic_cast<Gtk::Button&>(part(name)).clicked(); }
  // False for a part that is absent as well as for one that is hidden: the tests do not depend on
  // which way the dialog leaves it out.
  bool shows(const std::string& name) {
    Gtk::Window* shown = dialog();
    Gtk::Widget* found = shown ? widgetNamed(*shown, name) : nullptr;
    return found && corvadel::testing::shownOnScreen(*found);
  }
  std::string label(const std::string& name) { return dynamic_cast<Gtk::Button&>(part(name)).get_label(); }
  bool waitForAnswer() { return pumpUntil([&] { return answered; }); }

  // Has to stay declared above `parent`: members are initialised in declaration order, and the
  // comma expression is here for its call, with true as the value left over.
  bool gtkReady = (corvadel::testing::ensureGtk(), true);  // before the first widget
  platform::GlibExecutor executor;
  Gtk::Window parent;
  // Members are destroyed in reverse order, so the source of the spawned task's token ends before
  // the parent window and the executor do.
  Liveness liveness;
  std::function<Task<void>()> runner;
  // Separate from `answer`, because an empty answer is also what Cancel gives; this flag tells a
  // finished dialog from one still open.
  bool answered = false;
  std::optional<TaskEditResult> answer;
};

TEST(TaskEditDialog, ANewTaskForOneMemoAsksNoSourceAndNeedsATitle) {
  TaskDialogRun run({LocalNote("n1", "Groceries", body("Milk"))}, "n1", std::nullopt);
  Gtk::Window* dialog = run.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_title(), "New linked task");
  EXPECT_EQ(dialog->get_transient_for(), &run.parent);
  EXPECT_FALSE(run.shows("task-edit-source"));
  auto& title = dynamic_cast<Gtk::Entry&>(run.part("task-edit-title"));
  // Focus arrives with the window's activation, which needs turns of the loop, so it is waited for
  // rather than read at once.
  EXPECT_TRUE(pumpUntil([&] { return title.has_focus(); }));
  EXPECT_EQ(run.label("task-edit-due"), "Add due date");
  EXPECT_FALSE(run.shows("task-edit-clear-due"));

  for (const char* blank : {"", "   "}) {
    title.set_text(blank);
    run.click("task-edit-save");
    // A wrongly accepted title would reach `answered` only when the coroutine resumes. Without
    // this pump the next check could pass merely because nothing had run yet.
    corvadel::testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(run.answered);
    EXPECT_TRUE(run.shows("task-edit-error"));
    EXPECT_EQ(corvadel::testing::labelTextOf(*dialog, "task-edit-error"), "Enter a task");
  }
  // The error stays until the next press of Save task.
  title.set_text("  Buy oat milk ");
  EXPECT_TRUE(run.shows("task-edit-error"));
  corvadel::testing::pumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(corvadel::testing::saveScreenPng(*dialog, corvadel::testing::artefactFolder("reminders") /
                                                             "task-edit-dialog-error.png"));
  run.click("task-edit-save");
  ASSERT_TRUE(run.waitForAnswer());
  // The spaces around the typed title are trimmed, and the note id is the one passed in, since no
  // source was asked for.
  EXPECT_EQ(run.answer, (TaskEditResult{"n1", "Buy oat milk", std::nullopt}));
}

TEST(TaskEditDialog, ADueDayIsNineInTheMorningAndCanBeCleared) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  const LocalTask task("0c2f6f2e-5a8b-4c43-9d3e-7d1f1b2a9c01", "n1", "Pay rent",
                       parseIso8601("2026-01-05T08:00:00Z", "t"), false, 3, parseIso8601("2026-01-01T00:00:00Z", "t"));
  TaskDialogRun run({LocalNote("n1", "Flat", body("Rent"))}, std::nullopt, task);
  Gtk::Window* dialog = run.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_title(), "Edit linked task");
  // No note id was passed, but the task names its own memo, so there is nothing to choose.
  EXPECT_FALSE(run.shows("task-edit-source"));
  EXPECT_EQ(dynamic_cast<Gtk::Entry&>(run.part("task-edit-title")).get_text(), "Pay rent");
  // In January Berlin is at UTC+1, so the stored 08:00 UTC is 09:00 on Monday the 5th.
  EXPECT_EQ(run.label("task-edit-due"), "Due Mon, Jan 5");
  EXPECT_TRUE(run.shows("task-edit-clear-due"));

  run.click("task-edit-due");
  auto dates = corvadel::testing::visibleWindowsNamed("date-dialog");
  ASSERT_TRUE(pumpUntil([&] {
    dates = corvadel::testing::visibleWindowsNamed("date-dialog");
    return !dates.empty() && dates.back()->get_mapped();
  }));
  Gtk::Window* picker = dates.back();
  EXPECT_EQ(picker->get_transient_for(), dialog);
  auto* calendar = widgetNamedAs<Gtk::Calendar>(*picker, "date-dialog-calendar");
  guint y = 0, m = 0, d = 0;
  calendar->get_date(y, m, d);
  // Gtk::Calendar counts months from 0: January reads as 0, hence the + 1, and month 11 of 1999
  // below is December.
  EXPECT_EQ((std::tuple{y, m + 1, d}), (std::tuple{2026u, 1u, 5u}));
  // Bounded from 2000-01-01 to 2100-01-01.
  calendar->select_month(11, 1999);
  calendar->get_date(y, m, d);
  EXPECT_EQ((std::tuple{y, m + 1, d}), (std::tuple{2000u, 1u, 1u}));
  calendar->select_month(1, 2100);
  // Month 1 is February 2100, past the upper bound, so the calendar goes back to the last day
  // allowed.
  calendar->get_date(y, m, d);
  EXPECT_EQ((std::tuple{y, m + 1, d}), (std::tuple{2100u, 1u, 1u}));
  // The summer time day of 2026-07-14: 09:00 there is 07:00 UTC.
  calendar->select_month(6, 2026);
  calendar->select_day(14);
  dynamic_cast<Gtk::Button*>(widgetNamed(*picker, "date-dialog-ok"))->clicked();
  // The picker hands its day back asynchronously, so the label changes some turns of the loop
  // after the press.
  ASSERT_TRUE(pumpUntil([&] { return run.label("task-edit-due") == "Due Tue, Jul 14"; }));
  corvadel::testing::pumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(corvadel::testing::saveScreenPng(*dialog, corvadel::testing::artefactFolder("reminders") /
                                                             "task-edit-dialog-due.png"));
  run.click("task-edit-save");
  ASSERT_TRUE(run.waitForAnswer());
  ASSERT_TRUE(run.answer);
  EXPECT_EQ(run.answer->noteId, "n1");
  ASSERT_TRUE(run.answer->dueAt);
  // The offset belongs to the picked day, not to the old due date: carrying over January's UTC+1
  // would give 08:00 instead.
  EXPECT_EQ(formatUtc(*run.answer->dueAt), "2026-07-14T07:00:00.000Z");

  // Starts again from the unchanged task with its January date; the first run only answered and
  // altered nothing in `task`.
  TaskDialogRun clearing({LocalNote("n1", "Flat", body("Rent"))}, std::nullopt, task);
  ASSERT_NE(clearing.dialog(), nullptr);
  clearing.click("task-edit-clear-due");
  EXPECT_EQ(clearing.label("task-edit-due"), "Add due date");
  EXPECT_FALSE(clearing.shows("task-edit-clear-due"));
  clearing.click("task-edit-save");
  ASSERT_TRUE(clearing.waitForAnswer());
  EXPECT_EQ(clearing.answer, (TaskEditResult{"n1", "Pay rent", std::nullopt}));
}

TEST(TaskEditDialog, OffersTheSourceMemoOnlyWithoutNoteOrTask) {
  TaskDialogRun run({LocalNote("n1", "", body("x")), LocalNote("n2", "Work", body("y"))}, std::nullopt, std::nullopt);
  ASSERT_NE(run.dialog(), nullptr);
  ASSERT_TRUE(run.shows("task-edit-source"));
  auto& source = dynamic_cast<Gtk::ComboBoxText&>(run.part("task-edit-source"));
  // The first note is preselected, and its empty title is listed under a placeholder name.
  EXPECT_EQ(source.get_active_text(), "Untitled memo");
  // The rows carry note ids as their ids, which is how the choice becomes the answer's noteId.
  source.set_active_id("n2");
  EXPECT_EQ(source.get_active_text(), "Work");
  dynamic_cast<Gtk::Entry&>(run.part("task-edit-title")).set_text("Send report");
  run.click("task-edit-save");
  ASSERT_TRUE(run.waitForAnswer());
  EXPECT_EQ(run.answer, (TaskEditResult{"n2", "Send report", std::nullopt}));
}

TEST(TaskEditDialog, CancelDismissalAndNoNotesAnswerNothing) {
  {
    // A note id alone does not open the dialog: the empty list of notes decides.
    TaskDialogRun run({}, "n1", std::nullopt);
    EXPECT_TRUE(run.waitForAnswer());
    EXPECT_EQ(run.answer, std::nullopt);
    EXPECT_TRUE(corvadel::testing::visibleWindowsNamed("task-edit-dialog").empty());
  }
  {
    TaskDialogRun run({LocalNote("n1", "A", body("x"))}, "n1", std::nullopt);
    dynamic_cast<Gtk::Entry&>(run.part("task-edit-title")).set_text("Unsaved");
    run.click("task-edit-cancel");
    ASSERT_TRUE(run.waitForAnswer());
    EXPECT_EQ(run.answer, std::nullopt);
  }
  {
    TaskDialogRun run({LocalNote("n1", "A", body("x"))}, "n1", std::nullopt);
    Gtk::Window* dialog = run.dialog();
    ASSERT_NE(dialog, nullptr);
    // GTK sends this response when the window itself is closed, so it stands in for a dismissal
    // without a button.
    dynamic_cast<Gtk::Dialog*>(dialog)->response(Gtk::RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(run.waitForAnswer());
    EXPECT_EQ(run.answer, std::nullopt);
  }
}

TEST(TaskEditDialog, TheTitleHoldsFiveHundredUnits) {
  TaskDialogRun run({LocalNote("n1", "A", body("x"))}, "n1", std::nullopt);
  auto& title = dynamic_cast<Gtk::Entry&>(run.part("task-edit-title"));
  int position = 0;
  title.insert_text(std::string(499, 'a') + "\xF0\x9F\x98\x80" + "bc", -1, position);
  // The emoji takes two UTF-16 units, and 499 + 2 = 501 is over the limit of 500. The insertion
  // stops there: "bc" is dropped as well, although "b" alone would have fitted.
  EXPECT_EQ(text::utf16Length(title.get_text().raw()), 499u);  // the pair would not fit whole
  title.insert_text("d", -1, position);
  EXPECT_EQ(text::utf16Length(title.get_text().raw()), 500u);
  title.insert_text("e", -1, position);
  EXPECT_EQ(text::utf16Length(title.get_text().raw()), 500u);
  // Lets the coroutine finish while `run` and its parent window still exist.
  run.click("task-edit-cancel");
  EXPECT_TRUE(run.waitForAnswer());
}

}  // namespace
}  // namespace corvadel::manager
