/*
 * Drives real memo cards in a real X11 window and checks what a user would see. A test fills
 * MemoCardParams, has a window built and shown around the card, then moves the pointer, clicks or
 * types through the X server. Since events and fades come in through the main loop, the tests pump
 * it until a condition holds, or for a fixed time when they check that nothing happens. Widgets
 * are looked up by name among the mapped ones, and the screenshot tests read the finished window
 * back as an image.
 */
#include "app/memo/memo_card.h"

#include <gtest/gtest.h>

#include "app/memo/memo_card_parts.h"
#include "app/memo/memo_status_line.h"
#include "app/theme/bundled_fonts.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::memo {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::findMappedWidget;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
using corvadel::testing::Rgb;
using corvadel::testing::ScreenPoint;
using theme::Color;

const std::filesystem::path kArtefacts = corvadel::testing::buildTree() / "test-artifacts" / "memo-card";

// A real window holding one windowed card of 320 × 280.
// GTK and the bundled fonts before any widget.
struct GtkReady {
  // Runs more than once in a process, once for each helper object, so both calls have to bear
  // repetition.
  GtkReady() {
    corvadel::testing::ensureGtk();
    theme::registerBundledFonts();
  }
};

class MemoCardWindow {
 public:
  // The size and windowed set by the caller are overwritten, so a card of another kind needs its
  // own window, as the previews at the end do.
  MemoCardWindow(const theme::MemoTokens& tokens, MemoCardParams params) {
    params.size = {320, 280};
    params.windowed = true;
    card = std::make_unique<MemoCard>(tokens, 1.0, std::move(params));
    window.set_resizable(false);
    window.set_default_size(320, 280);
    window.move(200, 150);
    window.add(*card);
    window.show_all();
    // The window has to be viewable for X before pointer and capture steps mean anything; being
    // mapped for GTK is not enough. The further 300 ms give the first frames and fades some time.
    EXPECT_TRUE(pumpUntil([&] {
      return window.get_mapped() && corvadel::testing::isViewable(corvadel::testing::xidOf(window));
    }));
    pumpFor(300ms);
  }
  ~MemoCardWindow() {
    // The card is taken out of the window before it is destroyed, while both still exist.
    window.remove();
    card.reset();
  }
  Gtk::Widget& part(const std::string& name) {
    Gtk::Widget* w = findMappedWidget(*card, name);
    EXPECT_NE(w, nullptr) << name;
    // A reference cannot be null, so a missing part ends the test here, with the name in the
    // message.
    if (!w) throw std::runtime_error("no mapped widget named " + name);
    return *w;
  }

  // Has to stay the first member: members are built in this order, and GTK must be ready before
  // the Gtk::Window.
  GtkReady ready;
  Gtk::Window window;
  std::unique_ptr<MemoCard> card;
};

void pointerAway() {
  // Well outside the window, which is asked to stand at 200,150 and covers 320 by 280 from there.
  corvadel::testing::movePointer({1850, 1040});
  pumpFor(100ms);
}

// Works for a faded control too: it keeps its place in the window at opacity 0 and is still
// mapped, which part() insists on.
double opacityOf(MemoCardWindow& w, const std::string& name) { return w.part(name).get_opacity(); }

// A text told apart by its bytes alone (the same letters composed another
// way) still reaches the label: accessibility tools and copies read those.
TEST(MemoCardParts, ALabelTakesATextThatDiffersOnlyInComposition) {
  GtkReady ready;
  Gtk::Label label;
  const std::string composed = "Caf\xC3\xA9", decomposed = "Cafe\xCC\x81";
  setLabelText(label, composed);
  setLabelText(label, decomposed);
  // Compares raw bytes, since comparing ustrings collates and could take the two for equal.
  EXPECT_EQ(label.get_text().raw(), decomposed);
  setLabelText(label, decomposed);
  EXPECT_EQ(label.get_text().raw(), decomposed);
}

