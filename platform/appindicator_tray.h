// AppIndicatorTray: the tray icon over libayatana-appindicator3, a
// StatusNotifierItem with its menu exported over com.canonical.dbusmenu;
// where no StatusNotifier watcher runs, the library's XEmbed fallback icon.
//
// The icon counts as shown once a watcher took the item or an XEmbed tray
// embedded the fallback. The indicator reports no plain click: the menu's
// `secondary` line is its secondary-activation target.
//
// Threading: GTK main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/support/executor.h"
#include "platform/tray_icon.h"

namespace corvadel::platform {

class AppIndicatorTray final : public TrayIcon {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{3000};

  // `image`: the PNG file the icon shows; `id`: the item's id on the bus
  // (one shown icon per id and process); `wait`: how long the desktop gets
  // to take the icon.
  AppIndicatorTray(Executor& executor, std::filesystem::path image, std::string id = "corvadel",
                   std::chrono::milliseconds wait = kDefaultWait);
  ~AppIndicatorTray() override;

  Task<bool> show(std::string title, TrayIconEvents events) override;
  void setMenu(std::vector<TrayMenuLine> lines, std::optional<std::size_t> secondary) override;
  void remove() override;
  bool visible() const override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Where the program's assets are installed: "assets" beside the running program.
std::filesystem::path programAssetFolder();

}  // namespace corvadel::platform
