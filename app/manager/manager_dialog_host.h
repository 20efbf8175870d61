// The Manager's dialogs, each an awaitable question answered by the user:
// a yes-or-no confirmation, a choice among rows, and the native file
// dialogs. The controller asks through this interface only, so that its
// every answer can be scripted without a window.
//
// The GTK host shows each dialog transient for the Manager window and
// answers from the dialog's response, never by running a nested main loop.
// A dialog that the window manager closes, Escape, Cancel and the Manager
// window leaving the screen all answer no (nothing).
//
// Threading: main thread only; the Tasks resume on the host's executor.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/manager_conflict_review.h"
#include "app/manager/task_edit_dialog.h"
#include "core/store/conflict_merge_plan.h"
#include "core/document/local_note.h"
#include "core/store/local_task.h"
#include "core/support/executor.h"
#include "core/support/task.h"
#include "app/theme/memo_tokens.h"
#include "platform/file_dialogs.h"

namespace corvadel::manager {

struct ManagerConfirmation {
  std::string title;
  std::string text;
  std::string confirmLabel;
  // The confirm button filled in the theme's error colour.
  bool danger = false;
};

// A notice with one "OK" button.
struct ManagerMessage {
  std::string title;
  std::string text;
};

// What the "Board & tags" dialog starts from.
struct NoteLabelsQuestion {
  std::optional<std::string> board;
  // The board names to offer.
  std::vector<std::string> boards;
  std::vector<std::string> tags;
};

// Its answer: the board (none for no board) and the parsed tags.
struct NoteLabelsAnswer {
  std::optional<std::string> board;
  std::vector<std::string> tags;
  bool operator==(const NoteLabelsAnswer&) const = default;
};

struct ManagerChoiceRow {
  // What choosing the row answers.
  std::string answer;
  std::string label;
  // A themed icon name; empty for none.
  std::string iconName;
};

struct ManagerChoice {
  std::string title;
  // Logical pixels.
  int width = 440;
  std::vector<ManagerChoiceRow> rows;
};

// The sign-in dialog: the address it starts with, and what the user gave.
struct ManagerSignInForm {
  std::string server;
};
struct ManagerSignInAnswer {
  std::string server;  // trimmed
  std::string username;
  std::string password;
};

// Task reviews: a scrollable text of paragraphs over a row of buttons.
struct ManagerReviewParagraph {
  std::string text;  // may hold line breaks
  bool semiBold = false;
  bool operator==(const ManagerReviewParagraph&) const = default;
};

struct ManagerReviewButton {
  std::string label;
  // What the button answers; none answers like a dismissal.
  std::optional<std::string> answer;
  bool filled = false;
  bool operator==(const ManagerReviewButton&) const = default;
};

struct ManagerReview {
  std::string title;
  int width = 480;  // logical pixels
  std::vector<ManagerReviewParagraph> paragraphs;
  std::vector<ManagerReviewButton> buttons;  // left to right
};

class ManagerDialogHost {
 public:
  virtual ~ManagerDialogHost() = default;

  // True only for the confirm button.
  virtual Task<bool> confirm(ManagerConfirmation question) = 0;
  // The answer of the chosen row; nothing for "Cancel".
  virtual Task<std::optional<std::string>> choose(ManagerChoice choice) = 0;
  // The chosen path; nothing when cancelled. Failures of the dialog pass out.
  virtual Task<std::optional<std::filesystem::path>> openFile(platform::OpenFileRequest request) = 0;
  virtual Task<std::optional<std::filesystem::path>> saveFile(platform::SaveFileRequest request) = 0;
  // "Sign in to sync"; nothing for Cancel. A host without it answers nothing.
  virtual Task<std::optional<ManagerSignInAnswer>> signInToSync(ManagerSignInForm form);

