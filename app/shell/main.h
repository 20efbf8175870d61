// Entry point of the application logic, run once in every window's engine.
//
// In order: make closing the window a request to the application (the
// window's own handler decides), find the window's role from its argument,
// find a memo window's data directory and make its geometry store, keep the
// window's values in its engine (AppInstance), start the application root
// (CorvadelApp, also kept in the engine), and register the start-up step that runs after the
// first frame: apply the role's window options, place a memo window, show
// the window and focus a memo window.
//
// Failures are not caught here: the window's logic does not start and the
// window is never shown (the multi-window service catches them at the
// engine's boundary). The host's command-line arguments are not read.
#pragma once

#include "app/shell/app_instance.h"
#include "core/support/task.h"
#include "platform/engine.h"

namespace corvadel::app {

Task<void> main(platform::Engine& engine);

// The start-up step after the first frame: window options, placement, show,
// and for a memo window `memoWindowShown` then focus.
Task<void> startupStep(platform::Engine& engine, AppInstance& instance);

// Places a memo window by its saved placement, or the welcome memo near the
// top-right corner of the first display. Every failure is ignored: the
// window then keeps its centred option size. Does nothing for the Manager.
Task<void> placementStep(platform::Engine& engine, AppInstance& instance);

}  // namespace corvadel::app
