// The memo context menu, the more-actions popup, the popover room shared by
// every popover of the memo card, the window's Escape handler and the body
// field's own context menu.
#include <algorithm>
#include <cctype>

#include "app/editor/date_time_dialogs.h"
#include "app/editor/note_editor.h"
#include "app/onboarding/welcome_document.h"
#include "app/theme/theme_scope.h"
#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

// Opens and closes the popovers of one memo editor and runs what is picked in them. Showing the
// context menu turns a window position into an OverlaySpot, keeps that position in menuAnchor_ for
// the panel or picker that may follow, and starts the shared Escape watch. Hiding it ends in
// _releasePopoverRoom, which tells the host through popoverClosed once no popover is left. Menu
// actions hide the menu first and then run as spawned coroutines. Code that goes on after an await
// or in an idle call checks a liveness token before it touches the editor again.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// A widget outside a window gets itself or its topmost parent from get_toplevel, hence the second
// check; callers take null to mean there is nowhere to show a popover.
Gtk::Window* shownWindowOf(Gtk::Widget& widget) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
  return window && window->get_is_toplevel() ? window : nullptr;
}

}  // namespace

// ---- Room ----------------------------------------------------------------------------------

platform::Size NoteEditorState::_popoverArea(platform::Size overlaySize, platform::Point anchor,
                                             platform::Size popoverSize) {
  // Stays empty until the overlay's child has been laid out: GTK reports a width of 1 before the
  // first allocation, and room worked out from that would be far too large.
  std::optional<platform::Size> editorSize;
  if (Gtk::Overlay* overlay = popoverOverlayOf(bodyView_)) {
    if (const Gtk::Widget* content = overlay->get_child(); content && content->get_allocated_width() > 1) {
      editorSize = platform::Size{static_cast<double>(content->get_allocated_width()),
                                  static_cast<double>(content->get_allocated_height())};
    }
  }
  return popoverArea(params_.popoverRoom, editorSize, overlaySize, anchor, popoverSize);
}

// Gives nullopt when the body view has no overlay or window, and the caller then shows nothing.
// The position comes in window coordinates, while the placement and the anchor in the result are
// in the overlay's.
std::optional<OverlaySpot> NoteEditorState::_overlaySpot(platform::Point position, platform::Size popoverSize,
                                                         double preferredWidth) {
  Gtk::Overlay* overlay = popoverOverlayOf(bodyView_);
  Gtk::Window* window = shownWindowOf(bodyView_);
  if (!overlay || !window) return std::nullopt;
  int x = static_cast<int>(position.x), y = static_cast<int>(position.y);
  window->translate_coordinates(*overlay, x, y, x, y);
  OverlaySpot spot;
  spot.overlay = overlay;
  spot.window = window;
  spot.anchor = {static_cast<double>(x), static_cast<double>(y)};
  const platform::Size overlaySize{static_cast<double>(overlay->get_allocated_width()),
                                   static_cast<double>(overlay->get_allocated_height())};
  // The area may be larger than the overlay, because _popoverArea can ask the host for more room
  // first; the placement is worked out against that larger area.
  spot.placement = placePopover(_popoverArea(overlaySize, spot.anchor, popoverSize), preferredWidth, spot.anchor);
  return spot;
}

void NoteEditorState::_releasePopoverRoom() {
  // The room is shared, so closing one popover while another stands must neither tell the host nor
  // stop the Escape watch. Callers clear their own entry before they call this.
  if (contextMenuEntry_ || reminderPickerEntry_ || textStylePanelOpen() || popupMenuOpen_) return;
  escapeWatch_.reset();
  // Calls a copy, so the callable stays alive even if the host's handler replaces params_ or ends
  // the editor.
  if (auto closed = params_.popoverClosed) closed();
}

// Closes whatever is open in one go and reports it with at most one popoverClosed of its own,
// since the entries are reset here directly and not through their hide methods. The context menu
// is destroyed on the spot, without the delay _hideContextMenu gives a menu whose button handler
// is still running.
void NoteEditorState::closeEditorPopovers() {
  escapeWatch_.reset();
  closeFormattingPopovers();
  // Has to be read before the resets below, which would make it false.
  const bool anyOpen = contextMenuEntry_ || reminderPickerEntry_ || popupMenuOpen_;
  contextMenuEntry_.reset();
  reminderPickerEntry_.reset();
  popupMenu_.reset();
  popupMenuOpen_ = false;
  menuDialog_.reset();
  if (anyOpen) {
    if (auto closed = params_.popoverClosed) closed();
  }
}

