// What memo window tests share: one process as the desktop runs it, with a
// Manager stand-in window (argument "") whose request handler records every
// request, and memo windows running the real entry point on a real store in
// a temporary data directory, opened through the real memo window service.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/note_editor_card.h"
#include "app/memo/memo_status_line.h"
#include "app/memo/memo_window.h"
#include "app/memo/memo_window_geometry.h"
#include "app/shell/app_instance.h"
#include "app/shell/corvadel_app.h"
#include "app/shell/data_directory.h"
#include "app/shell/main.h"
#include "app/shell/window_roles.h"
#include "app/shell/window_service.h"
#include "core/support/async.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"
#include "platform/display_query.h"
#include "platform/completion.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "platform/window_controller.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::memo::memo_window_testing {

using namespace std::chrono_literals;
using platform::Engine;
using platform::WindowController;
using platform::WindowId;
using corvadel::testing::pumpUntil;

inline NoteDocument paragraphs(const std::vector<std::string>& texts) {
  std::vector<NoteBlock> blocks;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    blocks.emplace_back("p" + std::to_string(i), NoteBlockKind::paragraph, std::vector<NoteRun>{NoteRun(texts[i])});
  }
  return NoteDocument(std::move(blocks));
}

// What a faulty window manager or controller does instead of its part.
struct MemoWindowFaults {
  bool ignorePin = false;  // never takes keep-above
  bool failPin = false;    // keep-above fails
  bool failHide = false;   // hiding fails
  // Holds the window not ready to show (so its start-up, and the showing)
  // until the test completes it.
  std::optional<platform::Completion<>> readyToShow = std::nullopt;
  bool any() const noexcept { return ignorePin || failPin || failHide || readyToShow; }
};

// A real window controller with the faults it is given.
class FaultyWindowController final : public WindowController {
 public:
  FaultyWindowController(Gtk::Window& window, Executor& executor, MemoWindowFaults faults)
      : inner_(window, executor), faults_(faults) {}
  Task<void> waitUntilReadyToShow() override {
    if (faults_.readyToShow) co_await *faults_.readyToShow;
    co_await inner_.waitUntilReadyToShow();
  }
  platform::Rect bounds() override { return inner_.bounds(); }
  Task<void> setBounds(platform::Rect bounds) override { return inner_.setBounds(bounds); }
  Task<void> setSize(platform::Size size) override { return inner_.setSize(size); }
  void center() override { inner_.center(); }
  void setMinimumSize(const platform::Size& size) override { inner_.setMinimumSize(size); }
  void setMaximumSize(const std::optional<platform::Size>& size) override { inner_.setMaximumSize(size); }
  Task<void> setAlwaysOnTop(bool above) override {
    if (faults_.failPin) throw StateError("keep-above refused");
    if (!faults_.ignorePin) co_await inner_.setAlwaysOnTop(above);
  }
  Task<bool> isAlwaysOnTop() override {
    if (faults_.ignorePin) co_return false;
    co_return co_await inner_.isAlwaysOnTop();
  }
  void show() override { inner_.show(); }
  void hide() override {
    if (faults_.failHide) throw StateError("hide refused");
    inner_.hide();
  }
  void focus() override { inner_.focus(); }
  bool isVisible() override { return inner_.isVisible(); }
  bool isFocused() override { return inner_.isFocused(); }
  void setTitle(const std::string& title) override { inner_.setTitle(title); }
  void setTitleBarStyle(platform::TitleBarStyle style) override { inner_.setTitleBarStyle(style); }
  void setSkipTaskbar(bool skip) override { inner_.setSkipTaskbar(skip); }
  void startDragging() override { inner_.startDragging(); }
  void startResizing(platform::ResizeEdge edge) override { inner_.startResizing(edge); }
  void setPreventClose(bool prevent) override { inner_.setPreventClose(prevent); }
  bool isPreventClose() override { return inner_.isPreventClose(); }
  void leaveFullScreen() override { inner_.leaveFullScreen(); }
  void unmaximize() override { inner_.unmaximize(); }
  void restore() override { inner_.restore(); }
  void setBackgroundColor(const platform::Rgba& color) override { inner_.setBackgroundColor(color); }
  void addListener(platform::WindowListener& listener) override { inner_.addListener(listener); }
  void removeListener(platform::WindowListener& listener) override { inner_.removeListener(listener); }

