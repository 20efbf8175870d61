/*
 * Checks the shell first as plain arithmetic and rules, in tables of input and expected result
 * that need no window, then as a real widget tree on an X display. The display tests go round one
 * loop: a test changes the host's parameter struct and pushes it, or sends clicks and keys, the
 * shell answers through a callback, and the host logs that and often pushes the changed struct
 * back. GTK and X work asynchronously, so the main loop has to be pumped between an action and the
 * expectation on it. Two hosts set up the window: one with the shell already shown and settled,
 * one that leaves the shell hidden so that a test can catch its first drawn frame. The last test
 * compares reused cards with freshly built ones by a text description, by pixels and by what their
 * menus act on.
 */
#include "app/manager/manager_shell.h"

#include <gtest/gtest.h>

#include "app/manager/manager_memo_menu.h"
#include "app/manager/manager_search_field.h"
#include "app/manager/memo_mini_card.h"
#include "app/manager/note_actions.h"
#include "app/theme/bundled_fonts.h"
#include "platform/glib_executor.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/view_testing.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
using corvadel::testing::xdotool;

// Where the screenshots go. Those taken with shoot are for a person to look at: they are saved and
// compared with nothing, so a changed look alone fails no test there.
const auto kFolder = corvadel::testing::artefactFolder("manager-shell");

// --- Rules and geometry -------------------------------------------------------

TEST(ManagerShellGeometry, WidthsThresholdsAndClamps) {
  struct Content {
    int shell;
    std::optional<int> sidebar;
    int content;
  };
  // With no stored width the rail takes 350 and its divider 8, so 1208 leaves 850, which is the
  // very width from which search sits beside the title, and 1207 leaves 849. From 599 down nothing
  // is subtracted, even with a stored rail of 360, because section chips replace the rail.
  for (const Content& c : {Content{1208, std::nullopt, 850}, Content{1207, std::nullopt, 849},
                           Content{1000, 180, 812}, Content{600, std::nullopt, 242}, Content{599, std::nullopt, 599},
                           Content{599, 360, 599}}) {
    EXPECT_EQ(shellContentWidth(c.shell, c.sidebar), c.content) << c.shell;
  }
  EXPECT_EQ(largestPreviewWidth(900), 612);
  // The minimum wins over the room there is: a content of 500 would give less than 260, and the
  // result is held at 260.
  EXPECT_EQ(largestPreviewWidth(500), 260);
  struct Preview {
    int stored;
    int content;
    int shown;
  };
  // The stored width is clamped when it is shown: 100 is raised to 260 and 700 is cut to the 612
  // that a content of 900 allows. At 400 the largest width is itself the minimum, so a stored 340
  // shows as 260.
  for (const Preview& c : {Preview{100, 900, 260}, Preview{340, 900, 340}, Preview{700, 900, 612},
                           Preview{340, 400, 260}}) {
    EXPECT_EQ(shownPreviewWidth(c.stored, c.content), c.shown) << c.stored << " in " << c.content;
  }
  struct Drag {
    std::optional<int> from;
    double dx;
    int to;
  };
  // A drag with no stored width starts from the default 350: +50 gives 400, held at 360, and -200
  // gives 150, held at 180. The last row shows a fraction being dropped: 359 + 0.4 stays 359.
  for (const Drag& d : {Drag{std::nullopt, 50, 360}, Drag{std::nullopt, -200, 180}, Drag{200, 15, 215},
                        Drag{200, -30, 180}, Drag{359, 0.4, 359}}) {
    EXPECT_EQ(draggedSidebarWidth(d.from, d.dx), d.to) << d.dx;
  }
  // The preview grows when its divider goes left, held between 260 and the largest width.
  EXPECT_EQ(draggedPreviewWidth(340, -40, 900), 380);
  // The sign is turned round against the rail's: -400 would make 740, cut to 612, and the +100 on
  // the next line would make 200, raised to 260.
  EXPECT_EQ(draggedPreviewWidth(340, -400, 900), 612);
  EXPECT_EQ(draggedPreviewWidth(300, 100, 900), 260);

  // The grid's wrapping flow: 196-wide cards, 10 apart, within the padding.
  const GridFlow four = gridFlowFor(2 * kCollectionPadding + 4 * 196 + 3 * 10);
  // Four cards need 2 * 16 + 4 * 196 + 3 * 10 = 846, with no gap after the last one. One pixel
  // less drops to three columns, and a width too small for a single card still gives one column,
  // so a division by the column count stays valid.
  EXPECT_EQ(four.columns, 4);
  EXPECT_EQ(gridFlowFor(2 * kCollectionPadding + 4 * 196 + 3 * 10 - 1).columns, 3);
  EXPECT_EQ(gridFlowFor(50).columns, 1);
  // Index 5 in four columns is the second card of the second row: x is 16 + 196 + 10, and y is 16
  // plus one row step of 142, which includes the gap of 10.
  EXPECT_EQ(four.x(5), kCollectionPadding + 206);
  EXPECT_EQ(four.y(5), kCollectionPadding + 142);
  // An empty list has no height at all, not even the padding. Five cards take two rows, 32 + 2 *
  // 142 - 10 = 306, where the gap after the last row is taken off again.
  EXPECT_EQ(four.height(0), 0);
  EXPECT_EQ(four.height(5), 2 * kCollectionPadding + 2 * 142 - 10);
}

