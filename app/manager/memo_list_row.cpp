#include "app/manager/memo_list_row.h"

#include "app/memo/memo_painting.h"
#include "app/memo/memo_status_line.h"
#include "core/support/utf16.h"

namespace corvadel::manager {

using theme::Color;

// The paper-coloured strip along the row's left edge, its left corners curved like the row's.
class MemoListRow::Strip : public Gtk::DrawingArea {
 public:
  Strip(Color color, theme::Corners rowCorners) : color_(color), corners_(rowCorners) {
    set_size_request(4, -1);
    set_name("memo-row-strip");
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto a = get_allocation();
    // Drawn as the row's own rounded shape, clipped to the strip.
    const theme::Corners c{corners_.topLeft, 0, 0, corners_.bottomLeft};
    cr->save();
    cr->rectangle(0, 0, a.get_width(), a.get_height());
    cr->clip();
    memo::roundedRectPath(cr, platform::Rect{0, 0, double(a.get_width()) * 4, double(a.get_height())}, c);
    memo::setSourceColor(cr, color_);
    cr->fill();
    cr->restore();
    return false;
  }

 private:
  Color color_;
  theme::Corners corners_;
};

MemoListRow::MemoListRow(const theme::MemoTokens& t, double textScale, MemoListRowParams params)
    : Glib::ObjectBase("ManagerMemoListRow"), memo::PaintedBox(false), params_(std::move(params)) {
  setAccessibleSelected(*this, params_.selected);
  const ManagerMemo& m = params_.memo;
  set_name("memo-row-" + m.id);
  set_size_request(-1, 56);
  selectedFill_ = t.colors.accentSoft;
  fill_ = t.colors.raised;
  setFill(params_.selected ? selectedFill_ : fill_);
  setCorners(t.radii.control);
  setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);

  auto* outer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  outer->pack_start(*Gtk::make_managed<Strip>(t.swatch(m.color).paper, t.radii.control), Gtk::PACK_SHRINK);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  inner->set_margin_start(10);
  inner->set_margin_end(10);
  inner->set_margin_top(6);
  inner->set_margin_bottom(6);
  outer->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  texts->set_valign(Gtk::ALIGN_CENTER);
  if (m.hasTitle()) {
    Gtk::Label& title = makeLabel(m.title, t.type.heading, t.colors.text, textScale);
    title.set_name("memo-row-title");
    oneLine(title);
    texts->pack_start(title, Gtk::PACK_SHRINK);
  }
  // One line of the row shows far less than this; laying out a whole long note would cost more than the row.
  Gtk::Label& body = makeLabel(text::utf16Prefix(m.text, 400), t.type.bodySmall, t.colors.textSecondary, textScale);
  body.set_name("memo-row-text");
  oneLine(body);
  texts->pack_start(body, Gtk::PACK_SHRINK);
  inner->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  auto* meta = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  meta->set_margin_start(10);
  meta->set_valign(Gtk::ALIGN_CENTER);
  const Color& iconColor = t.colors.textSecondary;
  if (m.attachmentCount() > 0) {
    auto* count = Gtk::make_managed<AttachmentCount>(m.id, m.attachmentCount(), t, iconColor, textScale);
    count->set_margin_end(6);
    meta->pack_start(*count, Gtk::PACK_SHRINK);
  }
  addPinAndReminder(*meta, m, "memo-row", t, iconColor, textScale, 6, false, 10);
  memo::MemoStatusLineParams statusParams;
  statusParams.status = m.status;
  status_ = std::make_unique<memo::MemoStatusLine>(t, textScale, statusParams);
  auto* status = status_.get();
  status->set_name("note-sync-" + m.id);
  status->set_valign(Gtk::ALIGN_CENTER);
  meta->pack_start(*status, Gtk::PACK_SHRINK);
  if (params_.actions) {
    params_.actions->set_valign(Gtk::ALIGN_CENTER);
    meta->pack_start(*params_.actions, Gtk::PACK_SHRINK);
  }
  inner->pack_start(*meta, Gtk::PACK_SHRINK);
  add(*outer);
  outer->show_all();

  setAccessible(*this, m.hasTitle() ? m.title : m.text.str(), Atk::ROLE_LIST_ITEM);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  signal_button_release_event().connect(sigc::mem_fun(*this, &MemoListRow::onRelease));
}

MemoListRow::~MemoListRow() {
  if (auto* box = static_cast<Gtk::Container*>(status_->get_parent())) box->remove(*status_);
}

void MemoListRow::setSelected(bool selected) {
  params_.selected = selected;
  setFill(selected ? selectedFill_ : fill_);
  setAccessibleSelected(*this, selected);
}

bool MemoListRow::onRelease(GdkEventButton* event) {
  if (event->button != GDK_BUTTON_PRIMARY || eventInside(event, params_.actions)) return false;
  if (params_.onTap) params_.onTap();
  return true;
}

}  // namespace corvadel::manager
