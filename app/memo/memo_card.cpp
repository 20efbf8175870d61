/*
 * Draws one memo as a GTK widget in the Soft or the Signature style. refresh() is the hub: it
 * gathers params, theme, hover and focus, has layoutMemoCard() work out rectangles and flags, and
 * pushes the result into the child widgets. The canvas later allocates its children and paints the
 * sheet from that same layout_, while the card paints shadows and focus ring around it.
 * Construction, update(), setTheme(), pointer crossings and focus changes all end in refresh().
 * The body and the title field are borrowed widgets that the card only puts in and takes out.
 */
#include "app/memo/memo_card.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/memo/memo_card_parts.h"
#include "app/memo/memo_painting.h"
#include "app/memo/memo_status_line.h"
#include "app/theme/text_style_pango.h"

namespace corvadel::memo {

using platform::Rect;
using theme::Color;
using theme::MemoStyle;

namespace {

// 120 ms, in the microseconds that the frame clock counts in.
constexpr gint64 kFadeMicroseconds = 120'000;

const char* resizeCursor(MemoResizeEdge edge) {
  switch (edge) {
    case MemoResizeEdge::top:
    case MemoResizeEdge::bottom: return "ns-resize";
    case MemoResizeEdge::left:
    case MemoResizeEdge::right: return "ew-resize";
    case MemoResizeEdge::topLeft: return "nw-resize";
    case MemoResizeEdge::topRight: return "ne-resize";
    case MemoResizeEdge::bottomLeft: return "sw-resize";
    case MemoResizeEdge::bottomRight: return "se-resize";
  }
  return "default";
}

// The position in this list ties things together: entry i gives the name, cursor and drag of
// handles[i]. The canvas places handles[i] at the layout's i-th handle rectangle, so the layout
// has to list its handles in this same order.
constexpr std::array<MemoResizeEdge, 8> kEdges{MemoResizeEdge::top,      MemoResizeEdge::bottom,
                                               MemoResizeEdge::left,     MemoResizeEdge::right,
                                               MemoResizeEdge::topLeft,  MemoResizeEdge::topRight,
                                               MemoResizeEdge::bottomLeft, MemoResizeEdge::bottomRight};

// Null means no shadow. Otherwise the pointer leads into `t` and is good only as long as those
// tokens are.
const std::vector<theme::Shadow>* cardShadows(const MemoCardLayout& l, const theme::MemoTokens& t) {
  switch (l.shadows) {
    case MemoCardShadows::none: return nullptr;
    case MemoCardShadows::card: return &t.shadows.card;
    case MemoCardShadows::cardInactive: return &t.shadows.cardInactive;
  }
  return nullptr;
}

// Cubic ease-out: fast at first, settling at the end.
double easeOut(double t) { return 1 - std::pow(1 - std::clamp(t, 0.0, 1.0), 3); }

Gtk::Allocation pixelRect(const Rect& r, int originX, int originY) {
  const int x = static_cast<int>(std::lround(r.x));
  const int y = static_cast<int>(std::lround(r.y));
  const int right = static_cast<int>(std::lround(r.right()));
  const int bottom = static_cast<int>(std::lround(r.bottom()));
  return Gtk::Allocation(originX + x, originY + y, std::max(0, right - x), std::max(0, bottom - y));
}

void allocate(Gtk::Widget& child, const Gtk::Allocation& rect) {
  Gtk::Requisition minimum, natural;
  child.get_preferred_size(minimum, natural);  // GTK wants a measure before every allocation
  Gtk::Allocation a = rect;
  child.size_allocate(a);
}

// A variable font has its weight in the "wght" axis as well as in the plain field, and the two
// have to agree. A style without that axis just gets the field.
theme::TextStyle withWeight(theme::TextStyle style, int weight) {
  style.weight = weight;
  for (auto& v : style.variations) {
    if (v.axis == "wght") v.value = weight;
  }
  return style;
}

// refresh() runs on each hover and focus change, so a part whose visibility stays the same is left
// alone.
void showIf(Gtk::Widget& widget, bool visible) {
  if (widget.get_visible() != visible) widget.set_visible(visible);
}

// A 26 × 26 box with a 17 icon. With a callback it has a tooltip and takes taps
// while shown; hidden it is transparent and lets the pointer through.
class ControlButton : public PaintedBox {
 public:
  ControlButton(const char* name, const char* icon, std::string tooltip)
      : PaintedBox(true), icon_(icon, 17, 26), tooltip_(std::move(tooltip)) {
    set_name(name);
    add(icon_);
    icon_.show();
    signal_button_press_event().connect([this](GdkEventButton* event) {
      // A double-click sends an extra GDK_2BUTTON_PRESS after its plain presses; that one is not a
      // tap of its own.
      if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return false;
      if (!shown_ || !callback_) return false;
      // Calls a copy, because the action may lead to update() and so replace callback_ while it is
      // still running.
      auto call = callback_;
      call();
      return true;
    });
  }
  // The icon is a member: take it out while this box is still whole.
  ~ControlButton() override { remove(); }
  void setCallback(std::function<void()> callback) {
    callback_ = std::move(callback);
    applyInput();
  }
  void setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    applyInput();
  }
  void setColor(const Color& color) { icon_.setColor(color); }
  bool hasCallback() const { return static_cast<bool>(callback_); }

