// Pasting into the page form's body under the test display, with another
// process owning the clipboard.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/editor/note_editor.h"
#include "app/editor/note_editor_page.h"
#include "app/settings/editing_preferences.h"
#include "core/support/utf16.h"
#include "platform/clipboard_reader.h"
#include "platform/completion.h"
#include "platform/engine.h"
#include "testing/app/note_editor_test_host.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/core/build_paths.h"

namespace corvadel::app {
namespace {

using testing::NoteEditorTestHost;
namespace t = corvadel::testing;

// A file that does not exist yet reads as an empty string, which lets callers poll for it.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program that owns the clipboard, with what it offers and what it was asked.
class PasteClipboardOwner {
 public:
  // Writes each offer to a file and passes it as kind=path, for instance "html=" followed by the
  // path of offer0. The third argument is the file that holds back the answers, or "-" for no
  // holding.
  PasteClipboardOwner(const std::filesystem::path& folder, const std::vector<std::pair<std::string, std::string>>& offers,
                      bool hold)
      : record_(folder / "asked"), hold_(folder / "release") {
    std::vector<std::string> argv{(corvadel::testing::buildTree() / "testing" / "corvadel_test_clipboard_owner").string(), record_.string(),
                                  hold ? hold_.string() : "-"};
    int n = 0;
    for (const auto& [kind, bytes] : offers) {
      auto file = folder / ("offer" + std::to_string(n++));
      // The temporary stream is closed at the end of the statement, so the bytes are on file
      // before the process that reads them starts.
      std::ofstream(file, std::ios::binary) << bytes;
      argv.push_back(kind + "=" + file.string());
    }
    process_ = std::make_unique<t::ChildProcess>(argv);
    // Waits until the record begins with "owned"; a paste sent earlier could still meet the
    // previous owner of the clipboard.
    EXPECT_TRUE(t::pumpUntil([&] { return readFile(record_).rfind("owned\n", 0) == 0; })) << "no clipboard owner";
  }
  // The appearance of this file is what a held owner waits for; it matters only when the owner was
  // started with hold.
  void release() { std::ofstream(hold_) << "go"; }
  // The targets asked for, in order.
  std::vector<std::string> asked() const {
    // The record mixes the start marker with the requests, so "owned" followed by "text/html"
    // yields just "text/html".
    std::vector<std::string> out;
    std::istringstream lines(readFile(record_));
    for (std::string line; std::getline(lines, line);) {
      if (line != "owned") out.push_back(line);
    }
    return out;
  }
  bool wasAsked(const std::string& target) const {
    auto all = asked();
    return std::find(all.begin(), all.end(), target) != all.end();
  }

 private:
  std::filesystem::path record_;
  std::filesystem::path hold_;
  std::unique_ptr<t::ChildProcess> process_;
};

// The page form in a real window inside the editing preferences, with a
// stand-in for the host's clipboard channel that reads "text/rtf" itself.
struct PastePage {
  // The members are built in declaration order: the host comes first because the clipboard reader
  // needs its executor. The constructor returns once the body has the focus, so a test can press
  // keys straight away.
  explicit PastePage(bool keepFormatting)
      : clipboard(host.executor),
        preferences(settings::AppearancePreferences::defaults().copyWith({.pasteKeepsFormatting = keepFormatting})) {
    NoteEditorParams params = host.params();
    params.clipboard = &clipboard;
    params.invokeMethod = [this](std::string channel, std::string method) -> Task<Json> {
      // Noted before the clipboard is read, so a call counts even when there turns out to be no
      // RTF.
      rtfCalls.push_back(channel + " " + method);
      platform::Completion<Json> answer(host.executor);
      // The C callback runs later and can carry only a raw pointer, so it gets a copy on the heap,
      // through which it completes the answer awaited here. The callback's unique_ptr frees that
      // copy on both branches.
      auto* pending = new platform::Completion<Json>(answer);
      gtk_clipboard_request_contents(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern_static_string("text/rtf"),
          [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
            std::unique_ptr<platform::Completion<Json>> done(static_cast<platform::Completion<Json>*>(user));
            // GTK reports a refused target with a length of -1, so both that and empty data become
            // a null answer, which the editor takes as no RTF.
            if (data && gtk_selection_data_get_length(data) > 0) {
              done->setValue(std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                         static_cast<std::size_t>(gtk_selection_data_get_length(data))));
            } else {
              done->setValue(nullptr);
            }
          },
          pending);
      co_return co_await answer;
    };
    editor = host.open(std::move(params));
    page = std::make_unique<NoteEditorPage>(*editor);
    preferences.add(*page);
    shown = std::make_unique<t::ShownView>(preferences, 800, 560, theme::Color::hex(0xFFFFFF));
    editor->bodyView().grab_focus();
    // The key presses go to whatever has the focus, so they must not be sent before the body has
    // it.
    t::pumpUntil([&] { return editor->bodyView().has_focus(); });
  }

