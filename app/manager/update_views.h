// The update views: the banner above the Manager's notices and the update
// block of the settings screen's About section. Both are drawn whole from
// the update state (rebuilt when it changes) and hold nothing of their own.
// Main thread only.
//
// Widget names: "update-banner", "update-banner-text", "update-banner-progress",
// "update-banner-notes", "update-banner-install", "update-banner-later";
// "update-about", "update-about-status", "update-about-progress",
// "update-about-check", "update-about-install", "update-about-notes".
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "app/manager/manager_widgets.h"
#include "app/shell/change_notifier.h"
#include "app/theme/memo_tokens.h"
#include "app/update/update_ui_state.h"

namespace corvadel::manager {

struct UpdateViewActions {
  std::function<void()> onCheck;
  std::function<void()> onInstall;
  std::function<void()> onShowNotes;
  std::function<void()> onDismiss;
};

// Takes no room when the banner model is not visible.
class UpdateBanner : public memo::PaintedBox {
 public:
  UpdateBanner(const theme::MemoTokens& tokens, double textScale, const update::UpdateUiState& state,
               UpdateViewActions actions);

 private:
  UpdateViewActions actions_;
};

class UpdateAboutSection : public Gtk::Box {
 public:
  UpdateAboutSection(const theme::MemoTokens& tokens, double textScale, const update::UpdateUiState& state,
                     bool supported, UpdateViewActions actions);

 private:
  UpdateViewActions actions_;
};

// An update view placed on a screen: drawn anew from the update state each
// time it changes (once per change), so the screen that places it need not
// follow the state. `state` must outlive it.
class PlacedUpdateView : public Gtk::Box {
 public:
  using Draw = std::function<std::unique_ptr<Gtk::Widget>(const update::UpdateUiState&)>;
  PlacedUpdateView(app::ChangeNotifier<update::UpdateUiState>& state, Draw draw);
  PlacedUpdateView(const PlacedUpdateView&) = delete;
  PlacedUpdateView& operator=(const PlacedUpdateView&) = delete;
  ~PlacedUpdateView() override;

 private:
  void redraw();

  app::ChangeNotifier<update::UpdateUiState>& state_;
  Draw draw_;
  std::unique_ptr<Gtk::Widget> shown_;
  sigc::connection changed_;
};

// The banner and the about section over `state`; `tokens` must outlive them.
std::unique_ptr<PlacedUpdateView> placedUpdateBanner(const theme::MemoTokens& tokens, double textScale,
                                                     app::ChangeNotifier<update::UpdateUiState>& state,
                                                     UpdateViewActions actions);
std::unique_ptr<PlacedUpdateView> placedUpdateAboutSection(const theme::MemoTokens& tokens, double textScale,
                                                           app::ChangeNotifier<update::UpdateUiState>& state,
                                                           bool supported, UpdateViewActions actions);

}  // namespace corvadel::manager
