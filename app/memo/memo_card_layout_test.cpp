/*
 * Checks the memo card's layout as plain numbers, with no widget or window involved. A test fills
 * a model and a layout input, calls layoutMemoCard and compares the rectangles and flags that come
 * back. inputFor supplies style, size and focus ring spread, and the test then sets what else it
 * needs, such as windowed or a forced state. Rectangles are compared exactly, which works because
 * their expected values are whole or half numbers that a double holds without rounding.
 */
#include "app/memo/memo_card_layout.h"

#include <gtest/gtest.h>

#include "core/support/utf16.h"

namespace corvadel::memo {
namespace {

using platform::Rect;
using platform::Size;
using theme::MemoStyle;

// In a windowed card this spread is also the margin kept free around the form, so the two values
// show up below as offsets of 1.5 and 3.
double spreadOf(MemoStyle style) { return style == MemoStyle::soft ? 1.5 : 3.0; }

MemoCardLayoutInput inputFor(MemoStyle style, Size size) {
  MemoCardLayoutInput input;
  input.style = style;
  input.focusRingSpread = spreadOf(style);
  input.size = size;
  return input;
}

TEST(MemoCardLayout, CompactnessDecorationsBorderAndInsetByWidthStyleAndModel) {
  enum class Extra { none, pinned, reminder, offline, syncError, conflict, saving };
  struct Case {
    MemoStyle style;
    double width;
    Extra extra;
    bool compact;
    bool barIcons;
    bool onTop;
    bool reminder;
  };
  // The rows sit on both sides of the width limit: 259 is compact, 260 is not. Soft shows the bar
  // icons at full width as long as nothing else claims the bar, and saving does not claim it. A
  // pin sets onTop in Soft alone; Signature reports it through showTabPin further down.
  const Case cases[] = {
      {MemoStyle::soft, 259, Extra::none, true, false, false, false},
      {MemoStyle::soft, 260, Extra::none, false, true, false, false},
      {MemoStyle::soft, 260, Extra::saving, false, true, false, false},
      {MemoStyle::soft, 260, Extra::pinned, false, false, true, false},
      {MemoStyle::soft, 259, Extra::pinned, true, false, true, false},
      {MemoStyle::soft, 260, Extra::reminder, false, false, false, true},
      {MemoStyle::soft, 260, Extra::offline, false, false, false, false},
      {MemoStyle::soft, 260, Extra::syncError, false, false, false, false},
      {MemoStyle::soft, 260, Extra::conflict, false, false, false, false},
      {MemoStyle::signature, 259, Extra::none, true, false, false, false},
      {MemoStyle::signature, 260, Extra::none, false, false, false, false},
      {MemoStyle::signature, 260, Extra::pinned, false, false, false, false},
      {MemoStyle::signature, 259, Extra::reminder, true, false, false, true},
      {MemoStyle::signature, 260, Extra::conflict, false, false, false, false},
  };
  for (const Case& c : cases) {
    for (bool windowed : {false, true}) {
      for (auto state : {MemoCardState::idle, MemoCardState::hover, MemoCardState::focused, MemoCardState::inactive}) {
        SCOPED_TRACE(::testing::Message() << (c.style == MemoStyle::soft ? "soft" : "signature") << " width "
                                          << c.width << " extra " << int(c.extra) << " windowed " << windowed
                                          << " state " << int(state));
        MemoViewModel model;
        model.pinned = c.extra == Extra::pinned;
        if (c.extra == Extra::reminder) model.reminderLabel = "Today 9:00 AM";
        if (c.extra == Extra::offline) model.status = MemoStatus::offlineSavedOnDevice;
        if (c.extra == Extra::syncError) model.status = MemoStatus::syncError;
        if (c.extra == Extra::conflict) model.status = MemoStatus::conflict;
        if (c.extra == Extra::saving) model.status = MemoStatus::saving;
        MemoCardLayoutInput input = inputFor(c.style, {c.width, 280});
        input.windowed = windowed;
        input.forcedState = state;
        const MemoCardLayout l = layoutMemoCard(model, input);
        // Compactness follows the width given, not what is left after the inset: a windowed Soft
        // card of 260 has a form of 257 and still is not compact.
        EXPECT_EQ(l.compact, c.compact);
        EXPECT_EQ(l.smallBody, c.compact);
        EXPECT_EQ(l.showBarIcons, c.barIcons);
        EXPECT_EQ(l.showOnTop, c.onTop);
        EXPECT_EQ(l.showReminder, c.reminder);
        EXPECT_EQ(l.inset, windowed ? spreadOf(c.style) : 0.0);
        EXPECT_EQ(l.form, (Rect{l.inset, l.inset, c.width - 2 * l.inset, 280 - 2 * l.inset}));
        // A windowed card is given no card shadow, whatever its state; outside a window the
        // inactive state has its own kind.
        EXPECT_EQ(l.shadows, !windowed ? (state == MemoCardState::inactive ? MemoCardShadows::cardInactive
                                                                           : MemoCardShadows::card)
                                       : MemoCardShadows::none);
        EXPECT_EQ(l.controlsVisible, state == MemoCardState::hover || state == MemoCardState::focused);
        EXPECT_EQ(l.statusInactive, state == MemoCardState::inactive);
        if (c.style == MemoStyle::soft) {
          EXPECT_EQ(l.focusRing, state == MemoCardState::focused);
        } else {
          EXPECT_FALSE(l.focusRing);
          // Signature marks focus and a pin with the same wider border, and the two do not add up.
          const bool wide = state == MemoCardState::focused || c.extra == Extra::pinned;
          EXPECT_EQ(l.borderWidth, wide ? 2.5 : 1.5);
          // The panel starts one border width above the end of the 30 px tab, so the two overlap
          // by the border: windowed, 3 + 30 - 1.5 puts it at 31.5, and the wide border at 30.5.
          EXPECT_EQ(l.panel.y, l.form.y + 30 - l.borderWidth);
          EXPECT_EQ(l.showTabPin, c.extra == Extra::pinned);
        }
      }
    }
  }
}

TEST(MemoCardLayout, SoftPlacesStripContentControlsAndBarInsideTheInset) {
  MemoViewModel model;
  model.title = "Groceries";
  MemoCardLayoutInput input = inputFor(MemoStyle::soft, {320, 280});
  input.windowed = true;
  const MemoCardLayout l = layoutMemoCard(model, input);
  // Everything is measured from the 1.5 inset: 14 px more of side padding gives x 15.5, and 320 -
  // 2 * 15.5 leaves 289.
  EXPECT_EQ(l.dragStrip, (Rect{15.5, 1.5, 289, 22}));
  EXPECT_EQ(l.grip, (Rect{145, 10.5, 30, 4}));
  // Starts where the strip ends, at 1.5 + 22, and stops at 238.5, where the 40 px bar begins; the
  // height is 215.
  EXPECT_EQ(l.content, (Rect{15.5, 23.5, 289, 278.5 - 23.5 - 40}));
  EXPECT_EQ(l.bar, (Rect{15.5, 238.5, 289, 40}));
  EXPECT_EQ(l.controls, (Rect{304.5 - 54, 23.5, 54, 26}));
  EXPECT_TRUE(l.showTitleLine);
  model.title = "   ";
  EXPECT_FALSE(layoutMemoCard(model, input).showTitleLine);
  model.title = "Groceries";
  input.size = {259, 280};
  EXPECT_FALSE(layoutMemoCard(model, input).showTitleLine) << "a compact card has no title line";
}

TEST(MemoCardLayout, SignaturePanelBodyStatusRowAndTab) {
  MemoViewModel model;
  MemoCardLayoutInput input = inputFor(MemoStyle::signature, {320, 280});
  input.windowed = true;
  input.hasMenu = true;
  const MemoCardLayout l = layoutMemoCard(model, input);
  // The form ends at 280 - 3 = 277. The panel reaches down to it, and the body's height of 203.5
  // ends at 243, just where the status row begins, with 8 px left below that row.
  EXPECT_EQ(l.panel, (Rect{3, 3 + 28.5, 314, 274 - 28.5}));
  EXPECT_EQ(l.statusRow, (Rect{17, 277 - 8 - 26, 286, 26}));
  EXPECT_EQ(l.body, (Rect{17, 31.5 + 8, 286, 277 - 8 - 26 - 39.5}));
  EXPECT_EQ(l.tabStrip, (Rect{3, 3, 240, 30}));
  EXPECT_TRUE(l.showMenu);
  EXPECT_FALSE(l.showClose) << "Signature shows only the controls it was given";
}

TEST(MemoCardLayout, StateResolution) {
  MemoCardLayoutInput input = inputFor(MemoStyle::soft, {320, 280});
  // The flags are added one after another without clearing the earlier ones, which shows the
  // precedence: focus beats hover, and a forced state beats both. Forced idle differs from no
  // forced state, since hover and focus are still set here.
  EXPECT_EQ(resolveMemoCardState(input), MemoCardState::idle);
  input.hovering = true;
  EXPECT_EQ(resolveMemoCardState(input), MemoCardState::hover);
  input.focused = true;
  EXPECT_EQ(resolveMemoCardState(input), MemoCardState::focused);
  input.forcedState = MemoCardState::idle;
  EXPECT_EQ(resolveMemoCardState(input), MemoCardState::idle);
  input.forcedState = MemoCardState::inactive;
  EXPECT_EQ(resolveMemoCardState(input), MemoCardState::inactive);
}

TEST(MemoCardLayout, SizeIsClamped) {
  struct Case {
    Size given;
    Size taken;
  };
  // Width is held to 240 to 800 and height to 160 to 800, independently: {239.9, 900} becomes
  // {240, 800}. Sizes in range keep their fractions.
  const Case cases[] = {{{100, 50}, {240, 160}},
                        {{240, 160}, {240, 160}},
                        {{320.4, 279.6}, {320.4, 279.6}},
                        {{900, 801}, {800, 800}},
                        {{239.9, 900}, {240, 800}}};
  for (const Case& c : cases) {
    const MemoCardLayout l = layoutMemoCard({}, inputFor(MemoStyle::soft, c.given));
    EXPECT_EQ(l.size, c.taken) << c.given.width << " x " << c.given.height;
  }
  EXPECT_TRUE(layoutMemoCard({}, inputFor(MemoStyle::soft, {240, 160})).compact) << "previews are compact";
}

TEST(MemoCardLayout, ResizeHandlesOnlyWithTheCallbackAtTheOuterEdge) {
  MemoCardLayoutInput input = inputFor(MemoStyle::signature, {320, 280});
  input.windowed = true;
  EXPECT_TRUE(layoutMemoCard({}, input).handles.empty());
  input.resizable = true;
  const auto handles = layoutMemoCard({}, input).handles;
  using E = MemoResizeEdge;
  // Handles lie along the 320 by 280 outer size, not the form inside the inset of 3. The vectors
  // are compared in order, so the four edges have to come before the four corners.
  const std::vector<std::pair<E, Rect>> expected{
      {E::top, {16, 0, 288, 4}},          {E::bottom, {16, 274, 288, 6}},    {E::left, {0, 16, 6, 248}},
      {E::right, {314, 16, 6, 248}},      {E::topLeft, {0, 0, 6, 6}},        {E::topRight, {314, 0, 6, 6}},
      {E::bottomLeft, {0, 264, 16, 16}}, {E::bottomRight, {304, 264, 16, 16}},
  };
  EXPECT_EQ(handles, expected);
  EXPECT_EQ(memoResizeEdgeName(E::bottomRight), "bottomRight");
  EXPECT_EQ(memoResizeEdgeName(E::topLeft), "topLeft");
}

TEST(MemoCardLayout, SizeReadoutRoundsEachSide) {
  EXPECT_EQ(memoSizeReadout({320.4, 279.6}), "320 \u00D7 280");
  EXPECT_EQ(memoSizeReadout({240, 160}), "240 \u00D7 160");
  MemoCardLayoutInput input = inputFor(MemoStyle::soft, {320, 280});
  EXPECT_FALSE(layoutMemoCard({}, input).readout);
  input.sizeReadout = Size{320.4, 279.6};
  EXPECT_EQ(layoutMemoCard({}, input).readout, "320 \u00D7 280");
}

TEST(MemoCardLayout, SignatureTabTitleAndItsFallback) {
  const std::string a23(23, 'a');
  struct Case {
    std::string title;
    std::string body;
    std::string shown;
    bool fallback;
  };
  // A fallback comes from the first line of the body, trimmed and then cut to 24 UTF-16 units. The
  // cut comes last, so the first row keeps the space in position 24. U+1F600 takes two units:
  // after 23 letters it would reach 25 and is left out, after 22 it ends at 24 and stays.
  const Case cases[] = {
      {"", "Thirty-four characters, first line\nsecond", "Thirty-four characters, ", true},
      {"", "\nStarts after a line break", "New memo", true},
      {"   ", "  Milk and eggs  \nbread", "Milk and eggs", true},
      {"", "", "New memo", true},
      {"", "   \t", "New memo", true},
      {"", a23 + "\U0001F600" + "bcd", a23, true},            // the pair at units 23/24 is dropped whole
      {"", std::string(22, 'a') + "\U0001F600" + "bcd", std::string(22, 'a') + "\U0001F600", true},
      {"  Groceries  ", "body", "  Groceries  ", false},       // a real title keeps its spaces
  };
  for (const Case& c : cases) {
    MemoViewModel model;
    model.title = c.title;
    model.body = c.body;
    const MemoCardLayout l = layoutMemoCard(model, inputFor(MemoStyle::signature, {320, 280}));
    EXPECT_EQ(l.tabTitle, c.shown) << "title '" << c.title << "' body '" << c.body << "'";
    EXPECT_EQ(l.tabTitleIsFallback, c.fallback) << c.title;
    EXPECT_LE(text::utf16Length(l.tabTitle), c.fallback ? 24u : 500u);
  }
  EXPECT_EQ(memoFallbackTitle("Thirty-four characters, first line"), "Thirty-four characters, ");
  MemoCardLayoutInput withField = inputFor(MemoStyle::signature, {320, 280});
  withField.hasTitleField = true;
  EXPECT_EQ(layoutMemoCard({}, withField).tabTitle, "") << "the title field replaces the title text";
}

}  // namespace
}  // namespace corvadel::memo