  void pressPaste() { t::xdotool("key ctrl+v"); }
  // The paste finishes in a later turn of the main loop, so the text is polled for up to five
  // seconds and not compared once.
  bool bodyBecomes(const std::u16string& text) {
    return t::pumpUntil([&] { return editor->body().text() == text; }, std::chrono::seconds(5));
  }

  NoteEditorTestHost host;
  platform::GtkClipboardReader clipboard;
  settings::EditingPreferences preferences;
  // Declared before page and so destroyed after it, because the page's destructor still reaches
  // into the editor for its title field.
  std::unique_ptr<NoteEditorState> editor;
  std::unique_ptr<NoteEditorPage> page;
  std::unique_ptr<t::ShownView> shown;
  std::vector<std::string> rtfCalls;
};

// Each case fixes both the result and the requests that led to it, so reading a format that is not
// needed fails the test even when the text comes out right.
TEST(NoteEditorPaste, PastesWhatTheClipboardOffersAsTheSettingSays) {
  struct Case {
    const char* name;
    bool keepFormatting;
    std::vector<std::pair<std::string, std::string>> offers;
    std::u16string expectedText;
    std::vector<NoteBlockKind> kinds;
    bool lastRunBold;
    // False also covers an offer that must be ignored: with formatting off, HTML and RTF are both
    // on the clipboard and neither may be requested.
    bool htmlAsked;  // offered and asked for
    bool rtfAsked;
    // Separate from rtfAsked because the two can differ. In the carriage return case the editor
    // calls the channel, having no HTML, but the owner offers no RTF and so records no request for
    // it.
    bool channelCalled;
  };
  const Case cases[] = {
      {"an HTML list",
       true,
       {{"html", "<ul><li>one</li><li><b>two</b></li></ul>"}, {"text", "one\ntwo"}},
       u"• one\n• two",
       {NoteBlockKind::bullet, NoteBlockKind::bullet},
       true,
       true,
       false,
       false},
      {"RTF only, through the host channel",
       true,
       {{"rtf", "{\\rtf1\\ansi plain {\\b bold}}"}},
       u"plain bold",
       {NoteBlockKind::paragraph},
       true,
       false,
       true,
       true},
      {"formatting off pastes plain text only",
       false,
       {{"html", "<p><b>rich</b></p>"}, {"rtf", "{\\rtf1 {\\b rich}}"}, {"text", "plain words"}},
       u"plain words",
       {NoteBlockKind::paragraph},
       false,
       false,
       false,
       false},
      {"carriage returns become line feeds",
       true,
       {{"text", "a\r\nb"}},
       u"a\nb",
       {NoteBlockKind::paragraph, NoteBlockKind::paragraph},
       false,
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page comes first because the owner keeps its files in the page's host folder.
    PastePage page(c.keepFormatting);
    PasteClipboardOwner owner(page.host.folder.path(), c.offers, false);
    page.pressPaste();
    ASSERT_TRUE(page.bodyBecomes(c.expectedText)) << text::toUtf8(page.editor->body().text());
    const NoteDocument& document = page.editor->draftDocument();
    // Has to stop the case on a mismatch, since the loop below indexes the blocks by the expected
    // count.
    ASSERT_EQ(document.blocks().size(), c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(document.blocks()[i].kind(), c.kinds[i]) << i;
    // The last run is the telling one: in the list only "two" is bold, and in the RTF case only
    // "bold" is.
    const NoteRun& last = document.blocks().back().runs().back();
    EXPECT_EQ(last.marks().contains("bold"), c.lastRunBold);
    EXPECT_EQ(owner.wasAsked("text/html"), c.htmlAsked);
    EXPECT_EQ(owner.wasAsked("text/rtf"), c.rtfAsked);
    EXPECT_EQ(page.rtfCalls.size(), c.channelCalled ? 1u : 0u);
    EXPECT_TRUE(page.editor->dirty());
    // The draft reaches the disk some time after the body has changed, so its file is waited for.
    EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return page.host.draftFileExists(page.editor->id()); }));
    // The caret ends up collapsed behind the pasted text: 10 for "plain bold", and 11 for the
    // list, whose bullets, spaces and line feed count too.
    EXPECT_EQ(page.editor->body().value().selection,
              TextSelection::collapsed(static_cast<std::ptrdiff_t>(c.expectedText.size())));
    if (std::string(c.name) == "an HTML list") {
      page.shown->capture(t::artefactFolder("editor"), "page-form-pasted-list");
    }
  }
}

