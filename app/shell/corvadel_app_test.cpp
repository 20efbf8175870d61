/*
 * Drives the Corvadel shell's root object, CorvadelApp, inside real GTK windows and checks how
 * appearance choices are shown, saved, announced and reread. A window opened with a memo argument
 * is a plain recorder unless memoRoots gives it a root of its own; other arguments get a Manager
 * root. PlannedStore sits between the roots and the file, so a test can hold or fail a load or
 * save and look at the state in between. Changes enter through onAppearanceChanged, reach the
 * file, and then arrive at recordRequest, which notes the file text at that moment. Plans and
 * flags must be set before the window or change they concern.
 */
#include "app/shell/corvadel_app.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <deque>
#include <fstream>

#include "app/shell/data_directory.h"
#include "app/shell/window_roles.h"
#include "core/support/errors.h"
#include "core/support/json.h"
#include "platform/completion.h"
#include "platform/glib_executor.h"
#include "platform/multi_window.h"
#include "testing/core/files.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/settings_portal.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Completion;
using platform::Engine;
using platform::WindowId;
using settings::AppearancePreferences;
using settings::ThemeChoice;
using testing::pumpUntil;
using theme::Brightness;
using theme::MemoStyle;

// What the test wants of the next save and of the loads.
struct StorePlan {
  // When set, a load stops here after reading the file, until the test completes it. It must be in
  // place before the window opens, since the root loads at start.
  std::optional<Completion<>> loadGate;
  // Counts loads on entry, while loadsDone counts those past the gate. A load whose read throws
  // raises the first and leaves the second alone.
  int loadsStarted = 0;
  int loadsDone = 0;
  // One scripted save: an optional gate to wait on, then an optional failure. The default does
  // neither, so a save without a plan goes straight to the file.
  struct Save {
    std::optional<Completion<>> gate;
    bool fail = false;
  };
  std::deque<Save> saves;
  int savesStarted = 0;
  // Records that reached the file, in the order they were written; a failed save leaves no entry.
  std::vector<AppearancePreferences> saved;
};

// The real file store, with loads that can be held after reading and saves
// that can be held or failed, one plan per save in order.
class PlannedStore final : public settings::AppearanceStore {
 public:
  PlannedStore(fs::path file, Executor& executor, StorePlan& plan) : file_(std::move(file), executor), plan_(plan) {}

  // The gate sits behind the read, so a held load later answers with what the file contained when
  // it was read, even if a save has replaced it since. An exception from the read skips both the
  // gate and loadsDone.
  Task<AppearancePreferences> load() override {
    ++plan_.loadsStarted;
    AppearancePreferences read = co_await file_.load();
    if (plan_.loadGate) co_await *plan_.loadGate;
    ++plan_.loadsDone;
    co_return read;
  }

  // Takes its step off the queue before the first wait, so a save that started meanwhile would get
  // the next step and not this one again. A planned failure throws before the file is touched,
  // which leaves the previous content in place.
  Task<void> save(AppearancePreferences preferences) override {
    ++plan_.savesStarted;
    StorePlan::Save step;
    if (!plan_.saves.empty()) {
      step = std::move(plan_.saves.front());
      plan_.saves.pop_front();
    }
    if (step.gate) co_await *step.gate;
    if (step.fail) throw std::runtime_error("disk full");
    co_await file_.save(preferences);
    plan_.saved.push_back(preferences);
  }

 private:
  settings::FileAppearanceStore file_;
  StorePlan& plan_;
};

// One message received by a memo window, paired with the file text at its arrival. That pairing
// lets a test prove the save came before the message.
struct Told {
  WindowId window;
  std::string file;
  friend bool operator==(const Told&, const Told&) = default;
};

class CorvadelAppTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureGtk(); }

  fs::path appearanceFile() const { return temp.path() / "data" / "appearance.json"; }
  static std::string fileText(const AppearancePreferences& p) { return writeCompact(p.toJson()); }

  // Stand-in memo windows record what arrives, with the file as it is then.
  static Task<Json> recordRequest(CorvadelAppTest* self, WindowId id, std::string method) {
    // The window, id and method are parameters of a static coroutine, so its frame holds them
    // itself and does not depend on the handler lambda's captures. The message is recorded before
    // the refusal below, so a failing window still shows up in told.
    self->told.push_back({id, testing::readAll(self->appearanceFile())});
    self->methods.push_back(method);
    if (self->failing.count(id)) throw StateError("memo refuses");
    co_return true;
  }

  // Runs once for each new engine and decides by its argument what the window contains. An engine
  // with neither root nor handler is possible: "memo:silent" while memoRoots is false.
  Task<void> start(Engine& engine) {
    if (!isMemoArgument(engine.argument())) {
      CorvadelAppParameters parameters;
      auto factory = [this](fs::path file, Executor& executor) {
        return std::make_unique<PlannedStore>(std::move(file), executor, plan);
      };
      engine.provide<CorvadelApp>(std::make_unique<CorvadelApp>(engine, parameters, factory));
    } else {
      if (memoRoots) {
        CorvadelAppParameters parameters;
        parameters.isManager = false;
        // Drops the five characters of "memo:", so "memo:n1" gives the note id "n1".
        parameters.noteId = engine.argument().substr(5);
        auto factory = [this](fs::path file, Executor& executor) {
          return std::make_unique<PlannedStore>(std::move(file), executor, memoPlan);
        };
        engine.provide<CorvadelApp>(std::make_unique<CorvadelApp>(engine, parameters, factory));
      }
      if (engine.argument() != "memo:silent") {
        const WindowId id = engine.id();
        // This handler records and does nothing else. A memo root therefore keeps its old settings
        // after a message until the test calls reloadAppearance itself.
        engine.setRequestHandler([this, id](std::string method, Json) { return recordRequest(this, id, method); });
      }
    }
    co_return;
  }

  // Returns once start has run for the engine, so a root can be fetched at that point, but its
  // start-up load may still be under way.
  WindowId open(const std::string& argument) {
    const WindowId id = windows.createWindow(argument);
    EXPECT_TRUE(pumpUntil([&] { return windows.engine(id)->started(); }));
    return id;
  }
  // Valid for windows that were given a root: the Manager kind, and memo windows opened while
  // memoRoots was true.
  CorvadelApp& root(WindowId id) { return windows.engine(id)->get<CorvadelApp>(); }
  // Starts a change without waiting for it.
  void change(WindowId manager, const AppearancePreferences& next) {
    spawn(executor, root(manager).managerHome()->onAppearanceChanged(next));
  }
  // Comes back after the save and the messages to the memo windows, so told and the file can be
  // checked directly afterwards.
  void changeAndWait(WindowId manager, const AppearancePreferences& next) {
    runGlibUntilComplete(root(manager).managerHome()->onAppearanceChanged(next));
  }
  // A memo window whose root has read the file at start.
  WindowId openMemoRoot(const std::string& argument) {
    // Counts from the current value, so several memo roots can be opened in one test. memoRoots
    // must already be true and no load gate may be pending, or the wait runs out.
    const int before = memoPlan.loadsDone;
    const WindowId id = open(argument);
    EXPECT_TRUE(pumpUntil([&] { return memoPlan.loadsDone == before + 1; }));
    return id;
  }
  // The Manager with its start-up load done.
  WindowId openManager() {
    const WindowId id = open("");
    // Expects the count to be exactly 1, so a second Manager in the same test needs a fresh plan
    // first. A file whose read throws never gets here; such tests use open instead.
    EXPECT_TRUE(pumpUntil([&] { return plan.loadsDone == 1; }));
    return id;
  }

  // Declared first because dataDir is built from its path. Members are destroyed in reverse, so
  // the windows go before the executor and before the plans their stores refer to.
  testing::TempDir temp;
  testing::ScopedEnv dataDir{kDataDirVariable, (temp.path() / "data").string()};
  StorePlan plan;
  // The memo windows' roots, when they have one; their loads count here.
  StorePlan memoPlan;
  bool memoRoots = false;
  std::vector<Told> told;
  std::vector<std::string> methods;
  // Memo windows whose handler throws after recording the message.
  std::set<WindowId> failing;
  platform::GlibExecutor executor;
  platform::MultiWindowService windows{executor, [this](Engine& engine) { return start(engine); }};
};

