/*
 * Drives the buttons in a real window, with actions whose results the tests release by hand
 * through PendingCalls. That makes the busy period last as long as a test needs, so the disabled
 * buttons, the cleared result and the refusal of a second action can all be observed. Further
 * tests cover wrapping in a narrow window and a result that arrives after the view is destroyed.
 */
#include "app/sync/sync_backup_actions.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/theme/memo_app_theme.h"
#include "app/theme/theme_css.h"
#include "core/support/errors.h"
#include "platform/glib_executor.h"
#include "testing/gtk/pending_calls.h"
#include "testing/gtk/view_window.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::app {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
using testing::widgetNamed;
using Result = std::optional<std::string>;

const char* const kButtons[] = {"sync-now", "back-up-notes", "export-backup", "restore-notes"};

class SyncBackupActionsTest : public ::testing::Test {
 protected:
  // Each action adds a pending call to its own list, so a list's count tells how often that
  // button's action has started. The lambdas capture the fixture, which outlives the view.
  SyncBackupActionsOptions allActions() {
    return {.onSyncNow = [this] { return syncs.call(); },
            .onBackUp = [this] { return backups.call(); },
            .onExportBackup = [this] { return exports.call(); },
            .onRestore = [this] { return restores.call(); }};
  }
  void open(SyncBackupActionsOptions options) {
    view = std::make_unique<SyncBackupActions>(executor, std::move(options));
    screen.hold(*view);
    ASSERT_TRUE(screen.showAndWait());
  }
  Gtk::Widget* named(const std::string& name) { return widgetNamed(*view, name); }
  // False for a button that is absent, hidden or disabled; tests that must tell these apart look
  // up the widget themselves.
  bool sensitive(const std::string& name) {
    Gtk::Widget* widget = named(name);
    return widget && testing::shownOnScreen(*widget) && widget->is_sensitive();
  }
  // The marker stands for a hidden label, so it cannot be confused with a label shown with empty
  // text.
  std::string result() {
    auto* label = dynamic_cast<Gtk::Label*>(named("settings-action-result"));
    return label && testing::shownOnScreen(*label) ? std::string(label->get_text()) : "<none>";
  }
  void shoot(const std::string& name) {
    EXPECT_TRUE(screen.shoot(corvadel::testing::buildTree(), name)) << name;
  }

  platform::GlibExecutor executor;
  testing::PendingCalls<Result> syncs{executor};
  testing::PendingCalls<Result> backups{executor};
  testing::PendingCalls<Result> exports{executor};
  testing::PendingCalls<Result> restores{executor};
  // Destroyed in reverse: the view first, then its window, then the calls.
  testing::ViewWindow screen{640, 320, theme::themeCss(theme::MemoAppTheme::softLight(), 1.0)};
  std::unique_ptr<SyncBackupActions> view;
};

// A missing sync action leaves out its button altogether, while any other missing action keeps its
// button visible but disabled.
TEST_F(SyncBackupActionsTest, SyncNowOnlyWhenGivenAndAbsentActionsAreOff) {
  SyncBackupActionsOptions options = allActions();
  options.onSyncNow = nullptr;
  options.onRestore = nullptr;
  open(std::move(options));

  EXPECT_EQ(view->get_name(), "sync-backup-actions");
  EXPECT_EQ(named("sync-now"), nullptr);
  EXPECT_TRUE(sensitive("back-up-notes"));
  EXPECT_TRUE(sensitive("export-backup"));
  ASSERT_NE(named("restore-notes"), nullptr);
  EXPECT_TRUE(testing::shownOnScreen(*named("restore-notes")));
  EXPECT_FALSE(named("restore-notes")->is_sensitive());
  EXPECT_EQ(result(), "<none>");
  shoot("sync-backup-actions-without-sync");
}

