/*
 * Turns a memo, a section and a time into a list of menu entries, and that list into GTK popovers
 * whose buttons report an action string. managerMenuChildren decides what is offered without
 * touching a widget; ManagerMemoMenu builds the popover contents from its result at each opening
 * and closes both popovers before it reports. ManagerMemoActions and ManagerMemoContextMenu are
 * the two hosts: they keep the current params, open the menu with them on a click, and close it
 * when an update changes the memo or section or disables them. Handlers run after the build has
 * returned, so they hold copies of what they report.
 */
#include "app/manager/manager_memo_menu.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "app/manager/manager_nav_rail.h"
#include "app/manager/manager_widgets.h"
#include "app/manager/note_actions.h"
#include "app/memo/memo_painting.h"
#include "core/support/utf16.h"

namespace corvadel::manager {

using theme::Color;
using Entry = ManagerMenuEntry;

namespace {

constexpr std::int64_t kHourMicros = 3'600'000'000LL;
constexpr int kTrailWidth = 110;

Entry entry(Entry::Kind kind, std::string label = {}, std::string icon = {}) {
  Entry e;
  e.kind = kind;
  e.label = std::move(label);
  e.icon = std::move(icon);
  return e;
}
Entry header(std::string text) { return entry(Entry::Kind::header, std::move(text)); }
Entry divider() { return entry(Entry::Kind::divider); }
Entry row(std::string label, std::string icon, std::string_view action, std::string trail = {}, bool danger = false) {
  Entry e = entry(Entry::Kind::row, std::move(label), std::move(icon));
  e.action = std::string(action);
  e.trail = std::move(trail);
  e.danger = danger;
  return e;
}

}  // namespace

// Cuts the remaining time to whole hours, then rounds those up to days by adding 23 before the
// division. 36 hours give (36 + 23) / 24 = 2, so "in 2 days"; 24 hours give 47 / 24 = 1, so
// "tomorrow".
std::string purgeCountdown(std::int64_t purgeAt, std::int64_t nowMicros) {
  // The empty result doubles as the signal that purging is due: managerMenuChildren enables the
  // purge row on it. A purge time equal to now already counts as reached.
  if (nowMicros >= purgeAt) return "";
  const std::int64_t hours = (purgeAt - nowMicros) / kHourMicros;
  const std::int64_t days = (hours + 23) / 24;
  return days == 1 ? "tomorrow" : "in " + std::to_string(days) + " days";
}

std::string labelsTrail(const ManagerMemo& memo) {
  std::string trail = memo.board.value_or("");
  if (!memo.tags.empty()) trail += (trail.empty() ? "#" : " · #") + memo.tags.front();
  return trail;
}

std::string menuHeaderText(const std::string& text) {
  std::string upper;
  // The root locale keeps the result independent of the user's language; under Turkish rules "i"
  // would become a dotted capital. The text may grow, as "straße" becomes "STRASSE".
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  return upper;
}

std::string swatchLabel(std::string_view colorName) {
  std::string label(colorName);
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label + " paper";
}

std::string memoActionsTooltip(const ManagerMemo& memo) {
  return "Actions for " + (memo.hasTitle() ? memo.title.str() : std::string("Untitled note"));
}

ManagerMemoMenuParams memoMenuParamsFor(const ManagerMemo& memo, ManagerSection section, MemoActionOfNote onAction,
                                        bool enabled, const Clock* clock) {
  // The id is copied into the closure, so a report that comes long after this call doesn't need
  // the memo to still exist. With onAction unset the report does nothing.
  auto report = [id = memo.id, onAction = std::move(onAction)](const std::string& action) {
    if (onAction) onAction(id, action);
  };
  return {memo, section, std::move(report), enabled, clock};
}

// The order of the pushes is the order on screen. Sections differ at the top, where trash offers
// Restore in place of the swatches, open and labels, and at the end, where all notes adds Archive,
// archive adds Restore, and sections other than trash finish with Move to Trash.
std::vector<ManagerMenuEntry> managerMenuChildren(const ManagerMemo& memo, ManagerSection section,
                                                  std::int64_t nowMicros) {
  const bool trash = section == ManagerSection::trash;
  std::vector<Entry> entries;
  entries.push_back(header(shownNoteTitle(memo.title) + (trash ? " · in Trash" : "")));
  if (trash) {
    entries.push_back(row("Restore to All notes", "edit-undo-symbolic", note_action::restore));
    entries.push_back(divider());
  } else {
    Entry swatches = entry(Entry::Kind::swatches);
    swatches.current = std::string(theme::noteColorName(memo.color));
    entries.push_back(std::move(swatches));
    entries.push_back(divider());
    entries.push_back(row("Open as floating memo", "window-new-symbolic", note_action::open, "Enter"));
    entries.push_back(row("Board & tags…", "bookmark-new-symbolic", note_action::labels, labelsTrail(memo)));
    entries.push_back(divider());
  }
  Entry share = entry(Entry::Kind::submenu, "Copy & export", "emblem-shared-symbolic");
  share.action = "copy-export";
  share.children = {row("Copy as plain text", "edit-copy-symbolic", note_action::copyPlain),
                    row("Copy as Markdown", "edit-copy-symbolic", note_action::copyMarkdown), divider(),
                    row("Export plain text…", "document-save-symbolic", note_action::exportPlain),
                    row("Export Markdown…", "document-save-symbolic", note_action::exportMarkdown)};
  entries.push_back(std::move(share));
  entries.push_back(row("Print…", "document-print-symbolic", note_action::print));
  entries.push_back(divider());
  if (section == ManagerSection::allNotes) {
    entries.push_back(row("Archive", "package-x-generic-symbolic", note_action::archive));
  }
  if (section == ManagerSection::archive) {
    entries.push_back(row("Restore to All notes", "edit-undo-symbolic", note_action::restore));
  }
  if (!trash) entries.push_back(row("Move to Trash", "user-trash-symbolic", note_action::trash, "Del", true));
  if (trash && memo.purgeAt) {
    Entry purge = row("Delete forever…", "edit-delete-symbolic", note_action::purge,
                      purgeCountdown(*memo.purgeAt, nowMicros), true);
    // The trail decides availability: a purge time 36 hours ahead gives "in 2 days" and a disabled
    // row, while one already reached gives an empty trail and an enabled row.
    purge.enabled = purge.trail.empty();
    entries.push_back(std::move(purge));
  }
  return entries;
}

// --- Widgets -----------------------------------------------------------------

namespace {

// A provider added to a style context applies to that widget alone and not to its children, so a
// styled button or popover needs its own call.
void addCss(Gtk::Widget& widget, const std::string& css) {
  widget.get_style_context()->add_provider(sharedCssProvider(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::string px(double value) { return std::to_string(static_cast<int>(value)) + "px"; }

// The row style: hover and press in the soft accent, control corners, at
// least 30 high, 12 of inset.
void styleRow(Gtk::Button& button, const theme::MemoTokens& t) {
  button.set_relief(Gtk::RELIEF_NONE);
  addCss(button, "button { border: none; box-shadow: none; background-image: none; background-color: transparent; "
                 "min-height: 30px; padding: 0 12px; border-radius: " + px(t.radii.control.topLeft) +
                     "; } button:hover, button:active { background-color: " + t.colors.accentSoft.css() +
                     "; } button:disabled { opacity: 0.5; }");
}

// One paper colour: a 24 px circle, its ring 1 in the outline colour or 2.5
// in the swatch's edge colour when selected.
class SwatchDot : public Gtk::DrawingArea {
 public:
  SwatchDot(Color paper, Color ring, double ringWidth) : paper_(paper), ring_(ring), width_(ringWidth) {
    set_size_request(kSwatchSize, kSwatchSize);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double r = kSwatchSize / 2.0;
    // Half the ring's width comes off the radius because a stroke is centred on its path. With a
    // ring of 2.5 the path lies at 12 - 1.25 = 10.75 and the ring's outer edge at 12, just inside
    // the 24 px square.
    cr->arc(r, r, r - width_ / 2, 0, 2 * G_PI);
    memo::setSourceColor(cr, paper_);
    cr->fill_preserve();
    memo::setSourceColor(cr, ring_);
    cr->set_line_width(width_);
    cr->stroke();
    return true;
  }

 private:
  Color paper_;
  Color ring_;
  double width_;
};

}  // namespace

ManagerMemoMenu::ManagerMemoMenu(const theme::MemoTokens& tokens, double textScale)
    : tokens_(tokens), textScale_(textScale) {}

ManagerMemoMenu::Popovers& ManagerMemoMenu::popovers() {
  if (popovers_) return *popovers_;
  popovers_ = std::make_unique<Popovers>();
  Gtk::Popover& popover = popovers_->main;
  Gtk::Popover& submenu = popovers_->sub;
  popover.set_name("card-menu");
  submenu.set_name("card-menu-submenu");
  const theme::MemoTokens& t = tokens_;
  const Color shadow = t.shadows.popover.empty() ? Color{0, 0, 0, 0.45} : t.shadows.popover.front().color;
  const std::string css = "popover { background-color: " + t.colors.popover.css() +
                          "; border: 1px solid " + t.colors.outline.css() + "; border-radius: " +
                          px(t.radii.popover.topLeft) + "; box-shadow: 0 5px 10px " + shadow.css() +
                          "; padding: 8px 6px; }";
  addCss(popover, css);
  addCss(submenu, css);
  return *popovers_;
}

ManagerMemoMenu::~ManagerMemoMenu() {
  if (!popovers_) return;
  popovers_->sub.popdown();
  popovers_->main.popdown();
}

// Looks at popovers_ directly, since calling popovers() would create the widgets just to answer.
bool ManagerMemoMenu::isOpen() const { return popovers_ && popovers_->main.get_visible(); }

void ManagerMemoMenu::close() {
  if (!popovers_) return;
  popovers_->sub.popdown();
  popovers_->main.popdown();
  // popdown() may still be running its closing transition. Hiding makes the popovers invisible at
  // once, so isOpen() is false when close() returns, which is before an action is reported.
  popovers_->sub.hide();
  popovers_->main.hide();
}

void ManagerMemoMenu::open(Gtk::Widget& relative, const ManagerMemoMenuParams& params, const Gdk::Rectangle* at) {
  // Comes first: it creates the popovers on the first opening, and the line below uses popovers_
  // without a check.
  build(params);
  Gtk::Popover& popover = popovers_->main;
  popover.set_relative_to(relative);
  if (at) {
    popover.set_pointing_to(*at);
    popover.set_position(Gtk::POS_BOTTOM);
  } else {
    // The popover is reused, so the rectangle is set here as well; otherwise one from an earlier
    // opening at a point would remain.
    Gdk::Rectangle whole(0, 0, relative.get_allocated_width(), relative.get_allocated_height());
    popover.set_pointing_to(whole);
    popover.set_position(Gtk::POS_BOTTOM);
  }
  popover.show_all();
  popover.popup();
}

void ManagerMemoMenu::build(const ManagerMemoMenuParams& params) {
  Gtk::Popover& popover = popovers().main;
  // content_ and subContent_ own their boxes and a popover holds a single child, so the old box is
  // taken out before its owner lets go of it below.
  if (content_) popover.remove();
  if (subContent_) popovers_->sub.remove();
  content_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  content_->set_name("card-menu-content");
  // 248 with the popover's 6 of inset each side and its 1 px border.
  content_->set_size_request(kMemoMenuWidth - 14, -1);
  // Drops the submenu of an earlier opening, whose rows still report through that opening's
  // callback. It is built again when its row is clicked.
  subContent_.reset();
  const Clock& clock = params.clock ? *params.clock : systemClock();
  // The clock is read once per opening, so a countdown doesn't move while the menu is open. The
  // entries die with this loop, which is why the handlers made in entryView copy what they need.
  for (const Entry& entry : managerMenuChildren(params.memo, params.section, clock.nowMicros())) {
    content_->pack_start(entryView(entry, params.onAction, popover), Gtk::PACK_SHRINK);
  }
  popover.add(*content_);
}

Gtk::Widget& ManagerMemoMenu::entryView(const Entry& entry, const MemoMenuAction& onAction, Gtk::Popover& owner) {
  const theme::MemoTokens& t = tokens_;
  // Closes the whole menu, then reports: the report may rebuild the card.
  auto report = [this, onAction](const std::string& action) {
    close();
    if (onAction) onAction(action);
  };
  switch (entry.kind) {
    case Entry::Kind::header: {
      Gtk::Label& label = makeLabel(menuHeaderText(entry.label), t.type.overline, t.colors.textMuted, textScale_);
      label.set_name("card-menu-header");
      label.set_xalign(0);
      oneLine(label);
      label.set_margin_start(12);
      label.set_margin_end(12);
      label.set_margin_top(4);
      label.set_margin_bottom(6);
      return label;
    }
    case Entry::Kind::divider: {
      auto* line = Gtk::make_managed<memo::PaintedBox>(false);
      line->setFill(t.colors.outline);
      line->set_size_request(-1, 1);
      line->set_margin_start(8);
      line->set_margin_end(8);
      line->set_margin_top(6);
      line->set_margin_bottom(6);
      return *line;
    }
    case Entry::Kind::swatches: {
      auto* swatches = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
      swatches->set_homogeneous(true);
      swatches->set_margin_top(4);
      swatches->set_margin_bottom(4);
      for (theme::NoteColor color : theme::allNoteColors()) {
        const std::string name(theme::noteColorName(color));
        const bool selected = name == entry.current;
        const theme::NoteSwatch& swatch = t.swatch(color);
        // A toggle: accessibility reads its selected state as pressed.
        auto* button = Gtk::make_managed<Gtk::ToggleButton>();
        // Set before the clicked handler is connected further down: changing a toggle button's
        // state in code emits clicked too, so the other order would report a colour while the menu
        // is being built.
        button->set_active(selected);
        button->set_name("card-menu-color-" + name);
        button->set_relief(Gtk::RELIEF_NONE);
        button->set_halign(Gtk::ALIGN_CENTER);
        // The 24 px dot and 2 px of padding on each side make 28, so a radius of 16 gives a fully
        // round highlight. The zero minimum sizes keep the theme's own button minimum from
        // stretching it.
        addCss(*button, "button { border: none; box-shadow: none; background-image: none; padding: 2px; "
                        "min-height: 0; min-width: 0; border-radius: 16px; } button:hover, button:checked { background-color: " +
                            t.colors.accentSoft.css() + "; }");
        button->add(*Gtk::make_managed<SwatchDot>(swatch.paper, selected ? swatch.edge : t.colors.outline,
                                                  selected ? 2.5 : 1.0));
        button->set_tooltip_text(swatchLabel(name));
        setAccessible(*button, swatchLabel(name));
        button->signal_clicked().connect([report, name] { report(std::string(note_action::colorPrefix) + name); });
        swatches->pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
      }
      return *swatches;
    }
    case Entry::Kind::row:
    case Entry::Kind::submenu:
      break;
  }
  const Color ink = entry.danger ? t.status.error : t.colors.text;
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_name("card-menu-" + entry.action);
  styleRow(*button, t);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  line->pack_start(makeTintedIcon(entry.icon, 16, ink), Gtk::PACK_SHRINK);
  Gtk::Label& label = makeLabel(entry.label, t.type.label, ink, textScale_);
  label.set_xalign(0);
  oneLine(label);
  line->pack_start(label, Gtk::PACK_EXPAND_WIDGET);
  if (!entry.trail.empty()) {
    Gtk::Label& trail = makeLabel(entry.trail, t.type.meta, t.colors.textMuted, textScale_);
    trail.set_name("card-menu-trail-" + entry.action);
    oneLine(trail);
    trail.set_xalign(1);
    auto* cap = Gtk::make_managed<WidthCapBox>(kTrailWidth);
    cap->pack_end(trail, Gtk::PACK_EXPAND_WIDGET);
    line->pack_end(*cap, Gtk::PACK_SHRINK);
  }
  if (entry.kind == Entry::Kind::submenu) {
    line->pack_end(makeTintedIcon("go-next-symbolic", 16, t.colors.textMuted), Gtk::PACK_SHRINK);
  }
  button->add(*line);
  setAccessible(*button, entry.label);
  // A disabled entry is made insensitive and gets no click handler at all, so a purge row still
  // counting down has nothing to report with.
  if (!entry.enabled) {
    button->set_sensitive(false);
  } else if (entry.kind == Entry::Kind::submenu) {
    // The submenu is filled at the click, from a copy of the entry, as the original list is gone
    // by then. Its rows come from entryView too, so choosing one closes both popovers before the
    // report.
    button->signal_clicked().connect([this, entry, onAction, button] {
      Gtk::Popover& submenu = popovers().sub;
      if (subContent_) submenu.remove();
      subContent_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      subContent_->set_size_request(kMemoMenuWidth - 14, -1);
      for (const Entry& child : entry.children) {
        subContent_->pack_start(entryView(child, onAction, submenu), Gtk::PACK_SHRINK);
      }
      submenu.add(*subContent_);
      submenu.set_relative_to(*button);
      submenu.set_position(Gtk::POS_RIGHT);
      submenu.show_all();
      submenu.popup();
    });
  } else {
    button->signal_clicked().connect([report, action = entry.action] { report(action); });
  }
  (void)owner;
  return *button;
}

ManagerMemoActions::ManagerMemoActions(const theme::MemoTokens& tokens, double textScale,
                                       ManagerMemoMenuParams params)
    : params_(std::move(params)), menu_(tokens, textScale) {
  set_name("memo-actions-" + params_.memo.id.str());
  auto* icon = Gtk::make_managed<memo::MemoIcon>("view-more-symbolic", 16, 16);
  icon->setColor(tokens.colors.textSecondary);
  add(*icon);
  styleButton(*this, ButtonLook::icon, tokens, textScale);
  const std::string tooltip = memoActionsTooltip(params_.memo);
  set_tooltip_text(tooltip);
  setAccessible(*this, tooltip);
  set_sensitive(params_.enabled);
  // Reads params_ at the time of the click, so the menu opens with whatever update() or
  // setEnabled() stored last.
  signal_clicked().connect([this] {
    if (menu_.isOpen()) {
      menu_.close();
    } else if (params_.enabled) {
      menu_.open(*this, params_);
    }
  });
  show_all();
}

// An open menu is closed as well, as its rows would otherwise stay clickable while actions are
// disabled.
void ManagerMemoActions::setEnabled(bool enabled) {
  params_.enabled = enabled;
  set_sensitive(enabled);
  if (!enabled) menu_.close();
}

void ManagerMemoActions::update(ManagerMemoMenuParams params) {
  // An open menu shows the memo it opened for.
  if (params.memo != params_.memo || params.section != params_.section || !params.enabled) menu_.close();
  if (params.memo.id != params_.memo.id) set_name("memo-actions-" + params.memo.id.str());
  const std::string tooltip = memoActionsTooltip(params.memo);
  if (tooltip != memoActionsTooltip(params_.memo)) {
    set_tooltip_text(tooltip);
    setAccessible(*this, tooltip);
  }
  if (params.enabled != params_.enabled) set_sensitive(params.enabled);
  // Must come last, because the comparisons above need the previous params_.
  params_ = std::move(params);
}

ManagerMemoContextMenu::ManagerMemoContextMenu(Gtk::Widget& child, const theme::MemoTokens& tokens,
                                               double textScale, ManagerMemoMenuParams params)
    : child_(child), params_(std::move(params)), menu_(tokens, textScale) {
  // Asks for button presses on the child's window. The false below connects onPress ahead of the
  // child's default handler, so it can stop the event before it gets there.
  child_.add_events(Gdk::BUTTON_PRESS_MASK);
  press_ = child_.signal_button_press_event().connect(sigc::mem_fun(*this, &ManagerMemoContextMenu::onPress),
                                                      false);
}

// The child outlives this object and its signal holds a raw pointer to it. The class isn't
// sigc::trackable, so nothing else would break the connection.
ManagerMemoContextMenu::~ManagerMemoContextMenu() { press_.disconnect(); }

void ManagerMemoContextMenu::setEnabled(bool enabled) {
  params_.enabled = enabled;
  if (!enabled) menu_.close();
}

void ManagerMemoContextMenu::update(ManagerMemoMenuParams params) {
  // An open menu shows the memo it opened for.
  if (params.memo != params_.memo || params.section != params_.section || !params.enabled) menu_.close();
  params_ = std::move(params);
}

bool ManagerMemoContextMenu::onPress(GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY) return false;
  // The click is consumed even while disabled, so it doesn't go on to the child's default handler
  // as an ordinary press.
  if (!params_.enabled) return true;
  // The click in the child's own coordinates, whichever inner window took it.
  int x = 0, y = 0;
  // event->x is relative to the window that got the event, so the position on the root window is
  // used instead. With the toplevel at (40, 30), a press at (140, 150) is (100, 120) in the
  // toplevel and is then translated to the child. Without a toplevel, x and y stay 0.
  Gtk::Widget* top = child_.get_toplevel();
  int originX = 0, originY = 0;
  if (top && top->get_window()) top->get_window()->get_origin(originX, originY);
  if (top) {
    top->translate_coordinates(child_, static_cast<int>(event->x_root) - originX,
                               static_cast<int>(event->y_root) - originY, x, y);
  }
  const Gdk::Rectangle at(x, y, 1, 1);
  menu_.open(child_, params_, &at);
  return true;
}

}  // namespace corvadel::manager
