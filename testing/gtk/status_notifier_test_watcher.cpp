/*
 * Acts as the tray side of the StatusNotifier protocol. Items register through onMethodCall, which
 * appends them to items_, and the tasks then call back to the item registered last over the same
 * connection. Menu tasks first get the menu's object path from menuPath, which reads the item's
 * properties once and keeps the result until another item registers. The tasks suspend while a
 * call is under way, so registrations can arrive in between. start must have succeeded before a
 * task runs, since it sets the connection.
 */
#include "testing/gtk/status_notifier_test_watcher.h"

#include <stdexcept>

#include "platform/gio_call.h"
#include "testing/gtk/bus_server.h"

namespace corvadel::test {

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// Tries a plain string, then an object path, since a lookup with the wrong type finds nothing and
// a menu is normally given as a path. The borrowed pointer is copied into the result, so the
// caller may release `properties` afterwards. A missing key gives an empty string.
std::string stringOf(GVariant* properties, const char* key) {
  const gchar* value = nullptr;
  if (g_variant_lookup(properties, key, "&s", &value) && value) return value;
  if (g_variant_lookup(properties, key, "&o", &value) && value) return value;
  return {};
}

// A dbusmenu label as a tray shows it: "__" is one underscore, any other
// underscore marks the access key and is not shown.
std::string shownLabel(const std::string& wire) {
  std::string shown;
  // "_Save__As" becomes "Save_As": the first underscore is dropped, the pair yields one and `++i`
  // skips its second half. A single underscore at the end is dropped too.
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] != '_') {
      shown += wire[i];
    } else if (i + 1 < wire.size() && wire[i + 1] == '_') {
      shown += '_';
      ++i;
    }
  }
  return shown;
}

// Turns a failed call into an exception that begins with what was being done, and otherwise passes
// ownership of the reply to the caller.
platform::GVariantPtr checked(platform::GioResult<platform::GVariantPtr> result, const std::string& what) {
  if (!result.value) throw std::runtime_error(what + ": " + result.error);
  return std::move(result.value);
}

}  // namespace

StatusNotifierTestWatcher::~StatusNotifierTestWatcher() {
  // Without a successful start these are still null and 0.
  BusServing serving{connection_, registration_};
  stopServing(serving, kName);
}

void StatusNotifierTestWatcher::start() {
  static const GDBusInterfaceVTable vtable = {&StatusNotifierTestWatcher::onMethodCall,
                                              &StatusNotifierTestWatcher::onGetProperty, nullptr, {}};
  const BusServing serving = serveOnSessionBus(kName, kPath, kIntrospection, &vtable, this);
  connection_ = serving.connection;
  registration_ = serving.registration;
}

// The reference points into items_, so a later registration can invalidate it; tasks copy what
// they need before they suspend.
const StatusNotifierTestItem& StatusNotifierTestWatcher::item() const {
  if (items_.empty()) throw std::runtime_error("no StatusNotifier item registered");
  return items_.back();
}

