/*
 * Checks the Manager's small views twice over: what they should say as plain data, and what they
 * show as widgets in a window on the screen. The on-screen tests build the views with callbacks
 * that count, show them in a ShownView, find parts by widget name, and then compare text, sizes,
 * accessible state and captured pixels. Clicks and typing go through the window, so the event loop
 * has to be pumped before a result is read. GTK and the bundled fonts must be ready before a
 * widget is created, since sizes and line counts depend on both.
 */
#include <gtest/gtest.h>

#include "app/manager/manager_empty_state.h"
#include "app/manager/manager_offline_banner.h"
#include "app/manager/manager_search_field.h"
#include "app/manager/manager_undo_toast.h"
#include "app/manager/memo_list_row.h"
#include "app/manager/memo_mini_card.h"
#include "app/memo/memo_status_line.h"
#include "app/theme/bundled_fonts.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/view_testing.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
using corvadel::testing::ShownView;
using memo::MemoStatus;

// The captures taken by the on-screen tests are written here for a person to look at; no check
// reads them back from the folder.
const auto kFolder = corvadel::testing::artefactFolder("manager-views");

// Declared first in a test so that GTK is up and the bundled fonts are registered before any text
// is measured.
struct Fonts {
  Fonts() {
    corvadel::testing::ensureGtk();
    theme::registerBundledFonts();
  }
};

// Reads the name that assistive tools get, which can say more than the visible label, such as "3
// attached files" for a count.
std::string accessibleName(Gtk::Widget& w) { return w.get_accessible()->get_name(); }

// Sets the fields the tests vary and leaves the others at their defaults; a pinned memo or one
// with a reminder is adjusted after the call.
ManagerMemo memoOf(std::string id, std::string title, std::string text, theme::NoteColor color, MemoStatus status,
                   std::vector<std::string> files = {}) {
  ManagerMemo m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.text = std::move(text);
  m.color = color;
  m.status = status;
  m.attachments = std::move(files);
  return m;
}

// One paragraph without a line break, so all its lines come from wrapping. The memo it is compared
// with gets its lines from explicit breaks instead.
const char* kLongText =
    "One two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen "
    "eighteen nineteen twenty twenty-one twenty-two twenty-three twenty-four twenty-five twenty-six twenty-seven "
    "twenty-eight twenty-nine thirty thirty-one thirty-two thirty-three thirty-four thirty-five thirty-six.";

// Works on emptyStateContent() alone, without showing a widget, so wording and button choice are
// checked apart from layout.
TEST(ManagerEmptyStateContent, EveryKindsTitleMessageAndButtons) {
  int runs[6] = {};
  // Makes a callback that adds one to slot i. The index is captured by value and the array by
  // reference, so copies of the parameters still report to the same counters.
  auto count = [&](int i) { return [&runs, i] { ++runs[i]; }; };
  ManagerEmptyStateParams all;
  all.query = "Plans";
  all.onNewMemo = count(0);
  all.onSignIn = count(1);
  all.onSearchArchive = count(2);
  all.onSearchTrash = count(3);
  all.onRetry = count(4);
  struct Case {
    ManagerEmptyKind kind;
    const char* title;
    const char* message;
    std::vector<std::pair<std::string, int>> buttons;  // text, index of the callback it runs
  };
  // Every kind is given all five callbacks, so a short button list proves that the kind itself
  // limits the buttons: the active kind has no sign-in button although onSignIn is set. The two
  // search kinds put the query into the title between curly quotes.
  const Case cases[] = {
      {ManagerEmptyKind::notebook, "No notes yet",
       "Create a memo here, or use Ctrl+Shift+N on desktop when the shortcut is available.",
       {{"New memo", 0}, {"Sign in to sync", 1}}},
      {ManagerEmptyKind::active, "No active notes", "Create a memo, or look in Archive and Trash.", {{"New memo", 0}}},
      {ManagerEmptyKind::search, "No notes match \u201CPlans\u201D", "Try fewer words, or look in Archive and Trash.",
       {{"Search Archive", 2}, {"Search Trash", 3}}},
      {ManagerEmptyKind::archive, "No archived notes", "Notes you archive will appear here.", {}},
      {ManagerEmptyKind::trash, "Trash is empty", "Notes moved to Trash will appear here until you restore them.", {}},
      {ManagerEmptyKind::reminders, "No reminders yet", "Reminder scheduling is coming later.", {}},
      {ManagerEmptyKind::attachments, "No attachments yet",
       "Attach a file to a memo to see it here. Files in Trash stay with their memos until restored.", {}},
      {ManagerEmptyKind::attachmentSearch, "No files match \u201CPlans\u201D", "Try a filename or memo title.", {}},
      {ManagerEmptyKind::attachmentUnavailable, "Attachment list unavailable",
       "Your notes are still available. Try loading the files again.", {{"Retry", 4}}},
  };
  for (const Case& c : cases) {
    ManagerEmptyStateParams p = all;
    p.kind = c.kind;
    const EmptyStateContent content = emptyStateContent(p);
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.message, c.message) << c.title;
    // Fatal, because the loop below indexes content.buttons by the expected count.
    ASSERT_EQ(content.buttons.size(), c.buttons.size()) << c.title;
    for (std::size_t i = 0; i < c.buttons.size(); ++i) {
      EXPECT_EQ(content.buttons[i].text, c.buttons[i].first) << c.title;
      // New memo and Retry are the primary buttons; the sign-in and search buttons must not be.
      EXPECT_EQ(content.buttons[i].primary, c.buttons[i].first == "New memo" || c.buttons[i].first == "Retry");
      // Cleared before each action, so the loop over all slots also catches a button that runs a
      // second callback besides its own.
      std::fill(std::begin(runs), std::end(runs), 0);
      content.buttons[i].action();
      for (int k = 0; k < 6; ++k) EXPECT_EQ(runs[k], k == c.buttons[i].second ? 1 : 0) << c.buttons[i].first;
    }
  }
  // A null callback removes its button. With the archive search gone, the two buttons of the
  // search kind shrink to "Search Trash".
  ManagerEmptyStateParams fromArchive = all;
  fromArchive.kind = ManagerEmptyKind::search;
  fromArchive.onSearchArchive = nullptr;
  ASSERT_EQ(emptyStateContent(fromArchive).buttons.size(), 1u);
  EXPECT_EQ(emptyStateContent(fromArchive).buttons[0].text, "Search Trash");
  ManagerEmptyStateParams signedIn = all;
  signedIn.onSignIn = nullptr;
  ASSERT_EQ(emptyStateContent(signedIn).buttons.size(), 1u) << "signed in: no Sign in to sync";
  EXPECT_EQ(emptyStateContent(signedIn).buttons[0].text, "New memo");
}

