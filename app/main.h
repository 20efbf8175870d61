// Entry point of the application logic, run once in every window's engine.
#pragma once

#include "platform/engine.h"

namespace corvadel::app {

void appMain(platform::Engine& engine);

}  // namespace corvadel::app
