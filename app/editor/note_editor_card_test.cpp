/*
 * Drives the memo-card form in a real window on an X11 display, with keys and pointer moves sent
 * through xdotool, and checks what reaches the host. CardHost builds the editor state, the form
 * and the window in that order and records the callbacks and signals; the tests then compare those
 * records with the stored note and the widgets. Input arrives asynchronously, so a test pumps the
 * main loop until a condition holds, or for a fixed time when it must show that nothing happened.
 * The window has to be active before keys are sent.
 */
#include "app/editor/note_editor_card.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>

#include "app/theme/bundled_fonts.h"
#include "core/support/ids.h"
#include "core/support/utf16.h"
#include "platform/glib_executor.h"
#include "platform/print_service.h"
#include "platform/window_controller.h"
#include "testing/app/note_editor_test_host.h"
#include "testing/gtk/print_to_file.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/widget_probe.h"

namespace corvadel::app {
namespace {

namespace t = corvadel::testing;
using namespace std::chrono_literals;
using testing::NoteEditorTestHost;

// The folder that receives the pictures the title, area and look tests capture.
const std::filesystem::path kShots = t::artefactFolder("note-editor-card");

// Builds a block with a single unformatted run. `checked` stays empty for kinds that have no tick.
NoteBlock block(std::string id, NoteBlockKind kind, std::string text, std::optional<bool> checked = std::nullopt) {
  return NoteBlock(std::move(id), kind, {NoteRun(std::move(text))}, checked);
}

// The body holds UTF-16 text; the conversion lets tests compare it with ordinary string literals.
std::string bodyText(NoteEditorState& editor) { return text::toUtf8(editor.body().text()); }

// A memo-card form in a real window on the test display, with a host that
// records every callback.
class CardHost {
 public:
  // GTK has to be running before the fonts are registered and before a test creates its first
  // widget.
  CardHost() {
    t::ensureGtk();
    theme::registerBundledFonts();
  }
  // The window goes before the form it shows, and the form before the state it refers to. Doing
  // this here, not leaving it to the members, also means the vectors declared last are still alive
  // while the widgets whose signal handlers write to them are torn down.
  ~CardHost() {
    shown.reset();
    form.reset();
    editor.reset();
  }

  // Starts from the shared host's params and replaces the memo callbacks with counters and lists.
  // The lambdas capture `this`, so a CardHost must stay where it was created. The size and colour
  // callbacks only record and never apply the change, so the window and the paper keep their
  // opening values.
  NoteEditorParams params() {
    NoteEditorParams p = host.params();
    p.noteId = "card-note";
    p.onClose = [this]() -> Task<void> {
      ++closes;
      co_return;
    };
    p.togglePin = [this] { ++pins; };
    p.resizeMemo = [this](platform::Size size) { resizes.push_back(size); };
    p.setPaperColor = [this](theme::NoteColor color) { colors.push_back(color); };
    p.openManager = [this] { ++managers; };
    p.reopenLast = [this] { ++reopens; };
    p.onReviewSyncConflict = [this](SyncConflictReview review) { reviews.push_back(review); };
    return p;
  }

  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this function, and
  // the calling test goes on.
  void open(NoteEditorParams p, const theme::MemoTokens& tokens = theme::memoTokensSoftLight(),
            platform::Size size = {320, 280}) {
    editor = host.open(std::move(p));
    form = std::make_unique<NoteEditorCard>(*editor, tokens);
    // Both signals are connected before the window is shown, so the first input is already
    // recorded.
    form->signalShortcut().connect([this](MemoShortcut s) { shortcuts.push_back(s); });
    form->signalMemoMenu().connect([this](platform::Point at) { menus.push_back(at); });
    shown = std::make_unique<t::ShownView>(*form, int(size.width), int(size.height), tokens.colors.surface);
    shown->window.present();
    // xdotool sends keys to whichever window has the focus, so nothing may be typed until this one
    // is active.
    ASSERT_TRUE(t::pumpUntil([&] { return t::activeWindow() == t::xidOf(shown->window); }))
        << "the window never became active";
    t::pumpFor(150ms);
  }

  // Sends keys with xdotool and waits until `shortcuts` has grown by `expected`.
  // Openbox binds Ctrl+Alt with an arrow for itself; while the window holds
  // the keyboard those keys reach it instead.
  bool key(const std::string& keys, std::size_t expected = 1) {
    // Counted before the keys go out, because the shortcut may arrive while the code below is
    // still running.
    const std::size_t before = shortcuts.size();
    // Index 9 is the first character after "ctrl+alt+". The arrow names Up, Down, Left and Right
    // start with a capital, so "ctrl+alt+Up" is grabbed for while "ctrl+alt+b" is sent the
    // ordinary way.
    const bool windowManagersKey = keys.rfind("ctrl+alt+", 0) == 0 && std::isupper(static_cast<unsigned char>(keys[9]));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (windowManagersKey && gdk_seat_grab(seat, shown->window.get_window()->gobj(), GDK_SEAT_CAPABILITY_KEYBOARD, false,
                                           nullptr, nullptr, nullptr, nullptr) != GDK_GRAB_SUCCESS) {
      return false;
    }
    // The result is kept and not returned at once, so that the grab below is released even if
    // sending failed.
    const bool sent = t::xdotool("key " + keys);
    if (windowManagersKey) {
      // The grab has to last until the key has been delivered; released earlier, the window
      // manager could still take it. The time limit keeps a lost key from holding the keyboard for
      // good.
      t::pumpUntil([&] { return shortcuts.size() >= before + expected; }, 2s);
      gdk_seat_ungrab(seat);
    }
    if (!sent) return false;
    // There is no event to wait for when a key should do nothing, so the loop runs for a fixed
    // time and the count must not have moved.
    if (expected == 0) {
      t::pumpFor(250ms);
      return shortcuts.size() == before;
    }
    return t::pumpUntil([&] { return shortcuts.size() >= before + expected; });
  }

