/*
 * Checks the rules behind the board and tag dialogs as plain functions, then runs the dialogs
 * themselves on the GLib loop. A small runner starts a dialog's coroutine and records its answer,
 * while the test waits for the window to gain focus, types real keys into it and presses its
 * buttons. Each dialog test then pumps the loop until the runner reports completion and compares
 * the answer.
 */
#include "app/manager/board_tags_dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/manager/manager_screen_state.h"
#include "app/manager/manager_text.h"
#include "app/theme/bundled_fonts.h"
#include "core/document/note_labels.h"
#include "core/support/utf16.h"
#include "platform/glib_executor.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
using ::testing::ElementsAre;
using Kind = BoardChoice::Kind;

const auto kFolder = corvadel::testing::artefactFolder("note-actions");

TEST(BoardTagsRules, BoardListChoicesAndTagsText) {
  // The second "beta" is dropped, but "Alpha" and "alpha" are different names and both stay, next
  // to each other.
  const std::vector<std::string> listed = labelsDialogBoards({"beta", "Alpha", "alpha", "beta"}, std::nullopt);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(managerLowercase(listed[0]), "alpha");
  EXPECT_EQ(managerLowercase(listed[1]), "alpha");
  EXPECT_EQ(listed[2], "beta");
  EXPECT_THAT(labelsDialogBoards({"Work"}, "Home"), ElementsAre("Home", "Work"));
  EXPECT_THAT(labelsDialogBoards({"Work"}, "Work"), ElementsAre("Work"));

  EXPECT_EQ(chosenBoard({Kind::none, {}}, "ignored"), std::nullopt);
  // A listed name keeps its outer and double blanks, while the same kind of blanks in a new name
  // are trimmed and collapsed.
  EXPECT_EQ(chosenBoard({Kind::board, "  Odd  name "}, ""), "  Odd  name ");
  EXPECT_EQ(chosenBoard({Kind::newBoard, {}}, "  Q3   plans  "), "Q3 plans");
  EXPECT_EQ(chosenBoard({Kind::newBoard, {}}, " \t "), std::nullopt);
  EXPECT_FALSE(labelsSaveEnabled({Kind::newBoard, {}}, "   "));
  EXPECT_TRUE(labelsSaveEnabled({Kind::newBoard, {}}, " x "));
  EXPECT_TRUE(labelsSaveEnabled({Kind::none, {}}, ""));
  EXPECT_EQ(tagsFieldText({"deep-work", "ideas"}), "#deep-work, #ideas");
  EXPECT_EQ(tagsFieldText({}), "");
}

// A dialog started on the GLib loop, found on the screen, typed into with
// xdotool and answered through its buttons' signals.
template <class T>
struct DialogRun {
  // The lambda captures nothing and takes all it needs as parameters, which live in the
  // coroutine's frame; captures would be lost with the temporary closure. It writes to this
  // object's members by address, so the object must stay in place until `done` is set.
  DialogRun(Executor& executor, Task<T> task) {
    spawn(executor, [](Task<T> t, std::optional<T>* out, bool* done) -> Task<void> {
      *out = co_await std::move(t);
      *done = true;
    }(std::move(task), &answer, &done));
  }
  // Being visible is not enough: typed keys go to the active window, so this also waits until the
  // window has the focus.
  Gtk::Window& window(const std::string& name) {
    EXPECT_TRUE(pumpUntil([&] { return !corvadel::testing::visibleWindowsNamed(name).empty(); }));
    Gtk::Window* shown = corvadel::testing::visibleWindowsNamed(name).back();
    EXPECT_TRUE(pumpUntil([&] {
      return corvadel::testing::activeWindow() == corvadel::testing::xidOf(*shown) && shown->has_toplevel_focus();
    }));
    return *shown;
  }
  // Empty until the coroutine ends. For dialogs that answer an optional there are two layers: a
  // cancelled dialog fills this one with an empty inner value.
  std::optional<T> answer;
  // Set after `answer`, so once it is true the answer can be read.
  bool done = false;
};

// Only mapped widgets are found, so a hidden field counts as missing. Throwing ends the test
// before a null pointer could be used.
Gtk::Widget& part(Gtk::Window& window, const std::string& name) {
  Gtk::Widget* found = corvadel::testing::findMappedWidget(window, name);
  EXPECT_NE(found, nullptr) << name;
  if (!found) throw std::runtime_error("no " + name);
  return *found;
}

// Reads the chips as shown. The flow box wraps each chip in a child of its own, so the label sits
// two levels down: wrapper, painted box, label.
std::vector<std::string> chips(Gtk::Window& window) {
  std::vector<std::string> shown;
  auto* flow = dynamic_cast<Gtk::FlowBox*>(&part(window, "labels-chips"));
  for (Gtk::Widget* child : flow->get_children()) {
    auto* holder = dynamic_cast<Gtk::Bin*>(child);
    auto* box = holder ? dynamic_cast<Gtk::Bin*>(holder->get_child()) : nullptr;
    auto* label = box ? dynamic_cast<Gtk::Label*>(box->get_child()) : nullptr;
    if (label) shown.push_back(label->get_text());
  }
  return shown;
}

