// ApplicationQuit: ends the process the way a completed quit does.
//
// The host registers one into every engine. `quit()` returns at once; the
// main loop ends with exit status 0 once the store operations still running
// have finished (or their bounded wait has passed), so no write is cut off
// mid-way. Callers release what they own (hot key, tray icon) before calling.
//
// Threading: GTK main thread only.
#pragma once

namespace corvadel::platform {

class ApplicationQuit {
 public:
  ApplicationQuit() = default;
  ApplicationQuit(const ApplicationQuit&) = delete;
  ApplicationQuit& operator=(const ApplicationQuit&) = delete;
  virtual ~ApplicationQuit() = default;

  // Asks the process to end with exit status 0. A second call while one is
  // pending changes nothing.
  virtual void quit() = 0;
};

}  // namespace corvadel::platform