 private:
  platform::GtkWindowController inner_;
  MemoWindowFaults faults_;
};

// A desktop that reports the displays it is given (none at all by default).
class ListedDisplays final : public platform::DisplayQuery {
 public:
  explicit ListedDisplays(std::vector<platform::DisplayInfo> list = {}) : list_(std::move(list)) {}
  std::vector<platform::DisplayInfo> displays() override { return list_; }

 private:
  std::vector<platform::DisplayInfo> list_;
};

class MemoWindowTestHost : public ::testing::Test {
 protected:
  struct Received {
    WindowId window;
    std::string method;
    Json argument;
  };

  void SetUp() override {
    testing::ensureGtk();
    std::filesystem::create_directories(dataDir());
    windows.setWindowCreatedCallback([this](Engine& engine) {
      if (ignorePin) faults.ignorePin = true;
      if (faults.any()) {
        engine.provide<WindowController>(std::make_unique<FaultyWindowController>(engine.window(), executor, faults));
      } else {
        engine.provide<WindowController>(std::make_unique<platform::GtkWindowController>(engine.window(), executor));
      }
      if (timings) engine.provide<MemoWindowTimings>(std::make_unique<MemoWindowTimings>(*timings));
      if (noDisplays) {
        engine.provide<platform::DisplayQuery>(std::make_unique<ListedDisplays>());
      } else if (displays) {
        engine.provide<platform::DisplayQuery>(std::make_unique<ListedDisplays>(*displays));
      } else {
        engine.provide<platform::DisplayQuery>(std::make_unique<platform::GdkDisplayQuery>());
      }
    });
    manager = createStandIn("");
  }

  void TearDown() override {
    // Lets pending store threads finish before the data directory goes.
    pumpUntil([] { return backgroundThreadCount() == 0; });
  }

  Task<void> entry(Engine& engine) {
    if (app::isMemoArgument(engine.argument())) return app::main(engine);
    return standIn(engine);
  }

  Task<void> standIn(Engine& engine) {
    const WindowId id = engine.id();
    engine.setRequestHandler([this, id](std::string method, Json argument) -> Task<Json> {
      received.push_back({id, method, argument});
      if (method == "currentSyncAttemptStatus") co_return managerStatus;
      if (auto answer = managerAnswers.find(method); answer != managerAnswers.end()) co_return answer->second;
      co_return true;
    });
    co_return;
  }

  WindowId createStandIn(const std::string& argument) {
    const WindowId id = windows.createWindow(argument);
    EXPECT_TRUE(pumpUntil([&] { return windows.engine(id)->started(); }));
    return id;
  }

  std::filesystem::path dataDir() const { return temp.path() / "data"; }
  std::filesystem::path storePath() const { return dataDir() / "notes.db"; }
  LocalNoteWorker worker() { return LocalNoteWorker(storePath(), executor); }

  LocalNote storeNote(const std::string& id, const std::string& title, NoteDocument document) {
    return runGlibUntilComplete(worker().save(LocalNote(id, title, std::move(document))));
  }
  std::map<std::string, LocalNoteMetadata> metadata() { return runGlibUntilComplete(worker().listMetadata()); }

  void writeAppearance(const std::string& style, const std::string& defaultColor) {
    Json json = Json::object();
    json["version"] = 1;
    json["style"] = style;
    json["themeMode"] = "light";
    json["defaultColor"] = defaultColor;
    std::ofstream(dataDir() / "appearance.json") << json.dump();
  }

