// The desktop services every window's engine gets from the host.
#pragma once

#include "platform/engine.h"

namespace corvadel::host {

// Registers the desktop services into one engine: the secret store in the
// desktop keyring, the display query and the window controller of its
// window, the URL launcher, the clipboard reader, printing, file dialogs, the
// application's quit, the tray icon (its image from the asset folder beside
// the program) and the global hot key. Called for the first window and, through
// the multi-window service's window-created callback, for every later one.
void register_desktop_plugins(platform::Engine& engine);

}  // namespace corvadel::host
