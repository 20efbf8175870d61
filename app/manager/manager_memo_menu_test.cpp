/*
 * Checks the menu on two levels: its entry list as plain data, and the real popovers of a shell on
 * an X display. The model tests turn the result of managerMenuChildren into strings with outline()
 * and compare it per section and per purge time. The on-screen tests build a MemoMenuShellHost,
 * click with xdotool at screen positions, pump the main loop until the menu appears or goes, and
 * read the reported actions from the host's log. The model tests and the trash test use a fixed
 * time, so their countdowns don't depend on when they run.
 */
#include "app/manager/manager_memo_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/manager/manager_shell.h"
#include "app/manager/manager_widgets.h"
#include "app/theme/bundled_fonts.h"
#include "platform/glib_executor.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
using corvadel::testing::xdotool;
using ::testing::ElementsAre;
using Kind = ManagerMenuEntry::Kind;

const auto kFolder = corvadel::testing::artefactFolder("note-actions");
constexpr std::int64_t kHour = 3'600'000'000LL;
// The current time as these tests see it, in microseconds; purge times are set as offsets from it.
constexpr std::int64_t kNow = 1'740'823'200'000'000LL;

// The menu as one line per entry: rows by action (disabled ones "-x", with
// their trail after "="), "|" for dividers, "swatches", "header:<text>" and
// the submenu with its rows in brackets.
std::vector<std::string> outline(const std::vector<ManagerMenuEntry>& entries) {
  std::vector<std::string> lines;
  for (const ManagerMenuEntry& e : entries) {
    switch (e.kind) {
      case Kind::header:
        lines.push_back("header:" + e.label);
        break;
      case Kind::divider:
        lines.push_back("|");
        break;
      case Kind::swatches:
        lines.push_back("swatches:" + e.current);
        break;
      case Kind::submenu: {
        std::string line = e.action + "[";
        // A space follows each child, the last one too, which is why the expected text ends in
        // "export:markdown ]".
        for (const std::string& child : outline(e.children)) line += child + " ";
        lines.push_back(line + "]");
        break;
      }
      case Kind::row:
        // An exclamation mark at the end tells a danger row. A purge row with 36 hours to go reads
        // "-purge=in 2 days!", and one that is due reads "purge!".
        lines.push_back((e.enabled ? "" : "-") + e.action + (e.trail.empty() ? "" : "=" + e.trail) +
                        (e.danger ? "!" : ""));
        break;
    }
  }
  return lines;
}

// Has no board, tags or purge time, so the labels row shows no trail and trash offers no purge row
// unless a test adds them.
ManagerMemo memo(std::string title = "Groceries") {
  ManagerMemo m;
  m.id = "m1";
  m.title = std::move(title);
  m.color = theme::NoteColor::sage;
  return m;
}

