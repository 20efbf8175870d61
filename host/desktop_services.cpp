#include "host/desktop_services.h"

#include "platform/display_query.h"
#include "platform/window_controller.h"

namespace corvadel::host {

void register_desktop_plugins(platform::Engine& engine) {
  engine.provide<platform::DisplayQuery>(std::make_unique<platform::GdkDisplayQuery>());
  engine.provide<platform::WindowController>(
      std::make_unique<platform::GtkWindowController>(engine.window(), engine.executor()));
}

}  // namespace corvadel::host