TEST(ManagerShellRules, EmptyKindStepsMatchCountAndClickPairs) {
  using S = ManagerSection;
  using K = ManagerEmptyKind;
  // Two sets of counts, no notes at all and three active ones. They tell the notebook panel from
  // the active panel in the last two rows of the table.
  ManagerSectionCounts none, some;
  some.allNotes = 3;
  struct Case {
    S section;
    const char* search;
    bool unavailable;
    const ManagerSectionCounts& counts;
    K kind;
  };
  // The order of precedence is in the rows: unavailable attachments win over a search, but count
  // in the attachments section alone, as the allNotes rows with the flag set show. The search is
  // judged after trimming, so two blanks in Trash give the Trash panel. Tasks shares the panel of
  // reminders.
  const Case cases[] = {
      {S::attachments, "x", true, some, K::attachmentUnavailable}, {S::attachments, "", true, some, K::attachmentUnavailable},
      {S::attachments, " x ", false, some, K::attachmentSearch},   {S::trash, "x", false, some, K::search},
      {S::allNotes, "x", true, none, K::search},                   {S::trash, "  ", false, some, K::trash},
      {S::archive, "", false, some, K::archive},                   {S::attachments, "", false, some, K::attachments},
      {S::reminders, "", false, some, K::reminders},               {S::tasks, "", false, some, K::reminders},
      {S::allNotes, "", false, none, K::notebook},                 {S::allNotes, "", true, some, K::active},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(managerEmptyKind(c.section, c.search, c.unavailable, c.counts), c.kind)
        << int(c.section) << " '" << c.search << "'";
  }

  std::vector<ManagerMemo> memos(3);
  memos[0].id = "a";
  memos[1].id = "b";
  memos[2].id = "c";
  struct Step {
    std::optional<std::string> from;
    int by;
    std::optional<std::string> to;
  };
  // An id that is not in the list, such as one hidden by a search, steps like no selection:
  // forward to the first memo, back to the last. At either end the step stays where it is and does
  // not wrap round.
  for (const Step& s : {Step{std::nullopt, +1, "a"}, Step{std::nullopt, -1, "c"}, Step{"gone", +1, "a"},
                        Step{"gone", -1, "c"}, Step{"a", +1, "b"}, Step{"c", +1, "c"}, Step{"a", -1, "a"},
                        Step{"b", -1, "a"}}) {
    EXPECT_EQ(steppedSelection(memos, s.from, s.by), s.to) << s.from.value_or("none") << " " << s.by;
  }
  // With an empty list there is no first or last to fall back on, so the result is none and not an
  // empty id.
  EXPECT_EQ(steppedSelection({}, std::nullopt, +1), std::nullopt);

  // What a card or row lays out of a long note.
  struct Start {
    const char* text;
    int lines;
    std::size_t units;
    const char* shown;
  };
  // The first number limits the lines and the second the length of a line, not of the whole text:
  // with 3, abcdef is cut to abc and xy on the next line stays. The emoji counts as two units and
  // is not split, so a limit of 2 keeps x alone and 3 keeps both. Empty lines count as lines: two
  // lines of the third text are one line break.
  for (const Start& c : {Start{"a\nb\nc", 2, 10, "a\nb"}, Start{"abcdef\nxy", 2, 3, "abc\nxy"},
                         Start{"x\U0001F600y", 1, 2, "x"}, Start{"x\U0001F600y", 1, 3, "x\U0001F600"},
                         Start{"", 8, 10, ""}, Start{"a\n", 8, 10, "a\n"}, Start{"\n\nb", 2, 10, "\n"}}) {
    EXPECT_EQ(shownStart(c.text, c.lines, c.units), c.shown) << c.text;
  }

  EXPECT_EQ(matchCountText(0), "0 matches");
  EXPECT_EQ(matchCountText(1), "1 match");
  EXPECT_EQ(matchCountText(12), "12 matches");

  ManualClock clock(1'000'000);
  DoubleClickTracker tracker(clock);
  struct Click {
    const char* key;
    std::int64_t after;  // microseconds since the previous click
    bool second;
  };
  // The table is one running sequence on a single tracker, so a row's result depends on those
  // before it, and a row put in between changes what follows. A completed pair is forgotten: the
  // click 10 ms after it is a first click again. The last three clicks on a show the same: the
  // first follows b, the second pairs, the third starts anew.
  const Click clicks[] = {
      {"a", 0, false},       {"a", 300'000, true},  // 300 ms pairs
      {"a", 10'000, false},  {"a", 301'000, false}, {"a", 300'000, true},  // 301 ms does not
      {"a", 50'000, false},  {"b", 50'000, false},  {"a", 50'000, false},  // other keys never
      {"a", 100'000, true},  {"a", 100'000, false},  // a third quick click starts anew
  };
  for (const Click& c : clicks) {
    clock.advance(c.after);
    EXPECT_EQ(tracker.isSecondClick(c.key), c.second) << c.key << " after " << c.after;
  }
}

// --- The shell on the display ---------------------------------------------------

ManagerMemo memoOf(const std::string& id, const std::string& title, const std::string& text,
                   theme::NoteColor color = theme::NoteColor::butter) {
  ManagerMemo m;
  m.id = id;
  m.title = title;
  m.text = text;
  m.color = color;
  return m;
}

std::vector<ManagerMemo> sampleMemos() {
  using C = theme::NoteColor;
  // The order matters to the tests: they count on m1 being first and m6 last when stepping, and on
  // m5 before m6.
  std::vector<ManagerMemo> memos = {
      memoOf("m1", "Quarterly plan", "Budget review with the team.\nNext steps: hiring, offsite, roadmap.", C::sky),
      memoOf("m2", "Groceries", "Milk\nEggs\nBread\nCoffee beans\nApples\nSpinach\nRice\nOlive oil\nTea", C::peach),
      memoOf("m3", "", "Perfume ideas for the spring: citrus, cedar, a little vetiver. Ask at the market on Saturday "
                       "whether they stock the small bottles, and compare prices with the shop near the station.",
             C::sage),
      memoOf("m4", "Reading list", "Dune, The Left Hand of Darkness, Piranesi", C::lilac),
      memoOf("m5", "Workshop notes", "Slides due Friday. Room 4B.", C::cloud),
      memoOf("m6", "Travel", "Tickets, passport, charger.", C::butter),
  };
  // Spreads the optional parts over different memos, so one screenshot shows a pin, files, two
  // sync states, a board and a tag, while m5 and m6 stay plain.
  memos[0].pinned = true;
  memos[0].attachments = {"budget.xlsx", "plan.pdf"};
  memos[1].status = memo::MemoStatus::waitingToSync;
  memos[2].status = memo::MemoStatus::conflict;
  memos[3].board = "Books";
  memos[3].tags = {"reading"};
  return memos;
}

// The shell in a resizable window, fed back by the callbacks as the
// controller would: every action is recorded, selection, preview, widths,
// layout, section and search text come back through an update.
struct ManagerShellTestHost {
  // Feeds the shell before anything is shown, then returns once the window is viewable on the X
  // server and the shell has the asked width. A test can therefore click or measure at once, and
  // need not wait for the first layout itself.
  ManagerShellTestHost(int width, int height, std::vector<ManagerMemo> memos = sampleMemos())
      : ready_((corvadel::testing::ensureGtk(), theme::registerBundledFonts(), true)),
        tokens(theme::memoTokensSoftLight()),
        executor(g_main_context_default()),
        shell(tokens, 1.0, executor) {
    p.memos = std::move(memos);
    // Taken from p.memos because the argument has just been moved from. The counts are set by hand
    // and do not follow later changes of p.memos, so a test can empty the list and keep six active
    // notes.
    p.counts.allNotes = static_cast<int>(p.memos.size());
    p.counts.archive = 2;
    p.counts.trash = 1;
    p.counts.attachments = 2;
    // The host and the shell hold the same buffer. A test that sets its text changes what the
    // entry holds at once, while the rest of the shell is told by the push that follows.
    p.searchController = Gtk::EntryBuffer::create();
    p.boardCounts = {{"Books", 1}, {"Work Items", 3}};
    p.tagCounts = {{"reading", 1}, {"work", 2}};
    p.clock = &clock;
    p.onSection = [this](ManagerSection s) {
      log.push_back("section");
      p.section = s;
      push();
    };
    p.onLayout = [this](ManagerLayout l) {
      p.layout = l;
      push();
    };
    // Records the text and pushes nothing, so typing filters no memos here. A test that wants a
    // search result sets p.memos itself.
    p.onSearchChanged = [this](const std::string& text) { searches.push_back(text); };
    p.onOpen = [this](const std::string& id) { log.push_back("open " + id); };
    p.onAction = [this](const std::string& id, const std::string& action) { log.push_back(action + " " + id); };
    p.onNewMemo = [this] { log.push_back("new memo"); };
    p.onRefresh = [this] { log.push_back("refresh"); };
    // Logs first and then pushes, so update is called again from inside the shell's own callback.
    // The shell has to finish its handling of the click or key correctly although its parameters
    // were replaced meanwhile.
    p.onSelect = [this](const std::string& id) {
      log.push_back("select " + id);
      p.selectedId = id;
      push();
    };
    p.onActivate = [this](const std::string& id) { log.push_back("activate " + id); };
    p.onTogglePreview = [this] {
      log.push_back("toggle preview");
      p.previewVisible = !p.previewVisible;
      push();
    };
    p.onScope = [this](ManagerSearchScope s) {
      p.scope = s;
      push();
    };
    p.onSidebarWidth = [this](int w) {
      sidebarWidths.push_back(w);
      p.sidebarWidth = w;
      push();
    };
    p.onPreviewWidth = [this](int w) {
      p.previewWidth = w;
      push();
    };
    p.onSaveColumnWidths = [this] { log.push_back("save widths"); };
    p.onOpenSettings = [this] { log.push_back("settings"); };
    // The filter callbacks log without storing the choice, so a board or tag filter set by a test
    // stays active through later taps.
    p.onBoardFilter = [this](std::optional<std::string> b) { log.push_back("board " + b.value_or("none")); };
    p.onCreateBoard = [this] { log.push_back("new board"); };
    p.onTagFilter = [this](std::optional<std::string> t) { log.push_back("tag " + t.value_or("none")); };
    shell.update(p);
    window.set_default_size(width, height);
    window.move(40, 30);
    // Keys the shell leaves go on to what holds it.
    window.add(probe);
    probe.add(shell);
    probe.add_events(Gdk::KEY_PRESS_MASK);
    // An unhandled key press goes from the focused widget up through its parents, so it arrives
    // here when the shell returned false for it. This handler returns false as well, and the
    // window still gets the key.
    probe.signal_key_press_event().connect(
        [this](GdkEventKey* e) {
          unhandled.push_back(gdk_keyval_name(e->keyval));
          return false;
        },
        false);
    shell.show();
    probe.show();
    window.show();
    EXPECT_TRUE(pumpUntil([&] { return window.get_mapped() && corvadel::testing::isViewable(corvadel::testing::xidOf(window)); }));
    EXPECT_TRUE(pumpUntil([&] { return shell.get_allocated_width() == width; })) << shell.get_allocated_width();
    pumpFor(200ms);
  }
  // Takes the widgets apart while the log and the parameters still exist. Members are destroyed in
  // reverse order, so those the callbacks write to go before the shell does.
  ~ManagerShellTestHost() {
    probe.remove();
    window.remove();
  }

  void push() { shell.update(p); }
  // Waits for the allocation and not just for the request, since the window manager and GTK apply
  // it later. A shell whose minimum width were larger than the asked width would fail here, as the
  // window could not become that narrow.
  void resize(int width) {
    window.resize(width, window.get_allocated_height());
    EXPECT_TRUE(pumpUntil([&] { return shell.get_allocated_width() == width; })) << shell.get_allocated_width();
    pumpFor(150ms);
  }
  Gtk::Widget* find(const std::string& name) { return corvadel::testing::findMappedWidget(window, name); }
  // A missing widget is recorded as a failure and then thrown, because a reference cannot be null.
  // The exception ends the test there, before later lines use the widget.
  Gtk::Widget& part(const std::string& name) {
    Gtk::Widget* w = find(name);
    EXPECT_NE(w, nullptr) << name;
    if (!w) throw std::runtime_error("no " + name);
    return *w;
  }
  void shoot(const std::string& name) {
    pumpFor(200ms);
    corvadel::testing::saveArtifact(corvadel::testing::captureWindow(window), kFolder, name);
  }
  // Keys sent to the window after it holds the focus.
  void keys(const std::string& arguments) {
    // xdotool sends the keys through the X server to the window that has the focus, so they arrive
    // as events some time after the command returns. Expectations right after this call hold
    // because of the pumping.
    EXPECT_TRUE(xdotool(arguments));
    pumpFor(120ms);
  }
  bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
  std::size_t times(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }

  // Declared first so that its initialiser runs first: members are set up in the order of
  // declaration, and the window and widgets further down need GTK started and the fonts
  // registered. Moving it down would break that.
  bool ready_;
  theme::MemoTokens tokens;
  platform::GlibExecutor executor;
  // In microseconds, and standing still until a test advances it. Two clicks on one card count as
  // simultaneous however long the pumping between them took, so a test that wants two single
  // clicks has to advance it past 300'000.
  ManualClock clock{1'000'000'000};
  Gtk::Window window;
  Gtk::EventBox probe;
  ManagerShell shell;
  ManagerShellParams p;
  std::vector<std::string> log;
  std::vector<std::string> searches;
  std::vector<std::string> unhandled;
  std::vector<int> sidebarWidths;
};

// The widget's allocated rectangle in the coordinates of root, which lets parts with different
// parents be compared, such as the search field with the title.
Gdk::Rectangle placeIn(Gtk::Widget& w, Gtk::Widget& root) {
  int x = 0, y = 0;
  w.translate_coordinates(root, 0, 0, x, y);
  return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
}

// A 1208 x 760 window already on screen, the shell in it not yet shown nor
// fed, as when the Manager's loading page gives way.
struct FirstFrameHost {
  // Shows the window while the shell inside is still hidden, so the shell has had no allocation
  // when the constructor returns. The test then calls update and show in that order. Showing first
  // would let a frame come from a shell without memos.
  explicit FirstFrameHost(std::vector<ManagerMemo> memos)
      : ready_((corvadel::testing::ensureGtk(), theme::registerBundledFonts(), true)),
        tokens(theme::memoTokensSoftLight()),
        executor(g_main_context_default()),
        shell(tokens, 1.0, executor) {
    window.set_default_size(1208, 760);
    window.add(shell);
    p.memos = std::move(memos);
    p.counts.allNotes = static_cast<int>(p.memos.size());
    p.searchController = Gtk::EntryBuffer::create();
    p.clock = &clock;
    window.show();
    EXPECT_TRUE(pumpUntil([&] { return window.get_mapped(); }));
    pumpFor(100ms);
  }
  ~FirstFrameHost() { window.remove(); }

  bool ready_;
  theme::MemoTokens tokens;
  platform::GlibExecutor executor;
  ManualClock clock{1'000'000'000};
  Gtk::Window window;
  ManagerShell shell;
  ManagerShellParams p;
};

// The first frame of a wide window already has the wide arrangement: the
// shell is fed before its first allocation, as the Manager screen does.
TEST(ManagerShellOnScreen, FirstFrameOfAWideWindowIsNotCompact) {
  FirstFrameHost host(sampleMemos());
  host.shell.update(host.p);
  std::optional<bool> railAtFirstFrame, chipsAtFirstFrame;
  // Connected to run before the shell's own drawing, and it returns false so that drawing goes on.
  // It looks at the widget tree at the first draw and ignores later ones: a shell that began
  // compact and corrected itself a frame later would look right to a check made after waiting.
  host.shell.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        if (!railAtFirstFrame) {
          railAtFirstFrame = corvadel::testing::findMappedWidget(host.window, "manager-nav-rail") != nullptr;
          chipsAtFirstFrame = corvadel::testing::findMappedWidget(host.window, "manager-section-chips") != nullptr;
        }
        return false;
      },
      false);
  host.shell.show();
  ASSERT_TRUE(pumpUntil([&] { return railAtFirstFrame.has_value(); }));
  EXPECT_TRUE(*railAtFirstFrame);
  EXPECT_FALSE(*chipsAtFirstFrame);
}

// The frame that first shows the grid has every card in view, placed where
// the flow puts it: none of them comes a frame later.
TEST(ManagerShellOnScreen, FirstFrameOfTheGridHasEveryCardInView) {
  std::vector<ManagerMemo> memos;
  for (int i = 0; i < 60; ++i) memos.push_back(memoOf("g" + std::to_string(i), "Card " + std::to_string(i), "Text"));
  FirstFrameHost host(memos);
  host.shell.update(host.p);
  MemoCollection& grid = host.shell.collection();
  std::size_t inView = 0;
  std::vector<std::string> missing;
  bool drawn = false;
  grid.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        if (drawn) return false;
        drawn = true;
        const GridFlow flow = gridFlowFor(grid.get_allocated_width());
        // The y of the flow grows with the index, so the loop ends at the first row that starts
        // below the view. A row cut off by the lower edge still counts as in view.
        for (std::size_t i = 0; i < memos.size() && flow.y(i) < grid.get_allocated_height(); ++i) {
          ++inView;
          Gtk::Widget* card = corvadel::testing::findMappedWidget(host.window, "memo-card-" + memos[i].id);
          // Starts from -1, which is no place of the flow, so a card whose coordinates cannot be
          // translated is listed as missing too.
          int x = -1, y = -1;
          if (card) card->translate_coordinates(grid, 0, 0, x, y);
          if (!card || x != flow.x(i) || y != flow.y(i)) missing.push_back(memos[i].id);
        }
        return false;
      },
      false);
  host.shell.show();
  ASSERT_TRUE(pumpUntil([&] { return drawn; }));
  // Guards the next line: had the loop seen no card, the list of missing ones would be empty and
  // prove nothing. The message there reads missing.front() when the expectation fails, which is
  // when the list has an entry.
  EXPECT_GT(inView, 8u);  // several rows of several cards
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << inView << ", first " << missing.front();
}

TEST(ManagerShellOnScreen, ArrangesNavigationHeaderAndSearchByWidth) {
  ManagerShellTestHost host(1208, 760);
  // Given at each width of this test, also where no pill may appear. The shell thus has to decide
  // by its own width, and the checks at 1208 and 600 would catch a pill shown just because a label
  // came.
  host.p.compactSyncLabel = "Waiting to sync";
  host.push();
  pumpFor(100ms);
  // 1208 wide: rail, its divider and the search field beside the title.
  EXPECT_TRUE(host.find("manager-nav-rail"));
  EXPECT_TRUE(host.find("manager-resize-sidebar"));
  EXPECT_FALSE(host.find("manager-section-chips"));
  EXPECT_FALSE(host.find("manager-sync-pill")) << "the pill sits in the app bar from 600 on";
  EXPECT_EQ(host.part("manager-nav-rail").get_allocated_width(), 350);
  Gdk::Rectangle title = placeIn(host.part("manager-section-title"), host.window);
  Gdk::Rectangle search = placeIn(host.part("manager-search"), host.window);
  EXPECT_EQ(search.get_width(), 320);
  EXPECT_LT(search.get_y(), title.get_y() + title.get_height()) << "beside the title";
  EXPECT_GT(search.get_x(), title.get_x() + title.get_width());
  host.shoot("shell-1208-grid");

  // One pixel less leaves a content of 849, below the 850 needed. The field then moves under the
  // title and takes the width of the content in place of its fixed 320.
  host.resize(1207);
  title = placeIn(host.part("manager-section-title"), host.window);
  search = placeIn(host.part("manager-search"), host.window);
  EXPECT_GE(search.get_y(), title.get_y() + title.get_height()) << "under the title at content 849";
  EXPECT_GT(search.get_width(), 800);

  // 600 and 599 are the two sides of the compact limit: the rail is still there at the first, and
  // gives way to chips and the sync pill at the second.
  host.resize(600);
  EXPECT_TRUE(host.find("manager-nav-rail"));
  EXPECT_FALSE(host.find("manager-sync-pill"));
  host.resize(599);
  EXPECT_FALSE(host.find("manager-nav-rail"));
  EXPECT_FALSE(host.find("manager-resize-sidebar"));
  ASSERT_TRUE(host.find("manager-section-chips"));
  EXPECT_EQ(host.part("manager-section-chips").get_allocated_height(), 52);
  EXPECT_TRUE(host.find("manager-sync-pill"));
  EXPECT_EQ(host.part("manager-sync-label").get_name(), "manager-sync-label");
  EXPECT_EQ(host.part("manager-sync-pill").get_accessible()->get_name(), "Sync status: Waiting to sync");
  corvadel::testing::clickWidget(host.part("manager-chip-archive"));
  EXPECT_TRUE(pumpUntil([&] { return host.p.section == ManagerSection::archive; }));
  host.shoot("shell-599-compact");
}

TEST(ManagerShellOnScreen, TasksAndAttachmentsHaveNoToggleNorSearchBarAndTheirOwnHints) {
  ManagerShellTestHost host(1208, 700);
  // The same query stays in the buffer for the four sections, so where the search bar is absent it
  // is the section that hides it, not an empty search.
  host.p.searchController->set_text("plan");
  struct Case {
    ManagerSection section;
    const char* hint;
    bool toggle;
  };
  // Made without being shown and owned by the test. That it is mapped later means the shell put it
  // in place and showed it; after the section changes back, it has to be out of view while the
  // object itself lives on.
  Gtk::Label tasksPane("the tasks pane");
  host.p.tasksPane = &tasksPane;
  for (const Case& c : {Case{ManagerSection::allNotes, "Search notes", true}, Case{ManagerSection::tasks, "Search tasks", false},
                        Case{ManagerSection::attachments, "Search files", false},
                        Case{ManagerSection::trash, "Search notes", true}}) {
    host.p.section = c.section;
    host.push();
    pumpFor(100ms);
    EXPECT_EQ(host.shell.searchEntry().get_placeholder_text(), c.hint);
    EXPECT_EQ(host.find("manager-layout-toggle") != nullptr, c.toggle) << c.hint;
    EXPECT_EQ(host.find("manager-search-bar") != nullptr, c.toggle) << c.hint;
  }
  host.p.section = ManagerSection::tasks;
  host.push();
  pumpFor(100ms);
  EXPECT_TRUE(tasksPane.get_mapped());
  host.p.section = ManagerSection::allNotes;
  host.push();
  pumpFor(100ms);
  EXPECT_FALSE(tasksPane.get_mapped());
}

TEST(ManagerShellOnScreen, SearchBarCountsMatchesStepsAndChangesScope) {
  ManagerShellTestHost host(1208, 700);
  // The blanks around the word are deliberate input: the search counts as the word alone. The list
  // is set to one memo by hand, as the host does no searching.
  host.p.searchController->set_text("  plan ");
  host.p.memos = {sampleMemos()[0]};
  host.push();
  pumpFor(100ms);
  EXPECT_EQ(static_cast<Gtk::Label&>(host.part("search-match-count")).get_text(), "1 match");
  ASSERT_TRUE(host.find("search-next-match"));
  ASSERT_TRUE(host.find("search-previous-match"));
  // Nothing is selected yet, so a step forward selects the first match, m1, even though it is the
  // single one.
  corvadel::testing::clickWidget(host.part("search-next-match"));
  EXPECT_TRUE(pumpUntil([&] { return host.logged("select m1"); }));
  corvadel::testing::clickWidget(host.part("search-scope-titles"));
  EXPECT_TRUE(pumpUntil([&] { return host.p.scope == ManagerSearchScope::titles; }));
  EXPECT_TRUE(accessibleSelected(host.part("search-scope-titles")));
  host.shoot("shell-search-one-match");

  host.p.searchController->set_text("zqx");
  host.p.memos.clear();
  host.push();
  pumpFor(100ms);
  EXPECT_EQ(static_cast<Gtk::Label&>(host.part("search-match-count")).get_text(), "0 matches");
  EXPECT_FALSE(host.find("search-next-match"));
  EXPECT_FALSE(host.find("search-previous-match"));
  Gtk::Widget* empty = corvadel::testing::findMappedWidget(host.window, "manager-empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(static_cast<Gtk::Label&>(host.part("empty-title")).get_text(), "No notes match \u201Czqx\u201D");
  host.shoot("shell-search-no-match");

  // Typing on while nothing matches quotes the new search in the same panel.
  bool rebuilt = false;
  // The unmap signal shows whether the panel was taken away in between. Looking it up by name
  // afterwards could not tell a kept panel from a new one, whereas a panel updated in place sends
  // no such signal.
  sigc::connection unmapped = empty->signal_unmap().connect([&rebuilt] { rebuilt = true; });
  host.p.searchController->set_text("zqxy");
  host.push();
  pumpFor(100ms);
  unmapped.disconnect();
  EXPECT_FALSE(rebuilt);
  EXPECT_EQ(static_cast<Gtk::Label&>(host.part("empty-title")).get_text(), "No notes match \u201Czqxy\u201D");
  // A search in Archive finds nothing too, but its panel is another.
  host.p.section = ManagerSection::archive;
  host.push();
  pumpFor(100ms);
  ASSERT_TRUE(host.find("empty-title"));
  host.p.section = ManagerSection::allNotes;
  host.p.searchController->set_text("plan");
  host.p.memos = {sampleMemos()[0]};
  host.push();
  pumpFor(100ms);
  EXPECT_FALSE(corvadel::testing::findMappedWidget(host.window, "manager-empty"));
  EXPECT_TRUE(corvadel::testing::findMappedWidget(host.window, "memo-card-" + sampleMemos()[0].id));
  // Matches again: the steps come back, with the scope chosen before.
  EXPECT_EQ(static_cast<Gtk::Label&>(host.part("search-match-count")).get_text(), "1 match");
  EXPECT_TRUE(host.find("search-next-match"));
  EXPECT_TRUE(host.find("search-previous-match"));
  EXPECT_TRUE(accessibleSelected(host.part("search-scope-titles")));
  EXPECT_FALSE(accessibleSelected(host.part("search-scope-all")));

  // Cleared, the bar goes; the next query's first key shows it as it was.
  host.p.searchController->set_text("");
  host.push();
  pumpFor(100ms);
  EXPECT_FALSE(host.find("manager-search-bar"));
  EXPECT_FALSE(host.find("search-next-match"));
  host.p.searchController->set_text("p");
  host.push();
  pumpFor(100ms);
  EXPECT_TRUE(host.find("manager-search-bar"));
  EXPECT_TRUE(host.find("search-next-match"));
  EXPECT_TRUE(accessibleSelected(host.part("search-scope-titles")));

  // Missing again, here and then in Archive: each panel quotes its own search.
  for (ManagerSection section : {ManagerSection::allNotes, ManagerSection::archive}) {
    host.p.section = section;
    host.p.searchController->set_text("zqz");
    host.p.memos.clear();
    host.push();
    pumpFor(100ms);
    ASSERT_TRUE(host.find("manager-empty"));
    EXPECT_FALSE(host.find("memo-card-" + sampleMemos()[0].id));
    EXPECT_EQ(static_cast<Gtk::Label&>(host.part("empty-title")).get_text(), "No notes match \u201Czqz\u201D");
    EXPECT_EQ(host.find("empty-button-Search Archive") != nullptr, section != ManagerSection::archive);
    host.p.searchController->set_text("plan");
    host.p.memos = {sampleMemos()[0]};
    host.push();
    pumpFor(100ms);
    EXPECT_FALSE(host.find("manager-empty"));
  }
}

TEST(ManagerShellOnScreen, FilterChipsClearOneFilterAndEmptyPanelsFollowTheCounts) {
  ManagerShellTestHost host(1208, 700);
  host.p.boardFilter = "Work Items";
  host.p.tagFilter = "work";
  // Empties the list but leaves the count of active notes at six. The panel goes by the count, so
  // it says that there are no active notes; with the count at 0 further down the same empty list
  // reads as a notebook without notes.
  host.p.memos.clear();
  host.push();
  pumpFor(100ms);
  ASSERT_TRUE(host.find("manager-board-filter"));
  ASSERT_TRUE(host.find("manager-tag-filter"));
  corvadel::testing::clickWidget(host.part("manager-tag-filter-clear"));
  EXPECT_TRUE(pumpUntil([&] { return host.logged("tag none"); }));
  EXPECT_FALSE(host.logged("board none"));
  EXPECT_TRUE(corvadel::testing::showsText(host.window, "No active notes")) << "filters hide every active note";
  host.shoot("shell-filters-active-empty");
  host.p.counts.allNotes = 0;
  host.push();
  pumpFor(100ms);
  EXPECT_TRUE(corvadel::testing::showsText(host.window, "No notes yet"));
}

// Gives the list keys' area the keyboard focus inside the active window.
void focusKeys(ManagerShellTestHost& host) {
  // The window has to be the active one first, because has_focus is true just for a widget in the
  // window that holds the keyboard focus. A failed assertion here leaves this helper and not the
  // test that called it.
  host.window.present();
  ASSERT_TRUE(pumpUntil([&] { return host.window.is_active(); }));
  host.shell.memoKeys().grab_focus();
  ASSERT_TRUE(pumpUntil([&] { return host.shell.memoKeys().has_focus(); }));
}

TEST(ManagerShellOnScreen, ListKeysStepOpenTrashAndTogglePreview) {
  ManagerShellTestHost host(1208, 700);
  focusKeys(host);
  host.keys("key Down");
  EXPECT_EQ(host.p.selectedId, "m1") << "Down with nothing selected selects the first";
  host.p.selectedId.reset();
  host.push();
  host.keys("key Up");
  EXPECT_EQ(host.p.selectedId, "m6") << "Up with nothing selected selects the last";
  const double offset = host.shell.collection().get_vadjustment()->get_value();
  // Cleared so that the next key is judged alone. Down on the last memo changes neither selection
  // nor scroll offset, and it still must not reach the parent, where it could move the focus or
  // scroll something else.
  host.unhandled.clear();
  host.keys("key Down");
  EXPECT_EQ(host.p.selectedId, "m6");
  EXPECT_TRUE(host.unhandled.empty()) << "Down on the last is still handled";
  EXPECT_EQ(host.shell.collection().get_vadjustment()->get_value(), offset);
  host.keys("key Left");
  EXPECT_EQ(host.p.selectedId, "m5");

  // Delete: trash when allowed, else it reaches the window.
  host.keys("key Delete");
  EXPECT_TRUE(host.logged("trash m5"));
  struct Blocked {
    ManagerSection section;
    bool actions;
  };
  // Two separate reasons forbid trashing: the memo is in Trash already, or actions are switched
  // off. In both the key has to be passed on, not swallowed, so the test looks at the unhandled
  // list as well as the log.
  for (const Blocked& b : {Blocked{ManagerSection::trash, true}, Blocked{ManagerSection::allNotes, false}}) {
    host.log.clear();
    host.unhandled.clear();
    host.p.section = b.section;
    host.p.actionsEnabled = b.actions;
    host.push();
    host.keys("key Delete");
    EXPECT_FALSE(host.logged("trash m5"));
    EXPECT_EQ(host.unhandled, std::vector<std::string>{"Delete"}) << "not handled";
  }
  host.p.section = ManagerSection::allNotes;
  host.p.actionsEnabled = true;
  host.push();

  // Enter held for 600 ms opens once; Enter with nothing selected is not handled.
  host.log.clear();
  // Press and release are sent apart because the X server may repeat a held key. The check
  // therefore counts the activations and does not just look for one.
  EXPECT_TRUE(xdotool("keydown Return"));
  pumpFor(600ms);
  EXPECT_TRUE(xdotool("keyup Return"));
  pumpFor(150ms);
  EXPECT_EQ(host.times("activate m5"), 1u);
  // This id is in no memo of the list. The selection is set but resolves to no memo, so Return has
  // nothing to open and must go on to the parent.
  host.p.selectedId = "hidden-by-search";
  host.push();
  host.unhandled.clear();
  host.keys("key Return");
  EXPECT_EQ(host.unhandled, std::vector<std::string>{"Return"});

  // Space toggles the preview in the key area, and types a blank in the search field.
  host.p.selectedId = "m2";
  host.push();
  pumpFor(100ms);
  EXPECT_TRUE(host.find("manager-preview"));
  host.shoot("shell-grid-preview");
  host.log.clear();
  host.keys("key space");
  EXPECT_EQ(host.times("toggle preview"), 1u);
  EXPECT_FALSE(host.find("manager-preview"));
  // The same key now belongs to the entry: the text and the search callback get the blank, and the
  // count of toggles stays at the one from before.
  host.shell.searchEntry().grab_focus();
  ASSERT_TRUE(pumpUntil([&] { return host.shell.searchEntry().has_focus(); }));
  host.keys("key space");
  EXPECT_EQ(host.p.searchController->get_text(), " ");
  EXPECT_EQ(host.searches, std::vector<std::string>{" "});
  EXPECT_EQ(host.times("toggle preview"), 1u);
}

TEST(ManagerShellOnScreen, ClicksSelectPairIntoAnOpenAndSurviveTheRebuild) {
  ManagerShellTestHost host(1208, 700);
  Gtk::Widget& card = host.part("memo-card-m3");
  corvadel::testing::clickWidget(card);
  EXPECT_TRUE(pumpUntil([&] { return host.logged("select m3"); }));
  EXPECT_TRUE(host.shell.memoKeys().has_focus()) << "a tap gives the list keys the focus";
  EXPECT_TRUE(accessibleSelected(host.part("memo-card-m3")));
  EXPECT_TRUE(host.find("manager-preview"));
  pumpFor(200ms);  // the preview narrows the grid: the card moves
  // Exactly the limit, so this is the last moment at which the second click still pairs. The
  // preview has narrowed the grid meanwhile, and the pairing has to last through that new
  // arrangement.
  host.clock.advance(300'000);
  corvadel::testing::clickWidget(host.part("memo-card-m3"));
  EXPECT_TRUE(pumpUntil([&] { return host.logged("activate m3"); }));
  host.clock.advance(100'000);
  corvadel::testing::clickWidget(host.part("memo-card-m3"));
  pumpFor(150ms);
  EXPECT_EQ(host.times("activate m3"), 1u) << "a third quick click only selects";
  // The first click selects, the second activates in place of selecting, and the third, coming
  // after a completed pair, selects again: two selects and one activate.
  EXPECT_EQ(host.times("select m3"), 2u);

  // Selection off: a tap opens at once, and there is no preview.
  host.p.onSelect = nullptr;
  host.push();
  pumpFor(100ms);
  EXPECT_FALSE(host.find("manager-preview"));
  EXPECT_FALSE(host.find("manager-memo-keys"));
  corvadel::testing::clickWidget(host.part("memo-card-m1"));
  EXPECT_TRUE(pumpUntil([&] { return host.logged("open m1"); }));
}

TEST(ManagerShellOnScreen, PreviewShowsFromContent820AndItsWidthIsClamped) {
  ManagerShellTestHost host(1300, 700);
  host.p.selectedId = "m1";
  host.p.previewWidth = 100;
  host.push();
  pumpFor(150ms);
  ASSERT_TRUE(host.find("manager-preview"));
  EXPECT_EQ(host.part("manager-preview").get_allocated_width(), 260) << "a stored 100 shows as 260";
  EXPECT_EQ(host.part("manager-resize-preview").get_allocated_width(), 10);
  host.p.previewWidth = 5000;
  host.push();
  pumpFor(150ms);
  // The rail and its divider take 358, which leaves a content of 942. The stored 5000 is cut to
  // the largest preview for that content.
  EXPECT_EQ(host.part("manager-preview").get_allocated_width(), largestPreviewWidth(1300 - 358));
  // Written as rail plus content, so the two sizes lie on either side of the limit of 820 for the
  // content: 1178 shows the preview and 1177 does not. The memo stays selected in both.
  host.resize(358 + 820);
  EXPECT_TRUE(host.find("manager-preview"));
  host.resize(358 + 819);
  EXPECT_FALSE(host.find("manager-preview"));
  host.resize(1300);
  // A selected memo that the search hides shows no preview.
  host.p.memos = {sampleMemos()[1]};
  host.push();
  pumpFor(100ms);
  EXPECT_FALSE(host.find("manager-preview"));
  host.p.memos = sampleMemos();
  host.push();
  pumpFor(100ms);
  EXPECT_TRUE(host.find("manager-preview"));
  // The Trash preview offers no open and no trash; restore is given outside All notes.
  host.p.section = ManagerSection::trash;
  host.push();
  pumpFor(100ms);
  EXPECT_TRUE(host.find("manager-preview"));
  host.shoot("shell-trash-preview");
}

TEST(ManagerShellOnScreen, DraggingTheRailDividerReportsClampedWidthsAndSavesOnce) {
  ManagerShellTestHost host(1208, 700);
  Gtk::Widget& handle = host.part("manager-resize-sidebar");
  EXPECT_EQ(handle.get_allocated_width(), 8);
  EXPECT_EQ(handle.get_accessible()->get_name(), "Resize column");
  const auto start = corvadel::testing::centreOf(handle);
  EXPECT_TRUE(corvadel::testing::movePointer(start));
  pumpFor(100ms);
  EXPECT_TRUE(xdotool("mousedown 1"));
  pumpFor(60ms);
  // The steps add up to -300, well past the minimum, and then come back to +50, past the maximum.
  // Starting from 350, both ends have to be held, at 180 and 360. Every reported width is pushed
  // back, so the divider moves under the pointer during the drag.
  for (int dx : {-40, -60, -100, -100, 150, 200}) {
    // The two dashes end xdotool's options, without which a negative distance would be read as
    // one.
    EXPECT_TRUE(xdotool("mousemove_relative -- " + std::to_string(dx) + " 0"));
    pumpFor(80ms);
  }
  EXPECT_TRUE(xdotool("mouseup 1"));
  pumpFor(150ms);
  ASSERT_FALSE(host.sidebarWidths.empty());
  for (int w : host.sidebarWidths) {
    EXPECT_GE(w, 180);
    EXPECT_LE(w, 360);
  }
  // At most, and not equal to, 310: the first step of 40 gives 310, but motion events may be
  // merged on their way, and the first report could then cover more than one step.
  EXPECT_LE(host.sidebarWidths.front(), 310) << "the first step left from 350";
  EXPECT_NE(std::find(host.sidebarWidths.begin(), host.sidebarWidths.end(), 180), host.sidebarWidths.end());
  EXPECT_EQ(host.sidebarWidths.back(), 360);
  // Widths are reported all through the drag, while saving happens once, when the button is
  // released.
  EXPECT_EQ(host.times("save widths"), 1u);
  EXPECT_EQ(host.part("manager-nav-rail").get_allocated_width(), 360);
}

TEST(ManagerNavRailOnScreen, BoardsTagsTogglesAndLabels) {
  ManagerShellTestHost host(1208, 760);
  // Without labels the two groups differ: the boards keep their heading, with a hint and the
  // button for a new one, while the tags vanish, heading included.
  host.p.boardCounts = {};
  host.p.tagCounts = {};
  host.push();
  pumpFor(100ms);
  Gtk::Widget& rail = host.part("manager-nav-rail");
  EXPECT_TRUE(corvadel::testing::showsText(rail, "BOARDS"));
  EXPECT_TRUE(host.find("manager-new-board"));
  EXPECT_TRUE(corvadel::testing::showsText(rail, "Add a note to a board from its menu: Board & tags."));
  EXPECT_FALSE(corvadel::testing::showsText(rail, "TAGS"));
  EXPECT_FALSE(host.find("manager-tags"));
  // The text is compared literally, so it has to be changed here together with the version and
  // build number the rail shows.
  EXPECT_EQ(static_cast<Gtk::Label&>(host.part("manager-app-version")).get_text(), "v0.1.48 \u00B7 Build 68");
  host.shoot("rail-no-labels");

  const std::string longName = "A board with a name far too long for the rail to show in one line";
  host.p.boardCounts = {{"alpha", 2}, {"Beta", 1}, {longName, 4}};
  host.p.boardFilter = "alpha";
  host.p.tagCounts = {{"home", 1}, {"work", 2}};
  host.p.tagFilter = "work";
  host.p.counts.allNotes = 12;
  host.push();
  pumpFor(150ms);
  EXPECT_TRUE(corvadel::testing::showsText(host.part("manager-nav-rail"), "TAGS"));
  EXPECT_TRUE(accessibleSelected(host.part("manager-board-alpha")));
  EXPECT_FALSE(accessibleSelected(host.part("manager-board-Beta")));
  EXPECT_EQ(host.part("manager-board-" + longName).get_accessible()->get_name(),
            "Board " + longName + ", 4 notes");
  bool ellipsized = false;
  // Walks down the row to the label that holds the long name. The label's text stays whole when it
  // is cut on screen, so whether it was shortened has to be asked of its Pango layout. The
  // function is held in a named variable because it calls itself.
  std::function<void(Gtk::Widget&)> look = [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && label->get_text() == longName) {
      ellipsized = label->get_layout()->is_ellipsized();
    }
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : c->get_children()) look(*child);
    }
  };
  look(host.part("manager-board-" + longName));
  EXPECT_TRUE(ellipsized);
  EXPECT_EQ(host.part("manager-tag-work").get_accessible()->get_name(), "Tag work, 2 notes");
  EXPECT_TRUE(accessibleSelected(host.part("manager-tag-work")));
  EXPECT_EQ(host.part("manager-new-memo").get_accessible()->get_name(), "New memo, Ctrl N");
  EXPECT_EQ(host.part("manager-section-allNotes").get_accessible()->get_name(), "All notes, 12");
  EXPECT_TRUE(accessibleSelected(host.part("manager-section-allNotes")));
  host.shoot("rail-boards-tags");

  struct Tap {
    const char* widget;
    const char* entry;
  };
  // A tap on the filter that is active, alpha or work, clears it, and one on another sets that
  // one. The host does not store the change, so the rows do not influence one another, and the log
  // is emptied before each tap.
  for (const Tap& t : {Tap{"manager-board-alpha", "board none"}, Tap{"manager-board-Beta", "board Beta"},
                       Tap{"manager-tag-work", "tag none"}, Tap{"manager-tag-home", "tag home"},
                       Tap{"manager-section-allNotes", "section"}, Tap{"manager-new-memo", "new memo"},
                       Tap{"manager-new-board", "new board"}, Tap{"manager-open-settings", "settings"}}) {
    host.log.clear();
    corvadel::testing::clickWidget(host.part(t.widget));
    EXPECT_TRUE(pumpUntil([&] { return host.logged(t.entry); }, 2s)) << t.widget;
  }
  // With no stored width the rail goes to its default of 350.
  host.p.sidebarWidth.reset();
  host.push();
  pumpFor(100ms);
  EXPECT_EQ(host.part("manager-nav-rail").get_allocated_width(), 350);
}

TEST(ManagerShellOnScreen, GridOfFifteenThousandBuildsOnlyTheCardsNearView) {
  std::vector<ManagerMemo> memos;
  memos.reserve(15'000);
  const theme::NoteColor colors[] = {theme::NoteColor::butter, theme::NoteColor::peach, theme::NoteColor::sage,
                                     theme::NoteColor::sky, theme::NoteColor::lilac, theme::NoteColor::cloud};
  for (int i = 0; i < 15'000; ++i) {
    memos.push_back(memoOf("n" + std::to_string(i), "Note " + std::to_string(i), "Text of note " + std::to_string(i),
                           colors[i % 6]));
  }
  ManagerShellTestHost host(1208, 800, memos);
  MemoCollection& grid = host.shell.collection();
  auto adj = grid.get_vadjustment();
  // The scroll height follows the count and the wrap width.
  const GridFlow flow = gridFlowFor(grid.get_allocated_width());
  // The scroll range has to cover the whole list although few cards exist as widgets, so it must
  // come from the computed flow and not from the children's sizes.
  EXPECT_TRUE(pumpUntil([&] { return adj->get_upper() == flow.height(15'000); })) << adj->get_upper();
  std::size_t most = 0;
  // Jumps of 7.3 pages leave the earlier view far behind, so the cards in view change completely
  // at each stop, and the fraction makes the stops fall at different places within a row.
  for (double at = 0; at <= adj->get_upper(); at += adj->get_page_size() * 7.3) {
    adj->set_value(at);
    pumpFor(20ms);
    most = std::max(most, grid.builtCount());
    EXPECT_GT(grid.builtCount(), 0u);
  }
  adj->set_value(adj->get_upper());
  pumpFor(150ms);
  most = std::max(most, grid.builtCount());
  // The highest count at any stop is held against the bound, not just the last one: cards that
  // pile up while scrolling would show here, long before 15'000.
  EXPECT_LT(most, 200u);
  Gtk::Widget& last = host.part("memo-card-n14999");
  // Shown where the flow places it: its place in view plus the scroll offset.
  int x = 0, y = 0;
  last.translate_coordinates(grid, 0, 0, x, y);
  EXPECT_EQ(x, flow.x(14'999));
  EXPECT_EQ(y + int(adj->get_value()), flow.y(14'999));
  host.shoot("shell-grid-15000-bottom");

  // A search narrows the list: kept cards stay the same widgets.
  adj->set_value(0);
  pumpFor(50ms);
  Gtk::Widget* first = host.find("memo-card-n0");
  ASSERT_TRUE(first);
  // Removes n1 to n4, so n5 moves to the second place. The card of n0 must be the same widget as
  // before, which is checked by its address.
  host.p.memos.erase(host.p.memos.begin() + 1, host.p.memos.begin() + 5);
  host.push();
  pumpFor(50ms);
  EXPECT_EQ(host.find("memo-card-n0"), first);
  EXPECT_FALSE(host.find("memo-card-n1"));
  host.p.layout = ManagerLayout::list;
  host.push();
  pumpFor(150ms);
  EXPECT_LT(grid.builtCount(), 200u);
  EXPECT_TRUE(host.find("memo-row-n0"));
  host.shoot("shell-list-15000");
}

// --- Cards and rows shown for other memos -------------------------------------

// The `i`-th of a list whose every part changes with `variant`: title, paper,
// pin, files, reminder, status and text all differ from those of the memo at
// the same place with another variant.
ManagerMemo variedMemo(const std::string& prefix, int i, int variant) {
  using C = theme::NoteColor;
  using S = memo::MemoStatus;
  const C colors[] = {C::butter, C::peach, C::sage, C::sky, C::lilac, C::cloud};
  const S statuses[] = {S::savedOnDevice, S::conflict, S::waitingToSync, S::syncError, S::savedSynced};
  // The parts are picked by remainders of this one number. For the first memo, variant 0 gives 0:
  // no title, two files, a reminder and no pin. Variant 1 gives 1: a title, one file, a pin and
  // further lines of text, but no reminder. Variants two apart have the same parity, and so the
  // same pin and number of text lines.
  const int k = i + variant;
  ManagerMemo m = memoOf(prefix + "-" + std::to_string(i),
                         k % 3 == 0 ? "" : "Title " + std::to_string(variant) + " of " + std::to_string(i),
                         "Text " + std::to_string(variant) + "/" + std::to_string(i) +
                             (k % 2 ? "\nsecond line\nthird line of a memo that runs on for a while" : ""),
                         colors[k % 6]);
  m.pinned = k % 2 == 1;
  if (k % 4 == 0) m.attachments = {"a.pdf", "b.png"};
  if (k % 4 == 1) m.attachments = {"c.txt"};
  if (k % 5 == 0) m.reminderLabel = "Mar " + std::to_string(1 + variant) + " \u00B7 9:05 AM";
  m.status = statuses[k % 5];
  return m;
}

std::vector<ManagerMemo> variedMemos(const std::string& prefix, int variant) {
  std::vector<ManagerMemo> memos;
  for (int i = 0; i < 24; ++i) memos.push_back(variedMemo(prefix, i, variant));
  return memos;
}

// What the user reads and finds of a card or row: every mapped widget's type,
// name and place, texts with their attributes, icons, tooltips and what
// accessibility tools read.
std::string describeShown(Gtk::Widget& w, Gtk::Widget& root, int depth = 0) {
  // A reused card may keep parts it does not need now, hidden. Leaving out what is not mapped
  // makes it compare equal to a fresh card that shows the same, and a part left visible by mistake
  // makes the texts differ.
  if (!w.get_mapped()) return "";
  int x = 0, y = 0;
  w.translate_coordinates(root, 0, 0, x, y);
  std::string d = std::string(depth * 2, ' ') + G_OBJECT_TYPE_NAME(w.gobj()) + " " + w.get_name() + " @" +
                  std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w.get_allocated_width()) + "x" +
                  std::to_string(w.get_allocated_height());
  if (auto* label = dynamic_cast<Gtk::Label*>(&w)) {
    d += " text '" + label->get_text() + "'";
    if (PangoAttrList* attributes = gtk_label_get_attributes(label->gobj())) {
      // The string is newly allocated and has to be freed here, while the attribute list still
      // belongs to the label.
      char* text = pango_attr_list_to_string(attributes);
      d += " attributes " + std::string(text);
      g_free(text);
    }
    d += " lines " + std::to_string(label->get_lines()) + " margins " + std::to_string(label->get_margin_top()) +
         "," + std::to_string(label->get_margin_end());
  }
  if (auto* icon = dynamic_cast<memo::MemoIcon*>(&w)) d += " icon " + icon->iconName() + " " + icon->color().css();
  if (w.get_has_tooltip()) d += " tooltip '" + w.get_tooltip_text() + "'";
  if (!w.get_sensitive()) d += " insensitive";
  auto accessible = w.get_accessible();
  d += " reads '" + accessible->get_name() + "' role " + std::to_string(int(accessible->get_role()));
  if (accessibleSelected(w)) d += " selected";
  d += "\n";
  if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
    // The depth sets the indentation, so the same widgets nested differently give a different
    // text.
    for (Gtk::Widget* child : container->get_children()) d += describeShown(*child, root, depth + 1);
  }
  return d;
}

// The memos of `memos` the collection shows in view, described one by one,
// and the pixels of the whole collection.
struct ShownCollection {
  std::map<std::string, std::string> described;
  Glib::RefPtr<Gdk::Pixbuf> pixels;
  // Addresses, to tell whether a later state shows the same widgets. They mean something while the
  // host they came from is alive.
  std::set<Gtk::Widget*> widgets;
};

ShownCollection shownCollection(ManagerShellTestHost& host, const std::vector<ManagerMemo>& memos) {
  ShownCollection shown;
  // Nothing hovered.
  int x = 0, y = 0;
  host.window.get_window()->get_origin(x, y);
  // Moves the pointer 20 pixels up and left of the window, held at the screen's edge: from an
  // origin of 40, 30 it goes to 20, 10. A card under the pointer could be drawn as hovered and
  // spoil the comparison.
  EXPECT_TRUE(corvadel::testing::movePointer({std::max(0, x - 20), std::max(0, y - 20)}));
  MemoCollection& collection = host.shell.collection();
  const std::string prefix = host.p.layout == ManagerLayout::list ? "memo-row-" : "memo-card-";
  for (const ManagerMemo& m : memos) {
    if (Gtk::Widget* w = host.find(prefix + m.id)) {
      shown.described[m.id] = describeShown(*w, collection);
      shown.widgets.insert(w);
    }
  }
  pumpFor(500ms);  // past the buttons' hover transitions
  // Without the overlay scrollbar, which shows for a while after each change.
  Gdk::Rectangle area = placeIn(collection, host.window);
  shown.pixels = Gdk::Pixbuf::create_subpixbuf(corvadel::testing::captureWindow(host.window), area.get_x(),
                                               area.get_y(), area.get_width() - kCollectionPadding,
                                               area.get_height());
  return shown;
}

// The pixels that differ and the box around them, "" when none does.
std::string differingPixels(const Glib::RefPtr<Gdk::Pixbuf>& a, const Glib::RefPtr<Gdk::Pixbuf>& b) {
  if (a->get_width() != b->get_width() || a->get_height() != b->get_height()) return "sizes differ";
  // The box starts inside out, with left and top at the far edges and right and bottom at -1, so
  // the first differing pixel sets its four sides. One pixel at 5, 7 gives 5,7 to 5,7. Without any
  // difference the box is still inside out, and the function returns before printing it.
  int differ = 0, left = a->get_width(), top = a->get_height(), right = -1, bottom = -1;
  for (int y = 0; y < a->get_height(); ++y) {
    for (int x = 0; x < a->get_width(); ++x) {
      if (corvadel::testing::near(corvadel::testing::pixelAt(a, x, y), corvadel::testing::pixelAt(b, x, y), 0)) continue;
      ++differ;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (differ == 0) return "";
  return std::to_string(differ) + " pixels in " + std::to_string(left) + "," + std::to_string(top) + " to " +
         std::to_string(right) + "," + std::to_string(bottom);
}

// A click of the pointer itself: a menu's grab takes it as the user's.
void realClick(Gtk::Widget& w) {
  pumpFor(250ms);  // a menu takes clicks once it has opened
  EXPECT_TRUE(corvadel::testing::movePointer(corvadel::testing::centreOf(w)));
  pumpFor(60ms);
  EXPECT_TRUE(xdotool("click 1"));
  pumpFor(150ms);
}

// A list that replaces the memos in view shows each in a card or row of
// another memo; what it shows is what a card or row built for it shows, and
// its taps and menus act on the memo it shows now.
TEST(ManagerShellOnScreen, CardsAndRowsShownForOtherMemosShowAndActOnTheirNewMemo) {
  struct Case {
    const char* name;
    std::vector<ManagerMemo> before;
    std::optional<std::string> selectedBefore;
    std::vector<ManagerMemo> after;
    std::optional<std::string> selectedAfter;
  };
  // The first two cases replace the ids, so a card passes to another memo; in the second the first
  // memo also loses its file and its title. The third keeps the ids and changes the contents in
  // place. The last has equal memos, so the selection alone has to move from one card to the
  // other.
  const Case cases[] = {
      {"other memos", variedMemos("old", 0), "old-3", variedMemos("new", 1), "new-5"},
      {"fewer parts", variedMemos("old", 1), "old-0", variedMemos("new", 3), std::nullopt},
      {"the same memos changed", variedMemos("m", 0), "m-2", variedMemos("m", 2), "m-2"},
      {"a selection that moves", variedMemos("m", 0), "m-2", variedMemos("m", 0), "m-7"},
  };
  for (ManagerLayout layout : {ManagerLayout::grid, ManagerLayout::list}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.name) + (layout == ManagerLayout::list ? ", list" : ", grid");
      auto showIn = [&](ManagerShellTestHost& host, const std::optional<std::string>& selected) {
        host.p.layout = layout;
        host.p.selectedId = selected;
        // A selected memo would open the preview, which narrows the grid and changes how many
        // cards are in view. With it off, cases with and without a selection have the same layout.
        host.p.previewVisible = false;
        host.push();
        pumpFor(200ms);
      };
      // The reference is filled in its own block, so its window is gone before the next host opens
      // one at the same place on the screen.
      ShownCollection fresh;
      {
        ManagerShellTestHost host(1208, 760, c.after);
        showIn(host, c.selectedAfter);
        fresh = shownCollection(host, c.after);
      }
      ManagerShellTestHost host(1208, 760, c.before);
      showIn(host, c.selectedBefore);
      const ShownCollection before = shownCollection(host, c.before);
      const std::string prefix = layout == ManagerLayout::list ? "memo-row-" : "memo-card-";
      // A menu open on a memo that goes closes with it.
      const std::string first = c.before.front().id;
      // True when the first memo is replaced or just changed, so the menu has to close for a
      // changed memo with the same id as well. In the last case the first memo is equal in both
      // lists and no menu is opened.
      const bool opened = c.before.front() != c.after.front();
      if (opened) {
        corvadel::testing::clickWidget(host.part("memo-actions-" + first));
        ASSERT_TRUE(pumpUntil([&] { return host.find("card-menu") != nullptr; })) << what;
      }
      host.p.memos = c.after;
      host.p.selectedId = c.selectedAfter;
      host.push();
      pumpFor(200ms);
      if (opened) {
        EXPECT_FALSE(host.find("card-menu")) << what;
      }
      ShownCollection after = shownCollection(host, c.after);

      // Without enough cards in view the comparisons below would pass on nothing.
      ASSERT_GT(fresh.described.size(), 8u) << what;
      EXPECT_EQ(after.described.size(), fresh.described.size()) << what;
      for (const auto& [id, described] : fresh.described) EXPECT_EQ(after.described.at(id), described) << what << ": " << id;
      const std::string differ = differingPixels(after.pixels, fresh.pixels);
      EXPECT_EQ(differ, "") << what;
      // Every card in view is one shown before, but the one whose menu was open.
      std::size_t reused = 0;
      // The set holds an address once, so this adds 1 for each widget seen before and 0 for a new
      // one. With 12 cards in view and a menu opened, at least 11 have to be old ones.
      for (Gtk::Widget* w : after.widgets) reused += before.widgets.count(w);
      EXPECT_GE(reused, after.widgets.size() - (opened ? 1 : 0)) << what;
      if (!differ.empty()) {
        // Where they differ, in red over what a fresh one shows.
        auto marked = fresh.pixels->copy();
        // The conditions on height and width keep both loops from running when the two images
        // differ in size, since a pixel of one might lie outside the other.
        for (int y = 0; y < marked->get_height() && after.pixels->get_height() == marked->get_height(); ++y) {
          for (int x = 0; x < marked->get_width() && after.pixels->get_width() == marked->get_width(); ++x) {
            if (corvadel::testing::near(corvadel::testing::pixelAt(after.pixels, x, y),
                                        corvadel::testing::pixelAt(marked, x, y), 0)) {
              continue;
            }
            // A row of the image may be longer in memory than its pixels, so the address goes by
            // the row stride and not by the width.
            guint8* px = marked->get_pixels() + y * marked->get_rowstride() + x * marked->get_n_channels();
            px[0] = 255;
            px[1] = px[2] = 0;
          }
        }
        corvadel::testing::saveArtifact(after.pixels, kFolder, "reused-" + std::to_string(int(layout)) + "-after");
        corvadel::testing::saveArtifact(marked, kFolder, "reused-" + std::to_string(int(layout)) + "-differ");
        // Ends the whole test at the first difference. The file names carry just the layout, so a
        // later case would write over these images.
        return;
      }

      // Taps, the secondary click's menu and the actions button's menu act on the memo shown now.
      const ManagerMemo& shown = c.after.front();
      host.log.clear();
      // From here on the log holds what the shown memo's card causes, as it was emptied before.
      // The card is looked up again after the click, because the selection was pushed back into
      // the shell.
      corvadel::testing::clickWidget(host.part(prefix + shown.id));
      EXPECT_TRUE(pumpUntil([&] { return host.logged("select " + shown.id); })) << what;
      Gtk::Widget& card = host.part(prefix + shown.id);
      const auto at = corvadel::testing::screenPointOf(card, 60, card.get_allocated_height() - 12);
      EXPECT_TRUE(corvadel::testing::movePointer(at));
      pumpFor(60ms);
      EXPECT_TRUE(xdotool("click 3"));
      ASSERT_TRUE(pumpUntil([&] { return host.find("card-menu-header") != nullptr; })) << what;
      EXPECT_EQ(static_cast<Gtk::Label&>(host.part("card-menu-header")).get_text(),
                menuHeaderText(shownNoteTitle(shown.title)))
          << what;
      // The active colour in the menu is that of the memo now shown. A menu still made for the
      // card's earlier memo would mark another one wherever the colours differ.
      EXPECT_TRUE(static_cast<Gtk::ToggleButton&>(
                      host.part("card-menu-color-" + std::string(theme::noteColorName(shown.color))))
                      .get_active())
          << what;
      realClick(host.part("card-menu-archive"));
      EXPECT_TRUE(pumpUntil([&] { return host.logged("archive " + shown.id); }))
          << what << ": " << ::testing::PrintToString(host.log);
      // The second memo is opened through its actions button, so both ways to a menu are tried,
      // and on different cards.
      const ManagerMemo& next = c.after[1];
      Gtk::Widget& actions = host.part("memo-actions-" + next.id);
      EXPECT_EQ(actions.get_tooltip_text(), memoActionsTooltip(next)) << what;
      realClick(actions);
      ASSERT_TRUE(pumpUntil([&] { return host.find("card-menu-trash") != nullptr; })) << what;
      realClick(host.part("card-menu-trash"));
      EXPECT_TRUE(pumpUntil([&] { return host.logged("trash " + next.id); })) << what;
      for (const ManagerMemo& gone : c.before) {
        // Ids present in both lists are passed over, so in the cases that keep their ids this loop
        // checks nothing.
        if (std::none_of(c.after.begin(), c.after.end(), [&](const ManagerMemo& m) { return m.id == gone.id; })) {
          EXPECT_FALSE(host.find(prefix + gone.id)) << what << ": " << gone.id;
        }
      }
      // An entry with an old id would come from a card, menu or callback still bound to the memo
      // it showed before. That applies to the first two cases, whose old ids begin this way.
      EXPECT_EQ(std::count_if(host.log.begin(), host.log.end(),
                              [&](const std::string& e) { return e.find("old-") != std::string::npos; }),
                0)
          << what << ": " << ::testing::PrintToString(host.log);
    }
  }
}

}  // namespace
}  // namespace corvadel::manager
