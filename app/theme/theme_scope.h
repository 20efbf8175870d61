// The theme that the views below one widget draw with: the token set (eased
// from the previous set over 150 ms after a change, frame by frame, for
// custom-drawn views) and the text scale. The application root attaches one
// to every window's content; a preview may attach another further down.
// Style sheets do not animate: they switch at once (see appearance_sheet.h).
//
// Threading: main thread only.
#pragma once

#include <gtkmm.h>

#include <chrono>

#include "app/theme/memo_app_theme.h"

namespace corvadel::theme {

class ThemeScope {
 public:
  static constexpr std::chrono::milliseconds kAnimation{150};

  ThemeScope(MemoTheme theme, double textScale);
  ThemeScope(const ThemeScope&) = delete;
  ThemeScope& operator=(const ThemeScope&) = delete;
  // Detaches from its widget.
  ~ThemeScope();

  // Makes the scope the one of `widget` and everything below it. The widget
  // must outlive the scope or the scope be destroyed first.
  void attach(Gtk::Widget& widget);

  // The nearest scope at or above `widget`, or nullptr.
  static ThemeScope* find(const Gtk::Widget& widget);
  // The tokens of the nearest scope; a widget outside every scope is a
  // programming error and throws StateError.
  static const MemoTokens& memo(const Gtk::Widget& widget);

  // The theme last set.
  const MemoTheme& theme() const noexcept { return theme_; }
  // The tokens to draw with now: between the previous and the current set
  // while a change animates, the current set otherwise.
  const MemoTokens& tokens() const noexcept { return shown_; }
  double textScale() const noexcept { return textScale_; }
  bool animating() const noexcept { return tick_ != 0; }

  // Switches to `theme`. The tokens ease towards it while the attached widget
  // is on screen; a widget that is not shown takes it at once. The text scale
  // switches at once.
  void setTheme(MemoTheme theme, double textScale);

  // After every change of `tokens()` or the text scale: redraw.
  sigc::signal<void>& signalChanged() noexcept { return changed_; }

 private:
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  void stopAnimation();

  MemoTheme theme_;
  MemoTokens from_;
  MemoTokens shown_;
  double textScale_;
  Gtk::Widget* widget_ = nullptr;
  guint tick_ = 0;
  gint64 start_ = -1;
  sigc::connection unmapped_;
  sigc::signal<void> changed_;
};

}  // namespace corvadel::theme