TEST(ManagerEmptyStateOnScreen, ShowsEachKindAndItsButtonsRunTheirActions) {
  Fonts fonts;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  const ManagerEmptyKind kinds[] = {ManagerEmptyKind::notebook,      ManagerEmptyKind::active,
                                    ManagerEmptyKind::search,        ManagerEmptyKind::archive,
                                    ManagerEmptyKind::trash,         ManagerEmptyKind::reminders,
                                    ManagerEmptyKind::attachments,   ManagerEmptyKind::attachmentSearch,
                                    ManagerEmptyKind::attachmentUnavailable};
  // Declared before the grid, so the counters are destroyed after the widgets whose callbacks
  // refer to them.
  int newMemo = 0, signIn = 0, archive = 0, trash = 0, retry = 0;
  // Nine equal cells in three columns: panel 5, for example, lands in column 5 % 3 = 2 and row 5 /
  // 3 = 1.
  Gtk::Grid grid;
  grid.set_column_homogeneous(true);
  grid.set_row_homogeneous(true);
  std::vector<ManagerEmptyState*> panels;
  for (int i = 0; i < 9; ++i) {
    ManagerEmptyStateParams p;
    p.kind = kinds[i];
    p.query = "Plans";
    p.onNewMemo = [&] { ++newMemo; };
    p.onSignIn = [&] { ++signIn; };
    p.onSearchArchive = [&] { ++archive; };
    p.onSearchTrash = [&] { ++trash; };
    p.onRetry = [&] { ++retry; };
    // The grid owns the panels once they are attached; the vector merely keeps pointers for
    // looking inside them.
    auto* panel = Gtk::make_managed<ManagerEmptyState>(t, 1.0, p);
    panel->set_name("panel-" + std::to_string(i));
    panels.push_back(panel);
    grid.attach(*panel, i % 3, i / 3);
  }
  ShownView w(grid, 1260, 960, t.colors.surface, 20, 20);
  // The part names repeat in every panel, so a search has to start at one panel and not at the
  // window.
  auto inPanel = [&](int i, const std::string& name) -> Gtk::Widget* {
    return corvadel::testing::findMappedWidget(*panels[i], name);
  };
  for (int i = 0; i < 9; ++i) {
    ManagerEmptyStateParams p;
    p.kind = kinds[i];
    p.query = "Plans";
    // The callbacks do nothing but are not null, and that is what makes emptyStateContent()
    // include the buttons to expect.
    p.onNewMemo = p.onSignIn = p.onSearchArchive = p.onSearchTrash = p.onRetry = [] {};
    const EmptyStateContent expected = emptyStateContent(p);
    auto* title = dynamic_cast<Gtk::Label*>(inPanel(i, "empty-title"));
    auto* message = dynamic_cast<Gtk::Label*>(inPanel(i, "empty-message"));
    ASSERT_TRUE(title && message) << i;
    EXPECT_EQ(title->get_text(), expected.title);
    EXPECT_EQ(message->get_text(), expected.message);
    // The title carries text the user typed, so a query with angle brackets must not be parsed as
    // markup.
    EXPECT_FALSE(title->get_use_markup());
    Gtk::Widget* illustration = inPanel(i, "empty-illustration");
    ASSERT_NE(illustration, nullptr);
    EXPECT_EQ(illustration->get_allocated_width(), 96);
    EXPECT_EQ(illustration->get_allocated_height(), 96);
    // The long messages have to wrap within 300 pixels instead of stretching across the panel.
    EXPECT_LE(message->get_allocated_width(), 300);
    for (const EmptyStateButton& b : expected.buttons) EXPECT_NE(inPanel(i, "empty-button-" + b.text), nullptr);
    // For a kind without buttons the container itself must not be on screen either, not just be
    // empty.
    EXPECT_EQ(inPanel(i, "empty-buttons") != nullptr, !expected.buttons.empty()) << expected.title;
  }
  w.capture(kFolder, "empty-states");

  // Driven with the pointer: one click per button.
  auto click = [&](int i, const std::string& text) {
    Gtk::Widget* b = inPanel(i, "empty-button-" + text);
    // A fatal assertion inside a lambda leaves the lambda only. The test goes on to the next
    // click, and the counts at the end then fail as well.
    ASSERT_NE(b, nullptr) << text;
    ASSERT_TRUE(corvadel::testing::clickWidget(*b));
    // Gives the click time to be delivered before the pointer moves on to the next button.
    pumpFor(150ms);
  };
  click(0, "New memo");
  click(0, "Sign in to sync");
  click(2, "Search Archive");
  click(2, "Search Trash");
  click(8, "Retry");
  // Waits for the last click of the series; the earlier ones had their pumping time inside
  // click().
  EXPECT_TRUE(pumpUntil([&] { return retry == 1; }));
  EXPECT_EQ(newMemo, 1);
  EXPECT_EQ(signIn, 1);
  EXPECT_EQ(archive, 1);
  EXPECT_EQ(trash, 1);
}

