/*
 * Shows real HighlightedText and PreviewPane widgets in a test window and checks what a user would
 * see and click. Marks are read back from the label's Pango attributes as byte ranges, while
 * controls are found by their widget names, so renaming a widget in the pane breaks these tests.
 * The pane's callbacks append to one shared list, which proves both that a click arrived and in
 * what order. Two of the tests also capture pictures of the pane, and one does so for the
 * highlighted labels.
 */
#include "app/manager/manager_preview_pane.h"

#include <gtest/gtest.h>

#include "app/manager/highlighted_text.h"
#include "app/theme/bundled_fonts.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::findMappedWidget;
using corvadel::testing::pumpUntil;

// Starts GTK before the fonts are registered. It has to be built before any widget, which is why
// it comes first in the test and in the fixture.
struct Fonts {
  Fonts() {
    corvadel::testing::ensureGtk();
    theme::registerBundledFonts();
  }
};

// The marked byte ranges of a label's attributes: where the bold weight lies.
std::vector<std::pair<unsigned, unsigned>> boldRanges(Gtk::Label& label) {
  std::vector<std::pair<unsigned, unsigned>> out;
  // The list belongs to the layout and is not freed here, unlike the iterator. A label without
  // attributes gives a null list and so no ranges.
  PangoAttrList* list = pango_layout_get_attributes(label.get_layout()->gobj());
  if (!list) return out;
  PangoAttrIterator* it = pango_attr_list_get_iterator(list);
  do {
    if (PangoAttribute* a = pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT)) {
      // Only the exact bold weight counts, so a heading set in another heavy weight is not taken
      // for a mark. The range is the attribute's own, in UTF-8 bytes with the end exclusive.
      if (reinterpret_cast<PangoAttrInt*>(a)->value == PANGO_WEIGHT_BOLD) out.emplace_back(a->start_index, a->end_index);
    }
  } while (pango_attr_iterator_next(it));
  pango_attr_iterator_destroy(it);
  return out;
}

TEST(HighlightedTextOnScreen, MarksSitOnTheHitsAndTextStaysLiteral) {
  Fonts fonts;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  struct Case {
    std::string text;
    std::string query;
    std::vector<std::pair<unsigned, unsigned>> bold;
  };
  const std::vector<Case> cases = {
      {"Baaad", "aa", {{1, 3}}},
      {"My note and Notes", "NOTE", {{3, 7}, {12, 16}}},
      {"My note", "   ", {}},
      {"<b>&amp; stays", "&", {{3, 4}}},
      {"\u0130stanbul note", "note", {{10, 14}}},
  };
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 8);
  box.set_margin_start(16);
  box.set_margin_top(16);
  std::vector<HighlightedText*> views;
  for (const Case& c : cases) {
    auto* view = Gtk::make_managed<HighlightedText>(c.text, c.query, t.type.body.withColor(t.colors.text), t, 1.0);
    views.push_back(view);
    box.pack_start(*view, Gtk::PACK_SHRINK);
  }
  corvadel::testing::ShownView w(box, 420, 220, t.colors.surface);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(views[i]->get_text(), cases[i].text) << "shown literally";
    EXPECT_FALSE(views[i]->get_use_markup());
    auto bold = boldRanges(*views[i]);
    // The whole text's own weight is not bold, so only marks are listed.
    EXPECT_EQ(bold, cases[i].bold) << cases[i].text;
  }
  // Index 2 is the case with the query of three spaces; keep the two in step when adding cases.
  EXPECT_EQ(views[2]->runs().size(), 1u) << "a blank query is one plain run";
  w.capture(corvadel::testing::artefactFolder("manager-views"), "highlighted-text");
}

// Each test changes `memo` first and then calls params(), which copies it; a change made after
// that does not reach the pane.
struct PreviewOnScreen : ::testing::Test {
  Fonts fonts;
  theme::MemoTokens t = theme::memoTokensSoftLight();
  ManagerMemo memo;
  std::vector<std::string> calls;
  PreviewOnScreen() {
    memo.id = "n1";
    memo.title = "Trip plans";
    // "plans" occurs twice here, once capitalised, and "plane" is a near miss that must stay
    // unmarked. The "<b>" is there as literal text, not as markup.
    memo.text = "Book the plane, pack the plans folder and call Plans & Co. <b>not bold</b>";
    memo.color = theme::NoteColor::lilac;
    memo.attachments = {"plans.pdf", "map.png"};
    memo.reminderLabel = "Mar 5 \u00B7 9:05 AM";
  }
  // Gives the actions of one section: only restore in the trash; open, trash and label editing
  // elsewhere. Hiding and tag taps are given in both.
  PreviewPaneParams params(bool trashSection) {
    PreviewPaneParams p;
    p.memo = memo;
    p.query = "plans";
    // The inner lambda copies `what`, since the callbacks run long after `log` and its argument
    // are gone.
    auto log = [this](std::string what) { return [this, what] { calls.push_back(what); }; };
    p.hide = log("hide");
    if (trashSection) {
      p.restore = log("restore");
    } else {
      p.open = log("open");
      p.trash = log("trash");
      p.editLabels = log("edit");
    }
    p.tagTap = [this](const std::string& tag) { calls.push_back("tag:" + tag); };
    return p;
  }
};

