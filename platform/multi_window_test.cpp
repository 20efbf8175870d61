/*
 * Exercises MultiWindowService on a live GLib loop: creating windows, keeping them hidden, showing
 * them, and sending requests to a window's engine. The fixture gives every window the same entry
 * point, which looks up the behaviour a test stored under the window's argument, so a test fills
 * `entries` before the loop runs that entry point. Entry points, first-frame steps and answers
 * need the loop to turn; tests pump it and then read flags that their coroutines set by reference.
 * RequestTest adds one started window as the target of its requests.
 */
#include "platform/multi_window.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/support/async.h"
#include "platform/completion.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::platform {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

class MultiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureGtk(); }

  // The entry point each test gives its windows, by argument.
  std::map<std::string, std::function<Task<void>(Engine&)>> entries;
  // Arguments in the order their entry points began, recorded before the test's own behaviour
  // runs, so a failing or waiting entry point is listed too.
  std::vector<std::string> started;
  GlibExecutor executor;
  // Declared last, so it is destroyed first: its entry point uses `entries` and `started` through
  // `this`, and it holds the executor. An argument without an entry simply completes, which gives
  // a window that starts normally.
  MultiWindowService windows{executor, [this](Engine& engine) -> Task<void> {
                               started.push_back(engine.argument());
                               auto it = entries.find(engine.argument());
                               if (it != entries.end()) co_await it->second(engine);
                             }};
};

TEST_F(MultiWindowTest, CreatesHiddenWindowsListedInCreationOrder) {
  std::vector<std::string> created;
  windows.setWindowCreatedCallback([&](Engine& engine) {
    created.push_back(engine.argument());
    EXPECT_TRUE(engine.entrypointArguments().empty());
  });
  // The arguments are out of alphabetical order and one is empty: a list sorted by argument would
  // give "", "memo:a", "memo:b" and fail the comparisons below.
  const WindowId first = windows.createWindow("memo:b");
  const WindowId second = windows.createWindow("");
  const WindowId third = windows.createWindow("memo:a");

  // The host's callback ran at creation; entry points only from the loop.
  EXPECT_EQ(created, (std::vector<std::string>{"memo:b", "", "memo:a"}));
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(windows.listWindows(),
            (std::vector<WindowDefinition>{{first, "memo:b"}, {second, ""}, {third, "memo:a"}}));

  ASSERT_TRUE(pumpUntil([&] { return started.size() == 3; }));
  // Checked only after all three entry points have begun, so starting a window is shown not to
  // reveal it.
  for (const auto& window : windows.listWindows()) {
    EXPECT_FALSE(windows.engine(window.id)->window().get_visible()) << window.argument;
  }
}

TEST_F(MultiWindowTest, ShowWaitsForTheStartUpStep) {
  bool stepDone = false;
  // The step holds a copy of this completion; setting the value on the original is what lets the
  // step go on.
  Completion<> release(executor);
  entries["memo:x"] = [&](Engine& engine) -> Task<void> {
    // The entry point itself returns straight away, so the only thing left to hold back show() is
    // this registered step.
    engine.runAfterFirstFrame([&, release]() -> Task<void> {
      co_await release;
      stepDone = true;
    });
    co_return;
  };
  const WindowId id = windows.createWindow("memo:x");
  bool shown = false;
  auto showIt = [&]() -> Task<void> {
    co_await windows.show(id);
    shown = true;
  };
  spawn(executor, showIt());
  // There is no event to wait for when nothing should happen, so the loop runs for a fixed time to
  // give a premature show its chance.
  testing::pumpFor(100ms);
  EXPECT_FALSE(shown);
  EXPECT_FALSE(windows.engine(id)->window().get_visible());

  release.setValue({});
  ASSERT_TRUE(pumpUntil([&] { return shown; }));
  EXPECT_TRUE(stepDone);
  EXPECT_TRUE(windows.engine(id)->window().get_visible());
}

