// The formatting pill, the format commands and the text style panel in a
// real memo card on the test display, driven with xdotool (shift+arrows,
// double clicks, shortcuts, clicks on the pill and the panel) and read back
// from the document, the field's tags and the host's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/editor/note_editor.h"
#include "app/editor/note_editor_card.h"
#include "app/editor/note_editor_page.h"
#include "app/theme/bundled_fonts.h"
#include "core/support/utf16.h"
#include "platform/clipboard_reader.h"
#include "platform/url_launcher.h"
#include "testing/app/note_editor_test_host.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"

namespace corvadel::app {
namespace {

namespace t = corvadel::testing;
using namespace std::chrono_literals;
using testing::NoteEditorTestHost;

// Screenshots saved here are for a person to look at; the tests check only that the saving
// succeeds, not the pixels.
const std::filesystem::path kShots = t::artefactFolder("formatting");

// Without marks this is a plain run, so the same helper builds the documents and spells out the
// runs expected after a command.
NoteRun run(std::string text, NoteMarks marks = {}) { return NoteRun(std::move(text), std::move(marks)); }
// `checked` is passed only for checklist blocks in these tests; other kinds leave it as nullopt,
// which differs from an unticked `false`.
NoteBlock block(std::string id, NoteBlockKind kind, std::vector<NoteRun> runs,
                std::optional<bool> checked = std::nullopt) {
  return NoteBlock(std::move(id), kind, std::move(runs), checked);
}
NoteBlock paragraph(std::string id, std::string text) {
  return block(std::move(id), NoteBlockKind::paragraph, {run(std::move(text))});
}
const NoteMarks kBold{{"bold", true}};

// `pillEntry()` gives a const entry, hence the cast. It is null while no pill is up and is
// dereferenced unchecked, so wait with `pillShown()` or `pillLaidOut()` first. Do not keep the
// reference across a selection or mark change, as a refresh builds a new pill.
FormattingPill& pillOf(NoteEditorState& editor) { return const_cast<ShownPill*>(editor.pillEntry())->pill(); }

// Stands in for the desktop clipboard. Reads report nothing there, and each write is kept in
// order, so a test can check exactly what a copy command wrote.
class RecordingClipboard : public platform::ClipboardReader {
 public:
  bool supportsHtml() const override { return false; }
  Task<std::optional<std::string>> readHtml() override { co_return std::nullopt; }
  Task<std::optional<std::string>> readText() override { co_return std::nullopt; }
  void writeText(const std::string& text) override { written.push_back(text); }
  std::vector<std::string> written;
};

class RecordingLauncher : public platform::UrlLauncher {
 public:
  // The address is recorded before the answer is given, so a launch that reports failure is in the
  // list as well. Tests set `answer` to false to reach the editor's failure notice.
  Task<bool> launch(std::string address) override {
    launched.push_back(address);
    co_return answer;
  }
  std::vector<std::string> launched;
  bool answer = true;
};

// A memo card in a real window with a host that records its calls and grows
// the window by the room a popover asks for.
class FormattingCard {
 public:
  // The holders of the editor, card and window start empty and are filled by `open()`, so GTK and
  // the fonts are ready before the card is built and measured.
  FormattingCard() {
    t::ensureGtk();
    theme::registerBundledFonts();
  }
  // Takes things down from the outside in: the window shows the card, and the card was built on
  // the editor. The host, clipboard and launcher are destroyed after this body, so they outlive
  // the editor that was given pointers to them.
  ~FormattingCard() {
    shown.reset();
    form.reset();
    editor.reset();
  }

  // Must run before the other helpers, which use the editor and the window without checking for
  // them. It returns once the window is active, because xdotool's keys go to whichever window has
  // the focus.
  NoteEditorState& open(NoteDocument document, platform::Size size = {320, 280}) {
    NoteEditorParams p = host.params();
    p.note = host.store(LocalNote("fmt-note", "Formatting", std::move(document)));
    p.onClose = []() -> Task<void> { co_return; };
    p.paperColor = theme::NoteColor::sky;
    p.clipboard = &clipboard;
    p.urlLauncher = &launcher;
    // Both callbacks capture `this`, and this one also uses `shown`, which is set further down; it
    // must not be called until the window exists. It records the request, grows the window by
    // whole pixels and answers with the full amount asked for.
    p.popoverRoom = [this](platform::Size lacking) {
      roomAsked.push_back(lacking);
      shown->window.resize(shown->window.get_width() + int(lacking.width),
                           shown->window.get_height() + int(lacking.height));
      return lacking;
    };
    p.popoverClosed = [this] { ++popoversClosed; };
    editor = host.open(std::move(p));
    form = std::make_unique<NoteEditorCard>(*editor, theme::memoTokensSoftLight());
    shown = std::make_unique<t::ShownView>(*form, int(size.width), int(size.height),
                                           theme::memoTokensSoftLight().colors.surface);
    shown->window.present();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE(t::pumpUntil([&] { return t::activeWindow() == t::xidOf(shown->window); }));
    t::pumpFor(150ms);
    return *editor;
  }

