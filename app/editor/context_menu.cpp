/*
 * Builds the memo context menu as one vertical box and decides which rows it and the more-actions
 * popup offer. The constructor turns the tokens into a stylesheet, adds the swatches, the optional
 * format row, the action rows and the last button, and then attaches the stylesheet to the
 * finished tree. Clicks go to the callbacks held in fields_, and an empty callback makes a click
 * do nothing. The row decisions are plain functions of their facts and touch no widget.
 */
#include "app/editor/context_menu.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/memo/memo_painting.h"

namespace corvadel::app {
namespace {

// The views point at string literals, so they stay valid for the whole run. An empty hint means
// the row gets no hint label.
struct ActionFacts {
  std::string_view name, label, icon, hint;
};

const ActionFacts& factsOf(MemoMenuAction action) {
  // Indexed by the enumerator's value, so the rows must keep the order of MemoMenuAction:
  // openManager has the value 6 and is the seventh row. A new action needs its row at the matching
  // place.
  static const ActionFacts facts[] = {
      {"addTitle", "Add title", "insert-text-symbolic", ""},
      {"textStyle", "Text style…", "font-select-symbolic", ""},
      {"remindMe", "Remind me", "alarm-symbolic", ""},
      {"keepOnTop", "Keep on top", "view-pin-symbolic", ""},
      {"attachFile", "Attach file", "mail-attachment-symbolic", ""},
      {"createLinkedTask", "Create linked task", "list-add-symbolic", ""},
      {"openManager", "Open manager", "window-new-symbolic", "Ctrl M"},
      {"archive", "Archive", "folder-symbolic", ""},
      {"moveToTrash", "Move to Trash", "user-trash-symbolic", "Del"},
  };
  return facts[static_cast<int>(action)];
}

// The stream drops trailing zeros, so 12.0 gives "12px" and 12.5 gives "12.5px".
std::string px(double v) {
  std::ostringstream out;
  out << v << "px";
  return out.str();
}

// Changes only a first letter from a to z: "blue" gives "Blue", while an empty name or another
// first byte comes back as it was.
std::string capitalised(std::string_view name) {
  std::string out(name);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

void addClass(Gtk::Widget& widget, const char* name) { widget.get_style_context()->add_class(name); }

// A provider added to a style context reaches that widget alone and not its children, so the whole
// tree is walked. A widget added after this call would miss the menu's rules.
void styleAll(Gtk::Widget& widget, const Glib::RefPtr<Gtk::CssProvider>& css) {
  widget.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) styleAll(*child, css);
  }
}

// A round swatch of a paper colour, ringed in the menu ink when it is the memo's.
class SwatchDot : public Gtk::DrawingArea {
 public:
  SwatchDot(theme::Color paper, theme::Color ring, bool current) : paper_(paper), ring_(ring), current_(current) {
    set_size_request(24, 24);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // At 24 by 24 this gives 10. A plain disc fills that radius; the current one shrinks to 7, and
    // its ring, 2 wide around radius 9, covers 8 to 10, which leaves a gap of 1 between them.
    const double r = std::min(w, h) / 2 - 2;
    cr->arc(w / 2, h / 2, current_ ? r - 3 : r, 0, 2 * M_PI);
    memo::setSourceColor(cr, paper_);
    cr->fill();
    if (current_) {
      cr->arc(w / 2, h / 2, r - 1, 0, 2 * M_PI);
      cr->set_line_width(2);
      memo::setSourceColor(cr, ring_);
      cr->stroke();
    }
    // True tells GTK that the drawing is done, so no further handler runs.
    return true;
  }

 private:
  theme::Color paper_, ring_;
  bool current_;
};

}  // namespace

std::string_view memoMenuActionName(MemoMenuAction action) { return factsOf(action).name; }
std::string_view memoMenuActionLabel(MemoMenuAction action) { return factsOf(action).label; }

// Five actions are unconditional and the other four depend on the fields. The text style row hangs
// on onFormat, the same test that decides the format row, so the two appear together. Move to
// Trash comes last, and the constructor sets it apart with a separator.
std::vector<MemoMenuAction> memoMenuActionsShown(const MemoContextMenuFields& f) {
  std::vector<MemoMenuAction> out;
  if (f.showAddTitle) out.push_back(MemoMenuAction::addTitle);
  if (f.onFormat) out.push_back(MemoMenuAction::textStyle);
  out.push_back(MemoMenuAction::remindMe);
  out.push_back(MemoMenuAction::keepOnTop);
  if (f.canAttach) out.push_back(MemoMenuAction::attachFile);
  if (f.canCreateTask) out.push_back(MemoMenuAction::createLinkedTask);
  out.push_back(MemoMenuAction::openManager);
  out.push_back(MemoMenuAction::archive);
  out.push_back(MemoMenuAction::moveToTrash);
  return out;
}

