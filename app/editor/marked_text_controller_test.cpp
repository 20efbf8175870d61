/*
 * Drives a MarkedTextController inside a live GTK window and checks what it reports and what it
 * paints. Tests build a document from blocks, hand it to a FieldWindow, then act through the
 * controller, through keys and clicks, or on the raw Gtk::TextBuffer. One group compares text,
 * selection and the recorded notifications; the other compares tag names, resolved looks and drawn
 * pixels. Field offsets are UTF-16 units that count marker characters, so a bullet line's own text
 * starts at 2 and a heading's at 1. Results that come through the GTK main loop must be pumped for
 * before they are read.
 */
#include "app/editor/marked_text_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/theme/text_style_pango.h"
#include "core/support/errors.h"

#include "testing/app/marked_text_field.h"
#include "testing/core/build_paths.h"

namespace corvadel::app {
namespace {

using namespace testing;
using corvadel::testing::ensureGtk;

NoteDocument doc(std::vector<NoteBlock> blocks) { return NoteDocument(std::move(blocks)); }

NoteMarks with(std::initializer_list<NoteMarks::Entry> entries) { return NoteMarks(entries); }

// "two three" covers units 4 to 13 of "one two three four", so typing x leaves "one x four" with
// the caret at 5. GTK deletes and then inserts here, and a notification for either half alone
// would break the count of one.
TEST(MarkedTextValue, TypingOverABoldAndAnItalicWordNotifiesOnceAndTakesTheFirstMarks) {
  const NoteDocument start = doc({para("p", {NoteRun("one "), NoteRun("two", bold()), NoteRun(" "),
                                            NoteRun("three", italic()), NoteRun(" four")})});
  FieldWindow field(start);
  // The document stays as it was, and the test works out the next one itself from the
  // notification. That proves the before and after values carry enough to redo the edit.
  field.followEdits = false;
  // "two three" selected from its end back to its start.
  field.controller().setValue({field.controller().text(), {13, 4}});
  // The setValue above changed the selection and so notified too. Without clearing, the count
  // below would include it.
  field.notifications.clear();
  field.type("x");
  ASSERT_EQ(field.notifications.size(), 1u);
  const Notification& n = field.notifications[0];
  EXPECT_EQ(u8(n.before.text), "one two three four");
  EXPECT_EQ(n.before.selection, (TextSelection{13, 4}));
  EXPECT_EQ(u8(n.after.text), "one x four");
  EXPECT_EQ(n.after.selection, TextSelection::collapsed(5));
  // The caret after the edit (5) and the old selection's end (13) and start (4) tell the edit
  // function which stretch was replaced. The x takes the bold of "two", the first replaced word,
  // and not the italic of "three".
  const NoteDocument next = editMarkedDocument(start, n.after.text, n.after.selection.extent,
                                               n.before.selection.end(), n.before.selection.start());
  EXPECT_EQ(describe(next), "one <x|bold> four");
}

// The four letters of "this" at 5 to 9 give way to "that", so the caret ends at 9 again. Cutting
// "keep " (0 to 5) then leaves the caret at 0.
TEST(MarkedTextValue, PasteAndCutOverASelectionNotifyOnceEach) {
  FieldWindow field(doc({para("p", {NoteRun("keep this part")})}));
  Gtk::Clipboard::get()->set_text("that");
  field.controller().setValue({field.controller().text(), {5, 9}});
  field.notifications.clear();
  field.key("ctrl+v");
  // GTK hands over clipboard text through the main loop, so the paste is not finished when the key
  // call returns. The settle after it gives a stray second notification time to arrive and be
  // counted.
  ASSERT_TRUE(pumpUntil([&] { return field.controller().text() == u"keep that part"; }));
  field.settle();
  ASSERT_EQ(field.notifications.size(), 1u);
  EXPECT_EQ(field.notifications[0].before.selection, (TextSelection{5, 9}));
  EXPECT_EQ(field.notifications[0].after, (EditableValue{u"keep that part", TextSelection::collapsed(9)}));
  field.controller().setValue({field.controller().text(), {0, 5}});
  field.notifications.clear();
  field.key("ctrl+x");
  ASSERT_TRUE(pumpUntil([&] { return field.controller().text() == u"that part"; }));
  field.settle();
  ASSERT_EQ(field.notifications.size(), 1u);
  EXPECT_EQ(field.notifications[0].after, (EditableValue{u"that part", TextSelection::collapsed(0)}));
}

// Setting the same value twice must stay silent the second time. Right on a selection collapses it
// to its end, so the caret goes to 7 and not to 8.
TEST(MarkedTextValue, SelectionOnlyChangesNotifyOncePerRealChange) {
  FieldWindow field(doc({para("p", {NoteRun("hello world")})}));
  field.notifications.clear();
  field.controller().setValue({field.controller().text(), {2, 7}});
  field.controller().setValue({field.controller().text(), {2, 7}});
  ASSERT_EQ(field.notifications.size(), 1u);
  EXPECT_EQ(field.notifications[0].after.selection, (TextSelection{2, 7}));
  field.key("Right");
  ASSERT_TRUE(field.selectionBecomes(TextSelection::collapsed(7)));
  ASSERT_EQ(field.notifications.size(), 2u);
  EXPECT_EQ(field.notifications[1].after.selection, TextSelection::collapsed(7));
  EXPECT_EQ(field.notifications[1].before.selection, (TextSelection{2, 7}));
}

TEST(MarkedTextValue, OffsetsRoundTripThroughGtkCharacters) {
  // a, U+1F600 (two units), b, e + combining acute, a CJK character.
  const std::u16string text = u"a\U0001F600be\u0301\u4E2D";
  FieldWindow field(doc({para("p", {NoteRun(u8(text))})}));
  struct Case {
    TextSelection set;
    TextSelection read;
    int charBase;
    int charExtent;
  };
  // Columns are the selection set, the selection read back, then the GTK character offsets of the
  // selection bound and the insert mark. The text is 7 units but 6 characters, so past the emoji a
  // character offset is one less than its unit: unit 6 is character 5. The pair {7, 1} checks that
  // a backward selection keeps its direction, and 99 is clamped to the end, 7.
  const Case cases[] = {
      {{0, 0}, {0, 0}, 0, 0},   {{1, 1}, {1, 1}, 1, 1},  {{2, 2}, {1, 1}, 1, 1},  // inside the pair: rounds down
      {{3, 3}, {3, 3}, 2, 2},   {{5, 5}, {5, 5}, 4, 4},  // between e and its accent, as GTK counts
      {{6, 7}, {6, 7}, 5, 6},   {{7, 1}, {7, 1}, 6, 1},  {{2, 6}, {1, 6}, 1, 5},
      {{0, 99}, {0, 7}, 0, 6},
  };
  for (const Case& c : cases) {
    field.controller().setValue({text, c.set});
    auto buffer = field.view().get_buffer();
    EXPECT_EQ(buffer->get_selection_bound()->get_iter().get_offset(), c.charBase) << c.set.base;
    EXPECT_EQ(buffer->get_insert()->get_iter().get_offset(), c.charExtent) << c.set.extent;
    EXPECT_EQ(field.controller().value().selection, c.read) << c.set.base << "," << c.set.extent;
    // And from GTK's side: the marks GTK places read back as the same units.
    buffer->select_range(buffer->get_iter_at_offset(c.charExtent), buffer->get_iter_at_offset(c.charBase));
    // The expected value is the rounded one: setting {2, 2} put both marks at character 1, which
    // reads back as unit 1. Note that select_range takes the insert mark first, so the extent is
    // passed before the base.
    EXPECT_EQ(field.controller().value().selection, c.read);
  }
  // Typing after the emoji through the keyboard lands after both of its units.
  field.controller().setValue({text, TextSelection::collapsed(3)});
  field.type("z");
  EXPECT_EQ(field.controller().text(), u"a\U0001F600zbe\u0301\u4E2D");
  EXPECT_EQ(field.controller().value().selection, TextSelection::collapsed(4));
}

// The edit lands on one line near the end of a long text while the view is scrolled there. The
// caret is set as well, and neither step may scroll the view or take the focus away.
TEST(MarkedTextValue, AProgrammaticSetFarDownKeepsScrollAndFocus) {
  std::vector<NoteBlock> blocks;
  for (int i = 0; i < 300; ++i) blocks.push_back(para("b" + std::to_string(i), {NoteRun("line " + std::to_string(i))}));
  FieldWindow field(doc(std::move(blocks)));
  auto adjustment = field.scroll().get_vadjustment();
  // GTK measures the lines of a long text in idle time, so the scroll range grows for a while.
  // Scrolling before it is several pages tall would aim at a height that still changes.
  ASSERT_TRUE(pumpUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() * 4; }));
  // The largest scroll value is the upper bound less one page, so this stops half a page short of
  // the bottom. The view can then move either way, and a jump in either direction would show.
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size() * 1.5);
  pumpFor(std::chrono::milliseconds(100));
  const double scrolled = adjustment->get_value();
  ASSERT_TRUE(field.view().has_focus());
  std::u16string text = field.controller().text();
  const std::size_t at = text.find(u"line 280");
  text.replace(at, 8, u"line two hundred eighty");
  field.notifications.clear();
  field.controller().setValue({text, TextSelection::collapsed(static_cast<std::ptrdiff_t>(at + 4))});
  pumpFor(std::chrono::milliseconds(150));
  EXPECT_DOUBLE_EQ(adjustment->get_value(), scrolled);
  EXPECT_TRUE(field.view().has_focus());
  EXPECT_EQ(field.controller().text(), text);
  EXPECT_EQ(field.notifications.size(), 1u);
}