TEST_F(SyncBackupActionsTest, OneActionAtATimeAndTheLastResultReplacesTheOneBefore) {
  open(allActions());
  for (const char* button : kButtons) EXPECT_TRUE(sensitive(button)) << button;
  shoot("sync-backup-actions-idle");

  testing::clickWithPointer(*named("back-up-notes"));
  // The count reaching one shows that the action has started, and so that busy_ is already set
  // when the sensitivity is checked.
  ASSERT_TRUE(pumpUntil([&] { return backups.count() == 1; }));
  for (const char* button : kButtons) EXPECT_FALSE(sensitive(button)) << button;
  // Clicked anyway (the signal reaches an insensitive button only this way): nothing starts.
  dynamic_cast<Gtk::Button*>(named("restore-notes"))->clicked();
  // Gives a wrongly started action time to show up before its count is checked.
  testing::pumpFor(50ms);
  EXPECT_EQ(restores.count(), 0u);
  shoot("sync-backup-actions-backing-up");

  backups.complete(0, Result("Backup saved: /data/backups/backup_0001.db"));
  ASSERT_TRUE(pumpUntil([&] { return result() == "Backup saved: /data/backups/backup_0001.db"; }));
  for (const char* button : kButtons) EXPECT_TRUE(sensitive(button)) << button;
  shoot("sync-backup-actions-backed-up");

  // A failure takes the place of the earlier result.
  testing::clickWithPointer(*named("sync-now"));
  ASSERT_TRUE(pumpUntil([&] { return syncs.count() == 1; }));
  EXPECT_EQ(result(), "<none>") << "a running action clears the last result";
  syncs.fail(0, std::make_exception_ptr(StateError("Sign in before syncing")));
  ASSERT_TRUE(pumpUntil([&] { return result() != "<none>"; }));
  // The view adds the fixed lead-in, and the printed form of a StateError adds "Bad state: "
  // before its message.
  EXPECT_EQ(result(), "That did not work: Bad state: Sign in before syncing");
  shoot("sync-backup-actions-failed");

  // Nothing to show is nothing shown.
  testing::clickWithPointer(*named("export-backup"));
  ASSERT_TRUE(pumpUntil([&] { return exports.count() == 1; }));
  exports.complete(0, std::nullopt);
  // With no result text to wait for, the button becoming sensitive again is the sign that the run
  // has ended.
  ASSERT_TRUE(pumpUntil([&] { return sensitive("export-backup"); }));
  EXPECT_EQ(result(), "<none>");
}

// At 640 pixels all four buttons share one row, which is also the most the flow box allows per
// line; at 260 the last one has to move to a lower row.
TEST_F(SyncBackupActionsTest, ButtonsWrapWhenNarrow) {
  open(allActions());
  const int wideRow = named("sync-now")->get_allocation().get_y();
  EXPECT_EQ(named("restore-notes")->get_allocation().get_y(), wideRow);
  screen.window().resize(260, 320);
  // The resize takes effect only as the loop runs, so the new positions are polled for.
  EXPECT_TRUE(pumpUntil([&] {
    return named("restore-notes")->get_allocation().get_y() > named("sync-now")->get_allocation().get_y();
  }));
  shoot("sync-backup-actions-narrow");
}

TEST_F(SyncBackupActionsTest, AResultAfterTheViewIsGoneTouchesNothing) {
  open(allActions());
  dynamic_cast<Gtk::Button*>(named("restore-notes"))->clicked();
  ASSERT_TRUE(pumpUntil([&] { return restores.count() == 1; }));
  // The window lets go of the view before it is destroyed, while its action is still pending.
  screen.release();
  view.reset();
  restores.complete(0, Result("Restore complete: 1 added, 0 copies, 0 unchanged."));
  // The late completion has to end the waiting task without reaching the destroyed view; a task
  // that never ended would make this wait fail.
  EXPECT_TRUE(pumpUntil([&] { return !restores.anyTaskAlive(); }));
}

}  // namespace
}  // namespace corvadel::app
