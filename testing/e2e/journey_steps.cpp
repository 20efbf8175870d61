/*
 * Drives the program by clicks and keys at fixed points, then polls windows and the store until
 * the effect shows. The window steps build on each other: atANewWelcomeLine needs passFirstRun,
 * which needs managerWindow, and a 0 window from one ends the next early. Waits checked with
 * EXPECT record a failure but let the journey go on.
 */
#include "testing/e2e/journey_steps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testing/gtk/x11_windows.h"

namespace corvadel::e2e {
namespace {

// The first-run screen's "Continue" (and, on its last step, "Create welcome
// memo") button, bottom right of the 1000 x 720 Manager window.
constexpr int kContinueX = 938;
constexpr int kContinueY = 688;

}  // namespace

std::optional<StoredNote> noteTitled(const StoreReader& store, const std::string& title) {
  for (StoredNote& stored : store.notes()) {
    if (stored.note.title() == title) return std::move(stored);
  }
  return std::nullopt;
}

std::optional<StoredNote> welcomeNote(const StoreReader& store) { return noteTitled(store, kWelcomeTitle); }

// Looks inside one run at a time, so text that formatting splits over two runs is not found. The
// whole run comes back, which lets a caller compare its text to see where the formatting begins
// and ends.
std::optional<NoteRun> runWithText(const StoredNote& stored, const std::string& text) {
  for (const NoteBlock& block : stored.note.document().blocks()) {
    for (const NoteRun& run : block.runs()) {
      if (run.text().find(text) != std::string::npos) return run;
    }
  }
  return std::nullopt;
}

unsigned long JourneySteps::managerWindow(CorvadelRun& run) {
  const unsigned long manager = run.waitForWindow(JourneyWindowRole::manager);
  if (manager == 0) {
    ADD_FAILURE() << "no Manager window";
    return 0;
  }
  EXPECT_TRUE(waitFor([&] {
    const auto frame = geometryOf(manager);
    return frame && frame->width == 1000 && frame->height == 720;
  }));
  return manager;
}

FirstRunWindows JourneySteps::passFirstRun(CorvadelRun& run, bool pictures) {
  FirstRunWindows windows;
  windows.manager = managerWindow(run);
  if (windows.manager == 0) return windows;
  activate(windows.manager);
  // The button stays at the same point, so three clicks pass all steps and the third creates the
  // memo. The pause lets each step appear before its picture and click.
  for (int step = 1; step <= 3; ++step) {
    std::this_thread::sleep_for(400ms);
    if (pictures) picture(windows.manager, "first-run-step-" + std::to_string(step));
    clickAt(windows.manager, kContinueX, kContinueY);
  }
  windows.welcome = run.waitForWindow(JourneyWindowRole::memo);
  EXPECT_NE(windows.welcome, 0u) << "no welcome memo on the desktop";
  EXPECT_TRUE(waitFor([&] { return welcomeNote(store()).has_value(); }));
  return windows;
}

unsigned long JourneySteps::atANewWelcomeLine(CorvadelRun& run) {
  const unsigned long welcome = passFirstRun(run).welcome;
  if (welcome == 0) return 0;
  // The welcome memo's first save is over before the typing starts.
  std::this_thread::sleep_for(1s);
  activate(welcome);
  // With a first line at 59 and a pitch of 20, this is y = 119, the fourth checklist line.
  clickAt(welcome, kLastLineEndX, kFirstCheckboxY + 3 * kLinePitch);
  std::this_thread::sleep_for(150ms);
  pressKeys("ctrl+End Return");
  return welcome;
}

void JourneySteps::offerWhile(const std::string& type, const std::string& content,
                              const std::function<void()>& paste) {
  const std::filesystem::path file = artefacts() / ("clipboard-" + std::to_string(++offers_));
  // The temporary stream closes at the end of this statement, so the file is complete before xclip
  // reads it.
  std::ofstream(file, std::ios::binary) << content;
  testing::ChildProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()});
  // Pasting before xclip owns the clipboard could deliver older content. On a timeout the function
  // returns without calling `paste`.
  ASSERT_TRUE(waitFor([&] {
    return testing::runCommand("xclip -o -selection clipboard -t TARGETS 2>/dev/null").output.find(type) !=
           std::string::npos;
  }, 5s)) << "xclip does not offer " << type;
  paste();
}

void JourneySteps::confirm(const std::string& title, const std::string& pictureName) {
  const unsigned long question = waitForWindowTitled(title);
  ASSERT_NE(question, 0u) << "no question " << title;
  std::this_thread::sleep_for(300ms);
  picture(question, pictureName);
  const auto frame = geometryOf(question);
  ASSERT_TRUE(frame);
  // Measured from the bottom right corner, so it suits questions of different sizes: a 400 x 200
  // window is clicked at (333, 181).
  clickAt(question, static_cast<int>(frame->width) - 67, static_cast<int>(frame->height) - 19);
}

}  // namespace corvadel::e2e
