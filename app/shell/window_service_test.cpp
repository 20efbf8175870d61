/*
 * Drives DesktopMemoWindowService against a real MultiWindowService under GTK, with fake memo
 * windows behind it. A test fills in answers or failing first, then creates windows; their entry
 * point reads those tables and installs a handler that logs requests in asked. The tests then
 * compare the service's results with that log and with the listed windows.
 */
#include "app/shell/window_service.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/support/async.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app {
namespace {

using namespace std::chrono_literals;
using platform::Engine;
using platform::WindowId;

// How a fake memo window answers "flushForQuit".
enum class Answer { yes, no, notBoolean, fails, silent, noHandler };

// The tables are declared before windows because entry uses them, and service after windows
// because it borrows it. Members are destroyed in reverse, so each outlives its users.
class MemoWindowServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureGtk(); }

  // Every window's entry point: installs a handler that records each request
  // and answers as `answers` says for its argument.
  Task<void> entry(Engine& engine) {
    const std::string argument = engine.argument();
    if (failing.count(argument)) throw StateError("cannot start " + argument);
    // The answer is fixed when the window starts, so a test must set it before creating the
    // window. An argument without an entry answers yes.
    const Answer answer = answers.count(argument) ? answers[argument] : Answer::yes;
    if (answer == Answer::noHandler) co_return;
    // The argument and the answer are captured by copy because entry's frame is gone by the time a
    // request comes in.
    engine.setRequestHandler([this, argument, answer](std::string method, Json) -> Task<Json> {
      asked[argument].push_back(method);
      // Other requests, such as focusMemo, are logged and answered true whatever the chosen
      // answer.
      if (method != "flushForQuit") co_return true;
      switch (answer) {
        case Answer::no: co_return false;
        case Answer::notBoolean: co_return "saved";
        case Answer::fails: throw StateError("save failed");
        // Far beyond the 100ms flush limit the tests use, so the limit runs out first.
        case Answer::silent: co_await delay(executor, 10s); co_return true;
        default: co_return true;
      }
    });
  }

  // Waits for the start because a window has no handler until its entry has run.
  WindowId createStarted(const std::string& argument) {
    const WindowId id = windows.createWindow(argument);
    EXPECT_TRUE(testing::pumpUntil([&] { return windows.engine(id)->started(); }));
    return id;
  }

  std::map<std::string, Answer> answers;
  std::map<std::string, std::vector<std::string>> asked;
  std::set<std::string> failing;
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
  DesktopMemoWindowService service{windows, 100ms};
};

TEST_F(MemoWindowServiceTest, OpeningTwiceCreatesOneWindowAndFocusesItTheSecondTime) {
  runGlibUntilComplete(service.open("abc"));
  ASSERT_EQ(windows.listWindows().size(), 1u);
  const auto window = windows.listWindows().front();
  EXPECT_EQ(window.argument, "memo:abc");
  EXPECT_TRUE(windows.engine(window.id)->window().get_visible());
  // A new window is shown without being asked to take the focus.
  EXPECT_TRUE(asked["memo:abc"].empty());

  // Hidden first, so that the visibility checked below must come from the second open.
  windows.hide(window.id);
  runGlibUntilComplete(service.open("abc"));
  EXPECT_EQ(windows.listWindows().size(), 1u);
  EXPECT_TRUE(windows.engine(window.id)->window().get_visible());
  EXPECT_EQ(asked["memo:abc"], std::vector<std::string>{"focusMemo"});

  // Only the exact argument matches.
  runGlibUntilComplete(service.open("ab"));
  // "ab" is the beginning of "abc", so a match by prefix would have left the count at 1.
  EXPECT_EQ(windows.listWindows().size(), 2u);
}

TEST_F(MemoWindowServiceTest, AFailingFocusDoesNotFailOpen) {
  answers["memo:n"] = Answer::noHandler;
  // This first open creates the window and sends no request; the second finds it and sends
  // focusMemo, which has no handler to go to.
  runGlibUntilComplete(service.open("n"));
  EXPECT_NO_THROW(runGlibUntilComplete(service.open("n")));
}

