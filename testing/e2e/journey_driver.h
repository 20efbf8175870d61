// Drives the real program the way a user does, for the journey tests: the
// program as `cmake --install` lays it out, started as its own process on the
// test display and bus with its own data directory and home; its windows found
// by role and title; keys, text and clicks through xdotool (the X server's
// test extension, so they arrive as a user's would); the store read through a
// read-only SQLite connection; pictures of windows taken with `import`.
//
// Everything here blocks the calling thread and polls with bounded waits; none
// of it needs a main loop in the test process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/document/local_note.h"
#include "platform/geometry.h"

namespace corvadel::e2e {

using namespace std::chrono_literals;

// The installed program: installs the build tree once per test process into a
// private prefix and answers the path of its `bin/corvadel-host`. Fails the
// calling test (and answers an empty path) when the install fails.
std::filesystem::path installedHost();

// The two kinds of top-level window the program shows.
enum class JourneyWindowRole { manager, memo };

// Runs `condition` every 50 ms until it holds or `limit` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

// One run of the program. Its output goes to `logFile`.
class CorvadelRun {
 public:
  CorvadelRun(const std::filesystem::path& host, const std::filesystem::path& dataDirectory,
              const std::filesystem::path& home, const std::filesystem::path& logFile);
  CorvadelRun(const CorvadelRun&) = delete;
  CorvadelRun& operator=(const CorvadelRun&) = delete;
  // Kills the process if it still runs.
  ~CorvadelRun();

  pid_t pid() const noexcept { return pid_; }
  bool running();
  // The exit status once the process has ended (-1 while it runs or when a
  // signal ended it).
  std::optional<int> exitStatus() const { return status_; }
  // Ends the process at once, as a crash or a power cut would.
  void kill();
  // Asks the Manager window to close, as its title bar's close would, and
  // waits up to `limit` for the process to end; answers whether it ended.
  bool quit(std::chrono::milliseconds limit = 15s);

  // The shown windows of this process with that role, in X id order.
  std::vector<unsigned long> windows(JourneyWindowRole role);
  // Waits until the process shows exactly `count` windows of that role and
  // answers them (empty when it did not within `limit`).
  std::vector<unsigned long> waitForWindows(JourneyWindowRole role, std::size_t count = 1,
                                            std::chrono::milliseconds limit = 20s);
  unsigned long waitForWindow(JourneyWindowRole role, std::chrono::milliseconds limit = 20s);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool ended_ = false;
};

// ---- Input, as the X server's test extension delivers it to the focus.

// Raises and focuses the window and waits until the window manager says so.
void activate(unsigned long window);
// Types text into the focused window, `delay` between keys.
void typeText(const std::string& text, std::chrono::milliseconds delay = 25ms);
// Presses one key combination or several separated by spaces, as xdotool
// names them ("ctrl+b", "Return", "BackSpace Return").
void pressKeys(const std::string& keys);
// Moves the pointer to a point inside the window and clicks there.
void clickAt(unsigned long window, int x, int y, int button = 1);
// Clicks twice there, 80 ms apart.
void doubleClickAt(unsigned long window, int x, int y);
// Presses at a point inside the window, moves the pointer by (dx, dy) in
// small steps and releases.
void dragBy(unsigned long window, int x, int y, int dx, int dy);

// Moves or sizes the window through the window manager, as a user's drag of
// its frame would, and waits until the X server reports it there.
bool moveWindow(unsigned long window, int x, int y);
bool sizeWindow(unsigned long window, int width, int height);
// The shown windows whose title begins with `title`, of any process.
std::vector<unsigned long> windowsTitled(const std::string& title);
// Waits for the first of them (0 when none showed within `limit`).
unsigned long waitForWindowTitled(const std::string& title, std::chrono::milliseconds limit = 5s);

// ---- What the user sees.

// The window's outer frame as the X server has it (root coordinates).
std::optional<platform::Rect> geometryOf(unsigned long window);
// Saves a PNG of the window; answers whether the file was written.
bool savePicture(unsigned long window, const std::filesystem::path& file);
// The colour of one pixel of the window as "#rrggbb" (empty on failure).
std::string pixelAt(unsigned long window, int x, int y);
// The colours of `height` pixels of the window downward from (x, y), in one picture.
std::vector<std::string> pixelColumn(unsigned long window, int x, int y, int height);

// ---- What the store holds, read through a read-only connection.

struct StoredNote {
  LocalNote note;
  // The metadata row's status and paper colour; none without a row.
  std::optional<std::string> status;
  std::optional<std::string> color;
  // The document's text, its lines joined by "\n".
  std::string text() const;
};

class StoreReader {
 public:
  explicit StoreReader(std::filesystem::path database) : database_(std::move(database)) {}
  bool exists() const;
  // Every note with its metadata (none when the store cannot be read).
  std::vector<StoredNote> notes() const;
  std::optional<StoredNote> note(const std::string& id) const;
  // The file names attached to each note, by note id.
  std::map<std::string, std::vector<std::string>> attachmentNames() const;
  // A single integer answer to a query (none when it fails).
  std::optional<std::int64_t> count(const std::string& sql) const;

 private:
  std::filesystem::path database_;
};

// ---- Notes put in place before a start, through the store worker.

struct GeneratedNote {
  std::string title;
  std::string body;  // one line per paragraph
  // Moved to Trash this long ago (none: active).
  std::optional<std::chrono::hours> trashedAgo;
  // Attached files: name and bytes.
  std::vector<std::pair<std::string, std::string>> files = {};
};
// Saves the notes through a store worker of the test's own into `database`
// (created when missing); answers their ids in order.
std::vector<std::string> generateNotes(const std::filesystem::path& database,
                                       const std::vector<GeneratedNote>& notes);

// The JSON files in `directory` (non-recursive); empty when it is missing.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& directory);
std::string readFile(const std::filesystem::path& file);

}  // namespace corvadel::e2e
