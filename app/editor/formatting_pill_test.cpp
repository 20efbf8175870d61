/*
 * Pins down with tables the plain functions behind the formatting pill: where it sits, which
 * colours it takes, the name and tooltip of each mark, and which word surrounds an offset. The
 * tests share no state, and no widget is built. Rows are checked in loops with EXPECT, so one
 * wrong row is reported with its values and the later rows still run. The numbers in the tables
 * are the contract: a change to a margin, a shortcut or a word rule has to change them too.
 */
#include "app/editor/formatting_pill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/editor/note_editor.h"
#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

TEST(FormattingPillPlacement, CentresAboveTheSelectionOrBelowItAndKeepsInsideTheOverlay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    platform::Point first;
    platform::Point last;
    platform::Size overlay;
    PillPlacement expected;
  };
  // In the first row left is 400 − 340 / 2 = 230 and top is 300 − 76 = 224. At the right edge 780
  // − 170 = 610 is pulled back to 800 − 340 − 8 = 452. Near the bottom 590 + 12 = 602 becomes 558,
  // which leaves 34 for the pill and 8 below it. In the last row 10 − 16 is negative, so the width
  // is 0 and both bounds fall back to 8.
  const Case cases[] = {
      {"wide overlay: centred on the first point, 340 wide, 76 above it", {400, 300}, {420, 320}, {800, 600},
       {230, 224, 340}},
      {"right edge: left kept 8 inside", {780, 300}, {790, 300}, {800, 600}, {452, 224, 340}},
      {"left edge: left kept at 8", {20, 300}, {40, 300}, {800, 600}, {8, 224, 340}},
      {"memo width: overlay less 16", {100, 150}, {160, 170}, {320, 280}, {8, 74, 304}},
      {"exactly 84 above: still above, at 8", {200, 84}, {200, 120}, {800, 600}, {30, 8, 340}},
      {"less than 84 above: 12 below the last point", {200, 83.5}, {260, 140}, {800, 600}, {30, 152, 340}},
      {"below and near the bottom: kept 8 above it", {200, 40}, {200, 590}, {800, 600}, {30, 558, 340}},
      {"a point that is not a number goes below", {200, nan}, {200, 100}, {800, 600}, {30, 112, 340}},
      {"narrow overlay", {50, 200}, {60, 220}, {100, 300}, {8, 124, 84}},
      {"overlay narrower than its margins: no width, bounds not inverted", {5, 5}, {5, 5}, {10, 10}, {8, 8, 0}},
  };
  for (const Case& c : cases) {
    // The streamed message is evaluated only when the comparison fails, so placePill runs again
    // there just to print what it returned.
    EXPECT_EQ(placePill(c.first, c.last, c.overlay), c.expected)
        << c.what << ": got " << placePill(c.first, c.last, c.overlay).left << ", "
        << placePill(c.first, c.last, c.overlay).top << ", " << placePill(c.first, c.last, c.overlay).width;
  }
}

TEST(FormattingPillChrome, TakesItsColoursFromTheStyleBrightnessAndPaper) {
  const theme::MemoTokens signatureDark = theme::memoTokensSignatureDark();
  const theme::MemoTokens signatureLight = theme::memoTokensSignatureLight();
  const theme::MemoTokens softLight = theme::memoTokensSoftLight();
  const theme::MemoTokens softDark = theme::memoTokensSoftDark();
  EXPECT_EQ(pillChromeFor(signatureDark, theme::NoteColor::sky),
            (PillChrome{signatureDark.colors.text, signatureDark.brand.primary, signatureDark.brand.tertiary}));
  EXPECT_EQ(pillChromeFor(signatureLight, theme::NoteColor::sky),
            (PillChrome{signatureLight.brand.primary, signatureLight.colors.onAccent, signatureLight.brand.tertiary}));
  // Both soft styles take all three colours from the note's own swatch, the fill being the paper
  // at alpha 0.2, while the signature styles above take theirs from the brand and text colours.
  for (const theme::MemoTokens* soft : {&softLight, &softDark}) {
    const theme::NoteSwatch& sky = soft->swatch(theme::NoteColor::sky);
    theme::Color fill = sky.paper;
    fill.alpha = 0.2;
    EXPECT_EQ(pillChromeFor(*soft, theme::NoteColor::sky), (PillChrome{sky.ink, sky.paper, fill}));
  }
}

TEST(FormattingPillMarks, NameLabelKeysAndTooltipOfEveryMarkInOrder) {
  struct Case {
    FormatMark mark;
    const char* name;
    const char* tooltip;
  };
  const Case cases[] = {
      {FormatMark::bold, "bold", "Bold · Ctrl B"},
      {FormatMark::italic, "italic", "Italic · Ctrl I"},
      {FormatMark::underline, "underline", "Underline · Ctrl U"},
      {FormatMark::strikethrough, "strikethrough", "Strikethrough · Ctrl Shift X"},
      {FormatMark::bulletList, "bulletList", "Bulleted list · Ctrl Shift 8"},
      {FormatMark::numberedList, "numberedList", "Numbered list · Ctrl Shift 7"},
      {FormatMark::checklist, "checklist", "Checklist · Ctrl Shift 9"},
      {FormatMark::link, "link", "Link · Ctrl K"},
      {FormatMark::textStyle, "textStyle", "Text style"},
  };
  // ASSERT and not EXPECT: the loop indexes both lists with the same i, so a shorter list of marks
  // would be read past its end.
  ASSERT_EQ(allFormatMarks().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(allFormatMarks()[i], cases[i].mark);
    EXPECT_EQ(formatMarkName(cases[i].mark), cases[i].name);
    EXPECT_EQ(formatMarkTooltip(cases[i].mark), cases[i].tooltip);
  }
}

TEST(FormattingWordAround, TakesLettersDigitsAndJoinersOneUnitAtATime) {
  struct Case {
    const char16_t* text;
    std::ptrdiff_t offset;
    std::optional<TextSelection> word;
  };
  // Offsets count UTF-16 units and the end of a word is exclusive. An offset touches the word on
  // either side of it, so 5 and 6 in "hello world" find different words. In "x 😀y" the pair fills
  // units 2 and 3, so offset 4 finds only the "y" at 4 to 5.
  const Case cases[] = {
      {u"hello world", 2, TextSelection{0, 5}},
      {u"hello world", 5, TextSelection{0, 5}},   // at the end of a word
      {u"hello world", 6, TextSelection{6, 11}},  // at the start of the next
      {u"a  b", 2, std::nullopt},                 // between two spaces
      {u"don’t stop", 1, TextSelection{0, 5}},
      {u"well-known_x1 it's", 3, TextSelection{0, 13}},
      {u"it's", 4, TextSelection{0, 4}},
      {u"Grüße, ΔΣ", 8, TextSelection{7, 9}},
      {u"x 😀y", 4, TextSelection{4, 5}},  // a surrogate pair is no word unit
      {u"abc", 99, TextSelection{0, 3}},  // clamped to the text
      {u"abc", -4, TextSelection{0, 3}},
      {u"", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteEditorState::_wordAround(c.text, c.offset), c.word)
        << text::toUtf8(std::u16string(c.text)) << " at " << c.offset;
  }
}

}  // namespace
}  // namespace corvadel::app
