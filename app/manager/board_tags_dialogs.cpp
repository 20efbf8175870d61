/*
 * Asks for a note's board and tags or for a new board's name, shows notices, and keeps the
 * Manager's list of empty boards in step with the answers. Small functions without widgets decide
 * what is listed, accepted and returned, and the dialogs call them on each edit and again on the
 * response. Each dialog belongs to a coroutine that waits on a completion; the response handler
 * reads the fields, hides the dialog and sets the value, which lets the coroutine finish and
 * destroy it. The dialog hosts put these coroutines behind one interface, through which the screen
 * state asks for a new board.
 */
#include "app/manager/board_tags_dialogs.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/editor/entry_limit.h"
#include "app/manager/manager_screen_state.h"
#include "app/manager/manager_text.h"
#include "app/manager/manager_widgets.h"
#include "core/document/note_labels.h"
#include "platform/completion.h"

namespace corvadel::manager {

// Only exact repeats are dropped, so names differing in case both stay. {"beta", "Alpha", "alpha",
// "beta"} is first reduced to beta, Alpha, alpha and then sorted to Alpha, alpha, beta.
std::vector<std::string> labelsDialogBoards(const std::vector<std::string>& offered,
                                            const std::optional<std::string>& current) {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const std::string& name : offered) add(name);
  if (current) add(*current);
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // std::move is only a cast here: the name is moved from inside emplace_back, after its
  // lower-case form has been computed, whichever argument is evaluated first.
  for (std::string& name : names) keyed.emplace_back(managerLowercase(name), std::move(name));
  // Comparing the keys alone with a stable sort leaves names with equal lower-case forms in the
  // order they were offered.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& entry : keyed) names.push_back(std::move(entry.second));
  return names;
}

// An existing name is returned exactly as listed, blanks included, so it still matches the board
// it came from. A new name that normalises to nothing gives the same result as "No board", so
// callers must check labelsSaveEnabled first to tell them apart.
std::optional<std::string> chosenBoard(const BoardChoice& choice, const std::string& newName) {
  switch (choice.kind) {
    case BoardChoice::Kind::none:
      return std::nullopt;
    case BoardChoice::Kind::newBoard:
      return NoteLabels::normalizeBoard(newName);
    case BoardChoice::Kind::board:
      break;
  }
  return choice.name;
}

// Uses the same normalisation as chosenBoard, so whenever this allows a new board, chosenBoard has
// a name to return.
bool labelsSaveEnabled(const BoardChoice& choice, const std::string& newName) {
  return choice.kind != BoardChoice::Kind::newBoard || NoteLabels::normalizeBoard(newName).has_value();
}

std::string tagsFieldText(const std::vector<std::string>& tags) {
  std::string text;
  // Each pass adds at least "#", so the text is empty only before the first tag and the separator
  // appears only between tags. No tags give an empty text.
  for (const std::string& tag : tags) text += (text.empty() ? "#" : ", #") + tag;
  return text;
}

namespace {

std::unique_ptr<Gtk::Dialog> makeDialog(const std::string& title, const std::string& name, Gtk::Widget* anchor) {
  auto dialog = std::make_unique<Gtk::Dialog>(title, true);
  dialog->set_name(name);
  if (anchor) {
    // get_toplevel answers the topmost ancestor even when that is not a window, so both the cast
    // and the toplevel check are needed before the dialog is tied to it.
    if (auto* window = dynamic_cast<Gtk::Window*>(anchor->get_toplevel()); window && window->get_is_toplevel()) {
      dialog->set_transient_for(*window);
    }
  }
  dialog->set_resizable(false);
  return dialog;
}

// The dialog's 380-wide column of fields.
Gtk::Box* dialogColumn() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  // The size request leaves out the margins, so the column takes 380 + 16 + 16 = 412 pixels; -1
  // leaves the height to the content.
  column->set_size_request(kLabelsDialogWidth, -1);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(12);
  column->set_margin_bottom(12);
  return column;
}

// A field's caption above it.
Gtk::Label& caption(const std::string& text, Gtk::Box& column) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_text(text);
  label->set_xalign(0);
  column.pack_start(*label, Gtk::PACK_SHRINK);
  return *label;
}

