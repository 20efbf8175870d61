/*
 * Lays out the memo manager: a navigation rail or, when narrow, a strip of section chips, beside
 * or above a header with search and a body of cards, rows, board, attachments or tasks, with an
 * optional preview. Data enters through ManagerShell::update, which stores the params and runs
 * arrange; navigation, header and body compare a key of their inputs with the last one and rebuild
 * where it differs. User actions leave through callbacks in params_, and selection, filters and
 * widths change on screen when the caller sends new params. MemoCollection builds cards around the
 * visible range and reuses their widgets.
 */
#include "app/manager/manager_shell.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/manager/manager_attachment_list.h"
#include "app/manager/manager_offline_banner.h"
#include "app/manager/manager_preview_pane.h"
#include "app/manager/manager_search_field.h"
#include "app/manager/memo_list_row.h"
#include "app/manager/memo_mini_card.h"
#include "app/memo/memo_card_parts.h"
#include "app/memo/memo_painting.h"
#include "core/support/utf16.h"

namespace corvadel::manager {

using theme::Color;

// --- Geometry and rules ---------------------------------------------------

int shellContentWidth(int shellWidth, std::optional<int> sidebarWidth) {
  // Below the compact width there is neither rail nor divider, so the content gets the whole
  // width; arrange() switches to the chips at the same limit.
  if (shellWidth < kCompactWidth) return shellWidth;
  return shellWidth - sidebarWidth.value_or(kDefaultSidebarWidth) - kSidebarHandleWidth;
}

// Takes 288 off the content width, so 900 gives 612 if the minimum is no larger. The max also
// keeps this upper limit from falling below kMinPreviewWidth, since std::clamp needs its low bound
// not to exceed its high one.
int largestPreviewWidth(int contentWidth) { return std::max(kMinPreviewWidth, contentWidth - 288); }

// Fits the wanted width to the present content without changing the wanted one, so a preview
// squeezed by a narrow window gets its width back when the window grows.
int shownPreviewWidth(int previewWidth, int contentWidth) {
  return std::clamp(previewWidth, kMinPreviewWidth, largestPreviewWidth(contentWidth));
}

// Adds the drag distance to the width in force, or to the default when none was set. Clamping
// comes before rounding: 240 dragged by 3.6 is 243.6 and gives 244, if that lies within the
// limits.
int draggedSidebarWidth(std::optional<int> sidebarWidth, double dx) {
  const double w = sidebarWidth.value_or(kDefaultSidebarWidth) + dx;
  return static_cast<int>(std::lround(std::clamp(w, double(kMinSidebarWidth), double(kMaxSidebarWidth))));
}

// The distance is subtracted because the preview lies to the right of its divider: dragging by +10
// narrows 400 to 390. It starts from the shown width, not the wanted one, so a drag takes effect
// at once even when the wanted width is larger than fits.
int draggedPreviewWidth(int shownWidth, double dx, int contentWidth) {
  const double w = shownWidth - dx;
  return static_cast<int>(
      std::lround(std::clamp(w, double(kMinPreviewWidth), double(largestPreviewWidth(contentWidth)))));
}

GridFlow gridFlowFor(int width) {
  GridFlow flow;
  const int inner = width - 2 * kCollectionPadding;
  // Some n columns need n cards but only n - 1 gaps, so one gap is added before dividing. Were
  // cards 200 wide with gaps of 10, an inner width of 410 gives 420 / 210 = 2 columns and 409
  // gives 1. At least one column remains even at width 0, which GridFlow relies on when it divides
  // by `columns`.
  flow.columns = std::max(1, (inner + kGridGap) / (kGridCardWidth + kGridGap));
  return flow;
}

// Cards fill row by row: with 3 columns, index 7 falls in column 7 % 3 = 1 here and in row 7 / 3 =
// 2 in y(), both counted from 0.
int GridFlow::x(std::size_t index) const {
  return kCollectionPadding + static_cast<int>(index % std::size_t(columns)) * (kGridCardWidth + kGridGap);
}

int GridFlow::y(std::size_t index) const {
  return kCollectionPadding + static_cast<int>(index / std::size_t(columns)) * (kMiniCardHeight + kGridGap);
}

// Rounds up to whole rows: 7 cards in 3 columns make (7 + 2) / 3 = 3 rows. Each row is counted
// with a gap after it and the last gap is taken off again. An empty grid has no height at all, not
// even its padding.
int GridFlow::height(std::size_t count) const {
  if (count == 0) return 0;
  const int rows = static_cast<int>((count + std::size_t(columns) - 1) / std::size_t(columns));
  return 2 * kCollectionPadding + rows * (kMiniCardHeight + kGridGap) - kGridGap;
}

// Picks the message by priority: unavailable attachments come before a search, and a search before
// the section's own message. It does not look at the memos themselves; arrangeBody computes it on
// every pass and uses it where an empty panel is needed.
ManagerEmptyKind managerEmptyKind(ManagerSection section, const std::string& search, bool attachmentsUnavailable,
                                  const ManagerSectionCounts& counts) {
  // A search of blanks alone counts as no search.
  const bool query = !text::trim(search).empty();
  if (section == ManagerSection::attachments && attachmentsUnavailable) return ManagerEmptyKind::attachmentUnavailable;
  if (query) return section == ManagerSection::attachments ? ManagerEmptyKind::attachmentSearch : ManagerEmptyKind::search;
  switch (section) {
    case ManagerSection::trash:
      return ManagerEmptyKind::trash;
    case ManagerSection::archive:
      return ManagerEmptyKind::archive;
    case ManagerSection::attachments:
      return ManagerEmptyKind::attachments;
    case ManagerSection::reminders:
    case ManagerSection::tasks:
      return ManagerEmptyKind::reminders;
    case ManagerSection::allNotes:
      break;
  }
  // With no notes counted the notebook itself is empty; otherwise notes exist and the present
  // view, such as one with a filter, holds none of them.
  return counts.allNotes == 0 ? ManagerEmptyKind::notebook : ManagerEmptyKind::active;
}

// Gives the id to select after moving `step` places, without wrapping. In a list of 5, +1 from
// index 4 stays at 4 and -1 from 0 stays at 0, so the same id may come back. An empty list gives
// nothing.
std::optional<std::string> steppedSelection(const ManagerMemoList& memos,
                                            const std::optional<std::string>& selectedId, int step) {
  if (memos.empty()) return std::nullopt;
  std::optional<std::size_t> at;
  if (selectedId) {
    for (std::size_t i = 0; i < memos.size(); ++i) {
      if (memos[i].id == *selectedId) {
        at = i;
        break;
      }
    }
  }
  // With no selection, or one that is no longer listed, a step forward enters at the first memo
  // and a step back at the last.
  if (!at) return step > 0 ? memos.front().id : memos.back().id;
  // Signed arithmetic lets index 0 with step -1 become -1 and be clamped; in std::size_t it would
  // wrap to a huge index.
  const auto last = static_cast<long long>(memos.size()) - 1;
  const auto next = std::clamp(static_cast<long long>(*at) + step, 0LL, last);
  return memos[static_cast<std::size_t>(next)].id;
}

std::string matchCountText(std::size_t count) {
  return count == 1 ? "1 match" : std::to_string(count) + " matches";
}

// Two clicks with the same key at most 300 ms apart make a pair. Finding a pair clears the memory,
// so clicks at 0, 200 and 400 ms count as first, second and first again. A click on another key,
// or a late one, starts a new pair.
bool DoubleClickTracker::isSecondClick(const std::string& key) {
  const std::int64_t now = clock_->nowMicros();
  if (lastKey_ == key && lastTime_ && now - *lastTime_ <= 300'000) {
    lastKey_.reset();
    lastTime_.reset();
    return true;
  }
  lastKey_ = key;
  lastTime_ = now;
  return false;
}

// Keeps one tracker per toplevel, stored as data on its GObject and deleted with it. It thus
// outlives cards and parts that are rebuilt between the two clicks. The clock passed by the call
// that creates the tracker is the one it uses; clocks passed later are ignored.
DoubleClickTracker& windowDoubleClickTracker(Gtk::Widget& widget, const Clock& clock) {
  static constexpr const char* kKey = "corvadel-double-click-tracker";
  GObject* owner = G_OBJECT(widget.get_toplevel()->gobj());
  auto* tracker = static_cast<DoubleClickTracker*>(g_object_get_data(owner, kKey));
  if (!tracker) {
    tracker = new DoubleClickTracker(clock);
    g_object_set_data_full(owner, kKey, tracker, [](gpointer p) { delete static_cast<DoubleClickTracker*>(p); });
  }
  return *tracker;
}

// --- Small views ------------------------------------------------------------

namespace {

// Returns a managed widget that the container it is packed into comes to own. The icon is
// optional: the board filter passes one, the tag filter puts a # in its label instead.
Gtk::Widget& makeFilterChip(const theme::MemoTokens& t, double textScale, const std::string& name,
                            const std::string& label, std::optional<std::string> icon, std::function<void()> onClear) {
  auto* chip = Gtk::make_managed<memo::PaintedBox>(false);
  chip->set_name(name);
  chip->setFill(t.colors.accentSoft);
  chip->setCorners(t.radii.pill);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  box->set_margin_start(8);
  box->set_margin_end(2);
  if (icon) box->pack_start(makeTintedIcon(*icon, 16, t.colors.accent), Gtk::PACK_SHRINK);
  Gtk::Label& text = makeLabel(label, t.type.meta, t.colors.text, textScale);
  // Long board or tag names must stay on one line, or the chip would grow and push the header
  // taller.
  oneLine(text);
  box->pack_start(text, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Button& clear = makeIconButton("window-close-symbolic", 12, t.colors.textSecondary, "Clear filter", t,
                                      std::move(onClear));
  clear.set_name(name + "-clear");
  box->pack_start(clear, Gtk::PACK_SHRINK);
  chip->add(*box);
  // Centred, so the chip keeps its own height instead of stretching to that of the title row.
  chip->set_valign(Gtk::ALIGN_CENTER);
  chip->show_all();
  return *chip;
}

// A chip of the section chips and the search scopes: selected ones filled with the soft accent.
TapBox& makeChoiceChip(const theme::MemoTokens& t, double textScale, const std::string& name, const std::string& label,
                       bool selected, std::function<void()> onTap) {
  auto* chip = Gtk::make_managed<TapBox>(std::move(onTap), t.colors.accentSoft);
  chip->set_name(name);
  chip->setCorners(t.radii.pill);
  // The selected chip is marked by fill and ink and has no border; the others have a border and no
  // resting fill.
  if (selected) {
    chip->setRestingFill(t.colors.accentSoft);
  } else {
    chip->setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);
  }
  setAccessible(*chip, label, Atk::ROLE_PUSH_BUTTON);
  // Tells assistive technology what sighted users read from the colours alone.
  setAccessibleSelected(*chip, selected);
  Gtk::Label& text = makeLabel(label, t.type.meta, selected ? t.colors.accent : t.colors.text, textScale);
  text.set_margin_start(10);
  text.set_margin_end(10);
  text.set_margin_top(5);
  text.set_margin_bottom(5);
  chip->add(text);
  chip->set_valign(Gtk::ALIGN_CENTER);
  chip->show();
  return *chip;
}

// Gives the ending of the search-scope- widget names. The return after the switch is there for a
// value outside the enumerators, which the language allows.
const char* scopeName(ManagerSearchScope s) {
  switch (s) {
    case ManagerSearchScope::all:
      return "all";
    case ManagerSearchScope::titles:
      return "titles";
    case ManagerSearchScope::files:
      return "files";
  }
  return "all";
}

}  // namespace

// Chooses by the exact label text, including the single ellipsis character in the second one, so a
// reworded label falls through to the last line. The known labels win over `attention`, which
// decides between the two fallback icons only.
std::string syncStatusIcon(const std::string& label, bool attention) {
  if (label == "Synced") return "emblem-ok-symbolic";
  if (label == "Syncing\u2026") return "emblem-synchronizing-symbolic";
  if (label == "Offline") return "network-offline-symbolic";
  if (label == "On this device only") return "computer-symbolic";
  return attention ? "dialog-warning-symbolic" : "send-to-symbolic";
}

// Builds a plain labelled pill, or the same pill inside a TapBox when there is something to do on
// tap. Only the outer widget gets the spoken text, so its role matches what it can do.
Gtk::Widget& makeManagerSyncStatus(const theme::MemoTokens& t, double textScale, ManagerSyncStatusParams p) {
  const bool tappable = static_cast<bool>(p.onTap);
  auto* pill = Gtk::make_managed<memo::PaintedBox>(false);
  pill->set_name("manager-sync-pill");
  pill->setCorners(t.radii.pill);
  pill->setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);
  const Color labelColor = p.attention ? t.status.error : t.colors.textSecondary;
  // For the colour `attention` comes first, unlike for the icon: a "Synced" label with attention
  // has the ok icon in the error colour.
  const Color iconColor = p.attention ? t.status.error : p.label == "Synced" ? t.status.success : t.colors.textMuted;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  box->set_margin_start(10);
  box->set_margin_end(10);
  box->set_margin_top(4);
  box->set_margin_bottom(4);
  box->pack_start(makeTintedIcon(syncStatusIcon(p.label, p.attention), 16, iconColor), Gtk::PACK_SHRINK);
  Gtk::Label& label = makeLabel(p.label, t.type.meta, labelColor, textScale);
  label.set_name("manager-sync-label");
  oneLine(label);
  box->pack_start(label, Gtk::PACK_EXPAND_WIDGET);
  pill->add(*box);
  pill->show_all();
  // The visible label alone, such as "Offline", does not say what it is about when read aloud.
  const std::string spoken = "Sync status: " + p.label;
  if (!tappable) {
    setAccessible(*pill, spoken, Atk::ROLE_LABEL);
    pill->set_valign(Gtk::ALIGN_CENTER);
    return *pill;
  }
  auto* tap = Gtk::make_managed<TapBox>(std::move(p.onTap), std::nullopt);
  tap->set_name("manager-sync-now");
  tap->set_tooltip_text("Sync now");
  setAccessible(*tap, spoken, Atk::ROLE_PUSH_BUTTON);
  tap->add(*pill);
  tap->set_valign(Gtk::ALIGN_CENTER);
  tap->show();
  return *tap;
}

