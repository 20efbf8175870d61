/*
 * Gives an engine its own set of desktop services, each stored under the abstract type that
 * callers look it up by. The engine takes ownership of every object passed to it. The secret store
 * and the display query are built from nothing; the others get the engine's executor, and the
 * window controller and the quit also get its window, so an instance made for one engine does not
 * fit another.
 */
#include "host/desktop_services.h"

#include "host/application_quit.h"

#include "platform/appindicator_tray.h"
#include "platform/clipboard_reader.h"
#include "platform/display_query.h"
#include "platform/file_dialogs.h"
#include "platform/keybinder_hot_key.h"
#include "platform/print_service.h"
#include "platform/secret_store.h"
#include "platform/url_launcher.h"
#include "platform/window_controller.h"

namespace corvadel::host {

void register_desktop_plugins(platform::Engine& engine) {
  // The multi-window service needs no registration: every engine reaches the
  // process's one service through Engine::windows().
  engine.provide<platform::PlatformSecureValueStore>(
      std::make_unique<platform::LibsecretValueStore>());
  engine.provide<platform::DisplayQuery>(std::make_unique<platform::GdkDisplayQuery>());
  engine.provide<platform::WindowController>(
      std::make_unique<platform::GtkWindowController>(engine.window(), engine.executor()));
  engine.provide<platform::UrlLauncher>(std::make_unique<platform::GioUrlLauncher>(engine.executor()));
  engine.provide<platform::ClipboardReader>(std::make_unique<platform::GtkClipboardReader>(engine.executor()));
  engine.provide<platform::PrintService>(std::make_unique<platform::GtkPrintService>(engine.executor()));
  engine.provide<platform::FileDialogs>(std::make_unique<platform::GtkFileDialogs>(engine.executor()));
  // Each window has its own quit, but they all count the threads of the whole process, so work
  // begun from another window delays it too.
  engine.provide<platform::ApplicationQuit>(makeApplicationQuit(engine.executor(), engine.window()));
  // Nothing reaches the desktop until the Manager shows or registers them.
  engine.provide<platform::TrayIcon>(std::make_unique<platform::AppIndicatorTray>(
      engine.executor(), platform::programAssetFolder() / "corvadel_icon.png"));
  engine.provide<platform::GlobalHotKey>(std::make_unique<platform::KeybinderHotKey>(engine.executor()));
}

}  // namespace corvadel::host