  // Puts the caret at `at` by setting the field's value, with its text unchanged. Offsets count
  // UTF-16 units of the field's text, list markers included: in "• a" the letter is at 2. The
  // focus is taken first so that keys sent afterwards reach the body.
  void caret(std::ptrdiff_t at) {
    editor->bodyView().grab_focus();
    editor->body().setValue({editor->body().text(), TextSelection::collapsed(at)});
    t::pumpFor(60ms);
  }
  // Takes xdotool key names separated by spaces and presses them in order, so "e g g s" types a
  // word. The result says only that xdotool ran, not that the editor reacted; check the effect
  // separately.
  bool keys(const std::string& keys) {
    const bool sent = t::xdotool("key --clearmodifiers " + keys);
    t::pumpFor(150ms);
    return sent;
  }
  // True as soon as the pill exists, which is enough to read its placement or active marks. Before
  // a click use `pillLaidOut()`.
  bool pillShown() { return t::pumpUntil([&] { return editor->pillEntry() != nullptr; }, 3s); }
  // Whether the shown pill is on screen where a click can reach it: every
  // refresh builds a new one, laid out a frame later.
  bool pillLaidOut() {
    return t::pumpUntil(
        [&] {
          // The entry is read again on each try, because a refresh during the wait replaces the
          // pill and would leave an earlier pointer stale.
          const ShownPill* shown = editor->pillEntry();
          if (!shown) return false;
          Gtk::Button& bold = const_cast<ShownPill*>(shown)->pill().button(FormatMark::bold);
          // Being mapped is not enough: GTK gives a widget its real size only at layout, and until
          // then a click computed from its allocation would miss. The full button width shows that
          // layout has happened.
          return bold.get_mapped() && bold.get_allocated_width() == 28;
        },
        3s);
  }
  bool pillGone() { return t::pumpUntil([&] { return editor->pillEntry() == nullptr; }, 3s); }
  TextSelection selection() { return editor->body().value().selection; }
  // UTF-8, for comparing with string literals. Do not take offsets from this string: "•" is three
  // bytes here but one unit in the offsets used by the other helpers.
  std::string text() { return text::toUtf8(editor->body().text()); }

  // The bottom of the line at `offset`, in the card's coordinates.
  double lineBottom(std::ptrdiff_t offset) {
    Gtk::TextView& view = editor->bodyView();
    Gdk::Rectangle r;
    // GTK counts characters while the editor counts UTF-16 units, so the offset is converted
    // first. The rectangle is in buffer coordinates, which ignore scrolling; it then goes to the
    // text view's own coordinates and from there to the card's, where the pill's placement is
    // measured.
    view.get_iter_location(view.get_buffer()->get_iter_at_offset(editor->body().charOffsetOf(offset)), r);
    int x = 0, y = 0;
    view.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, r.get_x(), r.get_y() + r.get_height(), x, y);
    int fx = 0, fy = 0;
    view.translate_coordinates(*form, x, y, fx, fy);
    return fy;
  }
  t::ScreenPoint bodyPoint(std::ptrdiff_t offset) {
    Gtk::TextView& view = editor->bodyView();
    Gdk::Rectangle r;
    view.get_iter_location(view.get_buffer()->get_iter_at_offset(editor->body().charOffsetOf(offset)), r);
    int x = 0, y = 0;
    // Half the height aims at the middle of the line, and the 2 added below moves the point off
    // the character's left edge, so that the pointer lands on the character itself.
    view.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, r.get_x(), r.get_y() + r.get_height() / 2, x, y);
    return t::screenPointOf(view, x + 2, y);
  }
  // Whether the field shows tag `tag` on the unit at `offset`.
  bool fieldTag(const std::string& tag, std::ptrdiff_t offset) {
    auto buffer = editor->bodyView().get_buffer();
    auto found = buffer->get_tag_table()->lookup(tag);
    // A tag missing from the table also gives false, so a false result proves little unless the
    // same tag is seen somewhere else in the test.
    return found && buffer->get_iter_at_offset(editor->body().charOffsetOf(offset)).has_tag(found);
  }
  // Asks the draft document, where `fieldTag` asks what the text view displays. Tests check both,
  // since a command has to change the document and the field alike.
  bool marked(std::string_view key, std::ptrdiff_t start, std::ptrdiff_t end) {
    return selectionHasMark(editor->draftDocument(), start, end, key, editor->body().text());
  }
  // Each unit of [start, end) without `key`.
  bool unmarked(std::string_view key, std::ptrdiff_t start, std::ptrdiff_t end) {
    // Goes one unit at a time, so a single marked unit anywhere in the range gives false. An empty
    // range gives true.
    for (std::ptrdiff_t k = start; k < end; ++k) {
      if (marked(key, k, k + 1)) return false;
    }
    return true;
  }