TEST(MemoCardOnScreen, PointerShowsControlsAndMovingIntoTheBodyKeepsThem) {
  GtkReady ready;
  // Declared before the window object and so destroyed after it: the card is given a plain pointer
  // to the entry. An entry made before MemoCardWindow is also why the test needs its own GtkReady.
  Gtk::Entry entry;
  entry.set_name("body-entry");
  MemoCardParams params;
  params.model.title = "Groceries";
  params.body = &entry;
  int closes = 0;
  params.onClose = [&] { ++closes; };
  pointerAway();
  MemoCardWindow w(theme::memoTokensSoftLight(), params);
  w.window.unset_focus();  // hover, not focus, is under test
  ASSERT_TRUE(pumpUntil([&] { return w.card->state() == MemoCardState::idle; }));
  pumpFor(200ms);
  EXPECT_EQ(opacityOf(w, "memo-control-close"), 0.0);

  corvadel::testing::movePointer(corvadel::testing::centreOf(w.part("memo-drag-strip")));
  EXPECT_TRUE(pumpUntil([&] { return w.card->state() == MemoCardState::hover; }));
  EXPECT_TRUE(pumpUntil([&] { return opacityOf(w, "memo-control-close") == 1.0; }, 1s)) << "the controls fade in";
  EXPECT_EQ(w.part("memo-control-close").get_tooltip_text(),
            "Close \u2014 this hides the memo; it is still in Manager");
  EXPECT_FALSE(w.part("memo-control-menu").get_has_tooltip()) << "a control without a callback is the icon alone";

  corvadel::testing::movePointer(corvadel::testing::screenPointOf(entry, 40, entry.get_allocated_height() / 2.0));
  // Long enough for a fade out to show if crossing into the entry were taken for leaving the card.
  pumpFor(300ms);
  EXPECT_EQ(w.card->state(), MemoCardState::hover) << "the entry's own window lies inside the card";
  EXPECT_EQ(opacityOf(w, "memo-control-close"), 1.0);

  pointerAway();
  EXPECT_TRUE(pumpUntil([&] { return w.card->state() == MemoCardState::idle; }));
  EXPECT_TRUE(pumpUntil([&] { return opacityOf(w, "memo-control-close") == 0.0; }, 1s));
  EXPECT_EQ(closes, 0);

  // Focus inside the card shows them too.
  entry.grab_focus();
  EXPECT_TRUE(pumpUntil([&] { return w.card->state() == MemoCardState::focused; }));
  EXPECT_TRUE(pumpUntil([&] { return opacityOf(w, "memo-control-close") == 1.0; }, 1s));
  corvadel::testing::clickWidget(w.part("memo-control-close"));
  EXPECT_TRUE(pumpUntil([&] { return closes == 1; }));
}

TEST(MemoCardOnScreen, ForcedIdleKeepsControlsHiddenAndDeaf) {
  for (auto tokens : {theme::memoTokensSoftLight(), theme::memoTokensSignatureLight()}) {
    SCOPED_TRACE(tokens.style == theme::MemoStyle::soft ? "soft" : "signature");
    int closes = 0, menus = 0;
    MemoCardParams params;
    params.forcedState = MemoCardState::idle;
    params.onClose = [&] { ++closes; };
    params.onMenu = [&] { ++menus; };
    pointerAway();
    MemoCardWindow w(tokens, params);
    Gtk::Widget& close = w.part("memo-control-close");
    corvadel::testing::movePointer(corvadel::testing::centreOf(close));
    // Nothing is expected to happen, so there is no condition to wait for; a fixed time gives a
    // wrong fade the chance to appear.
    pumpFor(300ms);
    EXPECT_EQ(w.card->state(), MemoCardState::idle);
    EXPECT_FALSE(w.card->hovering()) << "a forced state leaves the hovering flag alone";
    EXPECT_EQ(close.get_opacity(), 0.0);
    EXPECT_FALSE(close.get_has_tooltip());
    // The pointer is still on the close control, so this clicks it; the next line aims at the
    // menu. Both callbacks are set, so it is the forced state that has to keep the counts at 0.
    corvadel::testing::xdotool("click 1");
    corvadel::testing::clickWidget(w.part("memo-control-menu"));
    pumpFor(200ms);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(menus, 0);
  }
}