// The parameter picks the theme: true for the signature tokens, false for the soft ones.
class RowAndCardTest : public ::testing::TestWithParam<bool> {};

TEST_P(RowAndCardTest, CountsStatusesCapsSelectionTapsAndPaper) {
  Fonts fonts;
  const bool signature = GetParam();
  const theme::MemoTokens t = signature ? theme::memoTokensSignatureLight() : theme::memoTokensSoftLight();
  const std::string style = signature ? "signature" : "soft";
  // Line breaks: a label's own line cap would count each paragraph apart.
  ManagerMemo one = memoOf("one", "Plans", "Milk\nEggs\nBread\nCoffee beans\nApples\nSpinach\nRice\nOlive oil\nTea", theme::NoteColor::sky, MemoStatus::savedSynced, {"a.png"});
  one.pinned = true;
  one.reminderLabel = "Mar 5 \u00B7 9:05 AM";
  // The empty title matters here: this memo must show no title label and gets the larger line cap.
  // Its waiting status has to appear on the card as well as on the row.
  const ManagerMemo three = memoOf("three", "", kLongText, theme::NoteColor::peach, MemoStatus::waitingToSync,
                                   {"a.png", "b.pdf", "c.txt"});
  // Has no attachments, so no count may appear, and its title looks like markup in order to prove
  // that it is shown literally.
  const ManagerMemo none = memoOf("none", "<b>Bold</b> & co", "plain", theme::NoteColor::sage, MemoStatus::conflict);

  // Row i adds 1 to slot i and card i adds 10, so a slot tells which of the two was tapped: 1
  // means the row, 10 the card.
  int taps[3] = {};
  Gtk::Box root(Gtk::ORIENTATION_VERTICAL, 12);
  root.set_margin_start(24);
  root.set_margin_end(24);
  root.set_margin_top(24);
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto* cards = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  const ManagerMemo* memos[3] = {&one, &three, &none};
  for (int i = 0; i < 3; ++i) {
    auto* actions = Gtk::make_managed<Gtk::Button>();
    actions->set_name("actions-" + memos[i]->id);
    actions->set_relief(Gtk::RELIEF_NONE);
    actions->set_image_from_icon_name("view-more-symbolic", Gtk::ICON_SIZE_MENU);
    // Row 0 is selected here and card 1 below. Different memos are used so that a selection drawn
    // on the wrong view can't go unnoticed.
    rows->pack_start(*Gtk::make_managed<MemoListRow>(
                         t, 1.0, MemoListRowParams{*memos[i], i == 0, [&taps, i] { ++taps[i]; }, actions}),
                     Gtk::PACK_SHRINK);
    // The third card gets no actions button and the board width, which covers the null case and
    // the narrower card in one go.
    auto* cardActions = i == 2 ? nullptr : Gtk::make_managed<Gtk::Button>();
    if (cardActions) {
      cardActions->set_name("card-actions-" + memos[i]->id);
      cardActions->set_relief(Gtk::RELIEF_NONE);
      cardActions->set_image_from_icon_name("view-more-symbolic", Gtk::ICON_SIZE_MENU);
    }
    cards->pack_start(*Gtk::make_managed<MemoMiniCard>(
                          t, 1.0, MemoMiniCardParams{*memos[i], i == 1, [&taps, i] { taps[i] += 10; }, cardActions,
                                                     i == 2 ? kBoardCardWidth : kGridCardWidth}),
                      Gtk::PACK_SHRINK);
  }
  root.pack_start(*rows, Gtk::PACK_SHRINK);
  root.pack_start(*cards, Gtk::PACK_SHRINK);
  ShownView w(root, 900, 460, t.colors.surface);

  // One file needs the singular wording and three the plural, and a memo without files shows no
  // count at all.
  EXPECT_EQ(accessibleName(w.part("attachment-count-one")), "1 attached file");
  EXPECT_EQ(accessibleName(w.part("attachment-count-three")), "3 attached files");
  EXPECT_FALSE(w.has("attachment-count-none")) << "no clip without files";

  Gtk::Widget& rowOne = w.part("memo-row-one");
  Gtk::Widget& cardOne = w.part("memo-card-one");
  // Row and card use the same name for the status line, so each search is limited to one of them.
  auto* rowStatus = dynamic_cast<memo::MemoStatusLine*>(corvadel::testing::findMappedWidget(rowOne, "note-sync-one"));
  ASSERT_NE(rowStatus, nullptr) << "a synced memo's row shows its status";
  EXPECT_EQ(rowStatus->label().get_text(), "Saved \u00B7 synced");
  // A synced memo is the normal case, which the card leaves out to save room while the row still
  // states it.
  EXPECT_EQ(corvadel::testing::findMappedWidget(cardOne, "note-sync-one"), nullptr) << "but its card does not";
  EXPECT_NE(corvadel::testing::findMappedWidget(w.part("memo-row-three"), "note-sync-three"), nullptr);
  auto* cardStatus =
      dynamic_cast<memo::MemoStatusLine*>(corvadel::testing::findMappedWidget(w.part("memo-card-three"), "note-sync-three"));
  ASSERT_NE(cardStatus, nullptr) << "waiting to sync shows on the card too";
  EXPECT_EQ(cardStatus->label().get_text(), "Waiting to sync");

  // The title is shown only when it has letters; markup-looking text stays literal.
  EXPECT_FALSE(corvadel::testing::findMappedWidget(w.part("memo-row-three"), "memo-row-title"));
  auto* noneTitle = dynamic_cast<Gtk::Label*>(corvadel::testing::findMappedWidget(w.part("memo-row-none"), "memo-row-title"));
  ASSERT_NE(noneTitle, nullptr);
  EXPECT_EQ(noneTitle->get_text(), "<b>Bold</b> & co");
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(corvadel::testing::findMappedWidget(w.part("memo-row-one"), "memo-row-reminder"))
                ->get_text(),
            "Mar 5 \u00B7 9:05 AM");
  EXPECT_TRUE(corvadel::testing::findMappedWidget(rowOne, "memo-row-pinned"));
  EXPECT_TRUE(corvadel::testing::findMappedWidget(cardOne, "memo-card-pinned"));

  auto* capped = dynamic_cast<FittedText*>(corvadel::testing::findMappedWidget(cardOne, "memo-card-text"));
  auto* uncapped = dynamic_cast<FittedText*>(corvadel::testing::findMappedWidget(w.part("memo-card-three"), "memo-card-text"));
  ASSERT_TRUE(capped && uncapped);
  // The title takes up space on the card, so two fewer lines of text are allowed beneath it.
  EXPECT_EQ(capped->lineCap(), 6) << "under a title";
  EXPECT_EQ(uncapped->lineCap(), 8) << "without one";
  // Only whole lines show: no line is cut at the bottom of the text's area.
  for (FittedText* text : {capped, uncapped}) {
    // The logical extents cover the full height of the lines, while the ink covers just the drawn
    // glyphs. The logical height is therefore the one to hold against the allocated area: if it
    // fits, the last line is not cut.
    Pango::Rectangle ink, logical;
    text->get_layout()->get_pixel_extents(ink, logical);
    EXPECT_LE(text->get_lines(), text->lineCap());
    EXPECT_LE(logical.get_height(), text->get_allocated_height()) << text->get_text();
  }
  EXPECT_EQ(capped->get_ellipsize(), Pango::ELLIPSIZE_END);
  EXPECT_EQ(capped->get_line_wrap_mode(), Pango::WRAP_WORD_CHAR);
  // These are the outer sizes in pixels. The board card checked below is narrower, 168 against
  // 196, because it was built with kBoardCardWidth.
  EXPECT_EQ(cardOne.get_allocated_width(), 196);
  EXPECT_EQ(cardOne.get_allocated_height(), 132);
  EXPECT_EQ(w.part("memo-card-none").get_allocated_width(), 168);

  // Selection: the row's soft accent fill, the card's focus ring, and what tools read.
  EXPECT_TRUE(accessibleSelected(rowOne));
  EXPECT_FALSE(accessibleSelected(w.part("memo-row-three")));
  EXPECT_TRUE(accessibleSelected(w.part("memo-card-three")));
  EXPECT_FALSE(accessibleSelected(cardOne));
  EXPECT_EQ(rowOne.get_accessible()->get_role(), Atk::ROLE_LIST_ITEM);

  // Taken once, before any click, so hover or press effects of the later clicks can't show up in
  // the sampled pixels.
  auto image = w.capture(kFolder, "rows-and-cards-" + style);
  // Turns a point inside a widget into window coordinates first, because the captured image starts
  // at the window's corner and not at the widget's.
  auto sample = [&](Gtk::Widget& widget, int x, int y) {
    const auto p = corvadel::testing::windowPointOf(widget, x, y);
    return corvadel::testing::pixelAt(image, p.x, p.y);
  };
  auto rgb = [](const theme::Color& c) { return corvadel::testing::Rgb{c.red, c.green, c.blue}; };
  for (const ManagerMemo* m : memos) {
    Gtk::Widget& card = w.part("memo-card-" + m->id);
    // Five pixels in from the left edge at half height lies in the card's padding, where the paper
    // colour shows without text over it.
    const auto got = sample(card, 5, card.get_allocated_height() / 2);
    EXPECT_TRUE(corvadel::testing::near(got, rgb(t.swatch(m->color).paper), 2))
        << m->id << " padding shows " << corvadel::testing::describe(got);
  }
  // The selected row shows the soft accent over the surface; the others the raised fill.
  const auto selectedFill = sample(rowOne, rowOne.get_allocated_width() / 2, 3);
  // Computes what the translucent accent looks like once painted over the surface colour. Each
  // channel is accent * alpha + surface * (1 - alpha), with 0.5 added so that the cast to an
  // integer rounds. An accent of 100 at alpha 0.25 over 200 gives 25 + 150 + 0.5 = 175.5, stored
  // as 175.
  const theme::Color accentOnRaised = [&] {
    theme::Color a = t.colors.accentSoft;
    const theme::Color& under = t.colors.surface;
    return theme::Color{static_cast<std::uint8_t>(a.red * a.alpha + under.red * (1 - a.alpha) + 0.5),
                        static_cast<std::uint8_t>(a.green * a.alpha + under.green * (1 - a.alpha) + 0.5),
                        static_cast<std::uint8_t>(a.blue * a.alpha + under.blue * (1 - a.alpha) + 0.5)};
  }();
  EXPECT_TRUE(corvadel::testing::near(selectedFill, rgb(accentOnRaised), 3))
      << corvadel::testing::describe(selectedFill);
  Gtk::Widget& rowThree = w.part("memo-row-three");
  EXPECT_TRUE(corvadel::testing::near(sample(rowThree, rowThree.get_allocated_width() / 2, 3), rgb(t.colors.raised), 3));
  // The strip in the paper colour at the left edge.
  EXPECT_TRUE(corvadel::testing::near(sample(rowThree, 2, rowThree.get_allocated_height() / 2),
                                      rgb(t.swatch(theme::NoteColor::peach).paper), 3));

  // Clicks on the row and card run their taps; the actions button keeps its own.
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("memo-row-three")));
  // The tap runs when the event loop handles the click, so the counter is polled. A value of 1
  // shows that the row was hit and not the card.
  EXPECT_TRUE(pumpUntil([&] { return taps[1] == 1; }));
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("memo-card-none")));
  EXPECT_TRUE(pumpUntil([&] { return taps[2] == 10; }));
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("actions-one")));
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("card-actions-one")));
  // There is no event to wait for when nothing should happen, so a fixed time is given for a wrong
  // tap to arrive. Slot 0 would show one from either the row or the card.
  pumpFor(200ms);
  EXPECT_EQ(taps[0], 0) << "the actions buttons are not the row's or card's tap";
}

