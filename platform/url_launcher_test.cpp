#include "platform/url_launcher.h"

#include <gtest/gtest.h>

#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::platform {
namespace {

// Launching through a handler is shown by the body field's Ctrl+click test,
// which registers one in a private XDG data folder.
TEST(GioUrlLauncher, AnswersFalseWhenNoHandlerTakesTheAddress) {
  testing::ensureGtk();
  GlibExecutor executor;
  GioUrlLauncher launcher(executor);
  EXPECT_FALSE(runGlibUntilComplete(launcher.launch("x-corvadel-no-handler://nowhere")));
  EXPECT_FALSE(runGlibUntilComplete(launcher.launch("not an address")));
}

}  // namespace
}  // namespace corvadel::platform
