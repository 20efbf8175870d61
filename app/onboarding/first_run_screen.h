// The screen the Manager shows instead of its own while setup is not
// complete: three steps that introduce the application, let the user choose a
// memo style and explain the shortcut and sync, ending in the welcome memo.
// It only reports through its callbacks; the Manager stores the choice,
// changes the appearance and hands the screen its new `style` through
// `update`. Main thread only, like every widget.
//
// Widget names: "onboarding-skip", "onboarding-style-soft",
// "onboarding-style-signature", "onboarding-next", "onboarding-error".
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "app/onboarding/first_run_flow.h"
#include "app/theme/memo_tokens.h"
#include "core/support/executor.h"

namespace corvadel::onboarding {

struct FirstRunScreenParams {
  theme::MemoStyle style = theme::MemoStyle::soft;  // the style currently chosen
  std::function<void(theme::MemoStyle)> onStyleChanged;
  FirstRunFlow::Finish onFinish;
};

class FirstRunScreen : public Gtk::EventBox {
 public:
  // Drawn with `tokens`, the window's current token set; the style previews use
  // their own style's tokens at its brightness. Finishing runs on `executor`.
  FirstRunScreen(Executor& executor, const theme::MemoTokens& tokens, double textScale,
                 FirstRunScreenParams params);
  FirstRunScreen(const FirstRunScreen&) = delete;
  FirstRunScreen& operator=(const FirstRunScreen&) = delete;
  ~FirstRunScreen() override;

  // New parameters from the Manager; the step, busy flag and error text stay.
  void update(FirstRunScreenParams params);
  // A new token set or text scale, e.g. after an appearance change.
  void setTheme(const theme::MemoTokens& tokens, double textScale);

  const FirstRunScreenParams& params() const noexcept { return params_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  struct Parts;

  void refresh();
  void restyle();
  void syncChips();
  void chooseStyle(theme::MemoStyle style);

  theme::MemoTokens tokens_;
  double textScale_;
  FirstRunScreenParams params_;
  FirstRunFlow flow_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace corvadel::onboarding