TEST_F(MemoWindowServiceTest, OpenFailsWhenTheNewWindowCannotStart) {
  failing.insert("memo:broken");
  EXPECT_THROW(runGlibUntilComplete(service.open("broken")), StateError);
  const auto all = windows.listWindows();
  // The window that could not start stays listed. The second attempt below therefore finds it by
  // its argument and fails in showing it, not in creating it.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(windows.engine(all.front().id)->window().get_visible());
  // Every later attempt fails the same way, so the caller falls back each time.
  EXPECT_THROW(runGlibUntilComplete(service.open("broken")), StateError);
}

TEST_F(MemoWindowServiceTest, FlushAllAsksMemoWindowsInOrderUntilOneIsNotSaved) {
  struct Case {
    const char* name;
    std::vector<Answer> memos;
    bool expected;
    size_t askedCount;
  };
  // askedCount is the number of requests that reached a handler. In the second row the windows
  // answer yes, then no, and the third is not asked, which makes 2. Without a handler nothing is
  // logged, hence 0 although the flush fails.
  const std::vector<Case> cases = {
      {"all saved", {Answer::yes, Answer::yes}, true, 2},
      {"second not saved", {Answer::yes, Answer::no, Answer::yes}, false, 2},
      {"not a boolean", {Answer::notBoolean, Answer::yes}, false, 1},
      {"a failure", {Answer::fails, Answer::yes}, false, 1},
      {"silent past the limit", {Answer::silent, Answer::yes}, false, 1},
      {"no handler yet", {Answer::noHandler, Answer::yes}, false, 0},
      {"no memo windows", {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service for each case, so the windows of earlier cases are not asked again.
    platform::GlibExecutor caseExecutor;
    platform::MultiWindowService caseWindows{caseExecutor, [this](Engine& e) { return entry(e); }};
    // Cleared before the windows are created, since their entry reads answers as they start.
    answers.clear();
    asked.clear();
    // A Manager window, which is never asked.
    const WindowId manager = caseWindows.createWindow("");
    std::vector<std::string> memoArguments;
    for (size_t i = 0; i < c.memos.size(); ++i) {
      const std::string argument = "memo:" + std::to_string(i);
      answers[argument] = c.memos[i];
      memoArguments.push_back(argument);
      caseWindows.createWindow(argument);
    }
    // Waiting for every window makes sure that a missing handler is the case's own choice and not
    // a late start.
    ASSERT_TRUE(testing::pumpUntil([&] {
      for (const auto& w : caseWindows.listWindows()) {
        if (!caseWindows.engine(w.id)->started()) return false;
      }
      return true;
    }));
    DesktopMemoWindowService caseService{caseWindows, 100ms};
    EXPECT_EQ(runGlibUntilComplete(caseService.flushAll()), c.expected);
    size_t askedCount = 0;
    // Indexing adds an empty list for a window that was not asked, which counts as 0.
    for (const auto& argument : memoArguments) askedCount += asked[argument].size();
    EXPECT_EQ(askedCount, c.askedCount);
    EXPECT_TRUE(asked[""].empty());
    (void)manager;
  }
}

TEST_F(MemoWindowServiceTest, HideMemosAfterFlushRunsTheActionOnlyAfterASuccessfulFlush) {
  createStarted("memo:a");
  int hidden = 0;
  auto hideAll = [&]() -> Task<void> {
    ++hidden;
    // Makes the lambda a coroutine; without it there would be no Task to return.
    co_return;
  };
  EXPECT_TRUE(runGlibUntilComplete(hideMemosAfterFlush(service, hideAll)));
  EXPECT_EQ(hidden, 1);

  answers["memo:b"] = Answer::no;
  createStarted("memo:b");
  EXPECT_FALSE(runGlibUntilComplete(hideMemosAfterFlush(service, hideAll)));
  // "memo:a" saves again but "memo:b" answers no, so the count stays at 1.
  EXPECT_EQ(hidden, 1);

}

TEST_F(MemoWindowServiceTest, HideMemosAfterFlushPassesOnTheActionsFailure) {
  createStarted("memo:a");
  auto failingAction = []() -> Task<void> {
    throw StateError("hide failed");
    // Not reached, but it makes the lambda a coroutine, so the failure comes out when the task is
    // awaited and not at the call.
    co_return;
  };
  EXPECT_THROW(runGlibUntilComplete(hideMemosAfterFlush(service, failingAction)), StateError);
}

}  // namespace
}  // namespace corvadel::app