// Answers `response` to the dialog once `anchor` leaves the screen; the
// connection goes with the returned guard.
struct AnchorWatch {
  sigc::connection connection;
  // The handler keeps a reference to the dialog, so the watch must be destroyed before it; callers
  // get this by declaring the watch after the dialog. Without an anchor the connection stays empty
  // and disconnecting it does nothing.
  AnchorWatch(Gtk::Widget* anchor, Gtk::Dialog& dialog) {
    if (anchor) connection = anchor->signal_unmap().connect([&dialog] { dialog.response(Gtk::RESPONSE_DELETE_EVENT); });
  }
  ~AnchorWatch() { connection.disconnect(); }
  AnchorWatch(const AnchorWatch&) = delete;
  AnchorWatch& operator=(const AnchorWatch&) = delete;
};

// Without tokens the chip is a plain label in the theme's own style, in a box given neither fill
// nor corners.
Gtk::Widget& chip(const std::string& tag, const theme::MemoTokens* tokens, double textScale) {
  auto* box = Gtk::make_managed<memo::PaintedBox>(false);
  box->set_name("labels-chip-" + tag);
  Gtk::Label* label = nullptr;
  if (tokens) {
    box->setFill(tokens->colors.accentSoft);
    box->setCorners(tokens->radii.control);
    label = &makeLabel("#" + tag, tokens->type.meta, tokens->colors.text, textScale);
  } else {
    label = Gtk::make_managed<Gtk::Label>();
    label->set_text("#" + tag);
  }
  label->set_margin_start(8);
  label->set_margin_end(8);
  label->set_margin_top(3);
  label->set_margin_bottom(3);
  box->add(*label);
  box->show_all();
  return *box;
}

}  // namespace

// The coroutine's frame owns the dialog, and the closures below hold raw pointers to its widgets,
// which stay valid until the coroutine ends. `anchor` and `tokens` are only borrowed and must last
// as long.
Task<std::optional<NoteLabelsAnswer>> showNoteLabelsDialog(Executor& executor, Gtk::Widget* anchor,
                                                           const theme::MemoTokens* tokens, double textScale,
                                                           NoteLabelsQuestion question) {
  const std::vector<std::string> boards = labelsDialogBoards(question.boards, question.board);
  std::unique_ptr<Gtk::Dialog> dialog = makeDialog("Board & tags", "labels-dialog", anchor);

  Gtk::Box* column = dialogColumn();

  caption("Board", *column);
  auto* board = Gtk::make_managed<Gtk::ComboBoxText>();
  board->set_name("labels-board");
  // Rows by position: 0 "No board", then the names, then "New board…".
  board->append("No board");
  for (const std::string& name : boards) board->append(name);
  board->append("New board…");
  column->pack_start(*board, Gtk::PACK_SHRINK);
  int start = 0;
  if (question.board) {
    const auto at = std::find(boards.begin(), boards.end(), *question.board);
    // The current board was added to `boards` above, so the search always finds it. The 1 skips
    // "No board": index 2 becomes row 3.
    start = 1 + static_cast<int>(at - boards.begin());
  }
  board->set_active(start);

  auto* newBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  caption("Board name", *newBox);
  auto* newName = Gtk::make_managed<Gtk::Entry>();
  newName->set_name("labels-new-board");
  app::limitToUtf16Units(*newName, NoteLabels::kMaxBoardLength);
  newBox->pack_start(*newName, Gtk::PACK_SHRINK);
  // Keeps the dialog's show_all from revealing the name field; only `redraw` shows it.
  newBox->set_no_show_all(true);
  column->pack_start(*newBox, Gtk::PACK_SHRINK);

  caption("Tags", *column);
  auto* tags = Gtk::make_managed<Gtk::Entry>();
  tags->set_name("labels-tags");
  tags->set_placeholder_text("#work, ideas");
  tags->set_text(tagsFieldText(question.tags));
  column->pack_start(*tags, Gtk::PACK_SHRINK);
  auto& help = caption("Separate tags with commas.", *column);
  help.get_style_context()->add_class("dim-label");
  auto* chips = Gtk::make_managed<Gtk::FlowBox>();
  chips->set_name("labels-chips");
  chips->set_selection_mode(Gtk::SELECTION_NONE);
  chips->set_column_spacing(6);
  chips->set_row_spacing(6);
  chips->set_max_children_per_line(12);
  column->pack_start(*chips, Gtk::PACK_SHRINK);
  dialog->get_content_area()->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("labels-cancel");
  Gtk::Button* save = dialog->add_button("Save", Gtk::RESPONSE_OK);
  save->set_name("labels-save");
  // Activating the dialog's default cancels, so it cannot save by accident.
  dialog->set_default_response(Gtk::RESPONSE_CANCEL);

  // Turns a row back into a choice. With three boards, row 0 is none, 1 to 3 are names and 4 is
  // the new board; -1, for no active row, also counts as none.
  auto choice = [board, boards] {
    const int row = board->get_active_row_number();
    if (row <= 0) return BoardChoice{};
    if (row > static_cast<int>(boards.size())) return BoardChoice{BoardChoice::Kind::newBoard, {}};
    return BoardChoice{BoardChoice::Kind::board, boards[static_cast<std::size_t>(row - 1)]};
  };
  auto redraw = [=] {
    const BoardChoice now = choice();
    const bool creating = now.kind == BoardChoice::Kind::newBoard;
    // Acts only when the field has to appear or disappear. Otherwise each edit of the tags would
    // pull the focus back to the board name while a new board is chosen.
    if (creating != newBox->get_visible()) {
      newBox->set_visible(creating);
      // The box opted out of show_all, and making it visible does not show what it holds, so its
      // children are shown separately.
      newBox->show_all_children();
      if (creating) newName->grab_focus();
    }
    save->set_sensitive(labelsSaveEnabled(now, newName->get_text()));
    for (Gtk::Widget* old : chips->get_children()) chips->remove(*old);
    // Saving parses the field the same way, so the chips preview exactly the tags that would be
    // answered.
    for (const std::string& tag : NoteLabels::parseTags(tags->get_text().raw())) {
      chips->add(chip(tag, tokens, textScale));
    }
    chips->show_all();
  };
  board->signal_changed().connect(redraw);
  newName->signal_changed().connect(redraw);
  tags->signal_changed().connect(redraw);
  // The starting row and tags were set before the handlers were connected, so the first state has
  // to be drawn by hand.
  redraw();

  platform::Completion<std::optional<NoteLabelsAnswer>> answer(executor);
  dialog->signal_response().connect([=, raw = dialog.get()](int response) mutable {
    std::optional<NoteLabelsAnswer> result;
    const BoardChoice now = choice();
    // The rule is checked again because a response can reach the dialog without a click on the
    // button; an OK with an unacceptable name answers nothing.
    if (response == Gtk::RESPONSE_OK && labelsSaveEnabled(now, newName->get_text())) {
      result = NoteLabelsAnswer{chosenBoard(now, newName->get_text()), NoteLabels::parseTags(tags->get_text().raw())};
    }
    raw->hide();
    answer.setValue(std::move(result));
  });
  // Declared after the dialog and so destroyed before it: the anchor can no longer send a response
  // to a dialog that is gone.
  const AnchorWatch watch(anchor, *dialog);
  dialog->show_all();
  std::optional<NoteLabelsAnswer> chosen = co_await answer;
  co_return chosen;
}

