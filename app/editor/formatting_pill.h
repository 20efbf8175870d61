// The formatting pill of the memo card: a small bar of format buttons that
// floats over a body selection. What the marks are, where the bar goes over
// a selection (pure arithmetic, tested without a window), its colours for a
// memo style, and the bar itself.
//
// The buttons never take the keyboard focus, so pressing one leaves the
// body focused with its selection.
//
// Widget names: "formatting-pill", its buttons "pill-" followed by the mark's
// name ("pill-bold" ... "pill-textStyle"), separators "pill-separator".
//
// Threading: GTK main thread only (the pure functions: any thread).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/memo/memo_painting.h"
#include "app/editor/format_mark.h"
#include "app/theme/memo_tokens.h"
#include "platform/geometry.h"

namespace corvadel::app {

// The bar's background, its ink and the fill of an active button.
struct PillChrome {
  theme::Color background;
  theme::Color ink;
  theme::Color activeFill;
  friend bool operator==(const PillChrome&, const PillChrome&) = default;
};
PillChrome pillChromeFor(const theme::MemoTokens& tokens, theme::NoteColor paper);

inline constexpr double kPillHeight = 34;
inline constexpr double kPillMaxWidth = 340;

// Where the bar goes over a selection, in overlay coordinates.
struct PillPlacement {
  double left = 0;
  double top = 0;
  double width = 0;
  friend bool operator==(const PillPlacement&, const PillPlacement&) = default;
};

// `first` and `last`: the bottoms of the selection's first and last end
// points; `overlay`: the overlay's size. Centred on the first point, at most
// 340 wide and 8 inside the overlay's edges; above the selection when there
// are 84 px for it, else 12 below the last point. No bound is ever inverted.
PillPlacement placePill(platform::Point first, platform::Point last, platform::Size overlay);

// The pill: the bar (34 high, rounded, shadowed) with one button per mark in
// enum order, separators after strikethrough, checklist and link. It is laid
// `kShadowRoom` inside its own allocation on every side, where its shadow
// falls; the bar scrolls sideways when the width given is too small.
class FormattingPill : public Gtk::Box {
 public:
  static constexpr int kShadowRoom = 24;

  FormattingPill(const theme::MemoTokens& tokens, theme::NoteColor paper, std::set<FormatMark> active,
                 std::function<void(FormatMark)> onTap);
  ~FormattingPill() override;

  const std::set<FormatMark>& active() const noexcept { return active_; }
  const PillChrome& chrome() const noexcept { return chrome_; }
  // The button of `mark`.
  Gtk::Button& button(FormatMark mark);
  // The bar's box, in the allocation's coordinates.
  Gtk::Allocation barAllocation() const { return scroll_.get_allocation(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  class PillButton;
  class PillSeparator;

  PillChrome chrome_;
  theme::Corners corners_;
  std::vector<theme::Shadow> shadows_;
  std::set<FormatMark> active_;
  std::function<void(FormatMark)> onTap_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::vector<std::unique_ptr<Gtk::Widget>> parts_;
  std::vector<Gtk::Button*> buttons_;
  memo::ShadowPainter shadow_;
};

// The pill laid in the window's overlay at `placement` (the bar's box),
// letting every pointer event outside the bar through to the card. Removed
// when destroyed.
class ShownPill {
 public:
  ShownPill(Gtk::Overlay& overlay, const theme::MemoTokens& tokens, theme::NoteColor paper,
            std::set<FormatMark> active, std::function<void(FormatMark)> onTap, PillPlacement placement);
  ShownPill(const ShownPill&) = delete;
  ShownPill& operator=(const ShownPill&) = delete;
  ~ShownPill();

  FormattingPill& pill() noexcept { return pill_; }
  const PillPlacement& placement() const noexcept { return placement_; }

 private:
  bool position(Gtk::Widget* child, Gdk::Rectangle& where);
  void shapeInput();

  Gtk::Overlay& overlay_;
  GtkOverlay* overlayAlive_ = nullptr;  // cleared when the overlay goes first
  FormattingPill pill_;
  PillPlacement placement_;
  sigc::connection positioning_;
  sigc::connection shaping_;
};

}  // namespace corvadel::app