// A draft conflict replaces the formatting and save items with the review item and also brings in
// the status details. With only draftConflict set the values are reviewDraft and details; with
// nothing set they are line, inline and save.
std::vector<MoreActionsItem> moreActionsItems(const MoreActionsFacts& f) {
  std::vector<MoreActionsItem> out;
  if (f.draftConflict) out.push_back({"Review recovered draft…", "reviewDraft"});
  if (f.welcomeCompleted) out.push_back({"Delete welcome memo", "deleteWelcome"});
  if (!f.draftConflict) {
    out.push_back({"Format current line", "line"});
    out.push_back({"Format selected text", "inline"});
    out.push_back({"Save note", "save"});
  }
  // Both labels carry the value "pin", so whoever handles the choice must know the current state
  // to tell pinning from unpinning.
  if (f.canTogglePin) out.push_back({f.pinned ? "Unpin memo" : "Keep on top", "pin"});
  if (f.canResize) {
    out.push_back({"Compact · 240 × 160", "compact"});
    out.push_back({"Standard · 320 × 280", "standard"});
    out.push_back({"Large · 480 × 400", "large"});
  }
  if (f.hasStatusMessage || f.draftConflict) out.push_back({"Show memo status details", "details"});
  return out;
}

// The parameter is moved from in the initialiser list, so the body must read fields_ and not
// fields.
MemoContextMenu::MemoContextMenu(MemoContextMenuFields fields, const theme::MemoTokens& tokens)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), fields_(std::move(fields)) {
  set_name("memo-context-menu");
  addClass(*this, "memo-popover");
  addClass(*this, "memo-context-menu");
  set_border_width(6);

  // Signature popovers are dark: their ink is the one drawn on the accent.
  const theme::Color ink = tokens.style == theme::MemoStyle::signature ? tokens.colors.onAccent : tokens.colors.text;
  // The ink at 60 % of its own opacity: an alpha of 1 becomes 0.6, and an ink that is already
  // translucent fades further.
  const theme::Color dim{ink.red, ink.green, ink.blue, ink.alpha * 0.6};
  const theme::Corners& corners = tokens.radii.popover;
  css_ = Gtk::CssProvider::create();
  // CSS reads four radii clockwise from the top left, which is the order the corners are written
  // in below.
  css_->load_from_data(
      ".memo-context-menu { background-color: " + tokens.colors.popover.css() + "; color: " + ink.css() +
      "; border: 1px solid " + tokens.colors.outline.css() + "; border-radius: " + px(corners.topLeft) + " " +
      px(corners.topRight) + " " + px(corners.bottomRight) + " " + px(corners.bottomLeft) +
      "; }"
      ".memo-context-menu button { color: " + ink.css() +
      "; background: none; border: none; box-shadow: none; min-height: 0; min-width: 0; padding: 0 6px; }"
      ".memo-context-menu button:hover { background-color: " + tokens.colors.accentSoft.css() +
      "; }"
      ".memo-context-menu .menu-dim { color: " + dim.css() +
      "; }"
      ".memo-context-menu .menu-danger, .memo-context-menu .menu-danger label, .memo-context-menu .menu-danger image"
      " { color: " + tokens.status.error.css() +
      "; }"
      ".memo-context-menu separator { background-color: " + tokens.colors.outline.css() +
      "; min-height: 1px; min-width: 1px; margin: 4px 0; }"
      ".memo-context-menu .menu-divider { margin: 6px 2px; }"
      ".memo-context-menu .menu-swatch { padding: 0; border-radius: 999px; }"
      // Eight icons and two dividers within the menu's 232.
      ".memo-context-menu .menu-format { padding: 0 4px; }");

  addSwatchRow(tokens);
  addSeparator();
  if (fields_.onFormat) {
    addFormatRow();
    addSeparator();
  }
  for (MemoMenuAction action : memoMenuActionsShown(fields_)) {
    if (action == MemoMenuAction::moveToTrash) addSeparator();
    // The check mark belongs to the pin row alone; the other actions pass false whatever the
    // fields say.
    addActionRow(action, action == MemoMenuAction::keepOnTop && fields_.pinned);
  }
  addSeparator();
  auto* more = Gtk::manage(new Gtk::Button());
  more->set_name("menu-more-actions");
  auto* moreLabel = Gtk::manage(new Gtk::Label("More actions…"));
  moreLabel->set_xalign(0);
  addClass(*moreLabel, "memo-text-label");
  more->add(*moreLabel);
  more->set_size_request(-1, kRowHeight);
  // The callback is copied to a local before the call. It may close the menu and so destroy
  // fields_ while running, and the copy keeps the function alive until it returns. The other click
  // handlers do the same, and none touches the menu afterwards.
  more->signal_clicked().connect([this] {
    if (auto open = fields_.onMoreActions) open();
  });
  pack_start(*more, Gtk::PACK_SHRINK);

  // Must follow the last pack_start, because styleAll reaches only the widgets already in the
  // tree.
  styleAll(*this, css_);
  show_all();
}

