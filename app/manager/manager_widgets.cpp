/*
 * Builds and draws the small GTK pieces of the Manager: shadowed boxes, the marks of a memo,
 * buttons, labels and their accessible states. Much of the code exists to avoid repeated work.
 * Composed shadows and parsed style sheets are kept in function statics that the widgets share,
 * text measurements are kept per label, and updates try to touch only what differs. The label
 * classes answer size requests from a short probe text or with zero, so the boxes around them
 * decide their real size.
 */
#include "app/manager/manager_widgets.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "app/memo/memo_painting.h"
#include "core/support/utf16.h"
#include "app/theme/text_style_pango.h"

namespace corvadel::manager {

using theme::Color;

ShadowedBox::ShadowedBox() : memo::PaintedBox(false) {}

// The shadows and the ring are painted here from corners_, the box by the base class, so both must
// get the same corners or the outlines would part.
void ShadowedBox::setShape(const theme::Corners& corners) {
  corners_ = corners;
  setCorners(corners);
}

// Asks for a new layout and not just a redraw, because on_size_allocate derives the clip from the
// shadows.
void ShadowedBox::setShadows(std::vector<theme::Shadow> shadows) {
  shadows_ = std::move(shadows);
  queue_resize();
}

void ShadowedBox::setFocusRing(std::optional<theme::Shadow> ring) {
  // An unchanged ring must not cost a layout.
  if (ring == focusRing_) return;
  focusRing_ = ring;
  queue_resize();
}

namespace {

// How far past the box its shadows and focus ring reach, across and down.
std::pair<int, int> shadowReach(const std::vector<theme::Shadow>& shadows, const std::optional<theme::Shadow>& ring) {
  double reach = ring ? ring->spreadRadius : 0;
  double dx = 0, dy = 0;
  for (const auto& s : shadows) {
    // Three sigmas take in nearly all of a Gaussian blur, and one more pixel leaves room for
    // rounding.
    reach = std::max(reach, s.spreadRadius + std::ceil(3 * memo::blurSigma(s.blurRadius)) + 1);
    dx = std::max(dx, std::abs(s.offsetX));
    dy = std::max(dy, std::abs(s.offsetY));
  }
  // The largest reach and the largest offset are added even if they come from different shadows,
  // so the margin can be wider than needed. One shadow with a sigma of 4, a spread of 1 and an
  // offset of 0 by 3 gives 1 + 12 + 1 = 14 across and 17 down.
  return {static_cast<int>(std::ceil(reach + dx)), static_cast<int>(std::ceil(reach + dy))};
}

// The shadows of a box of `width` × `height`, composed once into a surface
// like `cr`'s target (on X11 a pixmap the server keeps) and copied from it on
// every later paint of any box of that size. Drawn anew each time, every card
// of a grid sent its blurred masks to the server on every frame.
void paintShadows(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height, const theme::Corners& corners,
                  const std::vector<theme::Shadow>& shadows) {
  // Holds the composed surface with everything its pixels depend on. A new input to the painting
  // must be added here and to the comparison below, or a box would get the shadows of another.
  struct Entry {
    Cairo::RefPtr<Cairo::Surface> surface;
    const cairo_device_t* device = nullptr;  // held by the surface
    cairo_surface_type_t type = CAIRO_SURFACE_TYPE_IMAGE;
    double scaleX = 1, scaleY = 1;
    int width = 0, height = 0;
    theme::Corners corners;
    std::vector<theme::Shadow> shadows;
  };
  static constexpr std::size_t kKept = 8;
  // Main thread, like all drawing; kept to the end, past the display.
  static auto& made = *new std::vector<Entry>();
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  double scaleX = 1, scaleY = 1;
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  const cairo_device_t* device = cairo_surface_get_device(target);
  const cairo_surface_type_t type = cairo_surface_get_type(target);
  // The ring is left out because on_draw paints it directly, so a change of focus needs no new
  // surface.
  const auto [rx, ry] = shadowReach(shadows, std::nullopt);
  auto found = std::find_if(made.begin(), made.end(), [&](const Entry& e) {
    return e.device == device && e.type == type && e.scaleX == scaleX && e.scaleY == scaleY && e.width == width &&
           e.height == height && e.corners == corners && e.shadows == shadows;
  });
  if (found == made.end()) {
    Entry e;
    // The surface has room for the reach on both sides: a box of 200 × 100 with a reach of 14 and
    // 17 gets 228 × 134. The true tells the wrapper that it takes over the reference cairo
    // returned, without adding one.
    e.surface = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(
        cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width + 2 * rx, height + 2 * ry), true));
    {
      // The context ends with this block, before the surface is flushed and used as a source.
      auto composed = Cairo::Context::create(e.surface);
      memo::ShadowPainter painter;
      painter.paint(composed, platform::Rect{double(rx), double(ry), double(width), double(height)}, corners, shadows);
    }
    e.surface->flush();
    e.device = device;
    e.type = type;
    e.scaleX = scaleX;
    e.scaleY = scaleY;
    e.width = width;
    e.height = height;
    e.corners = corners;
    e.shadows = shadows;
    // Drops the entry made first, not the one unused for longest. With more than eight looks in
    // one pass, surfaces would be composed again and again.
    if (made.size() == kKept) made.erase(made.begin());
    made.push_back(std::move(e));
    found = made.end() - 1;
  }
  cr->save();
  // Shifted back by the reach, so the box inside the surface lands on the widget's origin and the
  // shadows fall outside it.
  cr->set_source(found->surface, -rx, -ry);
  cr->paint();
  cr->restore();
}

}  // namespace