  // Chooses the entry of `value` in the open chooser as a click does.
  bool choose(const std::string& value) {
    // Waits for the chooser itself, so a test can call this straight after spawning the command
    // that opens it. An entry that is not in the menu gives false.
    if (!chooserShown()) return false;
    Gtk::Menu* menu = editor->popupMenu();
    Gtk::Widget* item = t::widgetNamed(*menu, "popup-item-" + value);
    if (!item) return false;
    // The last argument makes GTK close the menu as well as activate the entry, as a real click
    // would.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu->gobj()), item->gobj(), TRUE);
    return true;
  }
  bool chooserShown() {
    return t::pumpUntil([&] { return editor->popupMenu() && editor->popupMenu()->get_mapped(); }, 3s);
  }
  // The text of each row of the open chooser.
  std::vector<std::string> chooserLabels() {
    std::vector<std::string> out;
    if (Gtk::Menu* menu = editor->popupMenu()) {
      for (Gtk::Widget* child : menu->get_children()) {
        std::string shown;
        for (const std::string& text : t::shownLabelTexts(*child)) shown += text;
        out.push_back(shown);
      }
    }
    return out;
  }
  // Types `address` into the link dialog and presses Apply link.
  bool answerLinkDialog(const std::string& address, std::string* shownFirst = nullptr) {
    Gtk::Window* dialog = nullptr;
    if (!t::pumpUntil(
            [&] {
              auto windows = t::visibleWindowsNamed("link-dialog");
              // Takes the last of the visible dialogs, and looks again on each try until it is
              // mapped.
              dialog = windows.empty() ? nullptr : windows.back();
              return dialog && dialog->get_mapped();
            },
            3s)) {
      return false;
    }
    auto* field = t::widgetNamedAs<Gtk::Entry>(*dialog, "link-dialog-address");
    auto* apply = t::widgetNamedAs<Gtk::Button>(*dialog, "link-dialog-apply");
    if (!field || !apply) return false;
    // Read before the text is replaced, so the caller sees the address the dialog offered on
    // opening.
    if (shownFirst) *shownFirst = field->get_text();
    field->set_text(address);
    apply->clicked();
    return t::pumpUntil([&] { return !dialog->get_visible(); }, 3s);
  }

  NoteEditorTestHost host;
  RecordingClipboard clipboard;
  RecordingLauncher launcher;
  std::unique_ptr<NoteEditorState> editor;
  std::unique_ptr<NoteEditorCard> form;
  std::unique_ptr<t::ShownView> shown;
  // One entry for each request for room, in order, so a test can check both the number of requests
  // and their sizes.
  std::vector<platform::Size> roomAsked;
  int popoversClosed = 0;
};

// Builds plain paragraphs with the ids b1, b2 and so on. In the field a line break joins them, and
// it counts as one unit in every offset.
NoteDocument lines(std::initializer_list<const char*> texts) {
  std::vector<NoteBlock> blocks;
  int n = 0;
  for (const char* text : texts) {
    const std::string id = "b" + std::to_string(++n);
    // An empty line is a paragraph without runs.
    blocks.push_back(*text ? paragraph(id, text) : block(id, NoteBlockKind::paragraph, {}));
  }
  return NoteDocument(std::move(blocks));
}

// ---- The pill ----------------------------------------------------------------------------

TEST(FormattingPill, ShowsAboveASelectionOrBelowItNearTheTopAndEscapeHidesItUntilTheSelectionChanges) {
  FormattingCard c;
  NoteEditorState& editor = c.open(lines({"top words", "", "", "", "", "lower words here"}));
  // "top words" has 9 units, and 5 line breaks come before the last line: 9 + 5 = 14.
  const std::ptrdiff_t lower = 14;  // "lower"
  c.caret(lower);
  // Each press extends the selection by one character from the caret, so five presses go from 14
  // to 19 with the base staying at 14.
  ASSERT_TRUE(c.keys("shift+Right shift+Right shift+Right shift+Right shift+Right"));
  EXPECT_EQ(c.selection(), (TextSelection{lower, lower + 5}));
  ASSERT_TRUE(c.pillShown());
  PillPlacement above = editor.pillEntry()->placement();
  const double lowerBottom = c.lineBottom(lower);
  // The pill goes above the line only when there is room for it. With a bottom of exactly 84, the
  // top expected below is 84 - 34 - 42 = 8; a line much higher up would be the other case, tested
  // at the end.
  ASSERT_GE(lowerBottom, 84) << "the test needs the line this far down";
  EXPECT_DOUBLE_EQ(above.top, lowerBottom - 34 - 42);
  EXPECT_DOUBLE_EQ(above.width, 320 - 16);
  EXPECT_TRUE(editor.bodyView().has_focus());
  t::pumpFor(200ms);
  EXPECT_TRUE(t::savePng(c.shown->window, kShots / "pill-over-selection.png"));

  // Escape hides it; it stays hidden while the selection stays, and comes
  // back when the selection changes.
  ASSERT_TRUE(c.keys("Escape"));
  EXPECT_TRUE(c.pillGone());
  // The wait above ends the moment the pill disappears. This further wait gives a late refresh
  // time to bring it back, which would be a failure.
  t::pumpFor(300ms);
  EXPECT_EQ(editor.pillEntry(), nullptr);
  EXPECT_EQ(c.selection(), (TextSelection{lower, lower + 5}));
  ASSERT_TRUE(c.keys("shift+Right"));
  EXPECT_TRUE(c.pillShown());

  // A double click on the first line selects its first word (GTK leaves the
  // caret at either end): the pill goes below it.
  ASSERT_TRUE(t::movePointer(c.bodyPoint(1)));
  ASSERT_TRUE(t::xdotool("click --repeat 2 --delay 80 1"));
  ASSERT_TRUE(t::pumpUntil([&] { return c.selection().start() == 0 && c.selection().end() == 3; }, 3s))
      << c.selection().base << "," << c.selection().extent;
  // The pill over the former selection stays until the frame after the
  // change: wait for the one built for this selection.
  EXPECT_TRUE(t::pumpUntil(
      [&] { return editor.pillEntry() && editor.pillEntry()->placement().top == c.lineBottom(0) + 12; }, 3s))
      << (editor.pillEntry() ? editor.pillEntry()->placement().top : -1) << " vs " << c.lineBottom(0) + 12;

  // A caret hides it.
  ASSERT_TRUE(c.keys("Right"));
  EXPECT_TRUE(c.pillGone());
}

