// Keeps one editor's recovery draft in step without holding up its typing.
// Each change hands over the draft's encoded text; one background thread
// writes it to a temporary file, flushes it and renames it over the draft
// file, the newest text only and one at a time: a text still waiting when a
// newer one comes is dropped. A killed program therefore finds the draft of
// the last completed write, at most the keys of one write behind, and never a
// partial file (the journal's atomic write).
//
// Threading: every member is called on the executor's thread, and the
// failure listener runs there. The thread touches only its own copy of the
// journal (a folder path) and the texts handed over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/pending_draft_journal.h"
#include "core/support/executor.h"
#include "core/support/task.h"
#include "platform/completion.h"

namespace corvadel::app {

class PendingDraftWriter {
 public:
  // Called with the failure's printed text when the newest write failed (a
  // failure of a write that a newer one follows is not reported).
  using FailureListener = std::function<void(const std::string& failure)>;

  PendingDraftWriter(Executor& executor, PendingDraftJournal journal, FailureListener onFailure);
  PendingDraftWriter(const PendingDraftWriter&) = delete;
  PendingDraftWriter& operator=(const PendingDraftWriter&) = delete;
  // Blocks until the write under way and the waiting one are done, so that
  // an editor closed with unsaved changes leaves its newest draft behind.
  ~PendingDraftWriter();

  // Queues `text` (PendingLocalDraft::compactText) as the draft of note `id`,
  // replacing a text still waiting.
  void write(std::string id, std::string text);

  // Drops the waiting text and blocks until the write under way is done; the
  // draft file is then what the last completed write left. Pending
  // failures are no longer reported and `settled()` answers true.
  void cancel();

  // Whether nothing is waiting or under way.
  bool idle() const noexcept { return reported_ == latest_; }

  // Completes once every queued text is written, with whether the newest
  // write succeeded (true when nothing was queued since the last cancel).
  Task<bool> settled();

 private:
  struct Job {
    std::uint64_t sequence = 0;
    std::string id;
    std::string text;
  };
  struct Shared;

  static void runJobs(std::shared_ptr<Shared> shared, Executor& executor);
  void finished(std::uint64_t sequence, std::optional<std::string> failure);

  Executor& executor_;
  FailureListener onFailure_;
  std::shared_ptr<Shared> shared_;  // what the thread and its posted results see
  std::thread thread_;
  // Main-thread bookkeeping: sequence numbers of the newest queued job and
  // of the newest one whose result arrived.
  std::uint64_t latest_ = 0;
  std::uint64_t reported_ = 0;
  bool latestOk_ = true;
  std::vector<platform::Completion<bool>> waiters_;
};

}  // namespace corvadel::app
