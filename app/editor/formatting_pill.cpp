/*
 * Draws a floating bar of format buttons and keeps it placed in a GTK overlay. placePill and
 * pillChromeFor compute position and colours without touching widgets; FormattingPill builds the
 * buttons from the mark list and paints shadow and background itself. ShownPill adds the pill to
 * the overlay, enlarges the placement by the shadow's room, and trims the input area back to the
 * bar after every allocation. A click reaches the caller through the onTap callback with the
 * button's mark.
 */
#include "app/editor/formatting_pill.h"

#include <algorithm>
#include <cmath>

namespace corvadel::app {
namespace {

// std::clamp with lo above hi is undefined; the lower bound wins here.
double clampBetween(double value, double lo, double hi) { return std::max(lo, std::min(value, hi)); }

// Scales the alpha the colour already has: 0.5 faded by 0.2 gives 0.1.
theme::Color withAlpha(theme::Color c, double alpha) {
  c.alpha *= alpha;
  return c;
}

constexpr double kButtonWidth = 28;
constexpr double kButtonHeight = 26;
constexpr int kIconSize = 16;

}  // namespace

// The signature style takes brand colours, with text colour behind brand ink in the dark and brand
// colour behind accent ink in the light. Any other style inverts the memo's swatch: its ink
// becomes the background and its paper the ink, so the bar stands out from the paper.
PillChrome pillChromeFor(const theme::MemoTokens& tokens, theme::NoteColor paper) {
  if (tokens.style == theme::MemoStyle::signature) {
    if (tokens.brightness == theme::Brightness::dark) {
      return {tokens.colors.text, tokens.brand.primary, tokens.brand.tertiary};
    }
    return {tokens.brand.primary, tokens.colors.onAccent, tokens.brand.tertiary};
  }
  const theme::NoteSwatch& swatch = tokens.swatch(paper);
  return {swatch.ink, swatch.paper, withAlpha(swatch.paper, 0.2)};
}

// In an overlay 800 wide the bar is 340 wide, and a first point at x 100 would put its left at
// -70, so it is held at 8. An overlay 300 wide gives width 284 and left 8.
PillPlacement placePill(platform::Point first, platform::Point last, platform::Size overlay) {
  PillPlacement out;
  out.width = clampBetween(overlay.width - 16, 0, kPillMaxWidth);
  out.left = clampBetween(first.x - out.width / 2, 8, overlay.width - out.width - 8);
  // The bar's 34 and the gap of 42 need first.y to be at least 84 to leave top at 8; at 83 the bar
  // goes below.
  double top = first.y - kPillHeight - 42;
  if (!(top >= 8)) top = last.y + 12;  // also when not a number
  // Near the bottom this pulls the bar up, over the selection if need be: an overlay 600 high
  // allows a top of at most 558.
  out.top = clampBetween(top, 8, overlay.height - kPillHeight - 8);
  return out;
}

// ---- The bar ---------------------------------------------------------------------------

class FormattingPill::PillButton : public Gtk::Button {
 public:
  PillButton(FormatMark mark, bool active, const PillChrome& chrome, const theme::Corners& corners)
      : mark_(mark), active_(active), chrome_(chrome), corners_(corners) {
    set_name("pill-" + std::string(formatMarkName(mark)));
    set_relief(Gtk::RELIEF_NONE);
    set_can_focus(false);
    set_focus_on_click(false);
    set_size_request(static_cast<int>(kButtonWidth), static_cast<int>(kButtonHeight));
    set_margin_start(1);
    set_margin_end(1);
    set_valign(Gtk::ALIGN_CENTER);
    set_tooltip_text(formatMarkTooltip(mark));
    get_accessible()->set_name(std::string(formatMarkName(mark)));
  }

