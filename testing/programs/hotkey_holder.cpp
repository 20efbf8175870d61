// Holds a global key grab for the tests of the global hot key, as another
// desktop program would: corvadel_test_hotkey_holder READY
// grabs Ctrl+Shift+N on the root window, writes "held" to READY once the
// X server has granted it ("refused" otherwise) and keeps it until killed.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

bool refused = false;

int onError(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) refused = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XSetErrorHandler(onError);
  const KeyCode key = XKeysymToKeycode(display, XK_n);
  XGrabKey(display, key, ControlMask | ShiftMask, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (FILE* ready = std::fopen(argv[1], "w")) {
    std::fputs(refused ? "refused" : "held", ready);
    std::fclose(ready);
  }
  for (;;) pause();
}