// The caret at 6 is the end of "• item". Return adds a line feed and the filter adds "• ", which
// makes 6 + 1 + 2 = 9, and the listeners hear of both edits as one change.
TEST(MarkedTextValue, TheInputFilterRunsOnceAtTheEndOfTheActionAndCarriageReturnsBecomeLineFeeds) {
  FieldWindow field(doc({block("a", NoteBlockKind::bullet, {NoteRun("item")})}));
  field.controller().setInputFilter(
      [](const EditableValue& before, const EditableValue& after) { return continueListOnNewline(before, after); });
  field.controller().setValue({field.controller().text(), TextSelection::collapsed(6)});
  field.notifications.clear();
  field.key("Return");
  ASSERT_EQ(field.notifications.size(), 1u);
  EXPECT_EQ(u8(field.notifications[0].after.text), "\u2022 item\n\u2022 ");
  EXPECT_EQ(field.notifications[0].after.selection, TextSelection::collapsed(9));
  // A pasted "\r\n" reaches the listeners as one line feed.
  auto buffer = field.view().get_buffer();
  // The explicit user action stands in for a paste: the carriage returns are replaced when it
  // ends. Six characters go in and five remain, so the caret moves from 9 to 14. The filter is
  // still set, yet the inserted lines get no bullets of their own.
  buffer->begin_user_action();
  buffer->insert_interactive_at_cursor("a\r\nb\rc", true);
  buffer->end_user_action();
  EXPECT_EQ(u8(field.controller().text()), "\u2022 item\n\u2022 a\nb\nc");
  EXPECT_EQ(field.controller().value().selection, TextSelection::collapsed(14));
  EXPECT_EQ(field.notifications.size(), 2u);
}

