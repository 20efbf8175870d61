#include "app/main.h"

namespace corvadel::app {

void appMain(platform::Engine& engine) {
  engine.window().set_title("Corvadel Alpha");
  engine.window().show_all();
}

}  // namespace corvadel::app
