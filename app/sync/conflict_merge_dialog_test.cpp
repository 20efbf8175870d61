/*
 * Tests the merge dialog as a user meets it: a real window over a test window, driven by pointer
 * and keys on X11 with a window manager. The fixture owns the plan and the answer; open() starts
 * the dialog in a coroutine and waits for it to have focus, and the coroutine stores the answer on
 * the fixture. Tests find controls by widget name, then compare what is on screen with what was
 * written into the plan. Each dialog has to be answered before the next is opened, since the
 * fixture tracks one at a time.
 */
#include "app/sync/conflict_merge_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "app/theme/memo_app_theme.h"
#include "app/theme/theme_css.h"
#include "platform/glib_executor.h"
#include "testing/gtk/view_window.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::app {
namespace {

using namespace std::chrono_literals;
using testing::labelTextOf;
using testing::pumpUntil;

// Base directory for the pictures; shoot() writes into "screenshots" below it.
const std::string kScreens = corvadel::testing::buildTree().string();
// The theme's rules apply only inside toplevels carrying this class, so the
// dialog shows the theme's colours only when it takes its parent's appearance.
const char* const kLook = "corvadel-look-merge-test";

NoteBlock paragraph(const std::string& id, const std::string& text) {
  return text.empty() ? NoteBlock(id, NoteBlockKind::paragraph)
                      : NoteBlock(id, NoteBlockKind::paragraph, {NoteRun(text)});
}

// "id=text" per block; an empty text gives a paragraph without runs.
NoteDocument document(const std::vector<std::pair<std::string, std::string>>& blocks) {
  std::vector<NoteBlock> out;
  for (const auto& [id, text] : blocks) out.push_back(paragraph(id, text));
  return NoteDocument(std::move(out));
}

// Puts id and text in one string, such as "s=Shared line", so a single comparison covers the
// order, the ids and the texts.
std::vector<std::string> textsOf(const NoteDocument& merged) {
  std::vector<std::string> out;
  for (const NoteBlock& block : merged.blocks()) out.push_back(block.id() + "=" + block.plainText());
  return out;
}

// Holds everything the running dialog refers to, so a test must not end while its coroutine is
// still suspended; TearDown sees to that.
class ConflictMergeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the dialog opens, because the dialog copies its parent's look classes once, on
    // construction.
    screen.window().get_style_context()->add_class(kLook);
    // The filler serves as the dialog's `parent`, so it has to be on screen: its unmapping would
    // answer the dialog with false.
    screen.hold(filler);
    ASSERT_TRUE(screen.showAndWait());
  }
  void TearDown() override {
    // A dialog still open belongs to a failed check; once answered it is gone.
    if (dialog && !answer) dialog->response(Gtk::RESPONSE_CANCEL);
    // Gives the coroutine time to finish before the plan and executor it uses are destroyed.
    pumpUntil([&] { return answer.has_value(); }, 2s);
  }

  // Static with the fixture as a parameter, so the coroutine frame keeps its own copy of the
  // pointer while it is suspended.
  static Task<void> ask(ConflictMergeDialogTest* self) {
    self->answer = co_await showConflictMergeDialog(self->executor, &self->filler, self->plan);
  }

  // Opens the dialog over the test window and waits until the window manager
  // has it up and focused.
  void open(ConflictMergePlan built) {
    // The plan is moved into the fixture first, because the dialog writes into it by reference and
    // a caller's temporary would be gone too early.
    plan = std::move(built);
    // In a loop the previous answer would otherwise satisfy answered() at once.
    answer.reset();
    spawn(executor, ask(this));
    dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      auto windows = testing::visibleWindowsNamed("merge-dialog");
      dialog = windows.empty() ? nullptr : dynamic_cast<Gtk::Dialog*>(windows.back());
      return dialog && dialog->get_mapped();
    }, 10s));
    // The window manager gets two seconds to focus the dialog by itself; after that the test asks
    // for focus, since key presses need the active window.
    if (!pumpUntil([&] { return testing::activeWindow() == testing::xidOf(*dialog); }, 2s)) {
      dialog->present();
      ASSERT_TRUE(pumpUntil([&] { return testing::activeWindow() == testing::xidOf(*dialog); }, 10s));
    }
  }

  Gtk::Widget* named(const std::string& name) { return testing::widgetNamed(*dialog, name); }
  // True only for a widget that exists and is visible, so it also serves to check that something
  // is absent.
  bool present(const std::string& name) {
    Gtk::Widget* widget = named(name);
    return widget && testing::shownOnScreen(*widget);
  }
  // Also false when there is no such toggle, so pair a negative check with one that proves the
  // control exists.
  bool active(const std::string& name) {
    auto* toggle = dynamic_cast<Gtk::ToggleButton*>(named(name));
    return toggle && toggle->get_active();
  }
  bool saveSensitive() { return named("merge-save") && named("merge-save")->is_sensitive(); }
  // Clicks the named control with the pointer and lets the content be rebuilt.
  void click(const std::string& name) {
    Gtk::Widget* widget = named(name);
    ASSERT_NE(widget, nullptr) << name;
    auto* toggle = dynamic_cast<Gtk::ToggleButton*>(widget);
    // The click has to change the state: clicking a radio button that is already selected leaves
    // it as it was, and the wait below would fail.
    const bool before = toggle && toggle->get_active();
    scrollTo(*widget);
    testing::clickWithPointer(*widget);
    if (toggle) {
      // active() looks the control up by name on every try, because the rebuild deletes the
      // clicked widget and `widget` may no longer be valid.
      ASSERT_TRUE(pumpUntil([&] { return active(name) != before; })) << name;
    }
    // The rebuild runs from an idle callback after the toggle.
    testing::pumpFor(100ms);
  }
  // Scrolls the content as a user would until the widget is in view.
  void scrollTo(Gtk::Widget& widget) {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(widget.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    // The dialog's own buttons sit outside the scrolled content and need no scrolling.
    if (!scroller) return;
    Gtk::Widget* content = scroller->get_child();
    int x = 0;
    int y = 0;
    widget.translate_coordinates(*content, 0, 0, x, y);
    auto adjustment = scroller->get_vadjustment();
    if (y < adjustment->get_value() ||
        y + widget.get_allocated_height() > adjustment->get_value() + adjustment->get_page_size()) {
      adjustment->set_value(y);
      // Lets the new position be laid out and drawn before the pointer is aimed at the widget.
      testing::pumpFor(100ms);
    }
  }
  void shoot(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(kScreens) / "screenshots" / (name + ".png");
    EXPECT_TRUE(testing::saveScreenPng(*dialog, path)) << name;
  }
  // Waits for the answer and then for the window to vanish, so that the next open() cannot pick up
  // the old dialog.
  bool answered(bool expected) {
    return pumpUntil([&] { return answer.has_value(); }) && *answer == expected &&
           pumpUntil([] { return testing::visibleWindowsNamed("merge-dialog").empty(); });
  }

  // Declared first because members are initialised in order and the label and window below need
  // GTK running. The comma expression calls ensureGtk() and yields true.
  bool gtkReady = (testing::ensureGtk(), true);
  platform::GlibExecutor executor;
  theme::MemoTheme theme = theme::MemoAppTheme::softLight();
  // The dialog edits this object directly, so tests read the choices from here, also after a
  // negative answer.
  ConflictMergePlan plan;
  std::optional<bool> answer;
  // Not owned: the dialog belongs to the coroutine and is gone after the answer, so it must not be
  // used from then on.
  Gtk::Dialog* dialog = nullptr;
  Gtk::Label filler{"The memo behind the dialog"};
  // Declared last: it needs `theme` to build its CSS, and it is destroyed before the filler it
  // holds.
  testing::ViewWindow screen{800, 600, theme::themeCss(theme, 1.0, kLook)};
};