// Differs from the defaults in the mode alone, so a brightness change can have no other cause.
const AppearancePreferences kDark = AppearancePreferences().copyWith({.themeMode = ThemeChoice::dark});
// Names the light mode outright, which keeps the expected brightness independent of the desktop.
const AppearancePreferences kSignature =
    AppearancePreferences().copyWith({.style = MemoStyle::signature, .themeMode = ThemeChoice::light});

// Holds the first save while a second change arrives. The second must show in the window
// immediately, yet neither be written nor announced until the first has been saved and told to
// both memo windows.
TEST_F(CorvadelAppTest, ChangesAreSavedInOrderAndTellEveryMemoWindowAfterTheirOwnSave) {
  const WindowId manager = openManager();
  const WindowId first = open("memo:a");
  const WindowId silent = open("memo:silent");  // no handler: skipped
  const WindowId second = open("memo:b");
  open("another manager");  // not a memo window: never told
  Completion<> holdA(executor);
  // The queued copy shares its state with holdA, so completing holdA later releases the save. The
  // second save finds the queue empty and runs unhindered.
  plan.saves.push_back({holdA, false});

  change(manager, kDark);
  ASSERT_TRUE(pumpUntil([&] { return plan.savesStarted == 1; }));
  // Shown at once, before its save.
  EXPECT_EQ(root(manager).preferences().value(), kDark);
  EXPECT_EQ(root(manager).appearance().brightness, Brightness::dark);
  change(manager, kSignature);
  EXPECT_TRUE(pumpUntil([&] { return root(manager).preferences().value() == kSignature; }));
  testing::pumpFor(50ms);
  // B waits for A's save.
  EXPECT_EQ(plan.savesStarted, 1);
  EXPECT_TRUE(told.empty());
  holdA.setValue({});

  ASSERT_TRUE(pumpUntil([&] { return told.size() == 4; }));
  testing::pumpFor(50ms);
  EXPECT_EQ(plan.saved, (std::vector{kDark, kSignature}));
  // Both kDark entries carry the kDark text, so the second save had not yet replaced the file when
  // the last memo window heard of the first.
  EXPECT_EQ(told, (std::vector<Told>{{first, fileText(kDark)},
                                     {second, fileText(kDark)},
                                     {first, fileText(kSignature)},
                                     {second, fileText(kSignature)}}));
  EXPECT_EQ(methods, std::vector<std::string>(4, "appearanceChanged"));
  EXPECT_EQ(testing::readAll(appearanceFile()), fileText(kSignature));
  EXPECT_EQ(root(manager).appearanceError().value(), std::nullopt);
  (void)silent;
}

// With no file present the Manager holds the defaults, so choosing the defaults again is an equal
// change. The extra pumping gives a late save or message time to show up.
TEST_F(CorvadelAppTest, AnEqualChangeWritesNothingAndTellsNobody) {
  const WindowId manager = openManager();
  open("memo:a");
  int notified = 0;
  root(manager).preferences().signalChanged().connect([&] { ++notified; });
  changeAndWait(manager, AppearancePreferences::defaults());
  testing::pumpFor(50ms);
  EXPECT_EQ(plan.savesStarted, 0);
  EXPECT_FALSE(fs::exists(appearanceFile()));
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(notified, 0);
}

