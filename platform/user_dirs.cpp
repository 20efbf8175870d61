/*
 * Finds user folders through GLib, with a fallback built from HOME for documents.
 */
#include "platform/user_dirs.h"

#include <glib.h>

#include <cstdlib>

namespace corvadel::platform {

std::optional<std::string> documentsDirectory() {
  const gchar* path = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (path && *path) return std::string(path);
  const char* home = std::getenv("HOME");
  // An empty HOME is rejected here too: its first character is the terminator.
  if (!home || home[0] != '/') return std::nullopt;
  return std::string(home) + "/Documents";
}

std::string temporaryDirectory() { return g_get_tmp_dir(); }

}  // namespace corvadel::platform
