// What the desktop asks of every window's looks: dark or light, high
// contrast, and its own text scale.
//
// Dark or light follows the settings portal's "color-scheme" of
// "org.freedesktop.appearance" on the session bus (1 asks for dark) and its
// change signal, once the portal has answered; until then, or without a
// portal, GTK's dark-theme preference. High contrast is asked for by the GTK
// themes "HighContrast" and "HighContrastInverse". The text scale is
// gtk-xft-dpi / (96 x 1024), 1 when the desktop sets none.
//
// Threading: main thread only. The portal is asked asynchronously; nothing
// here blocks.
#pragma once

#include <gio/gio.h>
#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvadel::app {

class DesktopAppearance {
 public:
  explicit DesktopAppearance(Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default());
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;
  // Stops listening; an answer still on its way is dropped.
  ~DesktopAppearance();

  bool prefersDark() const;
  bool highContrast() const;
  double textScaleFactor() const;
  // The portal's last "color-scheme", when it has answered.
  std::optional<std::uint32_t> portalColorScheme() const noexcept { return colorScheme_; }

  // After any of the three changed.
  sigc::signal<void>& signalChanged() noexcept { return changed_; }

 private:
  static void onProxy(GObject* source, GAsyncResult* result, gpointer self);
  static void onRead(GObject* source, GAsyncResult* result, gpointer self);
  static void onSignal(GDBusProxy* proxy, const gchar* sender, const gchar* signal, GVariant* parameters,
                       gpointer self);
  void adopt(GVariant* value);

  Glib::RefPtr<Gtk::Settings> settings_;
  GCancellable* cancellable_;
  GDBusProxy* proxy_ = nullptr;
  gulong signalHandler_ = 0;
  std::optional<std::uint32_t> colorScheme_;
  std::vector<sigc::connection> connections_;
  sigc::signal<void> changed_;
};

}  // namespace corvadel::app