  // Ctrl+Delete and Shift+F10 open real dialogs and menus that take the
  // keyboard: cancel them and give the card its window back.
  void dismissOpenedUi() {
    // The dialog or menu may open a little after the shortcut was recorded, so it gets time to
    // appear before it is looked for.
    t::pumpFor(150ms);
    editor->_hideContextMenu();
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      // Cancel answers the dialog the way a user would, so the code waiting on it finishes and the
      // note stays.
      if (auto* dialog = dynamic_cast<Gtk::Dialog*>(w); dialog && dialog->get_visible()) {
        dialog->response(Gtk::RESPONSE_CANCEL);
      }
    }
    shown->window.present();
    // The closed dialog had the focus. The next key would go astray if it were sent before the
    // card is active again.
    t::pumpUntil([&] { return t::activeWindow() == t::xidOf(shown->window); });
    editor->bodyView().grab_focus();
    t::pumpFor(100ms);
  }

  // Puts the text back unchanged and only replaces the selection with a caret. The offset counts
  // UTF-16 units of the body text.
  void focusBody(std::ptrdiff_t caret = 0) {
    editor->bodyView().grab_focus();
    editor->body().setValue({editor->body().text(), TextSelection::collapsed(caret)});
    t::pumpFor(50ms);
  }

  // Finds the screen position of a body offset. GTK counts characters while the editor counts
  // UTF-16 units, so charOffsetOf converts first. The buffer position then becomes a widget
  // position, which takes scrolling into account, and the point lies at half the line's height and
  // 2 to the right, inside the character and not on its edge.
  t::ScreenPoint bodyPoint(std::ptrdiff_t offset) {
    Gtk::TextView& view = editor->bodyView();
    Gdk::Rectangle r;
    view.get_iter_location(view.get_buffer()->get_iter_at_offset(editor->body().charOffsetOf(offset)), r);
    int x = 0, y = 0;
    view.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, r.get_x(), r.get_y() + r.get_height() / 2, x, y);
    return t::screenPointOf(view, x + 2, y);
  }

  // The editor comes from this host, so the host is declared first and outlives it.
  NoteEditorTestHost host;
  std::unique_ptr<NoteEditorState> editor;
  std::unique_ptr<NoteEditorCard> form;
  std::unique_ptr<t::ShownView> shown;
  std::vector<MemoShortcut> shortcuts;
  std::vector<platform::Point> menus;
  std::vector<platform::Size> resizes;
  std::vector<theme::NoteColor> colors;
  std::vector<SyncConflictReview> reviews;
  int closes = 0, pins = 0, managers = 0, reopens = 0;
};