// The generator names the two runs by theme, so a failing test reads "soft" or "signature" instead
// of a bare index.
INSTANTIATE_TEST_SUITE_P(BothStyles, RowAndCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "signature" : "soft"; });

TEST(ManagerSearchFieldOnScreen, OneCharacterShowsClearAndClearingReportsEmptyOnce) {
  Fonts fonts;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  std::vector<std::string> changes;
  // The buffer is created outside and handed to the field, which lets the test read and set the
  // text without going through the entry.
  auto buffer = Gtk::EntryBuffer::create();
  ManagerSearchField field(t, 1.0, {buffer, [&](const std::string& s) { changes.push_back(s); }, "Search notes"});
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  box.set_margin_start(20);
  box.set_margin_end(20);
  box.set_margin_top(20);
  box.pack_start(field, Gtk::PACK_SHRINK);
  ShownView w(box, 420, 90, t.colors.surface);
  EXPECT_EQ(field.get_allocated_height(), 36);
  EXPECT_FALSE(w.has("manager-search-clear"));
  EXPECT_EQ(field.entry().get_placeholder_text(), "Search notes");
  w.capture(kFolder, "search-field-empty");

  ASSERT_TRUE(corvadel::testing::clickWidget(field.entry()));
  // The typed keys go to whatever has the focus, so typing before the entry has it would lose the
  // character.
  ASSERT_TRUE(pumpUntil([&] { return field.entry().has_focus(); }));
  corvadel::testing::xdotool("type --delay 40 P");
  ASSERT_TRUE(pumpUntil([&] { return w.has("manager-search-clear"); })) << "one character shows the clear button";
  // The clear button must be there after a single letter, which is why "P" is typed and checked
  // alone before "lans" completes the word.
  EXPECT_EQ(changes, std::vector<std::string>{"P"});
  corvadel::testing::xdotool("type --delay 40 lans");
  ASSERT_TRUE(pumpUntil([&] { return buffer->get_text() == "Plans"; }));
  EXPECT_EQ(w.part("manager-search-clear").get_tooltip_text(), "Clear search");
  w.capture(kFolder, "search-field-typed");

  // Drops the reports from typing, so that what follows belongs to the clear button.
  changes.clear();
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("manager-search-clear")));
  ASSERT_TRUE(pumpUntil([&] { return !changes.empty(); }));
  // The first report ended the wait above; this extra time lets a second one arrive, and it would
  // make the comparison with a single empty string fail.
  pumpFor(200ms);
  EXPECT_EQ(changes, std::vector<std::string>{""}) << "cleared once";
  EXPECT_EQ(buffer->get_text(), "");
  EXPECT_FALSE(w.has("manager-search-clear"));

  // The controller outlives the field: text set from outside (a shortcut) shows and reports too.
  changes.clear();
  buffer->set_text("#work");
  // Checked without pumping: the change must be reported during set_text() itself. The clear
  // button, by contrast, needs the event loop before it appears.
  EXPECT_EQ(changes, std::vector<std::string>{"#work"});
  EXPECT_TRUE(pumpUntil([&] { return w.has("manager-search-clear"); }));
}

