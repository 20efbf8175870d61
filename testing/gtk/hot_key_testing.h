// What the tests of the global hot key need of the test display: another X
// client with the focus (so a key reaches no window of the test), and another
// program holding Ctrl+Shift+N.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

// Starts an xmessage window titled `title` and gives it the focus; answers
// the process (its window goes with it). Fails the calling test when the
// window does not appear within 5 s.
std::unique_ptr<ChildProcess> focusAnotherClientForHotKey(const std::string& title);

// Another program's grab of Ctrl+Shift+N (testing/programs/hotkey_holder.cpp),
// held from construction, once the X server granted it, until `release` or
// destruction. `readyFile` is where the program reports; `held()` tells
// whether the server granted the grab.
class HotKeyGrabHolder {
 public:
  explicit HotKeyGrabHolder(const std::filesystem::path& readyFile);
  bool held() const noexcept { return held_; }
  void release() { process_.stop(); }

 private:
  ChildProcess process_;
  bool held_ = false;
};

}  // namespace corvadel::testing