TEST(NoteEditorCardKeys, EachOfTheTwentyFourKeysReachesItsAction) {
  CardHost c;
  NoteEditorParams p = c.params();
  p.note = c.host.store(LocalNote("card-note", "Keys", NoteDocument({block("a", NoteBlockKind::checklist, "milk", false)})));
  p.paperColor = theme::NoteColor::sky;
  // The width starts at the minimum of 240 and the height 10 above its minimum of 160, so single
  // steps show both a free change and a stop.
  c.open(std::move(p), theme::memoTokensSoftLight(), {240, 170});
  // Offset 3 lies inside "milk", behind the tick box and its space, so the line shortcuts have a
  // checklist line to act on.
  c.focusBody(3);
  struct Case {
    const char* keys;
    MemoShortcut shortcut;
  };
  // The order matters. The list keys pass through numbers and bullets and end on the checklist
  // again, so that Ctrl+Enter finds a box to tick, and Ctrl+W comes last because it leaves the
  // memo.
  const std::vector<Case> cases = {
      {"Escape", MemoShortcut::escape},
      {"ctrl+b", MemoShortcut::bold},
      {"ctrl+i", MemoShortcut::italic},
      {"ctrl+u", MemoShortcut::underline},
      {"ctrl+shift+x", MemoShortcut::strikethrough},
      {"ctrl+shift+7", MemoShortcut::numberedList},
      {"ctrl+shift+8", MemoShortcut::bulletList},
      {"ctrl+shift+9", MemoShortcut::checklist},
      {"ctrl+k", MemoShortcut::link},
      {"ctrl+Return", MemoShortcut::toggleChecklist},
      {"ctrl+s", MemoShortcut::save},
      {"ctrl+shift+t", MemoShortcut::reopenLast},
      {"ctrl+t", MemoShortcut::togglePin},
      {"ctrl+r", MemoShortcut::reminder},
      {"ctrl+shift+c", MemoShortcut::cyclePaperColor},
      {"ctrl+p", MemoShortcut::print},
      {"ctrl+m", MemoShortcut::openManager},
      {"ctrl+Delete", MemoShortcut::moveToTrash},
      {"shift+F10", MemoShortcut::caretMenu},
      {"ctrl+alt+Up", MemoShortcut::taller},
      {"ctrl+alt+Down", MemoShortcut::shorter},
      {"ctrl+alt+Right", MemoShortcut::wider},
      {"ctrl+alt+Left", MemoShortcut::narrower},
      {"ctrl+w", MemoShortcut::leave},
  };
  // Collects the distinct shortcuts, so two keys that reached the same action would leave the set
  // too small.
  std::set<MemoShortcut> seen;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    ASSERT_TRUE(c.key(k.keys));
    EXPECT_EQ(c.shortcuts.back(), k.shortcut);
    seen.insert(c.shortcuts.back());
    // These two leave a dialog or a menu holding the keyboard, and the next row's key would go
    // there.
    if (k.shortcut == MemoShortcut::moveToTrash || k.shortcut == MemoShortcut::caretMenu) c.dismissOpenedUi();
  }
  EXPECT_EQ(seen.size(), std::size_t(kMemoShortcutCount));
  ASSERT_TRUE(t::pumpUntil([&] { return c.closes == 1; })) << "Ctrl+W leaves through onClose";
  EXPECT_EQ(c.pins, 1);
  EXPECT_EQ(c.reopens, 1);
  EXPECT_EQ(c.managers, 1);
  // The card was opened in sky and one press asks for the colour after it.
  EXPECT_EQ(c.colors, std::vector<theme::NoteColor>{theme::NoteColor::lilac});
  // Steps are 16 and start from the unchanged 240 by 170, since the host only records. Taller
  // gives 170 + 16 = 186; shorter gives 154, raised to 160; wider gives 256; narrower gives 224,
  // raised to 240.
  EXPECT_EQ(c.resizes, (std::vector<platform::Size>{{240, 186}, {240, 160}, {256, 170}, {240, 170}}));
  EXPECT_EQ(bodyText(*c.editor), "\u2611 milk") << "Ctrl+Enter ticks the line at the caret";
  ASSERT_EQ(c.menus.size(), 1u) << "Shift+F10 opens the memo menu at the caret";
  EXPECT_GT(c.menus[0].y, 22) << "below the drag strip, at the caret's line";
  // The save runs asynchronously, so the stored note is read only when nothing is pending any
  // more.
  ASSERT_TRUE(t::pumpUntil([&] { return !c.editor->saving() && !c.editor->dirty(); }));
  EXPECT_EQ(c.host.stored("card-note")->document().blocks()[0].checked(), true) << "Ctrl+W saved the tick";
}

TEST(NoteEditorCardKeys, ModifiersMustMatchExactlyAndTheTextViewNeverSeesAShortcut) {
  CardHost c;
  NoteEditorParams p = c.params();
  p.note = c.host.store(LocalNote("card-note", "", NoteDocument({block("a", NoteBlockKind::paragraph, "alpha beta")})));
  p.paperColor = theme::NoteColor::cloud;
  c.open(std::move(p));
  c.focusBody(0);

  // The 0 asks key() to confirm that no shortcut was recorded.
  EXPECT_TRUE(c.key("ctrl+shift+b", 0)) << "Ctrl+B with Shift held does nothing";
  EXPECT_TRUE(c.key("super+ctrl+b", 0)) << "Super refuses the key";
  EXPECT_TRUE(c.key("ctrl+alt+b", 0));

  // The same letter with and without Shift: each count must end at exactly 1, which shows that
  // Ctrl+Shift+T does not also toggle the pin.
  ASSERT_TRUE(c.key("ctrl+t"));
  ASSERT_TRUE(c.key("ctrl+shift+t"));
  EXPECT_EQ(c.pins, 1);
  EXPECT_EQ(c.reopens, 1);

  ASSERT_TRUE(c.key("ctrl+shift+7"));
  EXPECT_EQ(c.shortcuts.back(), MemoShortcut::numberedList) << "the shifted key arrives as \"&\" on a US layout";
  ASSERT_TRUE(t::xdotool("key Caps_Lock"));
  t::pumpFor(100ms);
  // The outcomes are stored and checked only after Caps Lock has been switched off again. An
  // assertion here could leave it on for the tests that follow.
  const bool numbered = c.key("ctrl+shift+7") && c.shortcuts.back() == MemoShortcut::numberedList;
  const bool bold = c.key("ctrl+b") && c.shortcuts.back() == MemoShortcut::bold;
  ASSERT_TRUE(t::xdotool("key Caps_Lock"));
  EXPECT_TRUE(numbered) << "Caps Lock is ignored";
  EXPECT_TRUE(bold) << "Caps Lock is ignored";

  // The list shortcuts numbered the line; the keys below must change nothing more.
  const std::string afterLists = bodyText(*c.editor);
  // A GTK text view binds Ctrl+Delete itself and would delete to the end of a word, so unchanged
  // text shows that the window took the key first.
  ASSERT_TRUE(c.key("ctrl+Delete"));
  EXPECT_EQ(c.shortcuts.back(), MemoShortcut::moveToTrash);
  EXPECT_EQ(bodyText(*c.editor), afterLists) << "Ctrl+Delete deletes no word";
  c.dismissOpenedUi();
  ASSERT_TRUE(c.key("ctrl+Return"));
  EXPECT_EQ(bodyText(*c.editor), afterLists) << "Ctrl+Enter adds no line";

  ASSERT_TRUE(c.key("ctrl+shift+c"));
  EXPECT_EQ(c.colors, std::vector<theme::NoteColor>{theme::NoteColor::butter}) << "cloud wraps to butter";

  // Without the focus inside the card the keys are the window's.
  Gtk::Button outside("outside");
  // Removing the form does not destroy it, because `form` still owns it. It moves into a box
  // beside a button, which gives the focus somewhere to go in the same window but outside the
  // card.
  c.shown->window.remove();
  Gtk::Box box;
  box.pack_start(*c.form, Gtk::PACK_EXPAND_WIDGET);
  box.pack_start(outside, Gtk::PACK_SHRINK);
  c.shown->window.add(box);
  box.show_all();
  outside.grab_focus();
  t::pumpFor(100ms);
  EXPECT_TRUE(c.key("ctrl+t", 0));
  // The box and the button are locals that end with this test, so the form is taken out and put
  // back as the window's direct child before they are destroyed.
  c.shown->window.remove();
  box.remove(*c.form);
  c.shown->window.add(*c.form);
}