// --- Column divider -----------------------------------------------------------

// A vertical divider that reports horizontal drags, distance since the
// previous report, in screen coordinates (the divider itself moves while the
// columns follow).
class ManagerShell::Handle : public memo::PaintedBox {
 public:
  // Both callbacks may be empty. The shell owns two of these for its whole life and moves them in
  // and out of its rows, so a handle must not depend on staying in one container.
  Handle(const theme::MemoTokens& t, const std::string& name, int width, std::function<void(double)> onDrag,
         std::function<void()> onDragEnd)
      : Glib::ObjectBase("ManagerColumnResizeHandle"),
        memo::PaintedBox(false),
        outline_(t.colors.outline),
        accent_(t.colors.accent),
        onDrag_(std::move(onDrag)),
        onDragEnd_(std::move(onDragEnd)) {
    set_name(name);
    set_size_request(width, -1);
    setCursorName("col-resize");
    setAccessible(*this, "Resize column", Atk::ROLE_SEPARATOR);
    // GDK delivers only the kinds of event a widget has asked for; without these masks neither the
    // drag nor the hover would be noticed.
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
               Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  }
  ~Handle() override {
    // A running hover animation would otherwise call onTick on a destroyed object.
    if (tick_) remove_tick_callback(tick_);
  }
  bool hovered() const noexcept { return hovered_; }
  bool dragging() const noexcept { return dragging_; }

 protected:
  bool on_button_press_event(GdkEventButton* e) override {
    if (e->button != GDK_BUTTON_PRIMARY) return false;
    dragging_ = true;
    // Root coordinates stay fixed while the divider moves under the pointer. Coordinates relative
    // to the widget would shift with each reported step and make the drag jitter.
    lastX_ = e->x_root;
    return true;
  }
  bool on_motion_notify_event(GdkEventMotion* e) override {
    if (!dragging_) return false;
    const double dx = e->x_root - lastX_;
    // Moves the reference on, so each report holds just the distance since the last: a pointer at
    // 100, 104 and 103 reports +4, then -1.
    lastX_ = e->x_root;
    if (dx != 0 && onDrag_) onDrag_(dx);
    return true;
  }
  bool on_button_release_event(GdkEventButton* e) override {
    if (e->button != GDK_BUTTON_PRIMARY || !dragging_) return false;
    dragging_ = false;
    // Reports the distance left since the last motion event before ending the drag, so the widths
    // saved by onDragEnd_ follow the last step.
    if (e->x_root != lastX_ && onDrag_) onDrag_(e->x_root - lastX_);
    if (onDragEnd_) onDragEnd_();
    return true;
  }
  bool on_enter_notify_event(GdkEventCrossing*) override {
    setHovered(true);
    return false;
  }
  bool on_leave_notify_event(GdkEventCrossing* e) override {
    // Leaving towards a child window has the detail GDK_NOTIFY_INFERIOR; the pointer is then still
    // within the divider and the highlight stays.
    if (e->detail != GDK_NOTIFY_INFERIOR) setHovered(false);
    return false;
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The line grows from 1 to 3 units as shown_ goes from 0 to 1 and stays centred: halfway it is
    // 2 wide and its colour lies midway between outline and accent.
    const double w = 1 + 2 * shown_;
    const double x = (get_allocated_width() - w) / 2;
    memo::setSourceColor(cr, Color::lerp(outline_, accent_, shown_));
    cr->rectangle(x, 0, w, get_allocated_height());
    cr->fill();
    return false;
  }

 private:
  // Starts the fade from what is shown now, so turning back midway does not jump. A tick callback
  // that is already running is kept and simply heads for the new target.
  void setHovered(bool on) {
    if (on == hovered_) return;
    hovered_ = on;
    from_ = shown_;
    start_ = -1;
    if (!tick_) tick_ = add_tick_callback(sigc::mem_fun(*this, &Handle::onTick));
  }
  // Runs a linear fade of 120 ms on the frame clock, whose times are in microseconds. If the
  // pointer leaves when shown_ is 0.5, 60 ms later it is 0.5 + (0 - 0.5) * 0.5 = 0.25.
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const std::int64_t now = clock->get_frame_time();
    // The fade's time starts at its first frame, not at the pointer event, so a wait for that
    // frame does not swallow part of it.
    if (start_ < 0) start_ = now;
    const double t = std::min(1.0, double(now - start_) / 120'000.0);
    const double target = hovered_ ? 1.0 : 0.0;
    shown_ = from_ + (target - from_) * t;
    queue_draw();
    if (t < 1.0) return true;
    // Returning false removes the callback; clearing the id first lets setHovered add a new one
    // and keeps the destructor from removing one that is gone.
    tick_ = 0;
    return false;
  }

  Color outline_;
  Color accent_;
  std::function<void(double)> onDrag_;
  std::function<void()> onDragEnd_;
  bool hovered_ = false;
  bool dragging_ = false;
  // Pointer position at the last report, in root coordinates; meaningful while dragging_ is true.
  double lastX_ = 0;
  // Progress of the hover highlight, from 0 at rest to 1 in full.
  double shown_ = 0;
  double from_ = 0;
  // Frame time at which the current fade began; -1 until its first frame.
  std::int64_t start_ = -1;
  // Id of the running tick callback, 0 when none runs.
  guint tick_ = 0;
};

// --- Key area -------------------------------------------------------------

// Sees every key while the focus is on it or within it. GTK 3 does not mark
// auto-repeats, so a press of a key still held counts as one.
class ManagerShell::KeyArea : public Gtk::EventBox {
 public:
  // The callback returns true when it has used the key, which stops the key from travelling
  // further.
  explicit KeyArea(std::function<bool(GdkEventKey*, bool repeat)> onKey)
      : Glib::ObjectBase("ManagerMemoKeys"), onKey_(std::move(onKey)) {
    set_name("manager-memo-keys");
    // Without a visible window the box takes input but paints no background of its own over the
    // shell's surface.
    set_visible_window(false);
    set_can_focus(true);
    add_events(Gdk::KEY_PRESS_MASK | Gdk::KEY_RELEASE_MASK | Gdk::FOCUS_CHANGE_MASK);
    // Sees the keys before any child.
    signal_key_press_event().connect(sigc::mem_fun(*this, &KeyArea::onPress), false);
    signal_key_release_event().connect(sigc::mem_fun(*this, &KeyArea::onRelease), false);
  }