 protected:
  // A size request only raises the minimum, so the theme's padding could still widen the button;
  // this override and the next fix its size.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = static_cast<int>(kButtonWidth);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    minimum = natural = static_cast<int>(kButtonHeight);
  }
  // The base class is not called, so the theme's button look is never drawn. An active button
  // keeps its fill under the pointer instead of the fainter hover fill.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const platform::Rect box{0, 0, double(get_allocated_width()), double(get_allocated_height())};
    if (active_) memo::fillRoundedRect(cr, box, corners_, chrome_.activeFill);
    else if (get_state_flags() & Gtk::STATE_FLAG_PRELIGHT) {
      memo::fillRoundedRect(cr, box, corners_, withAlpha(chrome_.ink, 0.1));
    }
    memo::paintIcon(cr, std::string(formatMarkIcon(mark_)), kIconSize, box, chrome_.ink);
    return true;
  }

 private:
  FormatMark mark_;
  bool active_;
  PillChrome chrome_;
  theme::Corners corners_;
};

// A thin vertical line between button groups. Centring keeps it at the requested 16 instead of
// stretching to the bar's height.
class FormattingPill::PillSeparator : public Gtk::DrawingArea {
 public:
  explicit PillSeparator(const theme::Color& ink) : color_(withAlpha(ink, 0.22)) {
    set_name("pill-separator");
    set_size_request(1, 16);
    set_margin_start(2);
    set_margin_end(2);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    memo::setSourceColor(cr, color_);
    cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
    cr->fill();
    return true;
  }

 private:
  theme::Color color_;
};

