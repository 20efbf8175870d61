// GlobalHotKey: one system-wide key combination whose presses reach the
// program wherever the focus is.
//
// Threading: GTK main thread only; the pressed callback runs there from the
// main loop, never inside a call of this interface.
#pragma once

#include <functional>
#include <string>

namespace corvadel::platform {

class GlobalHotKey {
 public:
  GlobalHotKey() = default;
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;
  // Releases a registered key.
  virtual ~GlobalHotKey() = default;

  // Registers `accelerator` (GTK's form, "<Control><Shift>n") with `pressed`
  // as its key-down action. False when the desktop refuses it (another
  // program holds it, or the display has no global keys) or when a key is
  // registered already through this object. Never throws.
  virtual bool registerKey(std::string accelerator, std::function<void()> pressed) = 0;

  // Releases the registered key; nothing when none is. Never throws.
  virtual void release() = 0;

  virtual bool registered() const = 0;
};

}  // namespace corvadel::platform