// With no user action there is no end signal to notify from, so the change is reported later from
// the main loop. Both inserts fall into the one report, which goes from "ab" straight to "abcd".
TEST(MarkedTextValue, ABufferChangeOutsideAUserActionNotifiesOnceAfterGtkIsDone) {
  FieldWindow field(doc({para("p", {NoteRun("ab")})}));
  field.notifications.clear();
  auto buffer = field.view().get_buffer();
  buffer->insert(buffer->end(), "c");
  buffer->insert(buffer->end(), "d");
  // Nothing may be sent while the buffer calls are still running; a notification from inside the
  // insert would already be in the list here.
  EXPECT_TRUE(field.notifications.empty());
  ASSERT_TRUE(pumpUntil([&] { return !field.notifications.empty(); }));
  field.settle();
  ASSERT_EQ(field.notifications.size(), 1u);
  EXPECT_EQ(field.notifications[0].before.text, u"ab");
  EXPECT_EQ(field.notifications[0].after.text, u"abcd");
  EXPECT_EQ(describe(field.controller().document()), "abcd");
}

// Each "\r\n" before an offset takes one off it, while a lone "\r" is swapped in place and shifts
// nothing. In the first case one pair lies before both ends, so {4, 6} becomes {3, 5}; in the
// second, one pair lies before 2 and two before 4.
TEST(MarkedTextValue, LineFeedsMoveTheSelection) {
  EXPECT_EQ(withLineFeeds({u"a\r\nb\rc", {4, 6}}), (EditableValue{u"a\nb\nc", {3, 5}}));
  EXPECT_EQ(withLineFeeds({u"\r\n\r\n", {2, 4}}), (EditableValue{u"\n\n", {1, 2}}));
  EXPECT_EQ(withLineFeeds({u"ab", {1, 1}}), (EditableValue{u"ab", {1, 1}}));
}