TEST_F(CorvadelAppTest, StartsWithTheFileAndKeepsAChangeMadeWhileItIsRead) {
  fs::create_directories(appearanceFile().parent_path());
  testing::writeAll(appearanceFile(), fileText(kSignature));
  // Without a change the file's record replaces the defaults.
  const WindowId plain = openManager();
  EXPECT_EQ(root(plain).preferences().value(), kSignature);
  EXPECT_EQ(root(plain).appearance().style, MemoStyle::signature);

  // Assigning in place keeps the address that the earlier Manager's store refers to, and sets the
  // counters back to zero for the next one.
  plan = StorePlan{};
  plan.loadGate.emplace(executor);
  const WindowId manager = open("");
  ASSERT_TRUE(pumpUntil([&] { return plan.loadsStarted == 1; }));
  // The choice is made and saved while the load cannot answer yet. When the gate opens, the load's
  // result must not overwrite the newer choice.
  changeAndWait(manager, kDark);
  plan.loadGate->setValue({});
  ASSERT_TRUE(pumpUntil([&] { return plan.loadsDone == 1; }));
  testing::pumpFor(50ms);
  EXPECT_EQ(root(manager).preferences().value(), kDark);
  EXPECT_EQ(testing::readAll(appearanceFile()), fileText(kDark));
}

