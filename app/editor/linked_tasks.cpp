/*
 * Shows the linked tasks of the editor state as rows of a check box and a title button, and passes
 * clicks back to that state. Its changed() signal leads to refresh(), which compares the state's
 * list with the copy in shown_ and calls rebuildRows() only when they differ. No task is edited
 * here: a tick is a request, and the box shows it only once the state's list carries it.
 */
#include "app/editor/linked_tasks.h"

#include <algorithm>

namespace corvadel::app {
namespace {

// Order and length count too. The revision and due date are not displayed, but each row's handlers
// hold a copy of its task, so a change there must also rebuild the rows.
bool sameTasks(const std::vector<LocalTask>& a, const std::vector<LocalTask>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LocalTask& x, const LocalTask& y) {
    return x.taskId() == y.taskId() && x.revision() == y.revision() && x.title() == y.title() &&
           x.completed() == y.completed() && x.dueAt() == y.dueAt();
  });
}

}  // namespace

// completed holds what the task says, as opposed to what the user has just clicked; refresh() sets
// the box back to it.
struct LinkedTaskArea::Row {
  Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::CheckButton check;
  Gtk::Button title;
  Gtk::Label titleLabel;
  sigc::connection toggled;
  bool completed = false;
};

LinkedTaskArea::LinkedTaskArea(NoteEditorState& state, bool showCreate)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), state_(state), showCreate_(showCreate) {
  set_name("linked-task-area");
  create_.set_name("linked-task-create");
  create_.set_label("Create linked task");
  create_.set_image_from_icon_name("task-new-symbolic", Gtk::ICON_SIZE_BUTTON);
  create_.set_always_show_image(true);
  create_.set_relief(Gtk::RELIEF_NONE);
  create_.set_halign(Gtk::ALIGN_START);
  create_.signal_clicked().connect([this] { state_.createLinkedTaskNow(); });
  scroll_.set_name("linked-task-list");
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(list_);
  message_.set_name("linked-task-message");
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  pack_start(create_, Gtk::PACK_SHRINK);
  pack_start(scroll_, Gtk::PACK_SHRINK);
  pack_start(message_, Gtk::PACK_SHRINK);
  // A parent's show_all() would otherwise reveal the parts that refresh() has hidden. It also no
  // longer reaches list_, which is therefore shown by hand below.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{this, &create_, &scroll_, &message_}) {
    part->set_no_show_all(true);
  }
  list_.show();
  changed_ = state_.changed().connect([this] { refresh(); });
  refresh();
}

LinkedTaskArea::~LinkedTaskArea() { changed_.disconnect(); }

void LinkedTaskArea::rebuildRows() {
  for (auto& row : rows_) list_.remove(row->box);
  rows_.clear();
  shown_ = state_.linkedTasks();
  for (const LocalTask& task : shown_) {
    auto row = std::make_unique<Row>();
    row->box.set_name("linked-task-" + task.taskId());
    row->box.set_size_request(-1, kRowHeight);
    row->check.set_name("linked-task-check-" + task.taskId());
    row->check.set_valign(Gtk::ALIGN_CENTER);
    // Set before the toggled handler is connected, or filling in a completed task would be sent to
    // the state as an edit.
    row->check.set_active(task.completed());
    row->check.get_accessible()->set_name("Completed: " + task.title());
    row->completed = task.completed();
    row->titleLabel.set_text(task.title());
    row->titleLabel.set_xalign(0);
    row->titleLabel.set_single_line_mode(true);
    row->titleLabel.set_ellipsize(Pango::ELLIPSIZE_END);
    row->title.set_name("linked-task-title-" + task.taskId());
    row->title.set_relief(Gtk::RELIEF_NONE);
    row->title.set_valign(Gtk::ALIGN_CENTER);
    row->title.add(row->titleLabel);
    row->box.pack_start(row->check, Gtk::PACK_SHRINK);
    row->box.pack_start(row->title, Gtk::PACK_EXPAND_WIDGET);
    // The task is captured by value, since shown_ is replaced on the next rebuild. The pointer to
    // the check box stays good because the Row lives on the heap and only its unique_ptr moves
    // into rows_.
    row->toggled = row->check.signal_toggled().connect([this, task, check = &row->check] {
      state_.editLinkedTaskNow(task, check->get_active());
    });
    row->title.signal_clicked().connect([this, task] { state_.editLinkedTaskNow(task); });
    row->box.show_all();
    list_.pack_start(row->box, Gtk::PACK_SHRINK);
    rows_.push_back(std::move(row));
  }
}

void LinkedTaskArea::refresh() {
  const std::vector<LocalTask>& tasks = state_.linkedTasks();
  if (!sameTasks(tasks, shown_)) rebuildRows();
  // A failed tick leaves the task as it was: so does its box.
  for (auto& row : rows_) {
    // set_active emits toggled when the value changes, so without the block putting a box back
    // would start another edit.
    row->toggled.block();
    row->check.set_active(row->completed);
    row->toggled.unblock();
  }
  const bool enabled = !state_.draftConflict();
  create_.set_sensitive(enabled);
  list_.set_sensitive(enabled);
  const int rows = static_cast<int>(tasks.size());
  // Two tasks ask for 104 pixels, five for 3 × 52 = 156 and a scroll bar.
  scroll_.set_size_request(-1, std::min(rows, kVisibleRows) * kRowHeight);
  scroll_.set_visible(rows > 0);
  const auto& message = state_.taskMessage();
  message_.set_text(message.value_or(""));
  message_.set_visible(message.has_value());
  create_.set_visible(showCreate_);
  set_visible(showCreate_ || rows > 0 || message.has_value());
}

}  // namespace corvadel::app
