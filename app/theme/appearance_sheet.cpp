/*
 * Gives all windows that show one appearance on a screen a single shared CSS provider. `acquire`
 * looks up the appearance's class name in a registry attached to the screen and returns the live
 * sheet, or builds one whose constructor generates the CSS, parses it and adds it to the screen.
 * The registry holds only weak pointers, so the callers own the sheets. When the last one lets go,
 * the destructor takes the provider off the screen and clears the registry entry.
 */
#include "app/theme/appearance_sheet.h"

#include <cmath>
#include <map>

#include "app/theme/theme_css.h"
#include "core/support/errors.h"

namespace corvadel::theme {

namespace {

// The sheets in use on one screen, by style class. Kept on the screen itself,
// which every window of the process shares and which outlives them all.
using Registry = std::map<std::string, std::weak_ptr<const AppearanceSheet>>;
constexpr const char* kRegistryKey = "corvadel-appearance-sheets";

Registry& registryOf(GdkScreen* screen) {
  auto* registry = static_cast<Registry*>(g_object_get_data(G_OBJECT(screen), kRegistryKey));
  if (!registry) {
    registry = new Registry();
    g_object_set_data_full(G_OBJECT(screen), kRegistryKey, registry,
                           [](gpointer data) { delete static_cast<Registry*>(data); });
  }
  return *registry;
}

}  // namespace

MemoTheme themeFor(const Appearance& a) {
  return a.highContrast ? MemoAppTheme::highContrast(a.style, a.brightness) : MemoAppTheme::of(a.style, a.brightness);
}

std::string appearanceClass(const Appearance& a) {
  return "corvadel-look-" + std::string(memoStyleName(a.style)) +
         (a.brightness == Brightness::light ? "-light" : "-dark") + (a.highContrast ? "-hc-" : "-") +
         std::to_string(std::lround(a.textScale * 1000));
}

std::shared_ptr<const AppearanceSheet> AppearanceSheet::acquire(GdkScreen* screen, const Appearance& appearance) {
  Registry& registry = registryOf(screen);
  const std::string name = appearanceClass(appearance);
  if (auto it = registry.find(name); it != registry.end()) {
    if (auto sheet = it->second.lock()) return sheet;
  }
  std::shared_ptr<const AppearanceSheet> sheet(new AppearanceSheet(screen, appearance));
  // Registered only after construction succeeded, so a constructor that throws leaves no new entry
  // behind. The assignment also replaces an expired entry of the same name.
  registry[name] = sheet;
  return sheet;
}

AppearanceSheet::AppearanceSheet(GdkScreen* screen, const Appearance& appearance)
    : screen_(screen), appearance_(appearance), class_(appearanceClass(appearance)), provider_(gtk_css_provider_new()) {
  const std::string css = themeCss(themeFor(appearance), appearance.textScale, class_);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider_, css.c_str(), -1, &error)) {
    const std::string message = error ? error->message : "unknown failure";
    if (error) g_error_free(error);
    // The destructor does not run for an object whose constructor throws, so the provider is
    // released here.
    g_object_unref(provider_);
    throw StateError("The style sheet of " + class_ + " does not parse: " + message);
  }
  gtk_style_context_add_provider_for_screen(screen_, GTK_STYLE_PROVIDER(provider_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

AppearanceSheet::~AppearanceSheet() {
  gtk_style_context_remove_provider_for_screen(screen_, GTK_STYLE_PROVIDER(provider_));
  g_object_unref(provider_);
  Registry& registry = registryOf(screen_);
  // The strong count is already zero while this destructor runs, so the sheet's own entry reads as
  // expired. A live entry under the same name belongs to another sheet and stays.
  if (auto it = registry.find(class_); it != registry.end() && it->second.expired()) registry.erase(it);
}

std::size_t AppearanceSheet::countOn(GdkScreen* screen) {
  std::size_t count = 0;
  for (const auto& [name, sheet] : registryOf(screen)) count += sheet.expired() ? 0 : 1;
  return count;
}

}  // namespace corvadel::theme