 protected:
  bool on_focus_out_event(GdkEventFocus* e) override {
    // The release of a key held while the focus leaves goes to another widget. Kept here, that key
    // would count as held, and its next real press would be taken for a repeat.
    held_.clear();
    return Gtk::EventBox::on_focus_out_event(e);
  }

 private:
  bool onPress(GdkEventKey* e) {
    // insert() reports whether the code was new: the first press adds it, and a further press
    // before a release finds it there. Hardware codes are used because the key value of one key
    // can change between press and release, for example when Shift is let go.
    const bool repeat = !held_.insert(e->hardware_keycode).second;
    return onKey_(e, repeat);
  }
  bool onRelease(GdkEventKey* e) {
    held_.erase(e->hardware_keycode);
    // Releases are only noted; returning false lets other handlers have them.
    return false;
  }
  std::function<bool(GdkEventKey*, bool)> onKey_;
  std::set<guint16> held_;
};

// --- Collection -----------------------------------------------------------

MemoCollection::MemoCollection(const theme::MemoTokens& t, double textScale)
    : Glib::ObjectBase("ManagerMemoCollection"), tokens_(t), textScale_(textScale) {
  set_name("manager-memos");
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Neither the scroller nor its canvas takes the keyboard focus; a click on a card gives it to
  // the key area through select().
  set_can_focus(false);
  canvas_.set_can_focus(false);
  add(canvas_);
  canvas_.show();
  // Each scroll step brings other rows into range, so their cards are placed as the adjustment
  // moves.
  scrolled_ = get_vadjustment()->signal_value_changed().connect([this] { place(); });
}

// First cuts off every callback that captures this object, so that none can run place() while the
// cards go. The cards in built_ and spare_ are owned by hand and deleted here, whether shown or
// hidden.
MemoCollection::~MemoCollection() {
  scrolled_.disconnect();
  stopPlacing();
  placeNearSoon_.disconnect();
  retiring_.disconnect();
  for (auto& [id, b] : built_) delete b.widget;
  for (Built& b : spare_) delete b.widget;
}

bool MemoCollection::Canvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!gtk_cairo_should_draw_window(cr->cobj(), get_bin_window()->gobj())) return false;
  // Paints in list order. Reused cards sit in the container in the order they were first put
  // there, which no longer says anything about their place in the list.
  for (Gtk::Widget* w : order) propagate_draw(*w, cr);
  return false;
}

// Works from width_ and the layout alone, so it gives a place for an index whose card is not
// built. In a list, each row spans the view less its padding, and at least 1 while the width is
// still 0.
Gdk::Rectangle MemoCollection::rectOf(std::size_t index) const {
  if (input_.layout == ManagerLayout::list) {
    return Gdk::Rectangle(kCollectionPadding, kCollectionPadding + int(index) * (rowHeight_ + kListGap),
                          std::max(1, width_ - 2 * kCollectionPadding), rowHeight_);
  }
  const GridFlow flow = gridFlowFor(width_);
  return Gdk::Rectangle(flow.x(index), flow.y(index), kGridCardWidth, kMiniCardHeight);
}

// Searches from the front, so a memo listed twice is found at its first place; nothing is returned
// for an id outside the list.
std::optional<Gdk::Rectangle> MemoCollection::placeOf(const std::string& id) const {
  for (std::size_t i = 0; i < input_.memos.size(); ++i) {
    if (input_.memos[i].id == id) return rectOf(i);
  }
  return std::nullopt;
}

void MemoCollection::update(Input input) {
  // Both comparisons need the previous input and must come before it is replaced.
  const bool selectionChanged = input.selectedId != input_.selectedId;
  const bool layoutChanged = input.layout != input_.layout;
  input_ = std::move(input);
  if (layoutChanged) {
    // A Built holds either a card or a row, and bind() picks which when it creates the widget.
    // After a change of layout none can be reused, the spare ones included.
    for (auto& [id, b] : built_) retire(b.widget);
    built_.clear();
    for (Built& b : spare_) retire(b.widget);
    spare_.clear();
  }
  place();
  // Placing comes first because it sizes the canvas, and the scroll value is limited to the range
  // that follows from that size. Scrolling only when the selection changed leaves the view where
  // the user put it during plain refreshes.
  if (selectionChanged) revealSelected();
}

void MemoCollection::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::ScrolledWindow::on_size_allocate(allocation);
  // A taller view shows more rows as well as a wider one.
  if (allocation.get_width() == width_ && allocation.get_height() == height_) return;
  width_ = allocation.get_width();
  height_ = allocation.get_height();
  placeAfterLayout();
}

// Asks for one placement after the current layout; further requests until then are merged into it,
// and the placement reads the sizes in force when it runs.
void MemoCollection::placeAfterLayout() {
  if (placePending_) return;
  placePending_ = true;
  // Placing children from inside an allocation would queue another. They go
  // in once the frame's layout is over instead: the frame clock then lays
  // them out before it paints, so the frame with the new size has its cards.
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj()))) {
    // Holds a reference, so the clock still exists when stopPlacing() disconnects the handler from
    // it.
    layoutClock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    afterLayout_ = g_signal_connect_after(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                            static_cast<MemoCollection*>(self)->placeNow();
                                          }),
                                          this);
    // The layout phase may already be under way or past; asking for it makes sure that the handler
    // gets called.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
    return;
  }
  // Without a frame clock, as before the widget is realized, a high priority idle does the same
  // job; it runs ahead of GTK's redraw.
  placeSoon_ = Glib::signal_idle().connect(
      [this] {
        placeNow();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void MemoCollection::placeNow() {
  // Clears the request first, making this a single shot: the clock emits "layout" again on later
  // frames. It also lets an allocation caused by place() ask anew.
  stopPlacing();
  place();
}

// Cancels whichever of the two ways is waiting and can be called when neither is. The handler has
// to be disconnected before the reference to the clock is given up.
void MemoCollection::stopPlacing() {
  placePending_ = false;
  placeSoon_.disconnect();
  if (layoutClock_) {
    g_signal_handler_disconnect(layoutClock_, afterLayout_);
    g_object_unref(std::exchange(layoutClock_, nullptr));
  }
}

void MemoCollection::on_unrealize() {
  // The clock goes with the window: a placement still waiting for it waits for an idle instead.
  const bool waiting = layoutClock_ != nullptr;
  stopPlacing();
  Gtk::ScrolledWindow::on_unrealize();
  // Must follow the base call: once unrealized, the widget has no frame clock, so
  // placeAfterLayout() takes its idle branch.
  if (waiting) placeAfterLayout();
}

// Brings the widgets in line with input_ and the scroll position. Cards of memos still in range
// are kept, those left over become spares, and memos without a card take a spare or get a new one.
// Cards in view are handled at once; those near it wait for an idle call with `nearToo` set.
void MemoCollection::place(bool nearToo) {
  const ManagerMemoList& memos = input_.memos;
  const std::size_t n = memos.size();
  const bool list = input_.layout == ManagerLayout::list;
  if (list) {
    // Each row counts with its gap and the last gap is taken off. Were the padding 20, rows 50
    // high and gaps 5, three rows would need 40 + 3 * 55 - 5 = 200.
    contentHeight_ = n == 0 ? 0 : 2 * kCollectionPadding + int(n) * (rowHeight_ + kListGap) - kListGap;
  } else {
    contentHeight_ = gridFlowFor(width_).height(n);
  }
  guint canvasWidth = 0, canvasHeight = 0;
  canvas_.get_size(canvasWidth, canvasHeight);
  // Setting a size queues a new layout, so it is done only on a real change. The size asked for is
  // kept at 1 or more for an empty list or a view without a width.
  if (int(canvasWidth) != std::max(1, width_) || int(canvasHeight) != std::max(1, contentHeight_)) {
    canvas_.set_size(std::max(1, width_), std::max(1, contentHeight_));
  }

  // The range in and near view: a screen above and below.
  auto adj = get_vadjustment();
  const double top = adj->get_value();
  // The adjustment may not have its page size yet when the widget already has a height; the larger
  // of the two avoids building for an empty page.
  const double page = std::max(adj->get_page_size(), double(get_allocated_height()));
  const double from = top - page, to = top + 2 * page;
  std::size_t first = 0, last = 0;  // [first, last)
  std::size_t shownFirst = 0, shownLast = 0;  // those in view
  if (n > 0) {
    const int pitch = list ? rowHeight_ + kListGap : kMiniCardHeight + kGridGap;
    const int perRow = list ? 1 : gridFlowFor(width_).columns;
    // Turns a vertical span into an index range, cut to the list. Were the padding 20 and the
    // pitch 100 with one card per row, 400 to 2200 gives rows floor(3.8) = 3 to ceil(21.8) = 22,
    // hence [3, 23). The bounds are rounded outwards, so a partly visible row is included. The
    // last min keeps the range valid when the view is still scrolled beyond a list that has become
    // shorter.
    auto range = [&](double a, double b, std::size_t& rangeFirst, std::size_t& rangeLast) {
      const auto rowFrom = static_cast<long long>(std::floor((a - kCollectionPadding) / pitch));
      const auto rowTo = static_cast<long long>(std::ceil((b - kCollectionPadding) / pitch));
      rangeFirst = static_cast<std::size_t>(std::max(0LL, rowFrom) * perRow);
      rangeLast = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(0LL, rowTo + 1) * perRow));
      rangeFirst = std::min(rangeFirst, rangeLast);
    };
    range(from, to, first, last);
    range(top, top + page, shownFirst, shownLast);
  }
  // Cards near view but out of it wait for the first frame with the new list.
  bool deferred = false;

  // Collects the cards for the new range and replaces built_ at the end; what remains in built_
  // after the first loop is no longer needed where it was.
  std::unordered_map<std::string, Built> kept;
  kept.reserve(last - first);
  std::vector<std::size_t> unbuilt;  // in view (or near, with `nearToo`), without a widget yet
  auto put = [&](Built& b, std::size_t i) {
    const Gdk::Rectangle r = rectOf(i);
    if (b.place.get_x() != r.get_x() || b.place.get_y() != r.get_y() || !b.widget->get_parent()) {
      // A move resizes the card again, even to where it is: only those whose place changes.
      if (b.widget->get_parent()) {
        canvas_.move(*b.widget, r.get_x(), r.get_y());
      } else {
        canvas_.put(*b.widget, r.get_x(), r.get_y());
      }
    }
    // Rows follow the width of the view, which can change while their corner stays put, so this is
    // outside the check above. Grid cards have a constant size and need no request here.
    if (list) b.widget->set_size_request(r.get_width(), r.get_height());
    // Recorded after the comparison; the painting order below relies on it too.
    b.place = r;
    b.widget->show();
  };
  for (std::size_t i = first; i < last; ++i) {
    const ManagerMemo& m = memos[i];
    const bool selected = input_.selectedId == m.id;
    // An id listed twice finds its card the first time only, as the card is taken out of built_.
    // The second entry joins the unbuilt ones and is dropped there.
    auto it = built_.find(m.id);
    if (it == built_.end()) {
      if (nearToo || (i >= shownFirst && i < shownLast)) {
        unbuilt.push_back(i);
      } else {
        deferred = true;
      }
      continue;
    }
    // Kept, and told its new state: a card rebuilt under the pointer would lose the next click.
    Built b = std::move(it->second);
    built_.erase(it);
    bind(b, m, selected);
    put(b, i);
    kept.emplace(m.id, std::move(b));
  }
  for (auto& [id, b] : built_) {
    // Cards in use are taken away for good, the rest become spares. This runs before the next loop
    // so that cards which have just left the range can serve memos which have just entered it.
    if (inUse(b)) {
      retire(b.widget);
    } else {
      spare_.push_back(std::move(b));
    }
  }
  built_.clear();
  for (std::size_t i : unbuilt) {
    const ManagerMemo& m = memos[i];
    if (kept.count(m.id)) continue;  // listed twice: shown once
    Built b;
    if (!spare_.empty()) {
      // One of the same paper keeps the styles of its texts.
      auto like = std::find_if(spare_.rbegin(), spare_.rend(), [&](const Built& s) {
        return s.memo.color == m.color && s.memo.hasTitle() == m.hasTitle();
      });
      // The search ran backwards to prefer the card put aside last. A reverse iterator's base()
      // points one past its element, hence the prev. Without a match the newest spare of another
      // style is taken.
      auto from = like == spare_.rend() ? spare_.end() - 1 : std::prev(like.base());
      b = std::move(*from);
      spare_.erase(from);
    }
    // With no spare left, `b` is still empty here and bind() creates its widget.
    bind(b, m, input_.selectedId == m.id);
    put(b, i);
    kept.emplace(m.id, std::move(b));
  }
  // The largest number of cards in range so far also limits the spares, so the store cannot grow
  // with every scroll. Once over the limit, the oldest go first.
  mostBuilt_ = std::max(mostBuilt_, kept.size());
  // Spares stay in the canvas, hidden, so that using one again needs no new parent; put() shows
  // it.
  for (Built& b : spare_) b.widget->hide();
  while (spare_.size() > mostBuilt_) {
    retire(spare_.front().widget);
    spare_.erase(spare_.begin());
  }
  built_ = std::move(kept);
  canvas_.order.clear();
  for (std::size_t i = first; i < last; ++i) {
    // Comparing the place gives a memo listed twice a single turn in the painting order, at the
    // index where its card really is. Entries whose cards are still to be built are passed over.
    if (auto it = built_.find(memos[i].id); it != built_.end() && it->second.place == rectOf(i)) {
      canvas_.order.push_back(it->second.widget);
    }
  }
  // One idle call is enough for any number of scroll steps, as it reads the position when it runs.
  // With `nearToo` set nothing is deferred, so it does not schedule itself again.
  if (deferred && !placeNearSoon_.connected()) {
    // Below the redraw's priority: runs once the frame is painted.
    placeNearSoon_ = Glib::signal_idle().connect(
        [this] {
          place(true);
          return false;
        },
        Glib::PRIORITY_DEFAULT_IDLE);
  }
}