TEST(FormattingPill, ClickingBoldKeepsTheFocusAndTheSelectionAndBoldsAllOfAPartlyBoldSelection) {
  FormattingCard c;
  NoteEditorState& editor =
      c.open(NoteDocument({block("b1", NoteBlockKind::paragraph, {run("hello", kBold), run(" world")})}));
  c.caret(0);
  ASSERT_TRUE(c.keys("shift+End"));
  const TextSelection all{0, 11};
  ASSERT_EQ(c.selection(), all);
  ASSERT_TRUE(c.pillShown());
  EXPECT_EQ(pillOf(editor).active().count(FormatMark::bold), 0u) << "partly bold is not bold";
  EXPECT_TRUE(c.fieldTag("bold", 0));
  EXPECT_FALSE(c.fieldTag("bold", 7));

  ASSERT_TRUE(c.pillLaidOut());
  Gtk::Button& bold = pillOf(editor).button(FormatMark::bold);
  EXPECT_EQ(bold.get_tooltip_text(), "Bold · Ctrl B");
  EXPECT_EQ(bold.get_accessible()->get_name(), "bold");
  ASSERT_TRUE(t::clickWidget(bold));
  ASSERT_TRUE(t::pumpUntil([&] { return c.marked("bold", 0, 11); }, 3s));
  EXPECT_TRUE(c.fieldTag("bold", 7));
  EXPECT_EQ(c.selection(), all);
  EXPECT_TRUE(editor.bodyView().has_focus());
  EXPECT_TRUE(editor.dirty());
  // The document changes before the pill does, so this waits for a pill that reports bold as
  // active. The next click then removes the mark instead of racing the refresh.
  ASSERT_TRUE(t::pumpUntil(
      [&] { return editor.pillEntry() && pillOf(editor).active().count(FormatMark::bold) == 1; }, 3s));

  ASSERT_TRUE(c.pillLaidOut());
  // The button is fetched again, because the refresh after the first click replaced the pill that
  // `bold` belonged to.
  ASSERT_TRUE(t::clickWidget(pillOf(editor).button(FormatMark::bold)));
  ASSERT_TRUE(t::pumpUntil([&] { return c.unmarked("bold", 0, 11); }, 3s));
  EXPECT_FALSE(c.fieldTag("bold", 0));
  EXPECT_EQ(c.selection(), all);

  // Saved as the document shows it.
  ASSERT_TRUE(t::pumpUntil([&] { return !editor.dirty() && !editor.saving(); }, 5s));
  std::optional<LocalNote> stored = c.host.stored("fmt-note");
  ASSERT_TRUE(stored);
  // One run is expected, not two: once their marks are equal, the former bold and plain parts are
  // joined.
  EXPECT_EQ(stored->document().blocks()[0].runs(), (std::vector<NoteRun>{run("hello world")}));

  // The room the pill keeps for its shadow lets a click through to the body:
  // it puts the caret in the text and the pill goes.
  ASSERT_TRUE(c.pillLaidOut());
  Gtk::Widget& pill = pillOf(editor);
  // The pill widget is taller than the pill drawn in it, with shadow room above and below.
  // Skipping the upper room and the pill's height, then half of the lower room, gives a point in
  // the middle of the lower strip.
  const double below = FormattingPill::kShadowRoom + kPillHeight + FormattingPill::kShadowRoom / 2.0;
  ASSERT_TRUE(t::movePointer(t::screenPointOf(pill, pill.get_allocated_width() / 2.0, below)));
  ASSERT_TRUE(t::xdotool("click 1"));
  EXPECT_TRUE(t::pumpUntil([&] { return c.selection().isCollapsed(); }, 3s));
  EXPECT_TRUE(c.pillGone());
}

