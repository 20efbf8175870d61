#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/glib_executor.h"
#include "platform/keybinder_hot_key.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KeybinderHotKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureGtk(); }

  // Another X client with the focus, so the key reaches no window of ours.
  void focusElsewhere() {
    elsewhere = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"xmessage", "-title", "corvadel-hotkey-elsewhere", "Elsewhere"});
    std::string found;
    ASSERT_TRUE(testing::pumpUntil([&] {
      found = testing::runCommand("xdotool search --name corvadel-hotkey-elsewhere").output;
      return !found.empty();
    }, 5s));
    ASSERT_TRUE(testing::xdotool("windowactivate --sync " + found.substr(0, found.find('\n'))));
  }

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
  ASSERT_TRUE(testing::pumpUntil([&] { return presses == 1; }, 3s));
  // Without Shift it is another key.
  ASSERT_TRUE(testing::xdotool("key ctrl+n"));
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
  const fs::path ready = temp.path() / "ready";
  testing::ChildProcess holder({CORVADEL_BINARY_DIR "/testing/corvadel_test_hotkey_holder", ready.string()});
  ASSERT_TRUE(testing::pumpUntil([&] { return !readAll(ready).empty(); }, 5s));
  ASSERT_EQ(readAll(ready), "held");

  KeybinderHotKey hotKey(executor);
  EXPECT_FALSE(hotKey.registerKey("<Control><Shift>n", [] {}));
  EXPECT_FALSE(hotKey.registered());
  holder.stop();
  testing::pumpFor(100ms);
  EXPECT_TRUE(hotKey.registerKey("<Control><Shift>n", [] {}));
}

}  // namespace
}  // namespace corvadel::platform
