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
    : Glib::ObjectBase("ManagerMemoMiniCard"), params_(std::move(params)) {
  setAccessibleSelected(*this, params_.selected);
  const ManagerMemo& m = params_.memo;
  const theme::NoteSwatch& swatch = t.swatch(m.color);
  const theme::Color& ink = swatch.ink;
  set_name("memo-card-" + m.id);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  setFill(swatch.paper);
  setShape(t.radii.miniCardOrTile());
  setShadows(t.shadows.tile);
  ring_ = t.colors.focusRing;
  if (params_.selected) setFocusRing(ring_);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_margin_start(10);
  column->set_margin_end(10);
  column->set_margin_top(10);
  column->set_margin_bottom(10);
  if (m.hasTitle()) {
    Gtk::Label& title = makeLabel(m.title, t.type.heading, ink, textScale);
    title.set_name("memo-card-title");
    oneLine(title);
    title.set_margin_bottom(4);
    if (params_.actions) title.set_margin_end(28);
    column->pack_start(title, Gtk::PACK_SHRINK);
  }
  auto& body = *Gtk::make_managed<FittedText>();
  // Eight lines at most, of at most a card's width of narrow letters each:
  // no more than that in all, or each card would lay out far more than it shows.
  body.set_text(text::utf16Prefix(shownStart(m.text, 8, 8 * 40), 8 * 40));
  body.set_xalign(0);
  memo::styleLabel(body, t.type.bodySmall, ink, textScale);
  body.set_name("memo-card-text");
  capLines(body, miniCardTextLines(m));
  body.setLineCap(miniCardTextLines(m));
  // The label reports the height of its capped lines only once it has a width.
  body.set_size_request(params_.width - 20, -1);
  body.set_max_width_chars(1);
  // Without a title the text's first line would run under the actions button.
  if (params_.actions && !m.hasTitle()) body.set_margin_top(24);
  column->pack_start(body, Gtk::PACK_EXPAND_WIDGET);

  auto* bottom = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  bottom->set_name("memo-card-bottom");
  if (m.attachmentCount() > 0) {
    auto* count = Gtk::make_managed<AttachmentCount>(m.id, m.attachmentCount(), t, ink, textScale);
    count->set_margin_end(4);
    bottom->pack_start(*count, Gtk::PACK_SHRINK);
  }
  addPinAndReminder(*bottom, m, "memo-card", t, ink, textScale, 2, true, 0);
  if (miniCardShowsStatus(m.status)) {
    memo::MemoStatusLineParams statusParams;
    statusParams.status = m.status;
    statusParams.color = ink;
    status_ = std::make_unique<memo::MemoStatusLine>(t, textScale, statusParams);
    auto* status = status_.get();
    status->set_name("note-sync-" + m.id);
    status->set_halign(Gtk::ALIGN_END);
    bottom->pack_end(*status, Gtk::PACK_SHRINK);
  }
  column->pack_end(*bottom, Gtk::PACK_SHRINK);

  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->add(*column);
  if (params_.actions) {
    params_.actions->set_halign(Gtk::ALIGN_END);
    params_.actions->set_valign(Gtk::ALIGN_START);
    overlay->add_overlay(*params_.actions);
  }
  add(*overlay);
  overlay->show_all();

  setAccessible(*this, m.hasTitle() ? m.title : m.text.str(), Atk::ROLE_LIST_ITEM);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  // Without a tap the card leaves the pointer to what holds it (the board drags it).
  if (params_.onTap) {
    signal_button_release_event().connect(sigc::mem_fun(*this, &MemoMiniCard::onRelease));
  }
}

MemoMiniCard::~MemoMiniCard() {
  if (!status_) return;
  if (auto* box = static_cast<Gtk::Container*>(status_->get_parent())) box->remove(*status_);
}

void MemoMiniCard::setSelected(bool selected) {
  params_.selected = selected;
  setFocusRing(selected ? std::optional<theme::Shadow>(ring_) : std::nullopt);
  setAccessibleSelected(*this, selected);
  queue_draw();
}

bool MemoMiniCard::onRelease(GdkEventButton* event) {
  if (event->button != GDK_BUTTON_PRIMARY || eventInside(event, params_.actions)) return false;
  params_.onTap();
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