TEST(ManagerBannerAndToastOnScreen, RetryingIsInsensitiveAndAToastWithoutUndoHasNone) {
  Fonts fonts;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  int retries = 0, undos = 0;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 12);
  // Both banners add to the same counter, so a press that gets through on the busy one would show
  // as a retry too many.
  auto* idle = Gtk::make_managed<ManagerOfflineBanner>(t, 1.0, ManagerOfflineBannerParams{[&] { ++retries; }, false});
  auto* busy = Gtk::make_managed<ManagerOfflineBanner>(t, 1.0, ManagerOfflineBannerParams{[&] { ++retries; }, true});
  // With a null undo callback the toast has to leave out its button rather than show one that does
  // nothing.
  auto* plain = Gtk::make_managed<ManagerUndoToast>(t, 1.0, ManagerUndoToastParams{"Note restored", nullptr});
  auto* undoable = Gtk::make_managed<ManagerUndoToast>(t, 1.0, ManagerUndoToastParams{"Moved to Trash", [&] { ++undos; }});
  idle->set_name("banner-idle");
  busy->set_name("banner-busy");
  plain->set_name("toast-plain");
  undoable->set_name("toast-undo");
  // The casts give both pointers one type, which the braced list needs, because its element type
  // can't be deduced from two different classes.
  for (Gtk::Widget* wdg : {static_cast<Gtk::Widget*>(idle), static_cast<Gtk::Widget*>(busy)}) box.pack_start(*wdg, Gtk::PACK_SHRINK);
  auto* toasts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  toasts->set_margin_start(40);
  toasts->set_margin_end(40);
  toasts->set_margin_top(10);
  toasts->pack_start(*plain, Gtk::PACK_SHRINK);
  toasts->pack_start(*undoable, Gtk::PACK_SHRINK);
  box.pack_start(*toasts, Gtk::PACK_SHRINK);
  ShownView w(box, 820, 300, t.colors.surface);

  auto* idleButton = dynamic_cast<Gtk::Button*>(corvadel::testing::findMappedWidget(*idle, "manager-offline-retry"));
  auto* busyButton = dynamic_cast<Gtk::Button*>(corvadel::testing::findMappedWidget(*busy, "manager-offline-retry"));
  ASSERT_TRUE(idleButton && busyButton);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(idleButton->get_child())->get_text(), "Retry");
  // The label changes together with the sensitivity, so the user can see why the button can't be
  // pressed.
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(busyButton->get_child())->get_text(), "Retrying\u2026");
  EXPECT_TRUE(idleButton->is_sensitive());
  EXPECT_FALSE(busyButton->is_sensitive());
  EXPECT_EQ(idle->get_accessible()->get_role(), Atk::ROLE_NOTIFICATION) << "a live region";
  EXPECT_EQ(w.textOf("manager-offline-message"),
            "You\u2019re offline. Changes are saved on this device and sync when you reconnect.");
  // The name given from outside must survive the banner's own set-up.
  EXPECT_EQ(idle->get_name(), "banner-idle");

  EXPECT_EQ(corvadel::testing::findMappedWidget(*plain, "manager-toast-undo"), nullptr);
  ASSERT_NE(corvadel::testing::findMappedWidget(*undoable, "manager-toast-undo"), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return plain->get_opacity() == 1.0; }, 2s)) << "the toast fades in";
  w.capture(kFolder, "banner-and-toasts");

  // The insensitive button is clicked first, while the count is still 0. Clicking it after the
  // idle one would make its check depend on the other result.
  ASSERT_TRUE(corvadel::testing::clickWidget(*busyButton));
  pumpFor(150ms);
  EXPECT_EQ(retries, 0) << "cannot be pressed while retrying";
  ASSERT_TRUE(corvadel::testing::clickWidget(*idleButton));
  EXPECT_TRUE(pumpUntil([&] { return retries == 1; }));
  ASSERT_TRUE(corvadel::testing::clickWidget(*corvadel::testing::findMappedWidget(*undoable, "manager-toast-undo")));
  EXPECT_TRUE(pumpUntil([&] { return undos == 1; }));
}

