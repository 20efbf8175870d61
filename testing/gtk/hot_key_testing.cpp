/*
 * Starts helper programs as child processes and pumps the main loop until their effect shows: an
 * xmessage window becoming the active one, or a report file being filled by the grab holder.
 */
#include "testing/gtk/hot_key_testing.h"
#include "testing/core/build_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace corvadel::testing {

namespace {

// A file that does not exist yet reads as empty, which the holder's wait takes as no answer.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::unique_ptr<ChildProcess> focusAnotherClientForHotKey(const std::string& title) {
  auto process = std::make_unique<ChildProcess>(std::vector<std::string>{"xmessage", "-title", title, "Elsewhere"});
  std::string found;
  const bool appeared = pumpUntil([&] {
    // The search takes a regular expression; the anchors keep longer titles from matching.
    found = runCommand("xdotool search --name '^" + title + "$' 2>/dev/null").output;
    return !found.empty();
  }, std::chrono::seconds(5));
  EXPECT_TRUE(appeared) << "no window " << title;
  if (appeared) {
    // strtoul stops at the line's end, so of several ids the first is used.
    const unsigned long window = std::strtoul(found.c_str(), nullptr, 10);
    runCommand("xdotool windowactivate --sync " + std::to_string(window) + " >/dev/null 2>&1");
    EXPECT_TRUE(pumpUntil([&] { return activeWindow() == window; }, std::chrono::seconds(3)));
  }
  return process;
}

HotKeyGrabHolder::HotKeyGrabHolder(const std::filesystem::path& readyFile)
    : process_({(corvadel::testing::buildTree() / "testing" / "corvadel_test_hotkey_holder").string(), readyFile.string()}) {
  std::string answer;
  pumpUntil([&] {
    answer = readAll(readyFile);
    return !answer.empty();
  }, std::chrono::seconds(5));
  // Another answer, or none within 5 s, leaves the grab marked as not held.
  held_ = answer == "held";
}

}  // namespace corvadel::testing
