// A ManagerDialogHost whose answers a test scripts in advance: each kind of
// dialog takes the next answer of its queue and records what it was asked.
// A dialog asked for without a scripted answer fails the test and answers
// no, so an unexpected question never passes unnoticed.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/manager/manager_dialog_host.h"
#include "app/manager/production_home_state.h"

// Readable failures of the review dialogs' parts.
namespace corvadel::manager {
inline void PrintTo(const ManagerReviewParagraph& p, std::ostream* os) {
  *os << (p.semiBold ? "**" : "") << ::testing::PrintToString(p.text);
}
inline void PrintTo(const ManagerReviewButton& b, std::ostream* os) {
  *os << b.label << " -> " << b.answer.value_or("(none)") << (b.filled ? " filled" : "");
}

// The messages of the controller's toasts, oldest first.
inline std::vector<std::string> toastTexts(const ProductionHomeState& state) {
  std::vector<std::string> texts;
  for (const ManagerToastNotice& toast : state.toasts) texts.push_back(toast.message);
  return texts;
}
}  // namespace corvadel::manager

namespace corvadel::testing {

class ManagerScriptedDialogs final : public manager::ManagerDialogHost {
 public:
  Task<bool> confirm(manager::ManagerConfirmation question) override {
    confirmed.push_back(question);
    if (confirmAnswers.empty()) {
      ADD_FAILURE() << "unscripted confirmation: " << question.title;
      co_return false;
    }
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    co_return answer;
  }

  Task<std::optional<std::string>> choose(manager::ManagerChoice choice) override {
    chosen.push_back(choice);
    if (chooseAnswers.empty()) {
      ADD_FAILURE() << "unscripted choice: " << choice.title;
      co_return std::nullopt;
    }
    std::optional<std::string> answer = chooseAnswers.front();
    chooseAnswers.pop_front();
    co_return answer;
  }

  Task<std::optional<std::filesystem::path>> openFile(platform::OpenFileRequest request) override {
    opened.push_back(request);
    if (openFailure) throw std::runtime_error(*openFailure);
    if (fileAnswers.empty()) {
      ADD_FAILURE() << "unscripted open dialog: " << request.title;
      co_return std::nullopt;
    }
    std::optional<std::filesystem::path> answer = fileAnswers.front();
    fileAnswers.pop_front();
    co_return answer;
  }

  Task<std::optional<std::filesystem::path>> saveFile(platform::SaveFileRequest request) override {
    saved.push_back(request);
    if (fileAnswers.empty()) {
      ADD_FAILURE() << "unscripted save dialog: " << request.title;
      co_return std::nullopt;
    }
    std::optional<std::filesystem::path> answer = fileAnswers.front();
    fileAnswers.pop_front();
    co_return answer;
  }

  Task<std::optional<manager::TaskEditResult>> editTask(std::vector<manager::ManagerNote> notes,
                                                        std::optional<LocalTask> task) override {
    taskEdits.push_back({std::move(notes), std::move(task)});
    if (taskEditAnswers.empty()) {
      ADD_FAILURE() << "unscripted task edit dialog";
      co_return std::nullopt;
    }
    std::optional<manager::TaskEditResult> answer = taskEditAnswers.front();
    taskEditAnswers.pop_front();
    co_return answer;
  }

  Task<std::optional<std::string>> review(manager::ManagerReview asked) override {
    reviews.push_back(asked);
    if (reviewAnswers.empty()) {
      ADD_FAILURE() << "unscripted review: " << asked.title;
      co_return std::nullopt;
    }
    std::optional<std::string> answer = reviewAnswers.front();
    reviewAnswers.pop_front();
    co_return answer;
  }
  // Note actions: the notice is recorded; the labels and New board dialogs
  // take their scripted answers.
  Task<void> tell(manager::ManagerMessage message) override {
    told.push_back(message);
    co_return;
  }
  Task<std::optional<manager::NoteLabelsAnswer>> editNoteLabels(manager::NoteLabelsQuestion question) override {
    edited.push_back(question);
    if (editAnswers.empty()) {
      ADD_FAILURE() << "unscripted Board & tags dialog";
      co_return std::nullopt;
    }
    std::optional<manager::NoteLabelsAnswer> answer = editAnswers.front();
    editAnswers.pop_front();
    co_return answer;
  }
  Task<std::optional<std::string>> newBoard() override {
    ++newBoardAsked;
    if (newBoardAnswers.empty()) {
      ADD_FAILURE() << "unscripted New board dialog";
      co_return std::nullopt;
    }
    std::optional<std::string> answer = newBoardAnswers.front();
    newBoardAnswers.pop_front();
    co_return answer;
  }
  // Sync conflict review: the review takes the next answer; the merge dialog
  // runs the next step over the plan (it may change the plan's choices, or
  // the store meanwhile) and answers what it returns.
  Task<std::optional<std::string>> reviewSyncConflict(manager::SyncConflictReviewDialog asked) override {
    conflictReviews.push_back(asked);
    if (conflictReviewAnswers.empty()) {
      ADD_FAILURE() << "unscripted sync conflict review";
      co_return std::nullopt;
    }
    std::optional<std::string> answer = conflictReviewAnswers.front();
    conflictReviewAnswers.pop_front();
    co_return answer;
  }
  Task<bool> mergeConflict(ConflictMergePlan& plan) override {
    mergePlans.push_back(plan);
    if (mergeSteps.empty()) {
      ADD_FAILURE() << "unscripted merge dialog";
      co_return false;
    }
    std::function<Task<bool>(ConflictMergePlan&)> step = std::move(mergeSteps.front());
    mergeSteps.pop_front();
    co_return co_await step(plan);
  }
  std::deque<std::optional<std::string>> conflictReviewAnswers;
  std::deque<std::function<Task<bool>(ConflictMergePlan&)>> mergeSteps;
  std::vector<manager::SyncConflictReviewDialog> conflictReviews;
  std::vector<ConflictMergePlan> mergePlans;

  std::deque<std::optional<manager::NoteLabelsAnswer>> editAnswers;
  std::deque<std::optional<std::string>> newBoardAnswers;
  std::vector<manager::ManagerMessage> told;
  std::vector<manager::NoteLabelsQuestion> edited;
  int newBoardAsked = 0;

  std::deque<bool> confirmAnswers;
  std::deque<std::optional<std::string>> chooseAnswers;
  std::deque<std::optional<std::filesystem::path>> fileAnswers;
  // Set: the open dialog fails with this message.
  std::optional<std::string> openFailure;

  std::vector<manager::ManagerConfirmation> confirmed;
  std::vector<manager::ManagerChoice> chosen;
  std::vector<platform::OpenFileRequest> opened;
  std::vector<platform::SaveFileRequest> saved;

  // The task dialogs.
  struct TaskEditAsked {
    std::vector<manager::ManagerNote> notes;
    std::optional<LocalTask> task;
  };
  std::deque<std::optional<manager::TaskEditResult>> taskEditAnswers;
  std::deque<std::optional<std::string>> reviewAnswers;
  std::vector<TaskEditAsked> taskEdits;
  std::vector<manager::ManagerReview> reviews;
};

}  // namespace corvadel::testing
