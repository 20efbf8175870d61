/*
 * Runs the clipboard channel against a real X11 clipboard, in windows set up by the host's own
 * window-created callback. An xclip process or GTK itself owns the selection, getRtf goes through
 * a window's engine, and the main loop runs until the answer is there. Further checks cover the
 * desktop services of later windows and the title style under the test's window manager.
 */
#include "host/clipboard_channel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/my_application.h"
#include "platform/appindicator_tray.h"
#include "platform/clipboard_reader.h"
#include "platform/display_query.h"
#include "platform/print_service.h"
#include "platform/glib_executor.h"
#include "platform/global_hot_key.h"
#include "platform/secret_store.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::host {
namespace {

using platform::Engine;

class ClipboardChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    // With a null application the windows still get their services and the channel, but belong to
    // no GtkApplication.
    windows.setWindowCreatedCallback([](Engine& engine) { window_created_cb(nullptr, engine); });
  }

  // Another process owns the CLIPBOARD selection and offers `bytes` as `target`.
  std::unique_ptr<testing::ChildProcess> offer(const std::string& target, const std::string& bytes) {
    const auto file = temp.path() / "offer";
    // A file can carry the zero byte of one case, which a command-line argument could not. The
    // temporary stream closes at the end of this statement, so the bytes are on file before xclip
    // starts.
    std::ofstream(file, std::ios::binary) << bytes;
    auto owner = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()});
    // The process needs a moment to take the selection, so TARGETS, the list of formats its owner
    // offers, is asked for until the wanted one appears.
    const bool offered = testing::pumpUntil([&] {
      return testing::runCommand("xclip -o -selection clipboard -t TARGETS 2>/dev/null")
                 .output.find(target) != std::string::npos;
    });
    EXPECT_TRUE(offered) << "xclip did not take the clipboard";
    // An X11 selection's bytes stay with the process that owns it, so the caller holds on to this
    // one while it reads.
    return owner;
  }

  Json getRtf(Engine& engine) {
    return runGlibUntilComplete(engine.invokeMethod(kClipboardChannel, "getRtf"));
  }

  Engine& newWindow() {
    const auto id = windows.createWindow("memo:n" + std::to_string(windows.listWindows().size()));
    return *windows.engine(id);
  }

  testing::TempDir temp;
  // Declared before the windows, which are built on it, so that it is destroyed after them.
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [](Engine&) -> Task<void> { co_return; }};
};

TEST_F(ClipboardChannelTest, AnswersTheOfferedRtfOrNull) {
  struct Case {
    const char* name;
    const char* target;
    std::string bytes;
    Json expected;
  };
  // The second case gives its length, 14, because a string built from the bare literal would stop
  // at the zero and lose the tail this case is about.
  const Case cases[] = {
      {"rtf", "text/rtf", "{\\rtf1\\ansi caf\\'e9}", "{\\rtf1\\ansi caf\\'e9}"},
      {"cut at the first zero byte", "text/rtf", std::string("{\\rtf1 a}\0tail", 14), "{\\rtf1 a}"},
      {"empty offer", "text/rtf", "", nullptr},
  };
  Engine& engine = newWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = offer(c.target, c.bytes);
    EXPECT_EQ(getRtf(engine), c.expected);
  }
}

TEST_F(ClipboardChannelTest, PlainTextOnlyIsNoRtf) {
  // xclip serves its bytes under any target asked for, so this owner is GTK
  // itself, which offers the text targets only.
  Engine& engine = newWindow();
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "just text", -1);
  EXPECT_EQ(getRtf(engine), nullptr);
}

TEST_F(ClipboardChannelTest, EveryWindowAnswersAndOnlyGetRtf) {
  Engine& first = newWindow();
  // Offered between the two windows, so one that is older than the offer and one that is newer
  // must both read it.
  auto owner = offer("text/rtf", "{\\rtf1 shared}");
  Engine& later = newWindow();
  EXPECT_EQ(getRtf(first), "{\\rtf1 shared}");
  EXPECT_EQ(getRtf(later), "{\\rtf1 shared}");

  // An unknown method reaches the channel's handler, which refuses it; an unknown channel has no
  // handler to reach, hence the different exception.
  EXPECT_THROW(runGlibUntilComplete(later.invokeMethod(kClipboardChannel, "getHtml")),
               platform::MethodNotImplemented);
  EXPECT_THROW(runGlibUntilComplete(later.invokeMethod("corvadel/other", "getRtf")),
               platform::MissingChannelError);
  // The host registers the desktop services in every window's engine too.
  EXPECT_NE(later.find<platform::WindowController>(), nullptr);
  EXPECT_NE(later.find<platform::DisplayQuery>(), nullptr);
  EXPECT_NE(later.find<platform::PlatformSecureValueStore>(), nullptr);
  EXPECT_NE(later.find<platform::ClipboardReader>(), nullptr);
  EXPECT_NE(later.find<platform::PrintService>(), nullptr);
  EXPECT_NE(later.find<platform::TrayIcon>(), nullptr);
  EXPECT_NE(later.find<platform::GlobalHotKey>(), nullptr);
  // The tray's image is rendered by the build beside the program.
  EXPECT_TRUE(std::filesystem::is_regular_file(platform::programAssetFolder() / "corvadel_icon.png"));
}

TEST(HostWindowTest, UsesThePlainTitleUnderAnX11WindowManagerOtherThanGnomeShell) {
  testing::ensureGtk();
  // The test display runs openbox.
  EXPECT_FALSE(my_application_use_header_bar(gdk_screen_get_default()));
}

}  // namespace
}  // namespace corvadel::host
