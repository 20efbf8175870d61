/*
 * Implements the small drawn widgets of the memo card, together with label styling and drag
 * detection. The widgets hold their look in fields: a setter stores the new value and asks for a
 * redraw, and on_draw paints from what is stored. Work that needs a GDK window or a visible widget
 * is put off, so PaintedBox applies its cursor and input shape again when realized, and
 * IconSpinner turns between map and unmap. DragStarter follows a press through three event
 * handlers that share its fields.
 */
#include "app/memo/memo_card_parts.h"

#include <cmath>

#include "app/theme/icon_renders.h"
#include "app/theme/text_style_pango.h"

namespace corvadel::memo {

SquareWidget::SquareWidget(int side) : side_(side) { set_has_window(false); }

void SquareWidget::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = side_; }
void SquareWidget::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = side_; }

// Glib::ObjectBase is a virtual base, so the final class has to initialise it; the name gives the
// widget a GType of its own.
MemoIcon::MemoIcon(std::string iconName, int iconSize, int boxSize)
    : Glib::ObjectBase("MemoIcon"), SquareWidget(boxSize), iconName_(std::move(iconName)), iconSize_(iconSize) {}

void MemoIcon::setIcon(const std::string& iconName) {
  if (iconName == iconName_) return;
  iconName_ = iconName;
  queue_draw();
}

void MemoIcon::setColor(const theme::Color& color) {
  if (color == color_) return;
  color_ = color;
  queue_draw();
}

bool MemoIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto a = get_allocation();
  paintIcon(cr, iconName_, iconSize_, platform::Rect{0, 0, double(a.get_width()), double(a.get_height())}, color_);
  return false;
}

ThemeIcon::ThemeIcon(std::string iconName, int size)
    : Glib::ObjectBase("ThemeIcon"), SquareWidget(size), iconName_(std::move(iconName)), size_(size) {}

bool ThemeIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int scale = std::max(1, get_scale_factor());
  if (scale != madeScale_) {
    // Noted before loading, so a failed load is not tried again until the scale changes.
    // madeScale_ starts at 0 and scale is at least 1, so the first draw does load.
    madeScale_ = scale;
    made_.clear();
    if (Glib::RefPtr<Gdk::Pixbuf> pixbuf = theme::IconRenders::standard().load(iconName_, size_ * scale)) {
      // At scale 2 a 16 px icon is loaded at 32 device pixels and shown as 16 logical ones. The
      // true hands over the reference just created, so no second one is added.
      made_ = Cairo::RefPtr<Cairo::Surface>(
          new Cairo::Surface(gdk_cairo_surface_create_from_pixbuf(pixbuf->gobj(), scale, nullptr), true));
    }
  }
  if (!made_) return false;
  const auto a = get_allocation();
  const double width = cairo_image_surface_get_width(made_->cobj()) / double(scale);
  const double height = cairo_image_surface_get_height(made_->cobj()) / double(scale);
  // Rounded to whole logical pixels to keep the icon sharp: a 16 px icon in a box of 21 moves by
  // 3, not 2.5.
  cr->set_source(made_, std::round((a.get_width() - width) / 2), std::round((a.get_height() - height) / 2));
  cr->paint();
  return false;
}

namespace {
constexpr int kSpinnerSize = 32;
constexpr const char* kSpinnerIcon = "process-working-symbolic";
}  // namespace

IconSpinner::IconSpinner() : Glib::ObjectBase("IconSpinner"), SquareWidget(kSpinnerSize) {
  get_accessible()->set_role(Atk::ROLE_ANIMATION);
}

IconSpinner::~IconSpinner() { turn(false); }

void IconSpinner::start() {
  if (active_) return;
  active_ = true;
  // An unmapped spinner just remembers that it is active; on_map starts the turning later.
  if (get_mapped()) turn(true);
  queue_draw();
}

void IconSpinner::stop() {
  if (!active_) return;
  active_ = false;
  turn(false);
  queue_draw();
}

void IconSpinner::on_map() {
  Gtk::Widget::on_map();
  if (active_) turn(true);
}

void IconSpinner::on_unmap() {
  turn(false);
  Gtk::Widget::on_unmap();
}

// Redrawn each frame while it turns; no frames are asked for while hidden.
void IconSpinner::turn(bool on) {
  // tick_ is the id of the one callback, or 0 for none. Checking it both ways lets a repeated call
  // do nothing, as when stop, on_unmap and the destructor follow one another.
  if (on && !tick_) {
    tick_ = gtk_widget_add_tick_callback(
        GTK_WIDGET(gobj()),
        +[](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
          gtk_widget_queue_draw(widget);
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
  } else if (!on && tick_) {
    gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
    tick_ = 0;
  }
}

bool IconSpinner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!active_) return false;
  const auto a = get_allocation();
  const int size = std::min(a.get_width(), a.get_height());
  if (size <= 0) return false;
  const theme::Color color = colorOf(get_style_context()->get_color(get_state_flags()));
  // One turn a second, from the frame clock so that every spinner agrees.
  const gint64 now = gdk_frame_clock_get_frame_time(gtk_widget_get_frame_clock(GTK_WIDGET(gobj())));
  // The frame time is in microseconds, so its remainder is the part of the second gone by: 250,000
  // gives 0.25, a quarter turn.
  const double turn = double(now % 1'000'000) / 1e6;
  cr->save();
  // Moving to the centre, rotating and moving back turns the icon about its middle rather than the
  // top left corner.
  cr->translate(a.get_width() / 2.0, a.get_height() / 2.0);
  cr->rotate(turn * 2 * M_PI);
  cr->translate(-a.get_width() / 2.0, -a.get_height() / 2.0);
  paintIcon(cr, kSpinnerIcon, size, platform::Rect{0, 0, double(a.get_width()), double(a.get_height())}, color);
  cr->restore();
  return false;
}

