/*
 * Drives runOnThread, delay and ManualExecutor from the test's own thread. Jobs run on real
 * background threads, while their continuations wait in the executor until the test pumps it with
 * runUntilComplete, runUntilIdle or advanceBy. Jobs that must stay busy block on a shared future
 * whose promise the test holds, which fixes the order of events without sleeping. Outcomes are
 * collected in a shared log that outlives the coroutine frames writing to it.
 */
#include "core/support/async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/support/errors.h"
#include "testing/core/test_loop.h"

namespace corvadel {
namespace {

using namespace std::chrono_literals;

class RunOnThread : public testing::Test {
 protected:
  // The job count is process-wide, so a job left running here would upset the exact counts other
  // tests expect.
  void TearDown() override {
    EXPECT_TRUE(waitForBackgroundThreads(5s));
    EXPECT_EQ(backgroundThreadCount(), 0u);
  }
  ManualExecutor executor;
};

struct Threads {
  std::thread::id before, inside, after;
};

Task<Threads> hopToWorkerAndBack(ManualExecutor& executor) {
  Threads seen;
  seen.before = std::this_thread::get_id();
  seen.inside = co_await runOnThread(executor, [] { return std::this_thread::get_id(); });
  seen.after = std::this_thread::get_id();
  co_return seen;
}

TEST_F(RunOnThread, WorksOnAnotherThreadAndContinuesOnTheExecutorsThread) {
  Threads seen = runUntilComplete(executor, hopToWorkerAndBack(executor));
  EXPECT_EQ(seen.before, std::this_thread::get_id());
  EXPECT_NE(seen.inside, std::this_thread::get_id());
  EXPECT_EQ(seen.after, std::this_thread::get_id());
}

// The save closure is move-only because it captures a unique_ptr. It still travels through a
// std::function, since the job handed to the thread captures only the shared_ptr to the call's
// state. The count closure is passed as an lvalue and therefore copied, but its reference still
// reaches calls, which lives in the suspended frame.
Task<std::string> moveOnlyThroughThread(ManualExecutor& executor) {
  auto input = std::make_unique<std::string>("note");
  auto save = [input = std::move(input)] { return std::make_unique<std::string>(*input + " saved"); };
  auto output = co_await runOnThread(executor, std::move(save));
  int calls = 0;
  auto count = [&calls] { ++calls; };
  co_await runOnThread(executor, count);
  co_return *output + " " + std::to_string(calls);
}

TEST_F(RunOnThread, FinishedThreadsTakeLaterRunsWhileABusyOneHoldsNone) {
  // How many jobs the thread a job runs on has run, this one included.
  auto runsOfItsThread = [this] {
    // The executor is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures would stay in this temporary closure.
    return runUntilComplete(executor, [](ManualExecutor& e) -> Task<int> {
      co_return co_await runOnThread(e, [] {
        thread_local int runs = 0;
        return ++runs;
      });
    }(executor));
  };
  // The counter is thread_local, so a value above 1 proves that a thread was reused. A job's
  // result is posted before its thread becomes idle, so each round waits: the running count drops
  // and the idle count rises under one lock, and the next start then finds that thread.
  int most = 0;
  for (int i = 0; i < 200; ++i) {
    most = std::max(most, runsOfItsThread());
    ASSERT_TRUE(waitForBackgroundThreads(5s));
  }
  EXPECT_GT(most, 1);

  // A job that holds its thread does not hold up the next one.
  std::promise<void> release;
  // A shared_future makes the closure copyable, which passing it by value to the coroutine below
  // requires.
  auto hold = [released = release.get_future().share()] { released.wait(); };
  spawn(executor, [](ManualExecutor& e, decltype(hold) h) -> Task<void> { co_await runOnThread(e, std::move(h)); }(
                      executor, hold));
  executor.runUntilIdle();
  // Would not complete if the job were queued behind the blocked thread; only idle threads are
  // handed jobs, so another one serves it.
  EXPECT_GE(runsOfItsThread(), 1);
  release.set_value();
  EXPECT_TRUE(waitForBackgroundThreads(5s));
  // The worker posts its continuation before it stops counting as running, so after the wait the
  // continuation is already queued and this lets the coroutine finish.
  executor.runUntilIdle();
}

TEST_F(RunOnThread, CarriesMoveOnlyValuesAndVoid) {
  EXPECT_EQ(runUntilComplete(executor, moveOnlyThroughThread(executor)), "note saved 1");
}

template <class E>
Task<void> throwOnWorker(ManualExecutor& executor, E error) {
  // Throws a copy whose static type is E, so no derived part is lost before the exception is
  // captured.
  auto fail = [error] { throw error; };
  co_await runOnThread(executor, std::move(fail));
}

// The same object arrives, so both the dynamic type and the message survive.
template <class E>
void expectArrives(ManualExecutor& executor, E error, const std::string& message) {
  try {
    runUntilComplete(executor, throwOnWorker(executor, error));
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::exception& e) {
    // On a reference to a polymorphic object typeid gives the dynamic type, so an exception sliced
    // to a base would be noticed.
    EXPECT_EQ(typeid(e), typeid(E));
    EXPECT_EQ(e.what(), message);
  }
}

TEST_F(RunOnThread, AWorkersExceptionArrivesWithItsKindAndMessage) {
  expectArrives(executor, FormatError("Stored note is not valid JSON"), "Stored note is not valid JSON");
  expectArrives(executor, StateError("Store is closed"), "Store is closed");
  expectArrives(executor, SqliteError(5, "database is locked"), "database is locked");
  expectArrives(executor, std::out_of_range("index"), "index");

  try {
    runUntilComplete(executor, throwOnWorker(executor, ArgumentError("title", "Title is too long")));
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "title");
  }
  try {
    runUntilComplete(executor, throwOnWorker(executor, SqliteError(19, "constraint failed")));
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code(), 19);
  }
}