// The heading's marker sits at unit 0 and is invisible, so a caret there looks the same as one at
// 1. Text typed at 0 would land in front of the marker; the controller moves the caret to 1, and
// "A " goes in after it.
TEST(MarkedTextValue, HomeOnAHeadingLineLeavesTheCaretAfterTheMarker) {
  FieldWindow field(doc({block("h", NoteBlockKind::heading, {NoteRun("Title")}), para("p", {NoteRun("body")})}));
  field.controller().setValue({field.controller().text(), TextSelection::collapsed(4)});
  field.key("Home");
  EXPECT_TRUE(field.selectionBecomes(TextSelection::collapsed(1)));
  EXPECT_EQ(field.controller().value().selection, TextSelection::collapsed(1));
  field.type("A ");
  EXPECT_EQ(u8(field.controller().text()), "\uE001A Title\nbody");
  EXPECT_EQ(field.controller().document().blocks()[0].kind(), NoteBlockKind::heading);
  // A click at the very start of the line lands after the marker too.
  ASSERT_EQ(field.controller().value().selection, TextSelection::collapsed(3));
  field.click(0, 0.0);  // where the line starts: the hidden marker takes no room
  EXPECT_TRUE(field.selectionBecomes(TextSelection::collapsed(1)));
}

// In "abc", line feed, marker, "Head", the marker is unit 4, and the caret must rest on 3 or 5 but
// not between. The step therefore depends on direction: if a caret at 4 were always pushed
// forward, Left from 5 would never leave the heading.
TEST(MarkedTextValue, LeftFromAHeadingsStartLeavesTheLine) {
  FieldWindow field(doc({para("p", {NoteRun("abc")}), block("h", NoteBlockKind::heading, {NoteRun("Head")})}));
  field.controller().setValue({field.controller().text(), TextSelection::collapsed(5)});
  field.key("Left");
  EXPECT_TRUE(field.selectionBecomes(TextSelection::collapsed(3)));
  field.key("Right");
  EXPECT_TRUE(field.selectionBecomes(TextSelection::collapsed(5)));
}

TEST(MarkedTextPaint, ABoldRunIsBoldWhileTheTextMatches) {
  FieldWindow field(doc({para("p", {NoteRun("plain "), NoteRun("strong", bold())})}));
  EXPECT_EQ(field.tagsAt(7), "bold");
  EXPECT_EQ(field.lookAt(7).weight, 700);
  EXPECT_EQ(field.lookAt(2).weight, 400);
}

TEST(MarkedTextPaint, DriftedTextPaintsWithoutMarksButKeepsIcons) {
  FieldWindow field(doc({para("a", {NoteRun("one", bold())}), para("b", {NoteRun("two", italic())}),
                         block("c", NoteBlockKind::bullet, {NoteRun("dot")}),
                         block("d", NoteBlockKind::checklist, {NoteRun("box")})}));
  EXPECT_EQ(field.tagsAt(0), "bold");
  // The text is read again on each pass because formatting the first line moves the second: "1. "
  // pushes its start from 4 to 7.
  for (std::ptrdiff_t line : {0, 1}) {
    const std::u16string text = field.controller().text();
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(line == 0 ? 0 : text.find(u'\n') + 1);
    FormattedLine made = formatEditableLine(text, offset, NoteBlockKind::ordered);
    field.controller().setValue({made.text, TextSelection::collapsed(static_cast<std::ptrdiff_t>(made.caret))});
  }
  const std::u16string text = field.controller().text();
  ASSERT_EQ(u8(text), "1. one\n1. two\n\u2022 dot\n\u2610 box");
  // Guards the test's premise. If the text still equalled the document's rendering, marks would
  // rightly be painted and the checks below would mean nothing.
  ASSERT_NE(editableText(field.controller().document()), text);
  const std::vector<std::string> tags = field.tagsPerChar();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const bool marker = text[i] == u'\u2022' || text[i] == u'\u2610';
    EXPECT_EQ(tags[i], marker ? "marker" : "") << i;
  }
}

