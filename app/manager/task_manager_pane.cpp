/*
 * Shows tasks, and the reviews that deleted tasks left open, as a filtered list of cards built in
 * batches. update() keeps the new lists and calls rebuild(), which has taskPaneRows() flatten them
 * into rows and buildMore() turn the first rows into widgets; scrolling and an idle callback ask
 * for further batches. Rows refer to lists_ by index, so lists_ and rows_ must be replaced
 * together, as rebuild() does. The pane changes no task itself: presses go out through callbacks_,
 * and their outcome comes back with a later update().
 */
#include "app/manager/task_manager_pane.h"

#include <algorithm>

#include "app/manager/manager_text.h"
#include "app/manager/manager_widgets.h"
#include "app/manager/task_texts.h"
#include "core/support/utf16.h"

namespace corvadel::manager {
namespace {

// Rows built before the list is shown, and each time its end scrolls near.
constexpr std::size_t kRowsPerBuild = 40;

// `filter` has to be lowercase already, since the title alone is lowered here: "milk" finds "Buy
// Oat Milk", but "Milk" would not. An empty filter matches any title.
bool contains(const std::string& title, const std::string& filter) {
  return filter.empty() || managerLowercase(title).find(filter) != std::string::npos;
}

// The later stage wins: a restored copy that was deleted again is reported as such even if
// `restored` is also set.
const char* editNoticeText(const DeletedTaskEdit& edit) {
  if (edit.restoredDeleted) return "Restored copy was later deleted. Original edit remains saved.";
  if (edit.restored) return "Restored as a new task. Original edit remains saved.";
  return "Task was deleted. Your saved edit remains.";
}

// The row holding the wrapping buttons of a card, 8 apart both ways.
Gtk::FlowBox& buttonRow() {
  auto* row = Gtk::make_managed<Gtk::FlowBox>();
  row->set_selection_mode(Gtk::SELECTION_NONE);
  row->set_column_spacing(8);
  row->set_row_spacing(8);
  row->set_homogeneous(false);
  row->set_max_children_per_line(8);
  return *row;
}

void addButton(Gtk::FlowBox& row, Gtk::Button& button) {
  // add() wraps the button in a FlowBoxChild, which is therefore the button's parent from here on.
  row.add(button);
  // The wrapper would take a tab stop of its own, and the line's spare width.
  if (auto* child = dynamic_cast<Gtk::FlowBoxChild*>(button.get_parent())) {
    child->set_can_focus(false);
    child->set_halign(Gtk::ALIGN_START);
  }
}

// The common look of notices and task cards. The box is managed, so it belongs to the container it
// is later packed into.
memo::PaintedBox& cardBox(const std::string& name, const theme::MemoTokens& t) {
  auto* card = Gtk::make_managed<memo::PaintedBox>(false);
  card->set_name(name);
  card->setFill(t.colors.raised);
  card->setCorners(t.radii.tile);
  card->setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);
  return *card;
}

}  // namespace

// Finds the first conflict of the task that still awaits a decision; a missing resolution and a
// null one both count as open. With a resolved entry for task A at 0, an open one for B at 1 and
// an open one for A at 2, asking for A gives 2. Entries that are not objects or lack a string id
// are passed over.
std::optional<std::size_t> firstOpenTaskConflict(const std::vector<Json>& conflicts, const std::string& taskId) {
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    const Json& conflict = conflicts[i];
    if (!conflict.is_object()) continue;
    const auto id = conflict.find("task_id");
    // The order of the tests matters: get_ref needs the entry to exist and to hold a string.
    if (id == conflict.end() || !id->is_string() || id->get_ref<const std::string&>() != taskId) continue;
    const auto resolution = conflict.find("resolution");
    if (resolution == conflict.end() || resolution->is_null()) return i;
  }
  return std::nullopt;
}

