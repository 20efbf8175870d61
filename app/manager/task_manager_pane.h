// The body of the Manager's Tasks section: "New task", the last task
// message, then the notices of tasks whose deletion met a change and a card
// per task, all filtered by the Manager's search text. It keeps no state of
// its own: every button calls back into the Manager controller, and a
// ticked checkbox shows its task's stored flag until the lists change.
//
// Widget names: "task-new", "task-message", "task-list", "task-empty",
// "task-change-heading", "deleted-task-change-<task id>" with
// "deleted-task-change-review-<task id>", "task-edit-heading",
// "deleted-task-edit-<id>" with "deleted-task-edit-review-<id>", and per task
// "task-card-<id>", its checkbox "task-<id>", "task-status-<id>",
// "task-open-memo-<id>", "task-edit-<id>", "task-delete-<id>" and
// "task-review-conflict-<id>".
//
// Threading: main thread only. Ownership: the tokens are borrowed and must
// outlive the pane.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/theme/memo_tokens.h"
#include "core/store/local_task.h"
#include "core/support/json.h"

namespace corvadel::manager {

// What the pane shows; the Manager fills it from its controller.
struct TaskPaneLists {
  std::vector<LocalTask> tasks;
  // Maps with the text keys "task_id", "conflict_id" and, once settled, "resolution".
  std::vector<Json> conflicts;
  std::vector<DeletedTaskEdit> deletedTaskEdits;
  std::vector<DeletedTaskChange> deletedTaskChanges;
  std::string query;
  bool operator==(const TaskPaneLists&) const = default;
};

struct TaskManagerPaneCallbacks {
  std::function<void()> onNewTask;
  std::function<void(const LocalTask&)> onEditTask;
  std::function<void(const LocalTask&)> onToggleTask;
  std::function<void(const LocalTask&)> onDeleteTask;
  std::function<void(const std::string& noteId)> onOpenMemo;
  std::function<void(const Json& conflict)> onReviewConflict;
  std::function<void(const DeletedTaskEdit&)> onReviewDeletedTaskEdit;
  std::function<void(const DeletedTaskChange&)> onReviewDeletedTaskChange;
};

// --- The rows, free of widgets ----------------------------------------------

enum class TaskPaneRowKind { changeHeading, change, editHeading, edit, task };

struct TaskPaneRow {
  TaskPaneRowKind kind = TaskPaneRowKind::task;
  // Into the list of its kind; 0 for a heading.
  std::size_t index = 0;
  // A task's first open conflict, into `conflicts`.
  std::optional<std::size_t> openConflict;
  bool operator==(const TaskPaneRow&) const = default;
};

struct TaskPaneRows {
  // The notices (changes before edits), then the tasks.
  std::vector<TaskPaneRow> rows;
  // Set when nothing matches.
  std::optional<std::string> emptyText;
};

// The first conflict of `taskId` without a resolution (absent or null).
std::optional<std::size_t> firstOpenTaskConflict(const std::vector<Json>& conflicts, const std::string& taskId);
// The rows for the query trimmed and lower-cased as the Manager's search does.
TaskPaneRows taskPaneRows(const TaskPaneLists& lists);

// --- The view ----------------------------------------------------------------

class TaskManagerPane : public Gtk::Box {
 public:
  TaskManagerPane(const theme::MemoTokens& tokens, double textScale);
  TaskManagerPane(const TaskManagerPane&) = delete;
  TaskManagerPane& operator=(const TaskManagerPane&) = delete;
  ~TaskManagerPane() override;

  // Draws these lists and message; the rows are rebuilt only when the lists
  // changed. The callbacks are the ones called from now on.
  void update(TaskPaneLists lists, std::optional<std::string> message, TaskManagerPaneCallbacks callbacks);

  // The rows built so far: the list is built as it scrolls into view.
  std::size_t builtRows() const noexcept { return built_; }

 private:
  void rebuild();
  void releaseRetired();
  void buildMore();
  void fillSoon();
  Gtk::Widget& makeRow(const TaskPaneRow& row);
  Gtk::Widget& makeTaskCard(const LocalTask& task, std::optional<std::size_t> openConflict);
  Gtk::Widget& makeNotice(const std::string& key, const std::string& buttonName, const std::string& title,
                          const std::string& text, const std::string& buttonLabel, std::function<void()> onReview);

  const theme::MemoTokens& tokens_;
  double textScale_;
  TaskPaneLists lists_;
  bool drawn_ = false;
  TaskManagerPaneCallbacks callbacks_;
  TaskPaneRows rows_;
  std::size_t built_ = 0;

  Gtk::Label message_;
  Gtk::Stack body_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label empty_;
  sigc::connection scrolled_;
  sigc::connection moreSoon_;
  // Rows taken out, held until the main loop is idle.
  std::vector<GtkWidget*> retired_;
  sigc::connection retiring_;
};

}  // namespace corvadel::manager
