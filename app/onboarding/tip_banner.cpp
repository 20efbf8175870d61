/*
 * Builds a banner from a drawn bulb, two wrapping labels and a button, all owned by one Parts
 * object. The constructor assembles the tree, connects the two ways to dismiss, and ends with
 * setTheme, which can be called again later to recolour the same widgets. Both the button and the
 * Escape key end in dismiss, which only runs the callback and leaves the banner's removal to its
 * owner.
 */
#include "app/onboarding/tip_banner.h"

#include <cmath>

#include "app/memo/memo_card_parts.h"
#include "app/memo/memo_painting.h"
#include "app/onboarding/onboarding_controls.h"

namespace corvadel::onboarding {

namespace {

constexpr int kPadding = 10;
constexpr int kIconBox = 22;

// A light bulb outline: the icon themes we run with ship none.
class LightBulb : public Gtk::DrawingArea {
 public:
  LightBulb() { set_size_request(kIconBox, kIconBox); }
  void setColor(const theme::Color& color) {
    color_ = color;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The shape is laid out on a 24-unit grid and scaled to fit: a 22 px box gives about 0.917, so
    // the 1.8 line comes out near 1.65 px. Taking the smaller side keeps the circle round.
    const double s = std::min(get_allocated_width(), get_allocated_height()) / 24.0;
    cr->scale(s, s);
    memo::setSourceColor(cr, color_);
    cr->set_line_width(1.8);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    // The glass: a circle narrowing into the neck.
    cr->arc(12, 9.5, 6.5, M_PI * 0.78, M_PI * 2.22);
    // The arc runs clockwise over the top and ends at the lower right, near (17, 13.6). These
    // lines form the neck, and close_path returns to the arc's start near (7, 13.6).
    cr->line_to(14.6, 17);
    cr->line_to(9.4, 17);
    cr->close_path();
    cr->stroke();
    // The screw base.
    cr->move_to(9.6, 19.6);
    cr->line_to(14.4, 19.6);
    cr->move_to(10.6, 22);
    cr->line_to(13.4, 22);
    cr->stroke();
    return true;
  }

 private:
  theme::Color color_;
};

}  // namespace

struct OnboardingTipBanner::Parts {
  memo::PaintedBox box{false};
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 8};
  LightBulb bulb;
  Gtk::Box texts{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title;
  Gtk::Label body;
  OnboardingButton gotIt{ButtonLook::text, "Got it"};
};

OnboardingTipBanner::OnboardingTipBanner(const theme::MemoTokens& tokens, double textScale, OnboardingTip tip,
                                         std::function<void()> onDismiss)
    : tip_(tip), onDismiss_(std::move(onDismiss)), parts_(std::make_unique<Parts>()) {
  set_name("onboarding-tip");
  // With no visible window the event box paints no background, so the surface beneath shows around
  // the rounded corners.
  set_visible_window(false);
  Parts& p = *parts_;
  p.bulb.set_valign(Gtk::ALIGN_START);
  p.title.set_text(std::string(onboardingTipTitle(tip)));
  p.body.set_text(std::string(onboardingTipBody(tip)));
  for (Gtk::Label* label : {&p.title, &p.body}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    // Breaks between words, and inside a word only when it is too long for the line.
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  }
  p.texts.pack_start(p.title, Gtk::PACK_SHRINK);
  p.texts.pack_start(p.body, Gtk::PACK_SHRINK);
  p.gotIt.set_valign(Gtk::ALIGN_CENTER);
  // Capturing `this` works because the button is part of the banner and goes away with it.
  p.gotIt.signal_clicked().connect([this] { dismiss(); });
  p.row.set_border_width(kPadding);
  p.row.pack_start(p.bulb, Gtk::PACK_SHRINK);
  p.row.pack_start(p.texts, Gtk::PACK_EXPAND_WIDGET);
  p.row.pack_end(p.gotIt, Gtk::PACK_SHRINK);
  p.box.add(p.row);
  add(p.box);
  p.box.show_all();
  // Key presses rise from the focused widget through its ancestors, so this
  // sees Escape whenever the focus is inside the banner.
  signal_key_press_event().connect([this](GdkEventKey* event) {
    // The mask drops lock keys such as Caps Lock, so Escape still works with them on, while
    // Ctrl+Escape is passed on.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval != GDK_KEY_Escape || modifiers != 0) return false;
    dismiss();
    return true;
  });
  setTheme(tokens, textScale);
}

// Defined here because unique_ptr needs the complete Parts type to delete it.
OnboardingTipBanner::~OnboardingTipBanner() = default;

void OnboardingTipBanner::setTheme(const theme::MemoTokens& tokens, double textScale) {
  Parts& p = *parts_;
  p.box.setFill(tokens.colors.accentSoft);
  p.box.setCorners(tokens.radii.tile);
  p.bulb.setColor(tokens.colors.accent);
  memo::styleLabel(p.title, tokens.type.heading, tokens.colors.text, textScale);
  memo::styleLabel(p.body, tokens.type.body, tokens.colors.textSecondary, textScale);
  p.gotIt.restyle(tokens, textScale);
}

void OnboardingTipBanner::dismiss() {
  // Calls a copy, because the callback may destroy the banner and onDismiss_ with it while still
  // running. Nothing may touch the banner's members after this call. An empty callback does
  // nothing.
  if (auto onDismiss = onDismiss_) onDismiss();
}

}  // namespace corvadel::onboarding