 private:
  // Fading changes just the opacity, so a faded button still occupies its place. Taking input and
  // the tooltip are therefore switched here, and both need the button to be shown and to have a
  // callback.
  void applyInput() {
    const bool live = shown_ && callback_;
    setTakesInput(live);
    if (live) {
      if (get_tooltip_text().raw() != tooltip_) set_tooltip_text(tooltip_);
    } else if (get_has_tooltip()) {
      set_has_tooltip(false);
    }
  }

  MemoIcon icon_;
  std::string tooltip_;
  std::function<void()> callback_;
  bool shown_ = true;
};

// A chip: a pill fill behind an optional icon and a one-line label.
struct Chip {
  // Without an icon name the icon is still constructed but not packed, so the row holds just the
  // label. The label takes the spare width and ends in an ellipsis when the chip is too narrow.
  explicit Chip(const char* name, const char* iconName) : icon(iconName ? iconName : "", 12, 12) {
    box.set_name(name);
    box.add(row);
    if (iconName) row.pack_start(icon, Gtk::PACK_SHRINK);
    row.pack_start(label, Gtk::PACK_EXPAND_WIDGET);
    label.set_ellipsize(Pango::ELLIPSIZE_END);
    label.set_single_line_mode(true);
    label.set_xalign(0);
    box.set_valign(Gtk::ALIGN_CENTER);
    row.show_all();
  }
  // Containers come before their contents, so destruction, which runs in reverse, takes the label
  // and the icon out before the row and the box go.
  PaintedBox box{false};
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 4};
  MemoIcon icon;
  Gtk::Label label;
};

}  // namespace

// Places the children at the layout's rectangles and paints the card's sheet or panel under them.
class MemoCard::Canvas : public Gtk::Fixed {
 public:
  // Without a window of its own the canvas paints on the frame's window, and its children are
  // placed in that window's coordinates. That is why the allocation's origin is added to each
  // layout rectangle.
  explicit Canvas(MemoCard& card) : card_(card) { set_has_window(false); }

 protected:
  // The size asked for comes from the layout alone, whatever the children would like. Minimum and
  // natural are equal and rounded up, so a width of 240.5 asks for 241.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = static_cast<int>(std::ceil(card_.layout_.size.width));
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    minimum = natural = static_cast<int>(std::ceil(card_.layout_.size.height));
  }
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void drawText(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, const theme::TextStyle& style,
                const Color& color, const Rect& rect, bool oneLine, double* usedHeight = nullptr);

  MemoCard& card_;
};

// Built when the card first shows the Signature style, which most cards never do.
struct MemoCard::SignatureParts {
  PaintedBox tab{true};
  Gtk::Box tabRow{Gtk::ORIENTATION_HORIZONTAL, 0};
  MemoIcon tabPin{"view-pin-symbolic", 12, 12};
  Gtk::Box titleHolder{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Label tabTitle;
  ControlButton sigMenu{"memo-control-menu", "view-more-horizontal-symbolic", "Memo actions"};
  ControlButton sigClose{"memo-control-close", "window-close-symbolic",
                         "Close \u2014 this hides the memo; it is still in Manager"};
  Gtk::Box statusRow{Gtk::ORIENTATION_HORIZONTAL, 0};
  Chip sigReminder{"memo-reminder-chip", nullptr};
  std::unique_ptr<MemoStatusLine> sigStatus;
  DragStarter tabDrag;
};

struct MemoCard::Parts {
  explicit Parts(MemoCard& card) : canvas(card) {}

  // Covers the buttons of both styles, hidden ones included, so a style switch finds them with the
  // current opacity and input state. The list is made anew per call because the Signature buttons
  // may be built later.
  std::vector<ControlButton*> controlButtons() {
    std::vector<ControlButton*> buttons{&softMenu, &softClose};
    if (sig) buttons.insert(buttons.end(), {&sig->sigMenu, &sig->sigClose});
    return buttons;
  }

  Gtk::EventBox frame;
  Canvas canvas;