void MemoContextMenu::addSeparator() {
  auto* line = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
  pack_start(*line, Gtk::PACK_SHRINK);
}

void MemoContextMenu::addSwatchRow(const theme::MemoTokens& tokens) {
  // The same choice of ink as in the constructor; the two have to change together, or the ring
  // would no longer match the menu's text.
  const theme::Color ink = tokens.style == theme::MemoStyle::signature ? tokens.colors.onAccent : tokens.colors.text;
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  row->set_homogeneous(true);
  row->set_margin_top(4);
  row->set_margin_bottom(4);
  for (theme::NoteColor color : theme::allNoteColors()) {
    const bool current = color == fields_.paperColor;
    auto* swatch = Gtk::manage(new Gtk::ToggleButton());
    const std::string name(theme::noteColorName(color));
    swatch->set_name("menu-swatch-" + name);
    addClass(*swatch, "menu-swatch");
    // Set before the click handler is connected, because set_active on a toggle button also emits
    // clicked. In the other order, building the menu would call onColor for the current colour.
    swatch->set_active(current);
    swatch->set_halign(Gtk::ALIGN_CENTER);
    swatch->add(*Gtk::manage(new SwatchDot(tokens.swatch(color).paper, ink, current)));
    // The button holds only a drawing, so this name is what a screen reader has to go by.
    swatch->get_accessible()->set_name(capitalised(name) + " paper");
    swatch->set_tooltip_text(capitalised(name) + " paper");
    swatch->signal_clicked().connect([this, color] {
      if (auto choose = fields_.onColor) choose(color);
    });
    row->pack_start(*swatch, Gtk::PACK_EXPAND_WIDGET);
  }
  pack_start(*row, Gtk::PACK_SHRINK);
}

// The constructor calls this only when onFormat is set. The buttons share the row's width, and a
// divider before the bullet list and before the link splits them into groups.
void MemoContextMenu::addFormatRow() {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  row->set_margin_top(2);
  row->set_margin_bottom(2);
  for (FormatMark mark : allFormatMarks()) {
    // Text style has an action row of its own further down, so it gets no icon here.
    if (mark == FormatMark::textStyle) continue;
    if (mark == FormatMark::bulletList || mark == FormatMark::link) {
      auto* divider = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_VERTICAL));
      addClass(*divider, "menu-divider");
      row->pack_start(*divider, Gtk::PACK_SHRINK);
    }
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_name("menu-format-" + std::string(formatMarkName(mark)));
    addClass(*button, "menu-format");
    button->set_image_from_icon_name(std::string(formatMarkIcon(mark)), Gtk::ICON_SIZE_MENU);
    button->set_tooltip_text(formatMarkTooltip(mark));
    button->get_accessible()->set_name("Format: " + std::string(formatMarkLabel(mark)));
    button->set_size_request(-1, 28);
    button->signal_clicked().connect([this, mark] {
      if (auto format = fields_.onFormat) format(mark);
    });
    row->pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
  }
  pack_start(*row, Gtk::PACK_SHRINK);
}

// Lays out a row as icon, label, optional check mark and optional hint. The label takes the spare
// width, which pushes the last two to the right edge.
void MemoContextMenu::addActionRow(MemoMenuAction action, bool checked) {
  const ActionFacts& facts = factsOf(action);
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_name("menu-action-" + std::string(facts.name));
  button->set_size_request(-1, kRowHeight);
  // Names the button by its label alone, since its child is a box and the hint text is a separate
  // label.
  button->get_accessible()->set_name(std::string(facts.label));
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* icon = Gtk::manage(new Gtk::Image());
  icon->set_from_icon_name(std::string(facts.icon), Gtk::ICON_SIZE_MENU);
  auto* label = Gtk::manage(new Gtk::Label(std::string(facts.label)));
  label->set_xalign(0);
  // A label that is too long is cut with an ellipsis instead of widening the menu.
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  addClass(*label, "memo-text-label");
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  if (checked) {
    auto* check = Gtk::manage(new Gtk::Image());
    check->set_name("menu-check");
    check->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
    addClass(*check, "menu-dim");
    row->pack_start(*check, Gtk::PACK_SHRINK);
  }
  if (!facts.hint.empty()) {
    auto* hint = Gtk::manage(new Gtk::Label(std::string(facts.hint)));
    addClass(*hint, "memo-text-caption");
    addClass(*hint, "menu-dim");
    row->pack_start(*hint, Gtk::PACK_SHRINK);
  }
  // The stylesheet colours this class, its label and its image in the error colour.
  if (action == MemoMenuAction::moveToTrash) addClass(*button, "menu-danger");
  button->add(*row);
  button->signal_clicked().connect([this, action] {
    if (auto act = fields_.onAction) act(action);
  });
  pack_start(*button, Gtk::PACK_SHRINK);
}

}  // namespace corvadel::app
