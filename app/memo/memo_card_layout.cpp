/*
 * Turns the model and the card's inputs into one MemoCardLayout value, without touching a widget.
 * The state, the clamped size and the inset form come first, because the flags and rectangles
 * after them derive from these. The style then picks one branch, and rectangles that belong to the
 * other style keep their defaults. Resize handles and the size readout come last and do not depend
 * on the style.
 */
#include "app/memo/memo_card_layout.h"

#include <algorithm>
#include <cmath>

#include "core/support/utf16.h"

namespace corvadel::memo {

using platform::Rect;
using platform::Size;

std::string_view memoResizeEdgeName(MemoResizeEdge edge) {
  switch (edge) {
    case MemoResizeEdge::top: return "top";
    case MemoResizeEdge::bottom: return "bottom";
    case MemoResizeEdge::left: return "left";
    case MemoResizeEdge::right: return "right";
    case MemoResizeEdge::topLeft: return "topLeft";
    case MemoResizeEdge::topRight: return "topRight";
    case MemoResizeEdge::bottomLeft: return "bottomLeft";
    case MemoResizeEdge::bottomRight: return "bottomRight";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new edge is left out above.
  return "bottomRight";
}

// Only the first line counts, so "\nMilk" gives "New memo". Without a newline, find returns npos
// and substr takes the whole body.
std::string memoFallbackTitle(std::string_view body) {
  const std::string firstLine = text::trim(body.substr(0, body.find('\n')));
  if (firstLine.empty()) return "New memo";
  return text::utf16Prefix(firstLine, 24);
}

std::string memoSizeReadout(Size size) {
  return std::to_string(std::lround(size.width)) + " \u00D7 " + std::to_string(std::lround(size.height));
}

// A forced state beats focus, and focus beats hover. Inactive can only come from forcedState.
MemoCardState resolveMemoCardState(const MemoCardLayoutInput& input) {
  if (input.forcedState) return *input.forcedState;
  if (input.focused) return MemoCardState::focused;
  if (input.hovering) return MemoCardState::hover;
  return MemoCardState::idle;
}

namespace {

// Sides stop at zero when the insets exceed the rectangle, but the origin still moves by left and
// top.
Rect inset(const Rect& r, double left, double top, double right, double bottom) {
  return Rect{r.x + left, r.y + top, std::max(0.0, r.width - left - right), std::max(0.0, r.height - top - bottom)};
}

// The 32 leaves 16 at both ends of an edge for the corners: a 240 × 160 card has a bottom strip
// 208 wide, from x 16 to 224, meeting both bottom corners.
std::vector<std::pair<MemoResizeEdge, Rect>> resizeHandles(Size s) {
  using E = MemoResizeEdge;
  const double along = std::max(0.0, s.width - 32);
  const double down = std::max(0.0, s.height - 32);
  return {
      {E::top, {16, 0, along, 4}},
      {E::bottom, {16, s.height - 6, along, 6}},
      {E::left, {0, 16, 6, down}},
      {E::right, {s.width - 6, 16, 6, down}},
      {E::topLeft, {0, 0, 6, 6}},
      {E::topRight, {s.width - 6, 0, 6, 6}},
      {E::bottomLeft, {0, s.height - 16, 16, 16}},
      {E::bottomRight, {s.width - 16, s.height - 16, 16, 16}},
  };
}

}  // namespace

MemoCardLayout layoutMemoCard(const MemoViewModel& model, const MemoCardLayoutInput& input) {
  MemoCardLayout l;
  l.state = resolveMemoCardState(input);
  l.size = Size{std::clamp(input.size.width, kMemoCardMinSize.width, kMemoCardMaxSize.width),
                std::clamp(input.size.height, kMemoCardMinSize.height, kMemoCardMaxSize.height)};
  l.compact = l.size.width < kMemoCardCompactBelow;
  // The inset comes out of the clamped size instead of adding to it: at width 240 a spread of 3
  // leaves a form 234 wide.
  l.inset = input.windowed ? input.focusRingSpread : 0;
  l.form = inset(Rect{0, 0, l.size.width, l.size.height}, l.inset, l.inset, l.inset, l.inset);
  l.controlsVisible = l.state == MemoCardState::hover || l.state == MemoCardState::focused;
  l.statusInactive = l.state == MemoCardState::inactive;
  l.smallBody = l.compact;
  if (!input.windowed) {
    l.shadows = l.state == MemoCardState::inactive ? MemoCardShadows::cardInactive : MemoCardShadows::card;
  }

  const bool needsUser = model.status == MemoStatus::offlineSavedOnDevice || model.status == MemoStatus::syncError ||
                         model.status == MemoStatus::conflict;
  if (input.style == theme::MemoStyle::soft) {
    const Rect column = inset(l.form, 14, 0, 14, 0);
    l.dragStrip = Rect{column.x, column.y, column.width, 22};
    l.grip = Rect{column.x + (column.width - 30) / 2, column.y + 9, 30, 4};
    l.bar = Rect{column.x, column.bottom() - 40, column.width, 40};
    // The content takes what the strip and bar leave: 160 − 22 − 40 = 98 at the minimum height
    // without an inset. The controls lie over it and take no room from it.
    l.content = Rect{column.x, column.y + 22, column.width, std::max(0.0, column.height - 22 - 40)};
    l.controls = Rect{l.content.right() - 54, l.content.y, 54, 26};
    l.focusRing = l.state == MemoCardState::focused;
    l.showTitleLine = model.hasTitle() && !l.compact;
    l.showReminder = model.hasReminder();
    l.showOnTop = model.pinned;
    // The icons give way to a reminder, a pin or a status in needsUser.
    l.showBarIcons = !l.compact && !l.showReminder && !model.pinned && !needsUser;
    l.showMenu = l.showClose = true;
  } else {
    l.borderWidth = (l.state == MemoCardState::focused || model.pinned) ? 2.5 : 1.5;
    // Panel top plus border is 30 at either thickness (28.5 + 1.5 or 27.5 + 2.5), level with the
    // tab strip's bottom when there is no inset.
    const double panelTop = 30 - l.borderWidth;
    l.panel = inset(l.form, 0, panelTop, 0, 0);
    const Rect inner = inset(l.panel, 14, 8, 14, 8);
    // In a very short panel the row shrinks to the inner height and the body drops to zero.
    l.statusRow = Rect{inner.x, std::max(inner.y, inner.bottom() - 26), inner.width, std::min(26.0, inner.height)};
    l.body = Rect{inner.x, inner.y, inner.width, std::max(0.0, inner.height - 26)};
    l.tabStrip = Rect{l.form.x, l.form.y, std::min(kSignatureTabMaxWidth, l.form.width), 30};
    l.showTabPin = model.pinned;
    l.showReminder = model.hasReminder();
    l.showMenu = input.hasMenu;
    l.showClose = input.hasClose;
    if (!input.hasTitleField) {
      l.tabTitleIsFallback = !model.hasTitle();
      l.tabTitle = l.tabTitleIsFallback ? memoFallbackTitle(model.body) : model.title;
    }
  }

  // Handles follow the full size, not the form, so in a windowed card they sit at the outer edge,
  // over the inset.
  if (input.resizable) l.handles = resizeHandles(l.size);
  if (input.sizeReadout) l.readout = memoSizeReadout(*input.sizeReadout);
  return l;
}

}  // namespace corvadel::memo
