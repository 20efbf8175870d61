// The one-line save and sync state of a memo: an icon and a short text, on a
// tinted box for the statuses that need the user, which are then a button when
// the caller gives a tap. Drawn by memo cards and the Manager's lists. The
// presentation is a pure function; the view is built once and updated in place.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "app/memo/memo_card_parts.h"
#include "app/memo/memo_view_model.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::memo {

struct MemoStatusLineParams {
  MemoStatus status = MemoStatus::savedOnDevice;
  std::optional<std::string> detail;   // replaces the status's own text
  std::optional<std::string> tooltip;  // shown on hover
  bool inactive = false;               // text and icon at opacity 0.6
  std::optional<theme::Color> color;   // base colour; the set's text colour when absent
  std::function<void()> onTap;         // taken only by offline, sync error and conflict
};

struct MemoStatusPresentation {
  std::string iconName;  // of the default icon theme
  std::string text;
  theme::Color color;    // of icon and text
  std::optional<theme::Color> fill;
  bool tappable = false;
  bool operator==(const MemoStatusPresentation&) const = default;
};

// The status's own text ("Saving…" ends in U+2026).
std::string memoStatusText(MemoStatus status);
MemoStatusPresentation memoStatusPresentation(const MemoStatusLineParams& params, const theme::MemoTokens& tokens);

class MemoStatusLine : public PaintedBox {
 public:
  MemoStatusLine(const theme::MemoTokens& tokens, double textScale, MemoStatusLineParams params = {});
  MemoStatusLine(const MemoStatusLine&) = delete;
  MemoStatusLine& operator=(const MemoStatusLine&) = delete;
  ~MemoStatusLine() override;

  void update(MemoStatusLineParams params);
  void setTheme(const theme::MemoTokens& tokens, double textScale);

  const MemoStatusPresentation& presentation() const noexcept { return presentation_; }
  const Gtk::Label& label() const noexcept { return label_; }
  const MemoIcon& icon() const noexcept { return icon_; }

 private:
  void apply();

  theme::MemoTokens tokens_;
  double textScale_;
  MemoStatusLineParams params_;
  MemoStatusPresentation presentation_;
  Atk::Role plainRole_ = Atk::ROLE_PANEL;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
  MemoIcon icon_{"", 14, 14};
  Gtk::Label label_;
};

}  // namespace corvadel::memo