  // Soft
  PaintedBox softStrip{true};
  Gtk::Box softControls{Gtk::ORIENTATION_HORIZONTAL, 2};
  ControlButton softMenu{"memo-control-menu", "view-more-horizontal-symbolic", "Memo actions"};
  ControlButton softClose{"memo-control-close", "window-close-symbolic",
                          "Close \u2014 this hides the memo; it is still in Manager"};
  Gtk::Box softBar{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box barIcons{Gtk::ORIENTATION_HORIZONTAL, 0};
  MemoIcon barCheck{"checkbox-symbolic", 17, 26};
  MemoIcon barBell{"preferences-system-notifications-symbolic", 17, 26};
  MemoIcon barDots{"view-more-horizontal-symbolic", 17, 26};
  Chip softReminder{"memo-reminder-chip", "alarm-symbolic"};
  Gtk::Box onTop{Gtk::ORIENTATION_HORIZONTAL, 2};
  MemoIcon onTopPin{"view-pin-symbolic", 12, 12};
  Gtk::Label onTopLabel{"On top"};
  std::unique_ptr<MemoStatusLine> softStatus;

  // Signature, built on first use.
  std::unique_ptr<SignatureParts> sig;

  // Both
  std::array<std::unique_ptr<PaintedBox>, 8> handles;
  Chip readout{"memo-size-readout", nullptr};

  ShadowPainter shadowPainter;
  DragStarter stripDrag;
  std::array<DragStarter, 8> handleDrags;
};

// Does not call Gtk::Fixed's own version, which would place the children at their put() positions.
// Those are all 0, 0 here; the real places come from the layout.
void MemoCard::Canvas::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const MemoCardLayout& l = card_.layout_;
  Parts& p = *card_.parts_;
  const int ox = allocation.get_x();
  const int oy = allocation.get_y();
  const bool soft = card_.tokens_.style == MemoStyle::soft;
  if (card_.body_) allocate(*card_.body_, pixelRect(soft ? l.content : l.body, ox, oy));
  if (soft) {
    allocate(p.softStrip, pixelRect(l.dragStrip, ox, oy));
    allocate(p.softControls, pixelRect(l.controls, ox, oy));
    allocate(p.softBar, pixelRect(l.bar, ox, oy));
  } else {
    // refresh() builds the Signature parts before it finishes a layout in that style, so they
    // exist by now.
    SignatureParts& s = *p.sig;
    int minimum = 0, natural = 0;
    s.tab.get_preferred_width(minimum, natural);
    Rect tab = l.tabStrip;
    // The tab is as wide as its contents, up to the strip: in a strip of 200, contents wanting 120
    // get 120 and contents wanting 260 get 200.
    tab.width = std::min<double>(tab.width, std::max(minimum, natural));
    allocate(s.tab, pixelRect(tab, ox, oy));
    allocate(s.statusRow, pixelRect(l.statusRow, ox, oy));
  }
  // The layout may list fewer handles than there are; refresh() hides the rest, so they need no
  // place.
  for (size_t i = 0; i < l.handles.size(); ++i) allocate(*p.handles[i], pixelRect(l.handles[i].second, ox, oy));
  if (l.readout) {
    Gtk::Requisition minimum, natural;
    p.readout.box.get_preferred_size(minimum, natural);
    // Sits 6 in from the bottom right corner. On a card of 300 × 200 a readout of 60 × 20 lands at
    // 234, 174.
    const Rect r{l.size.width - 6 - natural.width, l.size.height - 6 - natural.height, double(natural.width),
                 double(natural.height)};
    allocate(p.readout.box, pixelRect(r, ox, oy));
  }
}

// Draws text clipped to `rect`, either as one line with an ellipsis or wrapped. `usedHeight`
// receives the height of the laid-out text even where the clip cuts it off, and 0 when nothing is
// drawn because the text or the rectangle is empty.
void MemoCard::Canvas::drawText(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                                const theme::TextStyle& style, const Color& color, const Rect& rect, bool oneLine,
                                double* usedHeight) {
  if (usedHeight) *usedHeight = 0;
  if (text.empty() || rect.width <= 0 || rect.height <= 0) return;
  auto layout = create_pango_layout(text);
  Pango::AttrList attributes = theme::textAttributes(style.withColor(color), card_.textScale_);
  layout->set_attributes(attributes);
  // Pango measures in units of 1/PANGO_SCALE pixel.
  layout->set_width(static_cast<int>(rect.width * PANGO_SCALE));
  if (oneLine) {
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
    layout->set_height(0);  // one line
  } else {
    layout->set_wrap(Pango::WRAP_WORD_CHAR);
  }
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  if (usedHeight) *usedHeight = h;
  // Save and restore keep this clip from limiting whatever is painted next.
  cr->save();
  cr->rectangle(rect.x, rect.y, rect.width, rect.height);
  cr->clip();
  cr->move_to(rect.x, rect.y);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

bool MemoCard::Canvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const MemoCardLayout& l = card_.layout_;
  const theme::MemoTokens& t = card_.tokens_;
  const theme::NoteSwatch& swatch = t.swatch(card_.params_.model.color);
  const auto& model = card_.params_.model;
  const theme::TextStyle& bodyStyle = l.smallBody ? t.type.bodySmall : t.type.body;

  if (t.style == MemoStyle::soft) {
    fillRoundedRect(cr, l.form, t.radii.card, swatch.paper);
    Color grip = swatch.ink;
    // Scales the ink's own alpha, so an ink that is already translucent gives a still fainter
    // grip.
    grip.alpha *= 0.18;
    fillRoundedRect(cr, l.grip, theme::Corners::all(2), grip);
    // With a body widget in place the widget shows the text, and painting it here as well would
    // double it.
    if (!card_.body_) {
      Rect area = l.content;
      if (l.showTitleLine) {
        double used = 0;
        drawText(cr, model.title, t.type.heading, swatch.ink, area, true, &used);
        // The body starts 4 below the title: a title 20 high in an area of 100 leaves 76, starting
        // 24 further down. An empty title uses no height but keeps the gap of 4.
        area.y += used + 4;
        area.height = std::max(0.0, area.height - used - 4);
      }
      drawText(cr, model.body, bodyStyle, swatch.ink, area, false);
    }
  } else {
    // A theme with a card fill of its own overrides the memo's paper colour here.
    fillRoundedRect(cr, l.panel, t.radii.card, t.colors.cardFill.value_or(swatch.paper));
    const double b = l.borderWidth;
    fillInnerBorder(cr, l.panel, t.radii.card, BorderWidths{b, b, b, b}, t.colors.accent);
    if (!card_.body_) drawText(cr, model.body, bodyStyle, t.colors.text, l.body, false);
  }
  // Children are drawn last, over the sheet or panel.
  return Gtk::Fixed::on_draw(cr);
}

MemoCard::MemoCard(const theme::MemoTokens& tokens, double textScale, MemoCardParams params)
    : Glib::ObjectBase("MemoCard"), tokens_(tokens), textScale_(textScale), params_(std::move(params)) {
  set_name("memo-card");
  // The card draws its shadows and focus ring on its parent's window, so they may
  // reach past its edge; everything else lies on the frame's own window, whose
  // crossing events tell a move onto a child window from leaving the card.
  set_visible_window(false);
  set_app_paintable(true);
  parts_ = std::make_unique<Parts>(*this);
  Parts& p = *parts_;
  p.frame.set_visible_window(true);
  p.frame.set_app_paintable(true);
  p.frame.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  // Connected ahead of the default handlers; both callbacks return false, so the crossing event
  // still travels on.
  p.frame.signal_enter_notify_event().connect(sigc::mem_fun(*this, &MemoCard::onEnter), false);
  p.frame.signal_leave_notify_event().connect(sigc::mem_fun(*this, &MemoCard::onLeave), false);
  // restack() does nothing until the card is realized, so the order is settled again once the
  // frame appears.
  p.frame.signal_map().connect([this] { restack(); });
  add(p.frame);
  p.frame.add(p.canvas);
  p.frame.show();

  // Soft
  p.softStrip.set_name("memo-drag-strip");
  // The callback is looked up in params_ when the drag starts, so update() can replace it without
  // attaching the drag again.
  p.stripDrag.attach(p.softStrip, [this] {
    if (params_.onDragStart) params_.onDragStart();
  });
  p.softControls.pack_start(p.softMenu, Gtk::PACK_SHRINK);
  p.softControls.pack_start(p.softClose, Gtk::PACK_SHRINK);
  p.softControls.set_valign(Gtk::ALIGN_START);
  p.barIcons.set_name("memo-bar-icons");
  for (MemoIcon* icon : {&p.barCheck, &p.barBell, &p.barDots}) {
    icon->set_margin_end(2);
    p.barIcons.pack_start(*icon, Gtk::PACK_SHRINK);
  }
  p.barIcons.set_valign(Gtk::ALIGN_CENTER);
  p.softReminder.row.set_margin_start(6);
  p.softReminder.row.set_margin_end(6);
  p.softReminder.row.set_margin_top(2);
  p.softReminder.row.set_margin_bottom(2);
  p.softReminder.box.set_margin_end(6);
  p.onTop.set_name("memo-on-top");
  p.onTop.pack_start(p.onTopPin, Gtk::PACK_SHRINK);
  p.onTop.pack_start(p.onTopLabel, Gtk::PACK_SHRINK);
  p.onTop.set_margin_end(6);
  p.onTop.set_valign(Gtk::ALIGN_CENTER);
  // A status line is given its theme on creation, which is why setTheme() has to hand on later
  // ones.
  p.softStatus = std::make_unique<MemoStatusLine>(tokens_, textScale_);
  p.softStatus->set_halign(Gtk::ALIGN_END);
  p.softStatus->set_valign(Gtk::ALIGN_CENTER);
  p.softBar.set_name("memo-bottom-bar");
  p.softBar.pack_start(p.barIcons, Gtk::PACK_SHRINK);
  p.softBar.pack_start(p.softReminder.box, Gtk::PACK_SHRINK);
  p.softBar.pack_start(p.onTop, Gtk::PACK_SHRINK);
  p.softBar.pack_start(*p.softStatus, Gtk::PACK_EXPAND_WIDGET);
  p.softBar.show_all();
  p.softControls.show_all();

  // Both
  for (size_t i = 0; i < kEdges.size(); ++i) {
    auto handle = std::make_unique<PaintedBox>(true);
    handle->set_name("memo-resize-" + std::string(memoResizeEdgeName(kEdges[i])));
    handle->setCursorName(resizeCursor(kEdges[i]));
    // The edge is captured by value, as the loop variable is gone by the time a drag starts.
    p.handleDrags[i].attach(*handle, [this, edge = kEdges[i]] {
      if (params_.onResizeStart) params_.onResizeStart(edge);
    });
    p.handles[i] = std::move(handle);
  }
  p.readout.label.set_name("memo-size-readout-text");
  p.readout.row.set_margin_start(6);
  p.readout.row.set_margin_end(6);
  p.readout.row.set_margin_top(4);
  p.readout.row.set_margin_bottom(4);

  // Stacking order, bottom first.
  swapBody(params_.body);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&p.softStrip, &p.softBar, &p.softControls}) {
    p.canvas.put(*w, 0, 0);
  }
  // Done before the handles and the readout are put in, so they end up on top without being moved.
  if (tokens_.style != MemoStyle::soft) buildSignature();
  for (auto& handle : p.handles) p.canvas.put(*handle, 0, 0);
  p.canvas.put(p.readout.box, 0, 0);
  p.canvas.show();
  swapTitleField(params_.titleField);
  // The first refresh() fills in texts, colours and visibility; until here the parts are just
  // assembled.
  refresh();
}

