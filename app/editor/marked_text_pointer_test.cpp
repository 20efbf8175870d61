/*
 * Drives the pointer handling with clicks and mouse moves on a field in a real window, then checks
 * the text, the caret, the addresses a fake launcher recorded and the notice. Opening a link runs
 * through an idle callback and a coroutine, so those tests pump the main loop until the result
 * shows up. One test runs itself again as a child process to go through the desktop's own link
 * handler. The last two tests cover TransientNotice alone.
 */
#include "app/editor/marked_text_pointer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/glib_executor.h"
#include "testing/app/marked_text_field.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app {
namespace {

using namespace testing;

// Records the addresses asked for and answers `answer`.
class RecordingLauncher : public platform::UrlLauncher {
 public:
  // The address is recorded before answering, so a refused launch is counted too.
  Task<bool> launch(std::string address) override {
    addresses.push_back(address);
    co_return answer;
  }
  std::vector<std::string> addresses;
  bool answer = true;
};

settings::AppearancePreferences plainClicks(bool on) {
  return settings::AppearancePreferences::defaults().copyWith({.plainClickOpensLinks = on});
}

// Member order matters: the pointer is built last from references to the members above it, and
// destroyed first. The GtkReady base is constructed before any of the widgets.
struct PointerField : GtkReady {
  explicit PointerField(NoteDocument document, bool plainClickOpensLinks = false, bool readOnly = false,
                        platform::UrlLauncher* launcher = nullptr)
      : field(std::move(document), theme::memoTokensSoftLight(), plainClicks(plainClickOpensLinks)),
        pointer(field.controller(), executor, launcher ? launcher : &recorder, notice,
                [readOnly] { return readOnly; }) {}
  platform::GlibExecutor executor;
  RecordingLauncher recorder;
  TransientNotice notice;
  FieldWindow field;
  MarkedTextPointer pointer;
};

// The field's text becomes "☐ item\nafter" for the text "item"; the second paragraph shows that an
// edit leaves the following line alone.
NoteDocument checklist(std::string text, bool checked = false) {
  return NoteDocument({block("c", NoteBlockKind::checklist, {NoteRun(std::move(text))}, checked),
                       para("p", {NoteRun("after")})});
}

TEST(MarkedTextPointer, AClickOnTheFirstTwoUnitsTicksAndFurtherOnlyMovesTheCaret) {
  struct Case {
    std::ptrdiff_t offset;
    double fraction;  // of the character's width: the left part lands before it
    std::string text;
    std::ptrdiff_t caret;
  };
  const Case cases[] = {
      {0, 0.1, "\u2611 item\nafter", 2},  // ticking keeps the caret on the content's start
      {0, 0.9, "\u2611 item\nafter", 2},
      {1, 0.9, "\u2610 item\nafter", 2},  // the caret at offset 2 after the tap: only moves
  };
  for (const Case& c : cases) {
    PointerField p(checklist("item"));
    // Fraction 0.1 puts the caret before the character and 0.9 after it, so the cases reach carets
    // 0, 1 and 2, the last being the first one out of the ticking range.
    p.field.click(c.offset, c.fraction);
    EXPECT_EQ(u8(p.field.controller().text()), c.text) << c.offset << "/" << c.fraction;
    EXPECT_EQ(p.field.controller().value().selection, TextSelection::collapsed(c.caret));
    if (c.text.starts_with("\u2611")) {
      ASSERT_TRUE(p.field.controller().document().blocks()[0].checked().value_or(false));
      // Offset 2 is the first unit of the content, past the box and its space.
      EXPECT_EQ(p.field.tagsAt(2), "checked");
    }
  }
}

TEST(MarkedTextPointer, ClicksNeverTickWhileReadOnly) {
  PointerField p(checklist("item"), false, true);
  // This click puts the caret at 1, where a writable field would tick, so only the read-only flag
  // can stop it.
  p.field.click(0, 0.9);
  EXPECT_EQ(u8(p.field.controller().text()), "\u2610 item\nafter");
}

TEST(MarkedTextPointer, LinksOpenOnCtrlClickOrOnAPlainClickOnlyWithThePreference) {
  const NoteDocument document({block("c", NoteBlockKind::checklist,
                                     {NoteRun("site", link("https://example.com/a"))}),
                               para("p", {NoteRun("typed https://example.org/b here")})});
  {
    PointerField p(document);
    // Offset 3 lies inside "site", which starts at 2 after the box and space. Without Ctrl or the
    // setting the link is ignored, and the caret is too far right to tick.
    p.field.click(3, 0.5);
    EXPECT_TRUE(p.recorder.addresses.empty());
    p.field.click(3, 0.5, "ctrl");
    pumpUntil([&] { return !p.recorder.addresses.empty(); });
    EXPECT_EQ(p.recorder.addresses, std::vector<std::string>{"https://example.com/a"});
    // A typed address is found in the text.
    const std::ptrdiff_t typed = static_cast<std::ptrdiff_t>(p.field.controller().text().find(u"example.org"));
    p.field.click(typed, 0.5, "ctrl");
    pumpUntil([&] { return p.recorder.addresses.size() == 2; });
    ASSERT_EQ(p.recorder.addresses.size(), 2u);
    EXPECT_EQ(p.recorder.addresses.back(), "https://example.org/b");
    // The recorder answered true, so no failure notice is due.
    EXPECT_TRUE(p.notice.message().empty());
  }
  {
    PointerField p(document, true);
    // Offset 2, the first unit of the linked content: the tap opens and never ticks.
    p.field.click(2, 0.2);
    pumpUntil([&] { return !p.recorder.addresses.empty(); });
    EXPECT_EQ(p.recorder.addresses, std::vector<std::string>{"https://example.com/a"});
    // The box is three bytes long in UTF-8, so this compares the marker alone.
    EXPECT_EQ(u8(p.field.controller().text()).substr(0, 3), "\u2610");
  }
}

TEST(MarkedTextPointer, HoverOverALinkShowsThePointerOnlyWhenAClickWouldOpenIt) {
  for (bool plain : {false, true}) {
    PointerField p(NoteDocument({para("p", {NoteRun("go "), NoteRun("there", link("https://example.com"))})}), plain);
    // "go " takes units 0 to 2, so 5 is inside the linked word "there".
    auto [x, y] = p.field.screenPoint(5);
    runCommand("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(p.pointer.linkHover(), plain);
    // The Ctrl state is read from motion events, so the mouse has to move by a pixel while the key
    // is held for the hover to be worked out again.
    runCommand("xdotool keydown ctrl mousemove " + std::to_string(x + 1) + " " + std::to_string(y) + " keyup ctrl");
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_TRUE(p.pointer.linkHover());
    // A far corner of the screen, outside the field, so that the leave event clears the hover.
    runCommand("xdotool mousemove 1910 1070");
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_FALSE(p.pointer.linkHover());
  }
}

TEST(MarkedTextPointer, ALauncherAnsweringFalseShowsTheNoticeForFourSeconds) {
  // Declared before the field, which keeps only a pointer to it, so that it is destroyed later.
  RecordingLauncher refusing;
  refusing.answer = false;
  PointerField p(NoteDocument({para("p", {NoteRun("site", link("https://example.com"))})}), false, false, &refusing);
  Gtk::Window noticeWindow;
  noticeWindow.add(p.notice);
  noticeWindow.show_all();
  p.field.click(2, 0.5, "ctrl");
  ASSERT_TRUE(pumpUntil([&] { return !p.notice.message().empty(); }));
  // The clock starts when the pump sees the message, slightly after it was shown, so the measured
  // time can fall a little short of four seconds; the bounds below allow for that and for a late
  // timer.
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_EQ(refusing.addresses, std::vector<std::string>{"https://example.com"});
  EXPECT_EQ(p.notice.message(), "Could not open this link.");
  EXPECT_FALSE(p.notice.offersUndo());
  EXPECT_TRUE(p.notice.get_reveal_child());
  ASSERT_TRUE(pumpUntil([&] { return p.notice.message().empty(); }, std::chrono::seconds(6)));
  const auto lasted = std::chrono::steady_clock::now() - shown;
  EXPECT_GT(lasted, std::chrono::milliseconds(3700));
  EXPECT_LT(lasted, std::chrono::milliseconds(4600));
  EXPECT_FALSE(p.notice.get_reveal_child());
  // An address no note may open never reaches the launcher.
  p.pointer.openLink("file:///etc/passwd");
  // The first message is already gone, so a new one proves the second attempt has finished; only
  // then does the unchanged count show that the launcher was skipped.
  ASSERT_TRUE(pumpUntil([&] { return !p.notice.message().empty(); }));
  EXPECT_EQ(refusing.addresses.size(), 1u);
}

// The real desktop launcher, in a child run of this test with its own XDG
// folders: GLib reads them once per process.
TEST(MarkedTextPointer, CtrlClickLaunchesTheDesktopHandler) {
  // The variable tells the two runs apart: unset in the outer run, which prepares the folders and
  // starts the child, and set in the child, which does the clicking.
  const char* out = std::getenv("CORVADEL_TEST_LINK_OUT");
  if (!out) {
    corvadel::testing::TempDir dir;
    const auto apps = dir.path() / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(dir.path() / "config");
    const auto recorder = dir.path() / "record-link";
    const auto written = dir.path() / "opened.txt";
    // The script writes its first argument with no line feed, so the file can be compared exactly.
    // The temporary stream closes at the end of the statement, which completes the file before
    // anything runs it.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << written.string() << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    // %u hands the handler one address as a single argument.
    std::ofstream(apps / "corvadel-link-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Link recorder\nNoDisplay=true\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
    // Makes the recorder the default for https, the scheme of the link clicked below.
    std::ofstream(apps / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=corvadel-link-recorder.desktop\n";
    // The path is resolved here because inside the shell command /proc/self would mean another
    // process.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // The filter limits the child to this one test. Both XDG folders point into the temporary
    // directory, so the user's own handlers and settings are left out of it.
    const auto result = runCommand("XDG_DATA_HOME='" + (dir.path() / "data").string() + "' XDG_CONFIG_HOME='" +
                                   (dir.path() / "config").string() + "' CORVADEL_TEST_LINK_OUT='" + written.string() +
                                   "' '" + self.string() +
                                   "' --gtest_filter=MarkedTextPointer.CtrlClickLaunchesTheDesktopHandler");
    EXPECT_EQ(result.status, 0) << result.output;
    std::ifstream in(written);
    std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The query has to survive the trip through the desktop entry and the shell script as well.
    EXPECT_EQ(opened, "https://example.com/path?q=1");
    return;
  }
  platform::GlibExecutor executor;
  platform::GioUrlLauncher launcher(executor);
  PointerField p(NoteDocument({para("p", {NoteRun("open "), NoteRun("this", link("https://example.com/path?q=1"))})}),
                 false, false, &launcher);
  p.field.click(6, 0.5, "ctrl");
  // The shell creates the file before printf fills it, so the wait is for a size above zero and
  // not just for the file to exist.
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; },
                        std::chrono::seconds(10)));
  EXPECT_TRUE(p.notice.message().empty());
}

TEST(TransientNotice, UndoRunsOnceAndCloses) {
  GtkReady ready;
  TransientNotice notice;
  int undone = 0;
  notice.show("Attachment removed.", [&] { ++undone; });
  EXPECT_TRUE(notice.offersUndo());
  EXPECT_TRUE(notice.undoButton().get_visible());
  // Clicking Undo runs the callback and also clears the message at once, without waiting for the
  // timeout.
  notice.undoButton().clicked();
  EXPECT_EQ(undone, 1);
  EXPECT_TRUE(notice.message().empty());
  // A new notice replaces the current one and drops its Undo.
  notice.show("First.", [&] { ++undone; });
  // Shown without a callback while the first is still up, so the button must disappear along with
  // the old callback.
  notice.show("Second.");
  EXPECT_EQ(notice.message(), "Second.");
  EXPECT_FALSE(notice.offersUndo());
  EXPECT_FALSE(notice.undoButton().get_visible());
  EXPECT_EQ(kNoticeDuration, std::chrono::seconds(4));
  EXPECT_EQ(kNoticeWithUndoDuration, std::chrono::seconds(8));
}

TEST(TransientNotice, StaysOutOfItsWindowWhileItShowsNothingAndComesBackForTheNextNotice) {
  GtkReady ready;
  Gtk::Overlay overlay;
  Gtk::Box content;
  overlay.add(content);
  TransientNotice notice;
  // The notice is placed as an overlay child, as it floats over content instead of taking up room
  // in it.
  overlay.add_overlay(notice);
  corvadel::testing::ShownView shown(overlay, 320, 240, theme::Color{255, 255, 255, 1});
  EXPECT_FALSE(notice.get_visible()) << "the window's show_all leaves it hidden";

  // The second round shows that a dismissed and hidden notice can be shown again.
  for (const char* message : {"First.", "Second."}) {
    SCOPED_TRACE(message);
    notice.show(message);
    // child_revealed turns true only once the reveal transition has ended, so the capture does not
    // catch a half-shown pill.
    ASSERT_TRUE(corvadel::testing::pumpUntil([&] { return notice.get_mapped() && notice.get_child_revealed(); }));
    // A dark pill over the white content, legible over a card.
    const auto image = shown.capture(corvadel::testing::artefactFolder("editor"), "transient-notice");
    Gtk::Widget& pill = *notice.get_child();
    // Inside the pill's padding, past the box's border width.
    const auto inside = corvadel::testing::windowPointOf(pill, 14, pill.get_allocated_height() / 2);
    // A tolerance of 12 around grey 50 leaves room for blending with the white behind the pill.
    EXPECT_TRUE(corvadel::testing::near(corvadel::testing::pixelAt(image, inside.x, inside.y), {50, 50, 50}, 12))
        << corvadel::testing::describe(corvadel::testing::pixelAt(image, inside.x, inside.y));
    notice.dismiss();
    // Hiding is awaited by pumping instead of being expected right after dismiss() returns.
    ASSERT_TRUE(corvadel::testing::pumpUntil([&] { return !notice.get_visible(); }));
    EXPECT_TRUE(notice.message().empty());
  }
}

}  // namespace
}  // namespace corvadel::app
