// Starting the program when the user signs in: an XDG autostart desktop entry
// in "$HOME/.config/autostart". The entry file is the whole state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::desktop {

// Called on the window's main thread; the file work runs elsewhere.
class StartupController {
 public:
  virtual ~StartupController() = default;
  // True when the entry file exists, whatever it holds.
  virtual Task<bool> isEnabled() = 0;
  // Writes (true) or removes (false) the entry and answers true; failures raise.
  virtual Task<bool> setEnabled(bool enabled) = 0;
};

// "Corvadel Alpha Development" when CORVADEL_ALPHA_DATA_DIR is set and not empty,
// else "Corvadel Alpha".
std::string startupApplicationName();

// The running program's absolute path as the kernel resolves it; empty when unknown.
std::string runningProgramPath();

// The Exec value for a program path without arguments: the path in double quotes when
// it holds a character the desktop entry format reserves (with '"', '`', '$' and '\'
// escaped), every '%' doubled, then the string escapes of a value ("\\", "\n", "\t", "\r").
std::string desktopEntryExec(std::string_view programPath);

// The seven lines of the entry, each ended by a line feed.
std::string desktopEntryText(std::string_view applicationName, std::string_view programPath);

// "$HOME/.config/autostart/<name>.desktop". Raises StateError when HOME is unset,
// empty, relative or the root folder, so nothing is ever written under "/".
std::filesystem::path autostartEntryPath(std::string_view applicationName);

class LaunchStartupController final : public StartupController {
 public:
  // Reads the environment and the program path now; touches no file.
  explicit LaunchStartupController(Executor& executor);
  LaunchStartupController(Executor& executor, std::string applicationName, std::string programPath);

  const std::string& applicationName() const noexcept { return applicationName_; }
  const std::string& programPath() const noexcept { return programPath_; }

  // Both read HOME when called and raise StateError as autostartEntryPath does; file
  // system failures raise std::filesystem::filesystem_error or std::system_error.
  Task<bool> isEnabled() override;
  // true: creates the autostart folder with its parents and replaces the entry whole
  // (StateError when the program path is unknown); false: removes the entry if present.
  Task<bool> setEnabled(bool enabled) override;

 private:
  Executor& executor_;
  std::string applicationName_;
  std::string programPath_;
};

}  // namespace corvadel::desktop