// A LineText measures itself on its own layout; it must show each text as a
// one-line label shows it, in the same place and height, ellipsized alike.
TEST(ManagerLineText, ShowsEveryTextAsAOneLineLabelDoes) {
  corvadel::testing::ensureGtk();
  theme::registerBundledFonts();
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  // Besides a plain title, the list has an empty text, texts too long for the width, breaks in the
  // middle and at the very start, and characters the main font may lack. With a break at the start
  // the first line is empty, which is easy to measure wrongly.
  const std::string texts[] = {
      "Plain title",
      "",
      "A title far too long for the width it is given, so that its end gives way to the ellipsis",
      "First line of a note\nsecond line\nthird",
      "\nstarts with a break",
      "A first line far too long for the width it is given, long before its break\nand the next",
      "Caf\u00E9 cr\u00E8me br\u00FBl\u00E9e",
      "Ends with an emoji far past the width it is given \U0001F600",
      "\u65E5\u672C\u8A9E\u306E\u30BF\u30A4\u30C8\u30EB",
  };
  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  // First the ordinary label, second the LineText with the same text.
  std::vector<std::pair<Gtk::Label*, Gtk::Label*>> pairs;
  for (const std::string& text : texts) {
    // As a card's title and a row's text sit: in a column whose width is set from outside, over a text below.
    for (int kind = 0; kind < 2; ++kind) {
      // The cap keeps the holder from growing past 176 pixels and the size request keeps it from
      // shrinking below, so both kinds get exactly the same width.
      auto* holder = Gtk::make_managed<WidthCapBox>(176);
      holder->set_size_request(176, -1);
      holder->set_halign(Gtk::ALIGN_START);
      auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      holder->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
      Gtk::Label* label = kind == 0 ? &makeLabel(text, t.type.heading, t.colors.text, 1.0)
                                    : &makeLineText(text, t.type.heading, t.colors.text, 1.0);
      // The ordinary label has to be limited to one line by hand; the LineText is compared as
      // makeLineText() returns it.
      if (kind == 0) oneLine(*label);
      column->pack_start(*label, Gtk::PACK_SHRINK);
      column->pack_start(makeLabel("below", t.type.bodySmall, t.colors.text, 1.0), Gtk::PACK_SHRINK);
      root->pack_start(*holder, Gtk::PACK_SHRINK);
      // Kind 0 opens the pair with an empty second place and kind 1 fills it, so the inner loop
      // has to run in this order.
      if (kind == 0) pairs.emplace_back(label, nullptr);
      if (kind == 1) pairs.back().second = label;
    }
  }
  ShownView w(*root, 400, 700, t.colors.surface);
  pumpFor(100ms);
  // One image serves all comparisons, so label and line are seen in the same frame.
  const auto shown = corvadel::testing::captureWindow(w.window);
  for (const auto& [label, line] : pairs) {
    const std::string what = label->get_text();
    int labelMin = 0, labelNatural = 0, lineMin = 0, lineNatural = 0;
    // GTK returns minimum and natural width together; only the minimum is compared, because the
    // holder fixes the width actually given.
    label->get_preferred_width(labelMin, labelNatural);
    line->get_preferred_width(lineMin, lineNatural);
    EXPECT_EQ(lineMin, labelMin) << what;
    EXPECT_EQ(line->get_allocated_width(), label->get_allocated_width()) << what;
    EXPECT_EQ(line->get_allocated_height(), label->get_allocated_height()) << what;
    EXPECT_EQ(line->get_layout()->is_ellipsized(), label->get_layout()->is_ellipsized()) << what;
    // The same pixels, a column apart.
    int lx = 0, ly = 0, nx = 0, ny = 0;
    // The two sit in different places in the window, so each needs its own origin there before
    // pixels at equal offsets can be compared.
    label->translate_coordinates(w.window, 0, 0, lx, ly);
    line->translate_coordinates(w.window, 0, 0, nx, ny);
    // Counts the mismatches and checks the sum once, which gives one failure per text instead of
    // one per pixel. The tolerance is 0, so even a slight shift of the glyphs is found.
    int differ = 0;
    for (int y = 0; y < label->get_allocated_height(); ++y) {
      for (int x = 0; x < label->get_allocated_width(); ++x) {
        differ += !corvadel::testing::near(corvadel::testing::pixelAt(shown, lx + x, ly + y),
                                           corvadel::testing::pixelAt(shown, nx + x, ny + y), 0);
      }
    }
    EXPECT_EQ(differ, 0) << what;
  }
}