// Offset 6 lies inside "bigger" and carries both the heading tag and the size tag. The size comes
// from the mark, while family and weight still come from the heading, so the size tag must win on
// size and leave the rest unset.
TEST(MarkedTextPaint, AHeadingHidesItsMarkerAndASizeMarkChangesOnlyTheSize) {
  const theme::MemoTokens tokens = theme::memoTokensSignatureLight();
  FieldWindow field(doc({block("h", NoteBlockKind::heading,
                               {NoteRun("Big "), NoteRun("bigger", with({{"size", std::string("large")}}))}),
                         block("s", NoteBlockKind::subheading, {NoteRun("Sub")})}),
                    tokens);
  EXPECT_EQ(field.tagsAt(0), "hidden");
  EXPECT_TRUE(field.lookAt(0).invisible);
  const auto heading = field.lookAt(1);
  EXPECT_EQ(heading.family, "Bricolage Grotesque,Noto Sans");
  EXPECT_DOUBLE_EQ(heading.size, tokens.type.blockHeading.size);
  EXPECT_EQ(heading.weight, tokens.type.blockHeading.weight);
  const auto sized = field.lookAt(6);
  EXPECT_EQ(field.tagsAt(6), "heading,size-large");
  EXPECT_DOUBLE_EQ(sized.size, tokens.type.runLarge.size);
  EXPECT_EQ(sized.family, heading.family);
  EXPECT_EQ(sized.weight, heading.weight);
  const std::ptrdiff_t sub = static_cast<std::ptrdiff_t>(field.controller().text().find(u'\uE002'));
  EXPECT_EQ(field.tagsAt(sub + 1), "subheading");
  EXPECT_DOUBLE_EQ(field.lookAt(sub + 1).size, tokens.type.blockSubheading.size);
}

// Offset 2 is in "done" and 8 in "plum", after the marker and its space.
TEST(MarkedTextPaint, ATickedItemIsStruckThroughAtAlphaPointFiveFiveAlsoWithAColour) {
  const theme::MemoTokens tokens = theme::memoTokensSoftLight();
  FieldWindow field(doc({block("a", NoteBlockKind::checklist,
                               {NoteRun("done "), NoteRun("plum", with({{"color", std::string("plum")}}))}, true),
                         block("b", NoteBlockKind::checklist, {NoteRun("open")}, false)}),
                    tokens);
  EXPECT_EQ(field.tagsAt(0), "marker");
  EXPECT_EQ(field.tagsAt(1), "");
  const auto done = field.lookAt(2);
  EXPECT_TRUE(done.strike);
  ASSERT_TRUE(done.foreground);
  EXPECT_NEAR(done.foreground->get_alpha(), 0.55, 1e-6);
  EXPECT_NEAR(done.foreground->get_red(), 0x2B / 255.0, 1e-6);
  const auto plum = field.lookAt(8);
  // One tag holds both the mark's colour and the fade. In GTK a foreground from one tag replaces
  // that of another whole, alpha included, so a separate colour tag and fade tag could not combine
  // into a faded plum.
  EXPECT_EQ(field.tagsAt(8), "checked-color-plum");
  EXPECT_TRUE(plum.strike);
  ASSERT_TRUE(plum.foreground);
  EXPECT_NEAR(plum.foreground->get_alpha(), 0.55, 1e-6);
  const theme::Color expected = tokens.markColors.at("plum");
  EXPECT_NEAR(plum.foreground->get_red(), expected.red / 255.0, 1e-6);
  EXPECT_NEAR(plum.foreground->get_blue(), expected.blue / 255.0, 1e-6);
  const std::ptrdiff_t open = static_cast<std::ptrdiff_t>(field.controller().text().find(u"open"));
  EXPECT_FALSE(field.lookAt(open).strike);
}

// Every pixel of the view's window as drawn now.
Glib::RefPtr<Gdk::Pixbuf> snapshot(Gtk::Widget& widget) {
  // Reads back what is on screen, so pending draws must run first.
  pumpFor(std::chrono::milliseconds(200));
  auto window = widget.get_window();
  return Gdk::Pixbuf::create(window, 0, 0, window->get_width(), window->get_height());
}

// Compares channel by channel, limits included: with a tolerance of 12, a channel of 100 matches
// 88 to 112. It reads three bytes from p as red, green and blue.
bool near(const guint8* p, const theme::Color& c, int tolerance) {
  return std::abs(p[0] - c.red) <= tolerance && std::abs(p[1] - c.green) <= tolerance &&
         std::abs(p[2] - c.blue) <= tolerance;
}