// Can be called repeatedly and builds once. The constructor and refresh() call it for the
// Signature style, and swapTitleField() calls it whenever a field needs its holder, even in the
// Soft style.
void MemoCard::buildSignature() {
  if (parts_->sig) return;
  Parts& p = *parts_;
  p.sig = std::make_unique<SignatureParts>();
  SignatureParts& s = *p.sig;
  s.tab.set_name("memo-tab");
  s.tab.add(s.tabRow);
  s.tabRow.set_margin_start(10);
  s.tabRow.set_margin_end(10);
  s.tabPin.set_margin_end(4);
  s.tabPin.set_valign(Gtk::ALIGN_CENTER);
  s.tabTitle.set_name("memo-title");
  s.tabTitle.set_ellipsize(Pango::ELLIPSIZE_END);
  s.tabTitle.set_single_line_mode(true);
  s.tabTitle.set_xalign(0);
  s.titleHolder.pack_start(s.tabTitle, Gtk::PACK_EXPAND_WIDGET);
  s.titleHolder.set_valign(Gtk::ALIGN_CENTER);
  s.tabRow.pack_start(s.tabPin, Gtk::PACK_SHRINK);
  s.tabRow.pack_start(s.titleHolder, Gtk::PACK_EXPAND_WIDGET);
  s.tabRow.pack_start(s.sigMenu, Gtk::PACK_SHRINK);
  s.tabRow.pack_start(s.sigClose, Gtk::PACK_SHRINK);
  s.sigMenu.set_valign(Gtk::ALIGN_CENTER);
  s.sigClose.set_valign(Gtk::ALIGN_CENTER);
  s.tabRow.show_all();
  s.tabDrag.attach(s.tab, [this] {
    if (params_.onDragStart) params_.onDragStart();
  });
  s.tab.signal_button_press_event().connect([this](GdkEventButton* event) {
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_2BUTTON_PRESS) return false;
    // The double-click asks for a title field, so it is passed over while one is already there.
    if (titleField_ || !params_.onAddTitle) return false;
    const Gtk::Allocation a = parts_->sig->tabTitle.get_allocation();
    // Only a double-click on the title itself counts, not one on the pin or the rest of the tab.
    // The far edges are excluded: a title at x 30 with width 100 takes 30 up to, but not
    // including, 130.
    if (event->x < a.get_x() || event->x >= a.get_x() + a.get_width() || event->y < a.get_y() ||
        event->y >= a.get_y() + a.get_height()) {
      return false;
    }
    // A copy again: the action may bring in a title field through update(), which replaces params_
    // during the call.
    auto call = params_.onAddTitle;
    call();
    return true;
  });
  s.sigReminder.row.set_margin_start(6);
  s.sigReminder.row.set_margin_end(6);
  s.sigReminder.box.set_margin_end(6);
  s.sigStatus = std::make_unique<MemoStatusLine>(tokens_, textScale_);
  s.sigStatus->set_valign(Gtk::ALIGN_CENTER);
  s.statusRow.set_name("memo-status-row");
  s.statusRow.pack_start(s.sigReminder.box, Gtk::PACK_SHRINK);
  s.statusRow.pack_start(*s.sigStatus, Gtk::PACK_SHRINK);
  s.statusRow.show_all();

  p.canvas.put(s.tab, 0, 0);
  p.canvas.put(s.statusRow, 0, 0);
  // Built after the card: the handles and the readout go back above the tab and the status row.
  if (p.readout.box.get_parent() == &p.canvas) {
    for (auto& handle : p.handles) {
      p.canvas.remove(*handle);
      p.canvas.put(*handle, 0, 0);
    }
    p.canvas.remove(p.readout.box);
    p.canvas.put(p.readout.box, 0, 0);
  }
  // A tab shown after the handles gets its window above theirs: put them back on top.
  s.tab.signal_map().connect([this] { restack(); });
  // Gives the new buttons the opacity the others already have.
  fadeControls();
}