// A card whose menu is open, that holds the focus or that the pointer is on
// or pressing goes when its memo does: shown for another memo, it would keep
// that state, which belongs to the last one.
bool MemoCollection::inUse(const Built& b) const {
  if (b.actions->menu().isOpen() || b.context->menu().isOpen()) return true;
  if (b.actions->get_state_flags() & (Gtk::STATE_FLAG_PRELIGHT | Gtk::STATE_FLAG_ACTIVE)) return true;
  if (b.widget->get_state_flags() & (Gtk::STATE_FLAG_PRELIGHT | Gtk::STATE_FLAG_ACTIVE)) return true;
  // Outside a window the toplevel is some other widget; there is then no focus to ask for and the
  // card counts as not focused.
  const auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel());
  const Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  return focus && (focus == b.widget || focus->is_ancestor(*b.widget));
}

// Makes a card show a memo in one of three ways: same memo and section, where just the selection
// and enabled flags are passed on; another memo for an existing widget, which is updated; or no
// widget yet, which is created. The flags are compared with those stored in `b`, so an unchanged
// card costs next to nothing.
void MemoCollection::bind(Built& b, const ManagerMemo& m, bool selected) {
  const bool same = b.widget && b.memo == m && b.section == input_.section;
  if (same) {
    if (b.selected != selected) {
      if (b.card) b.card->setSelected(selected);
      if (b.row) b.row->setSelected(selected);
    }
    if (b.actionsEnabled != input_.actionsEnabled) {
      b.actions->setEnabled(input_.actionsEnabled);
      b.context->setEnabled(input_.actionsEnabled);
    }
  } else {
    // Captures the id by value, since the memo belongs to a list that a later update replaces, and
    // looks up the callback at the time of the tap.
    auto onTap = [this, id = m.id] {
      if (input_.onTap) input_.onTap(id);
    };
    // The callback of the latest input: a kept card outlives the input it was built from.
    ManagerMemoMenuParams menu = memoMenuParamsFor(
        m, input_.section,
        [this](const std::string& id, const std::string& action) {
          if (input_.onAction) input_.onAction(id, action);
        },
        input_.actionsEnabled, input_.menuClock);
    const bool list = input_.layout == ManagerLayout::list;
    if (!b.widget) {
      // The menu parameters are copied here because the context menu takes them as well, further
      // down.
      b.actions = Gtk::make_managed<ManagerMemoActions>(tokens_, textScale_, menu);
      if (list) {
        b.row = new MemoListRow(tokens_, textScale_, MemoListRowParams{m, selected, std::move(onTap), b.actions});
        b.widget = b.row;
      } else {
        b.card = new MemoMiniCard(tokens_, textScale_, MemoMiniCardParams{m, selected, std::move(onTap), b.actions});
        b.widget = b.card;
      }
      // Attaches to the card's widget and so has to come after it exists.
      b.context = std::make_unique<ManagerMemoContextMenu>(*b.widget, tokens_, textScale_, std::move(menu));
    } else {
      b.actions->update(menu);
      b.context->update(std::move(menu));
      // One of `card` and `row` is set, according to the layout the widget was made for; update()
      // retires them all before the layout can differ.
      if (b.card) b.card->update(MemoMiniCardParams{m, selected, std::move(onTap), b.actions});
      if (b.row) b.row->update(MemoListRowParams{m, selected, std::move(onTap), b.actions});
    }
    b.memo = m;
  }
  // Recorded on every path, as the next call decides by these values what has changed.
  b.selected = selected;
  b.section = input_.section;
  b.actionsEnabled = input_.actionsEnabled;
}

// A card may go while its own tap runs (the tap rebuilds the list): it is
// taken out at once and destroyed when the main loop is next idle.
void MemoCollection::retire(Gtk::Widget* widget) {
  canvas_.remove(*widget);
  retired_.emplace_back(widget);
  // The first widget to arrive schedules the idle call and later ones join it; after the list is
  // cleared, the next one schedules again.
  if (retired_.size() == 1) {
    retiring_ = Glib::signal_idle().connect([this] {
      retired_.clear();
      return false;
    });
  }
}

// Scrolls as little as possible to bring the selected card and its padding into view, and not at
// all when it is there. Changing the value fires the scroll handler, which places the cards at the
// new position.
void MemoCollection::revealSelected() {
  if (!input_.selectedId) return;
  const auto r = placeOf(*input_.selectedId);
  if (!r) return;
  auto adj = get_vadjustment();
  const double top = adj->get_value(), page = adj->get_page_size();
  // No page size means that the view has not been laid out, so "in view" has no meaning yet.
  if (page <= 0) return;
  if (r->get_y() - kCollectionPadding < top) {
    adj->set_value(std::max(0, r->get_y() - kCollectionPadding));
  } else if (r->get_y() + r->get_height() + kCollectionPadding > top + page) {
    // Aligns the card's lower edge with that of the view: with padding 20 and a page of 500, a
    // card at 600 that is 100 high scrolls to 600 + 100 + 20 - 500 = 220.
    adj->set_value(r->get_y() + r->get_height() + kCollectionPadding - page);
  }
}

// --- The shell -------------------------------------------------------------