TEST(ManagerMemoMenuModel, EachSectionGetsItsEntries) {
  const std::string share = "copy-export[copy:plain copy:markdown | export:plain export:markdown ]";
  const std::vector<std::string> common = {"swatches:sage", "|", "open=Enter", "labels", "|", share, "print", "|"};
  // Puts the title in front of the part that the sections outside trash share here, and the
  // section's own rows behind it.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = {"header:Groceries"};
    all.insert(all.end(), common.begin(), common.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(outline(managerMenuChildren(memo(), ManagerSection::allNotes, kNow)), with({"archive", "trash=Del!"}));
  EXPECT_EQ(outline(managerMenuChildren(memo(), ManagerSection::archive, kNow)), with({"restore", "trash=Del!"}));
  EXPECT_EQ(outline(managerMenuChildren(memo(), ManagerSection::reminders, kNow)), with({"trash=Del!"}));
  EXPECT_EQ(outline(managerMenuChildren(memo(), ManagerSection::attachments, kNow)), with({"trash=Del!"}));

  const std::vector<std::string> trash = {"header:Groceries · in Trash", "restore", "|", share, "print", "|"};
  EXPECT_EQ(outline(managerMenuChildren(memo(), ManagerSection::trash, kNow)), trash);
  ManagerMemo purgeable = memo();
  // Exactly now is the first moment at which purging is offered: the countdown is empty, so the
  // row has neither "-" nor a trail.
  purgeable.purgeAt = kNow;
  std::vector<std::string> withPurge = trash;
  withPurge.push_back("purge!");
  EXPECT_EQ(outline(managerMenuChildren(purgeable, ManagerSection::trash, kNow)), withPurge);
  EXPECT_EQ(outline(managerMenuChildren(memo("   "), ManagerSection::allNotes, kNow))[0], "header:Untitled note");
}

TEST(ManagerMemoMenuModel, PurgeCountdownTrailsAndHeader) {
  struct Case {
    std::int64_t ahead;
    std::string trail;
  };
  // Whole hours are rounded up to days: 25 give (25 + 23) / 24 = 2, 24 give 47 / 24 = 1, shown as
  // "tomorrow", and 72 give 95 / 24 = 3. Zero and negative offsets mean the time has come and give
  // no text.
  for (const Case& c : {Case{20 * kHour, "tomorrow"}, Case{36 * kHour, "in 2 days"}, Case{72 * kHour, "in 3 days"},
                        Case{kHour / 2, "in 0 days"}, Case{0, ""}, Case{-kHour, ""}, Case{24 * kHour, "tomorrow"},
                        Case{24 * kHour + kHour, "in 2 days"}}) {
    EXPECT_EQ(purgeCountdown(kNow + c.ahead, kNow), c.trail) << c.ahead / kHour << " h";
    ManagerMemo m = memo();
    m.purgeAt = kNow + c.ahead;
    // The purge row is the last one added in trash, so back() picks it. Its enabled state must
    // agree with an empty countdown.
    const ManagerMenuEntry purge = managerMenuChildren(m, ManagerSection::trash, kNow).back();
    EXPECT_EQ(purge.action, "purge");
    EXPECT_EQ(purge.enabled, c.trail.empty());
  }

  ManagerMemo m = memo();
  m.board = "Work";
  m.tags = {"ideas", "later"};
  EXPECT_EQ(labelsTrail(m), "Work · #ideas");
  m.board.reset();
  EXPECT_EQ(labelsTrail(m), "#ideas");
  m.tags = {};
  EXPECT_EQ(labelsTrail(m), "");
  m.board = "Work";
  EXPECT_EQ(labelsTrail(m), "Work");

  EXPECT_EQ(menuHeaderText("straße"), "STRASSE");
  EXPECT_EQ(menuHeaderText("Ünïcode · in Trash"), "ÜNÏCODE · IN TRASH");
  EXPECT_EQ(swatchLabel("butter"), "Butter paper");
  // The spaces around the title and the characters "_", "<" and ">" come through unchanged: a
  // title isn't trimmed for the tooltip, though one of blanks alone becomes "Untitled note".
  EXPECT_EQ(memoActionsTooltip(memo("  A_<b>  ")), "Actions for   A_<b>  ");
  EXPECT_EQ(memoActionsTooltip(memo(" ")), "Actions for Untitled note");
}

// ---- On screen: the shell's cards with their menus

struct MemoMenuShellHost {
  MemoMenuShellHost()
      : ready_((corvadel::testing::ensureGtk(), theme::registerBundledFonts(), true)),
        tokens(theme::memoTokensSoftLight()),
        executor(g_main_context_default()),
        shell(tokens, 1.0, executor) {
    // The "&" and "_" would change the text on screen if a label took the title as markup or as a
    // mnemonic.
    ManagerMemo first = memo("Groceries & _milk_");
    first.color = theme::NoteColor::butter;
    ManagerMemo second = memo("Trip plans");
    second.id = "m2";
    second.board = "Work";
    second.tags = {"ideas", "later"};
    p.memos = {first, second};
    p.counts.allNotes = 2;
    p.searchController = Gtk::EntryBuffer::create();
    // Writes action and id as one string, such as "archive m2", so a test can compare the whole
    // sequence of reports in order.
    p.onAction = [this](const std::string& id, const std::string& action) { log.push_back(action + " " + id); };
    shell.update(p);
    window.set_default_size(1100, 640);
    window.move(40, 30);
    window.add(shell);
    shell.show();
    window.show();
    // xdotool clicks through the X server, so the window must be viewable there and not just shown
    // in GTK, or the first click could miss it.
    EXPECT_TRUE(pumpUntil([&] { return window.get_mapped() && corvadel::testing::isViewable(corvadel::testing::xidOf(window)); }));
    EXPECT_TRUE(pumpUntil([&] { return find("memo-card-m1") != nullptr; }));
    pumpFor(200ms);
  }
  // The shell is a member of its own, so it is taken out of the window before the members are
  // destroyed.
  ~MemoMenuShellHost() { window.remove(); }

  Gtk::Widget* find(const std::string& name) { return corvadel::testing::findMappedWidget(window, name); }
  Gtk::Widget& part(const std::string& name) {
    Gtk::Widget* w = find(name);
    EXPECT_NE(w, nullptr) << name;
    // A failed EXPECT lets the test go on, so the throw is needed to keep the null pointer from
    // being dereferenced.
    if (!w) throw std::runtime_error("no " + name);
    return *w;
  }
  // A real click of `button` at that place on the screen.
  void clickAt(corvadel::testing::ScreenPoint at, int button) {
    EXPECT_TRUE(xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y)));
    pumpFor(60ms);
    EXPECT_TRUE(xdotool("click " + std::to_string(button)));
    pumpFor(250ms);
  }
  bool menuOpen() { return find("card-menu") != nullptr; }

  // Declared first because members are initialised in this order: its initialiser starts GTK and
  // registers the fonts before the window and the shell are made. Tokens and executor stand before
  // the shell, which is built from them, and so are destroyed after it.
  bool ready_;
  theme::MemoTokens tokens;
  platform::GlibExecutor executor;
  Gtk::Window window;
  ManagerShell shell;
  ManagerShellParams p;
  std::vector<std::string> log;
};