// The tick and the two window connections call back into this card, so they end first. The
// borrowed body and title field are then taken out while the canvas and the title holder still
// exist, so that they do not go down with them.
MemoCard::~MemoCard() {
  if (fadeTick_) remove_tick_callback(fadeTick_);
  setFocus_.disconnect();
  toplevelFocus_.disconnect();
  swapBody(nullptr);
  swapTitleField(nullptr);
}

void MemoCard::swapBody(Gtk::Widget* next) {
  if (next == body_) return;
  // The old body is asked for its parent, so it must still exist when it is replaced. It is
  // removed only if it still sits in this canvas; its owner may have moved it elsewhere.
  if (body_ && body_->get_parent() == &parts_->canvas) parts_->canvas.remove(*body_);
  body_ = next;
  if (body_) {
    parts_->canvas.put(*body_, 0, 0);
    body_->show();
    restack();
  }
}

// The field shares the title holder with the title label, which refresh() hides while the field is
// there. The same rule holds as for the body: the outgoing field must still exist here.
void MemoCard::swapTitleField(Gtk::Widget* next) {
  if (next == titleField_) return;
  if (titleField_ && parts_->sig && titleField_->get_parent() == &parts_->sig->titleHolder) {
    parts_->sig->titleHolder.remove(*titleField_);
  }
  titleField_ = next;
  if (titleField_) {
    buildSignature();
    parts_->sig->titleHolder.pack_start(*titleField_, Gtk::PACK_SHRINK);
    titleField_->show();
  }
}