// Builds the host, editor and window by hand, because `FormattingCard` wraps the editor in a card
// and this test needs the page form. The declaration order matters: the window goes first at the
// end, then the page, then the editor.
TEST(FormattingPill, ThePageFormNeverShowsItAndItsTextStyleSheetColoursTheWord) {
  t::ensureGtk();
  NoteEditorTestHost host;
  NoteEditorParams p = host.params();
  p.note = host.store(LocalNote("page-note", "Page", lines({"some words"})));
  std::unique_ptr<NoteEditorState> editor = host.open(std::move(p));
  NoteEditorPage page(*editor);
  t::ShownView shown(page, 480, 360, theme::memoTokensSoftLight().colors.surface);
  shown.window.present();
  ASSERT_TRUE(t::pumpUntil([&] { return t::activeWindow() == t::xidOf(shown.window); }));
  editor->bodyView().grab_focus();
  editor->body().setValue({editor->body().text(), TextSelection::collapsed(0)});
  t::pumpFor(60ms);
  ASSERT_TRUE(t::xdotool("key shift+Right shift+Right shift+Right"));
  ASSERT_TRUE(t::pumpUntil([&] { return editor->body().value().selection == TextSelection{0, 3}; }, 3s));
  // The pill comes a frame after a selection change, so checking at once would pass even if the
  // page did show one.
  t::pumpFor(300ms);
  EXPECT_EQ(editor->pillEntry(), nullptr);

  // Offset 6 is inside "words", which covers 5 to 10. With no selection the colour goes to that
  // whole word, and the word ends up selected.
  editor->body().setValue({editor->body().text(), TextSelection::collapsed(6)});
  // Spawned on the editor's executor rather than waited for, because the sheet stays open until it
  // is answered and the test must keep pumping events to press its button.
  spawn(editor->executor(), editor->_showTextStyleSheet());
  Gtk::Window* sheet = nullptr;
  ASSERT_TRUE(t::pumpUntil(
      [&] {
        auto windows = t::visibleWindowsNamed("text-style-sheet");
        sheet = windows.empty() ? nullptr : windows.back();
        return sheet && sheet->get_mapped();
      },
      3s));
  t::pumpFor(200ms);
  EXPECT_TRUE(t::saveScreenPng(*sheet, kShots / "text-style-sheet.png"));
  auto* plum = t::widgetNamedAs<Gtk::Button>(*sheet, "text-style-color-plum");
  ASSERT_NE(plum, nullptr);
  plum->clicked();
  // Two runs mean that the colour has split the line: "some " stays plain and "words" carries the
  // mark.
  ASSERT_TRUE(t::pumpUntil([&] { return !editor->draftDocument().blocks()[0].runs().empty() &&
                                        editor->draftDocument().blocks()[0].runs().size() == 2; }, 3s));
  EXPECT_EQ(editor->draftDocument().blocks()[0].runs(),
            (std::vector<NoteRun>{run("some "), run("words", NoteMarks{{"color", std::string("plum")}})}));
  EXPECT_EQ(editor->body().value().selection, (TextSelection{5, 10}));

  // Its line formats come as the chooser's bottom sheet.
  spawn(editor->executor(), editor->_showLineFormats());
  ASSERT_TRUE(t::pumpUntil([&] { return editor->menuDialog() && editor->menuDialog()->get_mapped(); }, 3s));
  Gtk::Dialog& chooser = *editor->menuDialog();
  EXPECT_EQ(t::shownLabelTexts(chooser).front(), "Format current line");
  auto* rows = t::widgetNamedAs<Gtk::ListBox>(chooser, "chooser-sheet-list");
  ASSERT_NE(rows, nullptr);
  rows->get_row_at_index(2)->activate();  // under the title: Plain text, Bulleted list
  ASSERT_TRUE(t::pumpUntil([&] { return text::toUtf8(editor->body().text()) == "• some words"; }, 3s))
      << text::toUtf8(editor->body().text());
  EXPECT_EQ(editor->draftDocument().blocks()[0].kind(), NoteBlockKind::bullet);
}

// ---- Bold from keys and the menu -----------------------------------------------------------

TEST(FormattingCommands, CtrlBWithACaretDoesNothingAndTheMenuTakesTheWordAroundTheCaret) {
  FormattingCard c;
  // "one" covers 0 to 3, the two spaces 3 to 5 and "two" 5 to 8. The double space is there so that
  // a caret at 4 touches no word.
  NoteEditorState& editor = c.open(lines({"one  two"}));
  c.caret(1);
  // A copy, so later changes to the draft cannot alter what it is compared with.
  const NoteDocument before = editor.draftDocument();
  ASSERT_TRUE(c.keys("ctrl+b"));
  EXPECT_EQ(editor.draftDocument(), before);
  EXPECT_FALSE(editor.dirty());

  editor._formatFromMenu(FormatMark::bold);
  EXPECT_TRUE(c.marked("bold", 0, 3));
  EXPECT_TRUE(c.unmarked("bold", 3, 8));
  EXPECT_EQ(c.selection(), (TextSelection{0, 3}));
  EXPECT_TRUE(editor.bodyView().has_focus());
  // The document is already marked at this point; the field's tag is checked only after pending
  // events have had time to run.
  t::pumpFor(60ms);
  EXPECT_TRUE(c.fieldTag("bold", 1));

  c.caret(4);  // between the two spaces
  const NoteDocument bolded = editor.draftDocument();
  editor._formatFromMenu(FormatMark::italic);
  EXPECT_EQ(editor.notice().message(), "Put the cursor in a word, or select text first.");
  EXPECT_EQ(editor.draftDocument(), bolded);
}

// ---- Lists ------------------------------------------------------------------------------------

TEST(FormattingLists, ABulletedListOverThreeLinesKeepsEachLinesMarks) {
  FormattingCard c;
  NoteEditorState& editor = c.open(NoteDocument({paragraph("a", "a"), block("b", NoteBlockKind::paragraph, {run("b", kBold)}),
                                                 paragraph("c", "c")}));
  c.caret(0);
  ASSERT_TRUE(c.keys("ctrl+a"));
  // Three letters and two line breaks make 5 units.
  ASSERT_EQ(c.selection().end() - c.selection().start(), 5);
  ASSERT_TRUE(c.keys("ctrl+shift+8"));
  // The markers are part of the field's text but not of the document: there the block's kind
  // carries them, and the runs checked below hold only the letters.
  ASSERT_EQ(c.text(), "• a\n• b\n• c");
  const std::vector<NoteBlock>& blocks = editor.draftDocument().blocks();
  ASSERT_EQ(blocks.size(), 3u);
  for (const NoteBlock& b : blocks) EXPECT_EQ(b.kind(), NoteBlockKind::bullet);
  EXPECT_EQ(blocks[0].runs(), (std::vector<NoteRun>{run("a")}));
  EXPECT_EQ(blocks[1].runs(), (std::vector<NoteRun>{run("b", kBold)}));
  EXPECT_EQ(blocks[2].runs(), (std::vector<NoteRun>{run("c")}));
  EXPECT_EQ(c.selection().start(), 0);
  // Each of the three lines gains a marker of 2 units: 5 + 3 * 2 = 11.
  EXPECT_EQ(c.selection().end(), 11) << "the selection grows with the markers inside it";
  EXPECT_TRUE(editor.bodyView().has_focus());

  // Numbered over the same three: each line made numbered reads "1. ".
  editor._applyPillMark(FormatMark::numberedList);
  EXPECT_EQ(c.text(), "1. a\n1. b\n1. c");
  // Read from the draft again rather than through `blocks`, which was taken before this change.
  for (const NoteBlock& b : editor.draftDocument().blocks()) EXPECT_EQ(b.kind(), NoteBlockKind::ordered);
  EXPECT_EQ(editor.draftDocument().blocks()[1].runs(), (std::vector<NoteRun>{run("b", kBold)}));

  // With "a" bold, the list does not spread it.
  FormattingCard d;
  NoteEditorState& other = d.open(NoteDocument({block("a", NoteBlockKind::paragraph, {run("a", kBold)}), paragraph("b", "b"),
                                                paragraph("c", "c")}));
  d.caret(0);
  // The selection 0 to 5 covers all three lines and starts in the bold one, the case where a mark
  // could leak into the lines after it.
  other.body().setValue({other.body().text(), TextSelection{0, 5}});
  other._applyPillMark(FormatMark::checklist);
  EXPECT_EQ(d.text(), "☐ a\n☐ b\n☐ c");
  EXPECT_EQ(other.draftDocument().blocks()[0].runs(), (std::vector<NoteRun>{run("a", kBold)}));
  EXPECT_EQ(other.draftDocument().blocks()[1].runs(), (std::vector<NoteRun>{run("b")}));
  EXPECT_EQ(other.draftDocument().blocks()[2].runs(), (std::vector<NoteRun>{run("c")}));
}