FormattingPill::FormattingPill(const theme::MemoTokens& tokens, theme::NoteColor paper, std::set<FormatMark> active,
                               std::function<void(FormatMark)> onTap)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), chrome_(pillChromeFor(tokens, paper)), corners_(tokens.radii.pill),
      shadows_(tokens.shadows.popover), active_(std::move(active)), onTap_(std::move(onTap)) {
  set_name("formatting-pill");
  set_app_paintable(true);
  bar_.set_name("formatting-pill-bar");
  bar_.set_margin_start(2);
  bar_.set_margin_end(2);
  bar_.set_size_request(-1, static_cast<int>(kPillHeight));
  for (FormatMark mark : allFormatMarks()) {
    // The active state is fixed at construction; showing a different set takes a new pill.
    auto button = std::make_unique<PillButton>(mark, active_.count(mark) > 0, chrome_, tokens.radii.control);
    button->signal_clicked().connect([this, mark] {
      // Calls a copy, because the callback may destroy this pill and onTap_ with it.
      if (auto tap = onTap_) tap(mark);
    });
    // A borrowed pointer for lookup by mark; parts_ owns the widget. The push order must match the
    // enum, as button() indexes by its value.
    buttons_.push_back(button.get());
    bar_.pack_start(*button, Gtk::PACK_SHRINK);
    parts_.push_back(std::move(button));
    if (mark == FormatMark::strikethrough || mark == FormatMark::checklist || mark == FormatMark::link) {
      auto separator = std::make_unique<PillSeparator>(chrome_.ink);
      bar_.pack_start(*separator, Gtk::PACK_SHRINK);
      parts_.push_back(std::move(separator));
    }
  }
  scroll_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  // Asks for the bar's full width when there is room; scrolling starts only when less is given.
  scroll_.set_propagate_natural_width(true);
  scroll_.set_shadow_type(Gtk::SHADOW_NONE);
  scroll_.set_halign(Gtk::ALIGN_START);
  scroll_.set_valign(Gtk::ALIGN_START);
  // The margins keep the bar clear of the pill's edges, so the shadow painted in on_draw is not
  // cut off.
  scroll_.set_margin_start(kShadowRoom);
  scroll_.set_margin_end(kShadowRoom);
  scroll_.set_margin_top(kShadowRoom);
  scroll_.set_margin_bottom(kShadowRoom);
  scroll_.add(bar_);
  // A Gtk::Box cannot scroll by itself, so GTK puts a viewport between it and scroll_, with a
  // frame of its own to turn off.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll_.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  auto css = Gtk::CssProvider::create();
  css->load_from_data("scrolledwindow, viewport { background: transparent; border: none; }");
  // A provider added to a style context styles that widget alone, so the viewport needs it as
  // well. Without it a theme background could cover the one painted in on_draw.
  scroll_.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (Gtk::Widget* viewport = scroll_.get_child()) {
    viewport->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

FormattingPill::~FormattingPill() {
  // Takes the bar out of the scroller and the children out of the bar while they all still exist;
  // parts_ then destroys widgets that have no parent.
  scroll_.remove();
  bar_.foreach([this](Gtk::Widget& child) { bar_.remove(child); });
}

Gtk::Button& FormattingPill::button(FormatMark mark) { return *buttons_.at(static_cast<std::size_t>(mark)); }

bool FormattingPill::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const Gtk::Allocation own = get_allocation();
  const Gtk::Allocation bar = scroll_.get_allocation();
  // Allocations share the parent window's coordinates, but cairo starts at the pill's own corner,
  // hence the subtraction.
  const platform::Rect box{double(bar.get_x() - own.get_x()), double(bar.get_y() - own.get_y()),
                           double(bar.get_width()), double(bar.get_height())};
  if (box.width > 0 && box.height > 0) {
    // Order matters: shadow, then background, then the buttons, which the base class draws last.
    shadow_.paint(cr, box, corners_, shadows_);
    memo::fillRoundedRect(cr, box, corners_, chrome_.background);
  }
  return Gtk::Box::on_draw(cr);
}

// ---- In the overlay ---------------------------------------------------------------------

ShownPill::ShownPill(Gtk::Overlay& overlay, const theme::MemoTokens& tokens, theme::NoteColor paper,
                     std::set<FormatMark> active, std::function<void(FormatMark)> onTap, PillPlacement placement)
    : overlay_(overlay), pill_(tokens, paper, std::move(active), std::move(onTap)), placement_(placement) {
  overlayAlive_ = overlay_.gobj();
  // Nulls overlayAlive_ if the overlay dies first, so the destructor knows not to touch overlay_.
  g_object_add_weak_pointer(G_OBJECT(overlayAlive_), reinterpret_cast<gpointer*>(&overlayAlive_));
  positioning_ = overlay_.signal_get_child_position().connect(sigc::mem_fun(*this, &ShownPill::position), false);
  // Only the bar takes the pointer; the shadow's room around it lets clicks
  // through to the text. (An overlay child made pass-through would lose its
  // buttons' clicks too: GTK 3 finds no input window under such a child.)
  shaping_ = pill_.signal_size_allocate().connect([this](Gtk::Allocation&) { shapeInput(); });
  // Added after both handlers are connected, so the first layout is already positioned and shaped.
  overlay_.add_overlay(pill_);
  pill_.show();
}

ShownPill::~ShownPill() {
  // Both handlers call into this object, so they go before the pill is taken out.
  positioning_.disconnect();
  shaping_.disconnect();
  if (overlayAlive_) {
    g_object_remove_weak_pointer(G_OBJECT(overlayAlive_), reinterpret_cast<gpointer*>(&overlayAlive_));
    static_cast<Gtk::Container&>(overlay_).remove(pill_);
  }
}

void ShownPill::shapeInput() {
  Glib::RefPtr<Gdk::Window> own = pill_.get_window();
  // The pill has no window until it is realized. A box reports the window it sits in, and if that
  // is the overlay's, shaping it would block input well beyond the pill.
  if (!own || own == overlay_.get_window()) return;
  const Gtk::Allocation whole = pill_.get_allocation();
  const Gtk::Allocation bar = pill_.barAllocation();
  // The shape is relative to the pill's corner, so the pill's origin is taken off the bar's.
  const Cairo::RectangleInt box{bar.get_x() - whole.get_x(), bar.get_y() - whole.get_y(), bar.get_width(),
                                bar.get_height()};
  own->input_shape_combine_region(Cairo::Region::create(box), 0, 0);
}

bool ShownPill::position(Gtk::Widget* child, Gdk::Rectangle& where) {
  if (child != &pill_) return false;
  // placement_ describes the bar alone. With 24 added on each side, a bar at left 8 and 340 wide
  // gives a pill at -16 and 388 wide, and height 34 becomes 82.
  const int room = FormattingPill::kShadowRoom;
  where = Gdk::Rectangle(static_cast<int>(std::lround(placement_.left)) - room,
                         static_cast<int>(std::lround(placement_.top)) - room,
                         static_cast<int>(std::lround(placement_.width)) + 2 * room,
                         static_cast<int>(kPillHeight) + 2 * room);
  return true;
}

}  // namespace corvadel::app