// Flattens the lists in display order: changes, then edits, then tasks. A heading is pushed along
// with the first match of its group, so no heading stands alone. With no matching change, two
// matching edits and one matching task the rows are editHeading, edit 0, edit 1, task 0. `index`
// counts in the unfiltered list, so makeRow() can use it on lists_ directly.
TaskPaneRows taskPaneRows(const TaskPaneLists& lists) {
  const std::string filter = managerLowercase(text::trim(lists.query));
  TaskPaneRows out;
  bool heading = false;
  for (std::size_t i = 0; i < lists.deletedTaskChanges.size(); ++i) {
    const DeletedTaskChange& change = lists.deletedTaskChanges[i];
    // Either title may match, as the other device may have renamed the task. The card shows the
    // remote title, so it can appear for a query that its visible text does not contain.
    if (!contains(change.deleted.title(), filter) && !contains(change.remote.title(), filter)) continue;
    if (!heading) out.rows.push_back({TaskPaneRowKind::changeHeading, 0, std::nullopt});
    heading = true;
    out.rows.push_back({TaskPaneRowKind::change, i, std::nullopt});
  }
  heading = false;
  for (std::size_t i = 0; i < lists.deletedTaskEdits.size(); ++i) {
    if (!contains(lists.deletedTaskEdits[i].task.title(), filter)) continue;
    if (!heading) out.rows.push_back({TaskPaneRowKind::editHeading, 0, std::nullopt});
    heading = true;
    out.rows.push_back({TaskPaneRowKind::edit, i, std::nullopt});
  }
  for (std::size_t i = 0; i < lists.tasks.size(); ++i) {
    const LocalTask& task = lists.tasks[i];
    if (!contains(task.title(), filter)) continue;
    // The conflict is looked up once here and kept as an index, so it too depends on lists_
    // staying the same while the rows are in use.
    out.rows.push_back({TaskPaneRowKind::task, i, firstOpenTaskConflict(lists.conflicts, task.taskId())});
  }
  if (out.rows.empty()) {
    // Goes by the trimmed filter: a query of spaces counts as no query and gives the first text.
    out.emptyText = filter.empty() ? "No tasks yet. Create one from a memo or here." : "No matching tasks.";
  }
  return out;
}

TaskManagerPane::TaskManagerPane(const theme::MemoTokens& t, double textScale)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), tokens_(t), textScale_(textScale) {
  set_name("task-manager-pane");
  property_margin() = 16;

  auto* add = Gtk::make_managed<Gtk::Button>();
  add->set_name("task-new");
  auto* addRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  addRow->pack_start(*Gtk::make_managed<Gtk::Image>(Glib::ustring("list-add-symbolic"), Gtk::ICON_SIZE_BUTTON), Gtk::PACK_SHRINK);
  addRow->pack_start(*Gtk::make_managed<Gtk::Label>("New task"), Gtk::PACK_SHRINK);
  add->add(*addRow);
  styleButton(*add, ButtonLook::filled, t, textScale_);
  add->set_halign(Gtk::ALIGN_START);
  // callbacks_ is read at the press, not now, so the button follows whatever the latest update()
  // passed in, including an empty callback.
  add->signal_clicked().connect([this] {
    if (callbacks_.onNewTask) callbacks_.onNewTask();
  });
  pack_start(*add, Gtk::PACK_SHRINK);

  message_.set_name("task-message");
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  message_.set_margin_top(8);
  message_.set_margin_bottom(8);
  memo::styleLabel(message_, t.type.body, t.colors.text, textScale_);
  // Keeps the show_all() below from showing an empty message line; update() sets its visibility.
  message_.set_no_show_all(true);
  pack_start(message_, Gtk::PACK_SHRINK);

  list_.set_name("task-list");
  list_.set_margin_end(4);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(list_);
  empty_.set_name("task-empty");
  empty_.set_halign(Gtk::ALIGN_CENTER);
  empty_.set_valign(Gtk::ALIGN_CENTER);
  empty_.set_justify(Gtk::JUSTIFY_CENTER);
  empty_.set_line_wrap(true);
  memo::styleLabel(empty_, t.type.body, t.colors.textSecondary, textScale_);
  // The child names are what rebuild() uses to switch between the list and the empty text.
  body_.add(scroll_, "list");
  body_.add(empty_, "empty");
  body_.set_margin_top(8);
  body_.set_vexpand(true);
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  // fillSoon() does nothing while the pane is unmapped, so it is asked again when the pane comes
  // on screen.
  signal_map().connect([this] { fillSoon(); });
  // More rows once the end of those built comes within a page.
  scrolled_ = scroll_.get_vadjustment()->signal_value_changed().connect([this] {
    auto adjustment = scroll_.get_vadjustment();
    // Value plus one page is the lower edge of the view, and the second page is the lead. With a
    // page of 400 and an upper end of 2000, building starts at a value of 1200.
    if (adjustment->get_value() + 2 * adjustment->get_page_size() >= adjustment->get_upper()) buildMore();
  });
}