// GTK cuts a widget's drawing off at its clip, so the clip is widened to take in the shadows and
// the ring. This comes after the base class's allocation, which sets the clip, and uses a union so
// that nothing already in it is lost. A box of 200 × 100 at 10, 10 with a reach of 14 and 17 adds
// the rectangle at -4, -7 of 228 × 134.
void ShadowedBox::on_size_allocate(Gtk::Allocation& allocation) {
  memo::PaintedBox::on_size_allocate(allocation);
  const auto [rx, ry] = shadowReach(shadows_, focusRing_);
  GdkRectangle clip;
  gtk_widget_get_clip(GTK_WIDGET(gobj()), &clip);
  GdkRectangle outer{allocation.get_x() - rx, allocation.get_y() - ry, allocation.get_width() + 2 * rx,
                     allocation.get_height() + 2 * ry};
  gdk_rectangle_union(&clip, &outer, &clip);
  gtk_widget_set_clip(GTK_WIDGET(gobj()), &clip);
}

bool ShadowedBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto a = get_allocation();
  const platform::Rect rect{0, 0, double(a.get_width()), double(a.get_height())};
  // Painted from back to front: shadows, then the ring, then the box itself over both.
  if (!shadows_.empty()) paintShadows(cr, a.get_width(), a.get_height(), corners_, shadows_);
  if (focusRing_) memo::fillBand(cr, rect, corners_, focusRing_->spreadRadius, focusRing_->color);
  return memo::PaintedBox::on_draw(cr);
}

// Cuts a text to what a few lines can show, so that a label need not lay out a whole note. It goes
// paragraph by paragraph and limits each to lineUnits UTF-16 units: "alpha\nbeta\ngamma" with 2
// lines and 3 units gives "alp\nbet". A final line break is kept while lines remain.
std::string shownStart(const std::string& text, int lines, std::size_t lineUnits) {
  std::string out;
  std::size_t at = 0;
  for (int line = 0; line < lines && at <= text.size(); ++line) {
    // Without a further break find returns npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (line > 0) out += '\n';
    out += text::utf16Prefix(std::string_view(text).substr(at, end - at), lineUnits);
    if (end == text.size()) break;
    at = end + 1;
  }
  return out;
}

std::string attachedFilesText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " attached file" : " attached files");
}

