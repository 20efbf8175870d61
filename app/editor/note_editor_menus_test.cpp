/*
 * Checks the memo card's menus at two levels. The first tests call the free functions for popover
 * area, placement and menu rows with tables of cases. The others open a real editor on the test
 * display through MenuCardHost, drive it with button signals, keys and pointer clicks, and compare
 * what the host's callbacks recorded. The log of "room" and "closed" entries carries the main
 * rule: room that was asked for is given back once, in the right order. Much of the editor's work
 * is spawned or idle, so the tests pump the main loop until a condition holds before they look.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/editor/context_menu.h"
#include "app/editor/editor_popover.h"
#include "app/editor/note_editor.h"
#include "app/editor/note_editor_card.h"
#include "app/editor/note_editor_page.h"
#include "app/onboarding/welcome_document.h"
#include "app/theme/bundled_fonts.h"
#include "core/support/utf16.h"
#include "testing/app/note_editor_test_host.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"

namespace corvadel::app {
namespace {

namespace t = corvadel::testing;
using namespace std::chrono_literals;
using testing::NoteEditorTestHost;

// Set up during static initialisation, before any test runs; the captured pictures go here.
const std::filesystem::path kShots = t::artefactFolder("memo-menus");

// The smallest document with text: one paragraph block holding one run.
NoteDocument paragraph(const std::string& text) {
  return NoteDocument({NoteBlock("p0", NoteBlockKind::paragraph, {NoteRun(text)})});
}

// Marks the known welcome events one after another, each on the result of the last, which brings
// the checklist to its finished state.
NoteDocument completedWelcome() {
  NoteDocument document = onboarding::welcomeDocument();
  for (onboarding::WelcomeEvent event : onboarding::allWelcomeEvents()) {
    document = onboarding::markWelcomeEvent(document, event);
  }
  return document;
}

// ---- Pure decisions ---------------------------------------------------------------------

TEST(MemoPopoverArea, GrantsAndPlacementsNeverInvertTheirBounds) {
  // The same size as the overlay in the first rows, so the room lacking is easy to work out: 230
  // by 438 for an anchor at 230, 150.
  const platform::Size editor{240, 160};
  struct Case {
    const char* name;
    bool hostGivesRoom;
    std::optional<platform::Size> editorSize;
    platform::Size overlay;
    // The anchor is where the menu was asked for; the grant is what the host answers, on top of
    // the editor's size.
    platform::Point anchor;
    platform::Size grant;
    platform::Size area;
    PopoverPlacement placement;
  };
  // A placement is left, top, width and greatest height, with 4 px kept free at the edges. For the
  // grant of part the area is 240 + 100 by 160 + 200, so left is 340 - 232 - 4 = 104 and the
  // height 360 - 150 - 4 = 206. With no grant only 6 px would remain below the anchor, so the top
  // moves up to 160 - 4 - 40 = 116, which leaves a height of 40. At 6 × 20 the width drops to 0
  // and not below.
  const Case cases[] = {
      {"no room from the host: the overlay", false, editor, {240, 160}, {230, 150}, {}, {240, 160},
       {4, 116, 232, 40}},
      {"not laid out yet: the overlay", true, std::nullopt, {240, 160}, {230, 150}, {500, 500}, {240, 160},
       {4, 116, 232, 40}},
      {"a grant of nothing", true, editor, {240, 160}, {230, 150}, {0, 0}, {240, 160}, {4, 116, 232, 40}},
      {"a grant of part", true, editor, {240, 160}, {230, 150}, {100, 200}, {340, 360}, {104, 150, 232, 206}},
      {"a grant of all", true, editor, {240, 160}, {230, 150}, {230, 438}, {470, 598}, {230, 150, 232, 444}},
      {"a negative grant counts as none", true, editor, {240, 160}, {230, 150}, {-50, -50}, {240, 160},
       {4, 116, 232, 40}},
      {"an area narrower than 232 + 8", false, editor, {200, 100}, {150, 90}, {}, {200, 100}, {4, 56, 192, 40}},
      {"an area narrower than the margins", false, editor, {6, 20}, {3, 3}, {}, {6, 20}, {4, 4, 0, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<platform::Size> asked;
    std::function<platform::Size(platform::Size)> room;
    // Stays an empty function when the host gives no room, which is the case where the overlay's
    // own size must be used.
    if (c.hostGivesRoom) {
      room = [&](platform::Size lacking) {
        asked.push_back(lacking);
        return c.grant;
      };
    }
    const platform::Size area = popoverArea(room, c.editorSize, c.overlay, c.anchor, {232, 440});
    EXPECT_EQ(area, c.area);
    // The host is asked exactly once, and only when the editor's size is known, since the lack is
    // measured from it.
    if (c.hostGivesRoom && c.editorSize) {
      ASSERT_EQ(asked.size(), 1u);
      // Along each axis the lack is anchor + popover + 8 - editor, here 230 and 438. It is the
      // same in each row that asks, whatever the grant.
      EXPECT_EQ(asked[0], (platform::Size{230 + 232 + 8 - 240, 150 + 440 + 8 - 160}));
    } else {
      EXPECT_TRUE(asked.empty());
    }
    const PopoverPlacement placed = placePopover(area, 232, c.anchor);
    EXPECT_EQ(placed, c.placement);
    // These bounds must hold in each row, even where the area is smaller than its margins: at 6 ×
    // 20 the left and top of 4 still lie inside.
    EXPECT_GE(placed.width, 0);
    EXPECT_GE(placed.maxHeight, 0);
    EXPECT_GE(placed.left, 4);
    EXPECT_GE(placed.top, 4);
    EXPECT_LT(placed.left, area.width);
    EXPECT_LT(placed.top, area.height);
  }
}

// Checks the row lists without building a widget, including their order, which the tests with real
// menus don't look at because they collect names in a set.
TEST(MemoMenuRows, TheContextMenuAndMoreActionsOfferWhatTheMemoAllows) {
  using A = MemoMenuAction;
  struct MenuCase {
    const char* name;
    bool conflict, addTitle;
    std::vector<A> rows;
  };
  // A conflict takes away text style, attaching and the linked task; the rest, such as archive and
  // trash, stays.
  const MenuCase menus[] = {
      {"plain", false, false,
       {A::textStyle, A::remindMe, A::keepOnTop, A::attachFile, A::createLinkedTask, A::openManager, A::archive,
        A::moveToTrash}},
      {"untitled", false, true,
       {A::addTitle, A::textStyle, A::remindMe, A::keepOnTop, A::attachFile, A::createLinkedTask, A::openManager,
        A::archive, A::moveToTrash}},
      {"draft conflict", true, false, {A::remindMe, A::keepOnTop, A::openManager, A::archive, A::moveToTrash}},
  };
  for (const MenuCase& c : menus) {
    SCOPED_TRACE(c.name);
    MemoContextMenuFields fields;
    // Sets the fields as the editor does for a conflict: two flags go off together and the format
    // callback stays empty.
    fields.canAttach = fields.canCreateTask = !c.conflict;
    fields.showAddTitle = c.addTitle;
    if (!c.conflict) fields.onFormat = [](FormatMark) {};
    EXPECT_EQ(memoMenuActionsShown(fields), c.rows);
  }

  struct MoreCase {
    const char* name;
    // Filled by position below: conflict, welcome completed, status message, pinned, can pin, can
    // resize. Reordering the struct's fields would change the meaning of these rows without a
    // compile error.
    MoreActionsFacts facts;
    std::vector<std::string> values;
  };
  const std::vector<std::string> sizes = {"compact", "standard", "large"};
  // A conflict puts reviewDraft first in place of the editing entries and adds details at the end.
  // A status message adds details as well, and the pin and size rows appear only if the host can
  // carry them out.
  const MoreCase more[] = {
      {"a memo window", {false, false, false, false, true, true},
       {"line", "inline", "save", "pin", "compact", "standard", "large"}},
      {"draft conflict", {true, false, false, false, true, true},
       {"reviewDraft", "pin", "compact", "standard", "large", "details"}},
      {"welcome completed", {false, true, false, false, true, false}, {"deleteWelcome", "line", "inline", "save", "pin"}},
      {"a status message", {false, false, true, false, false, false}, {"line", "inline", "save", "details"}},
      {"no pin, no resize", {false, false, false, false, false, false}, {"line", "inline", "save"}},
  };
  for (const MoreCase& c : more) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> values;
    for (const MoreActionsItem& item : moreActionsItems(c.facts)) values.push_back(item.value);
    EXPECT_EQ(values, c.values);
  }
  // Pinning changes the label but not the value, so the editor handles both directions as "pin".
  // Index 3 is that row, after line, inline and save.
  MoreActionsFacts pinned{false, false, false, true, true, true};
  const auto items = moreActionsItems(pinned);
  EXPECT_EQ(items[3], (MoreActionsItem{"Unpin memo", "pin"}));
  EXPECT_EQ(items[4], (MoreActionsItem{"Compact · 240 × 160", "compact"}));
  EXPECT_EQ(items[5], (MoreActionsItem{"Standard · 320 × 280", "standard"}));
  EXPECT_EQ(items[6], (MoreActionsItem{"Large · 480 × 400", "large"}));
  EXPECT_EQ(moreActionsItems({false, false, false, false, true, false})[3].label, "Keep on top");
}

// ---- The card form in a real window -------------------------------------------------------

// The memo card on the test display, with a host that grants `grant` of
// the room it is asked for and logs the protocol's calls in order.
class MenuCardHost {
 public:
  // GTK and the fonts have to be ready before the first widget is built.
  MenuCardHost() {
    t::ensureGtk();
    theme::registerBundledFonts();
  }
  // Takes things down from the window to the editor while the vectors still exist. By member order
  // alone log and roomAsked would go first, and a callback made during the teardown would write
  // into a destroyed vector.
  ~MenuCardHost() {
    shown.reset();
    form.reset();
    editor.reset();
  }

  // Setting onClose is what makes this the card form; a test that wants the page form clears it
  // again. Callers may change the returned value before they pass it to open.
  NoteEditorParams params() {
    NoteEditorParams p = host.params();
    p.onClose = [this]() -> Task<void> {
      log.push_back("close");
      co_return;
    };
    p.togglePin = [this] { log.push_back("pin"); };
    p.resizeMemo = [this](platform::Size size) { resizes.push_back(size); };
    p.setPaperColor = [this](theme::NoteColor color) { colors.push_back(color); };
    p.openManager = [this] { log.push_back("manager"); };
    // Grants the smaller of what is lacking and what grant allows, for each axis by itself.
    // Lacking 200 by 408 with a grant of 100 by 200 yields 100 by 200.
    p.popoverRoom = [this](platform::Size lacking) {
      roomAsked.push_back(lacking);
      log.push_back("room");
      return platform::Size{std::min(lacking.width, grant.width), std::min(lacking.height, grant.height)};
    };
    p.popoverClosed = [this] { log.push_back("closed"); };
    return p;
  }

  // The editor comes first, then the card built on it, then the window that shows the card. A
  // failed ASSERT in here leaves this method but not the calling test.
  void open(NoteEditorParams p, platform::Size size = {240, 160}) {
    editor = host.open(std::move(p));
    form = std::make_unique<NoteEditorCard>(*editor);
    shown = std::make_unique<t::ShownView>(*form, int(size.width), int(size.height),
                                           theme::memoTokensSoftLight().colors.surface);
    shown->window.present();
    // Keys sent through the display go to the active window, so the test can't go on until this
    // one is active.
    ASSERT_TRUE(t::pumpUntil([&] { return t::activeWindow() == t::xidOf(shown->window); }));
    t::pumpFor(150ms);
  }

  int count(const std::string& what) const { return int(std::count(log.begin(), log.end(), what)); }
  // Collects the names of visible widgets under the menu that start with the prefix, with the
  // prefix cut off. Widgets that share a name count once, and a closed menu gives an empty set.
  std::set<std::string> menuParts(const std::string& prefix) {
    std::set<std::string> names;
    if (!editor->contextMenu()) return names;
    std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& w) {
      const std::string name = w.get_name();
      // Looks at the widget's own visible flag, so the result does not depend on the menu having
      // been drawn yet.
      if (name.rfind(prefix, 0) == 0 && w.get_visible()) names.insert(name.substr(prefix.size()));
      if (auto* box = dynamic_cast<Gtk::Container*>(&w)) {
        for (Gtk::Widget* child : box->get_children()) visit(*child);
      }
    };
    visit(const_cast<MemoContextMenu&>(editor->contextMenu()->view));
    return names;
  }
  // Needs an open context menu. A missing name throws, since a reference can't be null, and the
  // exception fails the test with that name.
  Gtk::Button& menuButton(const std::string& name) {
    auto* button = t::widgetNamedAs<Gtk::Button>(const_cast<MemoContextMenu&>(editor->contextMenu()->view), name);
    if (!button) throw std::runtime_error("no menu button " + name);
    return *button;
  }
  // Null both when no popup is open and when the popup lacks the item, so a test that expects a
  // missing item should first know that the popup is shown.
  Gtk::MenuItem* popupItem(const std::string& value) {
    Gtk::Menu* menu = editor->popupMenu();
    return menu ? t::widgetNamedAs<Gtk::MenuItem>(*menu, "popup-item-" + value) : nullptr;
  }
  // Chooses the item as a click does: the menu closes, then the item activates.
  void choose(const std::string& value) {
    Gtk::MenuItem* item = popupItem(value);
    ASSERT_TRUE(item) << value;
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(editor->popupMenu()->gobj()), GTK_WIDGET(item->gobj()), TRUE);
  }
  // Asks for mapped and not just present, because the menu object exists before it is on the
  // screen.
  bool popupShown() {
    Gtk::Menu* menu = editor->popupMenu();
    return menu && menu->get_mapped();
  }

  // Declared first so that it outlives the editor opened from it.
  NoteEditorTestHost host;
  std::unique_ptr<NoteEditorState> editor;
  std::unique_ptr<NoteEditorCard> form;
  std::unique_ptr<t::ShownView> shown;
  // Large enough to grant any room these tests ask for; a test lowers it to get a cramped popover.
  platform::Size grant{10000, 10000};
  std::vector<platform::Size> roomAsked;
  std::vector<platform::Size> resizes;
  std::vector<theme::NoteColor> colors;
  // One list for all the callbacks that log, so that the order between them can be checked and not
  // just their number.
  std::vector<std::string> log;
};

// Goes from the memo's state to the widgets really shown, which also covers how the editor fills
// in the menu's fields.
TEST(MemoContextMenu, ShowsTheRowsTheEditorAllows) {
  struct Case {
    const char* name;
    bool conflict;
    bool titled;
    bool pinned;
    std::set<std::string> actions;
    bool formatRow;
  };
  // The rows that remain even when the draft is in conflict; the other cases add theirs to these.
  const std::set<std::string> always = {"remindMe", "keepOnTop", "openManager", "archive", "moveToTrash"};
  auto with = [&](std::initializer_list<const char*> more) {
    std::set<std::string> out = always;
    for (const char* m : more) out.insert(m);
    return out;
  };
  const Case cases[] = {
      {"a new memo", false, false, false, with({"addTitle", "textStyle", "attachFile", "createLinkedTask"}), true},
      {"a titled, pinned memo", false, true, true, with({"textStyle", "attachFile", "createLinkedTask"}), true},
      {"a draft that conflicts", true, false, false, always, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuCardHost h;
    NoteEditorParams p = h.params();
    p.pinned = c.pinned;
    if (c.conflict || c.titled) {
      // The memo is stored twice and the draft names the first revision, so it is behind the
      // stored text and conflicts. The titled case stores the same way but has no draft, hence no
      // conflict.
      const LocalNote first = h.host.store(LocalNote("n1", c.titled ? "Groceries" : "", paragraph("Milk")));
      const LocalNote second =
          h.host.store(LocalNote("n1", first.title(), paragraph("Milk, eggs"), first.revision(), first.updatedAt()));
      p.note = second;
      if (c.conflict) p.draft = PendingLocalDraft("n1", first.revision(), "", paragraph("Milk, bread"));
    }
    h.open(std::move(p));
    // Makes sure the setup had the intended effect before the rows are judged.
    ASSERT_EQ(h.editor->draftConflict(), c.conflict);
    h.editor->showMemoContextMenu({20, 20});
    ASSERT_TRUE(h.editor->contextMenu());
    EXPECT_EQ(h.menuParts("menu-action-"), c.actions);
    EXPECT_EQ(h.menuParts("menu-format-").size(), c.formatRow ? 8u : 0u);
    EXPECT_EQ(h.menuParts("menu-swatch-").size(), 6u);
    // The check mark stands for the pinned state, so it is counted by itself.
    EXPECT_EQ(h.menuParts("menu-check").size(), c.pinned ? 1u : 0u);
    // The memo has the butter paper here, so that swatch must show as chosen.
    auto* current = t::widgetNamedAs<Gtk::ToggleButton>(const_cast<MemoContextMenu&>(h.editor->contextMenu()->view),
                                                        "menu-swatch-butter");
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->get_active());
    EXPECT_EQ(current->get_accessible()->get_name(), "Butter paper");
    int least = 0, natural = 0;
    // The natural width is what the content wants without being squeezed; above 232 the menu would
    // have to cut or stretch something.
    h.editor->contextMenu()->view.get_preferred_width(least, natural);
    EXPECT_LE(natural, 232) << "the content fits the menu's width";
  }
}

TEST(MemoContextMenu, AsksForRoomOnceStaysInsideAndGivesItBackOnce) {
  MenuCardHost h;
  // Less than the menu needs on both axes, so that it must be moved and shortened to fit.
  h.grant = {100, 200};
  h.open(h.params());
  h.editor->showMemoContextMenu({200, 120});
  ASSERT_TRUE(h.editor->contextMenu());
  ASSERT_EQ(h.roomAsked.size(), 1u);
  // Comes to 200 by 408, of which the host grants 100 by 200.
  EXPECT_EQ(h.roomAsked[0], (platform::Size{200 + 232 + 8 - 240, 120 + 440 + 8 - 160}));
  const PopoverPlacement& placed = h.editor->contextMenu()->popover.placement();
  // The granted area is 340 × 360.
  EXPECT_EQ(placed, (PopoverPlacement{104, 120, 232, 236}));
  // The anchor keeps the point that was asked for, not the corner the menu was moved to, as later
  // popovers start from it.
  EXPECT_EQ(h.editor->menuAnchor(), (platform::Point{200, 120}));
  t::pumpFor(100ms);
  // Taller than the granted height: the frame scrolls at its maximum.
  Gtk::Widget& frame = const_cast<OverlayPopover&>(h.editor->contextMenu()->popover).frame();
  EXPECT_LE(frame.get_allocated_height(), 236);
  EXPECT_EQ(frame.get_allocated_width(), 232);
  t::saveArtifact(t::captureWindow(h.shown->window), kShots, "context-menu-in-240x160");

  // Another context menu replaces it; the barrier closes it.
  h.editor->showMemoContextMenu({20, 20});
  // Replacing a menu closes the old one before the new one asks, so there are two requests and one
  // return so far.
  EXPECT_EQ(h.count("closed"), 1);
  EXPECT_EQ(h.count("room"), 2);
  // A click beside the menu lands on the barrier.
  Gtk::Widget& barrier = const_cast<OverlayPopover&>(h.editor->contextMenu()->popover).barrier();
  // The click is aimed by the barrier's position, which means something only after the new barrier
  // has been laid out across the window's 240 px.
  ASSERT_TRUE(t::pumpUntil([&] { return barrier.get_mapped() && barrier.get_allocated_width() == 240; }));
  // This menu starts at x = 20, so a point 8 px from the left edge misses it.
  const t::ScreenPoint beside = t::screenPointOf(barrier, 8, 150);
  ASSERT_TRUE(t::xdotool("mousemove --sync " + std::to_string(beside.x) + " " + std::to_string(beside.y) + " click 1"));
  ASSERT_TRUE(t::pumpUntil([&] { return !h.editor->contextMenu(); }));
  EXPECT_EQ(h.count("closed"), 2);
  // Called with nothing open, to show that the count of returns does not move.
  h.editor->_hideContextMenu();
  EXPECT_EQ(h.count("closed"), 2) << "closing what is closed gives nothing back";
}

TEST(MemoContextMenu, SwatchesArePaintedInTheirPaperColours) {
  MenuCardHost h;
  h.open(h.params());
  h.editor->showMemoContextMenu({4, 4});
  ASSERT_TRUE(h.editor->contextMenu());
  // Leaves time for the menu to be drawn before the window is captured.
  t::pumpFor(150ms);
  const Glib::RefPtr<Gdk::Pixbuf> shot = t::captureWindow(h.shown->window);
  auto& menu = const_cast<MemoContextMenu&>(h.editor->contextMenu()->view);
  const theme::MemoTokens tokens = theme::memoTokensSoftLight();
  for (theme::NoteColor color : theme::allNoteColors()) {
    const std::string name(theme::noteColorName(color));
    SCOPED_TRACE(name);
    auto* swatch = t::widgetNamedAs<Gtk::ToggleButton>(menu, "menu-swatch-" + name);
    ASSERT_TRUE(swatch);
    int x = 0, y = 0;
    // Takes the middle of the swatch in window coordinates, which are also the coordinates of the
    // captured picture.
    swatch->translate_coordinates(h.shown->window, swatch->get_allocated_width() / 2,
                                  swatch->get_allocated_height() / 2, x, y);
    const theme::Color paper = tokens.swatch(color).paper;
    const t::Rgb seen = t::pixelAt(shot, x, y);
    // Allows a small difference for each channel, as drawing and capturing may round the colour.
    EXPECT_TRUE(t::near(seen, t::Rgb{paper.red, paper.green, paper.blue}, 3)) << t::describe(seen);
  }
}

// Follows the handover from one popover to the next, where a missed or doubled return of room
// would show in the log.
TEST(MemoContextMenu, MoreActionsGivesTheRoomBackAsksAgainAndOneCloseFollowsTheLast) {
  MenuCardHost h;
  h.open(h.params());
  h.editor->showMemoContextMenu({30, 40});
  ASSERT_TRUE(h.editor->contextMenu());
  h.menuButton("menu-more-actions").clicked();
  ASSERT_TRUE(t::pumpUntil([&] { return h.popupShown(); }));
  EXPECT_FALSE(h.editor->contextMenu());
  EXPECT_TRUE(h.editor->popupMenuOpen());
  // The context menu asks, its closing gives back, and then the popup asks. Were the menu hidden
  // after the popup opened, the middle entry would be missing or late.
  EXPECT_EQ(h.log, (std::vector<std::string>{"room", "closed", "room"}));
  // The popup is 270 high where the context menu is 440, so 30 by 158 is lacking at this anchor.
  EXPECT_EQ(h.roomAsked.back(), (platform::Size{30 + 232 + 8 - 240, 40 + 270 + 8 - 160}));
  // The popup opens where the context menu was opened, not at the button that was pressed.
  EXPECT_EQ(h.editor->popupMenuAnchor(), (platform::Point{30, 40}));
  if (Gtk::Window* popup = dynamic_cast<Gtk::Window*>(h.editor->popupMenu()->get_toplevel())) {
    t::pumpFor(300ms);
    t::saveScreenPng(*popup, kShots / "more-actions.png");
  }
  // Escape closes the popup by itself; the room goes back once it has.
  ASSERT_TRUE(t::xdotool("key Escape"));
  ASSERT_TRUE(t::pumpUntil([&] { return !h.editor->popupMenuOpen(); }));
  t::pumpFor(100ms);
  // Exactly one more "closed", after the popup has gone. The extra pumping before it gives a
  // second one time to show up.
  EXPECT_EQ(h.log, (std::vector<std::string>{"room", "closed", "room", "closed"}));
}

TEST(MemoContextMenu, MoreActionsBeforeAnyMenuOpensAtTheStartingAnchorAndRunsTheChoice) {
  MenuCardHost h;
  h.open(h.params(), {320, 280});
  h.editor->showTokenActions();
  ASSERT_TRUE(t::pumpUntil([&] { return h.popupShown(); }));
  // No menu has been shown yet, so this is the anchor the editor starts with.
  EXPECT_EQ(h.editor->popupMenuAnchor(), (platform::Point{8, 32}));
  int wx = 0, wy = 0, mx = 0, my = 0;
  // Compares positions on the screen, since the popup is a window of its own; 2 px are allowed for
  // its frame and rounding.
  h.shown->window.get_window()->get_origin(wx, wy);
  h.editor->popupMenu()->get_toplevel()->get_window()->get_origin(mx, my);
  EXPECT_NEAR(mx - wx, 8, 2);
  EXPECT_NEAR(my - wy, 32, 2);
  EXPECT_TRUE(h.popupItem("standard"));
  EXPECT_FALSE(h.popupItem("details")) << "no status message, no conflict";
  h.choose("standard");
  ASSERT_TRUE(t::pumpUntil([&] { return !h.resizes.empty(); }));
  // The chosen value reaches the host as the size that its label names.
  EXPECT_EQ(h.resizes, (std::vector<platform::Size>{{320, 280}}));
  EXPECT_FALSE(h.editor->popupMenuOpen());
  EXPECT_EQ(h.count("closed"), 1);
}

TEST(MemoContextMenu, EscapeClosesTheOpenMenuAndOtherwiseReachesTheWindow) {
  MenuCardHost h;
  h.open(h.params());
  int reached = 0;
  // Connected to run after the default handling, so it sees just the keys that nothing before it
  // has taken.
  h.shown->window.signal_key_press_event().connect(
      [&](GdkEventKey* event) {
        if (event->keyval == GDK_KEY_Escape) ++reached;
        return false;
      },
      true);
  h.editor->showMemoContextMenu({20, 20});
  ASSERT_TRUE(h.editor->contextMenu());
  ASSERT_TRUE(t::pressKeysIn(h.shown->window, "Escape"));
  ASSERT_TRUE(t::pumpUntil([&] { return !h.editor->contextMenu(); }));
  t::pumpFor(100ms);
  // The press that closed the menu was used up and did not also reach the window.
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(h.count("closed"), 1);
  // With none open the editor's own handler leaves the key alone.
  EXPECT_FALSE(h.editor->_popoverEscape());
  EXPECT_EQ(h.count("closed"), 1);
}

// Each button must have closed the menu by the time its click returns, whereas the command behind
// it may follow later.
TEST(MemoContextMenu, ActionsCloseTheMenuFirstAndReachTheirCommands) {
  MenuCardHost h;
  h.open(h.params());
  h.editor->showMemoContextMenu({20, 20});
  h.menuButton("menu-swatch-sky").clicked();
  EXPECT_FALSE(h.editor->contextMenu());
  // The colour goes to the host within the click itself, so no pumping is needed before this
  // check.
  EXPECT_EQ(h.colors, (std::vector<theme::NoteColor>{theme::NoteColor::sky}));
  h.editor->showMemoContextMenu({20, 20});
  h.menuButton("menu-action-keepOnTop").clicked();
  // Menu actions are spawned as tasks, unlike the swatches, so the main loop gets some time to run
  // them.
  t::pumpFor(50ms);
  h.editor->showMemoContextMenu({20, 20});
  h.menuButton("menu-action-openManager").clicked();
  t::pumpFor(50ms);
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "pin"), 1);
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "manager"), 1);
  h.editor->showMemoContextMenu({20, 20});
  h.menuButton("menu-action-remindMe").clicked();
  // The picker is opened by the spawned action and so may appear a little after the click.
  ASSERT_TRUE(t::pumpUntil([&] { return h.editor->reminderPicker() != nullptr; }));
  EXPECT_FALSE(h.editor->contextMenu());
  h.editor->showMemoContextMenu({20, 20});
  EXPECT_FALSE(h.editor->reminderPicker()) << "the menu and the picker never stand together";
  h.menuButton("menu-action-addTitle").clicked();
  ASSERT_TRUE(t::pumpUntil([&] { return h.editor->titleField().has_focus(); }));
  EXPECT_FALSE(h.editor->contextMenu());
  // After this whole chain of menus and the picker, each request for room has been matched by one
  // return.
  EXPECT_EQ(h.count("room"), h.count("closed"));
}

TEST(MemoChooser, TheCardFormShowsAPopupWithoutTheTitleAndThePageFormASheetWithIt) {
  // Each choice is an icon name, a label, an optional shortcut and the value that is handed back.
  const std::vector<ChooserChoice> choices = {
      {"format-justify-left-symbolic", "Plain text", std::nullopt, "paragraph"},
      {"view-list-bullet-symbolic", "Bulleted list", std::string("Ctrl Shift 8"), "bullet"},
      {"", "Checklist", std::nullopt, "checklist"},
  };
  {
    SCOPED_TRACE("card");
    MenuCardHost h;
    h.open(h.params());
    // The outer optional tells whether an answer has come, the inner one what was chosen. Without
    // the outer one a dismissed menu would look like one that is still open.
    std::optional<std::optional<std::string>> answer;
    // A coroutine lambda reads its captures from the closure, so run has to stay alive until the
    // coroutine is done; waiting for the answer inside this block sees to that.
    auto run = [&]() -> Task<void> { answer = co_await h.editor->_chooseFrom("Format current line", choices); };
    spawn(h.host.executor, run());
    ASSERT_TRUE(t::pumpUntil([&] { return h.popupShown(); }));
    // Comes to 8 by 0: across, 8 + 232 + 8 - 240, and down, 32 + 120 + 8 - 160, which fits
    // exactly.
    EXPECT_EQ(h.roomAsked.back(), (platform::Size{std::max(0.0, 8 + 232 + 8 - 240.0), 32 + 4 * 30 + 8 - 160.0}));
    const auto texts = t::shownLabelTexts(*h.editor->popupMenu());
    // A shortcut is joined to the label in one text, and the title that was passed in does not
    // appear.
    EXPECT_EQ(texts, (std::vector<std::string>{"Plain text", "Bulleted list · Ctrl Shift 8", "Checklist"}));
    h.choose("bullet");
    ASSERT_TRUE(t::pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::optional<std::string>("bullet"));
    EXPECT_FALSE(h.editor->popupMenuOpen());
    EXPECT_EQ(h.count("closed"), 1);

    // Cleared so that the next wait can't be satisfied by the first answer.
    answer.reset();
    spawn(h.host.executor, run());
    ASSERT_TRUE(t::pumpUntil([&] { return h.popupShown(); }));
    // Closes the menu without activating an item, as a click elsewhere would.
    h.editor->popupMenu()->popdown();
    ASSERT_TRUE(t::pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt) << "dismissing chooses nothing";
    EXPECT_EQ(h.count("closed"), 2);
  }
  {
    SCOPED_TRACE("page");
    // These params don't set onClose, so the chooser takes the page form and shows its dialog
    // through menuDialog.
    NoteEditorTestHost host;
    auto editor = host.open(host.params());
    Gtk::Window window;
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    box.pack_start(editor->bodyView());
    window.add(box);
    window.set_default_size(360, 520);
    window.show_all();
    ASSERT_TRUE(t::pumpUntil([&] { return window.get_mapped(); }));
    // Runs the same sheet twice, first choosing a row and then closing it without a choice.
    for (bool dismiss : {false, true}) {
      std::optional<std::optional<std::string>> answer;
      auto run = [&]() -> Task<void> { answer = co_await editor->_chooseFrom("Format current line", choices); };
      spawn(host.executor, run());
      ASSERT_TRUE(t::pumpUntil([&] { return editor->menuDialog() && editor->menuDialog()->get_mapped(); }));
      Gtk::Dialog& sheet = *editor->menuDialog();
      // Unlike the popup, the sheet shows the title, as its first label.
      EXPECT_EQ(t::shownLabelTexts(sheet).front(), "Format current line");
      auto* list = t::widgetNamedAs<Gtk::ListBox>(sheet, "chooser-sheet-list");
      ASSERT_TRUE(list);
      if (!dismiss) t::saveArtifact(t::captureWindow(sheet), kShots, "chooser-sheet");
      // The delete event is what closing the dialog's window sends. Otherwise row 3 is activated:
      // "checklist" is choice 2 counted from 0, so one other row stands before the choices.
      if (dismiss) sheet.response(Gtk::RESPONSE_DELETE_EVENT);
      else list->get_row_at_index(3)->activate();
      ASSERT_TRUE(t::pumpUntil([&] { return answer.has_value(); }));
      EXPECT_EQ(*answer, dismiss ? std::nullopt : std::optional<std::string>("checklist"));
    }
    // The body view belongs to the editor, so it is taken out before the box and the window around
    // it are destroyed.
    box.remove(editor->bodyView());
  }
}

TEST(MemoBodyMenu, SelectedTextGetsTheFieldsMenuWithMemoActionsAndACaretGetsTheMemoMenu) {
  MenuCardHost h;
  NoteEditorParams p = h.params();
  p.note = h.host.store(LocalNote("n1", "Title", paragraph("Buy milk and bread")));
  h.open(std::move(p), {320, 280});
  Gtk::TextView& view = h.editor->bodyView();
  std::vector<std::string> shown;
  Gtk::Menu* fieldMenu = nullptr;
  // Keeps the menu that GTK is filling, so the test can read its entries and see whether it
  // appears at all.
  view.signal_populate_popup().connect([&](Gtk::Menu* popup) { fieldMenu = popup; });
  view.grab_focus();
  // Offsets 4 to 8 select "milk" in "Buy milk and bread".
  h.editor->body().setValue({h.editor->body().text(), TextSelection{4, 8}});
  t::pumpFor(100ms);
  Gdk::Rectangle r;
  // Offset 5 lies inside the selection, so the right click falls on selected text and does not
  // place a new caret.
  view.get_iter_location(view.get_buffer()->get_iter_at_offset(5), r);
  int x = 0, y = 0;
  // The iterator's rectangle is in buffer coordinates, which shift with scrolling, so it is
  // converted to the widget's before it is turned into a screen point.
  view.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, r.get_x(), r.get_y() + r.get_height() / 2, x, y);
  const t::ScreenPoint at = t::screenPointOf(view, x + 2, y);
  ASSERT_TRUE(t::movePointer(at));
  ASSERT_TRUE(t::xdotool("click 3"));
  ASSERT_TRUE(t::pumpUntil([&] { return fieldMenu && fieldMenu->get_mapped(); }));
  EXPECT_FALSE(h.editor->contextMenu());
  for (Gtk::Widget* item : fieldMenu->get_children()) {
    // Separators are menu items too, but with an empty label, and are left out.
    if (auto* menuItem = dynamic_cast<Gtk::MenuItem*>(item); menuItem && !menuItem->get_label().empty()) {
      shown.push_back(menuItem->get_label());
    }
  }
  ASSERT_GE(shown.size(), 2u);
  // The field's own entries come first and differ with the platform, so the two added ones are
  // looked for from the end.
  EXPECT_EQ(shown[shown.size() - 2], "Memo actions");
  EXPECT_EQ(shown.back(), "Paste with formatting");
  auto* actions = t::widgetNamedAs<Gtk::MenuItem>(*fieldMenu, "body-menu-memo-actions");
  ASSERT_TRUE(actions);
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(fieldMenu->gobj()), GTK_WIDGET(actions->gobj()), TRUE);
  ASSERT_TRUE(t::pumpUntil([&] { return h.editor->contextMenu() != nullptr; }));
  // The memo menu is anchored at the point of the right click, given in window coordinates, so the
  // view's place in the window is added.
  EXPECT_NEAR(h.editor->menuAnchor().x, double(x + 2) + t::windowPointOf(view).x, 3);
  h.editor->_hideContextMenu();

  // A caret: the right click opens the memo menu instead.
  fieldMenu = nullptr;
  // The pointer has not moved, so the only difference from the click before is a caret instead of
  // a selection.
  h.editor->body().setValue({h.editor->body().text(), TextSelection::collapsed(2)});
  t::pumpFor(50ms);
  ASSERT_TRUE(t::xdotool("click 3"));
  ASSERT_TRUE(t::pumpUntil([&] { return h.editor->contextMenu() != nullptr; }));
  EXPECT_FALSE(fieldMenu && fieldMenu->get_mapped());
}

// Goes through the four combinations of form and conflict, since each of the two entries depends
// on one of them.
TEST(MemoBodyMenu, MemoActionsOnlyInTheCardFormAndPasteWithFormattingOnlyWithoutAConflict) {
  struct Case {
    const char* name;
    bool card;
    bool conflict;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {"card", true, false, {"Memo actions", "Paste with formatting"}},
      {"card, draft conflicts", true, true, {"Memo actions"}},
      {"page", false, false, {"Paste with formatting"}},
      {"page, draft conflicts", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuCardHost h;
    NoteEditorParams p = h.params();
    // Without onClose the editor is in the page form, while the other callbacks stay set.
    if (!c.card) p.onClose = nullptr;
    const LocalNote first = h.host.store(LocalNote("n1", "Title", paragraph("Milk")));
    p.note = h.host.store(LocalNote("n1", "Title", paragraph("Milk, eggs"), first.revision(), first.updatedAt()));
    if (c.conflict) p.draft = PendingLocalDraft("n1", first.revision(), "Title", paragraph("Milk, bread"));
    // Opened without a card or a window, so the lookup of the pointer is skipped and the menu is
    // just filled.
    h.editor = h.host.open(std::move(p));
    ASSERT_EQ(h.editor->draftConflict(), c.conflict);
    // What the field offers of its own stands before; only the entries added here are read.
    Gtk::Menu menu;
    // An empty menu is handed in directly, in place of the one GTK would have built for a click.
    h.editor->_bodyContextMenu(menu);
    std::vector<std::string> added;
    for (Gtk::Widget* item : menu.get_children()) {
      if (auto* entry = dynamic_cast<Gtk::MenuItem*>(item); entry && !entry->get_label().empty()) {
        added.push_back(entry->get_label());
      }
    }
    EXPECT_EQ(added, c.added);
  }
}

// Covers the status message; the conflict's own text is not opened here.
TEST(MemoStatusDialog, RepeatsTheStatusMessageOrExplainsTheConflict) {
  MenuCardHost h;
  h.open(h.params());
  // A memo nobody typed in cannot be archived; that leaves a message.
  runGlibUntilComplete(h.editor->_moveMemoTo(LocalNoteStatus::archived));
  ASSERT_EQ(h.editor->statusMessage(), std::optional<std::string>("Add a title or some text before moving this memo."));
  h.editor->showTokenActions();
  ASSERT_TRUE(t::pumpUntil([&] { return h.popupShown(); }));
  h.choose("details");
  ASSERT_TRUE(t::pumpUntil([&] { return h.editor->menuDialog() && h.editor->menuDialog()->get_mapped(); }));
  Gtk::Dialog& dialog = *h.editor->menuDialog();
  EXPECT_EQ(dialog.get_title(), "Memo status");
  EXPECT_EQ(t::labelTextOf(dialog, "memo-status-text"), "Add a title or some text before moving this memo.");
  auto* ok = dynamic_cast<Gtk::Button*>(t::widgetNamed(dialog, "memo-status-ok"));
  ASSERT_NE(ok, nullptr);
  ok->clicked();
  // The dialog is destroyed by the waiting coroutine after the response, hence the wait instead of
  // an immediate check.
  ASSERT_TRUE(t::pumpUntil([&] { return !h.editor->menuDialog(); }));
}

// Follows the delete from the page's button through to what the store holds afterwards.
TEST(MemoWelcomeDelete, ThePageFormsDeleteStoresTrashOnceTheChecklistIsComplete) {
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "unfinished");
    NoteEditorTestHost host;
    NoteEditorParams p = host.params();
    p.note = host.store(LocalNote("welcome", "Welcome", complete ? completedWelcome() : onboarding::welcomeDocument()));
    int pops = 0;
    // Counts how often the page asks to be left, which is the sign here that the delete has
    // finished.
    p.popPage = [&] { ++pops; };
    auto editor = host.open(std::move(p));
    NoteEditorPage page(*editor);
    t::ShownView view(page, 420, 560, theme::Color::hex(0xFFFFFF));
    // The button must be absent while the checklist is unfinished, so that pass ends here.
    EXPECT_EQ(view.has("delete-welcome-memo"), complete);
    if (!complete) continue;
    t::clickWithPointer(view.part("delete-welcome-memo"));
    ASSERT_TRUE(t::pumpUntil([&] { return pops == 1; }));
    // Reads the memo back from the store: it is still listed, with the trash status, and not
    // erased.
    EXPECT_EQ(runGlibUntilComplete(host.worker().listMetadata()).at("welcome").status(), LocalNoteStatus::trash);
  }
}

}  // namespace
}  // namespace corvadel::app