TEST(MarkedTextPaint, ASignatureLinkIsUnderlinedInTheTertiaryColour) {
  const theme::MemoTokens tokens = theme::memoTokensSignatureLight();
  FieldWindow field(doc({para("p", {NoteRun("see "), NoteRun("the site", link("https://example.com")),
                                    NoteRun(" now")})}),
                    tokens);
  auto pixels = snapshot(field.view());
  // Rows under the linked word, and under the plain word before it.
  auto countTertiary = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    Gdk::Rectangle a;
    Gdk::Rectangle b;
    auto buffer = field.view().get_buffer();
    // Both locations are in buffer coordinates and need converting, since the pixels were taken
    // from the widget's window. The second offset gives the right edge of the stretch, so the two
    // must lie on the same line.
    field.view().get_iter_location(buffer->get_iter_at_offset(int(from)), a);
    field.view().get_iter_location(buffer->get_iter_at_offset(int(to)), b);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    field.view().buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, a.get_x(), a.get_y(), x0, y0);
    field.view().buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, b.get_x(), b.get_y(), x1, y1);
    int count = 0;
    for (int y = y0; y < y0 + a.get_height(); ++y) {
      for (int x = x0; x < x1; ++x) {
        const guint8* p = pixels->get_pixels() + y * pixels->get_rowstride() + x * pixels->get_n_channels();
        if (near(p, tokens.brand.tertiary, 12)) ++count;
      }
    }
    return count;
  };
  EXPECT_GT(countTertiary(4, 12), 2 * (12 - 4));  // two rows under the whole link
  // The plain word is the control: it shows that the count above comes from the link and not from
  // ordinary text.
  EXPECT_EQ(countTertiary(0, 3), 0);
  EXPECT_EQ(field.tagsAt(5), "link");
}

// A random edit of the field's text: an insertion of a marker-rich piece or a deletion.
EditableValue randomEdit(std::mt19937& random, const std::u16string& text) {
  static const std::u16string pieces[] = {u"a",       u"word ", u"\n",      u"\u2022 ", u"\u2610 ", u"\u2611 ",
                                          u"\uE001", u"\uE002", u"1. ",     u"\U0001F600", u"\\", u"\n\u2611 x\n"};
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<std::size_t> pos(0, text.size());
  std::size_t a = pos(random);
  // The start moves back and the end of a deletion moves forward when it falls inside a surrogate
  // pair, so no edit leaves half an emoji. In "a", emoji, "b", a start of 2 becomes 1, and a
  // one-unit deletion then ends at 3 in place of 2.
  if (a > 0 && a < text.size() && text[a] >= 0xDC00 && text[a] <= 0xDFFF) --a;
  if (kind(random) == 0 && !text.empty()) {
    std::size_t b = std::min(text.size(), a + 1 + random() % 6);
    if (b < text.size() && text[b] >= 0xDC00 && text[b] <= 0xDFFF) ++b;
    return {text.substr(0, a) + text.substr(b), TextSelection::collapsed(static_cast<std::ptrdiff_t>(a))};
  }
  const std::u16string& piece = pieces[random() % std::size(pieces)];
  return {text.substr(0, a) + piece + text.substr(a), TextSelection::collapsed(static_cast<std::ptrdiff_t>(a + piece.size()))};
}