// What each kept part was last built from; a part is rebuilt when its key changes.
struct ManagerShell::Shown {
  struct Nav {
    bool compact = false;
    ManagerSection section = ManagerSection::allNotes;
    ManagerSectionCounts counts;
    std::optional<int> sidebarWidth;
    LabelCounts boardCounts;
    std::optional<std::string> boardFilter;
    LabelCounts tagCounts;
    std::optional<std::string> tagFilter;
    // The defaulted comparison covers every field. An input that the navigation is built from has
    // to be a field here, or a change to it leaves the old widgets in place.
    bool operator==(const Nav&) const = default;
  };
  struct Header {
    bool beside = false;
    ManagerSection section = ManagerSection::allNotes;
    ManagerLayout layout = ManagerLayout::grid;
    std::optional<std::string> boardFilter;
    std::optional<std::string> tagFilter;
    std::optional<std::string> syncLabel;
    bool syncAttention = false;
    // Functions cannot be compared, so the key holds whether one is set. A new function in place
    // of another needs no rebuild, as the widgets' handlers look it up in params_ when they run.
    bool syncTappable = false;
    bool operator==(const Header&) const = default;
  };
  struct Banner {
    bool offline = false;
    bool syncing = false;
    bool canRetry = false;
    bool operator==(const Banner&) const = default;
  };
  // The grid or list and the tasks pane fill in `kind` alone: the collection takes updates in
  // place and the pane comes ready made from the caller.
  struct Body {
    int kind = -1;  // 0 grid or list, 1 empty panel, 2 attachments, 3 tasks, 4 board
    ManagerEmptyKind emptyKind = ManagerEmptyKind::notebook;
    std::string query;
    bool canSignIn = false;
    ManagerSection section = ManagerSection::allNotes;
    ManagerMemoList memos;  // of the attachment list or board
    bool operator==(const Body&) const = default;
  };
  struct Preview {
    ManagerMemo memo;
    int width = 0;
    bool actionsEnabled = true;
    std::string query;
    ManagerSection section = ManagerSection::allNotes;
    bool operator==(const Preview&) const = default;
  };
  std::optional<Nav> nav;
  std::optional<Header> header;
  std::optional<Banner> banner;
  std::optional<ManagerSearchScope> barScope;  // what the search bar was built for
  std::optional<Body> body;
  std::optional<Preview> preview;
  std::string query;  // the trimmed search text of this arrangement
  Gtk::Label* matchCount = nullptr;  // in the search bar; follows each update in place
  std::vector<Gtk::Widget*> steps;   // the search bar's cells of the previous and next match buttons
  std::optional<Body> parkedEmpty;   // what the parked empty panel was built for, its query aside
};

ManagerShell::ManagerShell(const theme::MemoTokens& t, double textScale, Executor& executor)
    : Glib::ObjectBase("ManagerShell"),
      memo::PaintedBox(false),
      tokens_(t),
      textScale_(textScale),
      executor_(executor),
      shown_(std::make_unique<Shown>()) {
  set_name("manager-shell");
  setFill(t.colors.surface);
  content_.set_hexpand(true);
  // Each step is computed from params_.sidebarWidth, so a drag advances as the caller answers
  // onSidebarWidth with an update; the shell does not change the width itself.
  railHandle_ = std::make_unique<Handle>(
      t, "manager-resize-sidebar", kSidebarHandleWidth,
      [this](double dx) {
        if (params_.onSidebarWidth) params_.onSidebarWidth(draggedSidebarWidth(params_.sidebarWidth, dx));
      },
      [this] { if (params_.onSaveColumnWidths) params_.onSaveColumnWidths(); });
  previewHandle_ = std::make_unique<Handle>(
      t, "manager-resize-preview", kPreviewHandleWidth,
      [this](double dx) {
        const int w = shellContentWidth(width_, params_.sidebarWidth);
        // Starts from the width on screen, which can be less than params_.previewWidth in a narrow
        // window.
        const int shown = shownPreviewWidth(params_.previewWidth, w);
        if (params_.onPreviewWidth) params_.onPreviewWidth(draggedPreviewWidth(shown, dx, w));
      },
      [this] { if (params_.onSaveColumnWidths) params_.onSaveColumnWidths(); });
  keys_ = std::make_unique<KeyArea>([this](GdkEventKey* e, bool repeat) {
    // Arrows may repeat to run through the list. The other keys act once per press: a held Delete
    // would otherwise trash one memo after another as the selection moves on.
    if (repeat) {
      switch (e->keyval) {
        case GDK_KEY_Down: case GDK_KEY_Right: case GDK_KEY_Up: case GDK_KEY_Left:
          break;
        default:
          return false;
      }
    }
    return onListKey(e);
  });
  collection_ = std::make_unique<MemoCollection>(t, textScale);
  collection_->set_hexpand(true);
  collection_->set_vexpand(true);
  listSlot_.pack_start(*collection_, Gtk::PACK_EXPAND_WIDGET);
  // A field with a buffer of its own stands in until update() brings the caller's, so search_ is
  // not null for searchEntry() and the arranging code.
  search_ = makeSearchField(Gtk::EntryBuffer::create());

  header_.set_margin_start(20);
  header_.set_margin_end(20);
  header_.set_margin_top(16);
  header_.set_margin_bottom(10);
  header_.pack_start(headerRow_, Gtk::PACK_SHRINK);
  content_.pack_start(header_, Gtk::PACK_SHRINK);
  content_.pack_start(bannerSlot_, Gtk::PACK_SHRINK);
  content_.pack_start(barSlot_, Gtk::PACK_SHRINK);
  // Packed from the end, as is content_ in its row, so that parts packed from the start later on
  // come before it.
  content_.pack_end(bodyRow_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_end(content_, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_end(row_, Gtk::PACK_EXPAND_WIDGET);
  add(column_);
  column_.show_all();
}

ManagerShell::~ManagerShell() {
  // The idle call captures this object and must not run after it.
  arrangeSoon_.disconnect();
  // The tasks pane belongs to the caller: it is taken out of the row and not deleted.
  if (heldTasksPane_ && heldTasksPane_->get_parent()) bodyRow_.remove(*heldTasksPane_);
  if (search_->get_parent()) static_cast<Gtk::Container*>(search_->get_parent())->remove(*search_);
  // The divider handles, the key area and the search field are owned by this object while also
  // sitting in containers. They are unparented first, so that no container still refers to them
  // when they are destroyed.
  if (keys_->get_child()) keys_->remove();
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(railHandle_.get()), static_cast<Gtk::Widget*>(previewHandle_.get()),
                         static_cast<Gtk::Widget*>(keys_.get())}) {
    if (auto* parent = w->get_parent()) static_cast<Gtk::Container*>(parent)->remove(*w);
  }
  // These parts are created with plain new and replaced by hand, so their last instances are
  // deleted here; those that are null are skipped by delete itself.
  for (Gtk::Widget* w : {compactNav_, rail_, banner_, searchBar_, otherBody_, parkedEmpty_, preview_, titleBlock_, toggle_}) {
    delete w;
  }
}

// Works on the given buffer, so the text survives when the field is replaced or moved. The change
// handler reads params_ when it runs and thus follows later updates.
std::unique_ptr<ManagerSearchField> ManagerShell::makeSearchField(Glib::RefPtr<Gtk::EntryBuffer> buffer) {
  return std::make_unique<ManagerSearchField>(tokens_, textScale_, ManagerSearchFieldParams{std::move(buffer),
      [this](const std::string& text) {
        if (params_.onSearchChanged) params_.onSearchChanged(text);
      }, "Search notes"});
}

Gtk::Entry& ManagerShell::searchEntry() { return search_->entry(); }
Gtk::Widget& ManagerShell::memoKeys() { return *keys_; }

void ManagerShell::update(ManagerShellParams params) {
  // Has to be computed before `params` is moved from. Passing no controller keeps the present
  // field.
  const bool newBuffer = params.searchController && params.searchController != search_->controller();
  params_ = std::move(params);
  if (newBuffer) {
    if (auto* parent = search_->get_parent()) static_cast<Gtk::Container*>(parent)->remove(*search_);
    search_ = makeSearchField(params_.searchController);
    // The new field is in no container yet; forgetting the header's key makes arrangeHeader() run
    // in full and pack it.
    shown_->header.reset();
  }
  arrange();
}

void ManagerShell::get_preferred_width_vfunc(int& minimum, int& natural) const {
  memo::PaintedBox::get_preferred_width_vfunc(minimum, natural);
  // The arrangement follows the width it gets, so any width will do; what is
  // narrower than the parts' least is cut at the right.
  minimum = 1;
}