// Owns the task in its own frame and sets the flag after it ends normally; an exception leaves the
// flag false. The caller's flag must outlive the task.
Task<void> markWhenDone(Task<void> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

TEST_F(CorvadelAppTest, AMemoWindowCanWaitForTheStartUpReadHoweverItEnds) {
  memoRoots = true;
  fs::create_directories(appearanceFile().parent_path());
  testing::writeAll(appearanceFile(),
                    fileText(AppearancePreferences().copyWith({.defaultColor = theme::NoteColor::sky})));
  memoPlan.loadGate.emplace(executor);
  const WindowId held = open("memo:held");
  ASSERT_TRUE(pumpUntil([&] { return memoPlan.loadsStarted == 1; }));
  const MemoWindowParameters& page = *root(held).memoWindow();
  bool read = false;
  spawn(executor, markWhenDone(page.startupAppearanceRead(), &read));
  // Pumping long enough for an ungated load to finish shows that the wait really hangs on the
  // gate. Until then the page answers with the default colour, butter.
  testing::pumpFor(100ms);
  EXPECT_FALSE(read);
  EXPECT_EQ(page.defaultColorName(), "butter");
  memoPlan.loadGate->setValue({});
  ASSERT_TRUE(pumpUntil([&] { return read; }));
  EXPECT_EQ(page.defaultColorName(), "sky");
  // Once read, the wait is over at once.
  runGlibUntilComplete(page.startupAppearanceRead());

  // Removes the gate so that the next window's load runs through without help.
  memoPlan.loadGate.reset();
  // A lone 0xff byte is not valid UTF-8, so the read itself fails. The escaped quote after it ends
  // the hex escape.
  testing::writeAll(appearanceFile(), "{\"version\":1,\"style\":\"\xff\"}");
  const WindowId failing = open("memo:failing");
  // Waiting must end normally although the load failed; the failure is found in appearanceError,
  // and the colour stays at its default.
  runGlibUntilComplete(root(failing).memoWindow()->startupAppearanceRead());
  EXPECT_TRUE(root(failing).appearanceError().value().has_value());
  EXPECT_EQ(root(failing).memoWindow()->defaultColorName(), "butter");
}

TEST_F(CorvadelAppTest, AFailedSaveReportsOnlyWhileItsChoiceIsCurrent) {
  const WindowId manager = openManager();
  const WindowId memo = open("memo:a");

  // Current when it fails: reported, and nobody is told.
  plan.saves.push_back({std::nullopt, true});
  // The failure does not come out of the change itself: it becomes the error text, and the choice
  // stays on screen although no file was written.
  changeAndWait(manager, kDark);
  EXPECT_EQ(root(manager).appearanceError().value(), "Appearance choice could not be saved: disk full");
  EXPECT_EQ(root(manager).preferences().value(), kDark);
  EXPECT_TRUE(told.empty());
  EXPECT_FALSE(fs::exists(appearanceFile()));

  // Superseded when it fails: no text, and the newer change is written and told.
  Completion<> hold(executor);
  // Held as well as failing, so a newer change can be made before the failure happens.
  plan.saves.push_back({hold, true});
  change(manager, kSignature);
  // The count is 2 because the failed save above was counted on entry too.
  ASSERT_TRUE(pumpUntil([&] { return plan.savesStarted == 2; }));
  // The next change clears the old text at once.
  EXPECT_EQ(root(manager).appearanceError().value(), std::nullopt);
  const AppearancePreferences newer = kSignature.copyWith({.textScale = 1.2});
  change(manager, newer);
  hold.setValue({});
  ASSERT_TRUE(pumpUntil([&] { return told.size() == 1; }));
  testing::pumpFor(50ms);
  EXPECT_EQ(root(manager).appearanceError().value(), std::nullopt);
  // kDark and kSignature both failed, so the newest record is the sole one written, and the memo
  // window hears one message for three changes.
  EXPECT_EQ(plan.saved, std::vector{newer});
  EXPECT_EQ(told, (std::vector<Told>{{memo, fileText(newer)}}));
}

TEST_F(CorvadelAppTest, OneMemoWindowFailingDoesNotStopTheNext) {
  const WindowId manager = openManager();
  const WindowId first = open("memo:a");
  const WindowId second = open("memo:b");
  // The window that refuses is the first to be told, so the second entry in told proves that the
  // round went on. A refusal is not a failed save and leaves the Manager's error text empty.
  failing.insert(first);
  changeAndWait(manager, kDark);
  EXPECT_EQ(told, (std::vector<Told>{{first, fileText(kDark)}, {second, fileText(kDark)}}));
  EXPECT_EQ(root(manager).appearanceError().value(), std::nullopt);
}

TEST_F(CorvadelAppTest, AFileThatCannotBeReadIsReportedAndTheDefaultsStay) {
  fs::create_directories(appearanceFile().parent_path());
  testing::writeAll(appearanceFile(), "{\"version\":1,\"style\":\"\xff\"}");
  // Uses open because this load throws before loadsDone is raised; the error text is the sign that
  // it has ended.
  const WindowId manager = open("");
  ASSERT_TRUE(pumpUntil([&] { return root(manager).appearanceError().value().has_value(); }));
  const std::string error = root(manager).appearanceError().value().value_or("");
  // rfind with position 0 tests the start of the text. What follows the prefix comes from the
  // exception and is not pinned down.
  EXPECT_EQ(error.rfind("Appearance settings could not be loaded: ", 0), 0u) << error;
  EXPECT_EQ(root(manager).preferences().value(), AppearancePreferences::defaults());
  // A malformed file is no failure: the defaults, silently.
  testing::writeAll(appearanceFile(), "{");
  plan = StorePlan{};
  const WindowId next = openManager();
  EXPECT_EQ(root(next).appearanceError().value(), std::nullopt);
}

// Checks that each kind of window offers its own page parameters and null for the other kind, and
// that a memo page's values are looked up at the time of the call.
TEST_F(CorvadelAppTest, HandsOverWhatThePagesNeed) {
  memoRoots = true;
  const WindowId manager = openManager();
  const WindowId memo = openMemoRoot("memo:n1");
  const ManagerHomeParameters* home = root(manager).managerHome();
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(root(manager).memoWindow(), nullptr);
  EXPECT_TRUE(home->isManager);
  EXPECT_EQ(home->automaticSyncInterval, 60s);
  // Compares addresses: the page must watch the root's own live values, not copies that would go
  // stale.
  EXPECT_EQ(home->preferences, &root(manager).preferences());
  EXPECT_EQ(home->appearanceError, &root(manager).appearanceError());

  const MemoWindowParameters* page = root(memo).memoWindow();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(root(memo).managerHome(), nullptr);
  EXPECT_EQ(page->noteId, "n1");
  EXPECT_EQ(page->defaultColorName(), "butter");
  // The colour of the settings at the moment of the call.
  changeAndWait(manager, AppearancePreferences().copyWith({.defaultColor = theme::NoteColor::sky}));
  // The Manager's change is in the file by now, but this window has not reread it, so butter
  // remains until reloadAppearance.
  EXPECT_EQ(page->defaultColorName(), "butter");
  runGlibUntilComplete(page->reloadAppearance());
  EXPECT_EQ(page->defaultColorName(), "sky");
  EXPECT_EQ(std::string(icu::Locale::getDefault().getName()), "en_US");
  // Every page sits inside the editing preferences, which carry the window's settings.
  EXPECT_EQ(root(memo).page().get_parent(), &root(memo).editingPreferences());
  EXPECT_EQ(root(memo).editingPreferences().get_parent(), &windows.engine(memo)->view());
  const auto noLists = AppearancePreferences().copyWith({.continueLists = false});
  changeAndWait(manager, noLists);
  // Reads through the page widget, not through the root, which shows that the wrapper around the
  // page passes the new value down.
  EXPECT_FALSE(settings::EditingPreferences::read(root(manager).page()).continueLists());
  runGlibUntilComplete(page->reloadAppearance());
  EXPECT_FALSE(settings::EditingPreferences::read(root(memo).page()).continueLists());
  EXPECT_EQ(Glib::get_application_name(), "Corvadel Alpha");
}

// The colour a widget's style context gives it now.
std::string backgroundOf(Gtk::Widget& widget) {
  // GTK hands out a newly allocated colour and GDK a newly allocated string. The text is copied
  // into the result before both are freed.
  GdkRGBA* rgba = nullptr;
  auto* context = widget.get_style_context()->gobj();
  gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &rgba, nullptr);
  gchar* text = gdk_rgba_to_string(rgba);
  std::string out = text;
  g_free(text);
  gdk_rgba_free(rgba);
  return out;
}

