/*
 * Shows a modal form for creating or editing a task linked to a note, and hands back what was
 * entered without saving it. The widgets are locals of one coroutine, which stays suspended while
 * the dialog is open. Handlers write the note and due time into a shared draft, while the title
 * stays in its entry until the end. Saving returns the draft with the trimmed title; any other
 * response returns nothing. The date picker runs as a coroutine of its own, tied to a liveness
 * token that is killed once the dialog has its answer.
 */
#include "app/manager/task_edit_dialog.h"

#include <memory>

#include "app/editor/date_time_dialogs.h"
#include "app/editor/entry_limit.h"
#include "app/editor/reminder_times.h"
#include "core/support/medium_date.h"
#include "core/support/time.h"
#include "core/support/utf16.h"

namespace corvadel::manager {
namespace {

using app::CalendarDate;

// The first and last day the date picker is given.
constexpr CalendarDate kFirstDueDay{2000, 1, 1};
constexpr CalendarDate kLastDueDay{2100, 1, 1};
constexpr int kContentWidth = 400;

// The label is managed, so the container it is packed into owns and deletes it.
Gtk::Label& fieldLabel(const char* text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  return *label;
}

// What the dialog edits while it is open.
struct TaskDraft {
  std::string noteId;
  // Microseconds in UTC; unset means no due date.
  std::optional<std::int64_t> dueAt;
};

}  // namespace

Task<std::optional<TaskEditResult>> showTaskEditDialog(Executor& executor, Gtk::Widget* context,
                                                       std::vector<ManagerNote> notes, std::optional<std::string> noteId,
                                                       std::optional<LocalTask> task) {
  // A task needs a note to link to, so with none no dialog opens.
  if (notes.empty()) co_return std::nullopt;
  auto draft = std::make_shared<TaskDraft>();
  // An existing task keeps its own note even if noteId names another; a new one takes noteId, or
  // else the first note.
  draft->noteId = task ? task->noteId() : noteId ? *noteId : notes.front().id();
  draft->dueAt = task ? task->dueAt() : std::nullopt;

  auto dialog = std::make_unique<Gtk::Dialog>(task ? "Edit linked task" : "New linked task", true);
  dialog->set_name("task-edit-dialog");
  Gtk::ScrolledWindow scroll;
  scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll.set_propagate_natural_height(true);
  scroll.set_max_content_height(560);
  Gtk::Box content(Gtk::ORIENTATION_VERTICAL, 6);
  content.set_size_request(kContentWidth, -1);
  content.set_border_width(16);
  scroll.add(content);
  dialog->get_content_area()->pack_start(scroll, Gtk::PACK_EXPAND_WIDGET);

  Gtk::ComboBoxText source;
  // The note can be picked only when neither a task nor the caller has fixed it.
  if (!task && !noteId) {
    source.set_name("task-edit-source");
    for (const ManagerNote& note : notes) {
      source.append(note.id(), note.title().empty() ? "Untitled memo" : note.title());
    }
    // Cuts long titles short, so they don't stretch the dialog.
    for (Gtk::CellRenderer* cell : source.get_cells()) {
      if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
        text->property_ellipsize() = Pango::ELLIPSIZE_END;
      }
    }
    // Set before the handler is connected, so the initial choice doesn't run it.
    source.set_active_id(draft->noteId);
    source.signal_changed().connect([&source, draft] {
      // With nothing selected the id is empty, and the draft keeps its last note.
      if (auto id = source.get_active_id(); !id.empty()) draft->noteId = id.raw();
    });
    content.pack_start(fieldLabel("Source memo"), Gtk::PACK_SHRINK);
    content.pack_start(source, Gtk::PACK_SHRINK);
  }

  Gtk::Entry title;
  title.set_name("task-edit-title");
  title.set_text(task ? task->title() : "");
  // Enter in the title acts as Save task, the default response set below.
  title.set_activates_default(true);
  title.get_accessible()->set_name("Task");
  app::limitToUtf16Units(title, LocalTask::kMaxTitleLength);
  Gtk::Label error;
  error.set_name("task-edit-error");
  error.set_xalign(0);
  error.get_style_context()->add_class("error");
  // Keeps a show_all() on the dialog from revealing the empty error; only the check on saving
  // shows it.
  error.set_no_show_all(true);
  content.pack_start(fieldLabel("Task"), Gtk::PACK_SHRINK);
  content.pack_start(title, Gtk::PACK_SHRINK);
  content.pack_start(error, Gtk::PACK_SHRINK);

  Gtk::Button due;
  due.set_name("task-edit-due");
  due.set_image_from_icon_name("x-office-calendar-symbolic", Gtk::ICON_SIZE_BUTTON);
  due.set_always_show_image(true);
  due.set_halign(Gtk::ALIGN_START);
  Gtk::Button clearDue("Clear due date");
  clearDue.set_name("task-edit-clear-due");
  clearDue.set_halign(Gtk::ALIGN_START);
  clearDue.set_no_show_all(true);
  content.pack_start(due, Gtk::PACK_SHRINK);
  content.pack_start(clearDue, Gtk::PACK_SHRINK);
  auto redraw = [&due, &clearDue, draft] {
    due.set_label(draft->dueAt ? "Due " + formatMediumDate(*draft->dueAt) : "Add due date");
    clearDue.set_visible(draft->dueAt.has_value());
  };
  redraw();

  Liveness liveness;
  // Captures locals of the outer coroutine by reference, and the lambda itself must outlive each
  // run, since a coroutine lambda's captures live in the lambda object.
  auto pickDue = [&executor, &dialog, &redraw, draft]() -> Task<void> {
    const std::int64_t now = systemClock().nowMicros();
    const CalendarDate start = app::localDateTimeOf(draft->dueAt.value_or(now)).date;
    std::optional<CalendarDate> day =
        co_await app::chooseDateInDialog(executor, dialog.get(), kFirstDueDay, kLastDueDay, start);
    if (!day) co_return;
    // A picked day means 9:00 local time: 5 March at UTC+2 is stored as 07:00 UTC. Picking again
    // replaces any earlier time of day.
    draft->dueAt = app::utcOf(app::LocalDateTime{*day, 9, 0, 0, 0});
    redraw();
  };
  due.signal_clicked().connect([&] { spawn(executor, pickDue(), liveness.token()); });
  clearDue.signal_clicked().connect([&] {
    draft->dueAt.reset();
    redraw();
  });

  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("task-edit-cancel");
  Gtk::Button* save = dialog->add_button("Save task", Gtk::RESPONSE_OK);
  save->set_name("task-edit-save");
  save->get_style_context()->add_class("suggested-action");
  dialog->set_default_response(Gtk::RESPONSE_OK);
  title.grab_focus();

  // Decides whether a response may close the dialog. A title of three spaces trims to nothing, so
  // Save shows the error and the dialog stays open; Cancel closes whatever was typed.
  std::function<bool(int)> closes = [&](int response) {
    if (response != Gtk::RESPONSE_OK) return true;
    const bool empty = text::trim(title.get_text().raw()).empty();
    error.set_text(empty ? "Enter a task" : "");
    error.set_visible(empty);
    return !empty;
  };
  const int response = co_await app::awaitDialogResponse(executor, *dialog, context, closes);
  // Comes before the locals go out of scope, so a picker still pending can't resume into them.
  liveness.kill();
  if (response != Gtk::RESPONSE_OK) co_return std::nullopt;
  co_return TaskEditResult{draft->noteId, text::trim(title.get_text().raw()), draft->dueAt};
}

}  // namespace corvadel::manager