TEST(MemoCardOnScreen, AModelUpdateKeepsTheBodyWidgetItsFocusAndCaret) {
  GtkReady ready;
  Gtk::Entry entry;
  entry.set_text("hello world");
  MemoCardParams params;
  params.body = &entry;
  MemoCardWindow w(theme::memoTokensSoftLight(), params);
  entry.grab_focus();
  entry.set_position(5);
  ASSERT_TRUE(pumpUntil([&] { return entry.has_focus() && w.card->state() == MemoCardState::focused; }));
  Gtk::Widget* parent = entry.get_parent();

  // Changes title, status, pin, reminder and forced state in one update, then style and darkness,
  // to touch many parts while the entry has the focus. Taking the entry out of its container on
  // the way would cost it the focus, so the same parent, focus and caret are checked afterwards.
  params.model.title = "Renamed";
  params.model.status = MemoStatus::saving;
  params.model.pinned = true;
  params.model.reminderLabel = "Today 9:00 AM";
  params.forcedState = MemoCardState::inactive;
  w.card->update(params);
  w.card->setTheme(theme::memoTokensSignatureDark(), 1.0);
  pumpFor(200ms);
  EXPECT_EQ(entry.get_parent(), parent);
  EXPECT_TRUE(entry.has_focus());
  EXPECT_EQ(entry.get_position(), 5);
  // The forced state wins although the entry still has the focus.
  EXPECT_EQ(w.card->state(), MemoCardState::inactive);
  ASSERT_TRUE(entry.get_mapped());

  // Typing goes on at the caret.
  corvadel::testing::xdotool("type --delay 20 X");
  // The caret stood at 5, after hello, so the X lands before the space. xdotool sends the key
  // through the X server, so this also shows that the window still has the keyboard.
  EXPECT_TRUE(pumpUntil([&] { return entry.get_text() == "helloX world"; })) << entry.get_text();
}

TEST(MemoCardOnScreen, ADragOnAResizeHandleStartsThatResize) {
  std::vector<MemoResizeEdge> edges;
  MemoCardParams params;
  params.onResizeStart = [&](MemoResizeEdge edge) { edges.push_back(edge); };
  {
    // The block closes this window before the second one opens in the same place.
    MemoCardWindow w(theme::memoTokensSoftLight(), params);
    Gtk::Widget& handle = w.part("memo-resize-bottomRight");
    EXPECT_EQ(handle.get_allocated_width(), 16);
    EXPECT_TRUE(handle.get_window()->get_cursor());
    const ScreenPoint start = corvadel::testing::centreOf(handle);
    corvadel::testing::movePointer(start);
    pumpFor(50ms);
    corvadel::testing::xdotool("mousedown 1");
    // Press and moves are pumped one at a time, so the handle sees the press before the motion.
    // The pointer goes on to 30 px after the first 20, yet the resize has to be reported once.
    pumpFor(50ms);
    corvadel::testing::movePointer({start.x + 20, start.y + 20});
    pumpFor(50ms);
    corvadel::testing::movePointer({start.x + 30, start.y + 30});
    EXPECT_TRUE(pumpUntil([&] { return !edges.empty(); }));
    corvadel::testing::xdotool("mouseup 1");
    pumpFor(50ms);
    EXPECT_EQ(edges, std::vector<MemoResizeEdge>{MemoResizeEdge::bottomRight});
  }
  // Without the callback there should be no handles; one corner and two edges stand for the eight.
  params.onResizeStart = nullptr;
  MemoCardWindow w(theme::memoTokensSoftLight(), params);
  for (auto name : {"memo-resize-bottomRight", "memo-resize-top", "memo-resize-left"}) {
    EXPECT_EQ(findMappedWidget(*w.card, name), nullptr) << name;
  }
}

