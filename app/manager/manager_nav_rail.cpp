/*
 * Builds the Manager's left column as a tree of GTK widgets, once, in the constructor. The
 * parameters are first moved into a member; the constructor reads counts and filters from there,
 * and the tap callbacks read it again when they run, so they need the rail to be alive. Rows,
 * chips and the New memo button are TapBoxes, which turn clicks and keys into a callback and
 * switch between a resting and a hover fill. New memo, sections, boards and tags sit in a
 * scrolling list, with Settings and the version fixed below it.
 */
#include "app/manager/manager_nav_rail.h"

#include <array>

#include "app/memo/memo_card_parts.h"

namespace corvadel::manager {

using theme::Color;

namespace {

struct SectionLook {
  std::string name;
  std::string title;
  const char* icon;
};

// The position of an entry must equal the numeric value of its ManagerSection, because the lookups
// cast the section to an index and do not check it. A section added or moved in the enum needs the
// same change here. The array is static, so references into it stay valid after the call.
const std::array<SectionLook, 6>& sectionLooks() {
  static const std::array<SectionLook, 6> looks = {{
      {"allNotes", "All notes", "accessories-text-editor-symbolic"},
      {"reminders", "Reminders", "preferences-system-notifications-symbolic"},
      {"tasks", "Tasks", "object-select-symbolic"},
      {"attachments", "Attachments", "mail-attachment-symbolic"},
      {"archive", "Archive", "package-x-generic-symbolic"},
      {"trash", "Trash", "user-trash-symbolic"},
  }};
  return looks;
}

// One row of the rail: icon, label (ellipsized), count at the right; highlighted with the soft accent.
TapBox& makeRow(const theme::MemoTokens& t, double textScale, const std::string& icon, const std::string& label,
                std::optional<int> count, bool highlighted, std::function<void()> onTap) {
  auto* row = Gtk::make_managed<TapBox>(std::move(onTap), t.colors.accentSoft);
  row->setCorners(t.radii.control);
  // Without a highlight no resting fill is set, so the row has a fill only while hovered.
  if (highlighted) row->setRestingFill(t.colors.accentSoft);
  setAccessibleSelected(*row, highlighted);
  const Color& ink = highlighted ? t.colors.accent : t.colors.text;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  box->set_margin_start(10);
  box->set_margin_end(10);
  box->set_margin_top(7);
  box->set_margin_bottom(7);
  box->pack_start(makeTintedIcon(icon, 18, highlighted ? t.colors.accent : t.colors.textSecondary), Gtk::PACK_SHRINK);
  Gtk::Label& text = makeLabel(label, t.type.label, ink, textScale);
  oneLine(text);
  text.set_hexpand(true);
  box->pack_start(text, Gtk::PACK_EXPAND_WIDGET);
  // Tests for presence, not for zero: a count of 0 is shown as "0", while `nullopt` leaves the
  // number out.
  if (count) {
    Gtk::Label& n = makeLabel(std::to_string(*count), t.type.meta, highlighted ? t.colors.accent : t.colors.textMuted,
                              textScale);
    box->pack_end(n, Gtk::PACK_SHRINK);
  }
  row->add(*box);
  box->show();
  row->show();
  return *row;
}

Gtk::Box& makeHeading(const theme::MemoTokens& t, double textScale, const std::string& text) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  box->set_margin_top(18);
  box->set_margin_bottom(4);
  box->set_margin_start(10);
  // Shown in capitals, while the accessible name below keeps the text as given: "Boards" is drawn
  // as "BOARDS".
  Gtk::Label& label = makeLabel(Glib::ustring(text).uppercase(), t.type.overline, t.colors.textMuted, textScale);
  setAccessible(label, text);
  box->pack_start(label, Gtk::PACK_EXPAND_WIDGET);
  box->show();
  return *box;
}

}  // namespace

const std::string& sectionTitle(ManagerSection section) {
  return sectionLooks()[static_cast<std::size_t>(section)].title;
}