TEST_F(MultiWindowTest, AFailingEntryPointKeepsOnlyThatWindowHidden) {
  struct Case {
    const char* name;
    bool failInStep;
  };
  for (const Case& c : {Case{"entry point", false}, Case{"first-frame step", true}}) {
    SCOPED_TRACE(c.name);
    const std::string bad = std::string("memo:bad-") + c.name;
    // `failInStep` is captured by value because the function stays in the fixture's map after this
    // pass's `c` is gone.
    entries[bad] = [failInStep = c.failInStep](Engine& engine) -> Task<void> {
      if (!failInStep) throw FormatError("broken note");
      engine.runAfterFirstFrame([]() -> Task<void> {
        throw FormatError("broken note");
        // Never reached, but it makes the lambda a coroutine: the exception then travels in the
        // Task instead of leaving the call that creates it.
        co_return;
      });
      co_return;
    };
    const WindowId failing = windows.createWindow(bad);
    // "memo:good" has no entry and so starts without failing. Both passes use the same argument;
    // the windows are told apart by id.
    const WindowId healthy = windows.createWindow("memo:good");

    // The inner catch checks the message and throws again, so that EXPECT_THROW still sees the
    // exception and checks its type.
    EXPECT_THROW(
        {
          try {
            runGlibUntilComplete(windows.show(failing));
          } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "broken note");
            throw;
          }
        },
        FormatError);
    EXPECT_FALSE(windows.engine(failing)->window().get_visible());
    EXPECT_TRUE(windows.engine(failing)->failed());

    runGlibUntilComplete(windows.show(healthy));
    EXPECT_TRUE(windows.engine(healthy)->window().get_visible());
  }
}

TEST_F(MultiWindowTest, WindowsNotHiddenAtLaunchShowOnceStarted) {
  const WindowId id = windows.createWindow("memo:open", /*hiddenAtLaunch=*/false);
  // Nothing calls show() here; the window has to appear from its own start.
  ASSERT_TRUE(pumpUntil([&] { return windows.engine(id)->window().get_visible(); }));
  windows.hide(id);
  EXPECT_FALSE(windows.engine(id)->window().get_visible());
  EXPECT_THROW(windows.hide(9999), MissingWindowError);
  EXPECT_THROW(runGlibUntilComplete(windows.show(9999)), MissingWindowError);
}

