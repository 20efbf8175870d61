#include "platform/url_launcher.h"

#include <gio/gio.h>

#include "platform/completion.h"

namespace corvadel::platform {

namespace {

void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<Completion<bool>*>(data);
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
  if (error) g_error_free(error);
  answer->setValue(ok);
  delete answer;
}

}  // namespace

Task<bool> GioUrlLauncher::launch(std::string address) {
  Completion<bool> answer(executor_);
  // The callback owns a copy of the completion, so it may outlive this task.
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, &launched,
                                          new Completion<bool>(answer));
  co_return co_await answer;
}

}  // namespace corvadel::platform
