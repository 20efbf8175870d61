// The host's GTK application: registers with the desktop under the
// application id, keeps the command-line arguments for the first engine and
// builds the first window when activated.
#pragma once

#include <gtk/gtk.h>

#include "platform/multi_window.h"

G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)
G_END_DECLS

namespace corvadel::host {

inline constexpr const char* kApplicationId = "com.brisklane.corvadel_app";
inline constexpr const char* kFirstWindowTitle = "Corvadel Alpha";
inline constexpr int kFirstWindowWidth = 1280;
inline constexpr int kFirstWindowHeight = 720;

}  // namespace corvadel::host

// A new application (floating reference owned by the caller, release with
// g_object_unref). `windows` is the process's multi-window service; it is
// borrowed and must outlive the application's main loop.
MyApplication* my_application_new(corvadel::platform::MultiWindowService* windows);

namespace corvadel::host {
// The multi-window service's callback for every further window engine: the
// window joins the application, then the desktop services and the clipboard
// channel are registered in its engine. `application` may be null (tests).
void window_created_cb(GtkApplication* application, platform::Engine& engine);
}  // namespace corvadel::host

// Whether the first window gets a GTK header bar on `screen`: everywhere but
// on an X11 screen whose window manager names itself other than "GNOME Shell".
bool my_application_use_header_bar(GdkScreen* screen);