TEST(FormattingLists, ChecklistUnticksATickedItemAndAnEmptyFirstLineTakesTheList) {
  FormattingCard c;
  NoteEditorState& editor =
      c.open(NoteDocument({block("t", NoteBlockKind::checklist, {run("milk")}, true), paragraph("p", "bread")}));
  ASSERT_EQ(c.text(), "☑ milk\nbread");
  // The marker takes offsets 0 and 1, so 4 is inside "milk". Ticked and unticked markers have the
  // same length, which is why the caret is expected to stay at 4.
  c.caret(4);
  ASSERT_TRUE(c.keys("ctrl+shift+9"));
  EXPECT_EQ(c.text(), "☐ milk\nbread");
  // The value is `false` and not nullopt: the line remains a checklist item and only loses its
  // tick.
  EXPECT_EQ(editor.draftDocument().blocks()[0].checked(), std::optional<bool>(false));
  EXPECT_EQ(c.selection(), TextSelection::collapsed(4));

  FormattingCard d;
  NoteEditorState& other = d.open(NoteDocument({block("e", NoteBlockKind::paragraph, {}), paragraph("s", "second")}));
  ASSERT_EQ(d.text(), "\nsecond");
  d.caret(0);
  other._applyPillMark(FormatMark::bulletList);
  EXPECT_EQ(d.text(), "• \nsecond");
  EXPECT_EQ(other.draftDocument().blocks()[0].kind(), NoteBlockKind::bullet);
  // Only the caret's line changes. An empty line must count as a line of its own, or the list
  // would go to "second" instead.
  EXPECT_EQ(other.draftDocument().blocks()[1].kind(), NoteBlockKind::paragraph);
  // The caret is after the marker: what is typed next is the item's text.
  EXPECT_EQ(d.selection(), TextSelection::collapsed(2));
  // Typed with real keys, to show that the new item accepts text after its marker and is still a
  // bullet afterwards.
  ASSERT_TRUE(d.keys("e g g s"));
  EXPECT_EQ(d.text(), "• eggs\nsecond");
  EXPECT_EQ(other.draftDocument().blocks()[0].kind(), NoteBlockKind::bullet);

  // A caret at the start of a written line goes after the marker too; one
  // inside the line keeps its place in the text.
  FormattingCard e;
  NoteEditorState& third = e.open(NoteDocument({paragraph("p", "first"), paragraph("q", "honey")}));
  // "first" and its line break take 6 units, so this is the very start of "honey". The bullet adds
  // 2, and the caret is expected at 6 + 2 = 8.
  e.caret(6);
  ASSERT_TRUE(e.keys("ctrl+shift+8"));
  EXPECT_EQ(e.text(), "first\n• honey");
  EXPECT_EQ(e.selection(), TextSelection::collapsed(8));
  // Now inside "honey", two letters after its start at 8. Swapping the 2 units of "• " for the 3
  // of "1. " moves the caret by one, from 10 to 11.
  e.caret(10);
  third._applyPillMark(FormatMark::numberedList);
  EXPECT_EQ(e.text(), "first\n1. honey");
  EXPECT_EQ(e.selection(), TextSelection::collapsed(11));
}

TEST(FormattingLists, TheLineFormatsChooserTicksAChecklistLine) {
  FormattingCard c;
  NoteEditorState& editor = c.open(NoteDocument({block("t", NoteBlockKind::checklist, {run("milk")}, false)}));
  // Offset 4 is inside the text, after the 2 units of the marker. Ticking swaps one marker for
  // another of equal length, so the caret stays.
  c.caret(4);
  spawn(editor.executor(), editor._showLineFormats());
  ASSERT_TRUE(c.chooserShown());
  EXPECT_EQ(c.chooserLabels(),
            (std::vector<std::string>{"Plain text", "Bulleted list", "Numbered list", "Checklist", "Mark complete"}));
  ASSERT_TRUE(c.choose("ticked"));
  ASSERT_TRUE(t::pumpUntil([&] { return c.text() == "☑ milk"; }, 3s));
  EXPECT_EQ(editor.draftDocument().blocks()[0].checked(), std::optional<bool>(true));
  EXPECT_EQ(c.selection(), TextSelection::collapsed(4));
}

