#include "app/main.h"

#include "app/theme/bundled_fonts.h"

namespace corvadel::app {

void appMain(platform::Engine& engine) {
  // Before the first layout, so every text style resolves to the shipped faces.
  theme::registerBundledFonts();
  engine.window().set_title("Corvadel Alpha");
  engine.window().show_all();
}

}  // namespace corvadel::app
