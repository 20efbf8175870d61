/*
 * Checks GlibExecutor against a running GLib loop: posting order, delays, lifetime and exceptions,
 * and then coroutines that hop to a worker thread and back through it. The tests post first and
 * iterate the default context afterwards, so nothing they queue can run before they start waiting.
 * The last part uses a context that is never iterated, to see what happens to functions left in
 * it, and a function that throws.
 */
#include "platform/glib_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/support/async.h"
#include "core/support/errors.h"
#include "testing/gtk/glib_loop.h"

namespace corvadel::platform {
namespace {

using namespace std::chrono_literals;

class GlibExecutorTest : public testing::Test {
 protected:
  void TearDown() override {
    // Runs while the fixture's executor still exists, so background threads are waited for before
    // it is destroyed.
    EXPECT_TRUE(waitForBackgroundThreads(5s));
    EXPECT_EQ(backgroundThreadCount(), 0u);
  }
  // Iterates the default context until `done` or a time-out.
  static bool iterateUntil(const std::function<bool()>& done) {
    return detail::iterateGlibUntil(done, 5s);
  }
  GlibExecutor executor;
};

TEST_F(GlibExecutorTest, PostsRunLaterOnTheLoopThreadInOrder) {
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  auto record = [&](std::string name) {
    return [&, name] {
      order.push_back(name);
      threads.push_back(std::this_thread::get_id());
    };
  };
  executor.post(record("first"));
  // Its inner post is queued only when this function runs, by which time the other three are
  // already waiting, so it comes out last.
  executor.post([&, record] { executor.post(record("posted while running")); });
  // Joining before the next post gives the other thread's function a fixed place between "first"
  // and "last".
  std::thread([&] { executor.post(record("from a thread")); }).join();
  executor.post(record("last"));
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(iterateUntil([&] { return order.size() == 4; }));
  EXPECT_THAT(order, testing::ElementsAre("first", "from a thread", "last", "posted while running"));
  EXPECT_THAT(threads, testing::Each(std::this_thread::get_id()));
}

TEST_F(GlibExecutorTest, DelayedPostsRunInDueOrderAndNotEarly) {
  std::vector<std::string> order;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAfter{};
  // Posted before the 20 ms one, so the expected order can only come from the due times.
  executor.postDelayed(60ms, [&] { order.push_back("60"); });
  executor.postDelayed(20ms, [&] {
    order.push_back("20");
    firstAfter = std::chrono::steady_clock::now() - start;
  });
  executor.post([&] { order.push_back("now"); });
  ASSERT_TRUE(iterateUntil([&] { return order.size() == 3; }));
  EXPECT_THAT(order, testing::ElementsAre("now", "20", "60"));
  EXPECT_GE(firstAfter, 20ms);
}

// Records four thread ids: at the start, inside the worker, after the worker's value came back,
// and in the handler of the worker's failure. The caller checks them by index, so the order of the
// pushes matters.
Task<std::string> saveOnWorker(GlibExecutor& executor, std::shared_ptr<std::vector<std::thread::id>> seen) {
  seen->push_back(std::this_thread::get_id());
  auto work = [seen] { return std::this_thread::get_id(); };
  seen->push_back(co_await runOnThread(executor, work));
  seen->push_back(std::this_thread::get_id());
  co_await delay(executor, 10ms);
  // Thrown on the worker but caught by its own type below, which shows that the failure crosses
  // threads without losing its type or message.
  auto fail = [] { throw FormatError("Stored note is not valid JSON"); };
  try {
    co_await runOnThread(executor, fail);
  } catch (const FormatError& e) {
    seen->push_back(std::this_thread::get_id());
    co_return e.what();
  }
  co_return "no failure";
}

TEST_F(GlibExecutorTest, TasksComeBackToTheLoopThreadWithValuesAndFailures) {
  auto seen = std::make_shared<std::vector<std::thread::id>>();
  EXPECT_EQ(runGlibUntilComplete(saveOnWorker(executor, seen), 5s), "Stored note is not valid JSON");
  ASSERT_EQ(seen->size(), 4u);
  const auto main = std::this_thread::get_id();
  EXPECT_EQ((*seen)[0], main);
  EXPECT_NE((*seen)[1], main);
  EXPECT_EQ((*seen)[2], main);
  EXPECT_EQ((*seen)[3], main);
}

Task<void> forever(GlibExecutor& executor, std::shared_ptr<bool> resumed) {
  co_await delay(executor, 1h);
  *resumed = true;
}

TEST_F(GlibExecutorTest, RunningUntilCompleteGivesUpAtItsTimeout) {
  // Shared with the coroutine so that the flag stays valid however long its frame lasts after the
  // time-out.
  auto resumed = std::make_shared<bool>(false);
  EXPECT_THROW(runGlibUntilComplete(forever(executor, resumed), 30ms), LoopTimeout);
  EXPECT_FALSE(*resumed);
}

TEST_F(GlibExecutorTest, QueuedFunctionsOutliveTheExecutor) {
  bool ran = false;
  {
    // Built without a context, it uses the thread's default one, which iterateUntil drives after
    // the executor is gone.
    GlibExecutor shortLived;
    shortLived.post([&] { ran = true; });
  }
  EXPECT_TRUE(iterateUntil([&] { return ran; }));
}

TEST_F(GlibExecutorTest, APrivateContextDestroysWhatItNeverRan) {
  GMainContext* context = g_main_context_new();
  auto payload = std::make_shared<int>(0);
  bool ran = false;
  {
    GlibExecutor onPrivate(context);
    onPrivate.post([payload, &ran] { ran = true; });
    onPrivate.postDelayed(10ms, [payload, &ran] { ran = true; });
  }
  // One owner is the local variable and the other two are the queued closures, which outlived the
  // executor.
  EXPECT_EQ(payload.use_count(), 3);
  // The executor dropped its reference at the end of the block, so this is the last one: the
  // context is finalized and both closures go, taking the count from 3 to 1.
  g_main_context_unref(context);
  EXPECT_EQ(payload.use_count(), 1);
  EXPECT_FALSE(ran);
}

TEST_F(GlibExecutorTest, AThrowingFunctionIsReportedAndTheLoopGoesOn) {
  bool after = false;
  testing::internal::CaptureStderr();
  executor.post([] { throw StateError("Store is closed"); });
  // Queued behind the throwing function, so it runs only if the exception stopped at that
  // function's own source.
  executor.post([&] { after = true; });
  ASSERT_TRUE(iterateUntil([&] { return after; }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "corvadel: a posted function failed: Store is closed\n");
}

}  // namespace
}  // namespace corvadel::platform