TEST_F(PreviewOnScreen, ActiveSectionLabelsButtonsAndTagTaps) {
  memo.board = "Travel";
  memo.tags = {"work", "summer"};
  // The pane is a local, not a managed widget, and is declared before the box and the window, so
  // it is destroyed after both.
  PreviewPane pane(t, 1.0, params(false));
  pane.set_size_request(340, 520);
  Gtk::Box box;
  box.set_margin_start(20);
  box.set_margin_top(20);
  box.pack_start(pane, Gtk::PACK_SHRINK);
  corvadel::testing::ShownView w(box, 380, 560, t.colors.surface);
  EXPECT_EQ(w.textOf("manager-preview-title"), "Trip plans");
  // "Trip " takes bytes 0 to 4, so the hit on "plans" runs from 5 to 10.
  EXPECT_EQ(boldRanges(static_cast<Gtk::Label&>(w.part("manager-preview-title"))),
            (std::vector<std::pair<unsigned, unsigned>>{{5, 10}}));
  EXPECT_EQ(boldRanges(static_cast<Gtk::Label&>(w.part("manager-preview-text"))).size(), 2u);
  EXPECT_EQ(w.textOf("manager-preview-reminder"), "Mar 5 \u00B7 9:05 AM");
  EXPECT_TRUE(w.has("manager-preview-labels"));
  EXPECT_TRUE(w.has("manager-preview-board"));
  EXPECT_EQ(w.textOf("manager-preview-edit-labels"), "Edit");
  EXPECT_EQ(w.textOf("manager-preview-tag-work"), "#work");
  EXPECT_TRUE(w.has("manager-preview-open"));
  EXPECT_TRUE(w.has("manager-preview-trash"));
  EXPECT_FALSE(w.has("manager-preview-restore"));
  EXPECT_TRUE(w.has("manager-preview-file-1"));
  EXPECT_EQ(w.part("manager-preview-hide").get_tooltip_text(), "Hide preview (Space)");
  EXPECT_EQ(w.part("manager-preview-trash").get_tooltip_text(), "Move to Trash (Del)");
  auto image = w.capture(corvadel::testing::artefactFolder("manager-views"), "preview-active");
  // Six pixels in lies between the 1 pixel border and the column's 12 pixel margin, and half the
  // height is clear of the rounded corners, so the sample meets bare paper.
  const auto inside = corvadel::testing::windowPointOf(pane, 6, pane.get_allocated_height() / 2);
  const theme::Color& paper = t.swatch(theme::NoteColor::lilac).paper;
  EXPECT_TRUE(corvadel::testing::near(corvadel::testing::pixelAt(image, inside.x, inside.y),
                                      {paper.red, paper.green, paper.blue}, 2));

  // The callbacks only log, so even "trash" and "hide" leave the pane standing and one pane can
  // take all five clicks. The expected list below follows this order.
  for (const char* name : {"manager-preview-tag-summer", "manager-preview-edit-labels", "manager-preview-open",
                           "manager-preview-trash", "manager-preview-hide"}) {
    ASSERT_TRUE(corvadel::testing::clickWidget(w.part(name))) << name;
    corvadel::testing::pumpFor(150ms);
  }
  EXPECT_TRUE(pumpUntil([&] { return calls.size() == 5; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"tag:summer", "edit", "open", "trash", "hide"}));
}

TEST_F(PreviewOnScreen, TrashOffersOnlyRestoreAndAnUntitledMemoSaysSo) {
  // A title of spaces alone has to count as none.
  memo.title = "  ";
  memo.reminderLabel.reset();
  PreviewPane pane(t, 1.0, params(true));
  pane.set_size_request(340, 420);
  Gtk::Box box;
  box.set_margin_start(20);
  box.set_margin_top(20);
  box.pack_start(pane, Gtk::PACK_SHRINK);
  corvadel::testing::ShownView w(box, 380, 460, t.colors.surface);
  EXPECT_EQ(w.textOf("manager-preview-title"), "Untitled memo");
  EXPECT_FALSE(w.has("manager-preview-open"));
  EXPECT_FALSE(w.has("manager-preview-trash"));
  EXPECT_FALSE(w.has("manager-preview-edit-labels"));
  EXPECT_FALSE(w.has("manager-preview-labels")) << "no board, no tags, no label editing";
  EXPECT_FALSE(w.has("manager-preview-reminder"));
  Gtk::Widget& restore = w.part("manager-preview-restore");
  // Checks the empty box that fills the place of the Open button; without it the lone button would
  // sit at the left.
  EXPECT_GT(corvadel::testing::windowPointOf(restore).x, corvadel::testing::windowPointOf(pane).x + 250)
      << "stands alone at the right";
  w.capture(corvadel::testing::artefactFolder("manager-views"), "preview-trash");
  ASSERT_TRUE(corvadel::testing::clickWidget(restore));
  EXPECT_TRUE(pumpUntil([&] { return calls == std::vector<std::string>{"restore"}; }));
}

TEST_F(PreviewOnScreen, LabelEditingReadsAddWithoutLabelsAndEditWithABoard) {
  // A new pane for each pass, because its labels are laid out only in the constructor. The memo
  // has no tags here, so the board alone decides between the two wordings.
  for (bool withBoard : {false, true}) {
    memo.board = withBoard ? std::optional<std::string>("Travel") : std::nullopt;
    PreviewPane pane(t, 1.0, params(false));
    pane.set_size_request(340, 300);
    corvadel::testing::ShownView w(pane, 340, 300, t.colors.surface);
    EXPECT_EQ(w.textOf("manager-preview-edit-labels"), withBoard ? "Edit" : "Add board or tags");
    EXPECT_EQ(w.has("manager-preview-board"), withBoard);
  }
}

}  // namespace
}  // namespace corvadel::manager