// The new params replace the old ones whole, so a callback left unset is gone. The widgets are
// swapped before refresh(), because the layout depends on whether there is a title field.
void MemoCard::update(MemoCardParams params) {
  params_ = std::move(params);
  swapBody(params_.body);
  swapTitleField(params_.titleField);
  refresh();
}

void MemoCard::setTheme(const theme::MemoTokens& tokens, double textScale) {
  if (tokens == tokens_ && textScale == textScale_) return;
  tokens_ = tokens;
  textScale_ = textScale;
  // Both status lines take the new theme, though refresh() then updates just the one of the
  // current style.
  parts_->softStatus->setTheme(tokens_, textScale_);
  if (parts_->sig) parts_->sig->sigStatus->setTheme(tokens_, textScale_);
  refresh();
}

// True only when the card's window is the active one and its focus widget is the card or lies
// inside it. A card whose window is in the background therefore counts as unfocused even though
// the window remembers its focus widget.
bool MemoCard::focusInside() const {
  auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel());
  if (!window || !window->get_realized() || !window->has_toplevel_focus()) return false;
  const Gtk::Widget* focus = window->get_focus();
  return focus && (focus == this || focus->is_ancestor(*const_cast<MemoCard*>(this)));
}

void MemoCard::refresh() {
  MemoCardLayoutInput input;
  input.style = tokens_.style;
  input.focusRingSpread = tokens_.colors.focusRing.spreadRadius;
  input.size = params_.size;
  input.forcedState = params_.forcedState;
  input.focused = focusInside();
  input.hovering = hovering_;
  input.windowed = params_.windowed;
  // What the card offers follows from which callbacks are set: without onResizeStart it is not
  // resizable, and without onMenu or onClose the layout is told there is no such control.
  input.resizable = static_cast<bool>(params_.onResizeStart);
  input.sizeReadout = params_.sizeReadout;
  input.hasMenu = static_cast<bool>(params_.onMenu);
  input.hasClose = static_cast<bool>(params_.onClose);
  input.hasTitleField = titleField_ != nullptr;
  // Kept for the comparison at the end, which decides how much has to be laid out again.
  const MemoCardLayout previous = layout_;
  layout_ = layoutMemoCard(params_.model, input);
  const MemoCardLayout& l = layout_;
  const MemoViewModel& model = params_.model;
  const theme::NoteSwatch& swatch = tokens_.swatch(model.color);
  const bool soft = tokens_.style == MemoStyle::soft;
  // A theme change can switch the style, and the Signature branch below relies on these parts.
  if (!soft) buildSignature();
  Parts& p = *parts_;

  MemoStatusLineParams status;
  status.status = model.status;
  status.detail = model.statusDetail;
  status.tooltip = model.editedLabel;
  status.inactive = l.statusInactive;
  status.onTap = params_.onStatusTap;

  showIf(p.softStrip, soft);
  showIf(p.softBar, soft);
  showIf(p.softControls, soft);
  if (p.sig) {
    showIf(p.sig->tab, !soft);
    showIf(p.sig->statusRow, !soft);
  }
  if (soft) {
    for (MemoIcon* icon : {&p.barCheck, &p.barBell, &p.barDots}) icon->setColor(swatch.ink);
    showIf(p.barIcons, l.showBarIcons);
    showIf(p.softReminder.box, l.showReminder);
    if (l.showReminder) {
      p.softReminder.box.setFill(swatch.ink);
      p.softReminder.box.setCorners(tokens_.radii.pill);
      p.softReminder.icon.setColor(swatch.paper);
      // The label is dereferenced unchecked, so the layout may set showReminder only for a model
      // that has one.
      setLabelText(p.softReminder.label, *model.reminderLabel);
      styleLabel(p.softReminder.label, tokens_.type.meta, swatch.paper, textScale_);
    }
    showIf(p.onTop, l.showOnTop);
    p.onTopPin.setColor(swatch.ink);
    styleLabel(p.onTopLabel, tokens_.type.meta, swatch.ink, textScale_);
    status.color = swatch.ink;
    // `status` is moved from here or in the other branch, never in both.
    p.softStatus->update(std::move(status));
    p.softMenu.setColor(swatch.ink);
    p.softClose.setColor(swatch.ink);
    p.softMenu.setCallback(params_.onMenu);
    p.softClose.setCallback(params_.onClose);
  } else {
    SignatureParts& s = *p.sig;
    const double b = l.borderWidth;
    s.tab.setFill(swatch.tabOrPaper());
    s.tab.setCorners(tokens_.radii.tab.value_or(theme::Corners{11, 11, 0, 0}));
    s.tab.setBorder(BorderWidths{b, b, 0, b}, tokens_.colors.accent);
    showIf(s.tabPin, l.showTabPin);
    s.tabPin.setColor(tokens_.status.success);
    showIf(s.tabTitle, titleField_ == nullptr);
    if (!titleField_) {
      setLabelText(s.tabTitle, l.tabTitle);
      const theme::TextStyle title =
          l.tabTitleIsFallback ? withWeight(tokens_.type.heading, 500) : tokens_.type.heading;
      styleLabel(s.tabTitle, title, tokens_.colors.accent, textScale_);
    }
    showIf(s.sigMenu, l.showMenu);
    showIf(s.sigClose, l.showClose);
    s.sigMenu.setColor(tokens_.colors.accent);
    s.sigClose.setColor(tokens_.colors.accent);
    s.sigMenu.setCallback(params_.onMenu);
    s.sigClose.setCallback(params_.onClose);
    showIf(s.sigReminder.box, l.showReminder);
    if (l.showReminder) {
      s.sigReminder.box.setFill(tokens_.brand.tertiary);
      s.sigReminder.box.setCorners(tokens_.radii.pill);
      setLabelText(s.sigReminder.label, *model.reminderLabel);
      styleLabel(s.sigReminder.label, tokens_.type.meta, tokens_.colors.text, textScale_);
    }
    s.sigStatus->update(std::move(status));
  }
  // With an empty list from the layout all eight handles are hidden.
  for (size_t i = 0; i < p.handles.size(); ++i) showIf(*p.handles[i], i < l.handles.size());
  showIf(p.readout.box, l.readout.has_value());
  if (l.readout) {
    p.readout.box.setFill(tokens_.colors.popover);
    p.readout.box.setCorners(tokens_.radii.control);
    setLabelText(p.readout.label, *l.readout);
    styleLabel(p.readout.label, tokens_.type.meta, tokens_.colors.text, textScale_);
  }
  applyControls();
  // The card's own on_size_allocate() sets how far it may paint, so a change in size or painting
  // reach needs a new allocation of the card. Otherwise placing the canvas children again is
  // enough. The redraw is queued either way, since colours and text may differ.
  if (previous.size != l.size || previous.form != l.form || previous.borderWidth != l.borderWidth ||
      previous.shadows != l.shadows || previous.focusRing != l.focusRing) {
    queue_resize();  // the size, or how far the painting reaches past the edge
  } else {
    p.canvas.queue_allocate();
  }
  queue_draw();
}

