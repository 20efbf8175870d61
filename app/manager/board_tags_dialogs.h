// The "Board & tags" and "New board" dialogs of the Manager. Both normalise
// what is typed with NoteLabels, show the result live and keep their confirm
// button insensitive while the input is not acceptable; neither shows an
// error and neither touches the store: they answer the choice and their
// callers store it.
//
// The board-name fields take at most 60 UTF-16 code units (never splitting a
// surrogate pair). Every text is shown literally, never as markup or with
// mnemonics.
//
// Widget names, "Board & tags": "labels-dialog", "labels-board" (the board
// list: "No board", the names, "New board…"), "labels-new-board",
// "labels-tags", "labels-chips" with one "labels-chip-" + tag per parsed tag,
// "labels-cancel", "labels-save". "New board": "new-board-dialog",
// "new-board-name", "new-board-cancel", "new-board-create". The notice with
// one button: "message-dialog", "message-text", "message-ok".
//
// Threading: main thread only; answers arrive through the dialogs' response
// signals, without a nested main loop. A dialog closed by the window manager,
// Escape, Cancel or its anchor leaving the screen answers nothing.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/manager/manager_dialog_host.h"
#include "app/theme/memo_tokens.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::manager {

inline constexpr int kLabelsDialogWidth = 380;

// --- The rules, free of widgets ------------------------------------------

// The names the board list offers: `offered` and the current board, each
// once, sorted by their lower-case forms.
std::vector<std::string> labelsDialogBoards(const std::vector<std::string>& offered,
                                            const std::optional<std::string>& current);

// An entry of the board list: "No board", a name, or "New board…".
struct BoardChoice {
  enum class Kind { none, board, newBoard };
  Kind kind = Kind::none;
  std::string name;  // of `board`
  bool operator==(const BoardChoice&) const = default;
};

// The board the choice gives: none for "No board", the normalised name
// field for "New board…", else the name unchanged.
std::optional<std::string> chosenBoard(const BoardChoice& choice, const std::string& newName);
// "Save" is insensitive while "New board…" has no name.
bool labelsSaveEnabled(const BoardChoice& choice, const std::string& newName);
// The tags field's first text: each tag after "#", joined by ", ".
std::string tagsFieldText(const std::vector<std::string>& tags);

// --- The dialogs ---------------------------------------------------------

// `anchor` is a widget inside the Manager window (the dialogs are transient
// for its toplevel); `tokens` may be none.
Task<std::optional<NoteLabelsAnswer>> showNoteLabelsDialog(Executor& executor, Gtk::Widget* anchor,
                                                           const theme::MemoTokens* tokens, double textScale,
                                                           NoteLabelsQuestion question);
Task<std::optional<std::string>> showNewBoardDialog(Executor& executor, Gtk::Widget* anchor,
                                                    const theme::MemoTokens* tokens, double textScale);
// A notice with the single button "OK"; completes when it is closed.
Task<void> showMessageDialog(Executor& executor, Gtk::Widget* anchor, ManagerMessage message);

}  // namespace corvadel::manager
