#include "app/manager/memo_mini_card.h"

#include "app/memo/memo_status_line.h"
#include "core/support/utf16.h"

namespace corvadel::manager {

using memo::MemoStatus;

int miniCardTextLines(const ManagerMemo& memo) { return memo.hasTitle() ? 6 : 8; }

bool miniCardShowsStatus(MemoStatus status) {
  return status == MemoStatus::offlineSavedOnDevice || status == MemoStatus::syncError ||
         status == MemoStatus::conflict || status == MemoStatus::waitingToSync;
}

MemoMiniCard::MemoMiniCard(const theme::MemoTokens& t, double textScale, MemoMiniCardParams params)
    : Glib::ObjectBase("ManagerMemoMiniCard"), tokens_(t), textScale_(textScale), params_(std::move(params)) {
  setAccessibleSelected(*this, params_.selected);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  setShape(t.radii.miniCardOrTile());
  setShadows(t.shadows.tile);
  ring_ = t.colors.focusRing;
  if (params_.selected) setFocusRing(ring_);

  column_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column_->set_margin_start(10);
  column_->set_margin_end(10);
  column_->set_margin_top(10);
  column_->set_margin_bottom(10);
  body_ = Gtk::make_managed<FittedText>();
  body_->set_xalign(0);
  body_->set_name("memo-card-text");
  // The label reports the height of its capped lines only once it has a width.
  body_->set_size_request(params_.width - 20, -1);
  body_->set_max_width_chars(1);
  column_->pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);

  bottom_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  bottom_->set_name("memo-card-bottom");
  marks_ = std::make_unique<MemoMarks>(*bottom_, "memo-card", MemoMarks::Gaps{4, 2, true, 0});
  column_->pack_end(*bottom_, Gtk::PACK_SHRINK);

  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->add(*column_);
  if (params_.actions) {
    params_.actions->set_halign(Gtk::ALIGN_END);
    params_.actions->set_valign(Gtk::ALIGN_START);
    overlay->add_overlay(*params_.actions);
  }
  add(*overlay);
  overlay->show_all();
  apply(nullptr);

  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  signal_button_release_event().connect(sigc::mem_fun(*this, &MemoMiniCard::onRelease));
}

MemoMiniCard::~MemoMiniCard() {
  if (!status_) return;
  if (auto* box = static_cast<Gtk::Container*>(status_->get_parent())) box->remove(*status_);
}

void MemoMiniCard::update(MemoMiniCardParams params) {
  ManagerMemo was = std::move(params_.memo);
  params.actions = params_.actions;
  params.width = params_.width;
  const bool selected = params.selected;
  params.selected = params_.selected;
  params_ = std::move(params);
  apply(&was);
  setSelected(selected);
}

// Only what differs from the memo shown before (none: everything): each
// change lays out or restyles its part again.
void MemoMiniCard::apply(const ManagerMemo* was) {
  const theme::MemoTokens& t = tokens_;
  const ManagerMemo& m = params_.memo;
  const theme::NoteSwatch& swatch = t.swatch(m.color);
  const theme::Color& ink = swatch.ink;
  const bool newInk = !was || t.swatch(was->color).ink != ink;
  if (!was || was->id != m.id) set_name("memo-card-" + m.id);
  setFill(swatch.paper);

  const bool titled = m.hasTitle();
  if (titled) {
    if (!title_) {
      title_ = &makeLineText(m.title, t.type.heading, ink, textScale_);
      title_->set_name("memo-card-title");
      title_->set_margin_bottom(4);
      if (params_.actions) title_->set_margin_end(28);
      column_->pack_start(*title_, Gtk::PACK_SHRINK);
      column_->reorder_child(*title_, 0);
    } else {
      memo::setLabelText(*title_, m.title);
      if (newInk) memo::styleLabel(*title_, t.type.heading, ink, textScale_);
    }
    title_->show();
  } else if (title_) {
    title_->hide();
  }

  if (!was || was->text != m.text || was->hasTitle() != titled) {
    // Its line cap of lines at most, of at most a card's width of narrow letters
    // each: no more than that in all, or each card would lay out far more than it shows.
    const int lines = miniCardTextLines(m);
    const std::size_t units = std::size_t(lines) * 40;
    memo::setLabelText(*body_, text::utf16Prefix(shownStart(m.text, lines, units), units));
  }
  if (newInk) memo::styleLabel(*body_, t.type.bodySmall, ink, textScale_);
  if (!was || was->hasTitle() != titled) {
    capLines(*body_, miniCardTextLines(m));
    body_->setLineCap(miniCardTextLines(m));
    // Without a title the text's first line would run under the actions button.
    body_->set_margin_top(params_.actions && !titled ? 24 : 0);
  }

  marks_->show(m, t, ink, textScale_);
  if (miniCardShowsStatus(m.status)) {
    memo::MemoStatusLineParams statusParams;
    statusParams.status = m.status;
    statusParams.color = ink;
    if (!status_) {
      status_ = std::make_unique<memo::MemoStatusLine>(t, textScale_, statusParams);
      status_->set_halign(Gtk::ALIGN_END);
      bottom_->pack_end(*status_, Gtk::PACK_SHRINK);
    } else if (!was || was->status != m.status || newInk) {
      status_->update(statusParams);
    }
    if (!was || was->id != m.id || !status_->get_visible()) status_->set_name("note-sync-" + m.id);
    status_->show();
  } else if (status_) {
    status_->hide();
  }

  if (!was || was->title != m.title || was->text != m.text) {
    setAccessible(*this, titled ? m.title.str() : m.text.str(), Atk::ROLE_LIST_ITEM);
  }
}

void MemoMiniCard::setSelected(bool selected) {
  if (selected == params_.selected) return;
  params_.selected = selected;
  setFocusRing(selected ? std::optional<theme::Shadow>(ring_) : std::nullopt);
  setAccessibleSelected(*this, selected);
  queue_draw();
}

bool MemoMiniCard::onRelease(GdkEventButton* event) {
  // Without a tap the card leaves the pointer to what holds it (the board drags it).
  if (!params_.onTap || event->button != GDK_BUTTON_PRIMARY || eventInside(event, params_.actions)) return false;
  // A copy: the tap may show another memo in this card.
  const auto tap = params_.onTap;
  tap();
  return true;
}

// Fixed in both directions, whatever its text asks for.
void MemoMiniCard::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = params_.width;
}

void MemoMiniCard::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = kMiniCardHeight;
}

}  // namespace corvadel::manager