const std::string& sectionName(ManagerSection section) {
  return sectionLooks()[static_cast<std::size_t>(section)].name;
}

int sectionCount(const ManagerSectionCounts& c, ManagerSection s) {
  switch (s) {
    case ManagerSection::allNotes:
      return c.allNotes;
    case ManagerSection::reminders:
      return c.reminders;
    case ManagerSection::tasks:
      return c.tasks;
    case ManagerSection::attachments:
      return c.attachments;
    case ManagerSection::archive:
      return c.archive;
    case ManagerSection::trash:
      return c.trash;
  }
  // Reached for a value outside the six. There is no `default` above, so a compiler with switch
  // warnings can point out an unhandled section.
  return 0;
}

memo::MemoIcon& makeTintedIcon(const std::string& name, int size, const Color& color) {
  auto* icon = Gtk::make_managed<memo::MemoIcon>(name, size, size);
  icon->setColor(color);
  icon->show();
  return *icon;
}

std::optional<std::string> toggledFilter(const std::optional<std::string>& current, const std::string& tapped) {
  // An empty `current` equals no string, so with no filter set a tap on "Work" gives "Work"; a tap
  // with "Work" already current gives `nullopt`.
  if (current == tapped) return std::nullopt;
  return tapped;
}

// ObjectBase is a virtual base in gtkmm, so the most derived class has to pass it the type name; a
// subclass would have to name its own.
TapBox::TapBox(std::function<void()> onTap, std::optional<Color> hoverFill)
    : Glib::ObjectBase("ManagerTapBox"), memo::PaintedBox(false), onTap_(std::move(onTap)), hoverFill_(hoverFill) {
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK |
             Gdk::KEY_PRESS_MASK);
  get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
}

void TapBox::setRestingFill(std::optional<Color> fill) {
  restingFill_ = fill;
  // Takes effect at once, even while the pointer is over the control; a hover fill comes back at
  // the next enter.
  setFill(fill);
}

bool TapBox::on_button_release_event(GdkEventButton* event) {
  if (event->button != GDK_BUTTON_PRIMARY) return false;
  const auto a = get_allocation();
  // A button press grabs the pointer, so the release arrives here even when it happens elsewhere.
  // Dragging off the control before letting go thus cancels the tap: on a box 100 wide, a release
  // at x = 120 does nothing.
  if (event->x < 0 || event->y < 0 || event->x > a.get_width() || event->y > a.get_height()) return false;
  if (onTap_) onTap_();
  return true;
}

bool TapBox::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
      if (onTap_) onTap_();
      return true;
    default:
      // Other keys go on to the base class; swallowing them here would stop Tab from moving the
      // focus.
      return memo::PaintedBox::on_key_press_event(event);
  }
}

bool TapBox::on_enter_notify_event(GdkEventCrossing* event) {
  if (hoverFill_) setFill(hoverFill_);
  return memo::PaintedBox::on_enter_notify_event(event);
}

bool TapBox::on_leave_notify_event(GdkEventCrossing* event) {
  // An INFERIOR leave means the pointer went into a child window and is still within the control,
  // so the hover fill stays.
  if (event->detail != GDK_NOTIFY_INFERIOR) setFill(restingFill_);
  return memo::PaintedBox::on_leave_notify_event(event);
}