Task<std::optional<std::string>> showNewBoardDialog(Executor& executor, Gtk::Widget* anchor,
                                                    const theme::MemoTokens* /*tokens*/, double /*textScale*/) {
  std::unique_ptr<Gtk::Dialog> dialog = makeDialog("New board", "new-board-dialog", anchor);
  Gtk::Box* column = dialogColumn();
  caption("Board name", *column);
  auto* name = Gtk::make_managed<Gtk::Entry>();
  name->set_name("new-board-name");
  app::limitToUtf16Units(*name, NoteLabels::kMaxBoardLength);
  column->pack_start(*name, Gtk::PACK_SHRINK);
  dialog->get_content_area()->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("new-board-cancel");
  Gtk::Button* create = dialog->add_button("Create", Gtk::RESPONSE_OK);
  create->set_name("new-board-create");
  dialog->set_default_response(Gtk::RESPONSE_CANCEL);

  // The button, the Enter key and the answer all read the field through this, so they agree on
  // what is acceptable.
  auto normalised = [name] { return NoteLabels::normalizeBoard(name->get_text().raw()); };
  auto redraw = [=] { create->set_sensitive(normalised().has_value()); };
  name->signal_changed().connect(redraw);
  redraw();
  // The default response is Cancel, so Enter in the field has to send OK itself, and does so only
  // for an acceptable name.
  name->signal_activate().connect([=, raw = dialog.get()] {
    if (normalised()) raw->response(Gtk::RESPONSE_OK);
  });

  platform::Completion<std::optional<std::string>> answer(executor);
  dialog->signal_response().connect([=, raw = dialog.get()](int response) mutable {
    // An OK with an unacceptable name gives none, just like a cancel.
    std::optional<std::string> result = response == Gtk::RESPONSE_OK ? normalised() : std::nullopt;
    raw->hide();
    answer.setValue(std::move(result));
  });
  const AnchorWatch watch(anchor, *dialog);
  dialog->show_all();
  name->grab_focus();
  std::optional<std::string> chosen = co_await answer;
  co_return chosen;
}