// The worker waits for `release`, so the test decides when it finishes.
Task<void> blockedWork(ManualExecutor& executor, std::shared_future<void> release,
                       std::shared_ptr<std::vector<std::string>> log) {
  // Lives in the coroutine frame, so its destructor logs both when the body finishes and when a
  // suspended frame is destroyed. A resumed run logs "resumed" and then "frame destroyed"; a
  // dropped one logs only the latter.
  struct Probe {
    std::shared_ptr<std::vector<std::string>> log;
    ~Probe() { log->push_back("frame destroyed"); }
  } probe{log};
  auto wait = [release] { release.wait(); };
  co_await runOnThread(executor, std::move(wait));
  log->push_back("resumed");
}

TEST_F(RunOnThread, AnOwnerDyingDuringTheWorkDropsTheContinuation) {
  auto log = std::make_shared<std::vector<std::string>>();
  std::promise<void> release;
  auto owner = std::make_unique<Liveness>();
  spawn(executor, blockedWork(executor, release.get_future().share(), log), owner->token());
  executor.runUntilIdle();
  EXPECT_EQ(backgroundThreadCount(), 1u);
  // The owner dies while the job is still blocked, so the worker hands back a continuation whose
  // liveness is already gone.
  owner.reset();
  release.set_value();
  ASSERT_TRUE(waitForBackgroundThreads(5s));
  executor.runUntilIdle();
  EXPECT_THAT(*log, testing::ElementsAre("frame destroyed"));
}

TEST_F(RunOnThread, WaitingForThreadsIsBoundedAndNoThreadOutlivesTheWait) {
  std::promise<void> release;
  auto log = std::make_shared<std::vector<std::string>>();
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 8; ++i) spawn(executor, blockedWork(executor, released, log));
  executor.runUntilIdle();
  EXPECT_EQ(backgroundThreadCount(), 8u);
  // No job can end before the release, so this wait has to run into its bound.
  EXPECT_FALSE(waitForBackgroundThreads(20ms));
  release.set_value();
  EXPECT_TRUE(waitForBackgroundThreads(5s));
  EXPECT_EQ(backgroundThreadCount(), 0u);
  // The wait covers jobs, not coroutines: the eight continuations are queued but log nothing until
  // the executor is pumped.
  executor.runUntilIdle();
  EXPECT_EQ(std::count(log->begin(), log->end(), "resumed"), 8);
}

