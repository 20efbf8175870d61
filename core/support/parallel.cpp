/*
 * Splits an index range into parts and runs them on the calling thread together with a fixed set
 * of detached helpers. parallelRanges runs small or nested calls inline; otherwise Helpers::run
 * publishes a Job, raises generation_ to wake the helpers, and works on the job itself. Threads
 * claim parts through the job's atomic counter, and the caller returns once unfinished reaches
 * zero. lock_ guards which job is current, while each job's own lock guards its count and its
 * failure.
 */
#include "core/support/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvadel {

namespace {

// Counts the calling thread too, so at most seven helpers are started.
constexpr unsigned kMaxParts = 8;

// True while this thread runs ranges; parallelRanges reads it to keep nested calls on the same
// thread.
thread_local bool insideRanges = false;

using Work = std::function<void(std::size_t, std::size_t, std::size_t)>;

// One call's ranges. Shared, so a helper that wakes after the call ended
// finds no range left instead of a gone object.
struct Job {
  // Points at the caller's function, which outlives its use: it is called only for a claimed part,
  // and the caller waits until every part is finished.
  const Work* work = nullptr;
  std::size_t count = 0;
  std::size_t parts = 0;
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::condition_variable done;
  std::size_t unfinished = 0;
  std::exception_ptr failure;

  // Runs ranges until none is left.
  void take() {
    const bool wasInside = insideRanges;
    insideRanges = true;
    for (;;) {
      // Each part number is handed out once. The counter may run past parts, which just means
      // there is nothing left.
      const std::size_t part = next.fetch_add(1);
      if (part >= parts) break;
      // Neighbouring parts compute their shared border by the same formula, so no item is lost or
      // doubled: 11 items in 2 parts give [0, 5) and [5, 11). An exception is kept for the caller,
      // and the part still counts as finished, or the caller would wait forever.
      try {
        (*work)(count * part / parts, count * (part + 1) / parts, part);
      } catch (...) {
        const std::lock_guard<std::mutex> locked(lock);
        if (!failure) failure = std::current_exception();
      }
      bool last = false;
      {
        // Counting down under the lock keeps the last part from finishing between the caller's
        // check and its wait, which would lose the wake-up.
        const std::lock_guard<std::mutex> locked(lock);
        last = --unfinished == 0;
      }
      if (last) done.notify_all();
    }
    insideRanges = wasInside;
  }
};

class Helpers {
 public:
  static Helpers& get() {
    // Never destroyed: the helpers wait on it until the process ends.
    static Helpers& helpers = *new Helpers();
    return helpers;
  }

  // Set only in the constructor, which completes before get returns, so it is read without a lock.
  std::size_t threads() const noexcept { return started_; }

  void run(std::size_t count, std::size_t parts, const Work& work) {
    auto job = std::make_shared<Job>();
    job->work = &work;
    job->count = count;
    job->parts = parts;
    job->unfinished = parts;
    {
      const std::lock_guard<std::mutex> locked(lock_);
      // Replaces a job another caller may have posted. That job still completes, because its own
      // caller keeps taking parts until none is left.
      current_ = job;
      ++generation_;
    }
    wake_.notify_all();
    job->take();
    {
      std::unique_lock<std::mutex> locked(job->lock);
      job->done.wait(locked, [&] { return job->unfinished == 0; });
    }
    {
      const std::lock_guard<std::mutex> locked(lock_);
      // Another caller may have posted a job since, and that one must stay.
      if (current_ == job) current_.reset();
    }
    // All parts are finished here, so nothing writes failure any more and no lock is needed.
    if (job->failure) std::rethrow_exception(job->failure);
  }

 private:
  Helpers() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One less than the cores in use, as the caller works too: 4 cores give 3 helpers.
    const unsigned wanted = std::min(cores, kMaxParts) - 1;
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        std::thread([this] { serve(); }).detach();
        ++started_;
      } catch (const std::system_error&) {
        break;  // fewer helpers do the same work
      }
    }
  }

  void serve() {
    // Stays set for the thread's whole life, since a helper runs nothing but ranges.
    insideRanges = true;
    std::uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> locked(lock_);
        // Comparing generations also catches a job posted while this helper was busy. Several
        // missed jobs collapse into the latest, and current_ is null if that one has already
        // ended.
        wake_.wait(locked, [&] { return generation_ != seen; });
        seen = generation_;
        job = current_;
      }
      if (job) job->take();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Job> current_;
  std::size_t started_ = 0;
};

}  // namespace

std::size_t parallelParts(std::size_t count, std::size_t minRange) {
  if (count == 0) return 0;
  // Rounds up: 11 items with a minimum of 10 give (11 + 9) / 10 = 2. A minimum of 0 counts as 1
  // and so avoids a division by zero.
  const std::size_t byWork = (count + std::max<std::size_t>(1, minRange) - 1) / std::max<std::size_t>(1, minRange);
  // Asked once: each call reads the kernel's processor files, about 0.1 ms.
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t byCores = std::min<std::size_t>(kMaxParts, cores);
  return std::max<std::size_t>(1, std::min(byWork, byCores));
}

void parallelRanges(std::size_t count, std::size_t minRange,
                    const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
  const std::size_t parts = parallelParts(count, minRange);
  if (parts == 0) return;
  // The inline loop uses the same split and part numbers as the threaded path, so work sees the
  // same ranges. Here an exception leaves at once and skips the later parts.
  if (parts == 1 || insideRanges) {
    for (std::size_t part = 0; part < parts; ++part) work(count * part / parts, count * (part + 1) / parts, part);
    return;
  }
  // The first call to get this far starts the threads; calls that fit in one range do not.
  Helpers& helpers = Helpers::get();
  if (helpers.threads() == 0) {
    for (std::size_t part = 0; part < parts; ++part) work(count * part / parts, count * (part + 1) / parts, part);
    return;
  }
  helpers.run(count, parts, work);
}

}  // namespace corvadel