// ---- Links ------------------------------------------------------------------------------------

TEST(FormattingLinks, OnlyHttpHttpsAndMailtoAddressesAreApplied) {
  FormattingCard c;
  NoteEditorState& editor = c.open(lines({"write to me"}));
  c.caret(0);
  editor.body().setValue({editor.body().text(), TextSelection{0, 5}});
  // The first address has a scheme that is not accepted, and the second has none at all.
  for (const char* refused : {"ftp://x", "example.com"}) {
    const NoteDocument before = editor.draftDocument();
    editor._applyPillMark(FormatMark::link);
    ASSERT_TRUE(c.answerLinkDialog(refused)) << refused;
    ASSERT_TRUE(t::pumpUntil([&] { return editor.notice().message() == "Use a valid http, https or mailto link."; }, 3s))
        << refused;
    EXPECT_EQ(editor.draftDocument(), before) << refused;
    // Without this, the next round's wait would be met at once by the notice left over from this
    // one.
    editor.notice().dismiss();
  }
  editor._applyPillMark(FormatMark::link);
  // The spaces around the address are deliberate: the link read back below has none.
  ASSERT_TRUE(c.answerLinkDialog("  mailto:a@b.example "));
  ASSERT_TRUE(t::pumpUntil([&] { return c.marked("link", 0, 5); }, 3s));
  EXPECT_EQ(selectedLink(editor.draftDocument(), 0, 5, editor.body().text()), "mailto:a@b.example");
  // "write to me" has 11 units, and the link stops at the end of "write".
  EXPECT_TRUE(c.unmarked("link", 5, 11));
  EXPECT_EQ(c.selection(), (TextSelection{0, 5}));
  t::pumpFor(60ms);
  EXPECT_TRUE(c.fieldTag("link", 2));
}

TEST(FormattingLinks, ATypedAddressOffersOpenCopyAndEditAndEditMarksExactlyTheAddress) {
  FormattingCard c;
  NoteEditorState& editor = c.open(lines({"see https://example.com/x now"}));
  // The address is 21 units long and starts after "see ", so it covers 4 to 25; " now" brings the
  // line to 29. It is plain text here, with no link mark until the edit at the end of the test.
  const std::ptrdiff_t from = 4, to = 25;
  c.caret(10);
  spawn(editor.executor(), editor._showInlineFormats());
  ASSERT_TRUE(c.chooserShown());
  EXPECT_EQ(c.chooserLabels(), (std::vector<std::string>{"Paste with formatting", "Open link · https://example.com/x",
                                                         "Copy link", "Edit link"}));
  ASSERT_TRUE(c.choose("copy"));
  ASSERT_TRUE(t::pumpUntil([&] { return editor.notice().message() == "Link copied."; }, 3s));
  EXPECT_EQ(c.clipboard.written, (std::vector<std::string>{"https://example.com/x"}));

  spawn(editor.executor(), editor._showInlineFormats());
  ASSERT_TRUE(c.choose("open"));
  // The launch runs in the spawned task, so its record is waited for rather than read at once.
  ASSERT_TRUE(t::pumpUntil([&] { return !c.launcher.launched.empty(); }, 3s));
  EXPECT_EQ(c.launcher.launched, (std::vector<std::string>{"https://example.com/x"}));
  // From here the launcher reports failure, so choosing the same entry again must end in the
  // notice.
  c.launcher.answer = false;
  spawn(editor.executor(), editor._showInlineFormats());
  ASSERT_TRUE(c.choose("open"));
  ASSERT_TRUE(t::pumpUntil([&] { return editor.notice().message() == "Could not open this link."; }, 3s));

  spawn(editor.executor(), editor._showInlineFormats());
  ASSERT_TRUE(c.choose("edit"));
  std::string shown;
  // The same address is sent back unchanged. The plain text must still become a marked link, which
  // is what the checks below look for.
  ASSERT_TRUE(c.answerLinkDialog("https://example.com/x", &shown));
  EXPECT_EQ(shown, "https://example.com/x");
  ASSERT_TRUE(t::pumpUntil([&] { return c.marked("link", from, to); }, 3s));
  EXPECT_TRUE(c.unmarked("link", 0, from));
  EXPECT_TRUE(c.unmarked("link", to, 29));
  EXPECT_EQ(c.selection(), (TextSelection{from, to}));
  EXPECT_EQ(std::count(c.host.welcomeEvents.begin(), c.host.welcomeEvents.end(),
                       onboarding::WelcomeEvent::contextMenuOpened),
            4)
      << "each of the four chooser openings counts as a context menu";
}

// ---- The text style panel -------------------------------------------------------------------------