// Each window has its own look: the Manager turns dark on its change, while the memo window stays
// light until its reload. The number of style sheets on the screen follows the number of different
// looks in use.
TEST_F(CorvadelAppTest, EachWindowKeepsItsLookUntilItRereadsTheFile) {
  memoRoots = true;
  const WindowId manager = openManager();
  const WindowId memo = openMemoRoot("memo:n1");
  Gtk::Label managerLabel("Manager");
  Gtk::Label memoLabel("Memo");
  for (auto [id, label] : {std::pair{manager, &managerLabel}, std::pair{memo, &memoLabel}}) {
    label->get_style_context()->add_class("memo-surface");
    label->set_size_request(320, 120);
    root(id).page().add(*label);
    label->show();
    runGlibUntilComplete(windows.show(id));
  }
  ASSERT_TRUE(pumpUntil([&] { return managerLabel.get_mapped() && memoLabel.get_mapped(); }));
  const std::string light = "rgb(251,247,240)";
  const std::string dark = "rgb(27,24,20)";
  EXPECT_EQ(backgroundOf(managerLabel), light);
  EXPECT_EQ(backgroundOf(memoLabel), light);
  GdkScreen* screen = gdk_screen_get_default();
  // Two windows with the same look share one sheet. The count rises to 2 while they differ and
  // falls back once the memo window has reloaded.
  EXPECT_EQ(theme::AppearanceSheet::countOn(screen), 1u);

  change(manager, kDark);
  ASSERT_TRUE(pumpUntil([&] { return root(manager).appearance().brightness == Brightness::dark; }));
  // The sheet switches at once; custom-drawn views ease over 150 ms.
  EXPECT_EQ(backgroundOf(managerLabel), dark);
  EXPECT_TRUE(root(manager).themeScope().animating());
  // Still between the two sets of tokens, since the easing has just begun; the comparison must
  // come before any longer pumping.
  EXPECT_NE(root(manager).themeScope().tokens(), theme::memoTokensSoftDark());
  ASSERT_TRUE(pumpUntil([&] { return told.size() == 1; }));
  EXPECT_EQ(backgroundOf(memoLabel), light);
  EXPECT_EQ(theme::AppearanceSheet::countOn(screen), 2u);
  ASSERT_TRUE(pumpUntil([&] { return !root(manager).themeScope().animating(); }, 2s));
  EXPECT_EQ(root(manager).themeScope().tokens(), theme::memoTokensSoftDark());
  EXPECT_EQ(theme::ThemeScope::memo(managerLabel), theme::memoTokensSoftDark());
  EXPECT_EQ(theme::ThemeScope::memo(memoLabel), theme::memoTokensSoftLight());

  runGlibUntilComplete(root(memo).memoWindow()->reloadAppearance());
  EXPECT_EQ(backgroundOf(memoLabel), dark);
  // The light sheet has no window left.
  EXPECT_EQ(theme::AppearanceSheet::countOn(screen), 1u);
  // Kept for a person to look at: both windows in the dark sheet.
  for (auto [id, name] : {std::pair{manager, "manager"}, std::pair{memo, "memo"}}) {
    // Gives the windows time to repaint before the picture is taken.
    testing::pumpFor(100ms);
    const std::string shot = corvadel::testing::buildTree().string() + "/root-appearance-" + name + ".png";
    testing::runCommand("import -window " + std::to_string(testing::xidOf(windows.engine(id)->window())) + " " +
                        shot);
  }
  // The labels live on the test's stack and the windows in the fixture, so the labels are taken
  // out of their pages before they are destroyed.
  root(manager).page().remove(managerLabel);
  root(memo).page().remove(memoLabel);
}

