#include "platform/user_dirs.h"

#include <glib.h>

namespace corvadel::platform {

std::optional<std::string> documentsDirectory() {
  const gchar* path = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!path || !*path) return std::nullopt;
  return std::string(path);
}

std::string temporaryDirectory() { return g_get_tmp_dir(); }

}  // namespace corvadel::platform