// The connected lambdas hold a bare `this`, so they are cut off first. That also cancels the idle
// that would have dropped the retired rows, hence the release by hand.
TaskManagerPane::~TaskManagerPane() {
  scrolled_.disconnect();
  moreSoon_.disconnect();
  retiring_.disconnect();
  releaseRetired();
}

void TaskManagerPane::releaseRetired() {
  // Drops the reference rebuild() took; for a row nobody else holds, this is the moment it is
  // destroyed.
  for (GtkWidget* widget : retired_) g_object_unref(widget);
  retired_.clear();
}

// Message and callbacks are applied on each call, the rows are rebuilt only when the lists differ.
// An update with equal lists thus keeps the scroll position and the widgets.
void TaskManagerPane::update(TaskPaneLists lists, std::optional<std::string> message,
                             TaskManagerPaneCallbacks callbacks) {
  callbacks_ = std::move(callbacks);
  message_.set_visible(message.has_value());
  if (message) memo::setLabelText(message_, *message);
  // drawn_ lets the first update through. Empty lists equal the initial lists_, and without the
  // flag the "No tasks yet" text would not be set.
  if (drawn_ && lists == lists_) return;
  drawn_ = true;
  lists_ = std::move(lists);
  rebuild();
}

void TaskManagerPane::rebuild() {
  // A pending idle was scheduled for the old rows; buildMore() below schedules anew if more are
  // needed.
  moreSoon_.disconnect();
  // A row may go while its own button's handler runs: destroyed once idle.
  for (Gtk::Widget* child : list_.get_children()) {
    // The extra reference is taken before remove(), which drops the container's own and could
    // otherwise destroy the row on the spot.
    retired_.push_back(GTK_WIDGET(g_object_ref(child->gobj())));
    list_.remove(*child);
  }
  // One idle is enough for several rebuilds in a row, since it releases whatever has been
  // collected by then.
  if (!retired_.empty() && !retiring_.connected()) {
    retiring_ = Glib::signal_idle().connect([this] {
      releaseRetired();
      // Returning false removes the idle, so connected() turns false and a later rebuild can
      // schedule the next one.
      return false;
    });
  }
  // built_ counts how many of rows_ have widgets, so it starts over whenever rows_ is replaced.
  built_ = 0;
  rows_ = taskPaneRows(lists_);
  if (rows_.emptyText) {
    memo::setLabelText(empty_, *rows_.emptyText);
    body_.set_visible_child("empty");
    return;
  }
  body_.set_visible_child("list");
  // Moving the scroll can run the value handler at once, and with it buildMore(). This is why
  // built_, rows_ and the emptied list are in place before this line.
  scroll_.get_vadjustment()->set_value(0);
  buildMore();
}

void TaskManagerPane::buildMore() {
  // Caps the batch at the end of the rows: 95 rows are built up to 40, 80 and then 95, and a
  // further call adds none.
  const std::size_t until = std::min(rows_.rows.size(), built_ + kRowsPerBuild);
  for (; built_ < until; ++built_) {
    Gtk::Widget& row = makeRow(rows_.rows[built_]);
    list_.pack_start(row, Gtk::PACK_SHRINK);
    // The constructor's show_all() ran before this row existed, so the row has to be shown by
    // itself.
    row.show_all();
  }
  fillSoon();
}

