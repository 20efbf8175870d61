// The buttons of the onboarding views, drawn from the window's design tokens
// rather than the toolkit's theme: a text button (accent text, no fill), the
// filled button (accent fill) and a choice chip (a toggle button outlined when
// off, filled softly when on). Each look is a style sheet attached to that one
// button, so nothing outside the view changes; the caption is a label styled
// with Pango attributes, since CSS cannot carry a style's font variations or
// line height. Insensitive buttons fade. Main thread only.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/theme/memo_tokens.h"

namespace corvadel::onboarding {

enum class ButtonLook { text, filled, chip };

// A button showing `caption`, whose look follows `restyle`.
class OnboardingButton : public Gtk::Button {
 public:
  OnboardingButton(ButtonLook look, const std::string& caption);
  const std::string& caption() const noexcept { return caption_; }
  void setCaption(const std::string& caption);
  void restyle(const theme::MemoTokens& tokens, double textScale);

 private:
  ButtonLook look_;
  std::string caption_;
  Gtk::Label label_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

class OnboardingChip : public Gtk::ToggleButton {
 public:
  explicit OnboardingChip(const std::string& caption);
  void restyle(const theme::MemoTokens& tokens, double textScale);

 private:
  Gtk::Label label_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

// Replaces the style sheet `slot` holds on `widget` by `css` (at application priority).
void attachStyleSheet(Gtk::Widget& widget, Glib::RefPtr<Gtk::CssProvider>& slot, const std::string& css);

}  // namespace corvadel::onboarding