// ---- Escape --------------------------------------------------------------------------------

void NoteEditorState::_watchPopoverEscape() {
  // One watch serves whichever popovers are open, so opening a second one keeps the first watch.
  if (escapeWatch_) return;
  if (Gtk::Window* window = shownWindowOf(bodyView_)) {
    escapeWatch_ = std::make_unique<WindowEscapeWatch>(*window, [this] { return _popoverEscape(); });
  }
}

// Closes at most one popover for each key press and returns whether it did; false leaves the key
// to others. The more-actions popup is not asked here, as a GTK menu handles Escape by itself.
bool NoteEditorState::_popoverEscape() {
  if (textStylePanelOpen()) {
    _hideTextStylePanel();
    return true;
  }
  if (reminderPickerEntry_) {
    _hideReminderPicker();
    return true;
  }
  if (contextMenuEntry_) {
    _hideContextMenu();
    return true;
  }
  return false;
}

// The pill is tried only when no popover took the key, so one press does not close both.
bool NoteEditorState::dismissOnEscape() { return _popoverEscape() || _dismissPill(); }

// ---- The context menu ----------------------------------------------------------------------

void NoteEditorState::showMemoContextMenu(platform::Point at) {
  // The card's surface fills the window from its top-left corner.
  _showMemoContextMenu(at);
}

// Anything the picker or an earlier menu holds is given back before new room is asked for. The
// anchor is stored before the spot is looked up, so it changes even when there is no window to
// show the menu in.
void NoteEditorState::_showMemoContextMenu(platform::Point position) {
  _hidePill();
  _hideReminderPicker();
  _hideContextMenu();
  menuAnchor_ = position;
  std::optional<OverlaySpot> spot =
      _overlaySpot(position, {MemoContextMenu::kWidth, MemoContextMenu::kHeight}, MemoContextMenu::kWidth);
  if (!spot) return;

  MemoContextMenuFields fields;
  fields.paperColor = params_.paperColor;
  fields.pinned = params_.pinned;
  fields.canAttach = !draftConflict_;
  fields.canCreateTask = !draftConflict_;
  // Offered in the card form alone, which is told by onClose being set. A title of nothing but
  // spaces counts as blank, as does an empty one.
  fields.showAddTitle = params_.onClose && blank(titleText()) && !titleEditing() && !draftConflict_;
  fields.onColor = [this](theme::NoteColor color) {
    // The menu owns this closure, yet it may go on after hiding: _hideContextMenu puts off the
    // destruction to an idle call, so the captured editor pointer is still there for the next
    // line.
    _hideContextMenu();
    if (auto set = params_.setPaperColor) set(color);
  };
  fields.onAction = [this](MemoMenuAction action) {
    _hideContextMenu();
    spawn(executor_, _handleMemoMenuAction(action), liveness_.token());
  };
  fields.onMoreActions = [this] {
    _hideContextMenu();
    spawn(executor_, _showTokenActions(), liveness_.token());
  };
  // With onFormat left unset the menu has no format buttons, so a draft in conflict can't be
  // formatted from here.
  if (!draftConflict_) {
    fields.onFormat = [this](FormatMark mark) {
      _hideContextMenu();
      _formatFromMenu(mark);
    };
  }
  // An editor outside a theme scope still gets a usable menu, in the soft light colours.
  const theme::ThemeScope* scope = theme::ThemeScope::find(bodyView_);
  const theme::MemoTokens tokens = scope ? scope->tokens() : theme::memoTokensSoftLight();
  contextMenuEntry_ = std::make_unique<ShownMemoContextMenu>(*spot->overlay, std::move(fields), tokens,
                                                             spot->placement, [this] { _hideContextMenu(); });
  _watchPopoverEscape();
  if (auto welcome = params_.onWelcomeEvent) welcome(onboarding::WelcomeEvent::contextMenuOpened);
}

void NoteEditorState::_hideContextMenu() {
  // Makes a second call harmless: without it, closing a closed menu would report popoverClosed
  // again.
  if (!contextMenuEntry_) return;
  // The menu may be closing from inside one of its own buttons' handlers:
  // it leaves the screen now and is destroyed once that handler has returned.
  std::shared_ptr<ShownMemoContextMenu> closing(contextMenuEntry_.release());
  closing->popover.frame().hide();
  closing->popover.barrier().hide();
  // The slot holds the last reference, so the menu dies with the slot. A shared_ptr is needed
  // because a sigc slot must be copyable, which a captured unique_ptr would prevent.
  Glib::signal_idle().connect_once([closing] {});
  _releasePopoverRoom();
}

