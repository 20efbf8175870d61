// corvadel-host: the program the user starts. Registers the application,
// opens the first window and starts the application logic in it; the
// multi-window service starts it again in every further window.
#include <gtk/gtk.h>

#include <optional>

#include "app/shell/main.h"
#include "core/store/local_worker.h"
#include "host/my_application.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/toolkit_start.h"

int main(int argc, char** argv) {
  corvadel::platform::GlibExecutor executor;
  std::optional<corvadel::platform::MultiWindowService> windows;
  windows.emplace(executor,
                  [](corvadel::platform::Engine& engine) { return corvadel::app::main(engine); });
  corvadel::platform::keepGlDriverUnloaded();
  MyApplication* application = my_application_new(&*windows);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  // Store operations still running write to the file and then post to the
  // executor: give them their bounded time before the windows go.
  corvadel::LocalNoteWorker::waitForRunningOperations();
  // The windows go before the application they belong to.
  windows.reset();
  g_object_unref(application);
  return status;
}