AttachmentCount::AttachmentCount(const std::string& noteId, std::size_t count, const theme::MemoTokens& tokens,
                                 const Color& color, double textScale)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2), icon_("mail-attachment-symbolic", 12, 12) {
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(label_, Gtk::PACK_SHRINK);
  set_valign(Gtk::ALIGN_CENTER);
  // The box carries the full wording, such as "3 attached files", so the bare number would only
  // repeat it.
  hideFromAccessibility(label_);
  update(noteId, count, tokens, color, textScale);
  show_all();
}

// A stored count of zero marks the first update, which sets everything; MemoMarks calls this with
// counts above zero only. The colour alone decides about restyling: tokens and text scale are not
// compared.
void AttachmentCount::update(const std::string& noteId, std::size_t count, const theme::MemoTokens& tokens,
                             const Color& color, double textScale) {
  // Each change restyles or lays out again: only what differs.
  const bool first = count_ == 0;
  if (first || noteId != noteId_) {
    noteId_ = noteId;
    set_name("attachment-count-" + noteId);
  }
  if (first || count != count_) {
    count_ = count;
    label_.set_text(std::to_string(count));
    setAccessible(*this, attachedFilesText(count), Atk::ROLE_LABEL);
  }
  if (first || color != color_) {
    color_ = color;
    icon_.setColor(color);
    memo::styleLabel(label_, tokens.type.meta, color, textScale);
  }
}

// Keeps a reference to the box, which must outlive this object. The marks are made later, by
// show().
MemoMarks::MemoMarks(Gtk::Box& box, std::string prefix, Gaps gaps)
    : box_(box), prefix_(std::move(prefix)), gaps_(gaps) {}