// Rows that do not reach past the page get no scroll to ask for more: once
// laid out on screen, the list is filled to a page beyond what shows.
void TaskManagerPane::fillSoon() {
  // Nothing to do when the rows are used up or an idle is already waiting; while unmapped there is
  // no layout to measure, and the map signal calls again.
  if (built_ >= rows_.rows.size() || moreSoon_.connected() || !get_mapped()) return;
  // Deferred because rows just packed have no size yet: read at once, the adjustment would still
  // describe the list without them.
  moreSoon_ = Glib::signal_idle().connect(
      [this] {
        auto adjustment = scroll_.get_vadjustment();
        // With a page of 400, an upper end of 700 is within 800 and gets another batch, while 900
        // already leaves enough to scroll. Mapping is tested again, since the pane may have been
        // hidden before the idle ran.
        if (get_mapped() && adjustment->get_upper() <= adjustment->get_page_size() * 2) buildMore();
        return false;
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

Gtk::Widget& TaskManagerPane::makeRow(const TaskPaneRow& row) {
  const theme::MemoTokens& t = tokens_;
  auto heading = [&](const char* name, const char* text) -> Gtk::Widget& {
    // A copy of the theme's style, so that the heavier weight stays with the headings.
    theme::TextStyle semiBold = t.type.label;
    semiBold.weight = 600;
    Gtk::Label& label = makeLabel(text, semiBold, t.colors.text, textScale_);
    label.set_name(name);
    label.set_xalign(0);
    label.set_margin_top(4);
    return label;
  };
  switch (row.kind) {
    case TaskPaneRowKind::changeHeading:
      return heading("task-change-heading", "Changed elsewhere after you deleted it");
    case TaskPaneRowKind::editHeading:
      return heading("task-edit-heading", "Edits saved after task deletion");
    case TaskPaneRowKind::change: {
      const DeletedTaskChange& change = lists_.deletedTaskChanges[row.index];
      const std::string& id = change.deleted.taskId();
      // The handler captures the change by value: lists_ may be replaced by an update() while this
      // row and its handler still exist. The title shown is the other device's.
      return makeNotice("deleted-task-change-" + id, "deleted-task-change-review-" + id, change.remote.title(),
                        "Another device changed this task before your deletion was sent. Your deletion is waiting.",
                        "Review", [this, change] {
                          if (callbacks_.onReviewDeletedTaskChange) callbacks_.onReviewDeletedTaskChange(change);
                        });
    }
    case TaskPaneRowKind::edit: {
      const DeletedTaskEdit& edit = lists_.deletedTaskEdits[row.index];
      // Saved edits have numeric ids of their own, so these widget names are built from the edit
      // and not from the task.
      const std::string id = std::to_string(edit.id);
      return makeNotice("deleted-task-edit-" + id, "deleted-task-edit-review-" + id, edit.task.title(),
                        editNoticeText(edit),
                        "Review edit", [this, edit] {
                          if (callbacks_.onReviewDeletedTaskEdit) callbacks_.onReviewDeletedTaskEdit(edit);
                        });
    }
    case TaskPaneRowKind::task:
      break;
  }
  return makeTaskCard(lists_.tasks[row.index], row.openConflict);
}

Gtk::Widget& TaskManagerPane::makeNotice(const std::string& key, const std::string& buttonName,
                                         const std::string& title, const std::string& text,
                                         const std::string& buttonLabel, std::function<void()> onReview) {
  const theme::MemoTokens& t = tokens_;
  memo::PaintedBox& card = cardBox(key, t);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->property_margin() = 12;
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  Gtk::Label& titleLabel = makeLabel(title, t.type.label, t.colors.text, textScale_);
  titleLabel.set_xalign(0);
  titleLabel.set_line_wrap(true);
  Gtk::Label& textLabel = makeLabel(text, t.type.bodySmall, t.colors.textSecondary, textScale_);
  textLabel.set_xalign(0);
  textLabel.set_line_wrap(true);
  texts->pack_start(titleLabel, Gtk::PACK_SHRINK);
  texts->pack_start(textLabel, Gtk::PACK_SHRINK);
  // The texts take the width the button leaves and wrap within it.
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Button& review = makeTextButton(buttonLabel, ButtonLook::text, t, textScale_, std::move(onReview));
  review.set_name(buttonName);
  review.set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(review, Gtk::PACK_SHRINK);
  card.add(*row);
  return card;
}

Gtk::Widget& TaskManagerPane::makeTaskCard(const LocalTask& task, std::optional<std::size_t> openConflict) {
  const theme::MemoTokens& t = tokens_;
  const std::string& id = task.taskId();
  memo::PaintedBox& card = cardBox("task-card-" + id, t);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  column->property_margin() = 12;

  auto* check = Gtk::make_managed<Gtk::CheckButton>();
  check->set_name("task-" + id);
  check->set_active(task.completed());
  // An open conflict locks the tick box, and "Edit task" further down, until it is resolved.
  // Opening the memo and deleting stay possible, and a review button is added.
  check->set_sensitive(!openConflict);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_margin_start(4);
  Gtk::Label& title = makeLabel(task.title(), t.type.label, t.colors.text, textScale_);
  title.set_xalign(0);
  title.set_line_wrap(true);
  // Breaks inside a word when it does not fit on a line. The list does not scroll sideways, so a
  // long title without spaces would otherwise force the pane wider.
  title.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  Gtk::Label& status = makeLabel(taskCardStatus(task), t.type.bodySmall, t.colors.textSecondary, textScale_);
  status.set_name("task-status-" + id);
  status.set_xalign(0);
  texts->pack_start(title, Gtk::PACK_SHRINK);
  texts->pack_start(status, Gtk::PACK_SHRINK);
  // The texts are the check button's own child, so a press on the title or status toggles it as
  // well.
  check->add(*texts);
  // The box shows the stored flag: a tick asks the controller, and the
  // reloaded list shows what the store then holds.
  check->signal_toggled().connect([this, check, task] {
    // Ends the nested call that set_active() below causes. For an open task a press makes the box
    // active, the handler sets it back to false, and the inner toggled signal finds false equal to
    // the stored false and returns. The outer call then reports once, with the task as stored, and
    // the receiver inverts the flag.
    if (check->get_active() == task.completed()) return;
    check->set_active(task.completed());
    if (callbacks_.onToggleTask) callbacks_.onToggleTask(task);
  });
  column->pack_start(*check, Gtk::PACK_SHRINK);

  Gtk::FlowBox& buttons = buttonRow();
  Gtk::Button& open = makeTextButton("Open memo", ButtonLook::text, t, textScale_, [this, note = task.noteId()] {
    if (callbacks_.onOpenMemo) callbacks_.onOpenMemo(note);
  });
  open.set_name("task-open-memo-" + id);
  addButton(buttons, open);
  Gtk::Button& edit = makeTextButton("Edit task", ButtonLook::text, t, textScale_, [this, task] {
    if (callbacks_.onEditTask) callbacks_.onEditTask(task);
  });
  edit.set_name("task-edit-" + id);
  edit.set_sensitive(!openConflict);
  addButton(buttons, edit);
  Gtk::Button& remove = makeTextButton("Delete task", ButtonLook::text, t, textScale_, [this, task] {
    if (callbacks_.onDeleteTask) callbacks_.onDeleteTask(task);
  });
  remove.set_name("task-delete-" + id);
  addButton(buttons, remove);
  if (openConflict) {
    Gtk::Button& review =
        makeTextButton("Review conflict", ButtonLook::text, t, textScale_, [this, conflict = lists_.conflicts[*openConflict]] {
          if (callbacks_.onReviewConflict) callbacks_.onReviewConflict(conflict);
        });
    review.set_name("task-review-conflict-" + id);
    addButton(buttons, review);
  }
  column->pack_start(buttons, Gtk::PACK_SHRINK);
  card.add(*column);
  return card;
}

}  // namespace corvadel::manager