  // ---- Task dialogs (a host without them answers nothing)
  // The task edit dialog for `notes` and, when editing, `task`.
  virtual Task<std::optional<TaskEditResult>> editTask(std::vector<ManagerNote> notes, std::optional<LocalTask> task);
  // The answer of the pressed button; none when dismissed.
  virtual Task<std::optional<std::string>> review(ManagerReview review);
  // ---- Note actions. A host without these dialogs answers nothing.
  // Completes when "OK" or the window manager closed it.
  virtual Task<void> tell(ManagerMessage message);
  // The "Board & tags" dialog; nothing when cancelled.
  virtual Task<std::optional<NoteLabelsAnswer>> editNoteLabels(NoteLabelsQuestion question);
  // The "New board" dialog: the normalised name, or nothing.
  virtual Task<std::optional<std::string>> newBoard();
  // ---- Sync conflict review (manager_conflict_review_dialog.cpp); a host without it answers nothing
  // "merge", "keepBoth" or nothing.
  virtual Task<std::optional<std::string>> reviewSyncConflict(SyncConflictReviewDialog dialog);
  // The merge dialog over `plan`, which it edits in place and which must
  // outlive the task; true only for "Save merge".
  virtual Task<bool> mergeConflict(ConflictMergePlan& plan);
};

// The dialogs over the Manager window. `anchor` is a widget inside it (the
// dialogs are transient for its toplevel and answered no when it leaves the
// screen); `files` shows the file dialogs. All borrowed; they must outlive
// the host.
class GtkManagerDialogHost final : public ManagerDialogHost {
 public:
  GtkManagerDialogHost(Gtk::Widget& anchor, Executor& executor, platform::FileDialogs& files)
      : anchor_(anchor), executor_(executor), files_(files) {}

  Task<bool> confirm(ManagerConfirmation question) override;
  Task<std::optional<std::string>> choose(ManagerChoice choice) override;
  Task<std::optional<std::filesystem::path>> openFile(platform::OpenFileRequest request) override;
  Task<std::optional<std::filesystem::path>> saveFile(platform::SaveFileRequest request) override;
  // Widget names: "sign-in-dialog", "sync-server", "sync-username",
  // "sync-password", "sign-in-cancel", "sign-in-submit" (manager_sign_in_dialog.cpp).
  Task<std::optional<ManagerSignInAnswer>> signInToSync(ManagerSignInForm form) override;
  // ---- Task dialogs (manager_task_dialogs.cpp)
  // Widget names of a review: "review-dialog", "review-paragraph-<index>",
  // "review-button-<index>".
  Task<std::optional<TaskEditResult>> editTask(std::vector<ManagerNote> notes, std::optional<LocalTask> task) override;
  Task<std::optional<std::string>> review(ManagerReview review) override;

  Task<void> tell(ManagerMessage message) override;
  Task<std::optional<NoteLabelsAnswer>> editNoteLabels(NoteLabelsQuestion question) override;
  Task<std::optional<std::string>> newBoard() override;
  // Widget names: "conflict-review-dialog", "conflict-review-content" (the
  // scrolling column), "conflict-situation", "conflict-refused-heading",
  // "conflict-refused-title", "conflict-refused-text", "conflict-accepted-heading",
  // "conflict-accepted-title", "conflict-accepted-text", "conflict-hint" and
  // the buttons "conflict-<key>".
  Task<std::optional<std::string>> reviewSyncConflict(SyncConflictReviewDialog dialog) override;
  Task<bool> mergeConflict(ConflictMergePlan& plan) override;
  // The tokens the dialogs are drawn with; none: GTK's theme alone.
  void setTokens(const theme::MemoTokens* tokens, double textScale) {
    tokens_ = tokens;
    textScale_ = textScale;
  }

 private:
  Gtk::Window* parent() const;
  // While it lives, the anchor leaving the screen closes `dialog`.
  struct UnmapGuard {
    sigc::connection connection;
    ~UnmapGuard() { connection.disconnect(); }
  };
  UnmapGuard closeWhenUnmapped(Gtk::Dialog& dialog);
  const theme::MemoTokens* tokens_ = nullptr;
  double textScale_ = 1.0;

  Gtk::Widget& anchor_;
  Executor& executor_;
  platform::FileDialogs& files_;
};

}  // namespace corvadel::manager
