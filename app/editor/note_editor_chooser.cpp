// The popup menus of the memo card (more actions and the chooser) and the
// chooser's bottom sheet in the page form.
#include "app/editor/date_time_dialogs.h"
#include "app/editor/note_editor.h"
#include "app/theme/theme_scope.h"
#include "platform/completion.h"

namespace corvadel::app {
namespace {

// get_toplevel returns the topmost ancestor even when that is no real window, for instance while
// the widget is not yet placed in one. The cast and the get_is_toplevel check turn that case into
// null, so callers must handle a missing window.
Gtk::Window* shownWindowOf(Gtk::Widget& widget) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
  return window && window->get_is_toplevel() ? window : nullptr;
}

std::string popupCss(const theme::MemoTokens& tokens) {
  // The signature style draws its text in the onAccent colour; other styles use the normal text
  // colour.
  const theme::Color ink = tokens.style == theme::MemoStyle::signature ? tokens.colors.onAccent : tokens.colors.text;
  const theme::Corners& c = tokens.radii.popover;
  // The top left radius is applied to all four corners and truncated to whole pixels, so 12.5
  // becomes 12px.
  return "menu.memo-popup-menu { background-color: " + tokens.colors.popover.css() + "; color: " + ink.css() +
         "; border-radius: " + std::to_string(int(c.topLeft)) + "px; min-width: 232px; }"
         "menu.memo-popup-menu menuitem { color: " + ink.css() + "; min-height: 30px; padding-top: 0; padding-bottom: 0; }"
         "menu.memo-popup-menu menuitem:hover { background-color: " + tokens.colors.accentSoft.css() + "; }";
}

// One line: the label, or the label, " · " and the detail, cut with an ellipsis.
Gtk::Label& rowLabel(const ChooserChoice& choice) {
  auto* label = Gtk::manage(new Gtk::Label(choice.detail ? choice.label + " · " + *choice.detail : choice.label));
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  // Caps the natural width at about 28 characters, so a long detail is ellipsized instead of
  // widening the menu.
  label->set_max_width_chars(28);
  label->get_style_context()->add_class("memo-text-label");
  return *label;
}

}  // namespace