// Runs mixed edits and compares the tags left by line-wise repainting with those of a fresh full
// paint after each step. The seed is fixed, so a failing step can be run again with the same
// library.
TEST(MarkedTextPaint, IncrementalRepaintsEqualAFullRepaint) {
  FieldWindow field(doc({block("h", NoteBlockKind::heading, {NoteRun("Head "), NoteRun("mark", bold())}),
                         block("b", NoteBlockKind::bullet, {NoteRun("one", italic()), NoteRun(" two")}),
                         block("c", NoteBlockKind::checklist, {NoteRun("tick", with({{"color", std::string("blue")}}))}, true),
                         block("o", NoteBlockKind::ordered, {NoteRun("first", link("https://a.example"))}),
                         para("p", {NoteRun("plain "), NoteRun("hi", with({{"highlight", std::string("amber")}}))})}));
  std::mt19937 random(20261216);
  const char* const markKeys[] = {"bold", "italic", "underline", "strike"};
  auto buffer = field.view().get_buffer();
  for (int step = 0; step < 300; ++step) {
    MarkedTextController& c = field.controller();
    const std::u16string text = c.text();
    switch (random() % 4) {
      case 0:
      case 1: {  // an edit through the field's value
        c.setValue(randomEdit(random, text));
        break;
      }
      case 2: {  // typing through GTK, which lets new text take its neighbours' tags
        // The + 1 lets the position be the very end of the buffer, and keeps the modulus above
        // zero when the buffer is empty.
        const int at = static_cast<int>(random() % (buffer->get_char_count() + 1));
        buffer->place_cursor(buffer->get_iter_at_offset(at));
        buffer->begin_user_action();
        buffer->insert_interactive_at_cursor(random() % 3 == 0 ? "\n" : "q", true);
        buffer->end_user_action();
        break;
      }
      default: {  // a mark over a stretch, when the field shows the document's rendering
        // Marks are addressed by offsets in the document's rendering, so they can be applied only
        // while the field shows exactly that text. The size check also keeps the modulus in the
        // next line from being zero for a one-unit text.
        if (text != editableText(c.document()) || text.size() < 2) break;
        std::size_t a = random() % (text.size() - 1);
        std::size_t b = std::min(text.size(), a + 1 + random() % 8);
        // The new document is built before showDocument is entered, so when this throws the
        // controller still shows the old one.
        try {
          c.showDocument(markSelectedText(c.document(), std::ptrdiff_t(a), std::ptrdiff_t(b),
                                          markKeys[random() % std::size(markKeys)], MarkValue(true)));
        } catch (const corvadel::FormatError&) {  // a bad range: nothing to show
        }
      }
    }
    // Must be read before repaintAll, which replaces the very tags under test.
    const std::vector<std::string> incremental = field.tagsPerChar();
    c.repaintAll();
    ASSERT_EQ(incremental, field.tagsPerChar()) << "step " << step << ": " << u8(c.text());
  }
}

// A line is nine units and a line feed, so the search from 100 finds the start of the eleventh
// line. The edit changes the document too, and showing the new one must not repaint the other 49
// lines. The last check confirms that marks are still painted from a document that follows the
// text.
TEST(MarkedTextPaint, AKeystrokeRepaintsOnlyTheLinesItTouched) {
  std::vector<NoteBlock> blocks;
  for (int i = 0; i < 50; ++i) blocks.push_back(para("b" + std::to_string(i), {NoteRun("line "), NoteRun("bold", bold())}));
  FieldWindow field(doc(std::move(blocks)));
  const std::size_t at = field.controller().text().find(u"line", 100);
  field.controller().setValue({field.controller().text(), TextSelection::collapsed(std::ptrdiff_t(at))});
  field.type("z");
  EXPECT_EQ(field.controller().lastRepaintedLines(), 1u);
  EXPECT_EQ(describe(field.controller().document()).substr(0, 12), "line <bold|b");
}

TEST(MarkedTextPaint, AKeystrokeRedrawsItsLineAndNotTheWholeView) {
  std::vector<NoteBlock> blocks;
  for (int i = 0; i < 50; ++i) {
    blocks.push_back(block("b" + std::to_string(i), NoteBlockKind::bullet, {NoteRun("line "), NoteRun("bold", bold())}));
  }
  FieldWindow field(doc(std::move(blocks)));
  Gtk::TextView& view = field.view();
  auto buffer = view.get_buffer();
  std::vector<double> clipHeights;
  // Connected ahead of the view's own drawing, and returning false lets that drawing go on. The
  // clip height tells how much of the view GTK was asked to redraw.
  view.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>& cr) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cr->get_clip_extents(x1, y1, x2, y2);
        clipHeights.push_back(y2 - y1);
        return false;
      },
      false);
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(field.controller().text().find(u"bold", 60));
  buffer->place_cursor(buffer->get_iter_at_offset(field.controller().charOffsetOf(at)));
  field.settle();
  // Drops the draws caused by moving the caret, so that the keystroke's own draws are measured.
  clipHeights.clear();
  buffer->begin_user_action();
  buffer->insert_interactive_at_cursor("z", true);
  buffer->end_user_action();
  field.settle();
  ASSERT_FALSE(clipHeights.empty()) << "the key was drawn";
  int top = 0;
  int lineHeight = 0;
  view.get_line_yrange(buffer->get_iter_at_offset(field.controller().charOffsetOf(at)), top, lineHeight);
  // The line and the caret's blink around it.
  EXPECT_LE(*std::max_element(clipHeights.begin(), clipHeights.end()), 3.0 * lineHeight);
  // Gives the limit above its meaning: in a view taller than six lines, a full redraw would exceed
  // three line heights.
  EXPECT_GT(view.get_allocated_height(), 6 * lineHeight) << "the view shows many lines";
}