TEST(FormattingTextStylePanel, AsksForItsRoomLiesInsideTheGrownWindowAndAppliesItsChoices) {
  FormattingCard c;
  // A window smaller than the panel, so that opening it has to ask for more room.
  NoteEditorState& editor = c.open(lines({"big plans", "second line"}), {240, 160});
  c.caret(1);
  const platform::Point at{120, 60};
  // Set before the panel is shown, because the anchor is the point the panel is placed at and its
  // room is worked out from.
  editor.setMenuAnchor(at);
  editor._showTextStylePanel(editor.menuAnchor());
  ASSERT_NE(editor.textStylePanel(), nullptr);
  ASSERT_EQ(c.roomAsked.size(), 1u);
  const Gtk::Allocation card = c.form->get_allocation();
  // The room is what the panel lacks beyond the card's far edges, and never negative. For a card
  // of exactly 240 by 160 that is 120 + 264 + 8 - 240 = 152 across and 60 + 288 + 8 - 160 = 196
  // down.
  EXPECT_EQ(c.roomAsked[0], (platform::Size{std::max(0.0, at.x + 264 + 8 - card.get_width()),
                                            std::max(0.0, at.y + 288 + 8 - card.get_height())}));
  ASSERT_TRUE(t::pumpUntil([&] { return c.shown->window.get_width() >= 240 + int(c.roomAsked[0].width); }, 3s));
  Gtk::Widget& frame = const_cast<OverlayPopover*>(editor.textStylePanelPopover())->frame();
  // The window's growth and the panel's layout come at different times, so the frame's width is
  // waited for as well before its position is measured.
  ASSERT_TRUE(t::pumpUntil([&] { return frame.get_allocated_width() == 264; }, 3s));
  t::pumpFor(200ms);
  int x = 0, y = 0;
  frame.translate_coordinates(c.shown->window, 0, 0, x, y);
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + frame.get_allocated_width(), c.shown->window.get_width());
  EXPECT_LE(y + frame.get_allocated_height(), c.shown->window.get_height());
  // Each choice has to be found both by its key in the panel and by its widget name in the widget
  // tree.
  for (const char* key : {"heading", "subheading", "normal-line", "small", "normal-size", "large", "color-default",
                          "color-plum", "color-amber", "highlight-none", "highlight-blue"}) {
    EXPECT_NE(editor.textStylePanel()->entry(key), nullptr) << key;
    EXPECT_NE(t::widgetNamed(*editor.textStylePanel(), std::string("text-style-") + key), nullptr) << key;
  }
  EXPECT_EQ(editor.textStylePanel()->entry("color-plum")->get_tooltip_text(), "Plum text");
  EXPECT_EQ(editor.textStylePanel()->entry("highlight-none")->get_accessible()->get_name(), "No highlight");
  EXPECT_TRUE(t::savePng(c.shown->window, kShots / "text-style-panel.png"));

  // Large with the caret in "big".
  ASSERT_TRUE(t::clickWidget(*editor.textStylePanel()->entry("large")));
  ASSERT_TRUE(t::pumpUntil([&] { return editor.textStylePanel() == nullptr; }, 3s));
  EXPECT_EQ(c.popoversClosed, 1);
  // The caret was at 1, inside "big", so the size goes to that word and the word becomes the
  // selection.
  EXPECT_EQ(c.selection(), (TextSelection{0, 3}));
  EXPECT_EQ(editor.draftDocument().blocks()[0].runs(),
            (std::vector<NoteRun>{run("big", NoteMarks{{"size", std::string("large")}}), run(" plans")}));
  EXPECT_TRUE(editor.bodyView().has_focus());

  // Escape closes it.
  editor._showTextStylePanel(editor.menuAnchor());
  // The count below goes from 1 to 2: closing by Escape must tell the host just as closing by a
  // choice does.
  ASSERT_TRUE(c.keys("Escape"));
  EXPECT_EQ(editor.textStylePanel(), nullptr);
  EXPECT_EQ(c.popoversClosed, 2);
}

TEST(FormattingTextStylePanel, HeadingThenNormalKeepsTheLinesMarks) {
  FormattingCard c;
  NoteEditorState& editor = c.open(NoteDocument(
      {block("m", NoteBlockKind::bullet, {run("bold", kBold), run(" plain")}), paragraph("n", "next")}));
  // Inside the bold word, which covers 2 to 6 after the bullet's marker. Line styles act on the
  // whole line, so no selection is needed.
  c.caret(4);
  editor._applyTextStyle(LineStyleChoice{NoteBlockKind::heading});
  EXPECT_EQ(editor.draftDocument().blocks()[0].kind(), NoteBlockKind::heading);
  EXPECT_EQ(editor.draftDocument().blocks()[0].runs(), (std::vector<NoteRun>{run("bold", kBold), run(" plain")}));
  editor._applyTextStyle(LineStyleChoice{NoteBlockKind::paragraph});
  EXPECT_EQ(editor.draftDocument().blocks()[0].kind(), NoteBlockKind::paragraph);
  EXPECT_EQ(editor.draftDocument().blocks()[0].runs(), (std::vector<NoteRun>{run("bold", kBold), run(" plain")}));
  // The bullet's marker has gone from the field along with the kind, and the line below is
  // untouched.
  EXPECT_EQ(c.text(), "bold plain\nnext");
  EXPECT_EQ(editor.draftDocument().blocks()[1].runs(), (std::vector<NoteRun>{run("next")}));

  // A colour with a caret between words tells the user to pick a word.
  c.caret(4);
  // The text is replaced by one with a second space, so that offset 5 lies between two spaces and
  // touches no word. With the single space of the old text, every offset there would border on
  // one.
  editor.body().setValue({u"bold  plain\nnext", TextSelection::collapsed(5)});
  editor._applyTextStyle(ColorChoice{"plum"});
  EXPECT_EQ(editor.notice().message(), "Put the cursor in a word, or select text first.");
}

}  // namespace
}  // namespace corvadel::app