TEST(ManagerMemoMenuOnScreen, ASecondaryClickOpensTheMenuAtThePointerAndASwatchReports) {
  MemoMenuShellHost host;
  Gtk::Widget& card = host.part("memo-card-m1");
  const corvadel::testing::ScreenPoint at = corvadel::testing::screenPointOf(card, 60, 90);
  host.clickAt(at, 3);
  ASSERT_TRUE(pumpUntil([&] { return host.menuOpen(); }));
  auto* popover = dynamic_cast<Gtk::Popover*>(&host.part("card-menu"));
  ASSERT_NE(popover, nullptr);
  Gdk::Rectangle pointing;
  popover->get_pointing_to(pointing);
  EXPECT_EQ(popover->get_relative_to(), &card);
  // onPress turns the screen position back into the card's coordinates, so the spot clicked must
  // come back to within 2 px.
  EXPECT_NEAR(pointing.get_x(), 60, 2);
  EXPECT_NEAR(pointing.get_y(), 90, 2);
  // 248 wide: the content, 6 of inset each side and the 1 px border.
  EXPECT_EQ(host.part("card-menu-content").get_allocated_width() + 2 * 6 + 2, kMemoMenuWidth);
  // What the user reads: the header upper-cased as typed, the rows and their trails.
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(host.part("card-menu-header")).get_text(), "GROCERIES & _MILK_");
  EXPECT_TRUE(host.find("card-menu-archive"));
  EXPECT_TRUE(host.find("card-menu-trash"));
  EXPECT_FALSE(host.find("card-menu-restore"));
  EXPECT_TRUE(dynamic_cast<Gtk::ToggleButton&>(host.part("card-menu-color-butter")).get_active());
  EXPECT_FALSE(dynamic_cast<Gtk::ToggleButton&>(host.part("card-menu-color-sage")).get_active());
  EXPECT_EQ(host.part("card-menu-color-sage").get_tooltip_text(), "Sage paper");
  corvadel::testing::saveArtifact(corvadel::testing::captureWindow(host.window), kFolder, "memo-menu-open");

  host.clickAt(corvadel::testing::centreOf(host.part("card-menu-color-sage")), 1);
  EXPECT_FALSE(host.menuOpen()) << "the swatch closes the menu";
  EXPECT_THAT(host.log, ElementsAre("color:sage m1"));

  // The selected swatch reports too, from the actions button's menu.
  host.clickAt(corvadel::testing::centreOf(host.part("memo-actions-m1")), 1);
  ASSERT_TRUE(pumpUntil([&] { return host.menuOpen(); }));
  EXPECT_EQ(host.part("memo-actions-m1").get_tooltip_text(), "Actions for Groceries & _milk_");
  host.clickAt(corvadel::testing::centreOf(host.part("card-menu-color-butter")), 1);
  EXPECT_FALSE(host.menuOpen());
  EXPECT_THAT(host.log, ElementsAre("color:sage m1", "color:butter m1"));

  // A row closes the menu before reporting; the labels trail shows board and first tag.
  host.clickAt(corvadel::testing::screenPointOf(host.part("memo-card-m2"), 60, 90), 3);
  ASSERT_TRUE(pumpUntil([&] { return host.menuOpen(); }));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(host.part("card-menu-trail-labels")).get_text(), "Work · #ideas");
  host.clickAt(corvadel::testing::centreOf(host.part("card-menu-archive")), 1);
  EXPECT_FALSE(host.menuOpen());
  EXPECT_THAT(host.log, ElementsAre("color:sage m1", "color:butter m1", "archive m2"));
}