// Reads the weight from the attributes at the start of the text, so it suits a label with one
// weight throughout. The attribute list is held in a local because the iterator walks that list,
// and both the description and the iterator are the caller's to free.
int weightOf(Gtk::Label& label) {
  Pango::AttrList attributes = label.get_attributes();
  PangoAttrIterator* it = pango_attr_list_get_iterator(attributes.gobj());
  PangoFontDescription* desc = pango_font_description_new();
  pango_attr_iterator_get_font(it, desc, nullptr, nullptr);
  const int weight = pango_font_description_get_weight(desc);
  pango_font_description_free(desc);
  pango_attr_iterator_destroy(it);
  return weight;
}

TEST(MemoCardOnScreen, TheSignatureTabShowsTheTitleFieldInPlaceOfTheTitle) {
  GtkReady ready;
  Gtk::Entry field;
  field.set_name("title-field");
  field.set_text("Groceries");
  int adds = 0;
  MemoCardParams params;
  params.model.title = "Groceries";
  params.titleField = &field;
  params.onAddTitle = [&] { ++adds; };
  MemoCardWindow w(theme::memoTokensSignatureLight(), params);
  EXPECT_EQ(findMappedWidget(*w.card, "memo-title"), nullptr);
  ASSERT_TRUE(field.get_mapped());
  EXPECT_TRUE(field.is_ancestor(w.part("memo-tab")));
  corvadel::testing::movePointer(corvadel::testing::centreOf(field));
  pumpFor(50ms);
  // The same double click on a plain title calls onAddTitle, so a count of zero shows that the
  // field kept the clicks for itself.
  corvadel::testing::xdotool("click --repeat 2 --delay 80 1");
  pumpFor(200ms);
  EXPECT_EQ(adds, 0) << "the field takes its own clicks";
  EXPECT_TRUE(field.has_focus());
  Gtk::Widget* parent = field.get_parent();
  params.model.title = "Groceries and more";
  // A pin widens the Signature border from 1.5 to 2.5, checked below as a sign that the update did
  // reach the layout while the field stayed.
  params.model.pinned = true;
  w.card->update(params);
  w.card->setTheme(theme::memoTokensSignatureDark(), 1.0);
  pumpFor(100ms);
  EXPECT_EQ(field.get_parent(), parent);
  EXPECT_TRUE(field.has_focus());
  EXPECT_EQ(w.card->layout().borderWidth, 2.5);

  // Taken away, the tab shows the model's title at its own weight.
  params.titleField = nullptr;
  w.card->update(params);
  pumpFor(100ms);
  // The card lets go of the field without destroying it; the test owns it and still reads it here.
  EXPECT_EQ(field.get_parent(), nullptr);
  auto& title = dynamic_cast<Gtk::Label&>(w.part("memo-title"));
  EXPECT_EQ(title.get_text(), "Groceries and more");
  EXPECT_EQ(weightOf(title), 700);
}