TEST(NoteEditorCardKeys, GridStepsStopAt240By160AndAHeldKeyRepeats) {
  CardHost c;
  NoteEditorParams p = c.params();
  p.note = c.host.store(LocalNote("card-note", "Small", NoteDocument({block("a", NoteBlockKind::paragraph, "x")})));
  c.open(std::move(p), theme::memoTokensSoftLight(), {240, 170});
  c.focusBody();
  ASSERT_TRUE(c.key("ctrl+alt+Down"));
  ASSERT_TRUE(c.key("ctrl+alt+Down"));
  ASSERT_TRUE(c.key("ctrl+alt+Left"));
  // The recorded size is never applied, so both downward steps start from 170 and ask for 160. The
  // third asks for 240 because 240 - 16 = 224 is below the minimum, and keeps the height of 170.
  EXPECT_EQ(c.resizes, (std::vector<platform::Size>{{240, 160}, {240, 160}, {240, 170}}));

  // Held down and not tapped, so the X server's auto-repeat sends further presses. The first
  // repeat comes after a delay, which the long wait allows for.
  ASSERT_TRUE(t::xdotool("keydown ctrl+t"));
  t::pumpFor(1500ms);
  // Has to be sent, or Ctrl would stay held and change the keys of later tests.
  ASSERT_TRUE(t::xdotool("keyup ctrl+t"));
  t::pumpFor(100ms);
  EXPECT_GE(c.pins, 3) << "the key repeats while held";
}

TEST(NoteEditorCardPointer, ARightClickOnSelectedBodyTextIsTheBodysOwnElsewhereTheMemoMenu) {
  CardHost c;
  NoteEditorParams p = c.params();
  p.note = c.host.store(LocalNote("card-note", "Menu", NoteDocument({block("a", NoteBlockKind::paragraph, "select these words")})));
  c.open(std::move(p));
  // A collapsed caret, so the first click below meets no selection.
  c.focusBody(2);
  ASSERT_TRUE(t::movePointer(c.bodyPoint(3)));
  ASSERT_TRUE(t::xdotool("click 3"));
  ASSERT_TRUE(t::pumpUntil([&] { return c.menus.size() == 1; })) << "without a selection the memo menu opens";

  // Selects "select thes", the first 11 characters. Offset 3, used for the later click, lies
  // inside it.
  c.editor->body().setValue({c.editor->body().text(), {0, 11}});
  t::pumpFor(100ms);
  ASSERT_TRUE(t::movePointer(t::centreOf(c.shown->part("memo-drag-strip"))));
  ASSERT_TRUE(t::xdotool("click 3"));
  ASSERT_TRUE(t::pumpUntil([&] { return c.menus.size() == 2; })) << "outside the body a selection does not matter";
  // The signal reports a point in the form's coordinates while the pointer works in screen
  // coordinates, so the form's own origin is subtracted before comparing.
  const t::ScreenPoint strip = t::centreOf(c.shown->part("memo-drag-strip"));
  const t::ScreenPoint origin = t::screenPointOf(*c.form, 0, 0);
  EXPECT_NEAR(c.menus.back().x, strip.x - origin.x, 2) << "at the pointer";

  ASSERT_TRUE(t::movePointer(c.bodyPoint(3)));
  ASSERT_TRUE(t::xdotool("click 3"));
  // A second memo menu would come late if at all, so the test waits a fixed time before it takes
  // the unchanged count as proof.
  t::pumpFor(500ms);
  EXPECT_EQ(c.menus.size(), 2u) << "inside the selection the body's own menu answers";
  EXPECT_EQ(c.editor->body().value().selection, (TextSelection{0, 11}));
  // Closes the body's own menu so that it does not keep the keyboard.
  ASSERT_TRUE(t::xdotool("key Escape"));
  t::pumpFor(200ms);
}

