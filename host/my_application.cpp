/*
 * Defines the GtkApplication subclass that opens the first window and equips the later ones. The
 * command-line handler stores the arguments, registers the application, which runs startup, and
 * activates it. Activation builds the window, passes it with the arguments to the multi-window
 * service and sets the callback for further windows. A coroutine then shows the window after its
 * first frame. The service is only borrowed, so it has to outlive the application's run.
 */
#include "host/my_application.h"

#include <gdk/gdkx.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "host/clipboard_channel.h"
#include "host/desktop_services.h"
#include "core/support/async.h"
#include "platform/toolkit_start.h"

struct _MyApplication {
  GtkApplication parent_instance;
  // The command-line arguments without the program name, null-terminated;
  // owned, freed at dispose.
  gchar** entrypoint_arguments;
  // Borrowed: the process's multi-window service.
  corvadel::platform::MultiWindowService* windows;
};

// Generates my_application_get_type and the my_application_parent_class pointer that the overrides
// below chain up through.
G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

using corvadel::platform::Engine;
using corvadel::platform::MultiWindowService;

corvadel::Task<void> first_frame_cb(MultiWindowService& windows, corvadel::platform::WindowId id) {
  // Shown once the application logic has drawn its first frame, so the
  // window never appears empty; a window whose logic failed stays hidden.
  try {
    co_await windows.show(id);
  } catch (...) {
  }
}

}  // namespace

namespace corvadel::host {
// Every further window's engine gets the same services and channel as the
// first, and belongs to the application so that it keeps the process alive.
void window_created_cb(GtkApplication* application, platform::Engine& engine) {
  if (application) gtk_window_set_application(engine.window().gobj(), application);
  register_desktop_plugins(engine);
  register_clipboard_channel(engine);
}
}  // namespace corvadel::host

// Says no only on X11 under a window manager other than GNOME Shell: openbox gives false, a
// Wayland screen true. A missing name counts as different, since g_strcmp0 accepts null.
bool my_application_use_header_bar(GdkScreen* screen) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(name, "GNOME Shell") != 0) return false;
  }
#endif
  return true;
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  MultiWindowService& windows = *self->windows;

  auto window = std::make_unique<Gtk::ApplicationWindow>();
  // A window that belongs to the application holds its main loop open, even while hidden. Without
  // this, g_application_run could return before the first frame.
  gtk_window_set_application(GTK_WINDOW(window->gobj()), GTK_APPLICATION(application));

  if (my_application_use_header_bar(gtk_window_get_screen(GTK_WINDOW(window->gobj())))) {
    auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
    // The bar starts hidden, and showing the window later does not show its children.
    bar->show();
    bar->set_title(corvadel::host::kFirstWindowTitle);
    bar->set_show_close_button(true);
    window->set_titlebar(*bar);
  } else {
    window->set_title(corvadel::host::kFirstWindowTitle);
  }
  window->set_default_size(corvadel::host::kFirstWindowWidth, corvadel::host::kFirstWindowHeight);

  std::vector<std::string> arguments;
  // The strings are copied, so the engine's list does not depend on the array freed at dispose.
  for (gchar** argument = self->entrypoint_arguments; argument && *argument; ++argument) {
    arguments.emplace_back(*argument);
  }

  Engine& engine = windows.openFirstWindow(
      std::move(window), "", std::move(arguments), [](Engine& engine) {
        // The view's background until the application logic draws over it.
        auto css = Gtk::CssProvider::create();
        css->load_from_data("* { background-color: #000000; }");
        // An event box paints a background only when it has a visible window of its own.
        engine.view().set_visible_window(true);
        // Added to this one style context, so despite the * selector the black does not spread to
        // child widgets.
        engine.view().get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // Creates the view's GDK window now, while the toplevel is still hidden and waiting for
        // its first frame.
        gtk_widget_realize(GTK_WIDGET(engine.view().gobj()));
        corvadel::host::register_desktop_plugins(engine);
        corvadel::host::register_clipboard_channel(engine);
      });
  GtkApplication* gtkApplication = GTK_APPLICATION(application);
  windows.setWindowCreatedCallback(
      [gtkApplication](Engine& created) {
        corvadel::host::window_created_cb(gtkApplication, created);
      });
  engine.view().grab_focus();
  corvadel::spawn(engine.executor(), first_frame_cb(windows, engine.id()));
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // Everything after the program name goes to the first engine, unread.
  g_strfreev(self->entrypoint_arguments);
  // Skips the program name: from "host a b" the copy holds a, b and the closing null.
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  // Registering emits startup, so the toolkit is ready before activation builds any widget.
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  // TRUE tells GApplication that the command line is dealt with, so it parses nothing itself; the
  // main loop then runs for as long as a window holds the application.
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  // GtkApplication initializes GTK in its own startup, so the parent goes first.
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
  corvadel::platform::toolkitStarted();
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose can run more than once; the pointer is nulled as it is freed, so a second run frees
  // nothing.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

// GObject zero-fills new instances, so both pointers start out null without any work here.
static void my_application_init(MyApplication*) {}

MyApplication* my_application_new(corvadel::platform::MultiWindowService* windows) {
  g_set_prgname(corvadel::host::kApplicationId);
  // The C++ wrappers of the widgets built here need gtkmm's type system.
  Gtk::Main::init_gtkmm_internals();
  auto* self = MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                           corvadel::host::kApplicationId, "flags",
                                           G_APPLICATION_NON_UNIQUE, nullptr));
  // Must be set before the application runs, because activation dereferences it.
  self->windows = windows;
  return self;
}
