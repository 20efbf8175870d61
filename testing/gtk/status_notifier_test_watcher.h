// A StatusNotifier watcher for tests on the session bus the tests run with
// (scripts/test starts a private one). From `start` until it is destroyed it
// owns "org.kde.StatusNotifierWatcher", reports a registered host, records
// the items that register, and reads and drives an item the way a desktop's
// tray does: its properties over D-Bus, its menu over com.canonical.dbusmenu
// (GetLayout, AboutToShow, "opened" and "clicked" events) and its secondary
// activation.
//
// Calls are served, and the tasks complete, on the thread-default main
// context of the thread that called `start`: a test runs that context (for
// example through runGlibUntilComplete) for them to go on. The item may live
// in this process or in another.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/support/task.h"

namespace corvadel::test {

// A registered item: its bus name and object path.
struct StatusNotifierTestItem {
  std::string busName;
  std::string path;
};

// What the item says of itself (org.kde.StatusNotifierItem).
struct StatusNotifierTestItemProperties {
  std::string id;
  std::string title;
  std::string status;
  std::string iconName;
  std::string iconThemePath;
  std::string menuPath;
};

// One top-level entry of the item's menu as GetLayout gives it.
struct StatusNotifierTestMenuEntry {
  std::int32_t id = 0;
  // As a tray shows it (the wire form's "__" read as "_").
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool separator = false;
};

class StatusNotifierTestWatcher {
 public:
  StatusNotifierTestWatcher() = default;
  StatusNotifierTestWatcher(const StatusNotifierTestWatcher&) = delete;
  StatusNotifierTestWatcher& operator=(const StatusNotifierTestWatcher&) = delete;
  // Gives up the name and leaves the bus.
  ~StatusNotifierTestWatcher();

  // Owns the name; returns once the bus granted it. Throws
  // std::runtime_error when it cannot (the name is owned already).
  void start();

  // In the order they registered.
  const std::vector<StatusNotifierTestItem>& items() const { return items_; }
  // The item registered last; throws std::runtime_error when none did.
  const StatusNotifierTestItem& item() const;

  // Each throws std::runtime_error with the bus's message when a call fails.
  Task<StatusNotifierTestItemProperties> readItem();
  Task<std::vector<StatusNotifierTestMenuEntry>> readMenu();
  // AboutToShow on the menu's root, then its "opened" event.
  Task<void> openMenu();
  Task<void> click(std::int32_t entryId);
  // Clicks the visible entry labelled `label`; throws when there is none.
  Task<void> clickLabel(std::string label);
  Task<void> secondaryActivate();

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer self);
  Task<std::string> menuPath();

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::vector<StatusNotifierTestItem> items_;
  std::optional<std::string> menuPath_;
};

}  // namespace corvadel::test