// The text goes between single quotes in the command and so must not contain one. The pause lets
// the loop handle the key events before the caller checks their effect.
void type(const std::string& text) {
  EXPECT_TRUE(corvadel::testing::xdotool("type --delay 15 '" + text + "'"));
  pumpFor(150ms);
}

// Dialogs get a pointer to `tokens` and a reference to `executor`; as fixture members, both
// outlive the runs local to each test. The executor uses the default main context.
struct DialogFixture : ::testing::Test {
  DialogFixture() {
    corvadel::testing::ensureGtk();
    theme::registerBundledFonts();
  }
  theme::MemoTokens tokens = theme::memoTokensSoftLight();
  platform::GlibExecutor executor{g_main_context_default()};
};

using BoardTagsDialogs = DialogFixture;

TEST_F(BoardTagsDialogs, LabelsDialogListsBoardsPreviewsChipsAndSavesTheParsedTags) {
  DialogRun<std::optional<NoteLabelsAnswer>> run(
      executor, showNoteLabelsDialog(executor, nullptr, &tokens, 1.0, {"beta", {"beta", "Alpha", "alpha"}, {}}));
  Gtk::Window& dialog = run.window("labels-dialog");
  auto& board = dynamic_cast<Gtk::ComboBoxText&>(part(dialog, "labels-board"));
  // "No board", the names once each (a current board among them), "New board…".
  std::vector<std::string> rows;
  // Five rows: "No board", three names and "New board…". Passing through the last one also opens
  // the name field and moves the focus there.
  for (int i = 0; i < 5; ++i) {
    board.set_active(i);
    rows.push_back(board.get_active_text());
  }
  EXPECT_EQ(rows[0], "No board");
  EXPECT_EQ(managerLowercase(rows[1]), "alpha");
  EXPECT_EQ(managerLowercase(rows[2]), "alpha");
  EXPECT_EQ(rows[3], "beta");
  EXPECT_EQ(rows[4], "New board…");
  // Back to "beta", which hides the name field again; the tags field then has to take the focus
  // before any typing.
  board.set_active(3);

  part(dialog, "labels-tags").grab_focus();
  type("#Work, ideas; #deep  work");
  // Commas and semicolons both separate, "#" is dropped, capitals are lowered, the double blank
  // becomes one hyphen, and the result is sorted.
  EXPECT_THAT(chips(dialog), ElementsAre("#deep-work", "#ideas", "#work"));
  corvadel::testing::savePng(dialog, kFolder / "labels-dialog.png");
  dynamic_cast<Gtk::Button&>(part(dialog, "labels-save")).clicked();
  ASSERT_TRUE(pumpUntil([&] { return run.done; }));
  ASSERT_TRUE(*run.answer);
  EXPECT_EQ((*run.answer)->board, "beta");
  EXPECT_THAT((*run.answer)->tags, ElementsAre("deep-work", "ideas", "work"));
}

TEST_F(BoardTagsDialogs, TwentyOneTagsSaveTwentyAndANoteWithoutBoardStartsWithNoBoard) {
  DialogRun<std::optional<NoteLabelsAnswer>> run(
      executor, showNoteLabelsDialog(executor, nullptr, &tokens, 1.0, {std::nullopt, {"Work"}, {"old"}}));
  Gtk::Window& dialog = run.window("labels-dialog");
  EXPECT_EQ(dynamic_cast<Gtk::ComboBoxText&>(part(dialog, "labels-board")).get_active_text(), "No board");
  auto& tags = dynamic_cast<Gtk::Entry&>(part(dialog, "labels-tags"));
  EXPECT_EQ(tags.get_text(), "#old");
  std::string many;
  // Builds "a,b,…,u", 21 tags with a comma before all but the first. The limit of 20 drops "u", so
  // the last one saved is "t".
  for (int i = 0; i < 21; ++i) many += (i ? "," : "") + std::string(1, char('a' + i));
  tags.set_text("");
  tags.grab_focus();
  type(many);
  // The preview is cut to the limit as well, not only the saved answer.
  EXPECT_EQ(chips(dialog).size(), NoteLabels::kMaxTags);
  dynamic_cast<Gtk::Button&>(part(dialog, "labels-save")).clicked();
  ASSERT_TRUE(pumpUntil([&] { return run.done; }));
  ASSERT_TRUE(*run.answer);
  EXPECT_EQ((*run.answer)->board, std::nullopt);
  ASSERT_EQ((*run.answer)->tags.size(), 20u);
  EXPECT_EQ((*run.answer)->tags.front(), "a");
  EXPECT_EQ((*run.answer)->tags.back(), "t");
}

