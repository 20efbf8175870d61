/*
 * Switches starting at sign-in on and off through one desktop entry, whose text and path are built
 * here from the application name and the program path. Each controller call works out the entry
 * path first, then hands a closure with its own copies to runOnThread, which does the file work.
 * The name and program path are fixed at construction, while HOME is read again on each call.
 * Nothing about the entry is cached, so isEnabled answers from the disk.
 */
#include "app/desktop/start_at_sign_in.h"

#include <cstdlib>
#include <system_error>

#include "core/support/async.h"
#include "core/support/atomic_file.h"
#include "core/support/errors.h"

namespace corvadel::desktop {

namespace fs = std::filesystem;

namespace {

// One of these in a path is enough to put the whole path in quotes. '%' is not among them because
// it is doubled with or without quotes: /opt/100%/app becomes /opt/100%%/app, unquoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::string startupApplicationName() {
  const char* dataDir = std::getenv("CORVADEL_ALPHA_DATA_DIR");
  return dataDir != nullptr && *dataDir != '\0' ? "Corvadel Alpha Development" : "Corvadel Alpha";
}

std::string runningProgramPath() {
  std::error_code ec;
  // The error_code overload keeps a failed read from throwing; it ends in an empty string, which
  // setEnabled(true) later turns into a StateError.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !p.is_absolute()) return {};
  return p.string();
}

std::string desktopEntryExec(std::string_view programPath) {
  // Layer one: the command line's own quoting, and '%' kept from reading as a field code.
  std::string argument;
  const bool quote = programPath.find_first_of(kReserved) != std::string_view::npos;
  if (quote) argument += '"';
  for (char c : programPath) {
    // Inside double quotes only these four need a backslash. a$b in a quoted path becomes a\$b
    // here and a\\$b after layer two.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  if (quote) argument += '"';
  // Layer two: the escapes of any string value, which readers undo first.
  std::string value;
  // This must run over the finished argument, so that the backslashes added by layer one are
  // doubled too. One backslash in the path is two after layer one and four in the value.
  for (char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string desktopEntryText(std::string_view applicationName, std::string_view programPath) {
  std::string name(applicationName);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Comment=" + name + " startup script\n"
         "Exec=" + desktopEntryExec(programPath) + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

fs::path autostartEntryPath(std::string_view applicationName) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') throw StateError("The home folder is not set");
  fs::path folder(home);
  if (!folder.is_absolute()) throw StateError("The home folder is not an absolute path");
  // Normalising first catches other spellings of the root: "//" and "/x/.." both reduce to "/",
  // whose relative part is empty.
  if (folder.lexically_normal().relative_path().empty()) throw StateError("The home folder is the root folder");
  return folder / ".config" / "autostart" / (std::string(applicationName) + ".desktop");
}

LaunchStartupController::LaunchStartupController(Executor& executor)
    : LaunchStartupController(executor, startupApplicationName(), runningProgramPath()) {}

LaunchStartupController::LaunchStartupController(Executor& executor, std::string applicationName,
                                                 std::string programPath)
    : executor_(executor), applicationName_(std::move(applicationName)), programPath_(std::move(programPath)) {}

Task<bool> LaunchStartupController::isEnabled() {
  const fs::path entry = autostartEntryPath(applicationName_);
  // The path is captured by value because the closure runs on another thread.
  auto check = [entry] { return fs::exists(entry); };
  co_return co_await runOnThread(executor_, std::move(check));
}

Task<bool> LaunchStartupController::setEnabled(bool enabled) {
  const fs::path entry = autostartEntryPath(applicationName_);
  if (enabled) {
    // Checked before any file work, so a refused enable leaves no new folder behind.
    if (programPath_.empty()) throw StateError("The program's path is unknown");
    auto write = [entry, text = desktopEntryText(applicationName_, programPath_)] {
      // A folder that already exists is no error here, so enabling again goes straight on to the
      // write.
      fs::create_directories(entry.parent_path());
      writeFileAtomically(entry, text, 0644);
      return true;
    };
    co_return co_await runOnThread(executor_, std::move(write));
  }
  auto remove = [entry] {
    // Removing a missing file returns false without throwing, so disabling twice succeeds. That
    // result is dropped and true returned, since the answer reports success and not whether a file
    // was there.
    fs::remove(entry);
    return true;
  };
  co_return co_await runOnThread(executor_, std::move(remove));
}

}  // namespace corvadel::desktop
