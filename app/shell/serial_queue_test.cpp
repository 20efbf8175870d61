/*
 * Checks on a ManualExecutor that SerialQueue keeps its jobs in line when one fails, when one is
 * never started and when one is dropped halfway. The jobs write their names to two lists, at their
 * start and at their end, and the tests compare those lists.
 */
#include "app/shell/serial_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/support/async.h"
#include "core/support/errors.h"
#include "testing/core/test_loop.h"

namespace corvadel::app {
namespace {

using namespace std::chrono_literals;

class SerialQueueTest : public ::testing::Test {
 protected:
  // A job that takes `span` and then records its name, or fails.
  std::function<Task<void>()> job(std::string name, std::chrono::milliseconds span, bool fail = false) {
    // The captures live in the closure and not in the coroutine's frame, so the closure must
    // outlive the task. SerialQueue holds the job in its own frame until the job ends.
    return [this, name, span, fail]() -> Task<void> {
      started.push_back(name);
      co_await delay(executor, span);
      if (fail) throw StateError(name + " failed");
      finished.push_back(name);
    };
  }

  ManualExecutor executor;
  SerialQueue queue{executor};
  std::vector<std::string> started;
  std::vector<std::string> finished;
};

TEST_F(SerialQueueTest, EachJobWaitsForTheOneBeforeWhateverBecameOfIt) {
  spawn(executor, queue.run(job("slow", 50ms)));
  auto catching = [](Task<void> task) -> Task<void> {
    try {
      co_await std::move(task);
      ADD_FAILURE() << "no failure";
    } catch (const StateError& e) {
      EXPECT_STREQ(e.what(), "failing failed");
    }
  };
  // Much shorter than the 50ms job ahead of it, so without the queue it would end first.
  spawn(executor, catching(queue.run(job("failing", 10ms, true))));
  spawn(executor, queue.run(job("fast", 1ms)));
  // Never started: it takes no place in the line.
  auto idle = queue.run(job("idle", 1ms));
  runUntilComplete(executor, queue.run(job("last", 1ms)));
  // "failing" is missing from finished below because it throws before recording its end; "idle" is
  // in neither list.
  EXPECT_EQ(started, (std::vector<std::string>{"slow", "failing", "fast", "last"}));
  EXPECT_EQ(finished, (std::vector<std::string>{"slow", "fast", "last"}));
}

TEST_F(SerialQueueTest, AJobDroppedWithItsOwnerLetsTheNextGo) {
  {
    Liveness owner;
    spawn(executor, queue.run(job("dropped", 50ms)), owner.token());
    // Brings the job as far as its delay, so it holds the line when owner goes at the closing
    // brace.
    executor.runUntilIdle();
    EXPECT_EQ(started, std::vector<std::string>{"dropped"});
  }
  runUntilComplete(executor, queue.run(job("next", 1ms)));
  EXPECT_EQ(finished, std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace corvadel::app