// Whether the buttons take input changes at once; their opacity follows over the fade. A button on
// its way out therefore no longer reacts.
void MemoCard::applyControls() {
  Parts& p = *parts_;
  const bool shown = layout_.controlsVisible;
  for (ControlButton* b : p.controlButtons()) b->setShown(shown);
  const double target = shown ? 1.0 : 0.0;
  // Nothing to do when this target is already reached or a fade towards it is running. Without
  // this, a refresh() in the middle of a fade would start it over.
  if (target == fadeTarget_ && (fadeTick_ || controlsOpacity_ == target)) return;
  fadeTarget_ = target;
  // Starts from the opacity of the moment, so a reversal does not jump: leaving the card at 0.6
  // fades from 0.6 to 0.
  fadeFrom_ = controlsOpacity_;
  // A card that is not on screen takes the final opacity directly.
  if (!get_mapped()) {
    controlsOpacity_ = target;
    fadeControls();
    return;
  }
  // 0 means the start time is taken from the next frame. A tick already running is reused and
  // simply begins a new fade.
  fadeStart_ = 0;
  if (!fadeTick_) {
    fadeTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
      const gint64 now = clock->get_frame_time();
      if (!fadeStart_) fadeStart_ = now;
      // After 60 ms t is 0.5 and easeOut gives 1 - 0.5³ = 0.875, so a fade from 0 to 1 stands at
      // 0.875 halfway through.
      const double t = double(now - fadeStart_) / kFadeMicroseconds;
      controlsOpacity_ = fadeFrom_ + (fadeTarget_ - fadeFrom_) * easeOut(t);
      // Sets the target exactly; a rounding remainder in the sum above would keep the comparison
      // below unequal and the tick running.
      if (t >= 1) controlsOpacity_ = fadeTarget_;
      fadeControls();
      if (controlsOpacity_ != fadeTarget_) return true;
      // Returning false removes the callback, so its id is cleared first. A stale id would stop
      // the next fade from starting and have the destructor remove a callback that is gone.
      fadeTick_ = 0;
      return false;
    });
  }
}

void MemoCard::fadeControls() {
  // An opacity styles the button at once; before the card is in its window
  // that styling is thrown away when the card is placed, so it waits for then.
  if (!dynamic_cast<Gtk::Window*>(get_toplevel())) return;
  Parts& p = *parts_;
  for (ControlButton* b : p.controlButtons()) b->set_opacity(controlsOpacity_);
}

