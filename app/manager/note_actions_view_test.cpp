// The note actions with the Manager's real dialogs on the test display: a
// confirmation closed by the window manager answers nothing, and the delete
// forever confirmation shows its error-coloured button.
#include <gtest/gtest.h>

#include "app/manager/manager_dialog_host.h"
#include "app/manager/production_home_state.h"
#include "app/theme/bundled_fonts.h"
#include "core/store/local_repository.h"
#include "platform/glib_executor.h"
#include "testing/app/manager_data_dir_env.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
namespace fs = std::filesystem;

const auto kFolder = corvadel::testing::artefactFolder("note-actions");

// The members build on one another in the order they are declared: the toolkit first, then the
// data folder and its environment, then the executor, the window and the dialogs, and the home
// state last. Moving a field changes when it is built and when it is destroyed.
struct NoteActionsWindowHost {
  // Seeds one note that is already in Trash, shows a window for the dialogs to attach to and runs
  // _start() to its end, so a test can read home->notes as soon as the host exists. The seeding
  // repository has a scope of its own and is gone before the home state starts.
  NoteActionsWindowHost()
      : ready((corvadel::testing::ensureGtk(), theme::registerBundledFonts(), true)),
        tokens(theme::memoTokensSoftLight()),
        executor(g_main_context_default()),
        files(executor),
        dialogs(anchor, executor, files) {
    fs::create_directories(dataDir);
    {
      LocalNoteRepository repository = LocalNoteRepository::open(dataDir / "notes.db");
      repository.save(testing_store::newNote("a", "Plan_<b>"));
      repository.setMetadata("a", {.status = LocalNoteStatus::trash});
    }
    // The dialogs are given a pointer to tokens, so that field must outlive them; being declared
    // earlier, it is destroyed later.
    dialogs.setTokens(&tokens, 1.0);
    anchor.set_size_request(400, 300);
    window.add(anchor);
    window.move(100, 80);
    window.show_all();
    EXPECT_TRUE(pumpUntil([&] { return window.get_mapped(); }));
    ProductionHomeServices services;
    services.executor = &executor;
    services.dialogs = &dialogs;
    home = std::make_unique<ProductionHomeState>(std::move(services));
    runGlibUntilComplete(home->_start());
  }
  // Ends the home state while the executor and dialogs it points to still exist, then takes the
  // anchor out of the window before either widget is destroyed.
  ~NoteActionsWindowHost() {
    home.reset();
    window.remove();
  }
  // Opens the database afresh, so the answer is what was stored and not what the home state holds
  // in memory.
  LocalNoteStatus storedStatus() {
    LocalNoteRepository repository = LocalNoteRepository::open(dataDir / "notes.db");
    return repository.listMetadata().at("a").status();
  }
  // Finds the confirmation by its widget name and takes the last match. A window of another type
  // ends the test with an exception instead of a null dereference.
  Gtk::Dialog& shownDialog() {
    EXPECT_TRUE(pumpUntil([] { return !corvadel::testing::visibleWindowsNamed("confirmation-dialog").empty(); }));
    auto* dialog = dynamic_cast<Gtk::Dialog*>(corvadel::testing::visibleWindowsNamed("confirmation-dialog").back());
    if (!dialog) throw std::runtime_error("no confirmation");
    return *dialog;
  }

  // The value itself means nothing. Being the first field, its initialiser sets up GTK and the
  // bundled fonts before a widget member is constructed.
  bool ready;
  corvadel::testing::TempDir temp;
  fs::path dataDir = temp.path() / "data";
  corvadel::testing::ManagerDataDirEnv env{dataDir};
  theme::MemoTokens tokens;
  platform::GlibExecutor executor;
  platform::GtkFileDialogs files;
  Gtk::Window window;
  Gtk::DrawingArea anchor;
  // Built from anchor, executor and files, so it has to stay below them.
  GtkManagerDialogHost dialogs;
  std::unique_ptr<ProductionHomeState> home;
};

