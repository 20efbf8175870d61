/*
 * Builds a button's look in two halves: a generated style sheet for fill, border and padding, and
 * label attributes for the caption. A restyle call turns the design tokens into CSS text, swaps it
 * in through attachStyleSheet, then styles the label. The constructors apply neither half, so
 * restyle has to run before a button shows its look, and again after a change of theme or text
 * scale.
 */
#include "app/onboarding/onboarding_controls.h"

#include <cmath>

#include "app/memo/memo_card_parts.h"

namespace corvadel::onboarding {

namespace {

// Rounds to whole pixels, halves away from zero: 7.5 gives "8px".
std::string px(double v) { return std::to_string(std::lround(v)) + "px"; }

// CSS reads four radii clockwise from the top left, so bottomRight must come before bottomLeft.
std::string radius(const theme::Corners& c) {
  return px(c.topLeft) + " " + px(c.topRight) + " " + px(c.bottomRight) + " " + px(c.bottomLeft);
}

// The toolkit's own button look removed, so only ours is drawn.
constexpr const char* kBare =
    "button { background-image: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;"
    " outline-offset: 1px; min-height: 0; min-width: 0; }\n"
    "button:disabled { opacity: 0.38; }\n";

std::string buttonCss(ButtonLook look, const theme::MemoTokens& t) {
  const theme::MemoColors& c = t.colors;
  std::string css = kBare;
  switch (look) {
    case ButtonLook::text:
      css += "button { background-color: transparent; border: none; padding: 6px 12px; border-radius: " +
             radius(t.radii.control) + "; }\n";
      css += "button:hover:not(:disabled), button:active { background-color: " + c.accentSoft.css() + "; }\n";
      break;
    case ButtonLook::filled:
      css += "button { background-color: " + c.accent.css() + "; border: none; padding: 8px 20px; border-radius: " +
             radius(t.radii.pill) + "; }\n";
      css += "button:hover:not(:disabled) { background-color: " +
             theme::Color::lerp(c.accent, c.text, 0.12).css() + "; }\n";
      break;
    case ButtonLook::chip:
      css += "button { background-color: transparent; border: 1px solid " + c.outline.css() +
             "; padding: 5px 14px; border-radius: " + radius(t.radii.control) + "; }\n";
      // Hovering an unchecked chip gives it the same soft fill, so the accent border is what still
      // tells checked from hovered.
      css += "button:checked { background-color: " + c.accentSoft.css() + "; border-color: " + c.accent.css() +
             "; }\n";
      css += "button:hover:not(:checked):not(:disabled) { background-color: " + c.accentSoft.css() + "; }\n";
      break;
  }
  return css;
}

}  // namespace

void attachStyleSheet(Gtk::Widget& widget, Glib::RefPtr<Gtk::CssProvider>& slot, const std::string& css) {
  auto context = widget.get_style_context();
  // Without this, each restyle would stack another provider on the widget. The slot must therefore
  // stay paired with one widget.
  if (slot) context->remove_provider(slot);
  slot = Gtk::CssProvider::create();
  slot->load_from_data(css);
  // Application priority outranks the theme, and a provider added to one widget's context does not
  // reach its children.
  context->add_provider(slot, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

OnboardingButton::OnboardingButton(ButtonLook look, const std::string& caption) : look_(look), caption_(caption) {
  label_.set_text(caption);
  label_.show();
  add(label_);
  set_relief(Gtk::RELIEF_NORMAL);
}

void OnboardingButton::setCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  label_.set_text(caption);
}

void OnboardingButton::restyle(const theme::MemoTokens& tokens, double textScale) {
  attachStyleSheet(*this, css_, buttonCss(look_, tokens));
  // The filled button's caption lies on the accent colour itself, so it needs the contrasting ink.
  const theme::Color ink = look_ == ButtonLook::filled ? tokens.colors.onAccent : tokens.colors.accent;
  memo::styleLabel(label_, tokens.type.label, ink, textScale);
}

OnboardingChip::OnboardingChip(const std::string& caption) {
  label_.set_text(caption);
  label_.show();
  add(label_);
}

void OnboardingChip::restyle(const theme::MemoTokens& tokens, double textScale) {
  attachStyleSheet(*this, css_, buttonCss(ButtonLook::chip, tokens));
  memo::styleLabel(label_, tokens.type.label, tokens.colors.text, textScale);
}

}  // namespace corvadel::onboarding