// Builds a menu at menuAnchor_, suspends until it closes, then answers with the picked value, or
// nullopt if it was dismissed or could not be shown. The size is used just to ask for popover
// room; the menu computes its own height.
Task<std::optional<std::string>> NoteEditorState::showPopupMenu(std::vector<ChooserChoice> items,
                                                                platform::Size size) {
  // Taken before the coroutine suspends, because the editor state may be destroyed while the menu
  // is open.
  LivenessToken alive = liveness_.token();
  // A second popup replaces the first, which answers nothing.
  if (popupMenu_) popupMenu_->deactivate();
  popupMenuOpen_ = true;
  const platform::Point at = menuAnchor_;
  popupMenuAnchor_ = at;
  Gtk::Window* window = shownWindowOf(bodyView_);
  if (Gtk::Overlay* overlay = popoverOverlayOf(bodyView_); overlay && window) {
    int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
    // The anchor is in window coordinates, while _popoverArea gets a point relative to the
    // overlay. The untranslated anchor is still what places the menu further down.
    window->translate_coordinates(*overlay, x, y, x, y);
    // Asked for the room only: the menu is a window of its own.
    (void)_popoverArea({double(overlay->get_allocated_width()), double(overlay->get_allocated_height())},
                       {double(x), double(y)}, size);
  }

  auto menu = std::make_unique<Gtk::Menu>();
  menu->set_name("memo-popup-menu");
  menu->get_style_context()->add_class("memo-popup-menu");
  menu->set_size_request(static_cast<int>(kChooserWidth), -1);
  const theme::ThemeScope* scope = theme::ThemeScope::find(bodyView_);
  auto css = Gtk::CssProvider::create();
  css->load_from_data(popupCss(scope ? scope->tokens() : theme::memoTokensSoftLight()));
  menu->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Shared by the item handlers and the idle callback, which can run after this frame has moved
  // on. It stays empty until an item is activated, so a dismissed menu answers nullopt.
  auto chosen = std::make_shared<std::optional<std::string>>();
  for (const ChooserChoice& choice : items) {
    auto* item = Gtk::manage(new Gtk::MenuItem());
    item->set_name("popup-item-" + choice.value);
    // A provider added to a style context styles that widget alone, not its children, so each item
    // needs it as well as the menu.
    item->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    if (!choice.icon.empty()) {
      auto* icon = Gtk::manage(new Gtk::Image());
      icon->set_from_icon_name(choice.icon, Gtk::ICON_SIZE_MENU);
      row->pack_start(*icon, Gtk::PACK_SHRINK);
    }
    row->pack_start(rowLabel(choice), Gtk::PACK_EXPAND_WIDGET);
    item->add(*row);
    item->signal_activate().connect([chosen, value = choice.value] { *chosen = value; });
    menu->append(*item);
  }
  menu->show_all();

  platform::Completion<std::optional<std::string>> closed(executor_);
  // GTK activates the item after the menu has closed; the answer waits for
  // the loop, once both have happened.
  auto answerOnce = [closed, chosen]() mutable {
    Glib::signal_idle().connect_once([closed, chosen]() mutable { closed.setValue(*chosen); });
  };
  menu->signal_deactivate().connect(answerOnce);
  menu->signal_hide().connect(answerOnce);
  // Popping up at a rectangle needs a realized GDK window. Without one the answer is set at once,
  // since no menu would appear to close and end the wait below.
  if (window && window->get_window()) {
    menu->attach_to_widget(*window);
    menu->popup_at_rect(window->get_window(), Gdk::Rectangle(int(at.x), int(at.y), 1, 1), Gdk::GRAVITY_NORTH_WEST,
                        Gdk::GRAVITY_NORTH_WEST, nullptr);
  } else {
    closed.setValue(std::nullopt);
  }
  // Kept as an identity to compare after the wait, not to be dereferenced: a later popup may have
  // destroyed this menu by then.
  Gtk::Menu* shown = menu.get();
  popupMenu_ = std::move(menu);
  std::optional<std::string> answer = co_await closed;
  // Once the state is gone no member may be touched, so this check has to come before the cleanup.
  if (!alive.alive()) co_return std::nullopt;
  // If another popup has taken over popupMenu_, the menu and its open flag belong to that call and
  // are left alone.
  if (popupMenu_.get() == shown) {
    popupMenu_.reset();
    popupMenuOpen_ = false;
  }
  _releasePopoverRoom();
  co_return answer;
}

// Without an onClose callback the choices open as a bottom sheet; with one they open as a popup
// menu, which does not show the title.
Task<std::optional<std::string>> NoteEditorState::_chooseFrom(std::string title, std::vector<ChooserChoice> choices) {
  if (!params_.onClose) co_return co_await showChooserSheet(std::move(title), std::move(choices));
  // Computed before choices is moved from. It allows one row more than there are choices: four
  // choices ask for five row heights.
  const platform::Size size{kChooserWidth, (static_cast<double>(choices.size()) + 1) * kChooserRowHeight};
  co_return co_await showPopupMenu(std::move(choices), size);
}