PaintedBox::PaintedBox(bool ownWindow) {
  set_visible_window(ownWindow);
  set_app_paintable(true);
}

void PaintedBox::setFill(std::optional<theme::Color> fill) {
  if (fill == fill_) return;
  fill_ = fill;
  queue_draw();
}

void PaintedBox::setCorners(const theme::Corners& corners) {
  if (corners == corners_) return;
  corners_ = corners;
  queue_draw();
}

void PaintedBox::setBorder(const BorderWidths& widths, const theme::Color& color) {
  border_ = widths;
  borderColor_ = color;
  queue_draw();
}

void PaintedBox::setTakesInput(bool takes) {
  if (takes == takesInput_) return;
  takesInput_ = takes;
  applyInputShape();
}

void PaintedBox::setCursorName(const std::string& name) {
  if (name == cursorName_) return;
  cursorName_ = name;
  applyCursor();
}

void PaintedBox::on_realize() {
  // The base class has to create the window first; values set before that were stored and take
  // effect here.
  Gtk::EventBox::on_realize();
  applyInputShape();
  applyCursor();
}

void PaintedBox::applyCursor() {
  // Without a window of its own the box would get its parent's from get_window, and the cursor
  // would change there.
  if (!get_realized() || !get_visible_window()) return;
  get_window()->set_cursor(cursorName_.empty() ? Glib::RefPtr<Gdk::Cursor>()
                                                : Gdk::Cursor::create(get_display(), cursorName_));
}

void PaintedBox::applyInputShape() {
  if (!get_realized() || !get_visible_window()) return;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gobj()));
  if (takesInput_) {
    // A null region removes the shape, so the whole window takes input again; the empty region
    // below leaves no point that does.
    gdk_window_input_shape_combine_region(window, nullptr, 0, 0);
  } else {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(window, empty, 0, 0);
    cairo_region_destroy(empty);
  }
}

bool PaintedBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto a = get_allocation();
  const platform::Rect rect{0, 0, double(a.get_width()), double(a.get_height())};
  if (fill_) fillRoundedRect(cr, rect, corners_, *fill_);
  if (border_.top > 0 || border_.right > 0 || border_.bottom > 0 || border_.left > 0) {
    fillInnerBorder(cr, rect, corners_, border_, borderColor_);
  }
  // The base on_draw is not called, so the child has to be drawn here, last, to end up above fill
  // and border.
  if (Gtk::Widget* child = get_child()) propagate_draw(*child, cr);
  return false;
}

void styleLabel(Gtk::Label& label, const theme::TextStyle& style, const theme::Color& color, double textScale) {
  Pango::AttrList attributes = theme::textAttributes(style.withColor(color), textScale);
  label.set_attributes(attributes);
}

void setLabelText(Gtk::Label& label, const std::string& text) {
  // Bytes, not ustring's comparison: that one collates, which is slow and
  // takes differently composed texts for the same.
  if (text != gtk_label_get_text(label.gobj())) label.set_text(text);
}

void DragStarter::attach(Gtk::Widget& widget, std::function<void()> onStart) {
  widget.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  // The handlers keep pointers to this object and the widget, so the DragStarter has to stay in
  // place for as long as the widget sends events. The final false has them run before the widget's
  // own.
  widget.signal_button_press_event().connect(
      [this](GdkEventButton* event) {
        if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return false;
        pressed_ = true;
        started_ = false;
        x_ = event->x_root;
        y_ = event->y_root;
        return false;
      },
      false);
  widget.signal_button_release_event().connect(
      [this](GdkEventButton* event) {
        if (event->button == GDK_BUTTON_PRIMARY) pressed_ = false;
        return false;
      },
      false);
  widget.signal_motion_notify_event().connect(
      [this, &widget, onStart = std::move(onStart)](GdkEventMotion* event) {
        // The button mask covers a release that was not seen: pressed_ is still set then, but no
        // drag starts.
        if (!pressed_ || started_ || !(event->state & GDK_BUTTON1_MASK)) return false;
        if (!widget.drag_check_threshold(static_cast<int>(x_), static_cast<int>(y_),
                                         static_cast<int>(event->x_root), static_cast<int>(event->y_root))) {
          return false;
        }
        // Both flags change before onStart, so motion that arrives while it runs does not start a
        // second drag.
        started_ = true;
        pressed_ = false;
        onStart();
        return true;
      },
      false);
}

}  // namespace corvadel::memo
