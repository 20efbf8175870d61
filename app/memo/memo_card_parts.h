// Small widgets the memo card and the status line are built from: a drawn
// icon, a box with a painted fill and border, and text styling from tokens.
// Main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "app/memo/memo_painting.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::memo {

// A widget without a window of its own, always `side` pixels square.
class SquareWidget : public Gtk::Widget {
 protected:
  explicit SquareWidget(int side);
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  int side_;
};

// A symbolic icon of `iconSize` centred in a box of `boxSize`, in one colour.
// Has no window of its own, so pointer events go to its parent.
class MemoIcon : public SquareWidget {
 public:
  MemoIcon(std::string iconName, int iconSize, int boxSize);
  void setIcon(const std::string& iconName);
  void setColor(const theme::Color& color);
  const std::string& iconName() const noexcept { return iconName_; }
  const theme::Color& color() const noexcept { return color_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string iconName_;
  int iconSize_;
  theme::Color color_;
};

// An icon of the theme in its own colours at `size` logical pixels, sharp on
// a scaled display too.
class ThemeIcon : public SquareWidget {
 public:
  ThemeIcon(std::string iconName, int size);
  const std::string& iconName() const noexcept { return iconName_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string iconName_;
  int size_;
  int madeScale_ = 0;
  Cairo::RefPtr<Cairo::Surface> made_;
};

// Progress of unknown length: the theme's "process-working-symbolic" turning
// once a second in the text colour, as the toolkit's spinner draws it, while
// shown. Its render is read back like every other icon's (theme/icon_renders),
// so showing it loads no SVG library once drawn before.
class IconSpinner : public SquareWidget {
 public:
  IconSpinner();
  ~IconSpinner() override;
  void start();
  void stop();
  bool active() const noexcept { return active_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void turn(bool on);
  bool active_ = false;
  guint tick_ = 0;
};

// A container whose background is a rounded fill with an inner border, drawn
// under its child. With `ownWindow` it has an input-output window of its own
// (for cursors, pass-through input and leave events), else it draws on its
// parent's window and still receives events through an input window.
class PaintedBox : public Gtk::EventBox {
 public:
  explicit PaintedBox(bool ownWindow);
  void setFill(std::optional<theme::Color> fill);
  void setCorners(const theme::Corners& corners);
  void setBorder(const BorderWidths& widths, const theme::Color& color);
  const std::optional<theme::Color>& fill() const noexcept { return fill_; }
  // Whether pointer input reaches this box; when off, it falls through to what lies below.
  // Needs an own window.
  void setTakesInput(bool takes);
  // The named pointer over the box (none when empty). Needs an own window.
  void setCursorName(const std::string& name);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_realize() override;

 private:
  void applyInputShape();
  void applyCursor();

  std::optional<theme::Color> fill_;
  theme::Corners corners_;
  BorderWidths border_;
  theme::Color borderColor_;
  bool takesInput_ = true;
  std::string cursorName_;
};

// Styles a label from a text style in one colour at the text scale; the text
// is set only when it differs, so an update leaves an unchanged label alone.
void styleLabel(Gtk::Label& label, const theme::TextStyle& style, const theme::Color& color, double textScale);
void setLabelText(Gtk::Label& label, const std::string& text);

// A drag that starts on a widget: a primary press followed by a move past the
// toolkit's drag threshold calls `onStart` once; a second click of a double
// click is left to the widget's own handler.
class DragStarter {
 public:
  void attach(Gtk::Widget& widget, std::function<void()> onStart);

 private:
  bool pressed_ = false;
  bool started_ = false;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace corvadel::memo