// Finds the position by counting the marks already made that belong before this one, hidden ones
// included, since they stay children of the box. With only a pin there, the alarm (order 2) goes
// to position 1; a count made later goes to 0 and moves both along. The marks therefore come
// before any other children of the box.
void MemoMarks::put(Gtk::Widget& part, int order) {
  // Before the parts that follow it, whichever came first.
  int at = 0;
  // The sequence must match the order numbers that show() passes.
  Gtk::Widget* before[] = {count_, pin_, alarm_, reminder_};
  for (int i = 0; i < order; ++i) at += before[i] != nullptr && before[i] != &part;
  if (part.get_parent() != &box_) {
    // Only a reminder that may shrink takes up the spare width; the other marks keep their own.
    box_.pack_start(part, order == 3 && gaps_.reminderShrinks ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
  }
  box_.reorder_child(part, at);
}

// Makes each mark when a memo first needs it and afterwards only hides it, so showing another memo
// in the same row builds no widgets again. The alarm icon and the reminder label are made, shown
// and hidden together, which is why testing alarm_ is enough for both.
void MemoMarks::show(const ManagerMemo& m, const theme::MemoTokens& t, const Color& color, double textScale) {
  if (m.attachmentCount() > 0) {
    if (!count_) {
      count_ = Gtk::make_managed<AttachmentCount>(m.id, m.attachmentCount(), t, color, textScale);
      count_->set_margin_end(gaps_.count);
      put(*count_, 0);
    } else {
      count_->update(m.id, m.attachmentCount(), t, color, textScale);
    }
    count_->show();
  } else if (count_) {
    count_->hide();
  }
  if (m.pinned) {
    if (!pin_) {
      pin_ = Gtk::make_managed<memo::MemoIcon>("view-pin-symbolic", 12, 12);
      pin_->set_name(prefix_ + "-pinned");
      pin_->set_margin_end(gaps_.pin);
      put(*pin_, 1);
    }
    pin_->setColor(color);
    pin_->show();
  } else if (pin_) {
    pin_->hide();
  }
  if (m.hasReminder()) {
    if (!alarm_) {
      alarm_ = Gtk::make_managed<memo::MemoIcon>("alarm-symbolic", 12, 12);
      alarm_->set_margin_end(2);
      put(*alarm_, 2);
      reminder_ = &makeLabel(*m.reminderLabel, t.type.meta, color, textScale);
      reminder_->set_name(prefix_ + "-reminder");
      reminderColor_ = color;
      if (gaps_.reminderShrinks) {
        oneLine(*reminder_);
      } else {
        reminder_->set_margin_end(gaps_.reminder);
      }
      put(*reminder_, 3);
    } else {
      memo::setLabelText(*reminder_, *m.reminderLabel);
      // Restyling is the costly part, so it waits for a new colour, while the text is passed on
      // every time.
      if (color != reminderColor_) {
        reminderColor_ = color;
        memo::styleLabel(*reminder_, t.type.meta, color, textScale);
      }
    }
    alarm_->setColor(color);
    alarm_->show();
    reminder_->show();
  } else if (alarm_) {
    alarm_->hide();
    reminder_->hide();
  }
}

// GTK finds the target through the window the event arrived on. A child without a window of its
// own is never the target; the click then counts for the ancestor that owns the window.
bool eventInside(GdkEventButton* event, const Gtk::Widget* widget) {
  if (!widget) return false;
  GtkWidget* target = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
  const GtkWidget* w = widget->gobj();
  return target && (target == w || gtk_widget_is_ancestor(target, const_cast<GtkWidget*>(w)));
}

Glib::RefPtr<Gtk::CssProvider> sharedCssProvider(const std::string& css) {
  // Few sheets: one per look and palette. Kept to the end, past GTK's own.
  static auto& parsed = *new std::unordered_map<std::string, Glib::RefPtr<Gtk::CssProvider>>();
  // The whole text of the sheet is the key, so buttons with equal look, colours and radius share
  // one provider. It is stored after loading, so a sheet that throws leaves no entry.
  auto found = parsed.find(css);
  if (found == parsed.end()) {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    found = parsed.emplace(css, std::move(provider)).first;
  }
  return found->second;
}

// The child must already be in the button, because a label is styled here along with it. A filled
// button ignores textColor and always uses onAccent.
void styleButton(Gtk::Button& button, ButtonLook look, const theme::MemoTokens& tokens, double textScale,
                 std::optional<Color> textColor) {
  const theme::TextStyle& style = tokens.type.label;
  Color fg = look == ButtonLook::filled ? tokens.colors.onAccent : textColor.value_or(tokens.colors.accent);
  const theme::Corners& r = tokens.radii.control;
  // One radius serves all four corners, the top left one, cut to whole pixels: 6.5 becomes 6px.
  std::string css = "button { border: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; "
                    "background-image: none; min-height: 0; min-width: 0; border-radius: " +
                    std::to_string(static_cast<int>(r.topLeft)) + "px; color: " + fg.css() + "; ";
  if (look == ButtonLook::filled) {
    css += "background-color: " + tokens.colors.accent.css() + "; padding: 6px 14px; }";
  } else if (look == ButtonLook::text) {
    css += "background-color: transparent; padding: 4px 8px; }";
  } else {
    css += "background-color: transparent; padding: 4px; }";
  }
  Color hover = tokens.colors.accentSoft;
  // A filled button moves 12 % of the way from the accent to the text colour, so a channel going
  // from 100 to 200 becomes 112.
  css += " button:hover { background-color: " +
         (look == ButtonLook::filled ? Color::lerp(tokens.colors.accent, tokens.colors.text, 0.12) : hover).css() +
         "; }";
  css += " button:disabled { opacity: 0.55; }";
  // Application priority places the sheet above the theme's own rules for buttons.
  button.get_style_context()->add_provider(sharedCssProvider(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (auto* label = dynamic_cast<Gtk::Label*>(button.get_child())) memo::styleLabel(*label, style, fg, textScale);
}

Gtk::Button& makeTextButton(const std::string& text, ButtonLook look, const theme::MemoTokens& tokens,
                            double textScale, std::function<void()> onClick, std::optional<Color> textColor) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_text(text);
  button->add(*label);
  styleButton(*button, look, tokens, textScale, textColor);
  // An empty function is not connected, as calling it on a click would throw.
  if (onClick) button->signal_clicked().connect(std::move(onClick));
  button->show_all();
  return *button;
}

Gtk::Button& makeIconButton(const std::string& iconName, int size, const Color& color, const std::string& tooltip,
                            const theme::MemoTokens& tokens, std::function<void()> onClick) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* icon = Gtk::make_managed<memo::MemoIcon>(iconName, size, size);
  icon->setColor(color);
  button->add(*icon);
  styleButton(*button, ButtonLook::icon, tokens, 1.0);
  button->set_tooltip_text(tooltip);
  // An icon has no text to read out, so the tooltip also serves as the accessible name.
  setAccessible(*button, tooltip);
  if (onClick) button->signal_clicked().connect(std::move(onClick));
  button->show_all();
  return *button;
}

Gtk::Label& makeLabel(const std::string& text, const theme::TextStyle& style, const Color& color, double textScale) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  // Note text may hold < or &, which must appear as typed and not be parsed as markup.
  label->set_use_markup(false);
  label->set_text(text);
  label->set_xalign(0);
  memo::styleLabel(*label, style, color, textScale);
  label->show();
  return *label;
}

