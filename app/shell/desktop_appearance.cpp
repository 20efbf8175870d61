/*
 * Answers dark or light from two sources: GTK's settings, readable at any moment, and the settings
 * portal, which replies later through a chain of callbacks. The constructor requests the proxy,
 * onProxy subscribes to changes and sends the first read, and onRead and onSignal both pass their
 * value to adopt, the one place that writes colorScheme_. The callbacks carry a raw pointer to the
 * object, so the destructor has to cancel pending requests and disconnect every handler before the
 * members go.
 */
#include "app/shell/desktop_appearance.h"

namespace corvadel::app {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr std::uint32_t kPrefersDark = 1;

// "Read" wraps the value in a variant once more than "ReadOne" and the change
// signal do; every form ends in the same number.
GVariant* unwrapped(GVariant* value) {
  // Takes over the caller's reference and returns one the caller must release. A "Read" reply
  // holding <<uint32 1>> arrives here as <uint32 1> and needs one turn; a signal's value is
  // already the number and needs none.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

}  // namespace

DesktopAppearance::DesktopAppearance(Glib::RefPtr<Gtk::Settings> settings)
    : settings_(std::move(settings)), cancellable_(g_cancellable_new()) {
  auto changed = [this] { changed_.emit(); };
  // Once the portal has answered, prefersDark() ignores this property, so its changes are no
  // longer announced.
  connections_.push_back(settings_->property_gtk_application_prefer_dark_theme().signal_changed().connect([this] {
    if (!colorScheme_) changed_.emit();
  }));
  connections_.push_back(settings_->property_gtk_theme_name().signal_changed().connect(changed));
  connections_.push_back(settings_->property_gtk_xft_dpi().signal_changed().connect(changed));
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, kPortalName,
                           kPortalPath, kSettingsInterface, cancellable_, &DesktopAppearance::onProxy, this);
}

DesktopAppearance::~DesktopAppearance() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  // The settings object is shared and can outlive this one, and the slots capture this.
  for (auto& c : connections_) c.disconnect();
  if (proxy_) {
    // A call in progress holds its own reference to the proxy, so the unref below need not end its
    // signals.
    if (signalHandler_) g_signal_handler_disconnect(proxy_, signalHandler_);
    g_object_unref(proxy_);
  }
  changed_.clear();
}

bool DesktopAppearance::prefersDark() const {
  // Any portal value other than 1 means not dark, even where GTK's own preference is dark.
  if (colorScheme_) return *colorScheme_ == kPrefersDark;
  return settings_->property_gtk_application_prefer_dark_theme().get_value();
}

bool DesktopAppearance::highContrast() const {
  const Glib::ustring theme = settings_->property_gtk_theme_name().get_value();
  return theme == "HighContrast" || theme == "HighContrastInverse";
}

double DesktopAppearance::textScaleFactor() const {
  // 98304 gives 1.0 and 122880 gives 1.25; an unset value is -1 and falls back to 1.0.
  const int dpi = settings_->property_gtk_xft_dpi().get_value();
  return dpi > 0 ? dpi / (96.0 * 1024.0) : 1.0;
}

void DesktopAppearance::onProxy(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (!proxy) {
    // Cancelled: the object is gone. Any other failure: no session bus; GTK decides.
    g_error_free(error);
    return;
  }
  auto* self = static_cast<DesktopAppearance*>(data);
  self->proxy_ = proxy;
  // Connected before the read is sent, so a change made while the answer is on its way is not
  // missed.
  self->signalHandler_ = g_signal_connect(proxy, "g-signal", G_CALLBACK(&DesktopAppearance::onSignal), self);
  g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kAppearanceNamespace, kColorScheme),
                    G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_, &DesktopAppearance::onRead, self);
}

void DesktopAppearance::onRead(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (!reply) {
    // Cancelled, or no portal (or no such setting) on this desktop: GTK decides.
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  static_cast<DesktopAppearance*>(data)->adopt(value);
}

void DesktopAppearance::onSignal(GDBusProxy*, const gchar*, const gchar* signal, GVariant* parameters,
                                 gpointer data) {
  if (g_strcmp0(signal, "SettingChanged") != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
    return;
  }
  // The "&s" strings point into parameters and are not freed; value is a new reference, which is
  // released here or handed to adopt.
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kAppearanceNamespace) != 0 || g_strcmp0(key, kColorScheme) != 0) {
    g_variant_unref(value);
    return;
  }
  static_cast<DesktopAppearance*>(data)->adopt(value);
}

void DesktopAppearance::adopt(GVariant* value) {
  value = unwrapped(value);
  if (!value) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const std::uint32_t scheme = g_variant_get_uint32(value);
    // Taken before colorScheme_ is overwritten. The first answer is announced even if dark or
    // light stays the same; after that only a flip is, so going from 0 to 2 is stored silently
    // while 0 to 1 emits.
    const bool before = prefersDark();
    const bool known = colorScheme_.has_value();
    colorScheme_ = scheme;
    if (!known || before != prefersDark()) changed_.emit();
  }
  g_variant_unref(value);
}

}  // namespace corvadel::app