// The owner holds its answer back, which suspends the paste at its HTML read for as long as the
// test needs.
TEST(NoteEditorPaste, TypingWhileTheClipboardIsReadCancelsThePaste) {
  PastePage page(true);
  PasteClipboardOwner owner(page.host.folder.path(), {{"html", "<b>late</b>"}}, true);
  page.pressPaste();
  // Once the request is recorded the paste has taken its snapshot of the empty body, so the "x"
  // typed next is certain to differ from it.
  ASSERT_TRUE(t::pumpUntil([&] { return owner.wasAsked("text/html"); }));
  t::xdotool("type x");
  ASSERT_TRUE(page.bodyBecomes(u"x"));
  // Only now does the paste resume, find the body changed and give up; the HTML must not replace
  // or join the "x".
  owner.release();
  ASSERT_TRUE(t::pumpUntil([&] { return page.editor->statusMessage().has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(page.editor->statusMessage(), "Paste was cancelled because the note changed.");
  EXPECT_EQ(page.editor->body().text(), u"x");
  EXPECT_EQ(page.shown->textOf("editor-message"), "Paste was cancelled because the note changed.");
  EXPECT_EQ(page.shown->textOf("editor-save-status"), "Needs attention");
  page.shown->capture(t::artefactFolder("editor"), "page-form-paste-cancelled");
}

// Runs pasteRich() directly, without a page or key presses, and replaces only the answer of the
// host channel. Thrown channel errors count as having no RTF and leave no message; a wrong type or
// an oversized text stops the paste with one.
TEST(NoteEditorPaste, AnRtfAnswerThatIsNotTextFailsThePaste) {
  struct Case {
    const char* name;
    // The answers that throw still contain a co_return, which makes them coroutines; their
    // exceptions then arrive at the co_await, as they would from a real channel call.
    std::function<Task<Json>()> answer;
    std::optional<std::string> message;
  };
  // The oversized case passes the type check and fails in the RTF parser, so it also shows that an
  // exception from the worker thread comes back to the paste and becomes a message.
  const Case cases[] = {
      {"no channel", []() -> Task<Json> { throw platform::MissingChannelError("corvadel/clipboard"); co_return nullptr; },
       std::nullopt},
      {"not implemented", []() -> Task<Json> { throw platform::MethodNotImplemented("getRtf"); co_return nullptr; },
       std::nullopt},
      {"a failure", []() -> Task<Json> { throw StateError("clipboard gone"); co_return nullptr; }, std::nullopt},
      {"a number", []() -> Task<Json> { co_return 5; }, "Paste was not applied: Clipboard RTF answer is not text"},
      {"too large", []() -> Task<Json> { co_return "{\\rtf1 " + std::string(4194305, 'a') + "}"; },
       "Paste was not applied: Clipboard content is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteEditorTestHost host;
    NoteEditorParams params = host.params();
    // Capturing c by reference is enough, because the editor is gone before the loop moves to the
    // next case.
    params.invokeMethod = [&c](std::string, std::string) { return c.answer(); };
    auto editor = host.open(std::move(params));
    runGlibUntilComplete(editor->pasteRich());
    EXPECT_EQ(editor->statusMessage(), c.message);
    // No outcome here may leave a trace in the memo, whether the paste was reported as failed or
    // found nothing to insert.
    EXPECT_EQ(editor->body().text(), u"");
    EXPECT_FALSE(editor->dirty());
  }
}

}  // namespace
}  // namespace corvadel::app
