/*
 * Tests the status line at three levels: the pure presentation as a table, the live widget in a
 * mapped window with real clicks, and its destruction under different owners. The widget tests
 * need GTK initialised before any widget is built and the main loop pumped before results are
 * read. The lifetime tests swap GLib's default log handler for one that records complaints,
 * because a wrong teardown order shows up as a logged warning rather than as a failed call.
 */
#include "app/memo/memo_status_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::memo {
namespace {

using theme::Color;

TEST(MemoStatusPresentation, IconTextColoursFillAndTappability) {
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  // An ink passed as the caller's colour lets the rows show where it is used, in the base
  // statuses, and where it is ignored, in the warning and error ones.
  const Color ink = t.swatch(theme::NoteColor::butter).ink;
  auto dim = [](Color c) {
    c.alpha = 0.6;
    return c;
  };
  // Does nothing when called; the presentation depends only on whether a tap is present.
  auto tap = [] {};
  struct Case {
    const char* label;
    MemoStatusLineParams params;
    MemoStatusPresentation expected;
  };
  // The parameters are filled by position: status, detail, tooltip, inactive, colour, tap.
  // Reordering the fields of the struct would change what these rows mean.
  const Case cases[] = {
      {"conflict with a detail is still tappable on the error fill",
       {MemoStatus::conflict, "Also edited elsewhere \u00B7 Review", std::nullopt, false, ink, tap},
       {"emblem-important-symbolic", "Also edited elsewhere \u00B7 Review", t.status.error, t.status.errorFill, true}},
      {"savedSynced with a tap is not tappable",
       {MemoStatus::savedSynced, std::nullopt, std::nullopt, false, std::nullopt, tap},
       {"emblem-ok-symbolic", "Saved \u00B7 synced", t.colors.text, std::nullopt, false}},
      {"an inactive syncError keeps the full fill behind a dimmed text",
       {MemoStatus::syncError, std::nullopt, std::nullopt, true, ink, tap},
       {"dialog-warning-symbolic", "Sync error", dim(t.status.error), t.status.errorFill, true}},
      {"syncError without a tap is not tappable",
       {MemoStatus::syncError, std::nullopt, std::nullopt, false, std::nullopt, nullptr},
       {"dialog-warning-symbolic", "Sync error", t.status.error, t.status.errorFill, false}},
      {"an inactive savedOnDevice is the base colour at 0.6",
       {MemoStatus::savedOnDevice, std::nullopt, std::nullopt, true, ink, tap},
       {"computer-symbolic", "Saved on this device", dim(ink), std::nullopt, false}},
      {"saving ends in one ellipsis character",
       {MemoStatus::saving, std::nullopt, std::nullopt, false, ink, nullptr},
       {"emblem-synchronizing-symbolic", "Saving\u2026", ink, std::nullopt, false}},
      {"waiting to sync",
       {MemoStatus::waitingToSync, std::nullopt, std::nullopt, false, std::nullopt, nullptr},
       {"send-to-symbolic", "Waiting to sync", t.colors.text, std::nullopt, false}},
      {"offline is a warning on the warning fill",
       {MemoStatus::offlineSavedOnDevice, std::nullopt, std::nullopt, false, ink, tap},
       {"network-offline-symbolic", "Offline \u00B7 saved on this device", t.status.warning, t.status.warningFill,
        true}},
  };
  for (const Case& c : cases) {
    const MemoStatusPresentation p = memoStatusPresentation(c.params, t);
    EXPECT_EQ(p, c.expected) << c.label << ": got " << p.iconName << " '" << p.text << "' " << p.color.css()
                             << " fill " << (p.fill ? p.fill->css() : "none") << " tappable " << p.tappable;
  }
  EXPECT_EQ(memoStatusText(MemoStatus::saving), "Saving\u2026");
}

class MemoStatusLineTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so this one must stay above the widgets: its
  // constructor readies GTK before the window, box and line exist. Destruction runs the other way,
  // so the line leaves a box that is still whole.
  struct GtkReady {
    GtkReady() { corvadel::testing::ensureGtk(); }
  } ready;
  void SetUp() override {
    window.set_default_size(360, 60);
    window.add(box);
    box.pack_start(line, Gtk::PACK_SHRINK);
    window.show_all();
    // The cursor checks need the line's GDK window and the clicks need a window the X server
    // shows, so being mapped on the GTK side alone is not enough.
    ASSERT_TRUE(corvadel::testing::pumpUntil([&] {
      return line.get_mapped() && corvadel::testing::isViewable(corvadel::testing::xidOf(window));
    }));
    corvadel::testing::pumpFor(std::chrono::milliseconds(200));
  }
  Gtk::Window window;
  Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL};
  MemoStatusLine line{theme::memoTokensSoftLight(), 1.0};
};