// Covers the parts of the dialog that depend only on the plan, before anything is clicked.
TEST_F(ConflictMergeDialogTest, CountLineTitleSectionAndShownTexts) {
  struct Case {
    const char* name;
    ConflictMergePlan plan;
    std::string count;
    std::vector<std::string> cards;  // block ids with a card
    bool title;
  };
  // The cases have zero, one and two identical paragraphs, one for each wording of the count line.
  // Only the second has differing titles, one of them empty, which brings up the title section and
  // "Untitled".
  const std::vector<Case> cases = {
      {"nothing identical",
       ConflictMergePlan::build(document({{"a", "here"}}), "Plans", document({{"a", "there"}}), "Plans"),
       "Choose a version for each paragraph.", {"a"}, false},
      {"one identical",
       ConflictMergePlan::build(document({{"s", "same"}, {"a", "here"}}), "", document({{"s", "same"}, {"a", "there"}}),
                                "Plans"),
       "1 matching paragraph will be kept. Choose a version for the rest.", {"a"}, true},
      {"two identical, nothing to choose",
       ConflictMergePlan::build(document({{"s", "same"}, {"t", "too"}}), "Plans",
                                document({{"s", "same"}, {"t", "too"}}), "Plans"),
       "2 matching paragraphs will be kept. Choose a version for the rest.", {}, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    open(each.plan);
    EXPECT_EQ(labelTextOf(*dialog, "merge-count"), each.count);
    EXPECT_EQ(dialog->get_title(), "Merge paragraphs");
    // Goes through the ids of all cases, so a card that should not be there is noticed too.
    for (const char* id : {"s", "t", "a"}) {
      const bool card = std::find(each.cards.begin(), each.cards.end(), id) != each.cards.end();
      EXPECT_EQ(present(std::string("merge-row-") + id), card) << id;
    }
    EXPECT_EQ(present("merge-title-local"), each.title);
    EXPECT_EQ(present("merge-title-server"), each.title);
    // The section's heading has no widget name and is therefore looked for by its text.
    const std::vector<std::string> texts = testing::shownLabelTexts(*dialog);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Title") != texts.end(), each.title);
    EXPECT_FALSE(present("merge-error"));
    EXPECT_TRUE(saveSensitive());
    if (each.title) {
      EXPECT_EQ(testing::shownLabelTexts(*named("merge-title-local")),
                (std::vector<std::string>{"Untitled", "This device"}));
      EXPECT_EQ(testing::shownLabelTexts(*named("merge-title-server")),
                (std::vector<std::string>{"Plans", "Other device"}));
      // Where the sides differ, the other device's version is selected at first, for the title as
      // for the paragraph below.
      EXPECT_FALSE(active("merge-title-local"));
      EXPECT_TRUE(active("merge-title-server"));
      EXPECT_EQ(testing::shownLabelTexts(*named("merge-a-local")),
                (std::vector<std::string>{"here", "This device"}));
      EXPECT_EQ(testing::shownLabelTexts(*named("merge-a-server")),
                (std::vector<std::string>{"there", "Other device"}));
      EXPECT_TRUE(active("merge-a-server"));
    }
    // Closes this case's dialog before the next one opens.
    dialog->response(Gtk::RESPONSE_CANCEL);
    EXPECT_TRUE(answered(false));
  }
}

TEST_F(ConflictMergeDialogTest, KeepingNothingShowsTheFailureInTheErrorColourAndBlocksSaving) {
  // A plan with one paragraph only the first version has and nothing shared.
  ConflictMergePlan lone;
  // Equal titles keep the title section out, so the paragraph's check button is the only choice.
  lone.localTitle = lone.serverTitle = "Plans";
  ParagraphChoice only;
  only.id = "x";
  only.origin = ParagraphOrigin::localOnly;
  only.local = paragraph("x", "Only here");
  lone.choices.push_back(only);
  open(lone);
  EXPECT_EQ(testing::shownLabelTexts(*named("merge-x-keep")),
            (std::vector<std::string>{"Only here", "Added on this device \u00B7 keep"}));
  // `keep` was not set above, so this also checks that a one-sided paragraph is kept by default.
  EXPECT_TRUE(active("merge-x-keep"));
  EXPECT_TRUE(saveSensitive());

  // Dropping the only paragraph leaves nothing to merge: the plan throws, the message appears and
  // saving is disabled.
  click("merge-x-keep");
  EXPECT_FALSE(plan.choices.at(0).keep);
  ASSERT_TRUE(present("merge-error"));
  EXPECT_EQ(labelTextOf(*dialog, "merge-error"), "Keep at least one paragraph");
  // Gdk gives channels from 0 to 1 and the theme from 0 to 255, hence the factor; half a step of
  // tolerance absorbs rounding.
  const Gdk::RGBA colour = named("merge-error")->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
  const theme::Color& error = theme::MemoTokensX::memo(theme).status.error;
  EXPECT_NEAR(colour.get_red() * 255, error.red, 0.5);
  EXPECT_NEAR(colour.get_green() * 255, error.green, 0.5);
  EXPECT_NEAR(colour.get_blue() * 255, error.blue, 0.5);
  EXPECT_FALSE(saveSensitive());
  shoot("merge_dialog_keep_nothing");

  // Choosing again must remove the message and allow saving, which shows that each rebuild checks
  // the plan afresh.
  click("merge-x-keep");
  EXPECT_TRUE(plan.choices.at(0).keep);
  EXPECT_FALSE(present("merge-error"));
  EXPECT_TRUE(saveSensitive());
}

// One paragraph of each kind: "s" is the same on both sides, "a" and "e" differ, "x" is only on
// this device and "y" only on the other. The titles differ too.
ConflictMergePlan mixedPlan() {
  return ConflictMergePlan::build(
      document({{"s", "Shared line"}, {"a", "Milk and eggs"}, {"e", ""}, {"x", "Call the plumber"}}), "Shopping",
      document({{"s", "Shared line"}, {"a", "Milk, eggs and bread"}, {"e", "Filled elsewhere"}, {"y", "Buy stamps"}}),
      "Groceries");
}

TEST_F(ConflictMergeDialogTest, SaveMergeAnswersTrueWithTheChoicesInThePlan) {
  open(mixedPlan());
  // "e" is empty on this device, so its option shows the placeholder.
  EXPECT_EQ(testing::shownLabelTexts(*named("merge-e-local")), (std::vector<std::string>{"(empty)", "This device"}));
  EXPECT_EQ(testing::shownLabelTexts(*named("merge-y-keep")),
            (std::vector<std::string>{"Buy stamps", "Added on the other device \u00B7 keep"}));
  shoot("merge_dialog_as_opened");

  // Switches "a" and the title to this device and drops "y"; "e" and "x" keep their defaults.
  click("merge-a-local");
  click("merge-title-local");
  click("merge-y-keep");
  // These buttons were recreated since the clicks, so their state comes from the plan.
  EXPECT_TRUE(active("merge-a-local"));
  EXPECT_FALSE(active("merge-a-server"));
  EXPECT_TRUE(active("merge-title-local"));
  EXPECT_FALSE(active("merge-y-keep"));
  EXPECT_TRUE(active("merge-x-keep"));
  shoot("merge_dialog_chosen");

  testing::clickWithPointer(*named("merge-save"));
  ASSERT_TRUE(answered(true));
  EXPECT_TRUE(plan.useLocalTitle);
  // "a" has this device's text, "e" the other's, "x" is kept and "y" is missing, exactly as chosen
  // above.
  EXPECT_EQ(textsOf(plan.document()),
            (std::vector<std::string>{"s=Shared line", "a=Milk and eggs", "e=Filled elsewhere", "x=Call the plumber"}));
}

TEST_F(ConflictMergeDialogTest, EveryOtherWayOfClosingAnswersFalseAndKeepsTheChoices) {
  struct Case {
    const char* name;
    std::function<void(Gtk::Dialog&)> close;
  };
  // Escape and closing the window reach the dialog as a delete event, the button as a cancel
  // response; all three have to answer false.
  const std::vector<Case> cases = {
      {"Cancel", [](Gtk::Dialog& d) { testing::clickWithPointer(*testing::widgetNamed(d, "merge-cancel")); }},
      {"Escape", [](Gtk::Dialog& d) { EXPECT_TRUE(testing::pressKeysIn(d, "Escape")); }},
      {"window closed", [](Gtk::Dialog& d) { d.close(); }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // A new plan each time, so the choices of the previous case cannot make this one pass.
    open(mixedPlan());
    click("merge-a-local");
    click("merge-x-keep");
    each.close(*dialog);
    ASSERT_TRUE(answered(false));
    // In the plan's order "s" is at 0, "a" at 1, "e" at 2 and "x" at 3.
    EXPECT_TRUE(plan.choices.at(1).useLocal);
    EXPECT_FALSE(plan.choices.at(3).keep);
  }
}

TEST_F(ConflictMergeDialogTest, SizeFollowsTheParentWindowAndTheContentScrolls) {
  std::vector<std::pair<std::string, std::string>> mine, theirs;
  // Every paragraph differs and gets a card, and 24 cards are far taller than either dialog.
  for (int i = 0; i < 24; ++i) {
    mine.emplace_back("p" + std::to_string(i), "Mine " + std::to_string(i));
    theirs.emplace_back("p" + std::to_string(i), "Theirs " + std::to_string(i));
  }
  struct Case {
    int width, height, dialogWidth, dialogHeight;
  };
  // One parent on each side of the 640 limit: 800x600 gives 560 by 600 * 0.55 = 330, and 600x500
  // gives 600 - 80 = 520 by 500 * 0.55 = 275.
  for (const Case& each : {Case{800, 600, 560, 330}, Case{600, 500, 520, 275}}) {
    SCOPED_TRACE(std::to_string(each.width) + "x" + std::to_string(each.height));
    screen.window().resize(each.width, each.height);
    // The dialog reads its parent's size once, while being built, so the resize has to be complete
    // before it opens.
    ASSERT_TRUE(pumpUntil([&] {
      return screen.window().get_allocated_width() == each.width &&
             screen.window().get_allocated_height() == each.height;
    }));
    open(ConflictMergePlan::build(document(mine), "T", document(theirs), "T"));
    ASSERT_TRUE(pumpUntil([&] {
      return dialog->get_allocated_width() == each.dialogWidth && dialog->get_allocated_height() == each.dialogHeight;
    })) << dialog->get_allocated_width() << "x" << dialog->get_allocated_height();
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(named("merge-row-p0")->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    ASSERT_NE(scroller, nullptr);
    auto adjustment = scroller->get_vadjustment();
    // An upper bound beyond the page size means that the content overflows and can be scrolled.
    EXPECT_GT(adjustment->get_upper(), adjustment->get_page_size());
    shoot("merge_dialog_" + std::to_string(each.width) + "x" + std::to_string(each.height));
    dialog->response(Gtk::RESPONSE_CANCEL);
    ASSERT_TRUE(answered(false));
  }
}

}  // namespace
}  // namespace corvadel::app
