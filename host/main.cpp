// The desktop host: registers the application, opens the first window and
// starts the application logic in it.
#include <gtkmm.h>

#include <memory>

#include "app/main.h"
#include "platform/engine.h"

int main(int argc, char** argv) {
  auto application = Gtk::Application::create("com.brisklane.corvadel_app",
                                               Gio::APPLICATION_NON_UNIQUE);
  std::unique_ptr<corvadel::platform::Engine> first;
  application->signal_activate().connect([&] {
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(1280, 720);
    first = std::make_unique<corvadel::platform::Engine>(1, "", std::move(window));
    application->add_window(first->window());
    corvadel::app::appMain(*first);
  });
  return application->run(argc, argv);
}