// Runs `task` and expects it to fail with exactly the kind `Kind` and `message`.
template <class Kind>
void expectFailure(Task<Json> task, const std::string& message) {
  SCOPED_TRACE(message);
  try {
    runGlibUntilComplete(std::move(task));
    ADD_FAILURE() << "no failure";
  } catch (const Kind& e) {
    // `message` is a std::string, so this compares the text and not the pointer that what()
    // returns.
    EXPECT_EQ(e.what(), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong kind: " << e.what();
  }
}

class RequestTest : public MultiWindowTest {
 protected:
  WindowId target = 0;

  void SetUp() override {
    MultiWindowTest::SetUp();
    target = windows.createWindow("memo:target");
    // Requests are tested against a window whose start is over, so no outcome below depends on how
    // far the entry point has come.
    ASSERT_TRUE(pumpUntil([&] { return windows.engine(target)->started(); }));
  }
  Engine& receiver() { return *windows.engine(target); }
};

TEST_F(RequestTest, FailsAtOnceWithoutAHandler) {
  bool loopTurned = false;
  bool failedAtOnce = false;
  auto send = [&]() -> Task<void> {
    // Posted ahead of the request as a marker: the flag turns true as soon as the loop runs posted
    // work, so it is still false only if the failure came without waiting for that.
    executor.post([&] { loopTurned = true; });
    try {
      co_await windows.request(target, "flushForQuit");
    } catch (const NoRequestHandlerError&) {
      failedAtOnce = !loopTurned;
    }
  };
  auto task = send();
  runGlibUntilComplete(std::move(task));
  EXPECT_TRUE(failedAtOnce);
  // An unknown window is reported as missing, not as a window without a handler.
  EXPECT_THROW(runGlibUntilComplete(windows.request(12345, "x")), MissingWindowError);
}

TEST_F(RequestTest, DeliversFromTheMainLoopNeverReentrantly) {
  // A function posted before the request runs before its handler and before
  // the answer: neither happens inside the sending call.
  bool earlierRan = false;
  bool handlerAfterEarlier = false;
  bool answerAfterEarlier = false;
  receiver().setRequestHandler([&](std::string method, Json argument) -> Task<Json> {
    // Copies the flag at the moment of the call; reading it at the end of the test would prove
    // nothing about the order.
    handlerAfterEarlier = earlierRan;
    Json reply = Json::object();
    reply["method"] = method;
    reply["echo"] = argument;
    co_return reply;
  });
  Json answer;
  // Built outside the coroutine: g++ 12 miscompiles braced JSON lists inside one.
  const Json argument = {{"n", 1}};
  auto send = [&]() -> Task<void> {
    executor.post([&] { earlierRan = true; });
    answer = co_await windows.request(target, "ping", argument);
    // Runs in the sender right after it resumes, so it records whether the answer too came after
    // the earlier function.
    answerAfterEarlier = earlierRan;
  };
  runGlibUntilComplete(send());
  EXPECT_TRUE(handlerAfterEarlier);
  EXPECT_TRUE(answerAfterEarlier);
  const Json expected = {{"method", "ping"}, {"echo", {{"n", 1}}}};
  EXPECT_EQ(answer, expected);
}

TEST_F(RequestTest, AHandlersFailureArrivesWithItsKindAndMessage) {
  // Every path throws. The closing co_return only makes this a coroutine, so the exceptions reach
  // the service through the Task.
  receiver().setRequestHandler([](std::string method, Json) -> Task<Json> {
    if (method == "format") throw FormatError("bad map");
    if (method == "state") throw StateError("not ready");
    if (method == "argument") throw ArgumentError("noteId", "must be text");
    throw UnsupportedError("Unknown memo window request");
    co_return nullptr;
  });
  expectFailure<FormatError>(windows.request(target, "format"), "bad map");
  expectFailure<StateError>(windows.request(target, "state"), "not ready");
  // The argument's name, "noteId", is not part of the message expected at the sender.
  expectFailure<ArgumentError>(windows.request(target, "argument"), "must be text");
  expectFailure<UnsupportedError>(windows.request(target, "other"), "Unknown memo window request");
}

TEST_F(RequestTest, ALateAnswerAfterTheTimeOutIsDropped) {
  bool handlerFinished = false;
  receiver().setRequestHandler([&](std::string, Json) -> Task<Json> {
    // Five times the sender's 30 ms limit, so the request has long timed out when this answer is
    // produced.
    co_await delay(executor, 150ms);
    handlerFinished = true;
    co_return true;
  });
  int outcomes = 0;
  bool timedOut = false;
  auto send = [&]() -> Task<void> {
    try {
      co_await windows.request(target, "flushForQuit", nullptr, 30ms);
    } catch (const RequestTimeoutError&) {
      timedOut = true;
    }
    // Stands after the try block so that it counts every way the wait can end; a late answer that
    // resumed the sender again would make it 2.
    ++outcomes;
  };
  spawn(executor, send());
  ASSERT_TRUE(pumpUntil([&] { return handlerFinished; }));
  // The handler sets its flag just before it returns, so the loop runs a little longer to let the
  // late answer arrive and be dropped.
  testing::pumpFor(50ms);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(outcomes, 1);
}

TEST_F(RequestTest, AHandlerRemovedBeforeDeliveryFailsTheRequest) {
  bool called = false;
  receiver().setRequestHandler([&](std::string, Json) -> Task<Json> {
    called = true;
    co_return true;
  });
  bool failed = false;
  auto send = [&]() -> Task<void> {
    try {
      co_await windows.request(target, "focusMemo");
    } catch (const NoRequestHandlerError&) {
      failed = true;
    }
  };
  spawn(executor, send());
  // The loop does not turn between the spawn and this call, so the handler is gone before a
  // delivery from the loop could reach it.
  receiver().removeRequestHandler();
  ASSERT_TRUE(pumpUntil([&] { return failed; }));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace corvadel::platform
