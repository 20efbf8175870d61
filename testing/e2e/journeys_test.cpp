// Journeys through the installed program as a new user meets it: every step
// is a click or a key on the test display, every check reads what the screen
// shows or what the store holds. Each journey starts on a fresh data
// directory. Window-relative points below are where the first-run screen and
// the welcome memo draw their controls in their fixed window sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testing/e2e/journey_fixture.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::e2e {
namespace {

using Role = JourneyWindowRole;

constexpr const char* kWelcomeTitle = "Welcome to Corvadel";

// The first-run screen's "Continue" (and, on its last step, "Create welcome
// memo") button, bottom right of the 1000 x 720 Manager window.
constexpr int kContinueX = 938;
constexpr int kContinueY = 688;
// The welcome memo's checklist boxes, one line apart, and the end of its last line.
constexpr int kCheckboxX = 24;
constexpr int kFirstCheckboxY = 59;
constexpr int kLinePitch = 20;
constexpr int kLastLineEndX = 200;

struct FirstRunWindows {
  unsigned long manager = 0;
  unsigned long welcome = 0;
};

// The welcome note once the store holds it.
std::optional<StoredNote> welcomeNote(const StoreReader& store) {
  for (StoredNote& stored : store.notes()) {
    if (stored.note.title() == kWelcomeTitle) return std::move(stored);
  }
  return std::nullopt;
}

std::optional<NoteRun> runWithText(const StoredNote& stored, const std::string& text) {
  for (const NoteBlock& block : stored.note.document().blocks()) {
    for (const NoteRun& run : block.runs()) {
      if (run.text().find(text) != std::string::npos) return run;
    }
  }
  return std::nullopt;
}

class Journey : public CorvadelJourney {
 protected:
  // Walks the three steps of the first-run screen and creates the welcome
  // memo; answers the Manager and the welcome memo's windows.
  FirstRunWindows passFirstRun(CorvadelRun& run, bool pictures = false) {
    FirstRunWindows windows;
    windows.manager = run.waitForWindow(Role::manager);
    if (windows.manager == 0) {
      ADD_FAILURE() << "no Manager window";
      return windows;
    }
    // Its size applied, the window is laid out as the points above expect.
    EXPECT_TRUE(waitFor([&] {
      const auto frame = geometryOf(windows.manager);
      return frame && frame->width == 1000 && frame->height == 720;
    }));
    activate(windows.manager);
    for (int step = 1; step <= 3; ++step) {
      std::this_thread::sleep_for(400ms);
      if (pictures) picture(windows.manager, "first-run-step-" + std::to_string(step));
      clickAt(windows.manager, kContinueX, kContinueY);
    }
    windows.welcome = run.waitForWindow(Role::memo);
    EXPECT_NE(windows.welcome, 0u) << "no welcome memo on the desktop";
    EXPECT_TRUE(waitFor([&] { return welcomeNote(store()).has_value(); }));
    return windows;
  }

  // Passes the first run and, once the welcome memo has settled, puts the
  // caret on a new checklist line at its end; answers its window (0 when
  // there is none).
  unsigned long atANewWelcomeLine(CorvadelRun& run) {
    const unsigned long welcome = passFirstRun(run).welcome;
    if (welcome == 0) return 0;
    // The welcome memo's first save is over before the typing starts.
    std::this_thread::sleep_for(1s);
    activate(welcome);
    clickAt(welcome, kLastLineEndX, kFirstCheckboxY + 3 * kLinePitch);
    std::this_thread::sleep_for(150ms);
    pressKeys("ctrl+End Return");
    return welcome;
  }

  // Offers `content` on the clipboard as `type` from another program while
  // `paste` runs.
  void offerWhile(const std::string& type, const std::string& content, const std::function<void()>& paste) {
    const std::filesystem::path file = artefacts() / ("clipboard-" + std::to_string(++offers_));
    std::ofstream(file, std::ios::binary) << content;
    testing::ChildProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()});
    ASSERT_TRUE(waitFor([&] {
      return testing::runCommand("xclip -o -selection clipboard -t TARGETS 2>/dev/null").output.find(type) !=
             std::string::npos;
    }, 5s)) << "xclip does not offer " << type;
    paste();
  }

 private:
  int offers_ = 0;
};

// Breaks when the welcome memo's items start ticked (welcome_document.cpp:
// the checked flag `false` made `true`).
TEST_F(Journey, FirstRunShowsTheWelcomeMemoOnTheDesktopAndInTheManagerAndItsItemsTickByClicking) {
  auto run = start();
  ASSERT_TRUE(run);
  const FirstRunWindows windows = passFirstRun(*run, true);
  ASSERT_NE(windows.welcome, 0u);

  // A fresh profile: the welcome memo is the one note, every item open.
  const auto notes = store().notes();
  ASSERT_EQ(notes.size(), 1u);
  const StoredNote& welcome = notes.front();
  EXPECT_EQ(welcome.text(), "Select text in a memo\nResize a memo\nOpen a memo menu\nUse Ctrl+Shift+N");
  for (const NoteBlock& block : welcome.note.document().blocks()) {
    EXPECT_EQ(block.kind(), NoteBlockKind::checklist);
    EXPECT_EQ(block.checked(), std::optional<bool>(false)) << block.id();
  }
  // The Manager's grid draws it: its card is painted over the page background.
  EXPECT_TRUE(waitFor([&] { return pixelAt(windows.manager, 470, 260) != pixelAt(windows.manager, 470, 400); }));
  picture(windows.manager, "manager-with-welcome-memo");

  // Ticking the first and the third item by clicking their boxes.
  activate(windows.welcome);
  std::this_thread::sleep_for(300ms);
  clickAt(windows.welcome, kCheckboxX, kFirstCheckboxY);
  std::this_thread::sleep_for(250ms);
  clickAt(windows.welcome, kCheckboxX, kFirstCheckboxY + 2 * kLinePitch);
  const auto checkedIds = [&] {
    std::vector<std::string> ids;
    if (auto stored = welcomeNote(store())) {
      for (const NoteBlock& block : stored->note.document().blocks()) {
        if (block.checked() == true) ids.push_back(block.id());
      }
    }
    return ids;
  };
  const std::vector<std::string> expected = {"welcome-textSelected", "welcome-contextMenuOpened"};
  EXPECT_TRUE(waitFor([&] { return checkedIds() == expected; }, 5s));
  picture(windows.welcome, "welcome-memo-ticked");
  EXPECT_EQ(checkedIds(), expected);
  EXPECT_TRUE(run->running());
}

