/*
 * Sets GDK_GL around gtk_init_check and takes it away again; `setHere` records that the value came
 * from here, so a user's own setting survives.
 */
#include "platform/toolkit_start.h"

#include <gtkmm.h>

namespace corvadel::platform {
namespace {

constexpr const char* kGlVariable = "GDK_GL";
bool setHere = false;

}  // namespace

void keepGlDriverUnloaded() {
  // An empty value also counts as set.
  if (g_getenv(kGlVariable)) return;
  setHere = g_setenv(kGlVariable, "disable", FALSE);
}

void toolkitStarted() {
  if (!setHere) return;
  g_unsetenv(kGlVariable);
  setHere = false;
}

bool startGtk() {
  Gtk::Main::init_gtkmm_internals();
  keepGlDriverUnloaded();
  const bool opened = gtk_init_check(nullptr, nullptr) != 0;
  toolkitStarted();
  return opened;
}

}  // namespace corvadel::platform
