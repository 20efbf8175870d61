/*
 * Drives real GTK file choosers on an X11 display. Each test starts a dialog with ask(), looks up
 * the window that GTK shows, sends it keys and pumps the main loop until keep() has stored the
 * answer. The fixture supplies the visible parent window, the executor on which the dialogs
 * resume, and a temporary directory for the paths.
 */
#include "platform/file_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/glib_executor.h"
#include "testing/gtk/file_chooser_typing.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::platform {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
namespace fs = std::filesystem;

class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    // The chosen files stay out of the user's recently used list.
    Gtk::Settings::get_default()->property_gtk_recent_files_enabled() = false;
    parentWindow = std::make_unique<Gtk::Window>();
    Gtk::Window& parent = *parentWindow;
    parent.set_title("File dialog parent");
    parent.set_default_size(400, 300);
    parent.show();
    // Showing a window takes effect only after the X server has handled it, so the loop runs until
    // the parent is really viewable.
    ASSERT_TRUE(pumpUntil([&] { return testing::isViewable(testing::xidOf(parent)); }));
  }
  std::vector<std::string> filterNames(Gtk::Window& window) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(window.gobj()));
    for (GSList* item = filters; item; item = item->next) {
      names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    }
    // The caller owns the list but not the filters in it, so only the list is freed, and only
    // after the names are copied.
    g_slist_free(filters);
    return names;
  }
  // Starts `dialog` and keeps its answer.
  void ask(Task<std::optional<fs::path>> dialog) {
    // A test may ask more than once; a flag left true by an earlier dialog would end the next wait
    // at once.
    answered = false;
    spawn(executor, keep(this, std::move(dialog)));
  }
  // A static coroutine that takes the task by value keeps it in its own frame, so the task
  // outlives the call to ask(). The flag is set after the answer, so whoever sees it true can read
  // the answer.
  static Task<void> keep(FileDialogsTest* test, Task<std::optional<fs::path>> task) {
    test->answer = co_await std::move(task);
    test->answered = true;
  }

  testing::TempDir temp;
  // Declared before `dialogs`, which keeps a reference to it.
  GlibExecutor executor;
  GtkFileDialogs dialogs{executor};
  std::unique_ptr<Gtk::Window> parentWindow;
  bool answered = false;
  std::optional<fs::path> answer;
};

TEST_F(FileDialogsTest, OpenAnswersTheTypedPathOrNothing) {
  const fs::path file = temp.path() / "backup_0001.db";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // dialog opens.
  std::ofstream(file) << "x";
  struct Case {
    std::string name;
    std::string keys;
    std::optional<fs::path> expected;
  };
  // Empty keys stand for pressing Escape. That case runs second, so a path left in `answer` by the
  // first would fail the comparison with nothing.
  const std::vector<Case> cases = {{"a typed path", file.string(), file}, {"Escape", "", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ask(dialogs.openFile(parentWindow.get(), {"Choose recovery backup", {{"Corvadel SQLite backup", {"db"}}}}));
    Gtk::Window* window = testing::shownFileChooser();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->get_transient_for(), parentWindow.get());
    EXPECT_EQ(window->get_title(), "Choose recovery backup");
    EXPECT_EQ(filterNames(*window), std::vector<std::string>{"Corvadel SQLite backup"});
    // Nothing waits in a nested loop: the main loop keeps running meanwhile.
    EXPECT_FALSE(answered);
    if (c.keys.empty()) {
      ASSERT_TRUE(testing::pressKeysIn(*window, "Escape"));
    } else {
      ASSERT_TRUE(testing::typePathAndReturn(*window, c.keys));
    }
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_EQ(answer, c.expected);
    // The old chooser must be gone before the next round looks for a shown one.
    EXPECT_TRUE(pumpUntil([&] { return testing::visibleWindowsNamed("GtkFileChooserDialog").empty(); }));
  }
}

TEST_F(FileDialogsTest, SaveStartsWithTheSuggestedNameAndAnswersTheLocation) {
  ask(dialogs.saveFile(parentWindow.get(), {"Export backup", "Corvadel-backup.db", {{"Corvadel SQLite backup", {"db"}}}}));
  Gtk::Window* window = testing::shownFileChooser();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_transient_for(), parentWindow.get());
  char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(window->gobj()));
  ASSERT_TRUE(name);
  EXPECT_STREQ(name, "Corvadel-backup.db");
  g_free(name);
  // The request above leaves out its fourth field, so confirmOverwrite keeps its default of true.
  ASSERT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(window->gobj())));

  const fs::path target = temp.path() / "exported.db";
  // The test does not create this file, so there is nothing to confirm overwriting.
  ASSERT_TRUE(testing::typePathAndReturn(*window, target, true));
  ASSERT_TRUE(pumpUntil([&] { return answered; }));
  EXPECT_EQ(answer, target);
}

}  // namespace
}  // namespace corvadel::platform
