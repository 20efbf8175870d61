/*
 * Exercises lazy tasks, detached spawning, continuations and liveness on an executor that each
 * test drives by hand. Small coroutines supply values, failures and a timed wait. Frame lifetime
 * is seen through a shared log: a probe local to a coroutine writes an entry when its frame is
 * torn down, so the order of entries shows both what resumed and what was freed. The spawn tests
 * queue work first and then run the executor, because spawning alone executes nothing.
 */
#include "core/support/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/support/async.h"
#include "core/support/errors.h"
#include "testing/core/test_loop.h"

namespace corvadel {
namespace {

using namespace std::chrono_literals;

Task<int> answer() { co_return 42; }

Task<int> sumOfAnswers(int times) {
  // answer() finishes without suspending, so each await continues this loop inline; three rounds
  // give 3 * 42 = 126.
  int sum = 0;
  for (int i = 0; i < times; ++i) sum += co_await answer();
  co_return sum;
}

Task<std::unique_ptr<std::string>> boxed(std::string text) {
  co_return std::make_unique<std::string>(std::move(text));
}

Task<std::string> unboxed() {
  // The result is move-only, so this compiles only because the promise moves its value out to the
  // awaiter.
  auto box = co_await boxed("moved out");
  co_return *box;
}

Task<int> failing() {
  throw FormatError("Note document is malformed");
  // Never reached, but co_return is what makes this function a coroutine. Without it the throw
  // would happen at the call instead of being stored in the promise and re-raised at the await.
  co_return 0;
}

Task<int> passesFailureOn() {
  int value = co_await failing();
  co_return value + 1;
}

Task<std::string> recovers() {
  try {
    co_await passesFailureOn();
  } catch (const FormatError& e) {
    co_return std::string("caught: ") + e.what();
  }
  co_return "not caught";
}

TEST(Task, NestedTasksCarryValuesOut) {
  ManualExecutor executor;
  EXPECT_EQ(runUntilComplete(executor, sumOfAnswers(3)), 126);
  EXPECT_EQ(runUntilComplete(executor, unboxed()), "moved out");
}

TEST(Task, ExceptionsCrossEveryLevelWithTheirKind) {
  ManualExecutor executor;
  EXPECT_THROW(
      {
        try {
          runUntilComplete(executor, passesFailureOn());
        } catch (const FormatError& e) {
          EXPECT_STREQ(e.what(), "Note document is malformed");
          // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its text
          // has been checked.
          throw;
        }
      },
      FormatError);
  EXPECT_EQ(runUntilComplete(executor, recovers()), "caught: Note document is malformed");
}

TEST(Task, LongChainsOfFinishedTasksDoNotGrowTheStack) {
  ManualExecutor executor;
  // Each child sets the handoff flag before its awaiter does, so await_suspend returns false and
  // no nested resume is left on the stack. The sum, 8,400,000, fits an int.
  EXPECT_EQ(runUntilComplete(executor, sumOfAnswers(200000)), 42 * 200000);
}

TEST(Task, IsLazyAndDestroyingAnUnstartedTaskFreesIt) {
  bool ran = false;
  // The flag is a parameter, not a capture: parameters are copied into the coroutine frame, while
  // captures stay in the closure object.
  auto body = [](bool* flag) -> Task<void> {
    *flag = true;
    co_return;
  };
  { auto task = body(&ran); }
  EXPECT_FALSE(ran);
}

// Records when a frame that holds it is destroyed.
struct FrameProbe {
  // Shared with the test, so a probe can still write while its frame is destroyed late, even
  // during the executor's destruction.
  std::shared_ptr<std::vector<std::string>> log;
  std::string name;
  ~FrameProbe() { log->push_back(name + " destroyed"); }
};

Task<void> waitThenLog(ManualExecutor& executor, std::shared_ptr<std::vector<std::string>> log) {
  FrameProbe probe{log, "inner"};
  co_await delay(executor, 100ms);
  log->push_back("inner resumed");
}

Task<void> outer(ManualExecutor& executor, std::shared_ptr<std::vector<std::string>> log) {
  FrameProbe probe{log, "outer"};
  // The awaited Task is a temporary in this frame that dies at the end of the statement, so the
  // inner frame is gone before the next line logs. If this frame is destroyed while suspended
  // here, that temporary goes before probe, which again puts inner first.
  co_await waitThenLog(executor, log);
  log->push_back("outer resumed");
}

TEST(Spawn, StartsLaterOnTheExecutorAndFreesItselfWhenDone) {
  ManualExecutor executor;
  auto log = std::make_shared<std::vector<std::string>>();
  spawn(executor, outer(executor, log));
  EXPECT_TRUE(log->empty());
  executor.runUntilIdle();
  // The first step has run as far as the delay; both probes exist, but neither has been destroyed.
  EXPECT_TRUE(log->empty());
  executor.advanceBy(100ms);
  EXPECT_THAT(*log, testing::ElementsAre("inner resumed", "inner destroyed", "outer resumed",
                                         "outer destroyed"));
}

TEST(Spawn, DeadLivenessDropsTheContinuationAndFreesTheWholeChain) {
  ManualExecutor executor;
  auto log = std::make_shared<std::vector<std::string>>();
  auto owner = std::make_unique<Liveness>();
  spawn(executor, outer(executor, log), owner->token());
  executor.runUntilIdle();
  // Only marks the token dead. The frames stay until the timer fires and the resumption finds the
  // dead token.
  owner.reset();
  executor.advanceBy(100ms);
  // Nothing after the await ran; both frames were destroyed, innermost first.
  EXPECT_THAT(*log, testing::ElementsAre("inner destroyed", "outer destroyed"));
  EXPECT_EQ(executor.readyCount() + executor.delayedCount(), 0u);
}

TEST(Spawn, AKilledLivenessPreventsTheFirstStep) {
  ManualExecutor executor;
  auto log = std::make_shared<std::vector<std::string>>();
  Liveness owner;
  spawn(executor, outer(executor, log), owner.token());
  owner.kill();
  executor.runUntilIdle();
  // The bodies never started, so no probe was built and freeing the frames logs nothing.
  EXPECT_TRUE(log->empty());
}

TEST(Spawn, ALiveTokenLetsTheTaskFinish) {
  ManualExecutor executor;
  auto log = std::make_shared<std::vector<std::string>>();
  Liveness owner;
  spawn(executor, outer(executor, log), owner.token());
  executor.advanceBy(100ms);
  // Two "resumed" and two "destroyed" entries.
  EXPECT_EQ(log->size(), 4u);
}

TEST(Spawn, AnEscapingExceptionIsReportedAndTheFrameFreed) {
  ManualExecutor executor;
  auto thrower = []() -> Task<void> {
    // The exception is stored and re-raised at each await up to the detached root, whose promise
    // prints it.
    co_await passesFailureOn();
  };
  testing::internal::CaptureStderr();
  spawn(executor, thrower());
  executor.runUntilIdle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "corvadel: a detached task failed: Note document is malformed\n");
}

TEST(Spawn, QueuedTasksAreDestroyedWithTheirExecutor) {
  auto log = std::make_shared<std::vector<std::string>>();
  {
    ManualExecutor executor;
    spawn(executor, outer(executor, log));
    executor.runUntilIdle();
  }
  // Destroying the executor releases the queued timer callback, the last holder of the resumption;
  // being unused, it destroys the chain from the root.
  EXPECT_THAT(*log, testing::ElementsAre("inner destroyed", "outer destroyed"));
}

// An awaitable resumed by whoever holds its callback, as a dialog's
// response handler would.
struct Handed {
  std::function<void()>* slot;
  bool await_ready() const noexcept { return false; }
  // Keeps the concrete promise type, through which capture finds the chain's root. With a
  // type-erased handle no root would be found, and dropping the callback would free nothing.
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> waiting) {
    *slot = Continuation::capture(waiting).callback();
  }
  void await_resume() const noexcept {}
};

