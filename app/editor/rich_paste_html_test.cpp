/*
 * Checks the HTML paste path from clipboard markup to marked text, mostly by feeding literal HTML
 * to parseRichPaste and comparing a compact description of the fragment. The nesting pre-pass is
 * also called on its own, so that the exact markup it hands on can be compared. Further tests
 * paste fragments into a document, probe the size limit and time inputs built to be costly. The
 * last two cover peak memory, measured in a child process, and the asynchronous form, run on a
 * GLib main loop.
 */
#include "app/editor/rich_paste_html.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "testing/app/marked_text_test_support.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"
#include "testing/gtk/glib_loop.h"

namespace corvadel::app {
namespace {

using namespace testing;
using Omissions = std::set<PasteOmission>;

// Puts text and marks into one string: a marked run appears as <text|marks>, several marks parted
// by commas, and unmarked text stands as it is. So "• <two|bold>" says that the list marker itself
// is not bold.
std::string describeFragment(const RichPasteFragment& fragment) {
  return describeMarked(fragment.text(), fragment.marks());
}

TEST(RichPasteHtml, HtmlTable) {
  // The omissions are compared as a whole set, so an empty one asserts that nothing was reported
  // as left out.
  struct Case {
    std::string name;
    std::string html;
    std::string expected;
    Omissions omissions;
  };
  // Neighbouring runs with equal marks come out as one, so <b>b</b><strong>s</strong> is expected
  // as <bs|bold>. Weights 600 and 700 count as bold and 400 does not. A link whose address is
  // refused keeps its words but reports links, while an anchor without an href reports nothing.
  const std::vector<Case> cases = {
      {"bullet list, second item bold", "<ul><li>one</li><li><b>two</b></li></ul>", "• one\n• <two|bold>", {}},
      {"ordered list", "<ol><li>a</li><li>b</li><li>c</li></ol>", "1. a\n2. b\n3. c", {}},
      {"nested lists are not indented", "<ul><li>a<ol><li>x</li><li>y</li></ol></li><li>b</li></ul>",
       "• a\n1. x\n2. y\n• b", {}},
      {"an item outside a list", "<li>x</li>", "• x", {}},
      {"bold by tag", "<b>b</b><strong>s</strong><h2>h</h2>", "<bs|bold>\n<h|bold>", {}},
      {"other tags", "<i>i</i><em>e</em><u>u</u><s>s</s><strike>k</strike><del>d</del>",
       "<ie|italic><u|underline><skd|strike>", {}},
      {"bold by style",
       "<span style=\"font-weight: 700\">w</span> <span style=\"FONT-WEIGHT:bold\">x</span> "
       "<span style=\"font-weight:400\">y</span> <span style=\"font-weight : 600\">z</span>",
       "<w|bold> <x|bold> y <z|bold>", {}},
      {"italic, underline and strike by style",
       "<span style=\"font-style:italic;text-decoration: underline line-through\">z</span>",
       "<z|italic,underline,strike>", {}},
      {"a decoration that ends before the word",
       "<span style=\"text-decoration:none; color:underline\">q</span>", "q", {}},
      {"styles only add", "<b><span style=\"font-weight:normal\">still</span></b>", "<still|bold>", {}},
      {"links relative and mailto",
       "<a href=\"https://x.example/p\">ok</a> <a href=\"/relative\">rel</a> "
       "<a href=\"mailto:me@x.example\">mail</a> <a href=\"javascript:alert(1)\">js</a> "
       "<a href=\" https://t.example \">trim</a> <a href=\"mailto:\">empty</a>",
       "<ok|link=https://x.example/p> rel <mail|link=mailto:me@x.example> js "
       "<trim|link=https://t.example> empty",
       {PasteOmission::links}},
      {"marks inside a link", "<a href=\"https://o.example\"><b>in</b> out</a>",
       "<in|link=https://o.example,bold>< out|link=https://o.example>", {}},
      {"an anchor without an address", "<a name=\"x\">plain</a>", "plain", {}},
      {"table with header cells",
       "<table><tr><th>H1</th><th>H2</th></tr><tr><td>a</td><td>b</td></tr></table>",
       "<H1|bold>\t<H2|bold>\na\tb", {}},
      {"image with text", "<p>text<img src=\"x.png\"></p>", "text", {PasteOmission::media}},
      {"image alone", "<img src=\"a.png\">", "", {PasteOmission::media}},
      {"media with their content",
       "<video>v</video><audio>a</audio><iframe>f</iframe><object>o</object><embed>"
       "<svg><text>s</text></svg><canvas>c</canvas><picture>p</picture>kept",
       "kept", {PasteOmission::media}},
      {"script, style and meta dropped",
       "<style>p{color:red}</style><script>alert(1)</script>kept<meta charset=\"utf-8\">", "kept", {}},
      {"blocks", "<h1>Title</h1><p>para</p><div>div</div><blockquote>q</blockquote>",
       "<Title|bold>\npara\ndiv\nq", {}},
      {"forced line breaks", "a<br>b<br><br>c<hr>d", "a\nb\n\nc\nd", {}},
      {"white space between blocks", "<p>a</p>\n   <p>b</p>", "a\nb", {}},
      {"white space inside text", "<span>x\n y</span> <span>z</span>", "x\n y z", {}},
      {"entities", "a &amp; b &lt;c&gt;", "a & b <c>", {}},
      {"trailing line feeds removed", "<p>a</p><br><br>", "a", {}},
      {"nothing", "<p></p>", "", {}},
      {"fragment comments",
       "<html><body>junk<!--StartFragment--><b>in</b><!--EndFragment-->junk</body></html>", "<in|bold>", {}},
      {"fragment comments the wrong way round", "a<!--EndFragment-->b<!--StartFragment-->c", "abc", {}},
      {"invalid UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RichPasteFragment fragment = parseRichPaste(c.html);
    EXPECT_EQ(describeFragment(fragment), c.expected);
    EXPECT_EQ(fragment.omissions(), c.omissions);
  }
}

TEST(RichPasteHtml, PastedIntoADocument) {
  NoteDocument empty({para("p")});
  // The list markers in the fragment's text turn into block kinds here: two bullets and one
  // ordered item take the place of the empty paragraph, and the first of them keeps its id "p".
  NoteDocument lists = pasteRichFragment(empty, 0, 0, parseRichPaste("<ul><li>one</li><li><b>two</b></li></ul><ol><li>x</li></ol>"));
  ASSERT_EQ(lists.blocks().size(), 3u);
  EXPECT_EQ(lists.blocks()[0].kind(), NoteBlockKind::bullet);
  EXPECT_EQ(lists.blocks()[1].kind(), NoteBlockKind::bullet);
  EXPECT_EQ(lists.blocks()[2].kind(), NoteBlockKind::ordered);
  EXPECT_EQ(lists.blocks()[0].id(), "p");
  EXPECT_EQ(describe(lists), "• one\n• <two|bold>\n1. x");

  // Pasting between the italic a and b splits their run; both sides stay italic, and the pasted X
  // takes no italic from them.
  NoteDocument line({para("p", {NoteRun("ab", italic())})});
  EXPECT_EQ(describe(pasteRichFragment(line, 1, 1, parseRichPaste("<b>X</b>"))),
            "<a|italic><X|bold><b|italic>");
  // The end offset 9 lies past the two-character body and must be refused, not clamped.
  EXPECT_THROW(pasteRichFragment(line, 0, 9, parseRichPaste("x")), FormatError);
}

TEST(RichPasteHtml, OmissionNotice) {
  EXPECT_EQ(pasteOmissionNotice({}), "");
  EXPECT_EQ(pasteOmissionNotice(parseRichPaste("<p>text<img src=\"x.png\"></p>").omissions()),
            "images were left out");
  EXPECT_EQ(pasteOmissionNotice(parseRichPaste("<a href=\"/x\">x</a>").omissions()),
            "unsupported links were pasted as text");
  // The notice names images first although the link comes first in the HTML, so its order does not
  // follow the input.
  EXPECT_EQ(pasteOmissionNotice(parseRichPaste("<a href=\"/x\">x</a><video></video>").omissions()),
            "images were left out; unsupported links were pasted as text");
}

TEST(RichPasteHtml, ClipboardFragment) {
  EXPECT_EQ(clipboardFragment("x<!--StartFragment-->in<!--EndFragment-->y"), "in");
  // With either comment missing, the whole text comes back with the stray comment still in it; a
  // complete pair with nothing between gives an empty view.
  EXPECT_EQ(clipboardFragment("<!--StartFragment-->in"), "<!--StartFragment-->in");
  EXPECT_EQ(clipboardFragment("in<!--EndFragment-->"), "in<!--EndFragment-->");
  EXPECT_EQ(clipboardFragment("<!--StartFragment--><!--EndFragment-->"), "");
}

TEST(RichPasteHtml, SizeLimit) {
  // The limit is inclusive: 1,048,576 units pass and one more is refused.
  EXPECT_EQ(parseRichPaste(std::string(1048576, 'a')).text().size(), 1048576u);
  try {
    parseRichPaste(std::string(1048577, 'a'));
    // Reached when nothing was thrown; without it a missing exception would go unnoticed.
    ADD_FAILURE() << "expected a failure";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Clipboard content is too large");
  }
  // Counted in UTF-16 code units: 524,289 emoji are 1,048,578 units.
  std::string emoji;
  // Each emoji is four UTF-8 bytes but two UTF-16 units, a surrogate pair, so the total is two
  // units over the limit.
  for (int i = 0; i < 524289; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_THROW(parseRichPaste(emoji), FormatError);
}

TEST(RichPasteHtml, DeepNestingIsUnwrapped) {
  // At depth 1 the <u> is too deep, so its start and end tags both go while its text stays inside
  // the <i>.
  EXPECT_EQ(detail::limitHtmlNesting("<i><u>x</u></i>", 1), "<i>x</i>");
  // Comments are left out; a tag inside one counts for nothing.
  EXPECT_EQ(detail::limitHtmlNesting("<p><br><img src='>'><li>x<!--<b>--></p>", 1),
            "<p><br><img src='>'><li>x</p>");
  // A comment ends at the first "-->" or "--!>", whichever comes first.
  EXPECT_EQ(detail::limitHtmlNesting("<i><!--a--!><u>x</u>--></i>", 1), "<i>x--></i>");
  // Here "-->" comes first, so the later "--!>" is plain text, the reverse of the case before.
  EXPECT_EQ(detail::limitHtmlNesting("<i><!-- a --><u>x</u>--!></i>", 1), "<i>x--!></i>");
  // A comment with nothing between its dashes ends at once and must not swallow the <u> after it.
  EXPECT_EQ(detail::limitHtmlNesting("<i><!----><u>x</u></i>", 1), "<i>x</i>");
  // What looks like a tag inside a script cannot hide the script's end; it
  // is kept as text.
  EXPECT_EQ(detail::limitHtmlNesting("<div><script>if (a<b) {}</script><b>y</b></div>", 3),
            "<div><script>if (a&lt;b) {}</script><b>y</b></div>");
  // Inside style a quote protects nothing: the first </style> ends the element although it seems
  // to sit in an attribute value. The second one is then a stray end tag and is copied unchanged.
  EXPECT_EQ(detail::limitHtmlNesting("<div><style>x<y z='</style>'</style><b>y</b></div>", 3),
            "<div><style>x&lt;y z='</style>'</style><b>y</b></div>");
  EXPECT_EQ(describeFragment(parseRichPaste("<script>if (a<b) {}</script><b>x</b>")), "<x|bold>");
  std::string deep;
  // 600 is above both kMaxHtmlNesting and kMaxOpenFormatting. If an end tag were dropped whose
  // start tag had been kept, "after" would still be bold.
  for (int i = 0; i < 600; ++i) deep += "<b>";
  deep += "x";
  for (int i = 0; i < 600; ++i) deep += "</b>";
  deep += "after";
  EXPECT_EQ(describeFragment(parseRichPaste(deep)), "<x|bold>after");
}

std::string times(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += piece;
  return out;
}

// What the tokenizer reads as text stays text, however many tags it seems to
// hold; a comment left out keeps the text around it as it was.
TEST(RichPasteHtml, TextOfTextElementsAndAroundCommentsIsKept) {
  // Enough tags to pass both the nesting and the formatting cap, so if they were counted as
  // elements some would be missing from the text.
  const std::string tags = times("<b>", 600);
  // Character references are decoded in textarea but not in xmp, and plaintext has no end tag at
  // all. </textareax> is another name and closes nothing, while </TextArea > closes despite its
  // case and space. In the rows with an empty comment, removing it must not join "<" to "b>" as a
  // tag or "&" to "amp;" as a reference.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<textarea>" + tags + "x</textarea>after", tags + "xafter"},
      {"<title>" + tags + "</title>", tags},
      {"<TEXTAREA>a &amp; b<!--c--></textareax></TextArea >d", "a & b<!--c--></textareax>d"},
      {"<xmp>" + tags + " &amp; </xmp>", tags + " &amp; "},
      {"<plaintext>" + tags + "</plaintext>", tags + "</plaintext>"},
      {"<textarea>unclosed <i>", "unclosed <i>"},
      {"<style>" + tags + "</style>x", "x"},
      {"a<<!---->b>", "a<b>"},
      {"&<!---->amp;", "&amp;"},
      {"x<?php y ?>z<!bogus>w</ v>v<!DOCTYPE html>u", "xzwvu"},
  };
  for (const auto& [html, text] : cases) {
    // Some inputs hold 600 tags, so the trace shows just their beginning.
    SCOPED_TRACE(html.substr(0, 40));
    EXPECT_EQ(text::toUtf8(parseRichPaste(html).text()), text);
  }
  // Inside svg these are elements like any other.
  EXPECT_EQ(describeFragment(parseRichPaste("<svg><title><b>x</b></title></svg>")), "");
}

TEST(RichPasteHtml, OpenFormattingAndAttributesAreCapped) {
  // Each unclosed formatting element is rebuilt after every block; only the
  // first ones pass, and their text stays.
  const std::string limited = detail::limitHtmlNesting(times("<i>", 100) + "<p>x", 512);
  // The other 36 start tags vanish, while the <p>, which is not a formatting element, passes.
  EXPECT_EQ(limited, times("<i>", kMaxOpenFormatting) + "<p>x");
  // A new link closes the open one, so links never pile up.
  EXPECT_EQ(detail::limitHtmlNesting(times("<a>", 100), 512), times("<a>", 100));
  // The cap is on elements open at the same time, not on how often they occur: each <u> is closed
  // before the next, so the whole input survives.
  EXPECT_EQ(detail::limitHtmlNesting("<u></u>" + times("<u>x</u>", 100), 512), "<u></u>" + times("<u>x</u>", 100));

  std::string attributes;
  // Each value is a quoted ">", which must not be taken for the end of the tag while attributes
  // are counted.
  for (int k = 0; k < 300; ++k) attributes += " a" + std::to_string(k) + "='>'";
  std::string kept;
  for (std::size_t k = 0; k < kMaxTagAttributes; ++k) kept += " a" + std::to_string(k) + "='>'";
  // a0 to a255 stay in order and the other 44 go; one space is left before the closing ">".
  EXPECT_EQ(detail::limitHtmlNesting("<b" + attributes + ">x</b>", 512), "<b" + kept + " >x</b>");
  // The style stands after 300 other attributes, so it is cut off with the surplus and the text
  // comes out unmarked.
  EXPECT_EQ(describeFragment(parseRichPaste("<span" + attributes + " style='font-weight:bold'>x</span>")), "x");
}

// As many open divs as fit with "end" behind them: at 1,048,576 units that is 209,714 divs, or
// 1,048,570 characters, plus 3. The closing text lets callers check that the content survived the
// unwrapping.
std::string nestedDivs() {
  std::string html;
  html.reserve(kMaxHtmlPasteLength);
  while (html.size() + 5 + 3 <= kMaxHtmlPasteLength) html += "<div>";
  html += "end";
  return html;
}

// Under the sanitizers every allocation costs many times more and the time
// says nothing about the parser; the inputs still go through it, checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTimedParse = false;
#else
constexpr bool kTimedParse = true;
#endif

TEST(RichPasteHtml, HostileNestingStaysFast) {
  // The 64 spare characters leave room for the prefixes put in front of this string below.
  std::string divs;
  while (divs.size() + 5 <= kMaxHtmlPasteLength - 64) divs += "<div>";
  std::string distinct;
  // The values differ because an HTML5 parser keeps at most three identical formatting elements in
  // its list of open ones; distinct ones would pile up. The 16 spare characters cover the longest
  // piece, number included.
  for (int k = 0; distinct.size() + 16 <= kMaxHtmlPasteLength; ++k) distinct += "<b a=" + std::to_string(k) + ">";
  std::string selfClosing;
  while (selfClosing.size() + 6 <= kMaxHtmlPasteLength) selfClosing += "<div/>";
  std::string comments;
  while (comments.size() + 8 <= kMaxHtmlPasteLength) comments += "<!--a-->";
  std::string scripts;
  while (scripts.size() + 8 <= kMaxHtmlPasteLength) scripts += "<script>";
  std::string poppedScripts;
  while (poppedScripts.size() + 19 <= kMaxHtmlPasteLength) poppedScripts += "<div><script></div>";
  std::string textareas;
  while (textareas.size() + 12 <= kMaxHtmlPasteLength) textareas += "<textarea>x<";
  std::string links;
  while (links.size() + 6 <= kMaxHtmlPasteLength) links += "<a><b>";
  std::string attributes = "<p";
  for (int k = 0; attributes.size() + 16 <= kMaxHtmlPasteLength; ++k) attributes += " a" + std::to_string(k) + "=x";
  attributes += ">";
  std::string bogus;
  while (bogus.size() + 3 <= kMaxHtmlPasteLength) bogus += "<?>";
  // The prefixed rows start with markup that could make the pre-pass and the parser disagree about
  // what is a comment, a quoted value or raw text, and so let the divs behind it through
  // uncounted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", divs},
      {"after a short comment", "<!-->" + divs},
      {"after a stray quote", "<a ='>" + divs},
      {"after an ignored style", "<select><style></select>" + divs},
      {"after a style in foreign content", "<svg><style>" + divs},
      {"after noscript", "<noscript>" + divs},
      {"self-closing divs", selfClosing},
      {"distinct formatting elements", distinct},
      {"many short comments", comments},
      {"unclosed raw text elements", scripts},
      {"unclosed raw text with stray tag openers", textareas},
      {"unclosed raw text closed by an outer end tag", poppedScripts},
      {"repeated links around bold", links},
      {"one tag with many attributes", attributes},
      {"a textarea full of tags", "<textarea>" + times("<b>", (kMaxHtmlPasteLength - 32) / 3) + "</textarea>"},
      {"many bogus comments", bogus},
  };
  for (const auto& [name, html] : cases) {
    auto started = std::chrono::steady_clock::now();
    // Each input has to stay within the length limit, or this would throw instead of exercising
    // the parser.
    parseRichPaste(html);
    if (kTimedParse) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << name;
    }
  }
}

// Peak resident size of a child process that parses `html`, in KiB.
long childPeakKiB(const std::string& html) {
  // A process's peak does not fall again, so measuring in this one would mix in whatever earlier
  // tests used. A child reports a peak of its own through wait4.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit, which skips exit handlers and stream flushing that belong to
    // the parent. Its exit code tells whether the text was "end", so inputs must reduce to that.
    RichPasteFragment fragment = parseRichPaste(html);
    ::_exit(fragment.text() == u"end" ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  // A crash or a wrong text in the child fails the test here; the memory figure alone would not
  // show it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return usage.ru_maxrss;
}

TEST(RichPasteHtml, OneMebibyteOfNestedDivsInBoundedMemory) {
  const std::string html = nestedDivs();
  // The child starts with the parent's memory, so a trivial parse is measured first and
  // subtracted. The large input is built before both runs and therefore weighs on both.
  long baseline = childPeakKiB("end");
  long peak = childPeakKiB(html);
  // A few copies of the input; the parser alone would take tens of MiB for
  // two hundred thousand open elements.
  EXPECT_LT(peak - baseline, 16 * 1024) << "peak " << peak << " KiB, baseline " << baseline << " KiB";
  RecordProperty("peakDeltaKiB", static_cast<int>(peak - baseline));
}

TEST(RichPasteHtml, ParsesOffTheMainLoop) {
  const std::string html = nestedDivs();
  bool loopRan = false;
  bool loopRanDuringParse = false;
  // The coroutine reaches its captures through this lambda object, so the lambda is a named local
  // that outlives the run.
  auto parse = [&]() -> Task<RichPasteFragment> {
    platform::GlibExecutor executor(g_main_context_default());
    // Runs at the loop's first chance, ahead of the parse's own return.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          // One run is enough to set the flag, and the source must not stay behind on the default
          // context.
          return G_SOURCE_REMOVE;
        },
        &loopRan, nullptr);
    Task<RichPasteFragment> task = parseRichPasteAsync(executor, html);
    RichPasteFragment fragment = co_await std::move(task);
    // Read right after the await: the callback needs a turn of the main loop, so a parse that held
    // the main thread until it was done would leave this false.
    loopRanDuringParse = loopRan;
    co_return fragment;
  };
  auto started = std::chrono::steady_clock::now();
  RichPasteFragment fragment = runGlibUntilComplete(parse(), std::chrono::seconds(20));
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(fragment.text(), u"end");
  EXPECT_TRUE(loopRanDuringParse);
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

}  // namespace
}  // namespace corvadel::app