void oneLine(Gtk::Label& label) {
  label.set_single_line_mode(true);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
}

// GTK heeds the line limit only on a label that both wraps and ellipsizes, so these settings
// belong together. WRAP_WORD_CHAR also breaks a word wider than the line.
void capLines(Gtk::Label& label, int lines) {
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  label.set_lines(lines);
  label.set_yalign(0);
}

LineText::LineText() : Glib::ObjectBase("ManagerLineText") {
  set_use_markup(false);
  set_xalign(0);
  oneLine(*this);
}

LineText& makeLineText(const std::string& text, const theme::TextStyle& style, const Color& color,
                       double textScale) {
  auto* label = Gtk::make_managed<LineText>();
  label->set_text(text);
  memo::styleLabel(*label, style, color, textScale);
  label->show();
  return *label;
}

ProbedExtents::~ProbedExtents() {
  if (attributes_) pango_attr_list_unref(attributes_);
}

// Measures a text with a layout of its own, leaving the label's untouched, and returns the last
// result while nothing that affects it has changed. The serials of the context and the font map
// stand for changes of font settings or resolution, which leave the pointers equal.
PangoRectangle ProbedExtents::get(const Gtk::Label& label, PangoAttrList* attributes, const char* text,
                                  bool singleParagraph) {
  PangoContext* context = gtk_widget_get_pango_context(const_cast<GtkWidget*>(GTK_WIDGET(label.gobj())));
  const guint contextSerial = pango_context_get_serial(context);
  const guint fontsSerial = pango_font_map_get_serial(pango_context_get_font_map(context));
  if (attributes_ == attributes && context_ == context && contextSerial_ == contextSerial &&
      fontsSerial_ == fontsSerial && singleParagraph_ == singleParagraph && text_ == text) {
    return logical_;
  }
  PangoLayout* probe = pango_layout_new(context);
  pango_layout_set_text(probe, text, -1);
  pango_layout_set_single_paragraph_mode(probe, singleParagraph);
  if (attributes) pango_layout_set_attributes(probe, attributes);
  pango_layout_get_extents(probe, nullptr, &logical_);
  g_object_unref(probe);
  // The new list is referenced before the old one is released, since both can be the same list
  // when only a serial changed. Holding the reference also keeps the address from being reused,
  // which the pointer comparison above relies on.
  if (attributes) pango_attr_list_ref(attributes);
  if (attributes_) pango_attr_list_unref(attributes_);
  attributes_ = attributes;
  context_ = context;
  contextSerial_ = contextSerial;
  fontsSerial_ = fontsSerial;
  singleParagraph_ = singleParagraph;
  text_ = text;
  return logical_;
}