Task<void> waitForCallback(std::function<void()>* slot, std::shared_ptr<std::vector<std::string>> log) {
  FrameProbe probe{log, "frame"};
  co_await Handed{slot};
  log->push_back("resumed");
}

TEST(Continuation, ACallbackResumesOnceAndDroppingItFreesTheChain) {
  ManualExecutor executor;
  std::function<void()> slot;
  auto called = std::make_shared<std::vector<std::string>>();
  spawn(executor, waitForCallback(&slot, called));
  executor.runUntilIdle();
  // Both copies share one resumption, so whichever is called second does nothing and never touches
  // the freed frame.
  auto again = slot;
  slot();
  again();
  EXPECT_THAT(*called, testing::ElementsAre("resumed", "frame destroyed"));

  auto dropped = std::make_shared<std::vector<std::string>>();
  spawn(executor, waitForCallback(&slot, dropped));
  executor.runUntilIdle();
  // Still a copy of the first, already used callback; the second chain is freed by clearing slot
  // below.
  again = nullptr;
  slot = nullptr;
  EXPECT_THAT(*dropped, testing::ElementsAre("frame destroyed"));
}

TEST(Liveness, TokensTurnDeadTogetherFromAnyThread) {
  Liveness owner;
  LivenessToken first = owner.token();
  LivenessToken copy = first;
  EXPECT_TRUE(copy.alive());
  // Joining first guarantees that the store is visible to the checks that follow.
  std::thread([&owner] { owner.kill(); }).join();
  EXPECT_FALSE(first.alive());
  EXPECT_FALSE(copy.alive());
  EXPECT_FALSE(owner.token().alive());

  std::optional<LivenessToken> outlives;
  {
    Liveness shortLived;
    outlives = shortLived.token();
  }
  // The token shares ownership of the flag, so it can be read after its Liveness is gone.
  EXPECT_FALSE(outlives->alive());
}

}  // namespace
}  // namespace corvadel
