// The services the benchmarks' in-process windows get from their host: the
// window controller and the display query, in every engine the multi-window
// service creates.
#pragma once

#include <memory>

#include "core/support/executor.h"
#include "platform/display_query.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"

namespace corvadel::bench {

inline void provideWindowServices(platform::MultiWindowService& windows, Executor& executor) {
  windows.setWindowCreatedCallback([&executor](platform::Engine& engine) {
    engine.provide<platform::WindowController>(
        std::make_unique<platform::GtkWindowController>(engine.window(), executor));
    engine.provide<platform::DisplayQuery>(std::make_unique<platform::GdkDisplayQuery>());
  });
}

}  // namespace corvadel::bench