TEST_F(CorvadelAppTest, TextIsScaledByTheDesktopAndTheSettingAsOneFactor) {
  GtkSettings* settings = gtk_settings_get_default();
  // GtkSettings is shared by the whole process, so the old value is kept and put back at the end
  // for later tests.
  gint before = 0;
  g_object_get(settings, "gtk-xft-dpi", &before, nullptr);
  // The property counts 1024ths of a dot per inch: 1.25 * 96 * 1024 = 122880, which is 120 dpi and
  // a desktop factor of 1.25.
  g_object_set(settings, "gtk-xft-dpi", int(1.25 * 96 * 1024), nullptr);
  const WindowId manager = openManager();
  Gtk::Label body("Body text");
  body.get_style_context()->add_class("memo-text-body");
  root(manager).page().add(body);
  body.show();
  runGlibUntilComplete(windows.show(manager));
  EXPECT_DOUBLE_EQ(root(manager).themeScope().textScale(), 1.25);

  changeAndWait(manager, AppearancePreferences().copyWith({.textScale = 1.2}));
  // The desktop's 1.25 times the setting's 1.2 gives 1.5.
  EXPECT_DOUBLE_EQ(root(manager).themeScope().textScale(), 1.5);
  EXPECT_DOUBLE_EQ(root(manager).appearance().textScale, 1.5);
  // In logical pixels as the label lays its text out (GTK hands Pango points at the desktop's resolution).
  auto laidOutSize = [&] {
    // Absolute sizes are already in pixels; others are points and need the resolution. At 120 dpi,
    // 13.05 points become 13.05 * 120 / 72 = 21.75 pixels, the same as 14.5 * 1.5.
    PangoContext* context = body.get_pango_context()->gobj();
    const PangoFontDescription* font = pango_context_get_font_description(context);
    const double size = pango_font_description_get_size(font) / double(PANGO_SCALE);
    return pango_font_description_get_size_is_absolute(font) ? size
                                                            : size * pango_cairo_context_get_resolution(context) / 72;
  };
  EXPECT_TRUE(pumpUntil([&] { return std::abs(laidOutSize() - 14.5 * 1.5) < 0.01; })) << laidOutSize();
  // The desktop's factor alone follows its own changes.
  g_object_set(settings, "gtk-xft-dpi", -1, nullptr);
  // With -1 the desktop falls back to its default resolution, factor 1, which leaves the setting's
  // 1.2.
  EXPECT_DOUBLE_EQ(root(manager).themeScope().textScale(), 1.2);
  g_object_set(settings, "gtk-xft-dpi", before, nullptr);
  root(manager).page().remove(body);
}