// Shows the choices in a modal, undecorated dialog and turns its response number back into a
// choice's value. menuDialog_ owns the dialog while the coroutine waits.
Task<std::optional<std::string>> NoteEditorState::showChooserSheet(std::string title,
                                                                   std::vector<ChooserChoice> choices) {
  LivenessToken alive = liveness_.token();
  menuDialog_ = std::make_unique<Gtk::Dialog>(title, true);
  Gtk::Dialog& sheet = *menuDialog_;
  sheet.set_name("chooser-sheet");
  sheet.set_decorated(false);
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Lets the sheet grow with its list up to the maximum content height set below, after which the
  // list scrolls.
  scroll->set_propagate_natural_height(true);
  auto* list = Gtk::manage(new Gtk::ListBox());
  list->set_name("chooser-sheet-list");
  list->set_selection_mode(Gtk::SELECTION_NONE);
  auto* heading = Gtk::manage(new Gtk::Label(title));
  heading->set_name("chooser-sheet-title");
  heading->set_xalign(0);
  heading->set_margin_start(16);
  heading->set_margin_top(12);
  heading->set_margin_bottom(8);
  heading->get_style_context()->add_class("memo-text-heading");
  list->append(*heading);
  // The heading occupies row 0 of the list, so it is made inert and does not react like a choice.
  if (auto* row = list->get_row_at_index(0)) {
    row->set_activatable(false);
    row->set_selectable(false);
  }
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const ChooserChoice& choice = choices[i];
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    line->set_name("chooser-sheet-" + choice.value);
    line->set_margin_start(16);
    line->set_margin_end(16);
    line->set_margin_top(6);
    line->set_margin_bottom(6);
    if (!choice.icon.empty()) {
      auto* icon = Gtk::manage(new Gtk::Image());
      icon->set_from_icon_name(choice.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
      line->pack_start(*icon, Gtk::PACK_SHRINK);
    }
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* label = Gtk::manage(new Gtk::Label(choice.label));
    label->set_xalign(0);
    texts->pack_start(*label, Gtk::PACK_SHRINK);
    if (choice.detail) {
      auto* detail = Gtk::manage(new Gtk::Label(*choice.detail));
      detail->set_xalign(0);
      detail->set_ellipsize(Pango::ELLIPSIZE_END);
      detail->get_style_context()->add_class("dim-label");
      texts->pack_start(*detail, Gtk::PACK_SHRINK);
    }
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    list->append(*line);
  }
  // Row i + 1 is choice i; the answer is the row's index, offset past the
  // dialog's own negative responses.
  list->signal_row_activated().connect([&sheet](Gtk::ListBoxRow* row) {
    // Activating row 3, for example, responds with 2, which selects choices[2]. Row 0 is the
    // heading and gives no response.
    if (row->get_index() > 0) sheet.response(row->get_index() - 1);
  });
  scroll->add(*list);
  sheet.get_content_area()->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  if (Gtk::Window* window = shownWindowOf(bodyView_)) {
    sheet.set_default_size(window->get_allocated_width(), -1);
    // Leaves 24 pixels of the page uncovered: a height of 800 allows 776. The lower bound of 1
    // keeps the limit positive for a very small window.
    scroll->set_max_content_height(std::max(1, window->get_allocated_height() - 24));
    // The sheet rises from the bottom edge of the page.
    sheet.signal_realize().connect([&sheet, window] {
      int x = 0, y = 0;
      if (!window->get_window()) return;
      window->get_window()->get_origin(x, y);
      int width = 0, height = 0;
      sheet.get_size(width, height);
      // Aligns the sheet's bottom with the window's: an origin y of 100, a window height of 800
      // and a sheet height of 300 give 600.
      sheet.move(x, y + window->get_allocated_height() - height);
    });
  }
  sheet.show_all();
  const int response = co_await awaitDialogResponse(executor_, sheet, &bodyView_);
  // Checked before menuDialog_ is touched. The choices are a coroutine parameter, so they remain
  // valid either way.
  if (!alive.alive()) co_return std::nullopt;
  menuDialog_.reset();
  // GTK's built-in responses, such as the one for closing the dialog, are negative and mean no
  // choice. The upper bound protects the index below, and with an empty list it rejects any
  // response.
  if (response < 0 || static_cast<std::size_t>(response) >= choices.size()) co_return std::nullopt;
  co_return choices[static_cast<std::size_t>(response)].value;
}

}  // namespace corvadel::app