// A line and a card's text keep what they measured only while their style
// stays: a larger text size is measured again, as a label measures it.
TEST(ManagerLineText, ALineRestyledToALargerSizeIsMeasuredAgain) {
  corvadel::testing::ensureGtk();
  theme::registerBundledFonts();
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  // A label with the same text and style is kept beside the line as the measure of what is right,
  // before and after the change.
  LineText& line = makeLineText("Groceries", t.type.heading, t.colors.text, 1.0);
  Gtk::Label& label = makeLabel("Groceries", t.type.heading, t.colors.text, 1.0);
  oneLine(label);
  root->pack_start(line, Gtk::PACK_SHRINK);
  root->pack_start(label, Gtk::PACK_SHRINK);
  ShownView w(*root, 400, 300, t.colors.surface);
  pumpFor(50ms);
  // Checks that line and label agree on minimum height and width, then returns the line's height,
  // so each call is a comparison as well as a measurement.
  auto heights = [&] {
    int lineMin = 0, lineNatural = 0, labelMin = 0, labelNatural = 0;
    line.get_preferred_height(lineMin, lineNatural);
    label.get_preferred_height(labelMin, labelNatural);
    int lineWidth = 0, labelWidth = 0, unused = 0;
    line.get_preferred_width(lineWidth, unused);
    label.get_preferred_width(labelWidth, unused);
    EXPECT_EQ(lineMin, labelMin);
    EXPECT_EQ(lineWidth, labelWidth);
    return lineMin;
  };
  // Measuring before the change matters: it gives the line a result to remember, which the
  // restyling must then replace.
  const int before = heights();
  // Raises the scale from 1.0 to 1.6 for both widgets, so they should still agree with each other
  // afterwards.
  for (Gtk::Label* l : {static_cast<Gtk::Label*>(&line), &label}) memo::styleLabel(*l, t.type.heading, t.colors.text, 1.6);
  pumpFor(50ms);
  // Agreement alone would also hold if neither widget had changed, so the height must have grown
  // as well.
  EXPECT_GT(heights(), before);
}

}  // namespace
}  // namespace corvadel::manager