Task<void> showMessageDialog(Executor& executor, Gtk::Widget* anchor, ManagerMessage message) {
  std::unique_ptr<Gtk::Dialog> dialog = makeDialog(message.title, "message-dialog", anchor);
  auto* text = Gtk::make_managed<Gtk::Label>();
  text->set_text(message.text);
  text->set_name("message-text");
  text->set_line_wrap(true);
  text->set_max_width_chars(52);
  text->set_xalign(0);
  text->set_margin_start(16);
  text->set_margin_end(16);
  text->set_margin_top(12);
  text->set_margin_bottom(12);
  dialog->get_content_area()->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  dialog->add_button("OK", Gtk::RESPONSE_OK)->set_name("message-ok");
  dialog->set_default_response(Gtk::RESPONSE_OK);
  platform::Completion<> closed(executor);
  // The response code is ignored: the button, Escape and the anchor's disappearance all just
  // complete the wait.
  dialog->signal_response().connect([closed, raw = dialog.get()](int) mutable {
    raw->hide();
    closed.setValue({});
  });
  const AnchorWatch watch(anchor, *dialog);
  dialog->show_all();
  co_await closed;
}

// --- The dialog host and the screen's boards ---------------------------------

Task<void> ManagerDialogHost::tell(ManagerMessage /*message*/) { co_return; }

// The base host shows nothing and answers at once what a cancelled dialog would, so callers need
// no separate case for it.
Task<std::optional<NoteLabelsAnswer>> ManagerDialogHost::editNoteLabels(NoteLabelsQuestion /*question*/) {
  co_return std::nullopt;
}

Task<std::optional<std::string>> ManagerDialogHost::newBoard() { co_return std::nullopt; }

// The anchor's address is never null, so a dialog from this host also closes when the anchor is
// unmapped.
Task<void> GtkManagerDialogHost::tell(ManagerMessage message) {
  co_await showMessageDialog(executor_, &anchor_, std::move(message));
}

Task<std::optional<NoteLabelsAnswer>> GtkManagerDialogHost::editNoteLabels(NoteLabelsQuestion question) {
  co_return co_await showNoteLabelsDialog(executor_, &anchor_, tokens_, textScale_, std::move(question));
}

Task<std::optional<std::string>> GtkManagerDialogHost::newBoard() {
  co_return co_await showNewBoardDialog(executor_, &anchor_, tokens_, textScale_);
}

std::vector<std::string> ManagerScreenState::boardNames() const {
  std::vector<std::string> names;
  for (const auto& [name, count] : _boardCounts()) names.push_back(name);
  return names;
}

// Takes a board off the list of empty ones; a name not on it returns before anything is saved. The
// position is carried over as an offset because `found` belongs to the old vector: "B" in {A, B,
// C} is offset 1, leaving {A, C}.
void ManagerScreenState::boardUsed(const std::string& board) {
  const auto found = std::find(emptyBoards.begin(), emptyBoards.end(), board);
  if (found == emptyBoards.end()) return;
  std::vector<std::string> rest = emptyBoards;
  rest.erase(rest.begin() + (found - emptyBoards.begin()));
  emptyBoards = std::move(rest);
  _saveEmptyBoards();
}

Task<void> ManagerScreenState::_createBoard() {
  // Taken before the wait, during which this object may be destroyed. Afterwards the token is
  // tested first, before any member is touched.
  const LivenessToken alive = liveness_.token();
  ManagerDialogHost* dialogs = home_.dialogs();
  if (!dialogs) co_return;
  const std::optional<std::string> name = co_await dialogs->newBoard();
  if (!alive.alive() || !name) co_return;
  // Counted after the answer, so boards that appeared while the dialog was open are seen. A name
  // already listed is not added twice but is still selected below.
  const LabelCounts counts = _boardCounts();
  const bool listed =
      std::any_of(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == *name; });
  if (!listed) emptyBoards.push_back(*name);
  // The filter and section are set before the notifications, so whatever those recompute sees the
  // new selection.
  boardFilter = *name;
  section = ManagerSection::allNotes;
  memosChanged();
  redraw();
  _saveEmptyBoards();
}

}  // namespace corvadel::manager
