#include "app/editor/pending_draft_writer.h"

#include <utility>

#include "core/support/errors.h"

namespace corvadel::app {

// What the thread and the results it posts share with the writer.
struct PendingDraftWriter::Shared {
  explicit Shared(PendingDraftJournal j) : journal(std::move(j)) {}

  const PendingDraftJournal journal;
  std::mutex mutex;
  std::condition_variable wake;   // a job is waiting, or the writer stops
  std::condition_variable ended;  // the job under way ended
  std::optional<Job> waiting;
  bool running = false;
  bool stopping = false;
  // The writer while it exists; read and reset on the executor's thread only.
  PendingDraftWriter* owner = nullptr;
};

PendingDraftWriter::PendingDraftWriter(Executor& executor, PendingDraftJournal journal, FailureListener onFailure)
    : executor_(executor), onFailure_(std::move(onFailure)), shared_(std::make_shared<Shared>(std::move(journal))) {
  shared_->owner = this;
}

PendingDraftWriter::~PendingDraftWriter() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_one();
  if (thread_.joinable()) thread_.join();
  shared_->owner = nullptr;
}

void PendingDraftWriter::write(std::string id, std::string text) {
  if (!thread_.joinable()) thread_ = std::thread(runJobs, shared_, std::ref(executor_));
  {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting = Job{++latest_, std::move(id), std::move(text)};
  }
  shared_->wake.notify_one();
}

void PendingDraftWriter::cancel() {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->waiting.reset();
    shared_->ended.wait(lock, [&] { return !shared_->running; });
  }
  reported_ = latest_;
  latestOk_ = true;
  for (auto& waiter : std::exchange(waiters_, {})) waiter.setValue(true);
}

Task<bool> PendingDraftWriter::settled() {
  if (idle()) co_return latestOk_;
  platform::Completion<bool> done(executor_);
  waiters_.push_back(done);
  co_return co_await done;
}

void PendingDraftWriter::finished(std::uint64_t sequence, std::optional<std::string> failure) {
  // A result from before a cancel, or of a write a newer one follows.
  if (sequence <= reported_) return;
  reported_ = sequence;
  if (sequence != latest_) return;
  latestOk_ = !failure;
  if (failure && onFailure_) onFailure_(*failure);
  for (auto& waiter : std::exchange(waiters_, {})) waiter.setValue(latestOk_);
}

void PendingDraftWriter::runJobs(std::shared_ptr<Shared> shared, Executor& executor) {
  for (;;) {
    std::uint64_t sequence = 0;
    std::string id;
    std::string text;
    {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->waiting || shared->stopping; });
      // A stopping writer still writes the text waiting: it is the newest draft.
      if (!shared->waiting) return;
      sequence = shared->waiting->sequence;
      id = std::move(shared->waiting->id);
      text = std::move(shared->waiting->text);
      shared->waiting.reset();
      shared->running = true;
    }
    std::optional<std::string> failure;
    try {
      shared->journal.writeText(id, text);
    } catch (const std::exception& e) {
      failure = printedText(e);
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->running = false;
    }
    shared->ended.notify_all();
    executor.post([shared, sequence, failure = std::move(failure)] {
      if (shared->owner) shared->owner->finished(sequence, failure);
    });
  }
}

}  // namespace corvadel::app
