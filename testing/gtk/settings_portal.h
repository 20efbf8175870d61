// A desktop settings portal for tests on the session bus the tests run with
// (scripts/test starts a private one). It owns "org.freedesktop.portal.Desktop"
// from `start` until it is destroyed and serves
// "org.freedesktop.portal.Settings" with one setting,
// "org.freedesktop.appearance" "color-scheme", answering Read (the value
// wrapped twice, as the real portal does), ReadOne and ReadAll, and sending
// SettingChanged when the test changes it. Calls are served from the
// thread-default main context of the thread that called `start`.
#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace corvadel::test {

class SettingsPortal {
 public:
  explicit SettingsPortal(std::uint32_t colorScheme);
  SettingsPortal(const SettingsPortal&) = delete;
  SettingsPortal& operator=(const SettingsPortal&) = delete;
  // Gives up the name and leaves the bus.
  ~SettingsPortal();

  // Connects and owns the name; returns once the bus has granted it. Throws
  // std::runtime_error when it cannot.
  void start();

  // Changes the setting and sends SettingChanged; returns once the bus has
  // passed the signal on.
  void setColorScheme(std::uint32_t colorScheme);

  int readCalls() const noexcept { return readCalls_; }

 private:
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  std::uint32_t colorScheme_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  int readCalls_ = 0;
};

}  // namespace corvadel::test