TEST_F(BoardTagsDialogs, NewBoardInTheLabelsDialogNeedsANameAndCollapsesBlanks) {
  DialogRun<std::optional<NoteLabelsAnswer>> run(
      executor, showNoteLabelsDialog(executor, nullptr, &tokens, 1.0, {"Home", {"Work"}, {}}));
  Gtk::Window& dialog = run.window("labels-dialog");
  auto& board = dynamic_cast<Gtk::ComboBoxText&>(part(dialog, "labels-board"));
  // "Home" is not among the offered boards and is listed only because it is the note's current
  // one. That makes the rows "No board", "Home", "Work" and, at 3, "New board…".
  EXPECT_EQ(board.get_active_text(), "Home");
  auto& save = dynamic_cast<Gtk::Button&>(part(dialog, "labels-save"));
  EXPECT_FALSE(corvadel::testing::findMappedWidget(dialog, "labels-new-board"));
  board.set_active(3);
  ASSERT_EQ(board.get_active_text(), "New board…");
  // Gives the name field time to be mapped and to receive the focus.
  pumpFor(150ms);
  auto& name = dynamic_cast<Gtk::Entry&>(part(dialog, "labels-new-board"));
  EXPECT_TRUE(name.has_focus());
  EXPECT_FALSE(save.get_sensitive());
  type("   ");
  EXPECT_FALSE(save.get_sensitive());
  // This is added to the blanks already typed, so the field holds leading, inner and trailing
  // blanks, all of which the saved name loses.
  type("Q3   plans  ");
  EXPECT_TRUE(save.get_sensitive());
  save.clicked();
  ASSERT_TRUE(pumpUntil([&] { return run.done; }));
  ASSERT_TRUE(*run.answer);
  EXPECT_EQ((*run.answer)->board, "Q3 plans");
}

TEST_F(BoardTagsDialogs, LabelsDialogClosedOrCancelledAnswersNothing) {
  for (int response : {GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_CANCEL}) {
    DialogRun<std::optional<NoteLabelsAnswer>> run(
        executor, showNoteLabelsDialog(executor, nullptr, &tokens, 1.0, {"Home", {}, {"a"}}));
    auto& dialog = dynamic_cast<Gtk::Dialog&>(run.window("labels-dialog"));
    dialog.response(response);
    ASSERT_TRUE(pumpUntil([&] { return run.done; }));
    // Compares the inner optional: the run did finish, and what it answered is nothing.
    EXPECT_EQ(*run.answer, std::nullopt);
  }
}

TEST_F(BoardTagsDialogs, NewBoardDialogEnterCreateAndTheUtf16Limit) {
  DialogRun<std::optional<std::string>> run(executor, showNewBoardDialog(executor, nullptr, &tokens, 1.0));
  Gtk::Window& dialog = run.window("new-board-dialog");
  auto& name = dynamic_cast<Gtk::Entry&>(part(dialog, "new-board-name"));
  auto& create = dynamic_cast<Gtk::Button&>(part(dialog, "new-board-create"));
  EXPECT_TRUE(name.has_focus());
  EXPECT_FALSE(create.get_sensitive());
  // Enter in an empty field does nothing.
  EXPECT_TRUE(corvadel::testing::pressKeysIn(dialog, "Return"));
  // A wrongly accepted Enter would close the dialog only once the loop has run, so it is pumped
  // before the checks.
  pumpFor(150ms);
  EXPECT_FALSE(run.done);
  EXPECT_TRUE(dialog.get_visible());

  // 59 units, then an emoji (two units) is refused whole; one more unit fits.
  name.set_text(std::string(59, 'x'));
  // Moves the cursor to the end, so that the typed characters are appended.
  name.set_position(-1);
  type("😀");
  EXPECT_EQ(text::utf16Length(name.get_text().raw()), 59u);
  type("y");
  EXPECT_EQ(text::utf16Length(name.get_text().raw()), 60u);
  // This would be the 61st unit, so the text stays as it was.
  type("z");
  EXPECT_EQ(name.get_text().raw(), std::string(59, 'x') + "y");
  EXPECT_TRUE(create.get_sensitive());

  name.set_text("  Q3   plans  ");
  EXPECT_TRUE(corvadel::testing::pressKeysIn(dialog, "Return"));
  ASSERT_TRUE(pumpUntil([&] { return run.done; }));
  EXPECT_EQ(*run.answer, "Q3 plans");
}

TEST_F(BoardTagsDialogs, TheNoticeShowsTextLiterallyWithOneOk) {
  // The runner stores its result in an optional, which cannot hold void, so the notice is wrapped
  // in a coroutine that returns an empty value.
  DialogRun<std::monostate> run(executor, [](Executor& e) -> Task<std::monostate> {
    // Named: g++ 12 frees a braced temporary in a co_await's arguments twice.
    ManagerMessage message{"Update your other devices first", "• Old <b>desk</b> & _x_"};
    co_await showMessageDialog(e, nullptr, std::move(message));
    co_return std::monostate{};
  }(executor));
  Gtk::Window& dialog = run.window("message-dialog");
  // A label's get_text leaves out markup tags and mnemonic underscores it has interpreted, so
  // getting the whole text back shows that none were.
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(part(dialog, "message-text")).get_text(), "• Old <b>desk</b> & _x_");
  EXPECT_EQ(dialog.get_title(), "Update your other devices first");
  dynamic_cast<Gtk::Button&>(part(dialog, "message-ok")).clicked();
  EXPECT_TRUE(pumpUntil([&] { return run.done; }));
}

}  // namespace
}  // namespace corvadel::manager
