// The memo context menu of the card form: the paper colour swatches, the
// format row, the memo actions and "More actions…", drawn on the popover
// surface of the tokens. Stateless: built from its fields each time it
// opens; every callback is the caller's (which closes the menu first).
//
// Also the pure decisions of which rows the menu and the more-actions popup
// offer, so they can be checked without a window.
//
// Widget names: "memo-context-menu"; "menu-swatch-<colour>" (toggle
// buttons, active for the memo's colour); "menu-format-<FormatMark name>";
// "menu-action-<MemoMenuAction name>"; "menu-more-actions".
//
// Threading: GTK main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/editor_popover.h"
#include "app/editor/format_mark.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::app {

enum class MemoMenuAction {
  addTitle, textStyle, remindMe, keepOnTop, attachFile, createLinkedTask, openManager, archive, moveToTrash
};
std::string_view memoMenuActionName(MemoMenuAction action);  // "addTitle", ...
std::string_view memoMenuActionLabel(MemoMenuAction action);  // "Add title", "Text style…", ...

struct MemoContextMenuFields {
  theme::NoteColor paperColor = theme::kDefaultNoteColor;
  bool pinned = false;
  std::function<void(theme::NoteColor)> onColor;
  std::function<void(MemoMenuAction)> onAction;
  std::function<void()> onMoreActions;
  bool canAttach = false;
  bool canCreateTask = false;
  bool showAddTitle = false;
  // None: no format row and no "Text style…".
  std::function<void(FormatMark)> onFormat;
};

// The action rows the menu shows, top to bottom.
std::vector<MemoMenuAction> memoMenuActionsShown(const MemoContextMenuFields& fields);

// What decides the items of the more-actions popup.
struct MoreActionsFacts {
  bool draftConflict = false;
  bool welcomeCompleted = false;
  bool hasStatusMessage = false;
  bool pinned = false;
  bool canTogglePin = false;  // NoteEditor.togglePin given
  bool canResize = false;     // NoteEditor.resizeMemo given
};
struct MoreActionsItem {
  std::string label;
  std::string value;
  friend bool operator==(const MoreActionsItem&, const MoreActionsItem&) = default;
};
std::vector<MoreActionsItem> moreActionsItems(const MoreActionsFacts& facts);

class MemoContextMenu : public Gtk::Box {
 public:
  static constexpr double kWidth = 232;
  static constexpr double kHeight = 440;
  static constexpr int kRowHeight = 30;

  MemoContextMenu(MemoContextMenuFields fields, const theme::MemoTokens& tokens);
  MemoContextMenu(const MemoContextMenu&) = delete;
  MemoContextMenu& operator=(const MemoContextMenu&) = delete;

  const MemoContextMenuFields& fields() const noexcept { return fields_; }

 private:
  void addSeparator();
  void addSwatchRow(const theme::MemoTokens& tokens);
  void addFormatRow();
  void addActionRow(MemoMenuAction action, bool checked);

  MemoContextMenuFields fields_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

// The context menu shown in the window's overlay.
using ShownMemoContextMenu = ShownInOverlay<MemoContextMenu, MemoContextMenuFields>;

}  // namespace corvadel::app