// A card first shown Soft builds its Signature parts at the switch: they must
// come out as a card built Signature has them.
TEST(MemoCardOnScreen, ACardSwitchedFromSoftToSignatureShowsATabThatWorksUnderItsHandles) {
  std::vector<MemoResizeEdge> edges;
  int adds = 0, drags = 0;
  MemoCardParams params;
  params.model.title = "Groceries";
  params.onAddTitle = [&] { ++adds; };
  params.onDragStart = [&] { ++drags; };
  params.onResizeStart = [&](MemoResizeEdge edge) { edges.push_back(edge); };
  params.onMenu = [] {};
  params.onClose = [] {};
  pointerAway();
  MemoCardWindow w(theme::memoTokensSoftLight(), params);
  ASSERT_EQ(findMappedWidget(*w.card, "memo-tab"), nullptr);
  w.card->setTheme(theme::memoTokensSignatureLight(), 1.0);
  pumpFor(200ms);

  auto& title = dynamic_cast<Gtk::Label&>(w.part("memo-title"));
  EXPECT_EQ(title.get_text(), "Groceries");
  EXPECT_EQ(findMappedWidget(*w.card, "memo-drag-strip"), nullptr);
  EXPECT_EQ(opacityOf(w, "memo-control-close"), 0.0) << "the new controls start faded out, as the old ones were";
  EXPECT_TRUE(w.part("memo-control-close").is_ancestor(w.part("memo-tab")));

  // The handles stay above the tab that came in after them.
  const ScreenPoint start = corvadel::testing::centreOf(w.part("memo-resize-topLeft"));
  // The corner handle covers 0 to 6 and the tab starts at 3,3, so they overlap, and the stacking
  // decides which gets the press. If the tab lay on top, drags would count instead of edges.
  corvadel::testing::movePointer(start);
  pumpFor(50ms);
  corvadel::testing::xdotool("mousedown 1");
  pumpFor(50ms);
  // Pulls outwards past the window's edge; the grab that comes with the pressed button keeps
  // sending motion to the handle.
  corvadel::testing::movePointer({start.x - 20, start.y - 20});
  pumpFor(50ms);
  corvadel::testing::movePointer({start.x - 30, start.y - 30});
  EXPECT_TRUE(pumpUntil([&] { return !edges.empty(); }));
  corvadel::testing::xdotool("mouseup 1");
  pumpFor(50ms);
  EXPECT_EQ(edges, std::vector<MemoResizeEdge>{MemoResizeEdge::topLeft});
  EXPECT_EQ(drags, 0);

  corvadel::testing::movePointer(corvadel::testing::centreOf(title));
  pumpFor(50ms);
  corvadel::testing::xdotool("click --repeat 2 --delay 80 1");
  EXPECT_TRUE(pumpUntil([&] { return adds == 1; })) << "the tab takes a double click on its title";
  EXPECT_TRUE(pumpUntil([&] { return opacityOf(w, "memo-control-close") == 1.0; }, 1s)) << "and fades its controls in";
}

TEST(MemoCardOnScreen, ADoubleClickOnTheSignatureTitleAddsATitle) {
  int adds = 0, drags = 0;
  MemoCardParams params;
  params.model.body = "Milk, eggs and bread\nand more";
  params.onAddTitle = [&] { ++adds; };
  params.onDragStart = [&] { ++drags; };
  MemoCardWindow w(theme::memoTokensSignatureLight(), params);
  auto& title = dynamic_cast<Gtk::Label&>(w.part("memo-title"));
  // The first line is 20 characters, under the limit of 24, so it is shown uncut.
  EXPECT_EQ(title.get_text(), "Milk, eggs and bread");
  EXPECT_EQ(weightOf(title), 500) << "a fallback title is drawn at weight 500";
  corvadel::testing::movePointer(corvadel::testing::centreOf(title));
  pumpFor(50ms);
  corvadel::testing::xdotool("click --repeat 2 --delay 80 1");
  EXPECT_TRUE(pumpUntil([&] { return adds == 1; }));
  // Two clicks in one place are no drag, though both are presses on the tab.
  EXPECT_EQ(drags, 0);

  // A drag on the tab moves the window instead.
  const ScreenPoint start = corvadel::testing::screenPointOf(w.part("memo-tab"), 5, 15);
  corvadel::testing::movePointer(start);
  pumpFor(50ms);
  corvadel::testing::xdotool("mousedown 1");
  pumpFor(50ms);
  corvadel::testing::movePointer({start.x + 25, start.y + 10});
  EXPECT_TRUE(pumpUntil([&] { return drags == 1; }));
  corvadel::testing::xdotool("mouseup 1");
  pumpFor(50ms);
  EXPECT_EQ(adds, 1);
}

// The screenshots: a butter card titled "Groceries" with a reminder and a
// conflict on an empty body, read back from the window.
struct ShotCase {
  const char* name;
  theme::MemoTokens tokens;
  bool pinned;
};

// Lays a translucent colour over an opaque one, channel by channel. With alpha 0.18, a channel of
// 0 over 255 gives 255 * 0.82 = 209.1, rounded to 209.
Rgb over(const Color& top, const Rgb& under) {
  auto mix = [&](int t, int u) { return static_cast<int>(std::lround(t * top.alpha + u * (1 - top.alpha))); };
  return {mix(top.red, under.red), mix(top.green, under.green), mix(top.blue, under.blue)};
}
Rgb opaque(const Color& c) { return {c.red, c.green, c.blue}; }

