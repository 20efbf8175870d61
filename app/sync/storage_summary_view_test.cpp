/*
 * Puts the view in a real window and checks what is on screen while the summary is pending, after
 * it arrives and after it fails. Most tests hold the summary back through PendingCalls and release
 * it by index, so the loading state can be observed for as long as needed. The last one reads a
 * real database through the store worker.
 */
#include "app/sync/storage_summary_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/theme/memo_app_theme.h"
#include "app/theme/theme_css.h"
#include "core/store/local_repository.h"
#include "core/store/local_worker.h"
#include "platform/glib_executor.h"
#include "testing/gtk/pending_calls.h"
#include "testing/gtk/view_window.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::app {
namespace {

using testing::pumpUntil;
using testing::widgetNamed;

class StorageSummaryViewTest : public ::testing::Test {
 protected:
  void open(Task<LocalStorageSummary> summary) {
    view = std::make_unique<StorageSummaryView>(executor, std::move(summary));
    screen.hold(*view);
    ASSERT_TRUE(screen.showAndWait());
  }
  // A missing widget and a hidden one both count as not shown.
  bool shown(const std::string& name) {
    Gtk::Widget* widget = widgetNamed(*view, name);
    return widget && testing::shownOnScreen(*widget);
  }
  std::string text() { return testing::labelTextOf(*view, "storage-summary-text"); }
  void shoot(const std::string& name) {
    EXPECT_TRUE(screen.shoot(corvadel::testing::buildTree(), name)) << name;
  }

  platform::GlibExecutor executor;
  testing::PendingCalls<LocalStorageSummary> summaries{executor};
  // Destroyed in reverse: the view first, then its window, then the calls.
  testing::ViewWindow screen{560, 240, theme::themeCss(theme::MemoAppTheme::softLight(), 1.0)};
  std::unique_ptr<StorageSummaryView> view;
};

TEST_F(StorageSummaryViewTest, ProgressThenTheThreeLines) {
  open(summaries.call());
  EXPECT_EQ(view->get_name(), "storage-summary");
  EXPECT_TRUE(shown("storage-summary-progress"));
  EXPECT_FALSE(shown("storage-summary-text"));
  shoot("storage-summary-loading");

  // The expected text follows from these numbers: 5 + 2 + 1 gives 8 notes, 2,621,440 / 1,048,576
  // gives 2.5 MB, and 98,304 / 1,024 gives 96.0 KB. Zero pending changes selects the "Everything
  // is uploaded." line.
  summaries.complete(0, LocalStorageSummary{.activeNotes = 5,
                                            .archivedNotes = 2,
                                            .trashedNotes = 1,
                                            .attachmentCount = 3,
                                            .attachmentBytes = 2'621'440,
                                            .taskCount = 4,
                                            .pendingChanges = 0,
                                            .databaseBytes = 98'304});
  // The completion reaches the view through the main loop, so the loop has to be pumped before the
  // label can change.
  ASSERT_TRUE(pumpUntil([&] { return shown("storage-summary-text"); }));
  EXPECT_FALSE(shown("storage-summary-progress"));
  EXPECT_EQ(text(),
            "8 notes (5 active, 2 archived, 1 in Trash) \u00B7 4 tasks\n"
            "3 attached files, 2.5 MB \u00B7 database 96.0 KB\n"
            "Everything is uploaded.");
  shoot("storage-summary-loaded");
}

TEST_F(StorageSummaryViewTest, AFailureShowsTheFixedText) {
  open(summaries.call());
  summaries.fail(0, std::make_exception_ptr(std::runtime_error("disk I/O error")));
  ASSERT_TRUE(pumpUntil([&] { return shown("storage-summary-text"); }));
  // The exception's own message does not reach the user.
  EXPECT_EQ(text(), "Storage details are unavailable right now.");
  EXPECT_FALSE(shown("storage-summary-progress"));
  shoot("storage-summary-failed");
}

TEST_F(StorageSummaryViewTest, ShowsWhatTheStoreWorkerReads) {
  testing::TempDir data;
  const std::string path = (data.path() / "notes.db").string();
  // Saved before the worker is asked, so the summary has one note to count and one change waiting
  // to upload.
  LocalNoteRepository::open(path).save(LocalNote(
      "n1", "First", NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun("one")})})));
  LocalNoteWorker worker(path, executor);
  open(worker.storageSummary());
  ASSERT_TRUE(pumpUntil([&] { return shown("storage-summary-text"); }));
  // Only the first line is compared in full, because the database size on the second depends on
  // the file SQLite writes.
  EXPECT_EQ(text().substr(0, text().find('\n')),
            "1 notes (1 active, 0 archived, 0 in Trash) \u00B7 0 tasks");
  EXPECT_NE(text().find("1 changes waiting to upload."), std::string::npos) << text();
}

}  // namespace
}  // namespace corvadel::app
