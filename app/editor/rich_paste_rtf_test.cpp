/*
 * Checks the RTF paste parser through its public functions: a table of accepted inputs, the inputs
 * that must throw, the background variant, and extreme group nesting. Parsed text and marks are
 * flattened by describeMarked into one string in which "<bold|bold>" means the text "bold"
 * carrying the bold mark, so a single comparison covers both. The asynchronous case goes on to
 * insert its fragment into a document, which also covers how parsed paragraphs join existing text.
 */
#include "app/editor/rich_paste_rtf.h"

#include <gtest/gtest.h>

#include "testing/app/marked_text_test_support.h"
#include "core/support/errors.h"
#include "testing/core/test_loop.h"

namespace corvadel::app {
namespace {

using namespace testing;
using Omissions = std::set<PasteOmission>;

TEST(RichPasteRtf, RtfTable) {
  struct Case {
    std::string name;
    std::string rtf;
    std::string expected;
    Omissions omissions;
  };
  const std::vector<Case> cases = {
      {"bold on and off", R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 plain \b bold\b0  after})",
       "plain <bold|bold> after", {}},
      {"euro by Unicode code with a fallback", R"({\rtf1 price \u8364? 5})", "price \u20AC 5", {}},
      {"byte escapes through Windows-1252", R"({\rtf1 \'93quoted\'94 caf\'e9 \'81})",
       "\u201Cquoted\u201D caf\u00E9 \xC2\x81", {}},
      {"a byte escape that is not hexadecimal", R"({\rtf1 a\'zzb})", "ab", {}},
      {"font, colour and style tables skipped",
       R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s0 Normal;}}{\info{\title T}}text})",
       "text", {}},
      {"starred destinations skipped", R"({\rtf1 a{\*\generator Word;}{\*\unknowndest junk}b})", "ab", {}},
      {"a lone high surrogate", R"({\rtf1 a\u55357?b})", "a\uFFFD" "b", {}},
      {"a surrogate pair", R"({\rtf1 \u55357?\u56832?})", "\U0001F600", {}},
      {"negative codes", R"({\rtf1 \u-10179?\u-8704?})", "\U0001F600", {}},
      {"an overlong code", R"({\rtf1 a\u99999999999999999999999999?b})", "ab", {}},
      {"an out-of-range code", R"({\rtf1 a\u70000?b\u-70000?c})", "abc", {}},
      {"Unicode skip count", R"({\rtf1\uc2 \u8364xyz\uc0\u8364 w})", "\u20ACz\u20ACw", {}},
      {"a code without a number", R"({\rtf1 a\u b})", "ab", {}},
      {"groups restore the state", R"({\rtf1 {\b bold}plain})", "<bold|bold>plain", {}},
      {"italic, underline, strike and plain", R"({\rtf1\i i\ul u\ulnone n\strike s\plain p})",
       "<i|italic><u|italic,underline><n|italic><s|italic,strike>p", {}},
      {"breaks and tabs", R"({\rtf1 a\par b\line c\tab d\cell e\row f\sect g\page h})",
       "a\nb\nc\td\te\nf\ng\nh", {}},
      {"named characters",
       R"({\rtf1 \emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote\~\-\_\{\}\\})",
       "\u2014\u2013\u2022\u2018\u2019\u201C\u201D\u00A0{}\\", {}},
      {"a picture with text", R"({\rtf1 text{\pict\pngblip 89504e47}})", "text", {PasteOmission::media}},
      {"only a picture", R"({\rtf1{\shppict{\pict ab}}{\nonshppict{\pict cd}}})", "", {PasteOmission::media}},
      {"a hyperlink field keeps its shown text",
       R"({\rtf1 {\field{\*\fldinst HYPERLINK "https://x.example"}{\fldrslt shown}}})", "shown", {}},
      {"trailing breaks removed", R"({\rtf1 a\par\par})", "a", {}},
      {"unbalanced groups", R"({\rtf1 a}}}b)", "ab", {}},
      {"unknown words and other escapes", R"({\rtf1 a\foo b\:c})", "abc", {}},
      {"a backslash at the end", R"({\rtf1 a\)", "a", {}},
      {"line breaks in the source", "{\\rtf1 a\r\nb\nc}", "abc", {}},
      {"leading white space", " \t{\\rtf1 x}", " \tx", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RichPasteFragment fragment = parseRtfPaste(c.rtf);
    EXPECT_EQ(describeMarked(fragment.text(), fragment.marks()), c.expected);
    EXPECT_EQ(fragment.omissions(), c.omissions);
    // Checked on every row, so a row added later with odd Unicode codes cannot let half a pair
    // through.
    EXPECT_FALSE(text::hasLoneSurrogate(fragment.text()));
  }
}

