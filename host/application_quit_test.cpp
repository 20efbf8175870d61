/*
 * Checks that the quit waits for running work, gives up at its bound and ends a real
 * GtkApplication with status 0. Most tests iterate the default GLib context by hand, with a probe
 * or a real worker thread as the work to wait for; the last one runs a whole application. The wait
 * is a coroutine on that context, so it advances only while a test iterates it.
 */
#include "host/application_quit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/support/async.h"
#include "host/desktop_services.h"
#include "host/my_application.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::host {
namespace {

using namespace std::chrono_literals;

// A test sets the running count itself, and the end callback records how often it ran and what the
// count was then. runningAtEnd starts at -1, so an end that never came cannot pass for one that
// saw zero.
struct QuitProbe {
  std::atomic<int> running{0};
  int ended = 0;
  int runningAtEnd = -1;
};

std::unique_ptr<HostApplicationQuit> probedQuit(Executor& executor, QuitProbe& probe,
                                                std::chrono::milliseconds bound = 5s) {
  // Both callbacks keep a reference to the probe, so it must outlive the quit; the tests declare
  // it first for that reason.
  return std::make_unique<HostApplicationQuit>(
      executor,
      [&probe] {
        ++probe.ended;
        probe.runningAtEnd = probe.running.load();
      },
      [&probe] { return static_cast<std::size_t>(probe.running.load()); }, bound);
}

TEST(HostApplicationQuitTest, EndsTheLoopOnlyAfterRunningOperationsFinish) {
  platform::GlibExecutor executor(g_main_context_default());
  QuitProbe probe;
  probe.running = 1;
  auto quit = probedQuit(executor, probe);
  quit->quit();
  quit->quit();  // a second ask while pending is the same quit
  // The condition never holds, so this just runs the loop for 150 ms, long enough for several
  // polls of 20 ms.
  EXPECT_TRUE(detail::iterateGlibUntil([] { return false; }, 150ms) == false);
  EXPECT_EQ(probe.ended, 0) << "ended while an operation still ran";
  probe.running = 0;
  ASSERT_TRUE(detail::iterateGlibUntil([&] { return probe.ended > 0; }, 2s));
  EXPECT_EQ(probe.ended, 1);
  EXPECT_EQ(probe.runningAtEnd, 0);
  EXPECT_FALSE(quit->pending());
}

TEST(HostApplicationQuitTest, AnOperationThatNeverEndsHoldsTheQuitOnlyForTheBound) {
  platform::GlibExecutor executor(g_main_context_default());
  QuitProbe probe;
  probe.running = 1;
  auto quit = probedQuit(executor, probe, 200ms);
  quit->quit();
  ASSERT_TRUE(detail::iterateGlibUntil([&] { return probe.ended > 0; }, 3s));
  // The count is still 1, which shows that the 200 ms bound ended the wait and not finished work.
  EXPECT_EQ(probe.runningAtEnd, 1);
}

TEST(HostApplicationQuitTest, WaitsForARealBackgroundThread) {
  platform::GlibExecutor executor(g_main_context_default());
  std::atomic<bool> release{false};
  std::atomic<bool> threadDone{false};
  bool ended = false;
  bool doneAtEnd = false;
  auto work = [&]() -> Task<void> {
    co_await runOnThread(executor, [&] {
      while (!release) std::this_thread::sleep_for(5ms);
      // Set as the thread's last step, so doneAtEnd tells whether the loop ended after the work or
      // during it.
      threadDone = true;
    });
  };
  Liveness liveness;
  spawn(executor, work(), liveness.token());
  HostApplicationQuit quit(
      executor, [&] { ended = true; doneAtEnd = threadDone; }, [] { return backgroundThreadCount(); }, 5s);
  quit.quit();
  detail::iterateGlibUntil([] { return false; }, 100ms);
  EXPECT_FALSE(ended);
  release = true;
  ASSERT_TRUE(detail::iterateGlibUntil([&] { return ended; }, 3s));
  EXPECT_TRUE(doneAtEnd);
}

// The registered service ends the application the window belongs to, and
// g_application_run then answers status 0.
TEST(HostApplicationQuitTest, TheRegisteredServiceEndsTheApplicationWithStatusZero) {
  testing::ensureGtk();
  platform::GlibExecutor executor(g_main_context_default());
  platform::MultiWindowService windows(executor, [](platform::Engine&) -> Task<void> { co_return; });
  GtkApplication* application =
      gtk_application_new("com.brisklane.corvadel_app.quit_test", G_APPLICATION_NON_UNIQUE);
  platform::Engine* engine = nullptr;
  struct Context {
    platform::MultiWindowService* windows;
    platform::Engine** engine;
  } context{&windows, &engine};
  // The handler becomes a plain C function pointer and can capture nothing, so its state travels
  // as user data. The context is on this stack frame, which lasts until g_application_run has
  // returned.
  g_signal_connect(application, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                     auto* context = static_cast<Context*>(data);
                     auto window = std::make_unique<Gtk::Window>();
                     gtk_window_set_application(window->gobj(), app);
                     *context->engine = &context->windows->openFirstWindow(
                         std::move(window), "", {}, [](platform::Engine& e) { register_desktop_plugins(e); });
                     (*context->engine)->get<platform::ApplicationQuit>().quit();
                   }),
                   &context);
  const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
  EXPECT_EQ(status, 0);
  ASSERT_NE(engine, nullptr);
  g_object_unref(application);
}

}  // namespace
}  // namespace corvadel::host