TEST(NoteEditorCardPointer, TheStripMovesTheWindowAndAnEdgeResizesIt) {
  platform::GlibExecutor executor(g_main_context_default());
  CardHost c;
  NoteEditorParams p = c.params();
  p.note = c.host.store(LocalNote("card-note", "Move", NoteDocument({block("a", NoteBlockKind::paragraph, "x")})));
  c.open(std::move(p));
  platform::GtkWindowController controller(c.shown->window, executor);
  // The controller needs the window, which exists only after open(), so it is handed to the
  // running editor and not passed in the first params.
  c.editor->updateParams([&](NoteEditorParams& params) { params.windowController = &controller; });
  // Clears the size request, so the window has no fixed minimum from it while the edge is dragged.
  c.shown->window.set_size_request(-1, -1);
  t::pumpFor(100ms);
  auto drag = [&](const std::string& part, int dx, int dy) {
    const t::ScreenPoint from = t::centreOf(c.shown->part(part));
    ASSERT_TRUE(t::movePointer(from));
    ASSERT_TRUE(t::xdotool("mousedown 1"));
    // Moves in six short steps, as a hand would, because a single jump may not be taken for a
    // drag. Multiplying before dividing keeps the whole distance: for 80 the first step is 80 * 1
    // / 6 = 13 and the last exactly 80.
    for (int step = 1; step <= 6; ++step) {
      t::pumpFor(30ms);
      ASSERT_TRUE(t::movePointer({from.x + dx * step / 6, from.y + dy * step / 6}));
    }
    t::pumpFor(100ms);
    ASSERT_TRUE(t::xdotool("mouseup 1"));
  };
  const platform::Rect before = controller.bounds();
  drag("memo-drag-strip", 80, 50);
  // The window manager moves the window in its own time, so the test waits. It accepts 60 of the
  // 80, since part of the way may be used up before the drag begins.
  ASSERT_TRUE(t::pumpUntil([&] { return controller.bounds().x >= before.x + 60; }))
      << controller.bounds().x << " from " << before.x;
  EXPECT_NEAR(controller.bounds().y, before.y + 50, 12);
  const platform::Rect moved = controller.bounds();
  drag("memo-resize-bottomRight", 40, 30);
  // The size is compared with the bounds after the move, not the first ones, so the earlier drag
  // does not count. 25 of the 40 are enough.
  ASSERT_TRUE(t::pumpUntil([&] { return controller.bounds().width >= moved.width + 25; }))
      << controller.bounds().width << " from " << moved.width;
  EXPECT_NEAR(controller.bounds().x, moved.x, 2) << "the corner resizes, it does not move";
}

TEST(NoteEditorCardPointer, TheStatusTapReviewsAConflictOrOpensTheManager) {
  // The two runs take the two ways out of statusTap: a conflict with a review goes to
  // onReviewSyncConflict, and the offline note falls through to openManager.
  for (bool conflict : {true, false}) {
    SCOPED_TRACE(conflict ? "conflict" : "offline");
    CardHost c;
    NoteEditorParams p = c.params();
    p.note = c.host.store(LocalNote("card-note", "Status", NoteDocument({block("a", NoteBlockKind::paragraph, "x")})));
    if (conflict) {
      p.syncStatus = NoteSyncStatus::needsAttention;
      const NoteDocument theirs({block("t", NoteBlockKind::paragraph, "theirs")});
      p.syncConflictReview = SyncConflictReview{"c1", "card-note", true, SyncConflictVersion{"Status", theirs, LocalNoteMetadata::defaultValue(), {}},
                                                std::nullopt, false, std::nullopt};
    } else {
      p.syncAttemptStatus = memo::SyncAttemptStatus::offline;
    }
    c.open(std::move(p));
    memo::MemoViewModel model = c.editor->cardModel(g_get_real_time());
    EXPECT_EQ(model.status, conflict ? memo::MemoStatus::conflict : memo::MemoStatus::offlineSavedOnDevice);
    if (conflict) {
      EXPECT_EQ(model.statusDetail, "Also edited elsewhere \u00B7 Review");
    }
    ASSERT_TRUE(t::clickWidget(c.shown->part("memo-status-line")));
    // Waits for either callback, so a tap that went the wrong way fails in the two checks below
    // and not by running out of time.
    ASSERT_TRUE(t::pumpUntil([&] { return c.reviews.size() + c.managers == 1; }));
    EXPECT_EQ(c.reviews.size(), conflict ? 1u : 0u);
    EXPECT_EQ(c.managers, conflict ? 0 : 1);
  }
}