Task<void> NoteEditorState::_handleMemoMenuAction(MemoMenuAction action) {
  switch (action) {
    case MemoMenuAction::addTitle: startAddingTitle(); break;
    // The menu is gone by now, but menuAnchor_ still holds its position, so the panel and the
    // picker open where it stood.
    case MemoMenuAction::textStyle: _showTextStylePanel(menuAnchor_); break;
    case MemoMenuAction::remindMe: _showReminderPicker(menuAnchor_); break;
    case MemoMenuAction::keepOnTop:
      if (auto toggle = params_.togglePin) toggle();
      break;
    case MemoMenuAction::attachFile: co_await attachFile(); break;
    case MemoMenuAction::createLinkedTask: co_await _createLinkedTask(); break;
    case MemoMenuAction::openManager:
      if (auto open = params_.openManager) open();
      break;
    case MemoMenuAction::archive: co_await _moveMemoTo(LocalNoteStatus::archived); break;
    case MemoMenuAction::moveToTrash: co_await _moveMemoTo(LocalNoteStatus::trash); break;
  }
}

// ---- More actions --------------------------------------------------------------------------

void NoteEditorState::showTokenActions() { spawn(executor_, _showTokenActions(), liveness_.token()); }

// Gathers the editor's state into plain facts and leaves the choice of rows to the free function.
// The app:: there is required, as the bare name would find this member.
std::vector<MoreActionsItem> NoteEditorState::moreActionsItems() const {
  MoreActionsFacts facts;
  facts.draftConflict = draftConflict_;
  facts.welcomeCompleted = onboarding::welcomeCompleted(draftDocument_);
  facts.hasStatusMessage = statusMessage_.has_value();
  facts.pinned = params_.pinned;
  facts.canTogglePin = static_cast<bool>(params_.togglePin);
  facts.canResize = static_cast<bool>(params_.resizeMemo);
  return app::moreActionsItems(facts);
}

Task<void> NoteEditorState::_showTokenActions() {
  LivenessToken alive = liveness_.token();
  std::vector<ChooserChoice> items;
  // The returned vector lives until the loop ends and is not const, so labels and values can be
  // moved out of it.
  for (MoreActionsItem& item : moreActionsItems()) items.push_back({"", std::move(item.label), {}, std::move(item.value)});
  const std::optional<std::string> chosen = co_await showPopupMenu(std::move(items), kMoreActionsSize);
  // The editor may have gone while the popup was open, so the token is asked before any member is
  // used. An empty choice means the popup was dismissed.
  if (!alive.alive() || !chosen) co_return;
  const std::string& value = *chosen;
  if (value == "reviewDraft") co_await reviewRecoveredDraft();
  else if (value == "deleteWelcome") co_await _deleteWelcome();
  else if (value == "line") co_await _showLineFormats();
  else if (value == "inline") co_await _showInlineFormats();
  else if (value == "save") (void)co_await flush();
  else if (value == "pin") {
    if (auto toggle = params_.togglePin) toggle();
  } else if (value == "compact" || value == "standard" || value == "large") {
    const platform::Size size = value == "compact" ? platform::Size{240, 160}
                                : value == "standard" ? platform::Size{320, 280}
                                                      : platform::Size{480, 400};
    if (auto resize = params_.resizeMemo) resize(size);
  } else if (value == "details") {
    co_await showStatusDialog();
  }
}

// The editor keeps ownership. Null when no dialog is open, and the pointer dies when the dialog is
// answered, so it should not be kept.
Gtk::Dialog* NoteEditorState::menuDialog() const noexcept { return menuDialog_.get(); }