// Lays out the column from top to bottom. The callbacks capture `this` and test the function in
// `params_` before calling it, so a caller may leave any of them unset.
ManagerNavRail::ManagerNavRail(const theme::MemoTokens& t, double textScale, ManagerNavRailParams params)
    : Glib::ObjectBase("ManagerNavRail"), memo::PaintedBox(false), params_(std::move(params)) {
  set_name("manager-nav-rail");
  setFill(t.colors.panel);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No sideways scrolling, so the list has to fit the rail's width; a tall list scrolls
  // vertically.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  list->set_margin_start(12);
  list->set_margin_end(12);
  list->set_margin_top(14);
  list->set_margin_bottom(12);

  // New memo: accent pill, add icon, label and the shortcut hint.
  auto* newMemo = Gtk::make_managed<TapBox>([this] { if (params_.onNewMemo) params_.onNewMemo(); },
                                            Color::lerp(t.colors.accent, t.colors.text, 0.12));
  newMemo->set_name("manager-new-memo");
  newMemo->setRestingFill(t.colors.accent);
  newMemo->setCorners(t.radii.pill);
  // One name covers the label and the hint, which are hidden from accessibility below so that they
  // are not read a second time.
  setAccessible(*newMemo, "New memo, Ctrl N", Atk::ROLE_PUSH_BUTTON);
  {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    box->set_margin_start(16);
    box->set_margin_end(16);
    box->set_margin_top(10);
    box->set_margin_bottom(10);
    box->pack_start(makeTintedIcon("list-add-symbolic", 18, t.colors.onAccent), Gtk::PACK_SHRINK);
    Gtk::Label& label = makeLabel("New memo", t.type.label, t.colors.onAccent, textScale);
    oneLine(label);
    hideFromAccessibility(label);
    box->pack_start(label, Gtk::PACK_EXPAND_WIDGET);
    Gtk::Label& hint = makeLabel("Ctrl N", t.type.meta, Color{t.colors.onAccent.red, t.colors.onAccent.green,
                                                             t.colors.onAccent.blue, 0.7},
                                 textScale);
    hideFromAccessibility(hint);
    box->pack_end(hint, Gtk::PACK_SHRINK);
    newMemo->add(*box);
    box->show();
  }
  newMemo->set_margin_bottom(12);
  newMemo->show();
  list->pack_start(*newMemo, Gtk::PACK_SHRINK);

  for (ManagerSection s : kSections) {
    const SectionLook& look = sectionLooks()[static_cast<std::size_t>(s)];
    const int count = sectionCount(params_.counts, s);
    TapBox& row = makeRow(t, textScale, look.icon, look.title, count, s == params_.section,
                          [this, s] { if (params_.onSection) params_.onSection(s); });
    row.set_name("manager-section-" + look.name);
    setAccessible(row, look.title + ", " + std::to_string(count));
    list->pack_start(row, Gtk::PACK_SHRINK);
  }

  // Boards: the heading with its add button, then the rows or the hint.
  Gtk::Box& boards = makeHeading(t, textScale, "Boards");
  Gtk::Button& addBoard = makeIconButton("list-add-symbolic", 16, t.colors.textSecondary, "New board", t,
                                    [this] { if (params_.onCreateBoard) params_.onCreateBoard(); });
  addBoard.set_name("manager-new-board");
  addBoard.set_margin_end(4);
  boards.pack_end(addBoard, Gtk::PACK_SHRINK);
  list->pack_start(boards, Gtk::PACK_SHRINK);
  if (params_.boardCounts.empty()) {
    Gtk::Label& hint = makeLabel("Add a note to a board from its menu: Board & tags.", t.type.meta,
                                 t.colors.textMuted, textScale);
    hint.set_name("manager-boards-hint");
    hint.set_line_wrap(true);
    // Keeps the natural width of the wrapping label tiny; it still fills the width it is allotted,
    // so the long sentence does not ask for a wider rail.
    hint.set_max_width_chars(1);
    hint.set_margin_start(10);
    hint.set_margin_end(10);
    list->pack_start(hint, Gtk::PACK_SHRINK);
  }
  for (const auto& [board, count] : params_.boardCounts) {
    const bool on = params_.boardFilter == board;
    TapBox& row = makeRow(t, textScale, "folder-symbolic", board, count, on, [this, name = board] {
      // The handler does not change `params_`, so the highlight stays as it is until a rail is
      // built with the new filter.
      if (params_.onBoardFilter) params_.onBoardFilter(toggledFilter(params_.boardFilter, name));
    });
    row.set_name("manager-board-" + board);
    setAccessible(row, "Board " + board + ", " + std::to_string(count) + " notes");
    list->pack_start(row, Gtk::PACK_SHRINK);
  }

  // Tags, only when there are any: chips in a wrapping flow.
  if (!params_.tagCounts.empty()) {
    list->pack_start(makeHeading(t, textScale, "Tags"), Gtk::PACK_SHRINK);
    auto* flow = Gtk::make_managed<Gtk::FlowBox>();
    flow->set_name("manager-tags");
    flow->set_selection_mode(Gtk::SELECTION_NONE);
    flow->set_homogeneous(false);
    flow->set_column_spacing(6);
    flow->set_row_spacing(6);
    // GTK's default limit is 7 children per line; a high one leaves the wrapping to the available
    // width.
    flow->set_max_children_per_line(100);
    flow->set_margin_start(6);
    for (const auto& [tag, count] : params_.tagCounts) {
      const bool on = params_.tagFilter == tag;
      // A selected chip gets no hover fill: its label is drawn in the surface colour to stand out
      // on the text-coloured fill, which a soft accent would replace.
      auto* chip = Gtk::make_managed<TapBox>(
          [this, name = tag] {
            if (params_.onTagFilter) params_.onTagFilter(toggledFilter(params_.tagFilter, name));
          },
          on ? std::optional<Color>() : std::optional<Color>(t.colors.accentSoft));
      chip->set_name("manager-tag-" + tag);
      chip->setCorners(t.radii.pill);
      if (on) {
        chip->setRestingFill(t.colors.text);
      } else {
        // No resting fill is set here, so the outline marks the chip's shape.
        chip->setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);
      }
      setAccessible(*chip, "Tag " + tag + ", " + std::to_string(count) + " notes");
      setAccessibleSelected(*chip, on);
      Gtk::Label& label = makeLabel("#" + tag, t.type.meta, on ? t.colors.surface : t.colors.text, textScale);
      label.set_margin_start(10);
      label.set_margin_end(10);
      label.set_margin_top(4);
      label.set_margin_bottom(4);
      oneLine(label);
      label.set_max_width_chars(28);
      chip->add(label);
      chip->show();
      flow->add(*chip);
      // The flow's own child would take the focus and the chip's keys.
      if (auto* child = chip->get_parent()) child->set_can_focus(false);
    }
    flow->show_all();
    list->pack_start(*flow, Gtk::PACK_SHRINK);
  }
  list->show();
  scroller->add(*list);
  scroller->show();
  column->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  // The foot: divider, Settings, version.
  auto* divider = Gtk::make_managed<memo::PaintedBox>(false);
  divider->setFill(t.colors.outline);
  divider->set_size_request(-1, 1);
  divider->show();
  column->pack_start(*divider, Gtk::PACK_SHRINK);
  // Packed into the column after the scroller, not inside it, so it stays in view while the list
  // scrolls.
  auto* foot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  foot->set_margin_start(12);
  foot->set_margin_end(12);
  foot->set_margin_top(8);
  foot->set_margin_bottom(10);
  TapBox& settings = makeRow(t, textScale, "emblem-system-symbolic", "Settings", std::nullopt, false,
                             [this] { if (params_.onOpenSettings) params_.onOpenSettings(); });
  settings.set_name("manager-open-settings");
  setAccessible(settings, "Settings");
  foot->pack_start(settings, Gtk::PACK_SHRINK);
  Gtk::Label& version = makeLabel(kAppVersionLabel, t.type.meta, t.colors.textMuted, textScale);
  version.set_name("manager-app-version");
  version.set_margin_start(10);
  foot->pack_start(version, Gtk::PACK_SHRINK);
  foot->show();
  column->pack_start(*foot, Gtk::PACK_SHRINK);
  column->show();
  add(*column);
  set_size_request(width(), -1);
}

// Reports one width as both minimum and natural, so the content's own wishes do not count: 350
// when `sidebarWidth` is unset, 280 when it is 280.
void ManagerNavRail::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = params_.sidebarWidth.value_or(kDefaultSidebarWidth);
}

}  // namespace corvadel::manager