TEST(NoteEditorCardTitle, TheSignatureHintIsTheBodysFirst24UnitsAndSoftShowsTheFieldOnlyWhenWanted) {
  {
    CardHost c;
    NoteEditorParams p = c.params();
    // The title is empty, so the hint comes from the first line. Its two leading spaces are
    // dropped, and the 24 units end with the "l" of "long": 11 for "Thirty-four", a space, 10 for
    // "characters", a space and one letter.
    p.note = c.host.store(LocalNote(
        "card-note", "", NoteDocument({block("a", NoteBlockKind::paragraph, "  Thirty-four characters long here"),
                                        block("b", NoteBlockKind::paragraph, "second line")})));
    c.open(std::move(p), theme::memoTokensSignatureLight());
    EXPECT_EQ(c.shown->textOf("memo-title"), "Thirty-four characters l") << "the tab shows the same";
    c.editor->startAddingTitle();
    ASSERT_TRUE(t::pumpUntil([&] { return c.editor->titleField().has_focus(); }));
    // Signature places the field in the tab while it is edited; the Soft half of this test finds
    // the same field in the body column.
    EXPECT_TRUE(c.editor->titleField().is_ancestor(c.shown->part("memo-tab")));
    EXPECT_EQ(c.form->titleHint(), "Thirty-four characters l");
    c.shown->capture(kShots, "signature-adding-title");
    // Leaving the field with nothing typed ends the adding, so the tab goes back to drawing the
    // fallback text.
    c.editor->bodyView().grab_focus();
    ASSERT_TRUE(t::pumpUntil([&] { return !t::findMappedWidget(c.shown->window, "token-title"); }))
        << "the tab shows the title text again";
  }
  {
    CardHost c;
    NoteEditorParams p = c.params();
    p.note = c.host.store(LocalNote("card-note", "", NoteDocument({block("a", NoteBlockKind::paragraph, "x")})));
    c.open(std::move(p));
    // Title empty, not adding and not focused: the three conditions of noteEditorSoftTitleVisible
    // are false.
    EXPECT_FALSE(c.shown->has("token-title")) << "an untitled Soft memo shows no title field";
    c.editor->startAddingTitle();
    ASSERT_TRUE(t::pumpUntil([&] { return c.editor->titleField().has_focus(); }));
    EXPECT_TRUE(c.editor->titleField().is_ancestor(c.shown->part("token-body-column")));
    EXPECT_EQ(c.form->titleHint(), "Title");
    c.shown->capture(kShots, "soft-adding-title");
    ASSERT_TRUE(t::xdotool("type Plan"));
    ASSERT_TRUE(t::xdotool("key Return"));
    // The focus has left the field here, so what keeps it visible below is the title text itself.
    ASSERT_TRUE(t::pumpUntil([&] { return c.editor->bodyView().has_focus(); })) << "Enter moves to the body";
    t::pumpFor(100ms);
    EXPECT_TRUE(c.shown->has("token-title")) << "a titled memo keeps its field";
    c.shown->capture(kShots, "soft-titled");
    EXPECT_EQ(c.editor->titleText(), "Plan");
  }
}

// ---- Printing ------------------------------------------------------------------------------

TEST(NoteEditorCardPrint, NothingToPrintShowsNothingOrWhyAndASavedMemoPrintsItsLatestText) {
  // The executor and the service are declared before the cards and so outlive the editors that
  // point at the service.
  platform::GlibExecutor executor(g_main_context_default());
  platform::GtkPrintService service(executor);
  // Without a note the card starts as a new memo, which the first two parts need.
  auto open = [&](CardHost& c, std::optional<LocalNote> note) {
    NoteEditorParams p = c.params();
    p.printService = &service;
    if (note) p.note = c.host.store(*note);
    c.open(std::move(p));
  };
  {
    SCOPED_TRACE("never saved, unchanged");
    CardHost c;
    open(c, std::nullopt);
    // The shortcut is still recorded; only the action behind it finds nothing to do, so no message
    // appears either.
    ASSERT_TRUE(c.key("ctrl+p"));
    t::pumpFor(500ms);
    EXPECT_EQ(service.shownDialog(), nullptr);
    EXPECT_EQ(c.editor->statusMessage(), std::nullopt);
  }
  {
    SCOPED_TRACE("blank but dirty");
    CardHost c;
    open(c, std::nullopt);
    ASSERT_TRUE(c.editor->bodyView().has_focus()) << "a new memo starts in its body";
    // Spaces make the draft dirty without giving it text that can be saved. Printing saves first,
    // so the refusal to save is what the user sees.
    ASSERT_TRUE(t::xdotool("type '  '"));
    ASSERT_TRUE(t::pumpUntil([&] { return c.editor->dirty(); }));
    ASSERT_TRUE(c.key("ctrl+p"));
    ASSERT_TRUE(t::pumpUntil([&] { return c.editor->statusMessage().has_value(); }));
    EXPECT_EQ(c.editor->statusMessage(), "Add a title or some text before saving.");
    t::pumpFor(300ms);
    EXPECT_EQ(service.shownDialog(), nullptr);
    // The draft is dirty as well, but a message is tested before dirty in noteEditorCardStatus.
    EXPECT_EQ(c.editor->cardModel(g_get_real_time()).status, memo::MemoStatus::syncError);
  }
  {
    SCOPED_TRACE("saved");
    CardHost c;
    open(c, LocalNote("card-note", "Weekend plan",
                      NoteDocument({block("a", NoteBlockKind::bullet, "bikes"), block("b", NoteBlockKind::ordered, "market"),
                                    block("c", NoteBlockKind::checklist, "call home", true)})));
    // The caret goes to the end, so the typed word joins the last line and makes it "call home
    // today".
    c.focusBody(static_cast<std::ptrdiff_t>(c.editor->body().text().size()));
    ASSERT_TRUE(t::xdotool("type ' today'"));
    ASSERT_TRUE(t::pumpUntil([&] { return c.editor->dirty(); }));
    ASSERT_TRUE(c.key("ctrl+p"));
    ASSERT_TRUE(t::pumpUntil([&] { return service.shownDialog() != nullptr; }));
    // The typed word raised the revision, which shows that the print holds the saved text and not
    // an older one.
    EXPECT_EQ(c.host.stored("card-note")->revision(), 2) << "saved before the dialog";
    t::TempDir folder;
    const auto output = folder.path() / "memo.pdf";
    ASSERT_TRUE(t::choosePrintToFile(service.shownDialog(), output));
    gtk_dialog_response(GTK_DIALOG(service.shownDialog()), GTK_RESPONSE_OK);
    // The file can exist before its content is complete, so the test also waits for a size over
    // 1000 bytes. Writing it takes longer than a widget update, hence the longer limit.
    ASSERT_TRUE(t::pumpUntil([&] { return std::filesystem::exists(output) && std::filesystem::file_size(output) > 1000; },
                             15s));
    t::pumpFor(300ms);
    std::string text = t::runCommand("pdftotext -layout '" + output.string() + "' -").output;
    // The ordered line is numbered 1 although a bullet stands before it, and a ticked line prints
    // its box as "[x]". The last line also carries the word typed just before.
    for (const char* expected : {"Weekend plan", "\u2022 bikes", "1. market", "- [x] call home today"}) {
      EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    }
    // Six capitals and a plus sign before a font name are the PDF mark of an embedded subset, so a
    // match shows that the document carries the font and does not depend on the reader's machine.
    std::string fonts = t::runCommand("pdffonts '" + output.string() + "'").output;
    EXPECT_TRUE(std::regex_search(fonts, std::regex("[A-Z]{6}\\+NotoSans-Regular\\s+(CID )?TrueType.*yes\\s+yes")))
        << fonts;
    EXPECT_EQ(c.editor->statusMessage(), std::nullopt);
  }
}