void StatusNotifierTestWatcher::onMethodCall(GDBusConnection* connection, const gchar* sender, const gchar*,
                                             const gchar*, const gchar* method, GVariant* parameters,
                                             GDBusMethodInvocation* invocation, gpointer self) {
  auto& watcher = *static_cast<StatusNotifierTestWatcher*>(self);
  const gchar* service = nullptr;
  // Both declared methods take exactly one string, so it can be unpacked before the method is
  // known.
  g_variant_get(parameters, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // Items name either their object path (on the sender) or a bus name.
    StatusNotifierTestItem item = service[0] == '/' ? StatusNotifierTestItem{sender, service}
                                                    : StatusNotifierTestItem{service, "/StatusNotifierItem"};
    // From sender ":1.7", "/Tray" is stored as {":1.7", "/Tray"}, while "org.example.App" is
    // stored as {"org.example.App", "/StatusNotifierItem"}.
    watcher.items_.push_back(item);
    // The cached path belongs to the previous item, and menu calls now go to this one.
    watcher.menuPath_.reset();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string registered = item.busName + item.path;
    // Sent with bus name and path joined, such as ":1.7/Tray", the same form the property list
    // uses. No error is collected, so a failed send goes unnoticed.
    g_dbus_connection_emit_signal(connection, nullptr, kPath, kName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", registered.c_str()), nullptr);
    return;
  }
  // A host registration is acknowledged but not recorded, as IsStatusNotifierHostRegistered is
  // true from the start.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierTestWatcher::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                   const gchar* property, GError**, gpointer self) {
  auto& watcher = *static_cast<StatusNotifierTestWatcher*>(self);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // What remains is RegisteredStatusNotifierItems, because GDBus refuses properties that the
  // introspection data does not declare.
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (const auto& item : watcher.items_) {
    g_variant_builder_add(&names, "s", (item.busName + item.path).c_str());
  }
  return g_variant_builder_end(&names);
}

Task<StatusNotifierTestItemProperties> StatusNotifierTestWatcher::readItem() {
  // A copy, because items_ may grow and reallocate while the call is awaited; it also keeps the
  // strings passed below alive.
  const StatusNotifierTestItem target = item();
  auto call = platform::dbusCall(connection_, nullptr, target.busName.c_str(), target.path.c_str(),
                                 "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kItemInterface),
                                 "(a{sv})");
  platform::GVariantPtr reply = checked(co_await call, "reading the item");
  // This is a new reference, released once the strings have been copied out.
  GVariant* properties = g_variant_get_child_value(reply.get(), 0);
  StatusNotifierTestItemProperties read{stringOf(properties, "Id"),       stringOf(properties, "Title"),
                                        stringOf(properties, "Status"),   stringOf(properties, "IconName"),
                                        stringOf(properties, "IconThemePath"), stringOf(properties, "Menu")};
  g_variant_unref(properties);
  co_return read;
}

Task<std::string> StatusNotifierTestWatcher::menuPath() {
  // Only the first menu task after a registration pays for the extra GetAll; a failed read leaves
  // the cache empty, so the next one tries again.
  if (!menuPath_) {
    const StatusNotifierTestItemProperties properties = co_await readItem();
    if (properties.menuPath.empty()) throw std::runtime_error("the item exports no menu");
    menuPath_ = properties.menuPath;
  }
  co_return *menuPath_;
}

Task<std::vector<StatusNotifierTestMenuEntry>> StatusNotifierTestWatcher::readMenu() {
  const std::string path = co_await menuPath();
  const std::string busName = item().busName;
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  // Asks for the root entry (0) one level deep, so submenu contents are not fetched. The empty
  // name list requests all properties, and g_variant_new ends the builder.
  auto call = platform::dbusCall(connection_, nullptr, busName.c_str(), path.c_str(), kMenuInterface, "GetLayout",
                                 g_variant_new("(iias)", 0, 1, &names), "(u(ia{sv}av))");
  platform::GVariantPtr reply = checked(co_await call, "reading the menu");
  std::vector<StatusNotifierTestMenuEntry> entries;
  // The reply is (revision, layout), and the layout is (id, properties, children), hence child 1
  // and then child 2.
  GVariant* layout = g_variant_get_child_value(reply.get(), 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Children travel as an array of variants, so each is unboxed before its id and properties can
    // be read.
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* properties = g_variant_get_child_value(child, 1);
    StatusNotifierTestMenuEntry entry;
    g_variant_get_child(child, 0, "i", &entry.id);
    entry.label = shownLabel(stringOf(properties, "label"));
    // A failed lookup leaves `entry` untouched, so an item that omits "enabled" or "visible" keeps
    // the default of true.
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    entry.separator = stringOf(properties, "type") == "separator";
    entries.push_back(std::move(entry));
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  co_return entries;
}

// Follows a tray's order: AboutToShow lets the application update its menu before "opened" is
// reported. The boolean reply is not used, so call readMenu afterwards to see any change.
Task<void> StatusNotifierTestWatcher::openMenu() {
  const std::string path = co_await menuPath();
  const std::string busName = item().busName;
  auto ask = platform::dbusCall(connection_, nullptr, busName.c_str(), path.c_str(), kMenuInterface, "AboutToShow",
                                g_variant_new("(i)", 0), "(b)");
  checked(co_await ask, "opening the menu");
  auto opened = platform::dbusCall(connection_, nullptr, busName.c_str(), path.c_str(), kMenuInterface, "Event",
                                   g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), 0u), nullptr);
  checked(co_await opened, "opening the menu");
}

// Sends the event without looking the id up; ids come from readMenu.
Task<void> StatusNotifierTestWatcher::click(std::int32_t entryId) {
  const std::string path = co_await menuPath();
  const std::string busName = item().busName;
  auto call = platform::dbusCall(connection_, nullptr, busName.c_str(), path.c_str(), kMenuInterface, "Event",
                                 g_variant_new("(isvu)", entryId, "clicked", g_variant_new_int32(0), 0u), nullptr);
  checked(co_await call, "clicking a menu entry");
}

// `label` is taken by value because the coroutine can outlive the caller's argument.
Task<void> StatusNotifierTestWatcher::clickLabel(std::string label) {
  const std::vector<StatusNotifierTestMenuEntry> entries = co_await readMenu();
  for (const auto& entry : entries) {
    // Compared in shown form, so pass "Save" for a wire label of "_Save". The first match wins,
    // and entries inside submenus are not searched.
    if (entry.visible && !entry.separator && entry.label == label) {
      co_await click(entry.id);
      co_return;
    }
  }
  throw std::runtime_error("no menu entry labelled " + label);
}

// Goes to the item's own interface, not its menu, with 0, 0 as the screen position.
Task<void> StatusNotifierTestWatcher::secondaryActivate() {
  const StatusNotifierTestItem target = item();
  auto call = platform::dbusCall(connection_, nullptr, target.busName.c_str(), target.path.c_str(), kItemInterface,
                                 "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr);
  checked(co_await call, "activating the item");
}

}  // namespace corvadel::test