  // The stored metadata row of a note (colour and pin), or none.
  std::optional<std::pair<std::string, bool>> metadataRow(const std::string& noteId) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT color, pinned FROM note_metadata WHERE note_id = ?", -1, &query, nullptr);
    sqlite3_bind_text(query, 1, noteId.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::pair<std::string, bool>> row;
    if (sqlite3_step(query) == SQLITE_ROW) {
      row.emplace(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), sqlite3_column_int(query, 1) != 0);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return row;
  }

  // Opens the memo window of `noteId` as the Manager does; answers its id.
  WindowId open(const std::string& noteId) {
    runGlibUntilComplete(service.open(noteId), 15s);
    for (const auto& window : windows.listWindows()) {
      if (window.argument == "memo:" + noteId) return window.id;
    }
    ADD_FAILURE() << "no window for " << noteId;
    return -1;
  }
  // Opens it and waits for its editor.
  WindowId openEditor(const std::string& noteId) {
    const WindowId id = open(noteId);
    EXPECT_TRUE(pumpUntil([&] { return view(id).visiblePage() == "editor"; }, 10s))
        << view(id).visiblePage() << ": " << state(id).errorText().value_or("");
    EXPECT_TRUE(pumpUntil([&] { return xid(id) && testing::isViewable(xid(id)); }));
    // A move before the window has taken in its own map would be read as placement.
    EXPECT_TRUE(pumpUntil([&] { return state(id).placed(); }));
    return id;
  }

  Engine& engine(WindowId id) { return *windows.engine(id); }
  MemoWindow& view(WindowId id) { return engine(id).get<MemoWindow>(); }
  MemoWindowState& state(WindowId id) { return view(id).state(); }
  app::NoteEditorState& editor(WindowId id) { return *view(id).editor(); }
  unsigned long xid(WindowId id) { return testing::xidOf(engine(id).window()); }
  bool visible(WindowId id) { return engine(id).window().get_visible(); }
  // Asks the window manager to activate the window; the loop keeps running,
  // since taking the focus needs the window's own answer.
  bool activate(WindowId id) {
    const unsigned long window = xid(id);
    return testing::xdotool("windowactivate " + std::to_string(window)) &&
           pumpUntil([&] { return testing::activeWindow() == window; });
  }

  Json request(WindowId id, const std::string& method, Json argument = nullptr) {
    return runGlibUntilComplete(windows.request(id, method, std::move(argument)), 15s);
  }

  // What the Manager was told, leaving out the status questions every load and focus asks.
  std::vector<Received> told(std::optional<WindowId> to = std::nullopt) const {
    std::vector<Received> out;
    for (const Received& r : received) {
      if (r.method == "currentSyncAttemptStatus") continue;
      if (to && r.window != *to) continue;
      out.push_back(r);
    }
    return out;
  }