// ---- How it looks ----------------------------------------------------------------------------

// The card builds its task and file areas only once the note has tasks or
// files, whether the load brings them or they come later.
TEST(NoteEditorCardAreas, TasksAndFilesShowOnTheCardOnceTheNoteHasThem) {
  struct Case {
    const char* name;
    bool taskAtOpen;
    bool fileAtOpen;
  };
  // The four combinations cover each area both ways: filled by the first load, or built later on a
  // card that is already shown.
  for (const Case& c : {Case{"neither", false, false}, Case{"a task", true, false}, Case{"a file", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    CardHost card;
    card.host.store(LocalNote("card-note", "Trip", NoteDocument({block("p", NoteBlockKind::paragraph, "Plans")})));
    // Writes through the worker and not the editor, as a change from elsewhere would. The main
    // loop runs until the task is stored, and its id is returned because the widget's name
    // contains it.
    auto addTask = [&] {
      return runGlibUntilComplete(
                 card.host.worker().saveTask(newUuidV4(), "card-note", "Book the room", std::nullopt, false, 0))
          .taskId();
    };
    auto addFile = [&] {
      runGlibUntilComplete(card.host.worker().addNoteAttachment("card-note", "text", "plan.txt", "text/plain"));
    };
    std::string taskId = c.taskAtOpen ? addTask() : "";
    if (c.fileAtOpen) addFile();
    NoteEditorParams p = card.params();
    // Read back after the additions, so the editor opens with the note as the store now holds it.
    p.note = card.host.stored("card-note");
    card.open(std::move(p));
    // The lists load after the form opens. Waiting for the exact counts keeps the slot checks from
    // passing merely because nothing has arrived yet.
    ASSERT_TRUE(t::pumpUntil([&] {
      return card.editor->linkedTasks().size() == (c.taskAtOpen ? 1u : 0u) &&
             card.editor->attachments().size() == (c.fileAtOpen ? 1u : 0u);
    }));
    t::pumpFor(100ms);
    // A slot must have no children when its list is empty, so an area built too early fails here.
    EXPECT_EQ(card.form->taskSlot().get_children().empty(), !c.taskAtOpen);
    EXPECT_EQ(card.form->attachmentSlot().get_children().empty(), !c.fileAtOpen);

    // The editor does not learn of the write by itself in this test, so it is told to load again.
    // From here on each case has one task and one file.
    if (!c.taskAtOpen) {
      taskId = addTask();
      runGlibUntilComplete(card.editor->_loadLinkedTasks());
    }
    if (!c.fileAtOpen) {
      addFile();
      runGlibUntilComplete(card.editor->loadAttachments());
    }
    // Asserted before the next line indexes the list, which would be undefined on an empty one.
    ASSERT_EQ(card.editor->attachments().size(), 1u);
    const std::string fileId = card.editor->attachments()[0].attachmentId;
    for (const std::string& name : {"linked-task-title-" + taskId, "attachment-" + fileId}) {
      SCOPED_TRACE(name);
      Gtk::Widget* part = t::widgetNamed(*card.form, name);
      ASSERT_NE(part, nullptr);
      EXPECT_TRUE(t::pumpUntil([&] { return t::shownOnScreen(*part); }));
    }
    auto* label = t::widgetNamedAs<Gtk::Label>(*card.form, "attachment-label-" + fileId);
    ASSERT_NE(label, nullptr);
    // The size is that of the content "text", 4 bytes.
    EXPECT_EQ(label->get_text(), "plan.txt · 4 B");
    if (c.taskAtOpen && c.fileAtOpen) card.shown->capture(kShots, "card-task-and-file");
  }
}

// The body's sideways scrollbar is hidden: a long body still scrolls down
// with the wheel, and a word wider than the card wraps instead of scrolling.
TEST(NoteEditorCardBody, ALongBodyScrollsDownAndNeverSideways) {
  CardHost c;
  NoteEditorParams p = c.params();
  // 120 letters without a space leave no place to break between words, so the line fits only if it
  // is broken inside the word.
  std::vector<NoteBlock> blocks{block("wide", NoteBlockKind::paragraph, std::string(120, 'w'))};
  for (int i = 0; i < 40; ++i) {
    blocks.push_back(block("p" + std::to_string(i), NoteBlockKind::paragraph, "Line " + std::to_string(i)));
  }
  p.note = c.host.store(LocalNote("card-note", "Long", NoteDocument(std::move(blocks))));
  c.open(std::move(p));
  auto& scroll = dynamic_cast<Gtk::ScrolledWindow&>(c.shown->part("token-body-scroll"));
  Glib::RefPtr<Gtk::Adjustment> down = scroll.get_vadjustment();
  Glib::RefPtr<Gtk::Adjustment> sideways = scroll.get_hadjustment();
  // The text view works out its height in steps after it is shown. The scroll checks mean
  // something only once the content is clearly taller than the visible page.
  ASSERT_TRUE(t::pumpUntil([&] { return down->get_upper() > down->get_page_size() + 100; }));
  EXPECT_LE(sideways->get_upper(), sideways->get_page_size()) << "nothing lies past the right edge";
  EXPECT_FALSE(scroll.get_hscrollbar()->get_mapped());
  EXPECT_TRUE(scroll.get_vscrollbar()->get_mapped());

  ASSERT_TRUE(t::movePointer(t::centreOf(scroll)));
  t::pumpFor(50ms);
  // Button 5 is one wheel notch downwards in X11.
  t::xdotool("click --repeat 5 --delay 30 5");
  EXPECT_TRUE(t::pumpUntil([&] { return down->get_value() > 0; })) << "the wheel scrolls the body down";
  EXPECT_EQ(sideways->get_value(), 0);
}

TEST(NoteEditorCardLook, BothStylesDrawTheNoteWithItsInkTitleAndStatus) {
  struct Case {
    const char* name;
    theme::MemoTokens tokens;
  };
  for (const Case& look : {Case{"soft", theme::memoTokensSoftLight()}, Case{"signature", theme::memoTokensSignatureLight()}}) {
    SCOPED_TRACE(look.name);
    CardHost c;
    NoteEditorParams p = c.params();
    p.note = c.host.store(LocalNote("card-note", "Groceries",
                                    NoteDocument({block("a", NoteBlockKind::paragraph, "For the weekend:"),
                                                  block("b", NoteBlockKind::bullet, "apples"),
                                                  block("c", NoteBlockKind::checklist, "milk", true),
                                                  block("d", NoteBlockKind::checklist, "bread", false)})));
    p.paperColor = theme::NoteColor::sage;
    p.pinned = true;
    // One hour ahead, in microseconds.
    p.reminderAt = g_get_real_time() + 3'600'000'000LL;
    c.open(std::move(p), look.tokens, {320, 280});
    memo::MemoViewModel model = c.editor->cardModel(g_get_real_time());
    EXPECT_EQ(model.editedLabel, "Edited Just now");
    ASSERT_TRUE(model.reminderLabel);
    // The reminder depends on when and where the test runs, so only the form of the twelve-hour
    // time is checked.
    EXPECT_TRUE(std::regex_match(*model.reminderLabel, std::regex("(1[0-2]|[1-9]):[0-5][0-9] (AM|PM)")));
    const bool soft = look.tokens.style == theme::MemoStyle::soft;
    // The title is set in both runs, so the difference comes from the style alone.
    EXPECT_EQ(c.shown->has("token-title"), soft) << "Soft shows its title field, Signature the tab's text";
    if (!soft) {
      EXPECT_EQ(c.shown->textOf("memo-title"), "Groceries");
    }
    c.shown->window.queue_draw();
    t::pumpFor(300ms);
    auto image = c.shown->capture(kShots, look.name);
    // The body's ink is drawn on the paper: some pixels of the body column are dark.
    Gtk::Widget& body = c.shown->part("token-body");
    // The picture is of the window, so the body's corner is needed in window coordinates and not
    // in screen ones.
    const t::ScreenPoint topLeft = t::windowPointOf(body);
    int dark = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 120; ++x) {
        const t::Rgb px = t::pixelAt(image, topLeft.x + x, topLeft.y + y);
        // Counts a pixel as ink when its three channels add up to less than 250: a grey of 80 sums
        // to 240 and counts, one of 90 sums to 270 and does not. That leaves out the light paper
        // and the palest edges of the letters.
        dark += px.red + px.green + px.blue < 250 ? 1 : 0;
      }
    }
    // 30 of the 4800 sampled pixels is a low bar, so small differences in how letters are smoothed
    // do not matter, while a blank body still fails.
    EXPECT_GT(dark, 30) << "the body text shows";
  }
}

}  // namespace
}  // namespace corvadel::app