// True for printable ASCII and line breaks. Other letters may come from fallback fonts of another
// height, so the probes could not stand for them. Bytes of multi-byte UTF-8 letters fail one of
// the two tests whether char is signed or not.
bool LineText::plain() const {
  for (const char* c = gtk_label_get_text(const_cast<GtkLabel*>(gobj())); *c; ++c) {
    if ((*c < 0x20 && *c != '\n') || *c > 0x7E) return false;
  }
  return true;
}

// Asks for the ellipsis width as both minimum and natural width, so the label shows its text only
// where its container gives it more. Text that is not plain is measured by GTK, and an empty one
// needs no width.
void LineText::get_preferred_width_vfunc(int& minimum, int& natural) const {
  if (!plain()) return Gtk::Label::get_preferred_width_vfunc(minimum, natural);
  if (!*gtk_label_get_text(const_cast<GtkLabel*>(gobj()))) {
    minimum = natural = 0;
    return;
  }
  // What a label shows at no width: the ellipsis alone, in the text's style.
  const PangoRectangle logical =
      ellipsis_.get(*this, gtk_label_get_attributes(const_cast<GtkLabel*>(gobj())), "\u2026", false);
  // The left edge is rounded down and the right edge up: from 0.5 to 1.5 pixels makes 2, not 1.
  minimum = natural = PANGO_PIXELS_CEIL(logical.x + logical.width) - PANGO_PIXELS_FLOOR(logical.x);
}

void LineText::get_preferred_height_vfunc(int& minimum, int& natural) const {
  if (!plain()) return Gtk::Label::get_preferred_height_vfunc(minimum, natural);
  // A line's height is its fonts' whatever its letters: one letter stands for
  // them all, and a break for the breaks, drawn as a glyph of a font of their own.
  const bool breaks = std::strchr(gtk_label_get_text(const_cast<GtkLabel*>(gobj())), '\n') != nullptr;
  // Uses another cache than the width does, so the two questions, asked in turn, do not push out
  // each other's result.
  const PangoRectangle logical =
      line_.get(*this, gtk_label_get_attributes(const_cast<GtkLabel*>(gobj())), breaks ? "X\nX" : "X", true);
  minimum = natural = PANGO_PIXELS_CEIL(logical.y + logical.height) - PANGO_PIXELS_FLOOR(logical.y);
}

FittedText::FittedText() : Glib::ObjectBase("ManagerFittedText") {}

// Measuring a wrapped label lays its text out at several widths; the box
// that sizes this one needs none of them.
void FittedText::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }

void FittedText::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }

void FittedText::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = 0;
}

void FittedText::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = 0;
}

void FittedText::setLineCap(int lines) {
  cap_ = lines;
  set_lines(lines);
}

// A label's own line limit counts lines per paragraph, so text with line
// breaks would still overflow: the layout's height is set to the whole lines
// that fit, before the allocation lays the text out, so it is laid out once.
void FittedText::on_size_allocate(Gtk::Allocation& allocation) {
  fit(allocation.get_height());
  Gtk::Label::on_size_allocate(allocation);
}

void FittedText::fit(int height) {
  auto layout = get_layout();
  if (!layout || cap_ <= 0) return;
  // A new layout (new text or attributes) may have another line height.
  if (lineUnits_ <= 0 || measuredFor_ != layout->gobj()) {
    // The layout is remembered only to notice a new one. The line height is kept at 1 or more, as
    // it is a divisor below.
    measuredFor_ = layout->gobj();
    // The label's own attributes: those its layout adds from the style change no line's height.
    lineUnits_ = std::max(1, line_.get(*this, gtk_label_get_attributes(gobj()), "X", false).height);
  }
  // The first line shows whatever the room; half a line of slack keeps
  // rounding from dropping the last whole one.
  const int lines = std::clamp(height * PANGO_SCALE / lineUnits_, 1, cap_);
  // With 50 pixels of room, lines of 17 pixels and a cap of 5, 50 / 17 gives 2 lines and a limit
  // of 42.5 pixels: enough for both, too little for a third.
  limit_ = lines * lineUnits_ + lineUnits_ / 2;
  layout->set_height(limit_);
}