Task<void> NoteEditorState::showStatusDialog() {
  LivenessToken alive = liveness_.token();
  menuDialog_ = std::make_unique<Gtk::Dialog>("Memo status", true);
  Gtk::Dialog& dialog = *menuDialog_;
  dialog.set_name("memo-status-dialog");
  dialog.set_border_width(8);
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  // Without a status message the dialog is reached through a draft conflict, which the fallback
  // text explains.
  auto* text = Gtk::manage(new Gtk::Label(statusMessage_.value_or(
      "A newer saved version exists. Review recovered draft lets you merge, replace, keep both or discard.")));
  text->set_name("memo-status-text");
  text->set_line_wrap(true);
  text->set_xalign(0);
  text->set_max_width_chars(40);
  scroll->add(*text);
  dialog.get_content_area()->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  dialog.add_button("OK", Gtk::RESPONSE_OK)->set_name("memo-status-ok");
  // A small memo keeps only 8 px around the dialog; the text scrolls.
  if (Gtk::Window* window = shownWindowOf(bodyView_)) {
    // In a 240 × 160 window this gives 224 × 144, and the text scrolls beyond 84 px. The requested
    // width is then 224 too; in a window 600 wide it stops at 360 while the default is 584.
    const int width = std::max(1, window->get_allocated_width() - 16);
    const int height = std::max(1, window->get_allocated_height() - 16);
    scroll->set_max_content_height(std::max(1, height - 60));
    dialog.set_default_size(width, -1);
    dialog.set_size_request(std::min(width, 360), -1);
  }
  dialog.show_all();
  (void)co_await awaitDialogResponse(executor_, dialog, &bodyView_);
  // menuDialog_ belongs to the editor, so it may be reset only if the editor outlived the wait.
  if (alive.alive()) menuDialog_.reset();
}

// ---- The body field's own menu -------------------------------------------------------------

void NoteEditorState::connectBodyMenu() {
  connections_.push_back(bodyView_.signal_populate_popup().connect([this](Gtk::Menu* menu) {
    if (menu) _bodyContextMenu(*menu);
  }));
  // The menu key on a caret: the card form shows no body menu then.
  connections_.push_back(bodyView_.signal_popup_menu().connect(
      [this] {
        // True ends the signal before GTK's own handler runs, as this one is connected ahead of
        // it. A real selection, or the page form, returns false and gets the field's menu.
        const TextSelection selection = body_->value().selection;
        return params_.onClose && (!selection.isValid() || selection.isCollapsed());
      },
      false));
}

void NoteEditorState::_bodyContextMenu(Gtk::Menu& menu) {
  const bool card = static_cast<bool>(params_.onClose);
  LivenessToken alive = liveness_.token();
  // Runs once the signal that is still filling the menu has returned; by then the editor may be
  // gone, hence the token.
  Glib::signal_idle().connect_once([this, alive, card] {
    if (!alive.alive()) return;
    if (card) _hidePill();
    if (auto welcome = params_.onWelcomeEvent) welcome(onboarding::WelcomeEvent::contextMenuOpened);
  });
  // Where the menu opened: the pointer for a click, else the caret's line.
  platform::Point at = menuAnchor_;
  // Without a realized window the last anchor stands. The position is read now and captured by
  // value, because on activation the pointer is over the menu entry instead.
  if (Gtk::Window* window = shownWindowOf(bodyView_); window && window->get_window()) {
    int x = 0, y = 0;
    Gdk::ModifierType mask;
    window->get_window()->get_device_position(window->get_display()->get_default_seat()->get_pointer(), x, y, mask);
    at = {static_cast<double>(x), static_cast<double>(y)};
  }
  // GTK offers the field's own entries, and Delete and emoji among them.
  if (card || !draftConflict_) menu.append(*Gtk::manage(new Gtk::SeparatorMenuItem()));
  if (card) {
    auto* actions = Gtk::manage(new Gtk::MenuItem("Memo actions"));
    actions->set_name("body-menu-memo-actions");
    actions->signal_activate().connect([this, alive, at] {
      // Waits for an idle call so that the field's menu can finish its own activation before the
      // memo menu opens.
      Glib::signal_idle().connect_once([this, alive, at] {
        if (alive.alive()) _showMemoContextMenu(at);
      });
    });
    menu.append(*actions);
  }
  if (!draftConflict_) {
    auto* rich = Gtk::manage(new Gtk::MenuItem("Paste with formatting"));
    rich->set_name("body-menu-paste-rich");
    rich->signal_activate().connect([this, alive] {
      Glib::signal_idle().connect_once([this, alive] {
        if (alive.alive()) spawn(executor_, pasteRich(), liveness_.token());
      });
    });
    menu.append(*rich);
  }
  // Entries made in code start out hidden, so without this the added ones would not appear.
  menu.show_all();
}

}  // namespace corvadel::app
