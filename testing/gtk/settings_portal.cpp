/*
 * Serves one colour scheme value on the session bus as the settings portal. After start, GDBus
 * hands incoming calls to onMethodCall with the object as callback data, and the answers come from
 * colorScheme_. setColorScheme changes that same value and broadcasts it, so readers and signal
 * listeners share one state. It needs the connection, so start has to succeed first.
 */
#include "testing/gtk/settings_portal.h"

#include <stdexcept>
#include <string>

#include "testing/gtk/bus_server.h"

namespace corvadel::test {

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

}  // namespace

SettingsPortal::SettingsPortal(std::uint32_t colorScheme) : colorScheme_(colorScheme) {}

SettingsPortal::~SettingsPortal() {
  // If start was not called or threw, both members still hold their initial null and 0, and
  // stopServing receives those.
  BusServing serving{connection_, registration_};
  stopServing(serving, kName);
}

void SettingsPortal::start() {
  // The property slots stay null because the interface declares no properties. GDBus keeps `this`
  // as a raw pointer, so the object must stay at its address while it serves.
  static const GDBusInterfaceVTable vtable = {&SettingsPortal::onMethodCall, nullptr, nullptr, {}};
  const BusServing serving = serveOnSessionBus(kName, kPath, kIntrospection, &vtable, this);
  connection_ = serving.connection;
  registration_ = serving.registration;
}

void SettingsPortal::setColorScheme(std::uint32_t colorScheme) {
  // Stored before the signal goes out, so a client that answers SettingChanged with a Read gets
  // the new value.
  colorScheme_ = colorScheme;
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "SettingChanged",
                                     g_variant_new("(ssv)", kNamespace, kKey, g_variant_new_uint32(colorScheme)),
                                     &error)) {
    failWith("sending SettingChanged", error);
  }
  syncWithBus(connection_);
}

void SettingsPortal::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SettingsPortal*>(data);
  const std::string name = method;
  if (name == "Read" || name == "ReadOne") {
    // Counted before the key is checked, so a Read of an unknown setting counts too; ReadAll does
    // not.
    ++self->readCalls_;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // `&s` borrows the strings from `parameters`, so they are not freed here.
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    if (g_strcmp0(ns, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    GVariant* value = g_variant_new_uint32(self->colorScheme_);
    // The reply's own `(v)` wraps once. With scheme 1, ReadOne sends variant(uint32 1) and Read
    // sends variant(variant(uint32 1)).
    if (name == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  } else if (name == "ReadAll") {
    GVariantBuilder inner;
    g_variant_builder_init(&inner, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&inner, "{sv}", kKey, g_variant_new_uint32(self->colorScheme_));
    GVariantBuilder outer;
    g_variant_builder_init(&outer, G_VARIANT_TYPE("a{sa{sv}}"));
    // Adding `&inner` ends that builder, as g_variant_new does with `&outer`, so neither is
    // cleared by hand.
    g_variant_builder_add(&outer, "{sa{sv}}", kNamespace, &inner);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &outer));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "Unknown method");
  }
}

}  // namespace corvadel::test