void MemoCard::restack() {
  if (!get_realized()) return;
  Parts& p = *parts_;
  // Widgets added later (a new body) get windows above the older ones; put the overlays back on top.
  std::vector<Gtk::Widget*> raised{&p.softStrip, &p.softMenu, &p.softClose, p.softStatus.get()};
  if (p.sig) raised.insert(raised.end(), {&p.sig->tab, p.sig->sigStatus.get()});
  for (Gtk::Widget* w : raised) {
    // A widget without its own window returns its parent's from get_window(), and raising that
    // would lift the wrong thing.
    if (w->get_realized() && w->get_has_window()) w->get_window()->raise();
  }
  // Raised last, so the handles stay above the drag strip or tab where they overlap at the card's
  // edge.
  for (auto& handle : p.handles) {
    if (handle->get_realized()) handle->get_window()->raise();
  }
}

bool MemoCard::onEnter(GdkEventCrossing*) {
  // A forced state ignores the pointer, and hovering_ is not tracked meanwhile. Otherwise only a
  // real change leads to a refresh().
  if (!params_.forcedState && !hovering_) {
    hovering_ = true;
    refresh();
  }
  return false;
}

bool MemoCard::onLeave(GdkEventCrossing* event) {
  // Moving onto a child window (the body's text area, a handle) is not leaving the card.
  if (event->detail != GDK_NOTIFY_INFERIOR && !params_.forcedState && hovering_) {
    hovering_ = false;
    refresh();
  }
  return false;
}

// Grows the card's own rectangle until it holds the focus ring and each shadow, in coordinates
// relative to the card. The left and top may be negative. on_size_allocate() uses it to widen the
// clip, so it has to cover whatever on_draw() paints outside the edge.
Rect MemoCard::outerPaintBounds() const {
  const MemoCardLayout& l = layout_;
  double left = 0, top = 0, right = l.size.width, bottom = l.size.height;
  auto include = [&](const Rect& r) {
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.right());
    bottom = std::max(bottom, r.bottom());
  };
  const Rect& base = tokens_.style == MemoStyle::soft ? l.form : l.panel;
  if (l.focusRing) {
    const double s = tokens_.colors.focusRing.spreadRadius;
    // A spread of 3 around a base 200 wide at x 0 gives x -3 and width 206.
    include(Rect{base.x - s, base.y - s, base.width + 2 * s, base.height + 2 * s});
  }
  const std::vector<theme::Shadow>* shadows = cardShadows(l, tokens_);
  if (shadows) {
    for (const auto& shadow : *shadows) {
      // A Gaussian blur has practically faded out after three sigma. With sigma 4 and spread 2 the
      // reach is 2 + 12 + 1 = 15 on each side, then shifted by the shadow's offset.
      const double reach = shadow.spreadRadius + std::ceil(3 * blurSigma(shadow.blurRadius)) + 1;
      include(Rect{base.x + shadow.offsetX - reach, base.y + shadow.offsetY - reach, base.width + 2 * reach,
                   base.height + 2 * reach});
    }
  }
  return Rect{left, top, right - left, bottom - top};
}

void MemoCard::on_size_allocate(Gtk::Allocation& allocation) {
  // The base class goes first because it sets a clip of its own, which is widened below. GTK cuts
  // painting off at the clip, so without this the shadows and the ring would end at the card's
  // edge.
  Gtk::EventBox::on_size_allocate(allocation);
  const Rect reach = outerPaintBounds();
  GdkRectangle clip;
  gtk_widget_get_clip(GTK_WIDGET(gobj()), &clip);
  // Rounding the start down can cost almost a whole pixel at the far end, hence the extra 1: x
  // -3.1 and width 207 end at 203.9, but from -4 a width of 207 reaches only 203, and 208 reaches
  // 204.
  GdkRectangle outer{allocation.get_x() + static_cast<int>(std::floor(reach.x)),
                     allocation.get_y() + static_cast<int>(std::floor(reach.y)),
                     static_cast<int>(std::ceil(reach.width)) + 1, static_cast<int>(std::ceil(reach.height)) + 1};
  gdk_rectangle_union(&clip, &outer, &clip);
  gtk_widget_set_clip(GTK_WIDGET(gobj()), &clip);
}

bool MemoCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const MemoCardLayout& l = layout_;
  // The same base rectangle as in outerPaintBounds(); the two have to agree or the clip no longer
  // fits the painting.
  const Rect& base = tokens_.style == MemoStyle::soft ? l.form : l.panel;
  const std::vector<theme::Shadow>* shadows = cardShadows(l, tokens_);
  // Shadows first, then the ring over them, then the frame and its contents on top.
  if (shadows) parts_->shadowPainter.paint(cr, base, tokens_.radii.card, *shadows);
  if (l.focusRing) {
    fillBand(cr, base, tokens_.radii.card, tokens_.colors.focusRing.spreadRadius, tokens_.colors.focusRing.color);
  }
  return Gtk::EventBox::on_draw(cr);
}

void MemoCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::EventBox::on_hierarchy_changed(previousToplevel);
  // The card may have moved to another window or out of one; the connections to the former window
  // must not go on refreshing it.
  setFocus_.disconnect();
  toplevelFocus_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // The handler runs after GTK's own, so focusInside() already finds the new focus widget.
    setFocus_ = window->signal_set_focus().connect([this](Gtk::Widget*) { refresh(); });
    toplevelFocus_ = window->property_has_toplevel_focus().signal_changed().connect([this] { refresh(); });
  }
  refresh();
  // Applies the opacity that fadeControls() held back while the card was in no window.
  fadeControls();
}

}  // namespace corvadel::memo
