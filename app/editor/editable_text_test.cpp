/*
 * Checks the conversion between a note's blocks and the single UTF-16 text that an edit field
 * shows, where line kinds appear as markers at the start of lines. Edits made to that text are
 * carried back to blocks with marks and ids kept, and the results are compared in a short written
 * form of the document. Other tests look up links at a selection, continue lists on Enter and
 * change a line's kind. The last group holds two single-block shortcuts to the result of the full
 * computation, which serves there as the reference. Documents are built inside the tests, so test
 * order does not matter.
 */
#include "app/editor/editable_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "testing/app/marked_text_test_support.h"
#include "core/support/errors.h"

namespace corvadel::app {
namespace {

using namespace testing;
using K = NoteBlockKind;

// Turns a refusal into a string that a test can compare. Only FormatError is caught, so another
// exception type escapes and fails the calling test. When fn returns normally the result is "(no
// failure)", which differs from the messages expected here, so a missing refusal shows up as a
// plain mismatch.
std::string messageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "(no failure)";
}

// ---- rendering and parsing --------------------------------------------------------

TEST(EditableTextRendering, MarkersEscapesAndNumbers) {
  // The list numbers are not stored in the blocks but counted while rendering. The paragraph
  // "plain" ends the first list, so "again" restarts at 1, "two" is 2 and the empty item still
  // takes 3. Paragraphs whose own text starts like a marker or with a backslash get one backslash
  // in front, so that they do not read back as list items.
  NoteDocument doc({
      para("p1", {NoteRun("• not a bullet")}),
      para("p2", {NoteRun("\\back")}),
      para("p3", {NoteRun("12. not a number")}),
      block("o1", K::ordered, {NoteRun("one")}),
      para("p4", {NoteRun("plain")}),
      block("o2", K::ordered, {NoteRun("again")}),
      block("o3", K::ordered, {NoteRun("two")}),
      block("o4", K::ordered),
      block("c1", K::checklist, {NoteRun("done")}, true),
      block("c2", K::checklist, {NoteRun("todo")}, false),
      block("h1", K::heading, {NoteRun("Title")}),
      block("s1", K::subheading, {NoteRun("Sub")}),
      block("b1", K::bullet, {NoteRun("item")}),
      para("p5", {NoteRun("\\x")}),
  });
  EXPECT_EQ(u8(editableText(doc)),
            "\\• not a bullet\n\\\\back\n\\12. not a number\n1. one\nplain\n1. again\n2. two\n3. \n"
            "☑ done\n☐ todo\n\uE001Title\n\uE002Sub\n• item\n\\\\x");
  // The plain form has no markers, numbers or added backslashes. The empty ordered item still
  // yields its own empty line, so the line count stays equal to the block count.
  EXPECT_EQ(plainText(doc),
            "• not a bullet\n\\back\n12. not a number\none\nplain\nagain\ntwo\n\ndone\ntodo\nTitle\nSub\n"
            "item\n\\x");

  // Parsing sees only the text, which carries neither ids nor marks, so the loop compares just
  // kind, text and tick state.
  NoteDocument parsed = editableTextDocument(editableText(doc));
  // An ASSERT, because the loop below indexes both block lists with the same counter and would run
  // past a shorter parsed list.
  ASSERT_EQ(parsed.blocks().size(), doc.blocks().size());
  for (std::size_t i = 0; i < doc.blocks().size(); ++i) {
    EXPECT_EQ(parsed.blocks()[i].kind(), doc.blocks()[i].kind()) << i;
    EXPECT_EQ(parsed.blocks()[i].plainText(), doc.blocks()[i].plainText()) << i;
    EXPECT_EQ(parsed.blocks()[i].checked(), doc.blocks()[i].checked()) << i;
  }
}

TEST(EditableTextRendering, ParsingTypedLines) {
  struct Case {
    std::string text;
    std::string rendered;  // rendering of the parsed document
  };
  // Each text is parsed and rendered again, so a row shows what survives the trip. For instance
  // "7. seven" becomes an ordered block holding "seven", and as the first item of its list it
  // comes back as "1. seven". Both "\r\n" and a lone "\r" count as one line break.
  const std::vector<Case> cases = {
      {"", ""},
      {"7. seven", "1. seven"},         // the typed number is not kept
      {"\\hello", "\\\\hello"},         // a backslash before ordinary text is content
      {"\\• x", "\\• x"},               // an escaped marker stays a paragraph
      {"\\\\x", "\\\\x"},
      {"•x", "•x"},                     // no space: not a marker
      {"a\r\nb\rc", "a\nb\nc"},
      {"☑ ", "☑ "},
      {"1.x", "1.x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u8(editableText(editableTextDocument(u(c.text)))), c.rendered) << c.text;
  }
  // Empty text gives one paragraph without runs, not a document without blocks, so a caret has a
  // line to stand on.
  NoteDocument empty = editableTextDocument(u"");
  ASSERT_EQ(empty.blocks().size(), 1u);
  EXPECT_EQ(empty.blocks()[0].kind(), K::paragraph);
  EXPECT_TRUE(empty.blocks()[0].runs().empty());
  EXPECT_TRUE(editableMarks(empty).empty());
  // The length of 32 is relied on below, where it tells a newly made id from the one-letter ids
  // taken over from an earlier document.
  EXPECT_EQ(newId().size(), 32u);
  EXPECT_NE(newId(), newId());
}

TEST(EditableTextRendering, PlainTextDocumentReusesIds) {
  NoteDocument previous({para("a", {NoteRun("same")}), para("b", {NoteRun("x")}),
                         para("c", {NoteRun("y")}), para("d", {NoteRun("same")})});
  NoteDocument doc = plainTextDocument(u"changed\nsame\nz\nsame\nw\nv", &previous);
  std::vector<std::string> ids;
  for (const auto& b : doc.blocks()) ids.push_back(b.id());
  // "same" takes a and d in order; then nearest unused by index, ties low.
  EXPECT_EQ(ids[0], "b");
  EXPECT_EQ(ids[1], "a");
  EXPECT_EQ(ids[2], "c");
  EXPECT_EQ(ids[3], "d");
  EXPECT_EQ(ids[4].size(), 32u);
  EXPECT_EQ(ids[5].size(), 32u);
  EXPECT_EQ(messageOf([] {
              std::u16string big;
              // 1,000 line feeds make 1,001 lines, since the empty text after the last one counts
              // too. That is one over the limit.
              for (int i = 0; i < 1000; ++i) big += u"x\n";
              plainTextDocument(big);
            }),
            "A note may have at most 1,000 paragraphs.");
}

// Random documents of every kind, with marks, escapes and emoji.
NoteDocument randomDocument(std::mt19937& rng) {
  // Pieces that look like markers, numbers or backslashes can land at the start of a run's text
  // and so force the escaping rules into play. "12" and ". " can also join up to form a number
  // marker out of two harmless pieces. The emoji take more than one UTF-16 unit, which exercises
  // the offsets.
  static const std::vector<std::string> pieces = {
      "a", "b", "word", " ", "\\", "• ", "☐ ", "☑ ", "\uE001", "\uE002", "3. ", "12", ". ",
      "😀", "👍🏽", "é", "\t", "—", "x y"};
  static const std::vector<NoteMarks> markChoices = {
      {},
      {{"bold", true}},
      {{"italic", true}, {"bold", true}},
      {{"underline", true}},
      {{"strike", true}, {"size", std::string("small")}},
      {{"link", std::string("https://example.com/a")}},
      {{"color", std::string("plum")}, {"highlight", std::string("amber")}},
      {{"size", std::string("large")}, {"link", std::string("mailto:a@b.example")}},
  };
  // Draws an index from 0 to n - 1. n must not be zero, because n - 1 would wrap round to the
  // largest size_t.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<NoteBlock> blocks;
  std::size_t count = 1 + pick(8);
  for (std::size_t b = 0; b < count; ++b) {
    K kind = kNoteBlockKinds[pick(kNoteBlockKinds.size())];
    std::vector<NoteRun> runs;
    std::size_t runCount = pick(4);
    // An index that no draw can return, so the first run of a block is never mistaken for a repeat
    // of the run before it.
    std::size_t lastMarks = markChoices.size();
    for (std::size_t r = 0; r < runCount; ++r) {
      std::size_t m = pick(markChoices.size());
      if (m == lastMarks) continue;  // equal neighbours would be one run
      std::string text;
      std::size_t pieceCount = 1 + pick(3);
      for (std::size_t p = 0; p < pieceCount; ++p) text += pieces[pick(pieces.size())];
      runs.emplace_back(text, markChoices[m]);
      lastMarks = m;
    }
    std::optional<bool> checked;
    // Only checklist blocks get a tick state; for the other kinds it stays empty.
    if (kind == K::checklist) checked = pick(2) == 1;
    // Ids are numbered by position and therefore unique within the document, which lets the round
    // trip below notice a block that came back with another block's id.
    blocks.emplace_back("id" + std::to_string(b), kind, std::move(runs), checked);
  }
  return NoteDocument(std::move(blocks));
}

TEST(EditableTextRendering, RoundTripOverGeneratedDocuments) {
  // The fixed seed makes a failure repeatable with the same standard library. The distribution's
  // algorithm is left to the library, so another one may generate different documents.
  std::mt19937 rng(20261215);
  for (int n = 0; n < 400; ++n) {
    NoteDocument doc = randomDocument(rng);
    std::u16string text = editableText(doc);
    MarkList marks = editableMarks(doc);
    // There is one entry of marks for each UTF-16 unit of the text, and that includes markers,
    // escapes and line feeds. An emoji made of a surrogate pair therefore has two entries.
    ASSERT_EQ(marks.size(), text.size());
    // The rendering and its marks give back the same document, ids included.
    NoteDocument back = replaceVisibleWithMarks(doc, 0, static_cast<std::ptrdiff_t>(text.size()),
                                                text, marks);
    ASSERT_EQ(back, doc) << describe(doc);
    // A canonical text parses to a document that renders as the same text.
    NoteDocument parsed = editableTextDocument(text);
    ASSERT_EQ(editableText(parsed), text) << describe(doc);
    // The parsed document has lost its marks, so only the plain text can be compared with the
    // original.
    ASSERT_EQ(plainText(parsed), plainText(doc));
  }
}

// ---- edits ---------------------------------------------------------------------------------

struct EditCase {
  std::string name;
  NoteDocument doc;
  std::string fieldBefore;  // empty: the document's rendering
  std::string after;
  // An offset into the text after the edit, whereas the two selection fields below are offsets
  // into the field before it.
  std::ptrdiff_t caret;
  // The end comes before the start, in the order in which editMarkedDocument takes them. Equal
  // values mean a plain caret, and -1 for both stands for no usable selection.
  std::ptrdiff_t selectionEnd;
  std::ptrdiff_t selectionStart;
  // In this notation <boXld|bold> is a run with its mark, and text outside angle brackets is
  // unmarked. List markers and line feeds appear as they are rendered, with correct numbers even
  // when the field showed stale ones.
  std::string expected;
};

// Each line has a mark of its own, so an edit that touches the three lines at once reveals any
// mark that ends up on the wrong line.
NoteDocument stale3() {
  return NoteDocument({para("a", {NoteRun("a", bold())}), para("b", {NoteRun("b", italic())}),
                       para("c", {NoteRun("c", link("https://x.example"))})});
}

TEST(EditableTextEdit, EditTable) {
  // The text goes from "aa" to "a" whichever letter was removed, so comparing the texts cannot
  // settle it. The caret does: moving from 1 to 0 means a backspace took the bold letter and the
  // italic one remains, while staying at 1 means the italic letter after it was deleted.
  const NoteDocument twoEqual({para("p", {NoteRun("a", bold()), NoteRun("a", italic())})});
  const NoteDocument boldWord({para("p", {NoteRun("bold", bold())})});
  // A letter typed at the start of a line takes the marks of the text that follows it on that
  // line. On the second line "Z" becomes italic like "cd", not bold like the end of the line
  // above.
  const NoteDocument twoLines({para("p", {NoteRun("ab", bold())}), para("q", {NoteRun("cd", italic())})});
  // Unlike at the start of a plain line, a letter typed right after the marker stays unmarked
  // although bold text follows.
  const NoteDocument bullet({block("b", K::bullet, {NoteRun("x", bold())})});
  // A letter typed on the empty line has no neighbour on its own line, and it does not pick up the
  // bold of the line above.
  const NoteDocument withEmpty({para("p", {NoteRun("a", bold())}), para("q")});
  // The rows with this document pass a field in which the three items all read "1. ", as it can
  // look before it is rendered again. Offsets refer to that text: the lines start at 0, 9, 21 and
  // 30, so "end" stops at 33 and the caret after "!" is 34. The wrong numbers must neither count
  // as edits nor shift the marks.
  const NoteDocument stale({
      block("o1", K::ordered, {NoteRun("alpha", bold())}),
      block("o2", K::ordered, {NoteRun("beta", italic()), NoteRun("link", link("https://x.example"))}),
      block("o3", K::ordered, {NoteRun("gamma", bold())}),
      para("p", {NoteRun("end", italic())}),
  });
  const std::vector<EditCase> cases = {
      {"backspace between equal characters", twoEqual, "", "a", 0, 1, 1, "<a|italic>"},
      {"delete between equal characters", twoEqual, "", "a", 1, 1, 1, "<a|bold>"},
      {"typing inside a bold word", boldWord, "", "boXld", 3, 2, 2, "<boXld|bold>"},
      {"typing at a line start", twoLines, "", "Zab\ncd", 1, 0, 0, "<Zab|bold>\n<cd|italic>"},
      {"typing at the start of a later line", twoLines, "", "ab\nZcd", 4, 3, 3, "<ab|bold>\n<Zcd|italic>"},
      {"typing after a marker", bullet, "", "• Zx", 3, 2, 2, "• Z<x|bold>"},
      {"typing on an empty line", withEmpty, "", "a\nZ", 3, 2, 2, "<a|bold>\nZ"},
      {"a typed line feed", boldWord, "", "bo\nld", 3, 2, 2, "<bo|bold>\n<ld|bold>"},
      {"replacing a selection", boldWord, "", "bXd", 2, 3, 1, "<bXd|bold>"},
      {"typing below stale list numbers", stale, "1. alpha\n1. betalink\n1. gamma\nend",
       "1. alpha\n1. betalink\n1. gamma\nend!", 34, 33, 33,
       "1. <alpha|bold>\n2. <beta|italic><link|link=https://x.example>\n3. <gamma|bold>\n<end!|italic>"},
      {"editing a stale-numbered line", stale, "1. alpha\n1. betalink\n1. gamma\nend",
       "1. alpha\n1. betaXlink\n1. gamma\nend", 17, 16, 16,
       "1. <alpha|bold>\n2. <betaX|italic><link|link=https://x.example>\n3. <gamma|bold>\n<end|italic>"},
      {"making several lines a list", stale3(), "", "1. a\n1. b\n1. c", 14, 5, 0,
       "1. <a|bold>\n2. <b|italic>\n3. <c|link=https://x.example>"},
      {"stale field that no longer fits", stale, "unrelated", "1. alpha\n2. betalink\n3. gamma\nend", 0, -1, -1,
       "1. <alpha|bold>\n2. <beta|italic><link|link=https://x.example>\n3. <gamma|bold>\n<end|italic>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty fieldBefore cannot be used to test a truly empty field, since it is replaced by the
    // rendering of the document.
    std::u16string before = c.fieldBefore.empty() ? editableText(c.doc) : u(c.fieldBefore);
    NoteDocument result =
        editMarkedDocument(c.doc, before, u(c.after), c.caret, c.selectionEnd, c.selectionStart);
    EXPECT_EQ(describe(result), c.expected);
  }
}

TEST(EditableTextEdit, LoneSurrogateBecomesReplacementCharacter) {
  NoteDocument doc({para("p", {NoteRun("ab")})});
  std::u16string typed = u"a";
  // The high half of a surrogate pair without its low half, which has no valid UTF-8 form.
  typed += static_cast<char16_t>(0xD83D);
  typed += u"b";
  NoteDocument result = editMarkedDocument(doc, typed, 2, 1, 1);
  // The three bytes are U+FFFD in UTF-8. The literal is split because "b" is also a hex digit and
  // would otherwise be read as part of the last escape.
  EXPECT_EQ(result.blocks()[0].plainText(), "a\xEF\xBF\xBD" "b");
}

TEST(EditableTextEdit, BlockIdsThroughSplitsAndEdits) {
  NoteDocument doc({para("keep", {NoteRun("hello")}), para("other", {NoteRun("world")})});
  auto ids = [](const NoteDocument& d) {
    std::vector<std::string> out;
    for (const auto& b : d.blocks()) out.push_back(b.id());
    return out;
  };
  // Editing a line keeps its id.
  EXPECT_EQ(ids(editMarkedDocument(doc, u"hellos\nworld", 6, 5, 5)),
            (std::vector<std::string>{"keep", "other"}));
  // A split at the end keeps the id on the line still equal to the old text.
  auto atEnd = ids(editMarkedDocument(doc, u"hello\n\nworld", 6, 5, 5));
  EXPECT_EQ(atEnd[0], "keep");
  EXPECT_EQ(atEnd[2], "other");
  // A split at the start: the old text is on the second line, which keeps the id.
  auto atStart = ids(editMarkedDocument(doc, u"\nhello\nworld", 1, 0, 0));
  // Here the id moves down with its text: "hello" is now the second line, and the new empty line
  // above it gets another id. Keeping ids by line position alone would fail this check.
  EXPECT_EQ(atStart[1], "keep");
  EXPECT_EQ(atStart[2], "other");
  EXPECT_NE(atStart[0], "keep");
  // A split in the middle: the first of the two lines keeps it.
  auto middle = ids(editMarkedDocument(doc, u"he\nllo\nworld", 3, 2, 2));
  // Neither "he" nor "llo" equals the old "hello", so equal text cannot decide and the first line
  // wins.
  EXPECT_EQ(middle[0], "keep");
  EXPECT_EQ(middle[2], "other");
  // Unchanged text returns the very document.
  EXPECT_EQ(editMarkedDocument(doc, u"hello\nworld", 0, 0, 0), doc);
}

TEST(EditableTextEdit, TooManyLinesLeavesTheDocument) {
  const NoteDocument doc({para("p", {NoteRun("a", bold())})});
  // Compared with the original at the end to show that neither refusal changed the document.
  const NoteDocument copy = doc;
  std::u16string big = u"a";
  // Adds 1,000 lines to the first one, so the text has 1,001.
  for (int i = 0; i < 1000; ++i) big += u"\nx";
  EXPECT_EQ(messageOf([&] { editMarkedDocument(doc, big, 1, 1, 1); }),
            "A note may have at most 1,000 paragraphs.");
  MarkList marks;
  // The paste is 1,000 times "\nx", which is 2,000 units. The marks must match that count, or the
  // call would be refused as an invalid replacement before the paragraph limit could show.
  marks.append({}, 2000);
  std::u16string paste;
  for (int i = 0; i < 1000; ++i) paste += u"\nx";
  EXPECT_EQ(messageOf([&] { replaceVisibleWithMarks(doc, 1, 1, paste, marks); }),
            "A note may have at most 1,000 paragraphs.");
  EXPECT_EQ(doc, copy);
  // Exactly 1,000 lines is fine.
  std::u16string limit = u"a";
  for (int i = 0; i < 999; ++i) limit += u"\nx";
  EXPECT_EQ(editMarkedDocument(doc, limit, 1, 1, 1).blocks().size(), 1000u);
}

TEST(EditableTextEdit, ReplaceVisibleWithMarksRefusesBadRanges) {
  // In UTF-16 "a" is at 0, the emoji takes 1 and 2, and "b" is at 3, so valid offsets run from 0
  // to 4 except for 2.
  NoteDocument doc({para("p", {NoteRun("a😀b")})});
  MarkList one;
  one.push_back(bold());
  struct Case {
    std::ptrdiff_t start, end;
    std::u16string text;
    std::size_t marks;
  };
  // After the four bad ranges come a carriage return, which is refused in replacement text, and
  // "xy" with one entry of marks for two units.
  const std::vector<Case> bad = {
      {-1, 0, u"x", 1}, {2, 1, u"x", 1}, {0, 5, u"x", 1}, {2, 2, u"x", 1},  // 2 splits the emoji
      {0, 0, u"\r", 1}, {0, 0, u"xy", 1},
  };
  for (const auto& c : bad) {
    MarkList marks;
    marks.append({}, c.marks);
    EXPECT_EQ(messageOf([&] { replaceVisibleWithMarks(doc, c.start, c.end, c.text, marks); }),
              "Invalid clipboard replacement")
        << c.start << "," << c.end;
  }
  // The range from 1 to 3 covers both halves of the emoji and is accepted. Only the inserted "X"
  // gets the supplied mark.
  EXPECT_EQ(describe(replaceVisibleWithMarks(doc, 1, 3, u"X", one)), "a<X|bold>b");
  // Marks that the model refuses pass through with their own message.
  MarkList badLink;
  badLink.push_back(link("javascript:alert(1)"));
  EXPECT_EQ(messageOf([&] { replaceVisibleWithMarks(doc, 0, 0, u"x", badLink); }),
            "Unsupported link scheme");
  MarkList falseBold;
  // A flag mark is either present as true or absent, so bold with the value false is refused
  // rather than read as unmarked.
  falseBold.push_back(NoteMarks{{"bold", false}});
  EXPECT_EQ(messageOf([&] { replaceVisibleWithMarks(doc, 0, 0, u"x", falseBold); }),
            "Unsupported text mark");
}

TEST(EditableTextEdit, MarkingSelections) {
  // The rendered text is "• item\na😀b": "item" starts at 2, the line feed is at 6, "a" at 7, the
  // emoji at 8 and 9, and "b" at 10. The offsets in this test follow from that.
  NoteDocument doc({block("b", K::bullet, {NoteRun("item")}), para("p", {NoteRun("a😀b")})});
  // Over a bullet line only the content is marked.
  NoteDocument marked = markSelectedText(doc, 0, 6, "bold", MarkValue(true));
  EXPECT_EQ(describe(marked), "• <item|bold>\na😀b");
  // Passing no value removes the mark. Only "it" at 2 and 3 loses its bold.
  EXPECT_EQ(describe(markSelectedText(marked, 2, 4, "bold", std::nullopt)), "• it<em|bold>\na😀b");
  // Markers and line feeds are left out of the question, so 0 to 6 counts as bold although the
  // marker itself has no mark. Going on to 8 takes in the unmarked "a" and gives false. A range
  // without any content gives false as well.
  EXPECT_TRUE(selectionHasMark(marked, 0, 6, "bold"));
  EXPECT_FALSE(selectionHasMark(marked, 0, 8, "bold"));
  EXPECT_FALSE(selectionHasMark(marked, 6, 7, "bold"));  // only the line feed
  EXPECT_FALSE(selectionHasMark(marked, 0, 2, "bold"));  // only the marker
  EXPECT_FALSE(selectionHasMark(marked, 3, 3, "bold"));
  EXPECT_FALSE(selectionHasMark(marked, -1, 3, "bold"));

  struct Bad {
    std::ptrdiff_t start, end;
    std::string key;
    std::string message;
  };
  // The first row covers nothing but the bullet marker, and the unknown key is still what gets
  // reported. In the last row the end, 9, falls between the two halves of the emoji.
  const std::vector<Bad> bad = {
      {0, 2, "shout", "Unsupported text mark"},
      {3, 3, "bold", "Select text before formatting"},
      {-1, 3, "bold", "Select text before formatting"},
      {0, 99, "bold", "Select text before formatting"},
      {9, 11, "bold", "Select complete characters before formatting"},  // starts on the low half
      {7, 9, "bold", "Select complete characters before formatting"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(messageOf([&] { markSelectedText(doc, c.start, c.end, c.key, MarkValue(true)); }),
              c.message)
        << c.start << "," << c.end;
  }
  // The key is valid here, but its value is checked as well.
  EXPECT_EQ(messageOf([&] { markSelectedText(doc, 2, 4, "size", MarkValue(std::string("huge"))); }),
            "Unsupported text size");
}

// ---- links -------------------------------------------------------------------------------------

TEST(EditableTextLinks, DetectedWebLinkTable) {
  struct Case {
    std::string text;
    std::ptrdiff_t start, end;
    // Empty means that no link may be found for that selection.
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {"see https://example.com/a_(b) ok", 10, 10, "https://example.com/a_(b)"},
      {"go to https://example.com.", 25, 25, "https://example.com"},  // caret right after
      {"go to https://example.com.", 26, 26, std::nullopt},          // after the full stop
      {"(https://example.com)", 5, 5, "https://example.com"},
      {"[https://example.com/x]", 5, 5, "https://example.com/x"},
      {"https://example.com/?q=1!?;:,'…", 3, 3, "https://example.com/?q=1"},
      {"HTTPS://EXAMPLE.COM", 0, 0, "HTTPS://EXAMPLE.COM"},
      {"xhttps://example.com", 5, 5, std::nullopt},
      {"9https://example.com", 5, 5, std::nullopt},
      {"_https://example.com", 5, 5, std::nullopt},
      {"@https://example.com", 5, 5, std::nullopt},
      {"https://", 3, 3, std::nullopt},
      {"http://:80/", 3, 3, std::nullopt},
      {"ftp://example.com", 3, 3, std::nullopt},
      {"before https://example.com", 2, 2, std::nullopt},
      {"https://a.example and https://b.example", 30, 30, "https://b.example"},
      {"https://a.example\"quoted", 3, 3, "https://a.example"},
      {"https://a.example", 0, 17, "https://a.example"},
      {"https://a.example", 0, 18, std::nullopt},
      {"https://a.example", 5, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    NoteDocument doc = plainTextDocument(u(c.text));
    auto found = detectedWebLink(doc, c.start, c.end);
    if (!c.address) {
      EXPECT_FALSE(found) << c.text;
      continue;
    }
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(found->address, *c.address) << c.text;
    // The found offsets count in the rendered text. They can index the typed text directly because
    // none of the rows begins with a marker or needs an escape, so both texts are the same.
    EXPECT_EQ(u8(u(c.text).substr(found->start, found->end - found->start)), *c.address);
  }
  // An address that already carries a link mark is selectedLink's.
  NoteDocument marked({para("p", {NoteRun("https://a.example", link("https://a.example"))})});
  // The two lookups divide the work: an address typed as plain text is found by detectedWebLink, a
  // run with a link mark by selectedLink.
  EXPECT_FALSE(detectedWebLink(marked, 3, 3));
  EXPECT_EQ(selectedLink(marked, 3, 3), "https://a.example");
}

// The caret check runs on every selection change: an address followed by a
// long run of closing brackets must not cost one count of the whole address
// per bracket trimmed.
TEST(EditableTextLinks, DetectedWebLinkTrimsLongBracketRunsQuickly) {
  for (const char* closing : {")", "]"}) {
    std::string text = "https://example.com/a";
    // The address has no opening bracket, so all 300,000 closing ones must be trimmed. Counting
    // the remaining address again for each of them would read about 45 billion characters.
    for (int k = 0; k < 300000; ++k) text += closing;
    NoteDocument doc = plainTextDocument(u(text));
    // Started after the document is built, so that only the lookup counts towards the two seconds.
    auto started = std::chrono::steady_clock::now();
    auto found = detectedWebLink(doc, 3, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << closing;
    ASSERT_TRUE(found) << closing;
    EXPECT_EQ(found->address, "https://example.com/a");
  }
}

TEST(EditableTextLinks, SelectedLinkTable) {
  // Rendered as "go here now\nmailempty": "here" covers 3 to 6, the line feed is at 11, "mail"
  // covers 12 to 15 and "empty" starts at 16.
  NoteDocument doc({
      para("p", {NoteRun("go "), NoteRun("here", link("https://x.example/p")), NoteRun(" now")}),
      para("q", {NoteRun("mail", link("mailto:a@b.example")), NoteRun("empty", link("mailto:"))}),
  });
  struct Case {
    std::ptrdiff_t start, end;
    std::optional<std::string> link;
  };
  // The character after the caret decides before the one in front of it. At 7 the next character
  // has no link, so the "here" just passed counts. At 16 the next character carries "mailto:"
  // without a path, which gives nothing, although the "mail" in front has a full address.
  const std::vector<Case> cases = {
      {3, 3, "https://x.example/p"},  // caret before the first character
      {7, 7, "https://x.example/p"},  // right after the last character
      {2, 2, std::nullopt},
      {4, 6, "https://x.example/p"},
      {3, 8, std::nullopt},   // runs past the link
      {6, 13, std::nullopt},  // crosses the line break
      {12, 15, "mailto:a@b.example"},
      {16, 16, std::nullopt},  // mailto without a path
      {-1, 2, std::nullopt},
      {5, 99, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectedLink(doc, c.start, c.end), c.link) << c.start << "," << c.end;
  }
  // An empty line has no character on either side of the caret.
  EXPECT_FALSE(selectedLink(NoteDocument({para("e")}), 0, 0));
}

// ---- lines ---------------------------------------------------------------------------------------

TEST(EditableTextLines, ContinueListOnNewlineTable) {
  struct Case {
    std::string name;
    std::string oldText;
    std::string newText;
    std::ptrdiff_t base, extent;  // new selection
    std::string expected;
    // -1 marks the row whose value must come back unchanged, including a selection that is not
    // collapsed.
    std::ptrdiff_t caret;
  };
  // The next number is found for any length: twenty nines do not fit in 64 bits and still become a
  // one with twenty zeros. Leading zeros are dropped, so "007" is followed by "8". Enter on an
  // item without content removes its marker together with the new line feed. Only a single
  // inserted line feed triggers any of this; a replaced selection, a letter or two line feeds pass
  // through.
  const std::vector<Case> cases = {
      {"ninth item", "9. item", "9. item\n", 8, 8, "9. item\n10. ", 12},
      {"long number", "99999999999999999999. x", "99999999999999999999. x\n", 24, 24,
       "99999999999999999999. x\n100000000000000000000. ", 47},
      {"padded number", "007. x", "007. x\n", 7, 7, "007. x\n8. ", 10},
      {"padded nine", "0009. x", "0009. x\n", 8, 8, "0009. x\n10. ", 12},
      {"zero", "00. x", "00. x\n", 6, 6, "00. x\n1. ", 9},
      {"ticked item", "☑ done", "☑ done\n", 7, 7, "☑ done\n☐ ", 9},
      {"unticked item", "☐ a", "☐ a\n", 4, 4, "☐ a\n☐ ", 6},
      {"empty bullet ends the list", "• a\n• ", "• a\n• \n", 7, 7, "• a\n", 4},
      {"only bullet", "• ", "• \n", 3, 3, "", 0},
      {"empty number ends the list", "1. a\n2. ", "1. a\n2. \n", 9, 9, "1. a\n", 5},
      {"middle of a bullet item", "• ab", "• a\nb", 4, 4, "• a\n• b", 6},
      {"heading", "\uE001Title", "\uE001Title\n", 7, 7, "\uE001Title\n", 7},
      {"paragraph", "plain", "plain\n", 6, 6, "plain\n", 6},
      {"selection replaced", "• abc", "• a\n", 4, 4, "• a\n", 4},
      {"not collapsed", "• a", "• a\n", 3, 4, "• a\n", -1},
      {"not a line feed", "• a", "• ab", 4, 4, "• ab", 4},
      {"two characters", "• a", "• a\n\n", 5, 5, "• a\n\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old caret is put at the end in every row, even where the line feed went into the middle
    // of the item. There the list is continued all the same.
    EditableValue oldValue{u(c.oldText), TextSelection::collapsed(static_cast<std::ptrdiff_t>(u(c.oldText).size()))};
    EditableValue newValue{u(c.newText), TextSelection{c.base, c.extent}};
    EditableValue result = ListContinuationFormatter().formatEditUpdate(oldValue, newValue);
    EXPECT_EQ(u8(result.text), c.expected);
    if (c.caret >= 0) {
      EXPECT_EQ(result.selection, TextSelection::collapsed(c.caret));
    } else {
      EXPECT_EQ(result, newValue);
    }
  }
}

TEST(EditableTextLines, FormatEditableLine) {
  struct Case {
    std::string text;
    std::ptrdiff_t offset;
    K kind;
    std::optional<bool> checked;
    std::string expected;
    std::size_t caret;
  };
  // The caret keeps its place in the content while the marker changes length. In "a\n• item\nb"
  // offset 5 is one letter into "item"; without the two-unit marker that place is 3. A caret on
  // the marker moves to the start of the content, and offsets outside the text are brought to its
  // nearest end. The tick state counts only for a checklist, where a missing one means unticked.
  const std::vector<Case> cases = {
      {"a\n• item\nb", 5, K::checklist, std::nullopt, "a\n☐ item\nb", 5},
      {"a\n• item\nb", 5, K::paragraph, std::nullopt, "a\nitem\nb", 3},
      {"a\n• item\nb", 5, K::checklist, true, "a\n☑ item\nb", 5},
      {"3. x", 4, K::ordered, std::nullopt, "1. x", 4},
      {"x", 0, K::ordered, std::nullopt, "1. x", 3},
      {"• 5. y", 6, K::paragraph, std::nullopt, "\\5. y", 5},  // the content needs the escape
      {"☑ done", 1, K::bullet, true, "• done", 2},             // caret on the marker goes to content start
      {"h", 99, K::heading, std::nullopt, "\uE001h", 2},
      {"h", -5, K::subheading, std::nullopt, "\uE002h", 1},
  };
  for (const auto& c : cases) {
    FormattedLine result = formatEditableLine(u(c.text), c.offset, c.kind, c.checked);
    EXPECT_EQ(u8(result.text), c.expected) << c.text;
    EXPECT_EQ(result.caret, c.caret) << c.text;
  }
  // False and empty are different answers: false is an unticked item, empty means the line at the
  // offset is not a checklist item. An offset on the marker, such as 3 here, belongs to its line.
  EXPECT_EQ(checklistStateAt(u"a\n☑ b", 3), true);
  EXPECT_EQ(checklistStateAt(u"a\n☐ b", 5), false);
  EXPECT_EQ(checklistStateAt(u"a\n☐ b", 1), std::nullopt);
  EXPECT_EQ(checklistStateAt(u"• b", 0), std::nullopt);
}

TEST(EditableTextMarks, ListsShareEqualMaps) {
  MarkList list;
  // A million equal entries share one id, so the marks are not stored anew for each character.
  list.append(bold(), 1000000);
  list.push_back(NoteMarks{{"italic", true}, {"bold", true}});
  list.push_back(NoteMarks{{"bold", true}, {"italic", true}});
  EXPECT_EQ(list.idAt(0), list.idAt(999999));
  EXPECT_NE(list.idAt(1000000), list.idAt(1000001));  // key order is kept
  // Equality of ids is stricter than sameMarks: the same marks in another key order have another
  // id but still count as the same.
  EXPECT_TRUE(sameMarks(list[1000000], list[1000001]));
  MarkList copy = list;
  copy.push_back(link("https://x.example"));  // the copy's table is its own from here
  EXPECT_EQ(list.size(), 1000002u);
  EXPECT_EQ(copy[1000002], link("https://x.example"));
  MarkList other;
  other.push_back(italic());
  // The end is exclusive, so entries 999999 and 1000000 land at 1 and 2. They are compared by
  // value because an id is only meaningful within its own list.
  other.appendRange(list, 999999, 1000001);
  EXPECT_EQ(other[1], bold());
  EXPECT_EQ(other[2], list[1000000]);
}

}  // namespace
}  // namespace corvadel::app

namespace corvadel::app {
namespace {

using namespace testing;

// A document of every line kind, with marks, an escaped paragraph, stale
// numbers aside, empty lines and repeated lines.
NoteDocument lineEditFixture() {
  // The two empty paragraphs and the two "same" lines matter to the line edit tests below, where a
  // line's text alone does not tell which block it is.
  return NoteDocument({
      para("p1", {NoteRun("alpha "), NoteRun("beta", bold()), NoteRun(" gamma", italic())}),
      block("b1", NoteBlockKind::bullet, {NoteRun("item "), NoteRun("one", link("https://example.com"))}),
      block("o1", NoteBlockKind::ordered, {NoteRun("first")}),
      block("o2", NoteBlockKind::ordered, {NoteRun("second", bold())}),
      block("c1", NoteBlockKind::checklist, {NoteRun("done")}, true),
      block("c2", NoteBlockKind::checklist, {NoteRun("todo")}, false),
      block("h1", NoteBlockKind::heading, {NoteRun("Head")}),
      block("s1", NoteBlockKind::subheading, {NoteRun("Sub")}),
      para("p2", {NoteRun("\xe2\x80\xa2 escaped")}),
      para("e1"),
      para("d1", {NoteRun("same")}),
      para("e2"),
      para("d2", {NoteRun("same")}),
      para("p3", {NoteRun("last \xf0\x9f\x98\x80 line")}),
  });
}

TEST(EditableTextRendering, ABlockEditRendersTheSameAsTheFullComputation) {
  const NoteDocument before = lineEditFixture();
  // Copies the block list and replaces one entry, so before stays intact for the other rows.
  auto changed = [&](std::size_t k, NoteBlock replacement) {
    std::vector<NoteBlock> blocks = before.blocks();
    blocks[k] = std::move(replacement);
    return NoteDocument(std::move(blocks));
  };
  // Looks the position up by id, so the rows still hold when blocks are added to the fixture. Both
  // returns must have the same type for the lambda to compile, hence std::size_t{0}.
  auto index = [&](const std::string& id) {
    for (std::size_t k = 0; k < before.blocks().size(); ++k) {
      if (before.blocks()[k].id() == id) return k;
    }
    ADD_FAILURE() << id;
    return std::size_t{0};
  };
  struct Case {
    const char* name;
    NoteDocument after;
    std::size_t changed;
  };
  // Block 1 differs as well, while the row names only block 0 as changed. Splicing in that block
  // alone would leave the old text of the other.
  std::vector<NoteBlock> twoChanged = before.blocks();
  twoChanged[0] = para("p1", {NoteRun("alpha")});
  twoChanged[1] = block("b1", K::bullet, {NoteRun("other")});
  std::vector<NoteBlock> fewer = before.blocks();
  fewer.pop_back();
  // Some rows reach beyond the changed block. Making b1 ordered turns "first" into 2 and "second"
  // into 3; making o1 a paragraph turns "second" into 1. The last three rows break the assumption
  // that exactly the named block changed, and the result must still equal the full rendering.
  const Case cases[] = {
      {"a letter typed into a marked run", changed(0, para("p1", {NoteRun("alpha "), NoteRun("betta", bold()), NoteRun(" gamma", italic())})), 0},
      {"a mark new to the document", changed(0, para("p1", {NoteRun("alpha", NoteMarks({{"color", std::string("plum")}}))})), 0},
      {"the second ordered line", changed(index("o2"), block("o2", K::ordered, {NoteRun("second!")})), index("o2")},
      {"a paragraph that now needs an escape", changed(index("p3"), para("p3", {NoteRun("1. last")})), index("p3")},
      {"an escaped paragraph that no longer does", changed(index("p2"), para("p2", {NoteRun("escaped")})), index("p2")},
      {"an item ticked", changed(index("c2"), block("c2", K::checklist, {NoteRun("todo")}, true)), index("c2")},
      {"a heading made a bullet", changed(index("h1"), block("h1", K::bullet, {NoteRun("Head")})), index("h1")},
      {"a paragraph made ordered, renumbering the lines after it", changed(1, block("b1", K::ordered, {NoteRun("item")})), 1},
      {"an ordered line made a paragraph", changed(index("o1"), para("o1", {NoteRun("first")})), index("o1")},
      {"a line emptied", changed(index("s1"), block("s1", K::subheading)), index("s1")},
      {"the last line", changed(before.blocks().size() - 1, para("p3", {NoteRun("end \xf0\x9f\x98\x80")})), before.blocks().size() - 1},
      {"a block id changed", changed(index("d1"), para("d9", {NoteRun("same")})), index("d1")},
      {"another block changed too", NoteDocument(twoChanged), 0},
      {"a block fewer", NoteDocument(fewer), 0},
      {"a changed block out of range", before, before.blocks().size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Computed from the new document alone, so it does not depend on the earlier rendering that
    // the spliced one starts from.
    const EditableRendering full = editableRendering(c.after);
    const EditableRendering spliced = editableRenderingAfterBlockEdit(editableRendering(before), before, c.after, c.changed);
    EXPECT_EQ(describeMarked(spliced.text, spliced.marks), describeMarked(full.text, full.marks));
    EXPECT_TRUE(spliced.marks == full.marks);
  }
}

TEST(EditableTextLineEdit, GivesTheFullComputationsDocumentWheneverItApplies) {
  const NoteDocument document = lineEditFixture();
  const std::u16string text = editableText(document);
  std::mt19937 random(20261216);
  // Besides plain letters these include the characters that make up markers, numbers and escapes,
  // so a single key can change how a line has to be read.
  const std::u16string typed = u"xé \\•.1";
  int applied = 0;
  for (int round = 0; round < 3000; ++round) {
    const auto size = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t a = std::uniform_int_distribution<std::ptrdiff_t>(0, size)(random);
    // About half of the rounds multiply the length by zero and leave a plain caret. The rest may
    // select up to three units, cut off at the end of the text.
    std::ptrdiff_t b = std::min(size, a + std::uniform_int_distribution<std::ptrdiff_t>(0, 3)(random) *
                                          std::uniform_int_distribution<int>(0, 1)(random));
    // Action 1 only deletes; 0 and 2 both insert a character, which makes typing twice as
    // frequent.
    const int action = std::uniform_int_distribution<int>(0, 2)(random);
    std::u16string next = text;
    std::u16string insert;
    if (action != 1) insert = typed.substr(std::uniform_int_distribution<std::size_t>(0, typed.size() - 1)(random), 1);
    if (action == 1 && a == b && a > 0) --a;  // a backspace
    next.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), insert);
    const std::ptrdiff_t caret = a + static_cast<std::ptrdiff_t>(insert.size());
    // A deletion of one unit is reported as a backspace, with the caret at b before the edit.
    // Other edits report the replaced range from a to b.
    const std::ptrdiff_t selStart = action == 1 && b - a == 1 ? b : a;
    const std::ptrdiff_t selEnd = action == 1 && b - a == 1 ? b : b;
    SCOPED_TRACE(u8(next));
    // The full computation runs first and may refuse the edit. Its message is kept so that a
    // refusal by the shortcut can be compared with it.
    std::optional<NoteDocument> full;
    std::string failure;
    try {
      full = editMarkedDocument(document, text, next, caret, selEnd, selStart);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    std::optional<LineEdit> line;
    try {
      line = editMarkedLine(document, text, next, caret, selEnd, selStart);
    } catch (const std::exception& e) {
      // If the full computation succeeded, failure is still empty, so a refusal by the shortcut
      // alone fails here.
      EXPECT_EQ(e.what(), failure);
      continue;
    }
    // An empty result means that the shortcut leaves the edit to the full computation, which is
    // allowed at any time.
    if (!line) continue;
    ++applied;
    ASSERT_TRUE(full) << failure;
    EXPECT_EQ(describe(line->document), describe(*full));
    ASSERT_EQ(line->document.blocks().size(), document.blocks().size());
    // The shortcut names the one block it changed. The others must be equal to the old ones in
    // full, since a caller may rely on them being untouched.
    for (std::size_t k = 0; k < document.blocks().size(); ++k) {
      if (k != line->block) {
        EXPECT_EQ(line->document.blocks()[k], document.blocks()[k]) << k;
      }
    }
  }
  // Without a lower bound the test would also pass if the shortcut declined every edit.
  EXPECT_GT(applied, 1000) << "most keys inside a line take the shortcut";
}

TEST(EditableTextLineEdit, LeavesEditsThatCouldChangeMoreToTheFullComputation) {
  const NoteDocument document = lineEditFixture();
  const std::u16string text = editableText(document);
  // A search that finds nothing becomes -1 after the cast, which the ASSERT_GE in the loop catches
  // before the offset is used.
  auto at = [&](std::u16string_view what) { return static_cast<std::ptrdiff_t>(text.find(what)); };
  struct Case {
    const char* name;
    std::ptrdiff_t start;
    std::ptrdiff_t end;
    std::u16string insert;
  };
  // Offsets are taken from a landmark: in "\n• item" the line feed is three units before "item"
  // and the bullet two. The position just before the first "same" is the line feed that ends the
  // empty line above it, so the "x" goes onto that empty line. Lines with an equal one further
  // down are left alone because their text does not identify a single block.
  const Case cases[] = {
      {"a line feed typed", at(u"beta"), at(u"beta"), u"\n"},
      {"a line feed deleted", at(u"item") - 3, at(u"item") - 2, u""},
      {"a marker edited", at(u"item") - 2, at(u"item") - 1, u""},
      {"a paragraph made a bullet", 0, 0, u"• "},
      {"an escape removed", at(u"\\"), at(u"\\") + 1, u""},
      {"a line that another later line repeats", at(u"same"), at(u"same"), u"x"},
      {"an empty line while later ones are empty too", at(u"same") - 1, at(u"same") - 1, u"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.start, 0);
    std::u16string next = text;
    next.replace(static_cast<std::size_t>(c.start), static_cast<std::size_t>(c.end - c.start), c.insert);
    const std::ptrdiff_t caret = c.start + static_cast<std::ptrdiff_t>(c.insert.size());
    EXPECT_FALSE(editMarkedLine(document, text, next, caret, c.end, c.start));
  }
  // Runs the full computation would join, and a field showing other contents.
  const NoteDocument unjoined({para("p1", {NoteRun("ab", bold()), NoteRun("cd", bold())})});
  // Two neighbouring bold runs would become one in the full computation, so changing just the text
  // of one run would give a different document.
  EXPECT_FALSE(editMarkedLine(unjoined, u"abcd", u"abcde", 5, 4, 4));
  // The field holds one "!" more than the document renders to, so offsets in it cannot be taken as
  // offsets in the document, even though the edit itself is one typed character.
  const auto end = static_cast<std::ptrdiff_t>(text.size() + 1);
  EXPECT_FALSE(editMarkedLine(document, text + u"!", text + u"!?", end + 1, end, end));
}

}  // namespace
}  // namespace corvadel::app