TEST(NoteActionsOnScreen, ConfirmationsClosedByTheWindowManagerChangeNothing) {
  NoteActionsWindowHost host;
  {
    // The host leaves the note in Trash. It is made active here so that a close wrongly taken as a
    // yes would show as a changed status.
    LocalNoteRepository repository = LocalNoteRepository::open(host.dataDir / "notes.db");
    repository.setMetadata("a", {.status = LocalNoteStatus::active});
  }
  // _start() ran while the note was still in Trash, so the list is loaded again before the note is
  // taken from it.
  runGlibUntilComplete(host.home->_refresh());
  bool finished = false;
  // Everything is passed as a parameter and nothing is captured: parameters are copied into the
  // coroutine's frame, while captures would die with the temporary lambda at the end of this
  // statement.
  spawn(host.executor, [](ProductionHomeState& home, ManagerNote note, bool* done) -> Task<void> {
    co_await home._changeMetadata(note, "trash");
    *done = true;
  }(*host.home, host.home->notes.at(0), &finished));
  Gtk::Dialog& dialog = host.shownDialog();
  EXPECT_EQ(dialog.get_title(), "Move note to Trash?");
  // What the window manager's close button sends.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  // gdk_event_free() drops a reference to the event's window, so the event needs one of its own;
  // otherwise the dialog would lose a reference it still counts on.
  close->any.window = GDK_WINDOW(g_object_ref(dialog.get_window()->gobj()));
  gtk_main_do_event(close);
  gdk_event_free(close);
  // The checks below mean something only once _changeMetadata() has returned, so a timeout stops
  // the test here.
  ASSERT_TRUE(pumpUntil([&] { return finished; }));
  EXPECT_EQ(host.storedStatus(), LocalNoteStatus::active);
  EXPECT_TRUE(host.home->toasts.empty());
  EXPECT_EQ(host.home->noteActionMessage, std::nullopt);
  EXPECT_EQ(host.home->busyNoteId, std::nullopt);
}

TEST(NoteActionsOnScreen, DeleteForeverAsksWithAnErrorColouredButton) {
  NoteActionsWindowHost host;
  bool finished = false;
  spawn(host.executor, [](ProductionHomeState& home, ManagerNote note, bool* done) -> Task<void> {
    co_await home._deleteForever(note);
    *done = true;
  }(*host.home, host.home->notes.at(0), &finished));
  Gtk::Dialog& dialog = host.shownDialog();
  EXPECT_EQ(dialog.get_title(), "Delete “Plan_<b>” forever?");
  Gtk::Widget* confirm = corvadel::testing::findMappedWidget(dialog, "confirmation-confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(dynamic_cast<Gtk::Button*>(confirm)->get_label(), "Delete forever");
  pumpFor(300ms);
  const auto image = corvadel::testing::captureWindow(dialog);
  corvadel::testing::saveArtifact(image, kFolder, "delete-forever-confirmation");
  // Samples 4 pixels inside the left edge at half height, where the button's fill is expected and
  // not its label.
  const corvadel::testing::ScreenPoint at = corvadel::testing::windowPointOf(*confirm, 4, confirm->get_allocated_height() / 2.0);
  EXPECT_TRUE(corvadel::testing::near(corvadel::testing::pixelAt(image, at.x, at.y),
                                      {host.tokens.status.error.red, host.tokens.status.error.green,
                                       host.tokens.status.error.blue},
                                      12))
      << corvadel::testing::describe(corvadel::testing::pixelAt(image, at.x, at.y));
  dynamic_cast<Gtk::Button*>(confirm)->clicked();
  ASSERT_TRUE(pumpUntil([&] { return finished; }));
  // Not yet 30 days in Trash: the store refuses.
  EXPECT_EQ(host.home->noteActionMessage,
            "Memo was not deleted: A memo can be deleted forever after 30 days in Trash");
  EXPECT_EQ(host.storedStatus(), LocalNoteStatus::trash);
}

}  // namespace
}  // namespace corvadel::manager