TEST(MarkedTextPaint, AHintIsDrawnWhileTheTextIsEmpty) {
  FieldWindow field(doc({para("p")}));
  field.controller().setHint("Note");
  auto pixels = snapshot(field.view());
  const theme::Color white = theme::Color::hex(0xFFFFFF);
  auto inked = [&](const Glib::RefPtr<Gdk::Pixbuf>& p) {
    int count = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 16; x < 80; ++x) {
        if (!near(p->get_pixels() + y * p->get_rowstride() + x * p->get_n_channels(), white, 40)) ++count;
      }
    }
    return count;
  };
  // Counts pixels clearly darker than white near the top left, where the hint is drawn. The later
  // check, with the same empty text but no hint, shows that this ink was the hint's.
  EXPECT_GT(inked(pixels), 10);
  field.type("a");
  field.controller().setValue({u"", TextSelection::collapsed(0)});
  field.controller().setHint("");
  EXPECT_LT(inked(snapshot(field.view())), 5);
}

}  // namespace
}  // namespace corvadel::app

namespace corvadel::app {
namespace {

using namespace testing;

// Every block kind and mark in both memo styles, kept as PNG files for a person to look at.
TEST(MarkedTextPaint, EveryBlockKindInBothStylesIsKeptAsAScreenshot) {
  // The test asserts just that the files exist; whether the picture is right is left to the person
  // who opens it. A new block kind or mark has to be added to this document to be seen.
  const NoteDocument everything({
      block("h", NoteBlockKind::heading, {NoteRun("Weekend plans")}),
      block("s", NoteBlockKind::subheading, {NoteRun("Saturday "), NoteRun("market", NoteMarks{{"size", std::string("small")}})}),
      para("p", {NoteRun("Bring "), NoteRun("bags", bold()), NoteRun(", "), NoteRun("cash", italic()), NoteRun(", "),
                 NoteRun("a list", NoteMarks{{"underline", true}}), NoteRun(" and "),
                 NoteRun("no worries", NoteMarks{{"strike", true}}), NoteRun(".")}),
      block("b1", NoteBlockKind::bullet, {NoteRun("apples "), NoteRun("plum", NoteMarks{{"color", std::string("plum")}})}),
      block("b2", NoteBlockKind::bullet, {NoteRun("bread "), NoteRun("highlighted", NoteMarks{{"highlight", std::string("amber")}})}),
      block("o1", NoteBlockKind::ordered, {NoteRun("call "), NoteRun("the bakery", link("https://example.com/bakery"))}),
      block("o2", NoteBlockKind::ordered, {NoteRun("pick up "), NoteRun("large", NoteMarks{{"size", std::string("large")}})}),
      block("c1", NoteBlockKind::checklist, {NoteRun("water plants")}, true),
      block("c2", NoteBlockKind::checklist, {NoteRun("done in "), NoteRun("coral", NoteMarks{{"color", std::string("coral")}})}, true),
      block("c3", NoteBlockKind::checklist, {NoteRun("book tickets")}, false),
      para("e", {NoteRun("\\escaped paragraph")}),
  });
  theme::registerBundledFonts();
  const std::filesystem::path dir = corvadel::testing::buildTree() / "screenshots";
  std::filesystem::create_directories(dir);
  for (const auto& [name, tokens] : {std::pair{"soft", theme::memoTokensSoftLight()},
                                     std::pair{"signature", theme::memoTokensSignatureLight()}}) {
    FieldWindow field(everything, tokens);
    // The view's font and the controller's tokens are set apart and must agree: both use the same
    // tokens and a scale of 1.0. The ink passed next is the base colour that markers and the
    // checked fade start from.
    field.view().override_font(theme::fontDescription(tokens.type.body, 1.0));
    field.controller().setAppearance(tokens, 1.0, tokens.swatch(theme::NoteColor::butter).ink);
    pumpFor(std::chrono::milliseconds(300));
    auto window = field.window().get_window();
    auto pixels = Gdk::Pixbuf::create(window, 0, 0, window->get_width(), window->get_height());
    const auto file = dir / (std::string("marked_text_field_") + name + ".png");
    pixels->save(file.string(), "png");
    EXPECT_TRUE(std::filesystem::exists(file));
  }
}

}  // namespace
}  // namespace corvadel::app