void ManagerShell::on_size_allocate(Gtk::Allocation& allocation) {
  memo::PaintedBox::on_size_allocate(allocation);
  int least = 0, natural = 0;
  column_.get_preferred_width(least, natural);
  // When the parts need more than the shell was given, they are laid out again at their least
  // width from the same left edge, so the excess runs out on the right.
  if (least > allocation.get_width()) {
    column_.size_allocate(Gtk::Allocation(allocation.get_x(), allocation.get_y(), least, allocation.get_height()));
  }
  // A change of height needs no new arrangement; stopping here also ends the cycle once the
  // arrangement has settled.
  if (allocation.get_width() == width_) return;
  width_ = allocation.get_width();
  if (arrangePending_) return;
  arrangePending_ = true;
  // Rearranging from inside an allocation would queue another; do it right after.
  arrangeSoon_ = Glib::signal_idle().connect(
      [this] {
        // Cleared before arranging, so that an allocation which follows from it can ask for
        // another pass. Several allocations before this runs lead to one arrangement with the
        // latest width.
        arrangePending_ = false;
        arrange();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

int ManagerShell::arrangementWidth() const {
  if (width_ > 0) return width_;
  // Not allocated yet: the window's width says which arrangement the first
  // frame needs, so a wide window does not flash the compact one first.
  if (const auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel())) {
    int w = 0, h = 0;
    window->get_size(w, h);
    if (w > 1) return w;
  }
  return get_allocated_width();
}

void ManagerShell::arrange() {
  const int width = arrangementWidth();
  const bool compact = width < kCompactWidth;
  const int contentWidth = shellContentWidth(width, params_.sidebarWidth);
  // The header must come before the body: it trims the search text into shown_->query, from which
  // arrangeBody() takes its empty message and the preview's query.
  arrangeNavigation(contentWidth, compact);
  arrangeHeader(contentWidth, compact);
  arrangeBody(contentWidth);
}

void ManagerShell::arrangeNavigation(int, bool compact) {
  const auto& p = params_;
  Shown::Nav key{compact, p.section, p.counts, p.sidebarWidth, p.boardCounts, p.boardFilter, p.tagCounts, p.tagFilter};
  // With equal inputs the widgets are left alone, which also keeps the scroll position of the
  // chips and the rail.
  if (shown_->nav == key) return;
  shown_->nav = std::move(key);
  // At most one of the two forms exists; both are tested because the change may be from one to the
  // other.
  if (compactNav_) {
    column_.remove(*compactNav_);
    delete compactNav_;
    compactNav_ = nullptr;
  }
  if (rail_) {
    row_.remove(*rail_);
    delete rail_;
    rail_ = nullptr;
  }
  // The divider stays put while the rail is rebuilt: a drag holds the pointer through it.
  if (compact && railHandle_->get_parent()) row_.remove(*railHandle_);
  if (compact) {
    auto* scroller = new Gtk::ScrolledWindow();
    scroller->set_name("manager-section-chips");
    scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    scroller->set_size_request(-1, 52);
    auto* chips = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    chips->set_margin_start(12);
    chips->set_margin_end(12);
    for (ManagerSection section : kSections) {
      TapBox& chip = makeChoiceChip(tokens_, textScale_, "manager-chip-" + sectionName(section),
                                    sectionTitle(section) + " " + std::to_string(sectionCount(p.counts, section)),
                                    section == p.section, [this, section] {
                                      if (params_.onSection) params_.onSection(section);
                                    });
      chips->pack_start(chip, Gtk::PACK_SHRINK);
    }
    scroller->add(*chips);
    scroller->show_all();
    column_.pack_start(*scroller, Gtk::PACK_SHRINK);
    column_.reorder_child(*scroller, 0);
    compactNav_ = scroller;
  } else {
    // Handlers go through params_ instead of copying its functions, so they remain right when an
    // update brings new functions without changing the key.
    ManagerNavRailParams r;
    r.section = p.section;
    r.counts = p.counts;
    r.onSection = [this](ManagerSection section) { if (params_.onSection) params_.onSection(section); };
    r.onNewMemo = [this] { if (params_.onNewMemo) params_.onNewMemo(); };
    r.sidebarWidth = p.sidebarWidth;
    r.onOpenSettings = [this] { if (params_.onOpenSettings) params_.onOpenSettings(); };
    r.boardCounts = p.boardCounts;
    r.boardFilter = p.boardFilter;
    r.onBoardFilter = [this](std::optional<std::string> b) { if (params_.onBoardFilter) params_.onBoardFilter(b); };
    r.onCreateBoard = [this] { if (params_.onCreateBoard) params_.onCreateBoard(); };
    r.tagCounts = p.tagCounts;
    r.tagFilter = p.tagFilter;
    r.onTagFilter = [this](std::optional<std::string> tag) { if (params_.onTagFilter) params_.onTagFilter(tag); };
    rail_ = new ManagerNavRail(tokens_, textScale_, std::move(r));
    rail_->set_hexpand(false);
    row_.pack_start(*rail_, Gtk::PACK_SHRINK);
    row_.reorder_child(*rail_, 0);
    // After a rebuild the divider is still in the row and only the rail had to go back before it;
    // coming from the compact form, it has to be packed again.
    if (!railHandle_->get_parent()) {
      row_.pack_start(*railHandle_, Gtk::PACK_SHRINK);
      row_.reorder_child(*railHandle_, 1);
    }
    rail_->show();
    railHandle_->show();
  }
}

void ManagerShell::arrangeHeader(int contentWidth, bool compact) {
  Shown& s = *shown_;
  const auto& p = params_;
  const bool beside = contentWidth >= kSearchBesideTitleWidth;
  // The tasks and attachments sections have neither the layout toggle nor the search bar further
  // down.
  const bool toggled = p.section != ManagerSection::tasks && p.section != ManagerSection::attachments;
  // The pill is shown in the header in the compact form only, so in the wide form a new sync label
  // changes nothing in the key.
  const std::optional<std::string> syncLabel = compact ? p.compactSyncLabel : std::nullopt;
  Shown::Header headerKey{beside, p.section, p.layout, p.boardFilter, p.tagFilter, syncLabel, p.syncAttention,
                          bool(p.onSyncTap)};
  if (s.header != headerKey) {
    s.header = headerKey;
    // The entry keeps its text and, across the move, its focus.
    Gtk::Window* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    // Read before the field leaves its container, since a widget that is removed loses the focus.
    const bool searchFocused = window && search_->entry().has_focus();
    int cursor = searchFocused ? search_->entry().get_position() : 0;
    for (Gtk::Widget* w : headerRow_.get_children()) {
      headerRow_.remove(*w);
      // The title block and the toggle are rebuilt and deleted here; the search field is owned by
      // search_ and merely moves.
      if (w != search_.get()) delete w;
    }
    for (Gtk::Widget* w : header_.get_children()) {
      // In the narrow form the field sits below the row instead of in it, and has to be freed from
      // there as well.
      if (w != &headerRow_) header_.remove(*w);
    }
    // Both were children of the row and have been deleted, and the destructor deletes whatever
    // these point to.
    titleBlock_ = toggle_ = nullptr;

    // Title, filter chips, sync pill.
    auto* title = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8);
    title->set_name("manager-title-block");
    Gtk::Label& name = makeLabel(sectionTitle(p.section), tokens_.type.title, tokens_.colors.text, textScale_);
    name.set_name("manager-section-title");
    const bool chips = p.boardFilter || p.tagFilter;
    // The title has to give way on one line only when filter chips share the row with it.
    if (chips) oneLine(name);
    title->pack_start(name, Gtk::PACK_SHRINK);
    if (p.boardFilter) {
      title->pack_start(makeFilterChip(tokens_, textScale_, "manager-board-filter", *p.boardFilter, "folder-symbolic",
                                       [this] { if (params_.onBoardFilter) params_.onBoardFilter(std::nullopt); }),
                        Gtk::PACK_SHRINK);
    }
    if (p.tagFilter) {
      title->pack_start(makeFilterChip(tokens_, textScale_, "manager-tag-filter", "#" + *p.tagFilter, std::nullopt,
                                       [this] { if (params_.onTagFilter) params_.onTagFilter(std::nullopt); }),
                        Gtk::PACK_SHRINK);
    }
    if (syncLabel) {
      ManagerSyncStatusParams pill{*syncLabel, p.syncAttention, nullptr};
      // The tap handler is set only if the caller has one, because makeManagerSyncStatus() uses
      // its presence to choose between a label and a button.
      if (p.onSyncTap) pill.onTap = [this] { if (params_.onSyncTap) params_.onSyncTap(); };
      title->pack_end(makeManagerSyncStatus(tokens_, textScale_, std::move(pill)), Gtk::PACK_SHRINK);
    }
    title->show_all();
    titleBlock_ = title;
    headerRow_.pack_start(*title, Gtk::PACK_EXPAND_WIDGET);

    if (beside) {
      search_->set_size_request(320, -1);
      headerRow_.pack_start(*search_, Gtk::PACK_SHRINK);
    } else {
      // Undoes the fixed width of the other form, so that below the title the field can fill the
      // line.
      search_->set_size_request(-1, -1);
      header_.pack_start(*search_, Gtk::PACK_SHRINK);
    }
    if (toggled) {
      auto* toggle = new memo::PaintedBox(false);
      toggle->set_name("manager-layout-toggle");
      toggle->setCorners(tokens_.radii.control);
      toggle->setBorder(memo::BorderWidths{1, 1, 1, 1}, tokens_.colors.outline);
      toggle->set_valign(Gtk::ALIGN_CENTER);
      auto* segments = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
      for (auto [layout, label, icon] : {std::tuple{ManagerLayout::grid, "Grid", "view-grid-symbolic"},
                                         std::tuple{ManagerLayout::list, "List", "view-list-symbolic"}}) {
        const bool on = p.layout == layout;
        auto* seg = Gtk::make_managed<TapBox>([this, layout] { if (params_.onLayout) params_.onLayout(layout); },
                                              tokens_.colors.accentSoft);
        seg->set_name(std::string("manager-layout-") + (layout == ManagerLayout::grid ? "grid" : "list"));
        seg->setCorners(tokens_.radii.control);
        if (on) seg->setRestingFill(tokens_.colors.accentSoft);
        seg->set_tooltip_text(label);
        setAccessible(*seg, label, Atk::ROLE_PUSH_BUTTON);
        setAccessibleSelected(*seg, on);
        auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
        inner->set_margin_start(10);
        inner->set_margin_end(10);
        inner->set_margin_top(6);
        inner->set_margin_bottom(6);
        const Color& ink = on ? tokens_.colors.accent : tokens_.colors.textSecondary;
        inner->pack_start(makeTintedIcon(icon, 16, ink), Gtk::PACK_SHRINK);
        Gtk::Label& text = makeLabel(label, tokens_.type.meta, ink, textScale_);
        // The segment already carries this text as its accessible name and would otherwise be read
        // out twice.
        hideFromAccessibility(text);
        inner->pack_start(text, Gtk::PACK_SHRINK);
        seg->add(*inner);
        segments->pack_start(*seg, Gtk::PACK_SHRINK);
      }
      toggle->add(*segments);
      toggle->show_all();
      toggle_ = toggle;
      headerRow_.pack_start(*toggle, Gtk::PACK_SHRINK);
    }
    search_->show();
    if (searchFocused) {
      // A plain grab_focus() selects the entry's whole text, and the next key typed would replace
      // it. The cursor is put back where it was for the same reason: typing goes on undisturbed.
      search_->entry().grab_focus_without_selecting();
      search_->entry().set_position(cursor);
    }
  }
  const char* hint = p.section == ManagerSection::tasks         ? "Search tasks"
                     : p.section == ManagerSection::attachments ? "Search files"
                                                                : "Search notes";
  // Compared first because this runs on every update, also when the header itself was kept.
  if (search_->entry().get_placeholder_text().raw() != hint) {
    search_->entry().set_placeholder_text(hint);
    setAccessible(search_->entry(), hint);
  }

  // The offline banner.
  Shown::Banner bannerKey{p.offline, p.syncing, bool(p.onRetrySync)};
  if (s.banner != bannerKey) {
    s.banner = bannerKey;
    if (banner_) {
      bannerSlot_.remove(*banner_);
      delete banner_;
      banner_ = nullptr;
    }
    if (p.offline) {
      ManagerOfflineBannerParams b;
      // The banner learns through the presence of onRetry whether a retry can be offered; the key
      // holds the same fact, so gaining or losing it rebuilds the banner.
      if (p.onRetrySync) b.onRetry = [this] { if (params_.onRetrySync) params_.onRetrySync(); };
      b.retrying = p.syncing;
      banner_ = new ManagerOfflineBanner(tokens_, textScale_, std::move(b));
      banner_->set_margin_start(20);
      banner_->set_margin_end(20);
      banner_->set_margin_bottom(8);
      bannerSlot_.pack_start(*banner_, Gtk::PACK_SHRINK);
      banner_->show();
    }
  }

  // The search bar. Built for a scope and kept: the first key of each query
  // shows it and a query that stops matching hides its steps, which would
  // otherwise build and realize it again on those keys.
  const std::string q = p.searchController ? text::trim(p.searchController->get_text().raw()) : std::string();
  const bool bar = !q.empty() && toggled;
  const bool stepping = selectionOn() && !p.memos.empty();
  // A change of scope while the bar is hidden waits until the bar is needed. The first use builds
  // it too, as barScope is then unset.
  if (bar && s.barScope != p.scope) {
    s.barScope = p.scope;
    // Both refer to widgets inside the bar that is about to be deleted.
    s.matchCount = nullptr;
    s.steps.clear();
    if (searchBar_) {
      barSlot_.remove(*searchBar_);
      delete searchBar_;
      searchBar_ = nullptr;
    }
    auto* flow = new Gtk::FlowBox();
    flow->set_name("manager-search-bar");
    flow->set_selection_mode(Gtk::SELECTION_NONE);
    flow->set_column_spacing(6);
    flow->set_row_spacing(6);
    flow->set_homogeneous(false);
    flow->set_max_children_per_line(20);
    flow->set_margin_start(20);
    flow->set_margin_end(20);
    flow->set_margin_bottom(6);
    for (auto [scope, label] : {std::pair{ManagerSearchScope::all, "All"},
                                std::pair{ManagerSearchScope::titles, "Titles"},
                                std::pair{ManagerSearchScope::files, "Files"}}) {
      flow->add(makeChoiceChip(tokens_, textScale_, std::string("search-scope-") + scopeName(scope), label,
                               scope == p.scope, [this, scope] { if (params_.onScope) params_.onScope(scope); }));
    }
    Gtk::Label& count = makeLabel(matchCountText(p.memos.size()), tokens_.type.meta, tokens_.colors.textSecondary,
                                  textScale_);
    count.set_name("search-match-count");
    count.set_valign(Gtk::ALIGN_CENTER);
    flow->add(count);
    s.matchCount = &count;
    Gtk::Button& previous = makeIconButton("go-up-symbolic", 16, tokens_.colors.textSecondary, "Previous match",
                                           tokens_, [this] { step(-1); });
    previous.set_name("search-previous-match");
    flow->add(previous);
    Gtk::Button& next = makeIconButton("go-down-symbolic", 16, tokens_.colors.textSecondary, "Next match", tokens_,
                                       [this] { step(+1); });
    next.set_name("search-next-match");
    flow->add(next);
    for (Gtk::Widget* child : flow->get_children()) {
      // The cells around the chips and buttons would each be an extra stop when moving by
      // keyboard.
      child->set_can_focus(false);
      child->set_halign(Gtk::ALIGN_START);
    }
    flow->show_all();
    // The flow box places the cells that hold its children; a hidden cell takes no room.
    s.steps = {previous.get_parent(), next.get_parent()};
    searchBar_ = flow;
    barSlot_.pack_start(*searchBar_, Gtk::PACK_SHRINK);
  }
  if (searchBar_) {
    // The step buttons need a selection to move and memos to move through; the scopes and the
    // count stay visible without them.
    for (Gtk::Widget* cell : s.steps) cell->set_visible(bar && stepping);
    searchBar_->set_visible(bar);
  }
  if (s.matchCount) memo::setLabelText(*s.matchCount, matchCountText(p.memos.size()));
  // Kept for arrangeBody(), which runs next and must see the same trimmed text.
  s.query = q;
}

// Gives a pointer into params_.memos, valid until the next update replaces them. It is null
// without a selection and also when the selected memo is not in the present list, for instance
// because a search left it out.
const ManagerMemo* ManagerShell::selected() const {
  if (!params_.selectedId) return nullptr;
  for (const ManagerMemo& m : params_.memos) {
    if (m.id == *params_.selectedId) return &m;
  }
  return nullptr;
}

void ManagerShell::arrangeBody(int contentWidth) {
  Shown& s = *shown_;
  const auto& p = params_;
  const std::string& q = s.query;
  const ManagerEmptyKind kind = managerEmptyKind(p.section, q, p.attachmentsUnavailable, p.counts);
  int bodyKind = 0;
  // The section decides before the layout: tasks and attachments look the same in each layout. The
  // board is kept even without memos and shows the empty panel it is given.
  if (p.section == ManagerSection::tasks) {
    bodyKind = 3;
  } else if (p.section == ManagerSection::attachments) {
    bodyKind = 2;
  } else if (p.layout == ManagerLayout::board) {
    bodyKind = 4;
  } else if (p.memos.empty()) {
    bodyKind = 1;
  }
  // Builds a panel that passes to the container or list it is handed to. It offers to search the
  // archive or the trash, except in that section itself, and signing in only if the caller
  // supports it.
  auto makeEmpty = [&] {
    ManagerEmptyStateParams e;
    e.kind = kind;
    e.query = q;
    e.onNewMemo = [this] { if (params_.onNewMemo) params_.onNewMemo(); };
    if (p.onSignIn) e.onSignIn = [this] { if (params_.onSignIn) params_.onSignIn(); };
    if (p.section != ManagerSection::archive) {
      e.onSearchArchive = [this] { if (params_.onSection) params_.onSection(ManagerSection::archive); };
    }
    if (p.section != ManagerSection::trash) {
      e.onSearchTrash = [this] { if (params_.onSection) params_.onSection(ManagerSection::trash); };
    }
    e.onRetry = [this] { if (params_.onRefresh) params_.onRefresh(); };
    auto* panel = Gtk::make_managed<ManagerEmptyState>(tokens_, textScale_, std::move(e));
    panel->set_name("manager-empty");
    panel->show();
    return panel;
  };

  // The body widget, kept while its inputs stay.
  Shown::Body bodyKey;
  bodyKey.kind = bodyKind;
  if (bodyKind != 0 && bodyKind != 3) {
    bodyKey.emptyKind = kind;
    bodyKey.query = q;
    bodyKey.canSignIn = bool(p.onSignIn);
    bodyKey.section = p.section;
    // The attachment list and the board are rebuilt when their memos change, so these belong in
    // the key.
    if (bodyKind != 1) bodyKey.memos = p.memos;
  }
  Gtk::Widget* keysChild = keys_->get_child();
  // Typing on while nothing matches changes only the quoted search.
  auto butQuery = [](Shown::Body key) {
    key.query.clear();
    return key;
  };
  // Applies when an empty panel is shown already and would be built the same but for its query.
  // Changing the quoted text in place spares a rebuild on every key typed.
  if (s.body != bodyKey && bodyKind == 1 && s.body && emptyPanel_ && butQuery(*s.body) == butQuery(bodyKey)) {
    emptyPanel_->setQuery(q);
    s.body = std::move(bodyKey);
  } else if (s.body != bodyKey) {
    std::optional<Shown::Body> was = std::exchange(s.body, std::move(bodyKey));
    auto drop = [](Gtk::Widget*& w) {
      if (!w) return;
      // Unparents the widget before deleting it and clears the pointer it was given, so dropping
      // something twice does nothing.
      if (w->get_parent()) static_cast<Gtk::Container*>(w->get_parent())->remove(*w);
      delete std::exchange(w, nullptr);
    };
    auto dropParked = [&] {
      drop(parkedEmpty_);
      parkedPanel_ = nullptr;
    };
    // emptyPanel_ is set only for the plain empty panel, so this is the change from that panel to
    // the list. `was` holds the key of the panel here, since a panel on screen implies an earlier
    // body.
    if (otherBody_ && emptyPanel_ && bodyKind == 0) {
      // Kept hidden beside the list: a search that stops matching shows it
      // again without building it, which costs more than the keystroke.
      dropParked();
      otherBody_->hide();
      parkedEmpty_ = std::exchange(otherBody_, nullptr);
      parkedPanel_ = std::exchange(emptyPanel_, nullptr);
      s.parkedEmpty = butQuery(*was);
    }
    // Does nothing for a panel just parked, as its pointer has moved to parkedEmpty_.
    drop(otherBody_);
    emptyPanel_ = nullptr;
    if (bodyKind != 0 && bodyKind != 1) dropParked();
    if (heldTasksPane_ && heldTasksPane_->get_parent()) bodyRow_.remove(*heldTasksPane_);
    heldTasksPane_ = nullptr;
    // Attachments, tasks and board replace the whole list area, so listSlot_ leaves its container,
    // be it the key area or the row. It is a member and lives on until a list is shown again.
    if (bodyKind != 0 && bodyKind != 1) {
      if (keysChild) keys_->remove();
      keysChild = nullptr;
      if (listSlot_.get_parent()) static_cast<Gtk::Container*>(listSlot_.get_parent())->remove(listSlot_);
    }
    switch (bodyKind) {
      case 1: {
        // The parked panel serves again only if all its inputs apart from the query are unchanged;
        // otherwise it is dropped and a new one built.
        if (parkedEmpty_ && s.parkedEmpty == butQuery(*s.body)) {
          otherBody_ = std::exchange(parkedEmpty_, nullptr);
          emptyPanel_ = std::exchange(parkedPanel_, nullptr);
          emptyPanel_->setQuery(q);
          otherBody_->show();
          break;
        }
        dropParked();
        auto* holder = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
        emptyPanel_ = makeEmpty();
        holder->pack_start(*emptyPanel_, Gtk::PACK_EXPAND_WIDGET);
        holder->set_hexpand(true);
        holder->set_vexpand(true);
        holder->show();
        otherBody_ = holder;
        // Goes into the same slot as the collection, so the panel stays within the key area and
        // changing between the two moves no containers.
        listSlot_.pack_start(*holder, Gtk::PACK_EXPAND_WIDGET);
        break;
      }
      case 2: {
        AttachmentListParams a;
        a.memos = p.memos.toVector();
        if (p.attachmentNames) a.allNames = *p.attachmentNames;
        a.emptyState = makeEmpty();
        a.onOpen = [this](const std::string& id) { if (params_.onOpen) params_.onOpen(id); };
        a.loadThumbnail = [this](const std::string& id, std::size_t position) -> Task<ThumbnailBytes> {
          if (params_.loadAttachmentThumbnail) return params_.loadAttachmentThumbnail(id, position);
          // Without a loader the task yields no thumbnail. The inner lambda captures nothing,
          // since it is gone before the coroutine it returned may be resumed.
          return []() -> Task<ThumbnailBytes> { co_return std::nullopt; }();
        };
        otherBody_ = new AttachmentList(tokens_, textScale_, executor_, std::move(a));
        otherBody_->set_hexpand(true);
        otherBody_->show();
        break;
      }
      case 4: {
        MemoBoardParams b;
        b.memos = p.memos.toVector();
        b.emptyState = makeEmpty();
        // Positions are handed over when the board is built and are not part of the key, so a
        // change in them alone leaves the present board as it is.
        b.positions = p.boardPositions;
        b.onMove = [this](const std::string& id, BoardFraction f) {
          if (params_.onMoveBoardCard) params_.onMoveBoardCard(id, f);
        };
        b.onOpen = [this](const std::string& id) { if (params_.onOpen) params_.onOpen(id); };
        b.section = p.section;
        b.onAction = [this](const std::string& id, const std::string& action) {
          if (params_.onAction) params_.onAction(id, action);
        };
        b.actionsEnabled = p.actionsEnabled;
        b.menuClock = p.menuClock;
        otherBody_ = new MemoBoard(tokens_, textScale_, std::move(b));
        otherBody_->set_hexpand(true);
        otherBody_->show();
        break;
      }
      default:
        break;
    }
  }

  // Not part of the body's key, so it is passed on at every update. The cast holds because kind 4
  // is the one case that leaves a MemoBoard in otherBody_.
  if (bodyKind == 4) static_cast<MemoBoard*>(otherBody_)->setActionsEnabled(p.actionsEnabled);

  if (bodyKind == 3) {
    // The pane can be exchanged while the section stays the same, which the body's key does not
    // show, so the pointers are compared on every pass.
    if (p.tasksPane != heldTasksPane_) {
      if (heldTasksPane_ && heldTasksPane_->get_parent()) bodyRow_.remove(*heldTasksPane_);
      heldTasksPane_ = p.tasksPane;
      if (heldTasksPane_) {
        bodyRow_.pack_start(*heldTasksPane_, Gtk::PACK_EXPAND_WIDGET);
        heldTasksPane_->show();
      }
    }
  }

  // The grid or list, or the empty panel, in the key area when selection is on.
  if (bodyKind == 0) {
    MemoCollection::Input in;
    in.memos = p.memos;
    in.layout = p.layout;
    in.selectedId = p.selectedId;
    in.section = p.section;
    in.onAction = params_.onAction;
    in.actionsEnabled = p.actionsEnabled;
    in.menuClock = p.menuClock;
    in.onTap = [this](const std::string& id) {
      // With selection on, a tap goes through select(), which tells single from double clicks;
      // otherwise it opens the memo at once.
      if (selectionOn()) {
        select(id);
      } else if (params_.onOpen) {
        params_.onOpen(id);
      }
    };
    collection_->update(std::move(in));
  }
  if (bodyKind == 0 || bodyKind == 1) {
    collection_->set_visible(bodyKind == 0);
    Gtk::Widget* main = &listSlot_;
    // The row holds either the key area with the slot inside it or the slot itself. The steps
    // below move just what is not yet in its right place, as moving a widget costs it the focus.
    Gtk::Widget* want = selectionOn() ? keys_.get() : main;
    if (selectionOn() && keys_->get_child() != main) {
      if (keys_->get_child()) keys_->remove();
      if (main->get_parent()) static_cast<Gtk::Container*>(main->get_parent())->remove(*main);
      keys_->add(*main);
    }
    if (want->get_parent() != &bodyRow_) {
      if (want->get_parent()) static_cast<Gtk::Container*>(want->get_parent())->remove(*want);
      bodyRow_.pack_start(*want, Gtk::PACK_EXPAND_WIDGET);
      // Keeps the list area ahead of the other children; the preview and its divider are packed
      // from the end.
      bodyRow_.reorder_child(*want, 0);
    }
    want->set_hexpand(true);
    want->show();
    main->show();
    main->set_hexpand(true);
    // Comes after the slot has been moved out, so the key area leaves the row empty.
    if (!selectionOn() && keys_->get_parent()) bodyRow_.remove(*keys_);
  } else {
    if (keys_->get_parent()) bodyRow_.remove(*keys_);
    if (otherBody_ && otherBody_->get_parent() != &bodyRow_) {
      bodyRow_.pack_start(*otherBody_, Gtk::PACK_EXPAND_WIDGET);
    }
  }

  // The preview beside it.
  const ManagerMemo* sel = selected();
  // The selected memo must be in the list and the content wide enough; the preview can also stand
  // beside an empty panel as far as the kind is concerned, but with no memos nothing is selected.
  const bool preview = selectionOn() && (bodyKind == 0 || bodyKind == 1) && p.previewVisible && sel &&
                       contentWidth >= kPreviewContentWidth;
  const int previewWidth = preview ? shownPreviewWidth(p.previewWidth, contentWidth) : 0;
  std::optional<Shown::Preview> previewKey;
  // No key means no preview, so showing, hiding and changing it all go through the one comparison
  // below.
  if (preview) previewKey = Shown::Preview{*sel, previewWidth, p.actionsEnabled, q, p.section};
  if (s.preview != previewKey) {
    s.preview = previewKey;
    if (preview_) {
      bodyRow_.remove(*preview_);
      delete preview_;
      preview_ = nullptr;
    }
    if (previewHandle_->get_parent()) bodyRow_.remove(*previewHandle_);
    if (preview) {
      const bool trash = p.section == ManagerSection::trash;
      // A copy for the handlers, which outlive `sel`: it points into params_ and goes stale with
      // the next update.
      const std::string id = sel->id;
      PreviewPaneParams pp;
      pp.memo = *sel;
      pp.query = q;
      // Actions that do not apply are left unset. In the trash a memo cannot be opened, trashed
      // again or labelled, while restoring is offered everywhere but in allNotes.
      if (!trash) pp.open = [this, id] { if (params_.onActivate) params_.onActivate(id); };
      pp.hide = [this] { if (params_.onTogglePreview) params_.onTogglePreview(); };
      if (!trash && p.actionsEnabled) pp.trash = [this, id] { if (params_.onAction) params_.onAction(id, "trash"); };
      if (p.section != ManagerSection::allNotes && p.actionsEnabled) {
        pp.restore = [this, id] { if (params_.onAction) params_.onAction(id, "restore"); };
      }
      if (!trash && p.actionsEnabled) {
        pp.editLabels = [this, id] { if (params_.onAction) params_.onAction(id, "labels"); };
      }
      pp.tagTap = [this](const std::string& tag) { if (params_.onTagFilter) params_.onTagFilter(tag); };
      preview_ = new PreviewPane(tokens_, textScale_, std::move(pp));
      preview_->set_size_request(previewWidth, -1);
      preview_->set_hexpand(false);
      // Of the children packed from the end the first is outermost: the preview goes to the right
      // edge and the divider to its left.
      bodyRow_.pack_end(*preview_, Gtk::PACK_SHRINK);
      bodyRow_.pack_end(*previewHandle_, Gtk::PACK_SHRINK);
      preview_->show();
      previewHandle_->show();
    }
  }
  bodyRow_.show();
}

// Handles a tap on a card: the first click of a pair selects it and the second activates it. The
// memo's id is the key, so quick clicks on two different cards are two selections.
void ManagerShell::select(const std::string& id) {
  // Moves the focus from wherever it was, such as the search field, so that the arrow keys work on
  // the list straight away.
  keys_->grab_focus();
  const bool second = windowDoubleClickTracker(*this, params_.clock ? *params_.clock : systemClock()).isSecondClick(id);
  if (second) {
    if (params_.onActivate) params_.onActivate(id);
  } else if (params_.onSelect) {
    params_.onSelect(id);
  }
}

// Shared by the arrow keys and the match buttons. At either end of the list the selected id is
// reported once more, as steppedSelection() does not wrap.
void ManagerShell::step(int by) {
  if (!selectionOn()) return;
  if (auto id = steppedSelection(params_.memos, params_.selectedId, by)) params_.onSelect(*id);
}

// Returns true when the key has been used. Returning false lets it travel on, as happens for every
// key while selection is off.
bool ManagerShell::onListKey(GdkEventKey* e) {
  if (!selectionOn()) return false;
  const ManagerMemo* sel = selected();
  switch (e->keyval) {
    case GDK_KEY_Down:
    case GDK_KEY_Right:
      step(+1);
      return true;
    case GDK_KEY_Up:
    case GDK_KEY_Left:
      step(-1);
      return true;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      // Nothing can be trashed without a selected memo, from the trash itself or while actions are
      // disabled; the key is then left for others.
      if (!sel || params_.section == ManagerSection::trash || !params_.actionsEnabled) return false;
      if (params_.onAction) params_.onAction(sel->id, "trash");
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (!sel) return false;
      params_.onActivate(sel->id);
      return true;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      if (params_.onTogglePreview) params_.onTogglePreview();
      // Counts as used even without a handler, so the space bar does not go on to whatever else
      // would react to it.
      return true;
    default:
      return false;
  }
}

}  // namespace corvadel::manager