TEST(MemoCardOnScreen, ScreenshotsShowEachTokenWhereItIsDrawn) {
  const ShotCase shots[] = {
      {"soft-light", theme::memoTokensSoftLight(), false},
      {"soft-dark", theme::memoTokensSoftDark(), false},
      {"signature-light", theme::memoTokensSignatureLight(), false},
      {"signature-dark", theme::memoTokensSignatureDark(), false},
      {"signature-light-pinned", theme::memoTokensSignatureLight(), true},
  };
  for (const ShotCase& shot : shots) {
    SCOPED_TRACE(shot.name);
    const theme::MemoTokens& t = shot.tokens;
    const theme::NoteSwatch& swatch = t.swatch(theme::NoteColor::butter);
    MemoCardParams params;
    params.model.title = "Groceries";
    params.model.color = theme::NoteColor::butter;
    params.model.reminderLabel = "Today 9:00 AM";
    params.model.status = MemoStatus::conflict;
    params.model.statusDetail = "Also edited elsewhere \u00B7 Review";
    params.model.editedLabel = "Edited just now";
    params.model.pinned = shot.pinned;
    // Forced idle keeps the picture free of pointer and focus effects.
    params.forcedState = MemoCardState::idle;
    params.onStatusTap = [] {};
    params.onMenu = [] {};
    params.onClose = [] {};
    pointerAway();
    MemoCardWindow w(t, params);
    const auto image = corvadel::testing::captureWindow(w.window);
    ASSERT_TRUE(image);
    // Saved before the pixel checks, so a failing run leaves the picture to look at.
    const auto path = corvadel::testing::saveArtifact(image, kArtefacts, shot.name);
    std::cout << "screenshot: " << path.string() << "\n";
    ASSERT_GE(image->get_width(), 320);
    ASSERT_GE(image->get_height(), 280);

    auto expectAt = [&](const char* what, corvadel::testing::ScreenPoint p, Rgb expected) {
      const Rgb got = corvadel::testing::pixelAt(image, p.x, p.y);
      // A tolerance of 3 leaves room for rounding in the blending.
      EXPECT_TRUE(corvadel::testing::near(got, expected, 3))
          << what << " at " << p.x << "," << p.y << ": " << corvadel::testing::describe(got) << ", expected "
          << corvadel::testing::describe(expected);
    };
    const MemoCardLayout& l = w.card->layout();
    const bool soft = t.style == theme::MemoStyle::soft;
    // The ground under the translucent fills: the note's paper in Soft, the card fill in
    // Signature. cardFill is dereferenced for Signature alone.
    const Rgb ground = soft ? opaque(swatch.paper) : opaque(*t.colors.cardFill);
    // Casting drops the half: 1.5 + 6 becomes 7 in Soft, 3 + 6 is 9 in Signature. Row 140 is half
    // way down.
    expectAt("the card 6 px inside its inset", {static_cast<int>(l.inset + 6), 140}, ground);

    Gtk::Widget& status = w.part("memo-status-line");
    expectAt("the status box's left padding",
             corvadel::testing::windowPointOf(status, 3, status.get_allocated_height() / 2.0),
             over(t.status.errorFill, ground));
    if (soft) {
      // The grip is 30 by 4, so 15 and 2 lead to its centre: 145 + 15 is 160, and 10.5 + 2 is cut
      // to 12.
      expectAt("the grip's centre", {static_cast<int>(l.grip.x + 15), static_cast<int>(l.grip.y + 2)},
               over(Color{swatch.ink.red, swatch.ink.green, swatch.ink.blue, 0.18}, opaque(swatch.paper)));
      Gtk::Widget& chip = w.part("memo-reminder-chip");
      expectAt("the reminder chip 3 px inside its left end",
               corvadel::testing::windowPointOf(chip, 3, chip.get_allocated_height() / 2.0), opaque(swatch.ink));
      EXPECT_EQ(findMappedWidget(*w.card, "memo-bar-icons"), nullptr) << "a reminder hides the decorative icons";
    } else {
      Gtk::Widget& tab = w.part("memo-tab");
      const ScreenPoint tabOrigin = corvadel::testing::windowPointOf(tab);
      // The tab is 30 high, so 15 is its middle row; adding the border width keeps the point off
      // the border for 1.5 and 2.5 alike.
      expectAt("the tab 4 px right of its left border",
               {static_cast<int>(tabOrigin.x + l.borderWidth + 4), tabOrigin.y + 15}, opaque(swatch.tabOrPaper()));
      if (shot.pinned) {
        EXPECT_EQ(l.borderWidth, 2.5);
        // The wide border runs from 3 to 5.5, so pixel 4 is fully covered. With the usual 1.5 it
        // would end at 4.5 and blend.
        expectAt("the left border", {static_cast<int>(l.panel.x + 1), static_cast<int>(l.panel.y + l.panel.height / 2)},
                 opaque(t.colors.accent));
      }
    }
  }
}

}  // namespace
}  // namespace corvadel::memo