TEST(RichPasteRtf, Failures) {
  struct Case {
    std::string rtf;
    std::string message;
  };
  // The wrapper adds 8 characters, 7 before the text and 1 after, so this input is 8 over the
  // limit of 4,194,304.
  std::string large = "{\\rtf1 " + std::string(4194304, 'a') + "}";
  const std::vector<Case> cases = {
      {"hello", "Clipboard RTF is not valid"},
      {"", "Clipboard RTF is not valid"},
      {"{\\rt", "Clipboard RTF is not valid"},
      {"{\\RTF1 x}", "Clipboard RTF is not valid"},
      {large, "Clipboard content is too large"},
  };
  for (const auto& c : cases) {
    try {
      parseRtfPaste(c.rtf);
      // Only the first 20 characters are printed, which keeps the oversized input out of the test
      // log.
      ADD_FAILURE() << "expected a failure for " << c.rtf.substr(0, 20);
    } catch (const FormatError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Exactly at the limit is read.
  std::string limit = "{\\rtf1 " + std::string(4194304 - 8, 'a') + "}";
  // The space after \rtf1 ends the control word and is not text, so just the run of "a" is
  // counted.
  EXPECT_EQ(parseRtfPaste(limit).text().size(), 4194304u - 8u);
}

TEST(RichPasteRtf, PastedIntoADocumentOffTheCallersThread) {
  ManualExecutor executor;
  // The coroutine reads `executor` through the closure's reference capture, so the closure is a
  // named local that outlives the run.
  auto parse = [&]() -> Task<RichPasteFragment> {
    Task<RichPasteFragment> task = parseRtfPasteAsync(executor, R"({\rtf1 one\par {\b two}})");
    RichPasteFragment fragment = co_await std::move(task);
    co_return fragment;
  };
  RichPasteFragment fragment = runUntilComplete(executor, parse());
  NoteDocument doc({para("p", {NoteRun("xy")})});
  // Pasting at offset 1 splits "xy": "x" joins the first pasted paragraph and "y" follows the last
  // one, while the first block keeps its id.
  NoteDocument pasted = pasteRichFragment(doc, 1, 1, fragment);
  EXPECT_EQ(describe(pasted), "xone\n<two|bold>y");
  EXPECT_EQ(pasted.blocks()[0].id(), "p");
}

}  // namespace
}  // namespace corvadel::app

namespace corvadel::app {
namespace {

// Two million nested groups stay just under the length limit, at 4,000,013 characters. A parser
// that recursed once per group would exhaust the stack here. The plain "y" after the closing
// braces shows that the bold state was undone on the way out.
TEST(RichPasteRtf, DeepGroups) {
  const std::size_t depth = 2000000;
  std::string rtf = "{\\rtf1 " + std::string(depth, '{') + "\\b x" + std::string(depth, '}') + "y}";
  RichPasteFragment fragment = parseRtfPaste(rtf);
  EXPECT_EQ(testing::describeMarked(fragment.text(), fragment.marks()), "<x|bold>y");
}

}  // namespace
}  // namespace corvadel::app