TEST_F(CorvadelAppTest, SystemModeFollowsTheSettingsPortal) {
  test::SettingsPortal portal(1);
  // Runs before the Manager opens, so the first brightness already comes from the portal. In the
  // portal's terms 1 prefers dark, 2 prefers light and 0 has no preference, which ends up light
  // here.
  portal.start();
  const WindowId manager = openManager();
  ASSERT_TRUE(pumpUntil([&] { return root(manager).appearance().brightness == Brightness::dark; }));
  EXPECT_GE(portal.readCalls(), 1);
  EXPECT_EQ(root(manager).themeScope().theme().colorScheme.brightness, Brightness::dark);
  ASSERT_TRUE(pumpUntil([&] { return !root(manager).themeScope().animating(); }));
  EXPECT_EQ(root(manager).themeScope().tokens(), theme::memoTokensSoftDark());

  portal.setColorScheme(0);
  ASSERT_TRUE(pumpUntil([&] { return root(manager).appearance().brightness == Brightness::light; }));
  ASSERT_TRUE(pumpUntil([&] { return !root(manager).themeScope().animating(); }));
  EXPECT_EQ(root(manager).themeScope().tokens(), theme::memoTokensSoftLight());
  // A forced mode wins over the desktop.
  changeAndWait(manager, kDark);
  portal.setColorScheme(2);
  // Time for the portal's change to arrive; without it the check could pass before the signal was
  // seen.
  testing::pumpFor(100ms);
  EXPECT_EQ(root(manager).appearance().brightness, Brightness::dark);
}

TEST_F(CorvadelAppTest, WithoutAPortalGtkDecidesAndItsHighContrastThemesCount) {
  GtkSettings* settings = gtk_settings_get_default();
  const WindowId manager = openManager();
  EXPECT_EQ(root(manager).appearance().brightness, Brightness::light);
  // The checks follow without pumping, so the root has to react within the property change itself.
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(root(manager).appearance().brightness, Brightness::dark);
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_EQ(root(manager).appearance().brightness, Brightness::light);

  gchar* themeName = nullptr;
  g_object_get(settings, "gtk-theme-name", &themeName, nullptr);
  struct Case {
    const char* theme;
    bool highContrast;
  };
  // The lower-case name shows that the match respects case.
  for (const Case& c : {Case{"HighContrast", true}, Case{"HighContrastInverse", true}, Case{"Adwaita", false},
                        Case{"highcontrast", false}}) {
    SCOPED_TRACE(c.theme);
    g_object_set(settings, "gtk-theme-name", c.theme, nullptr);
    EXPECT_EQ(root(manager).appearance().highContrast, c.highContrast);
    // The surface colour proves that the flag reaches the theme: white with high contrast,
    // otherwise the usual light surface.
    EXPECT_EQ(root(manager).themeScope().theme().colorScheme.surface,
              c.highContrast ? theme::Color::hex(0xFFFFFF) : theme::Color::hex(0xFBF7F0));
  }
  // Restored before the last check, so the contrast found there comes from the setting and not
  // from the theme name.
  g_object_set(settings, "gtk-theme-name", themeName, nullptr);
  g_free(themeName);
  // The setting asks for contrast on its own.
  changeAndWait(manager, AppearancePreferences().copyWith({.highContrast = true}));
  EXPECT_TRUE(root(manager).appearance().highContrast);
}

}  // namespace
}  // namespace corvadel::app
