/*
 * Shows one memo as a list row that can later be handed a different memo without being rebuilt.
 * The constructor lays out the strip, the text column and a trailing group of marks, status line
 * and actions, then calls apply with no earlier memo so that the rest is filled in. update swaps
 * the stored parameters and calls apply with the previous memo, which limits the work on body
 * text, names, status line and accessible label to real differences. Selection is kept out of that
 * swap and goes through setSelected, which compares with the stored flag.
 */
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
  void setColor(Color color) {
    // apply passes the colour on every update, so an unchanged one must not cost a repaint.
    if (color == color_) return;
    color_ = color;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto a = get_allocation();
    // Drawn as the row's own rounded shape, clipped to the strip.
    const theme::Corners c{corners_.topLeft, 0, 0, corners_.bottomLeft};
    cr->save();
    cr->rectangle(0, 0, a.get_width(), a.get_height());
    cr->clip();
    // A shape four times as wide as the strip (16 for a width of 4) gives the left curves room
    // beyond the strip itself; the clip cuts off the rest.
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
    : Glib::ObjectBase("ManagerMemoListRow"),
      memo::PaintedBox(false),
      tokens_(t),
      textScale_(textScale),
      params_(std::move(params)) {
  // Set directly here and in the fill below: params_.selected already holds the value, so
  // setSelected would see no change and return.
  setAccessibleSelected(*this, params_.selected);
  set_size_request(-1, 56);
  selectedFill_ = t.colors.accentSoft;
  fill_ = t.colors.raised;
  setFill(params_.selected ? selectedFill_ : fill_);
  setCorners(t.radii.control);
  setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);

  auto* outer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  strip_ = Gtk::make_managed<Strip>(t.swatch(params_.memo.color).paper, t.radii.control);
  outer->pack_start(*strip_, Gtk::PACK_SHRINK);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  inner->set_margin_start(10);
  inner->set_margin_end(10);
  inner->set_margin_top(6);
  inner->set_margin_bottom(6);
  outer->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);

  texts_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  texts_->set_valign(Gtk::ALIGN_CENTER);
  body_ = &makeLineText("", t.type.bodySmall, t.colors.textSecondary, textScale);
  body_->set_name("memo-row-text");
  texts_->pack_start(*body_, Gtk::PACK_SHRINK);
  inner->pack_start(*texts_, Gtk::PACK_EXPAND_WIDGET);

  auto* meta = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  meta->set_margin_start(10);
  meta->set_valign(Gtk::ALIGN_CENTER);
  marks_ = std::make_unique<MemoMarks>(*meta, "memo-row", MemoMarks::Gaps{6, 6, false, 10});
  memo::MemoStatusLineParams statusParams;
  // The first status has to be given here, because apply leaves the status line alone when there
  // is no earlier memo.
  statusParams.status = params_.memo.status;
  status_ = std::make_unique<memo::MemoStatusLine>(t, textScale, statusParams);
  status_->set_valign(Gtk::ALIGN_CENTER);
  meta->pack_start(*status_, Gtk::PACK_SHRINK);
  if (params_.actions) {
    params_.actions->set_valign(Gtk::ALIGN_CENTER);
    meta->pack_start(*params_.actions, Gtk::PACK_SHRINK);
  }
  inner->pack_start(*meta, Gtk::PACK_SHRINK);
  add(*outer);
  outer->show_all();
  apply(nullptr);

  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  signal_button_release_event().connect(sigc::mem_fun(*this, &MemoListRow::onRelease));
}

// status_ belongs to the unique_ptr, not to its box, so it is detached while that box still
// exists. Members are destroyed before the base class takes down the remaining children.
MemoListRow::~MemoListRow() {
  if (auto* box = static_cast<Gtk::Container*>(status_->get_parent())) box->remove(*status_);
}

void MemoListRow::update(MemoListRowParams params) {
  ManagerMemo was = std::move(params_.memo);
  // The actions widget was packed into this row at construction, so whatever the new parameters
  // carry is replaced by it.
  params.actions = params_.actions;
  const bool selected = params.selected;
  // The old flag stays in place until setSelected runs. For a row going from unselected to
  // selected, params_.selected is still false there, so the change is seen and the fill switched.
  params.selected = params_.selected;
  params_ = std::move(params);
  apply(&was);
  setSelected(selected);
}

// Only what differs from the memo shown before (none: everything): each
// change lays out or restyles its part again.
void MemoListRow::apply(const ManagerMemo* was) {
  const theme::MemoTokens& t = tokens_;
  const ManagerMemo& m = params_.memo;
  if (!was || was->id != m.id) {
    set_name("memo-row-" + m.id);
    status_->set_name("note-sync-" + m.id);
  }
  strip_->setColor(t.swatch(m.color).paper);
  const bool titled = m.hasTitle();
  if (titled) {
    if (!title_) {
      title_ = &makeLineText(m.title, t.type.heading, t.colors.text, textScale_);
      title_->set_name("memo-row-title");
      texts_->pack_start(*title_, Gtk::PACK_SHRINK);
      // pack_start puts the new label after the body, so it has to be moved to the top.
      texts_->reorder_child(*title_, 0);
    } else {
      memo::setLabelText(*title_, m.title);
    }
    // Covers both a label hidden for an earlier untitled memo and one made after the constructor's
    // show_all.
    title_->show();
  } else if (title_) {
    title_->hide();
  }
  // One line of the row shows far less than this; laying out a whole long note would cost more than the row.
  if (!was || was->text != m.text) memo::setLabelText(*body_, text::utf16Prefix(m.text, 400));
  marks_->show(m, t, t.colors.textSecondary, textScale_);
  if (was && was->status != m.status) {
    memo::MemoStatusLineParams statusParams;
    statusParams.status = m.status;
    status_->update(statusParams);
  }
  if (!was || was->title != m.title || was->text != m.text) {
    setAccessible(*this, titled ? m.title.str() : m.text.str(), Atk::ROLE_LIST_ITEM);
  }
}

void MemoListRow::setSelected(bool selected) {
  if (selected == params_.selected) return;
  params_.selected = selected;
  setFill(selected ? selectedFill_ : fill_);
  setAccessibleSelected(*this, selected);
}

bool MemoListRow::onRelease(GdkEventButton* event) {
  // Returning false lets the release travel on, so a click on the actions button does not also
  // count as a tap on the row.
  if (event->button != GDK_BUTTON_PRIMARY || eventInside(event, params_.actions)) return false;
  // A copy: the tap may show another memo in this row.
  const auto tap = params_.onTap;
  if (tap) tap();
  return true;
}

}  // namespace corvadel::manager