TEST_F(MemoStatusLineTest, OnlyATappableStatusIsAButtonWithAHandCursor) {
  int taps = 0;
  // The same line goes from a tappable status to a plain one, so the second half also checks that
  // role, cursor and tooltip are taken back.
  line.update({MemoStatus::conflict, std::nullopt, "Edited 2 min ago", false, std::nullopt, [&] { ++taps; }});
  EXPECT_EQ(line.get_accessible()->get_role(), Atk::ROLE_PUSH_BUTTON);
  EXPECT_TRUE(line.get_window()->get_cursor());
  EXPECT_EQ(line.get_tooltip_text(), "Edited 2 min ago");
  EXPECT_EQ(line.label().get_text(), "Conflict");
  ASSERT_TRUE(corvadel::testing::clickWidget(line));
  EXPECT_TRUE(corvadel::testing::pumpUntil([&] { return taps == 1; }));

  // A tap is still passed here, so an unchanged count shows that the status refused it, not that
  // there was nothing to call.
  line.update({MemoStatus::savedSynced, std::nullopt, std::nullopt, false, std::nullopt, [&] { ++taps; }});
  EXPECT_NE(line.get_accessible()->get_role(), Atk::ROLE_PUSH_BUTTON);
  EXPECT_FALSE(line.get_window()->get_cursor());
  EXPECT_FALSE(line.get_has_tooltip());
  EXPECT_EQ(line.label().get_text(), "Saved \u00B7 synced");
  ASSERT_TRUE(corvadel::testing::clickWidget(line));
  // A tap that must not happen cannot be waited for, so the loop runs for a fixed time before the
  // count is read.
  corvadel::testing::pumpFor(std::chrono::milliseconds(150));
  EXPECT_EQ(taps, 1) << "a status that needs nothing takes no tap";
}

// Counts the warnings and criticals GLib and GTK log while it lives.
class LoggedComplaints {
 public:
  LoggedComplaints() {
    // GLib returns the handler it replaces, which is kept for forwarding and for the destructor to
    // put back.
    previous_ = g_log_set_default_handler(
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
          auto* self = static_cast<LoggedComplaints*>(data);
          // The level is a set of bits that may carry flags besides the severity, so it is masked
          // rather than compared.
          if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
            self->messages.push_back(std::string(domain ? domain : "") + ": " + message);
          }
          // Passes each message on, so it still appears in the test output.
          self->previous_(domain, level, message, nullptr);
        },
        this);
  }
  ~LoggedComplaints() { g_log_set_default_handler(previous_, nullptr); }
  // GLib holds a pointer to this very object, and a copy would restore the handler a second time.
  LoggedComplaints(const LoggedComplaints&) = delete;
  LoggedComplaints& operator=(const LoggedComplaints&) = delete;

  std::vector<std::string> messages;

 private:
  GLogFunc previous_ = nullptr;
};

// Whoever owns the line, and whichever of it and its parent goes first, the
// line leaves without a complaint from the toolkit.
TEST(MemoStatusLineLifetime, GoesQuietlyWhoeverOwnsIt) {
  corvadel::testing::ensureGtk();
  // The cases capture this by reference, so it has to outlive the loop that runs them.
  const theme::MemoTokens tokens = theme::memoTokensSoftLight();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"managed, its window destroyed",
       [&] {
         auto window = std::make_unique<Gtk::Window>();
         auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
         box->pack_start(*Gtk::manage(new MemoStatusLine(tokens, 1.0)), Gtk::PACK_SHRINK);
         window->add(*box);
         window->show_all();
         corvadel::testing::pumpFor(std::chrono::milliseconds(50));
         // The managed box and line belong to their containers, so destroying the window takes
         // them along.
         window.reset();
       }},
      {"managed, taken out of its box",
       [&] {
         Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL);
         MemoStatusLineParams conflict;
         conflict.status = MemoStatus::conflict;
         auto* line = Gtk::manage(new MemoStatusLine(tokens, 1.0, conflict));
         box.pack_start(*line, Gtk::PACK_SHRINK);
         // The box held the line, so the pointer must not be used after this call.
         box.remove(*line);
         EXPECT_TRUE(box.get_children().empty());
       }},
      {"owned, its window destroyed first",
       [&] {
         auto line = std::make_unique<MemoStatusLine>(tokens, 1.0);
         auto window = std::make_unique<Gtk::Window>();
         window->add(*line);
         window->show_all();
         corvadel::testing::pumpFor(std::chrono::milliseconds(50));
         // The unique_ptr still holds the C++ object once the window is gone, so the line's
         // destructor runs on a box that the toolkit has already destroyed.
         window.reset();
         line.reset();
       }},
      {"owned, leaving a parent that stays",
       [&] {
         Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL);
         auto line = std::make_unique<MemoStatusLine>(tokens, 1.0);
         box.pack_start(*line, Gtk::PACK_SHRINK);
         // The opposite order: the line is deleted while its parent lives, and the parent must
         // then list no child.
         line.reset();
         EXPECT_TRUE(box.get_children().empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case keeps one case's messages out of the next. The widgets are
    // locals of the case, so they are gone by the time the messages are checked, and complaints
    // from their destructors count too.
    LoggedComplaints complaints;
    c.run();
    EXPECT_EQ(complaints.messages, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace corvadel::memo