TEST(ManagerMemoMenuOnScreen, WhileAnActionRunsTheButtonIsInsensitiveAndRightClicksOpenNothing) {
  MemoMenuShellHost host;
  host.p.actionsEnabled = false;
  host.shell.update(host.p);
  pumpFor(100ms);
  EXPECT_FALSE(host.part("memo-actions-m1").get_sensitive());
  // While disabled, onPress consumes the secondary click and returns before opening, and the
  // insensitive button below gives no click either.
  host.clickAt(corvadel::testing::screenPointOf(host.part("memo-card-m1"), 60, 90), 3);
  EXPECT_FALSE(host.menuOpen());
  host.clickAt(corvadel::testing::centreOf(host.part("memo-actions-m1")), 1);
  EXPECT_FALSE(host.menuOpen());
  EXPECT_TRUE(host.log.empty());

  host.p.actionsEnabled = true;
  host.shell.update(host.p);
  pumpFor(100ms);
  EXPECT_TRUE(host.part("memo-actions-m1").get_sensitive());
  host.clickAt(corvadel::testing::screenPointOf(host.part("memo-card-m1"), 60, 90), 3);
  EXPECT_TRUE(pumpUntil([&] { return host.menuOpen(); }));

  // The submenu reports through the main menu's owner and closes both.
  host.clickAt(corvadel::testing::centreOf(host.part("card-menu-copy-export")), 1);
  ASSERT_TRUE(pumpUntil([&] { return host.find("card-menu-submenu") != nullptr; }));
  host.clickAt(corvadel::testing::centreOf(host.part("card-menu-copy:markdown")), 1);
  // close() hides the submenu and the main popover together, whichever of them the row was in.
  EXPECT_FALSE(host.menuOpen());
  EXPECT_FALSE(host.find("card-menu-submenu"));
  EXPECT_THAT(host.log, ElementsAre("copy:markdown m1"));
}

TEST(ManagerMemoMenuOnScreen, TrashRowsShowTheCountdownInTheListLayout) {
  MemoMenuShellHost host;
  // The menu reads the time through the pointer set below, so the clock must stay alive while
  // menus are opened.
  ManualClock clock(kNow);
  host.p.section = ManagerSection::trash;
  host.p.layout = ManagerLayout::list;
  // 36 hours ahead give "in 2 days" and a disabled row; the second memo is due at the clock's
  // time, so its row is enabled.
  host.p.memos[0].purgeAt = kNow + 36 * kHour;
  host.p.memos[1].purgeAt = kNow;
  host.p.menuClock = &clock;
  host.shell.update(host.p);
  pumpFor(200ms);
  host.clickAt(corvadel::testing::screenPointOf(host.part("memo-row-m1"), 80, 20), 3);
  ASSERT_TRUE(pumpUntil([&] { return host.menuOpen(); }));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(host.part("card-menu-header")).get_text(), "GROCERIES & _MILK_ · IN TRASH");
  EXPECT_FALSE(host.part("card-menu-purge").get_sensitive());
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(host.part("card-menu-trail-purge")).get_text(), "in 2 days");
  EXPECT_FALSE(host.find("card-menu-color-sage"));
  EXPECT_FALSE(host.find("card-menu-trash"));
  corvadel::testing::saveArtifact(corvadel::testing::captureWindow(host.window), kFolder, "memo-menu-trash");
  // Closes the first menu, so that the next click goes to the other memo's button and not to the
  // open popover.
  EXPECT_TRUE(xdotool("key Escape"));
  pumpFor(200ms);
  host.clickAt(corvadel::testing::centreOf(host.part("memo-actions-m2")), 1);
  ASSERT_TRUE(pumpUntil([&] { return host.menuOpen(); }));
  EXPECT_TRUE(host.part("card-menu-purge").get_sensitive());
  host.clickAt(corvadel::testing::centreOf(host.part("card-menu-purge")), 1);
  EXPECT_THAT(host.log, ElementsAre("purge m2"));
}

}  // namespace
}  // namespace corvadel::manager
