/*
 * Compares whole exported strings and suggested names with expected ones, using notes built in
 * memory. The small builders make a note from a title and blocks, and body() cuts off the title so
 * that the tables need to state only what follows it. The table tests attach the case's label or
 * title to a failure, since many cases share one assertion.
 */
#include "app/manager/note_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvadel::app {
namespace {

LocalNote noteOf(std::string title, std::vector<NoteBlock> blocks) {
  return LocalNote("n1", std::move(title), NoteDocument(std::move(blocks)));
}

// The counter gives each block of the test program a different id. The ids do not appear in the
// exported text.
NoteBlock block(NoteBlockKind kind, std::vector<NoteRun> runs, std::optional<bool> checked = std::nullopt) {
  static int serial = 0;
  return NoteBlock("b" + std::to_string(++serial), kind, std::move(runs), checked);
}

// The shortest way to a block with one run, which is what the mark cases need.
NoteBlock paragraph(std::string text, NoteMarks marks = {}) {
  return block(NoteBlockKind::paragraph, {NoteRun(std::move(text), std::move(marks))});
}

// The body lines of an export (after the title line and the empty line).
std::string body(const LocalNote& note, bool markdown) {
  const std::string text = exportNote(note, markdown);
  // Looks for the first empty line, so the title must not contain one. In "# t\n\nx\n" it is found
  // at 3, and the text from 5 on is "x\n".
  return text.substr(text.find("\n\n") + 2);
}

TEST(NoteExportTest, TitleLineAndFraming) {
  EXPECT_EQ(exportNote(noteOf("", {paragraph("x")}), true), "# Untitled note\n\nx\n");
  EXPECT_EQ(exportNote(noteOf("", {paragraph("x")}), false), "Untitled note\n\nx\n");
  EXPECT_EQ(exportNote(noteOf("  ", {paragraph("x")}), false), "  \n\nx\n") << "spaces are a title";
  // The "#" that makes the heading stays bare, while the one typed in the title is escaped.
  EXPECT_EQ(exportNote(noteOf("Q3 plan: part #2", {paragraph("x")}), true), "# Q3 plan: part \\#2\n\nx\n");
  // Two of the three line feeds follow the title; the third ends the empty block.
  EXPECT_EQ(exportNote(noteOf("t", {block(NoteBlockKind::paragraph, {})}), true), "# t\n\n\n")
      << "an empty block is an empty line";
}

TEST(NoteExportTest, PrefixesAndNumberingInBothFormats) {
  // The paragraph after a and b resets the count, so c is 1 again. The later blocks cover the
  // remaining prefixes once each, with the checklist both ticked and unticked.
  const LocalNote note = noteOf(
      "t", {block(NoteBlockKind::ordered, {NoteRun("a")}), block(NoteBlockKind::ordered, {NoteRun("b")}),
            paragraph("p"), block(NoteBlockKind::ordered, {NoteRun("c")}),
            block(NoteBlockKind::bullet, {NoteRun("d")}), block(NoteBlockKind::checklist, {NoteRun("e")}, true),
            block(NoteBlockKind::checklist, {NoteRun("f")}, false), block(NoteBlockKind::heading, {NoteRun("g")}),
            block(NoteBlockKind::subheading, {NoteRun("h")})});
  EXPECT_EQ(body(note, true), "1. a\n2. b\np\n1. c\n- d\n- [x] e\n- [ ] f\n## g\n### h\n")
      << "the prefixes are not escaped, the texts are";
  // Only the bullet sign and the two heading levels differ from the Markdown form.
  EXPECT_EQ(body(note, false), "1. a\n2. b\np\n1. c\n• d\n- [x] e\n- [ ] f\ng\nh\n");
}

TEST(NoteExportTest, MarkdownRuns) {
  struct Case {
    const char* what;
    std::string text;
    NoteMarks marks;
    std::string markdown;
  };
  // The case with every mark lists them from link to underline, the reverse of the order in which
  // they are applied, so the nesting cannot come from the list. Its "***" is the "**" of bold next
  // to the "*" of italic, and its dot stays unescaped because underlined text is escaped as HTML.
  const std::vector<Case> cases = {
      {"not a list", "1. not a list", {}, "1\\. not a list"},
      {"all seventeen escapes", "\\`*_{}[]<>#!|~+.-", {}, "\\\\\\`\\*\\_\\{\\}\\[\\]\\<\\>\\#\\!\\|\\~\\+\\.\\-"},
      {"nothing else", "a:b;c=d$e%f&g'h", {}, "a:b;c=d$e%f&g'h"},
      {"plain a<b", "a<b", {}, "a\\<b"},
      {"underlined a<b", "a<b", {{"underline", true}}, "<u>a&lt;b</u>"},
      {"underline html", "x&y>z_1", {{"underline", true}}, "<u>x&amp;y&gt;z_1</u>"},
      {"strike", "s", {{"strike", true}}, "~~s~~"},
      {"italic", "i", {{"italic", true}}, "*i*"},
      {"bold", "b", {{"bold", true}}, "**b**"},
      {"colour", "c", {{"color", std::string("plum")}}, "<span style=\"color:plum\">c</span>"},
      {"highlight drops its colour", "h", {{"highlight", std::string("amber")}}, "<mark>h</mark>"},
      {"link with )", "l", {{"link", std::string("https://x.test/a_(b)")}}, "[l](https://x.test/a_(b%29)"},
      {"bold link", "go", {{"link", std::string("https://x.test")}, {"bold", true}}, "[**go**](https://x.test)"},
      {"size is not exported", "s", {{"size", std::string("large")}}, "s"},
      {"every mark nests inside out", "a.b",
       {{"link", std::string("mailto:a@b.test")}, {"highlight", std::string("blue")}, {"color", std::string("coral")},
        {"bold", true}, {"italic", true}, {"strike", true}, {"underline", true}},
       "[<mark><span style=\"color:coral\">***~~<u>a.b</u>~~***</span></mark>](mailto:a@b.test)"},
      {"marks without underline escape", "a.b", {{"italic", true}, {"strike", true}}, "*~~a\\.b~~*"},
  };
  // Each case is exported in both forms; the plain one must equal the text as typed, whatever the
  // marks.
  for (const Case& c : cases) {
    const LocalNote note = noteOf("t", {paragraph(c.text, c.marks)});
    EXPECT_EQ(body(note, true), c.markdown + "\n") << c.what;
    EXPECT_EQ(body(note, false), c.text + "\n") << c.what << ": plain text keeps the raw text";
  }
}

TEST(NoteExportTest, RunsOfABlockJoinWithoutSeparator) {
  // The space after "a" belongs to the first run, so the expected gap comes from the text and not
  // from the joining. The "!" is escaped although it is a run of its own.
  const LocalNote note =
      noteOf("t", {block(NoteBlockKind::bullet, {NoteRun("a "), NoteRun("b", {{"bold", true}}), NoteRun("!")})});
  EXPECT_EQ(body(note, true), "- a **b**\\!\n");
  EXPECT_EQ(body(note, false), "• a b!\n");
}

TEST(NoteExportTest, SuggestedFileNames) {
  struct Case {
    std::string title;
    bool markdown;
    std::string name;
  };
  // In "Q3 plan: part #2" the colon and space are one run and give one "_". The two bytes of "é"
  // also make a single "_", which is then trimmed. "!!!" leaves nothing and becomes "note", while
  // an empty title is first replaced by "Untitled note". In the last case trimming leaves 47
  // letters, "_" and "z", 49 in all, and the cut to 48 keeps the "_" at the end.
  const std::vector<Case> cases = {
      {"", true, "Untitled_note.md"},
      {"", false, "Untitled_note.txt"},
      {"Q3 plan: part #2", true, "Q3_plan_part_2.md"},
      {"Café", true, "Caf.md"},
      {"!!!", false, "note.txt"},
      {"  ", true, "note.md"},
      {"__a--b__", true, "a--b.md"},
      {std::string(60, 'x'), true, std::string(48, 'x') + ".md"},
      {"  " + std::string(47, 'y') + " z", true, std::string(47, 'y') + "_.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exportFileName(noteOf(c.title, {paragraph("x")}), c.markdown), c.name) << c.title;
  }
  // The extensions are given without a dot, unlike the endings of the suggested names.
  EXPECT_EQ(exportFileTypes(true).label, "Markdown");
  EXPECT_EQ(exportFileTypes(true).extensions, std::vector<std::string>{"md"});
  EXPECT_EQ(exportFileTypes(false).label, "Plain text");
  EXPECT_EQ(exportFileTypes(false).extensions, std::vector<std::string>{"txt"});
}

}  // namespace
}  // namespace corvadel::app