bool FittedText::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (limit_ > 0) {
    // The label may have made a new layout since the allocation, and that one would have no limit
    // yet.
    if (auto layout = get_layout()) layout->set_height(limit_);
  }
  // At least one line is laid out however little room there is, so what sticks out is cut off
  // here.
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  return Gtk::Label::on_draw(cr);
}

void setAccessible(Gtk::Widget& widget, const std::string& name, std::optional<Atk::Role> role) {
  auto accessible = widget.get_accessible();
  accessible->set_name(name);
  // Without a role the widget keeps the one it has.
  if (role) accessible->set_role(*role);
}

namespace {

constexpr const char* kSelectedKey = "corvadel-accessible-selected";

GType selectableAccessibleType();

AtkStateSet* selectableRefStateSet(AtkObject* object) {
  // The parent is looked up from the object's actual class, so the type must not be derived from:
  // in a subclass the lookup would find this same function and never end.
  auto* parent = ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)));
  AtkStateSet* states = parent->ref_state_set(object);
  // The widget is null once it is gone; then only the inherited states are reported. The caller
  // owns the returned set.
  if (GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object))) {
    atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    if (g_object_get_data(G_OBJECT(widget), kSelectedKey)) atk_state_set_add_state(states, ATK_STATE_SELECTED);
  }
  return states;
}

void selectableClassInit(gpointer klass, gpointer) { ATK_OBJECT_CLASS(klass)->ref_state_set = selectableRefStateSet; }

// A container's accessible that also reports whether its widget is selected.
GType selectableAccessibleType() {
  // A type name can be registered once per process, which the static ensures. The sizes are the
  // parent's, since the type adds no fields.
  static const GType type = [] {
    GTypeQuery query;
    g_type_query(GTK_TYPE_CONTAINER_ACCESSIBLE, &query);
    return g_type_register_static_simple(GTK_TYPE_CONTAINER_ACCESSIBLE, "CorvadelSelectableAccessible",
                                         query.class_size, selectableClassInit, query.instance_size, nullptr,
                                         GTypeFlags(0));
  }();
  return type;
}

}  // namespace

// Stores the flag on the widget, where selectableRefStateSet reads it, and then announces the
// change. Widgets that are not containers are left alone, because the type extends the container's
// accessible.
void setAccessibleSelected(Gtk::Widget& widget, bool selected) {
  GtkWidget* w = GTK_WIDGET(widget.gobj());
  if (!GTK_IS_CONTAINER(w)) return;
  // Has to come before the accessible is first asked for: GTK creates it once, of the type set at
  // that moment. It applies to the widget's whole class, not just this one.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(w), selectableAccessibleType());
  // Set before the notification, so a listener that asks back gets the new state. False becomes a
  // null pointer, which reads as not selected.
  g_object_set_data(G_OBJECT(w), kSelectedKey, GINT_TO_POINTER(selected ? 1 : 0));
  AtkObject* accessible = gtk_widget_get_accessible(w);
  // An accessible made earlier has the old type and cannot report the state, so no change is
  // announced for it.
  if (G_TYPE_CHECK_INSTANCE_TYPE(accessible, selectableAccessibleType())) {
    atk_object_notify_state_change(accessible, ATK_STATE_SELECTED, selected);
  }
}

// Asks the accessible and not the stored flag, so the answer is what a screen reader would get.
bool accessibleSelected(Gtk::Widget& widget) {
  AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(GTK_WIDGET(widget.gobj())));
  const bool selected = atk_state_set_contains_state(states, ATK_STATE_SELECTED);
  g_object_unref(states);
  return selected;
}

// The role marks the widget as a repeat of what another one already says; it stays in the
// accessible tree.
void hideFromAccessibility(Gtk::Widget& widget) { widget.get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT); }

// Limits the reported minimum too, so the cap holds even if the children ask for more: with a cap
// of 300, a minimum of 350 and a natural width of 450 both become 300.
void WidthCapBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  minimum = std::min(minimum, cap_);
  natural = std::min(natural, cap_);
}

}  // namespace corvadel::manager