  app::NoteEditorCard& card(WindowId id) { return dynamic_cast<app::NoteEditorCard&>(*view(id).editorForm()); }
  // The text of the card's status line, as shown.
  std::string statusText(WindowId id) {
    std::string text;
    std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget) {
      if (!text.empty()) return;
      if (auto* line = dynamic_cast<MemoStatusLine*>(&widget); line && line->get_mapped()) {
        text = line->label().get_text();
        return;
      }
      if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
        gtk_container_forall(
            container->gobj(),
            +[](GtkWidget* child, gpointer data) {
              (*static_cast<std::function<void(Gtk::Widget&)>*>(data))(*Glib::wrap(child));
            },
            &visit);
      }
    };
    visit(*view(id).editorForm());
    return text;
  }

  // The body as the field shows it.
  static std::string bodyText(app::NoteEditorState& editor) { return text::toUtf8(editor.body().text()); }
  static void replaceBody(app::NoteEditorState& editor, const std::string& text) {
    const std::u16string units = text::toUtf16(text);
    editor.body().setValue({units, app::TextSelection::collapsed(static_cast<std::ptrdiff_t>(units.size()))});
  }

  // ---- The window's bounds as the X server, the window manager and the geometry file see them
  static platform::Rect workArea() {
    const auto found = platform::GdkDisplayQuery().displays();
    return found.empty() ? platform::Rect{} : platform::visibleRect(found.front());
  }
  static std::string describeRect(const std::optional<platform::Rect>& r) {
    if (!r) return "none";
    return std::to_string(int(r->x)) + "," + std::to_string(int(r->y)) + " " + std::to_string(int(r->width)) +
           "x" + std::to_string(int(r->height));
  }
  WindowController& controller(WindowId id) { return engine(id).get<WindowController>(); }
  std::optional<platform::Rect> onScreen(WindowId id) { return testing::xdotoolGeometry(xid(id)); }
  std::string hints(WindowId id) { return testing::xprop(xid(id), "WM_NORMAL_HINTS"); }
  bool maximumIs(WindowId id, int width, int height) {
    return hints(id).find("maximum size: " + std::to_string(width) + " by " + std::to_string(height)) !=
           std::string::npos;
  }
  const MemoGeometryStore& geometry(WindowId id) { return *engine(id).get<app::AppInstance>().memoGeometryStore; }
  std::optional<platform::Rect> inFile(WindowId id) {
    const auto placement = geometry(id).readPlacementNow();
    return placement ? std::optional(placement->bounds) : std::nullopt;
  }

  // As a user's drag would: through the window manager.
  bool moveByWindowManager(WindowId id, int x, int y) {
    return testing::xdotool("windowmove " + std::to_string(xid(id)) + " " + std::to_string(x) + " " +
                            std::to_string(y)) &&
           pumpUntil([&] { return controller(id).bounds().origin() == platform::Point{double(x), double(y)}; });
  }
  bool sizeByWindowManager(WindowId id, int width, int height) {
    return testing::xdotool("windowsize " + std::to_string(xid(id)) + " " + std::to_string(width) + " " +
                            std::to_string(height)) &&
           pumpUntil([&] { return controller(id).bounds().size() == platform::Size{double(width), double(height)}; });
  }

  // A memo the user has moved to `x`, `y`, once the debounced save has read it.
  WindowId openMovedTo(const std::string& noteId, int x, int y) {
    storeNote(noteId, "Sized", paragraphs({"Body"}));
    const WindowId id = openEditor(noteId);
    EXPECT_TRUE(moveByWindowManager(id, x, y));
    EXPECT_TRUE(pumpUntil([&] { return state(id).lastBounds() && state(id).lastBounds()->x == x; }));
    EXPECT_TRUE(pumpUntil([&] { return inFile(id) && inFile(id)->x == x; }));
    return id;
  }

  // Keeps a picture of the window when CORVADEL_MEMO_WINDOW_SHOTS names a folder.
  void shoot(WindowId id, const std::string& name) {
    const char* folder = std::getenv("CORVADEL_MEMO_WINDOW_SHOTS");
    if (!folder || !*folder) return;
    testing::pumpFor(300ms);
    testing::saveArtifact(testing::captureWindow(engine(id).window()), folder, name);
  }

  testing::TempDir temp;
  testing::ScopedEnv dataDirVariable{app::kDataDirVariable, (temp.path() / "data").string()};
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& e) { return entry(e); }};
  app::DesktopMemoWindowService service{windows};
  bool ignorePin = false;
  // Given: the faults of the window controllers of memo windows opened from now on.
  MemoWindowFaults faults;
  // What the Manager stand-in answers a request of that name; true otherwise.
  std::map<std::string, Json> managerAnswers;
  bool noDisplays = false;
  // Given: the displays every memo window opened from now on finds.
  std::optional<std::vector<platform::DisplayInfo>> displays;
  // Given: the geometry timers of every memo window opened from now on.
  std::optional<MemoWindowTimings> timings;
  Json managerStatus = "healthy";
  std::vector<Received> received;
  WindowId manager = -1;
};

}  // namespace corvadel::memo::memo_window_testing
