// A one-time tip among the Manager's notices: a light bulb, the tip's title
// above its body, and "Got it". "Got it", or Escape while the focus is inside
// the banner, calls the dismiss callback; the banner never hides itself, the
// Manager removes it. Main thread only, like every widget.
//
// Widget name: "onboarding-tip".
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "app/onboarding/onboarding_state.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::onboarding {

class OnboardingTipBanner : public Gtk::EventBox {
 public:
  OnboardingTipBanner(const theme::MemoTokens& tokens, double textScale, OnboardingTip tip,
                      std::function<void()> onDismiss);
  OnboardingTipBanner(const OnboardingTipBanner&) = delete;
  OnboardingTipBanner& operator=(const OnboardingTipBanner&) = delete;
  ~OnboardingTipBanner() override;

  OnboardingTip tip() const noexcept { return tip_; }
  void setTheme(const theme::MemoTokens& tokens, double textScale);

 private:
  struct Parts;

  void dismiss();

  OnboardingTip tip_;
  std::function<void()> onDismiss_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace corvadel::onboarding