// Breaks when the editor stops writing the recovery draft on each change
// (note_editor_saving.cpp, queueRecovery: `draftWriter_->write` left out):
// the kill lands before the save's 500 ms.
TEST_F(Journey, KillWhileTypingKeepsExactlyTheTypedTextAsARecoveredDraft) {
  const std::string typed = "Milk, eggs and bread for Sunday";
  {
    auto run = start();
    ASSERT_TRUE(run);
    ASSERT_NE(atANewWelcomeLine(*run), 0u);
    typeText(typed, 20ms);
    std::this_thread::sleep_for(100ms);
    run->kill();
  }
  // The note's last save is from before the typing; the draft holds all of it.
  const auto stored = welcomeNote(store());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text().find("Milk"), std::string::npos) << stored->text();
  const auto drafts = filesIn(dataDirectory() / "pending_drafts");
  ASSERT_EQ(drafts.size(), 1u);
  const std::string draft = readFile(drafts.front());
  EXPECT_NE(draft.find("\"corvadel-alpha-pending-draft\""), std::string::npos) << draft;
  EXPECT_NE(draft.find("\"text\":\"" + typed + "\""), std::string::npos) << draft;
  EXPECT_NE(draft.find(stored->note.id()), std::string::npos) << draft;

  // Started again, the Manager offers the draft for review and leaves it where it is.
  auto again = start();
  ASSERT_TRUE(again);
  const unsigned long manager = again->waitForWindow(Role::manager);
  ASSERT_NE(manager, 0u);
  std::this_thread::sleep_for(2s);
  picture(manager, "manager-offers-recovered-draft");
  EXPECT_EQ(filesIn(dataDirectory() / "pending_drafts").size(), 1u);
  EXPECT_EQ(readFile(drafts.front()), draft);
  EXPECT_TRUE(again->running());
}

// Breaks when the HTML reader keeps every address (rich_paste_html.cpp:
// `isOpenableLinkAddress(address)` made `!address.empty()`): the javascript:
// link is refused by the note and the paste does not arrive.
TEST_F(Journey, PasteFromAnotherProgramKeepsHtmlAndRtfFormattingButNotAJavascriptLink) {
  // The user has chosen to keep formatting when pasting.
  std::filesystem::create_directories(dataDirectory());
  std::ofstream(dataDirectory() / "appearance.json")
      << R"({"version":1,"style":"soft","themeMode":"light","pasteKeepsFormatting":true,"checkForUpdates":false})";
  auto run = start();
  ASSERT_TRUE(run);
  const unsigned long welcome = atANewWelcomeLine(*run);
  ASSERT_NE(welcome, 0u);
  offerWhile("text/html",
             R"html(<meta charset="utf-8"><p>Some <b>boldly</b> said, <a href="javascript:alert(1)">a trap</a> )html"
             R"html(and <a href="https://example.com/">a real link</a></p>)html",
             [] { pressKeys("ctrl+v"); });
  EXPECT_TRUE(waitFor([&] {
    auto stored = welcomeNote(store());
    return stored && runWithText(*stored, "a real link");
  }));
  pressKeys("Return");
  offerWhile("text/rtf", R"({\rtf1\ansi From a word processor, {\i slanted} text\par})",
             [] { pressKeys("ctrl+v"); });
  EXPECT_TRUE(waitFor([&] {
    auto stored = welcomeNote(store());
    return stored && runWithText(*stored, "slanted");
  }));
  picture(welcome, "welcome-memo-pasted");

  const auto stored = welcomeNote(store());
  ASSERT_TRUE(stored);
  const auto bold = runWithText(*stored, "boldly");
  ASSERT_TRUE(bold) << stored->text();
  EXPECT_EQ(bold->text(), "boldly");
  EXPECT_TRUE(bold->marks().isOn("bold"));
  const auto trap = runWithText(*stored, "a trap");
  ASSERT_TRUE(trap);
  EXPECT_FALSE(trap->marks().contains("link")) << "a javascript: address became a link";
  const auto link = runWithText(*stored, "a real link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->text(), "a real link");
  EXPECT_EQ(link->marks().text("link"), std::optional<std::string>("https://example.com/"));
  const auto slanted = runWithText(*stored, "slanted");
  ASSERT_TRUE(slanted) << stored->text();
  EXPECT_EQ(slanted->text(), "slanted");
  EXPECT_TRUE(slanted->marks().isOn("italic"));
  EXPECT_NE(stored->text().find("Some boldly said, a trap and a real link\nFrom a word processor, slanted text"),
            std::string::npos)
      << stored->text();
}

}  // namespace
}  // namespace corvadel::e2e