TEST_F(RunOnThread, ATimedOutRunLeavesNothingBehind) {
  std::promise<void> release;
  auto log = std::make_shared<std::vector<std::string>>();
  EXPECT_THROW(runUntilComplete(executor, blockedWork(executor, release.get_future().share(), log), 30ms),
               LoopTimeout);
  // Released only after the run has given up, so the continuation arrives late and must be dropped
  // without logging "resumed".
  release.set_value();
  ASSERT_TRUE(waitForBackgroundThreads(5s));
  executor.runUntilIdle();
  EXPECT_THAT(*log, testing::ElementsAre("frame destroyed"));
}

// The name is taken by value because the coroutine is still suspended when later code runs.
// Entries pair it with the virtual time of resumption, as in "a@10".
Task<void> sleeper(ManualExecutor& executor, int ms, std::string name,
                   std::shared_ptr<std::vector<std::string>> log) {
  co_await delay(executor, std::chrono::milliseconds(ms));
  log->push_back(name + "@" + std::to_string(executor.now().count()));
}

TEST(Delay, ResumesInDueOrderThenPostingOrder) {
  ManualExecutor executor;
  auto log = std::make_shared<std::vector<std::string>>();
  const std::vector<std::pair<int, std::string>> sleepers = {
      {30, "c"}, {10, "a"}, {20, "b1"}, {20, "b2"}, {0, "now"}};
  for (const auto& [ms, name] : sleepers) spawn(executor, sleeper(executor, ms, name, log));
  executor.runUntilIdle();
  // Pumping alone does not move virtual time, and even the zero delay stays pending until an
  // advance.
  EXPECT_TRUE(log->empty());
  executor.advanceBy(0ms);
  EXPECT_THAT(*log, testing::ElementsAre("now@0"));
  executor.advanceBy(19ms);
  EXPECT_THAT(*log, testing::ElementsAre("now@0", "a@10"));
  // The clock goes from 19 to 30, passing 20 and 30 on the way. Each sleeper sees its own due
  // time, not the end of the jump, and the two due at 20 resume in the order they were spawned.
  executor.advanceBy(11ms);
  EXPECT_THAT(*log, testing::ElementsAre("now@0", "a@10", "b1@20", "b2@20", "c@30"));
}

Task<int> waitsTwice(ManualExecutor& executor) {
  co_await delay(executor, 500ms);
  // Counted from the moment the first delay resumed, so the total is 500 + 500 = 1000.
  co_await delay(executor, 500ms);
  co_return static_cast<int>(executor.now().count());
}

TEST(Delay, RunUntilCompleteJumpsVirtualTime) {
  ManualExecutor executor;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runUntilComplete(executor, waitsTwice(executor)), 1000);
  // The bound is below even one of the two delays, so really sleeping through either would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

TEST(ManualExecutor, PostsFromOtherThreadsRunOnTheCallingThreadInOrder) {
  ManualExecutor executor;
  std::vector<int> order;
  std::vector<std::thread::id> ran;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) {
      // The index is captured by value because the closures run after the loop and its thread have
      // ended.
      executor.post([&, i] {
        order.push_back(i);
        ran.push_back(std::this_thread::get_id());
      });
    }
  }).join();
  ASSERT_TRUE(executor.waitForReady(1s));
  EXPECT_EQ(executor.runUntilIdle(), 3u);
  EXPECT_THAT(order, testing::ElementsAre(0, 1, 2));
  EXPECT_THAT(ran, testing::Each(std::this_thread::get_id()));
}

}  // namespace
}  // namespace corvadel
