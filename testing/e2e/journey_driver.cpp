/*
 * Starts the program as a child process, works its windows by running xdotool and import through a
 * shell, and reads or fills its SQLite store directly. A CorvadelRun owns one process; its
 * searches yield X window ids, which the free input and picture functions take. Input commands
 * report no result, so waitFor polls for visible effects instead. StoreReader opens a fresh
 * connection for each read, while generateNotes writes through store workers on several threads.
 */
#include "testing/e2e/journey_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/document/note_metadata.h"
#include "core/store/local_worker.h"
#include "core/support/ids.h"
#include "core/support/sqlite.h"
#include "core/support/time.h"
#include "testing/core/test_loop.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

extern char** environ;

namespace corvadel::e2e {

using testing::runCommand;

namespace {

// Makes the shell pass text on unchanged. A quote inside closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string titleOf(JourneyWindowRole role) {
  return role == JourneyWindowRole::manager ? "Corvadel Alpha" : "Corvadel memo";
}

}  // namespace

std::filesystem::path installedHost() {
  // Both statics outlast the call, so later calls share the first install. A failure is remembered
  // too, and answers an empty path without running cmake again.
  static std::unique_ptr<testing::TempDir> prefix;
  static bool failed = false;
  if (!prefix && !failed) {
    prefix = std::make_unique<testing::TempDir>();
    const auto result = runCommand("cmake --install " + quoted(corvadel::testing::buildTree().string()) + " --prefix " +
                                   quoted(prefix->path().string()) + " 2>&1");
    if (result.status != 0) {
      failed = true;
      ADD_FAILURE() << "cmake --install failed:\n" << result.output;
    }
  }
  if (failed) return {};
  return prefix->path() / "bin" / "corvadel-host";
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The condition is tested before the clock, so it runs at least once even with a zero limit,
    // and again after the last sleep.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// ---- CorvadelRun

CorvadelRun::CorvadelRun(const std::filesystem::path& host, const std::filesystem::path& dataDirectory,
                         const std::filesystem::path& home, const std::filesystem::path& logFile) {
  const std::vector<std::pair<std::string, std::string>> own = {
      {"CORVADEL_ALPHA_DATA_DIR", dataDirectory.string()},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"GDK_BACKEND", "x11"},
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    // The name is matched with its equals sign: HOME= is dropped, while a longer name such as
    // HOMEPAGE= stays.
    for (const auto& [name, value] : own) replaced = replaced || text.rfind(name + "=", 0) == 0;
    // A sync server from the caller's shell must not reach a journey.
    replaced = replaced || text.rfind("CORVADEL_SYNC_", 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  for (const auto& [name, value] : own) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, so that vector must be complete before
  // this loop and stay unchanged until posix_spawn returns.
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = host.string();
  std::vector<char*> argv = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = logFile.string();
  // Descriptor 1 must be opened on the log first, since the next action copies it onto 2 for the
  // error output.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With pid_ at -1, running() answers false and kill() does nothing.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ <= 0) ADD_FAILURE() << "could not start " << program;
}

CorvadelRun::~CorvadelRun() { kill(); }

// Polling also reaps: waitpid with WNOHANG answers 0 while the child runs and its pid once it has
// ended. ended_ remembers that, because a reaped pid may pass to another process and must not be
// waited for or signalled again. status_ is set only after a normal exit.
bool CorvadelRun::running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  ended_ = true;
  if (done == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return false;
}

// running() comes first so that no signal goes to a pid already reaped. The blocking waitpid then
// collects the child before this returns.
void CorvadelRun::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  ended_ = true;
}

// Keys go to the focused window, so the Manager is activated before the close key. With no Manager
// shown, nothing is pressed. Waiting on running() also records the exit status.
bool CorvadelRun::quit(std::chrono::milliseconds limit) {
  const auto managers = windows(JourneyWindowRole::manager);
  if (managers.empty()) return !running();
  activate(managers.front());
  // openbox's close binding: the window manager asks the window to close.
  pressKeys("alt+F4");
  return waitFor([this] { return !running(); }, limit);
}

std::vector<unsigned long> CorvadelRun::windows(JourneyWindowRole role) {
  std::vector<unsigned long> ids;
  const auto found =
      runCommand("xdotool search --onlyvisible --name " + quoted("^" + titleOf(role) + "$") + " 2>/dev/null");
  std::istringstream lines(found.output);
  // xdotool's own --pid filter also matches other processes' windows.
  const std::string mine = "= " + std::to_string(pid_) + "\n";
  for (unsigned long id = 0; lines >> id;) {
    // The text around the pid makes the match exact: 123 matches neither 1234 nor 5123.
    if (testing::xprop(id, "_NET_WM_PID").find(mine) != std::string::npos) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<unsigned long> CorvadelRun::waitForWindows(JourneyWindowRole role, std::size_t count,
                                                       std::chrono::milliseconds limit) {
  std::vector<unsigned long> ids;
  // The count must match exactly, so an extra window keeps the wait going. The last search, left
  // in ids, is the one returned.
  if (!waitFor([&] { return (ids = windows(role)).size() == count; }, limit)) return {};
  return ids;
}

unsigned long CorvadelRun::waitForWindow(JourneyWindowRole role, std::chrono::milliseconds limit) {
  const auto ids = waitForWindows(role, 1, limit);
  return ids.empty() ? 0 : ids.front();
}

// ---- Input

void activate(unsigned long window) {
  const std::string id = std::to_string(window);
  runCommand("xdotool windowactivate --sync " + id + " >/dev/null 2>&1");
  // Input sent next goes to the focus, so this waits up to 3 s for it. A timeout is not reported.
  waitFor([window] { return testing::activeWindow() == window; }, 3s);
}

// The -- ends xdotool's options, so text beginning with a dash is typed rather than parsed.
void typeText(const std::string& text, std::chrono::milliseconds delay) {
  runCommand("xdotool type --clearmodifiers --delay " + std::to_string(delay.count()) + " -- " + quoted(text) +
             " 2>/dev/null");
}

// keys goes in unquoted, and the shell splits it at the spaces into separate arguments; pass only
// xdotool key names.
void pressKeys(const std::string& keys) {
  runCommand("xdotool key --clearmodifiers --delay 40 " + keys + " 2>/dev/null");
}

void clickAt(unsigned long window, int x, int y, int button) {
  runCommand("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
             std::to_string(y) + " sleep 0.05 click " + std::to_string(button) + " 2>/dev/null");
}

void doubleClickAt(unsigned long window, int x, int y) {
  runCommand("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
             std::to_string(y) + " sleep 0.05 click --repeat 2 --delay 80 1 2>/dev/null");
}

void dragBy(unsigned long window, int x, int y, int dx, int dy) {
  std::string command = "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) +
                        " " + std::to_string(y) + " sleep 0.1 mousedown 1 sleep 0.1";
  // Ten moves, 30 ms apart, give the program a run of motion events instead of one jump. For dx
  // 100 and dy -50 each move is 10 and -5; the -- keeps the minus from being read as an option.
  constexpr int steps = 10;
  for (int i = 0; i < steps; ++i) {
    command += " mousemove_relative -- " + std::to_string(dx / steps) + " " + std::to_string(dy / steps) +
               " sleep 0.03";
  }
  command += " sleep 0.1 mouseup 1 2>/dev/null";
  runCommand(command);
}

// The command only asks, and the window manager may act later or choose another place. The frame
// is read back until both coordinates match, for at most 5 s.
bool moveWindow(unsigned long window, int x, int y) {
  runCommand("xdotool windowmove " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y) +
             " 2>/dev/null");
  return waitFor([&] {
    const auto frame = geometryOf(window);
    return frame && frame->x == x && frame->y == y;
  }, 5s);
}

bool sizeWindow(unsigned long window, int width, int height) {
  runCommand("xdotool windowsize " + std::to_string(window) + " " + std::to_string(width) + " " +
             std::to_string(height) + " 2>/dev/null");
  return waitFor([&] {
    const auto frame = geometryOf(window);
    return frame && frame->width == width && frame->height == height;
  }, 5s);
}

std::vector<unsigned long> windowsTitled(const std::string& title) {
  std::vector<unsigned long> ids;
  // No $ closes the pattern, so a.b becomes ^a\.b and also finds a window titled "a.b draft".
  std::string pattern = "^";
  for (char c : title) {
    // The title is matched as a regular expression: its own characters stand for themselves.
    if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  const std::string& shellPattern = pattern;
  const auto found = runCommand("xdotool search --onlyvisible --name " + quoted(shellPattern) + " 2>/dev/null");
  std::istringstream lines(found.output);
  for (unsigned long id = 0; lines >> id;) ids.push_back(id);
  return ids;
}

unsigned long waitForWindowTitled(const std::string& title, std::chrono::milliseconds limit) {
  unsigned long found = 0;
  waitFor([&] {
    const auto windows = windowsTitled(title);
    found = windows.empty() ? 0 : windows.front();
    return found != 0;
  }, limit);
  return found;
}

// ---- What the user sees

std::optional<platform::Rect> geometryOf(unsigned long window) { return testing::xdotoolGeometry(window); }

bool savePicture(unsigned long window, const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  runCommand("import -window " + std::to_string(window) + " " + quoted(file.string()) + " 2>/dev/null");
  return std::filesystem::exists(file);
}

std::string pixelAt(unsigned long window, int x, int y) {
  const std::vector<std::string> one = pixelColumn(window, x, y, 1);
  return one.empty() ? std::string() : one.front();
}

// The crop is one pixel wide, at (x, y) within the window. -depth 8 gives two hex digits per
// channel, so seven characters from the # hold the colour: #FFFFFF comes back as #ffffff. Lines
// without a # are skipped.
std::vector<std::string> pixelColumn(unsigned long window, int x, int y, int height) {
  const auto result = runCommand("import -window " + std::to_string(window) + " -crop 1x" + std::to_string(height) +
                                 "+" + std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
  // After the header, one line per pixel in order: "0,<row>: (...)  #rrggbb  ...".
  std::vector<std::string> colours;
  std::istringstream lines(result.output);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const auto hash = line.find('#');
    if (hash == std::string::npos) continue;
    std::string colour = line.substr(hash, 7);
    for (char& c : colour) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    colours.push_back(std::move(colour));
  }
  return colours;
}

// ---- The store

namespace {

// A connection that cannot write, waiting out the program's own writes.
sql::Database openReadOnly(const std::filesystem::path& database) {
  // SQLite reads mode=ro only when it parses the name as a URI, so SQLITE_OPEN_URI is needed
  // beside the read-only flag.
  sql::Database db =
      sql::Database::open("file:" + database.string() + "?mode=ro", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  db.setBusyTimeout(5000);
  return db;
}

}  // namespace

std::string StoredNote::text() const {
  std::string out;
  bool first = true;
  // The flag, not an empty out, marks the first block, so leading empty blocks keep their line: an
  // empty block before "a" gives "\na".
  for (const NoteBlock& block : note.document().blocks()) {
    if (!first) out += "\n";
    first = false;
    for (const NoteRun& run : block.runs()) out += run.text();
  }
  return out;
}

bool StoreReader::exists() const { return std::filesystem::exists(database_); }

std::vector<StoredNote> StoreReader::notes() const {
  std::vector<StoredNote> out;
  if (!exists()) return out;
  try {
    sql::Database db = openReadOnly(database_);
    // The LEFT JOIN keeps notes without a metadata row; their status and colour stay empty.
    sql::Statement rows = db.prepare(
        "SELECT n.payload, m.status, m.color FROM notes n LEFT JOIN note_metadata m ON m.note_id = n.id "
        "ORDER BY n.id");
    while (rows.step()) {
      out.push_back(StoredNote{LocalNote::fromText(rows.columnTextView(0), "Unreadable note"),
                               rows.columnOptionalText(1), rows.columnOptionalText(2)});
    }
  } catch (const std::exception&) {
    // Rows read before the error are dropped too, so the caller gets no partial list.
    return {};
  }
  return out;
}

std::optional<StoredNote> StoreReader::note(const std::string& id) const {
  for (StoredNote& stored : notes()) {
    if (stored.note.id() == id) return std::move(stored);
  }
  return std::nullopt;
}

std::map<std::string, std::vector<std::string>> StoreReader::attachmentNames() const {
  std::map<std::string, std::vector<std::string>> out;
  if (!exists()) return out;
  try {
    sql::Database db = openReadOnly(database_);
    sql::Statement rows = db.prepare(
        "SELECT na.note_id, a.filename FROM note_attachments na JOIN attachments a "
        "ON a.attachment_id = na.attachment_id ORDER BY na.note_id, a.filename");
    while (rows.step()) out[rows.columnText(0)].push_back(rows.columnText(1));
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

std::optional<std::int64_t> StoreReader::count(const std::string& sql) const {
  if (!exists()) return std::nullopt;
  try {
    sql::Database db = openReadOnly(database_);
    sql::Statement row = db.prepare(sql);
    if (!row.step()) return std::nullopt;
    return row.columnInt64(0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> generateNotes(const std::filesystem::path& database,
                                       const std::vector<GeneratedNote>& notes) {
  std::filesystem::create_directories(database.parent_path());
  std::vector<std::string> ids;
  // All ids exist before the threads start, so the writers only read the vector, and ids[i]
  // belongs to notes[i].
  for (std::size_t i = 0; i < notes.size(); ++i) ids.push_back(newHexId());
  // The store is made once, then a few workers save side by side, as windows do.
  {
    ManualExecutor executor;
    runUntilComplete(executor, LocalNoteWorker(database, executor, systemClock()).list());
  }
  constexpr std::size_t kWriters = 6;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (std::size_t writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      try {
        ManualExecutor executor;
        LocalNoteWorker worker(database, executor, systemClock());
        // Each writer steps by six from its own number: with 14 notes, writer 1 saves 1, 7 and 13.
        // No two writers share a note.
        for (std::size_t i = writer; i < notes.size(); i += kWriters) {
          const GeneratedNote& generated = notes[i];
          std::vector<NoteBlock> blocks;
          std::istringstream lines(generated.body);
          for (std::string line; std::getline(lines, line);) {
            // An empty line becomes a paragraph without runs, so the body "a\n\nb" gives three
            // paragraphs.
            blocks.emplace_back(newHexId(), NoteBlockKind::paragraph,
                                line.empty() ? std::vector<NoteRun>{} : std::vector<NoteRun>{NoteRun(line)});
          }
          if (blocks.empty()) blocks.emplace_back(newHexId(), NoteBlockKind::paragraph);
          runUntilComplete(executor, worker.save(LocalNote(ids[i], generated.title, NoteDocument(std::move(blocks)))),
                           60s);
          for (const auto& [name, bytes] : generated.files) {
            runUntilComplete(executor, worker.addNoteAttachment(ids[i], bytes, name, "text/plain"), 60s);
          }
          if (generated.trashedAgo) {
            // The worker for this step gets a clock set back by the given age: 48 hours is
            // 172,800,000,000 microseconds before now.
            ManualClock then(systemClock().nowMicros() -
                             std::chrono::duration_cast<std::chrono::microseconds>(*generated.trashedAgo).count());
            LocalNoteWorker earlier(database, executor, then);
            runUntilComplete(executor, earlier.setMetadata(ids[i], std::nullopt, LocalNoteStatus::trash), 60s);
          }
        }
      } catch (const std::exception&) {
        // An exception leaving the thread's function would end the test process. This writer
        // stops, and its remaining notes stay unsaved.
        ++failures;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  if (failures > 0) ADD_FAILURE() << failures << " note writers failed";
  return ids;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  // With an error code, a missing directory gives an empty loop instead of an exception. Regular
  // files of any extension are listed, then sorted because directory order is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvadel::e2e