namespace corvadel::memo {
namespace {

// Not checked by pixel: kept for a person to look at the active looks and the previews.
TEST(MemoCardOnScreen, ActiveLooksAndPreviewsAreKeptAsScreenshots) {
  for (auto tokens : {theme::memoTokensSoftLight(), theme::memoTokensSignatureLight()}) {
    const std::string style = tokens.style == theme::MemoStyle::soft ? "soft" : "signature";
    GtkReady ready;
    Gtk::Entry entry;
    entry.set_has_frame(false);
    entry.set_text("Milk, eggs");
    MemoCardParams params;
    params.model.title = "Groceries";
    params.model.color = theme::NoteColor::sky;
    params.model.status = MemoStatus::savedSynced;
    params.body = &entry;
    params.onMenu = [] {};
    params.onClose = [] {};
    params.onResizeStart = [](MemoResizeEdge) {};
    params.sizeReadout = platform::Size{320.4, 279.6};
    pointerAway();
    MemoCardWindow w(tokens, params);
    entry.grab_focus();
    ASSERT_TRUE(pumpUntil([&] { return w.card->state() == MemoCardState::focused; }));
    pumpFor(300ms);
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(findMappedWidget(w.part("memo-size-readout"), "memo-size-readout-text"))
                  ->get_text(),
              "320 \u00D7 280");
    corvadel::testing::saveArtifact(corvadel::testing::captureWindow(w.window), kArtefacts, style + "-focused");
  }
  for (auto tokens : {theme::memoTokensSoftLight(), theme::memoTokensSignatureDark()}) {
    const std::string style = tokens.style == theme::MemoStyle::soft ? "soft" : "signature";
    GtkReady ready;
    Gtk::Window window;
    Gtk::Box box;
    // Leaves room for the shadow that a card outside windowed mode has around it.
    box.set_border_width(24);
    MemoCardParams params;
    params.model.body = "A preview of the style,\nwith two lines";
    params.model.color = theme::NoteColor::peach;
    params.forcedState = MemoCardState::idle;
    // The smallest size the layout allows; 240 is under 260, so the card is compact.
    params.size = {240, 160};
    MemoCard card(tokens, 1.0, params);
    EXPECT_TRUE(card.layout().compact);
    box.pack_start(card, Gtk::PACK_SHRINK);
    window.add(box);
    window.show_all();
    ASSERT_TRUE(pumpUntil([&] { return corvadel::testing::isViewable(corvadel::testing::xidOf(window)); }));
    pumpFor(300ms);
    corvadel::testing::saveArtifact(corvadel::testing::captureWindow(window), kArtefacts, style + "-preview");
    // The card is destroyed before the box, so it is taken out first.
    box.remove(card);
  }
}

}  // namespace
}  // namespace corvadel::memo
