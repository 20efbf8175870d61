// One style sheet per distinct appearance (style, brightness, contrast, text
// scale). GTK applies a style provider to the whole screen and every window
// of the process shares that screen, so each sheet keeps its rules under a
// style class that names its appearance; a window shows an appearance by
// carrying that class on its toplevel, and changes its look by changing the
// class. Windows showing the same appearance share one sheet, so the number
// of sheets follows the number of appearances in use, not of windows.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/theme/memo_app_theme.h"

namespace corvadel::theme {

struct Appearance {
  MemoStyle style = MemoStyle::soft;
  Brightness brightness = Brightness::light;
  bool highContrast = false;
  // The one linear factor every text size is multiplied by.
  double textScale = 1.0;
  friend bool operator==(const Appearance&, const Appearance&) = default;
};

// The theme an appearance shows: the high-contrast theme of its style and
// brightness when it asks for contrast, else the plain one.
MemoTheme themeFor(const Appearance& appearance);

// The style class naming an appearance, e.g. "corvadel-look-soft-dark-hc-1500"
// (the text scale in thousandths).
std::string appearanceClass(const Appearance& appearance);

class AppearanceSheet {
 public:
  // The sheet of `appearance` on `screen`: the one already in use when a
  // window shows that appearance, else a new one added to the screen. It is
  // removed from the screen when the last holder lets it go.
  static std::shared_ptr<const AppearanceSheet> acquire(GdkScreen* screen, const Appearance& appearance);

  AppearanceSheet(const AppearanceSheet&) = delete;
  AppearanceSheet& operator=(const AppearanceSheet&) = delete;
  ~AppearanceSheet();

  const Appearance& appearance() const noexcept { return appearance_; }
  const std::string& styleClass() const noexcept { return class_; }
  // How many sheets `screen` holds now.
  static std::size_t countOn(GdkScreen* screen);

 private:
  AppearanceSheet(GdkScreen* screen, const Appearance& appearance);

  GdkScreen* screen_;
  Appearance appearance_;
  std::string class_;
  GtkCssProvider* provider_;
};

}  // namespace corvadel::theme
