/*
 * Exercises the hot key with synthetic xdotool presses while another client has the focus, and
 * with the key already grabbed elsewhere. Presses arrive through the main loop, so each check of
 * the count comes after pumping it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/glib_executor.h"
#include "platform/keybinder_hot_key.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/hot_key_testing.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class KeybinderHotKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureGtk(); }

  void focusElsewhere() { elsewhere = testing::focusAnotherClientForHotKey("corvadel-hotkey-elsewhere"); }

  // Kept in the fixture so that the other client lasts until the test ends.
  std::unique_ptr<testing::ChildProcess> elsewhere;
  GlibExecutor executor;
};

TEST_F(KeybinderHotKeyTest, TheKeyReachesTheProgramWhileAnotherHasTheFocusUntilReleased) {
  KeybinderHotKey hotKey(executor);
  int presses = 0;
  ASSERT_TRUE(hotKey.registerKey("<Control><Shift>n", [&] { ++presses; }));
  EXPECT_TRUE(hotKey.registered());
  // One key per object.
  EXPECT_FALSE(hotKey.registerKey("<Control><Shift>m", [] {}));
  focusElsewhere();

  ASSERT_TRUE(testing::xdotool("key ctrl+shift+n"));
  // A press takes two steps, keybinder's callback and then a post to the executor, so the count
  // changes only while the loop runs.
  ASSERT_TRUE(testing::pumpUntil([&] { return presses == 1; }, 3s));
  // Without Shift it is another key.
  ASSERT_TRUE(testing::xdotool("key ctrl+n"));
  // A press that must not arrive gives no condition to wait for, so the loop runs for a fixed time
  // instead.
  testing::pumpFor(200ms);
  EXPECT_EQ(presses, 1);

  hotKey.release();
  EXPECT_FALSE(hotKey.registered());
  ASSERT_TRUE(testing::xdotool("key ctrl+shift+n"));
  testing::pumpFor(200ms);
  EXPECT_EQ(presses, 1);
  // Released, it can be taken again.
  ASSERT_TRUE(hotKey.registerKey("<Control><Shift>n", [&] { ++presses; }));
}

TEST_F(KeybinderHotKeyTest, AKeyHeldByAnotherProgramIsRefused) {
  testing::TempDir temp;
  testing::HotKeyGrabHolder holder(temp.path() / "ready");
  ASSERT_TRUE(holder.held());

  KeybinderHotKey hotKey(executor);
  EXPECT_FALSE(hotKey.registerKey("<Control><Shift>n", [] {}));
  EXPECT_FALSE(hotKey.registered());
  holder.release();
  testing::pumpFor(100ms);
  // The same object can try again because a refused attempt leaves no binding behind.
  EXPECT_TRUE(hotKey.registerKey("<Control><Shift>n", [] {}));
}

}  // namespace
}  // namespace corvadel::platform
