// The menu of one memo's actions in the Manager, opened by the actions button
// of its card or row (ManagerMemoActions) and by a secondary click on the
// card or row (ManagerMemoContextMenu). The menu reports the chosen entry as
// one note action string; every row and swatch closes the menu first.
//
// The entries are a pure model of the memo, the section shown and the time
// (`managerMenuChildren`), rebuilt each time the menu opens, so it always
// shows the memo's colour, labels, purge time and section of that moment.
//
// Widget names: the popover "card-menu" (its submenu "card-menu-submenu"),
// "card-menu-header", each row "card-menu-" + its action, the submenu's row
// "card-menu-copy-export", the swatches "card-menu-color-" + colour name,
// the actions button "memo-actions-" + memo id.
//
// Threading: main thread only. Tokens are borrowed and must outlive the
// widgets.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/manager/manager_view_model.h"
#include "app/theme/memo_tokens.h"
#include "core/support/time.h"

namespace corvadel::manager {

inline constexpr int kMemoMenuWidth = 248;
inline constexpr int kSwatchSize = 24;

// --- The menu model, free of widgets ---------------------------------------

struct ManagerMenuEntry {
  enum class Kind { header, row, divider, swatches, submenu };
  Kind kind = Kind::row;
  // Header: its text as built (shown upper-cased). Row and submenu: the label.
  std::string label;
  std::string icon;
  std::string trail;
  bool danger = false;
  bool enabled = true;
  // Row: the action it reports. Submenu: "copy-export".
  std::string action;
  // Swatches: the memo's paper colour name.
  std::string current;
  std::vector<ManagerMenuEntry> children;
  bool operator==(const ManagerMenuEntry&) const = default;
};

std::vector<ManagerMenuEntry> managerMenuChildren(const ManagerMemo& memo, ManagerSection section,
                                                  std::int64_t nowMicros);

// The trailing text of a Delete forever row not yet available: "tomorrow" or
// "in <n> days"; empty once the purge time has come.
std::string purgeCountdown(std::int64_t purgeAt, std::int64_t nowMicros);
// The board and the first tag after "#", those present, joined by " · ".
std::string labelsTrail(const ManagerMemo& memo);
// The header as shown: Unicode upper case (full case mapping).
std::string menuHeaderText(const std::string& text);
// "Butter paper", "Peach paper", …
std::string swatchLabel(std::string_view colorName);
// "Actions for " + the stored title, or "Untitled note" when it trims to nothing.
std::string memoActionsTooltip(const ManagerMemo& memo);

// --- Widgets ---------------------------------------------------------------

// What a menu host reports: the action string (the shell adds the memo id).
using MemoMenuAction = std::function<void(const std::string& action)>;

// The memo, section and time a menu is built from.
struct ManagerMemoMenuParams {
  ManagerMemo memo;
  ManagerSection section = ManagerSection::allNotes;
  MemoMenuAction onAction;
  bool enabled = true;
  // Read when the menu opens; none: the system clock.
  const Clock* clock = nullptr;
};

// What a view of many memos (grid, list, board) reports for one of them: the
// memo's id with the action.
using MemoActionOfNote = std::function<void(const std::string& noteId, const std::string& action)>;
// The menu inputs of `memo` in such a view; `onAction` is called with the memo's id.
ManagerMemoMenuParams memoMenuParamsFor(const ManagerMemo& memo, ManagerSection section, MemoActionOfNote onAction,
                                        bool enabled, const Clock* clock);

// One menu popover for a host's whole life; its entries are rebuilt on
// every opening.
class ManagerMemoMenu {
 public:
  ManagerMemoMenu(const theme::MemoTokens& tokens, double textScale);
  ManagerMemoMenu(const ManagerMemoMenu&) = delete;
  ManagerMemoMenu& operator=(const ManagerMemoMenu&) = delete;
  ~ManagerMemoMenu();

  // Opens below `relative`, or at `at` (coordinates of `relative`) when given.
  void open(Gtk::Widget& relative, const ManagerMemoMenuParams& params, const Gdk::Rectangle* at = nullptr);
  void close();
  bool isOpen() const;
  Gtk::Popover& popover() { return popovers().main; }

 private:
  void build(const ManagerMemoMenuParams& params);
  Gtk::Widget& entryView(const ManagerMenuEntry& entry, const MemoMenuAction& onAction, Gtk::Popover& owner);

  const theme::MemoTokens& tokens_;
  double textScale_;
  // Made at the first opening: a grid shows dozens of cards whose menus mostly never open.
  struct Popovers {
    Gtk::Popover main;
    Gtk::Popover sub;
  };
  Popovers& popovers();
  std::unique_ptr<Popovers> popovers_;
  std::unique_ptr<Gtk::Box> content_;
  std::unique_ptr<Gtk::Box> subContent_;
};

// The three-dot button of a card or row; pressing it opens the menu below
// it, or closes it when open. Insensitive while not `enabled`.
class ManagerMemoActions : public Gtk::Button {
 public:
  ManagerMemoActions(const theme::MemoTokens& tokens, double textScale, ManagerMemoMenuParams params);
  ManagerMemoActions(const ManagerMemoActions&) = delete;
  ManagerMemoActions& operator=(const ManagerMemoActions&) = delete;

  void setEnabled(bool enabled);
  // For another memo, or the same one changed; an open menu of another memo closes.
  void update(ManagerMemoMenuParams params);
  ManagerMemoMenu& menu() noexcept { return menu_; }

 private:
  ManagerMemoMenuParams params_;
  ManagerMemoMenu menu_;
};

// The secondary click of a card or row: opens the menu at the pointer while
// `enabled`, does nothing otherwise. It watches `child` (the card or row,
// which must have a window of its own) and must not outlive it.
class ManagerMemoContextMenu {
 public:
  ManagerMemoContextMenu(Gtk::Widget& child, const theme::MemoTokens& tokens, double textScale,
                         ManagerMemoMenuParams params);
  ManagerMemoContextMenu(const ManagerMemoContextMenu&) = delete;
  ManagerMemoContextMenu& operator=(const ManagerMemoContextMenu&) = delete;
  ~ManagerMemoContextMenu();

  void setEnabled(bool enabled);
  // For another memo, or the same one changed; an open menu of another memo closes.
  void update(ManagerMemoMenuParams params);
  // "memo-context-" + memo id.
  std::string key() const { return "memo-context-" + params_.memo.id.str(); }
  ManagerMemoMenu& menu() noexcept { return menu_; }

 private:
  bool onPress(GdkEventButton* event);

  Gtk::Widget& child_;
  ManagerMemoMenuParams params_;
  ManagerMemoMenu menu_;
  sigc::connection press_;
};

}  // namespace corvadel::manager
