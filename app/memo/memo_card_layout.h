// The memo card's rules as a pure function: from the model, the size, the
// card's inputs and the style it resolves the state and computes every place,
// flag and text the card shows. The card widget follows this result, so the
// rules are tested without a display. Rectangles are in the card's logical
// pixels, origin at its top-left corner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/memo/memo_view_model.h"
#include "app/theme/memo_tokens.h"
#include "platform/geometry.h"

namespace corvadel::memo {

enum class MemoCardState { idle, hover, focused, inactive };

enum class MemoResizeEdge { top, bottom, left, right, topLeft, topRight, bottomLeft, bottomRight };
// The edge's value name, e.g. "bottomRight".
std::string_view memoResizeEdgeName(MemoResizeEdge edge);

inline constexpr platform::Size kMemoCardMinSize{240, 160};
inline constexpr platform::Size kMemoCardMaxSize{800, 800};
inline constexpr double kMemoCardCompactBelow = 260;
inline constexpr double kSignatureTabMaxWidth = 240;

struct MemoCardLayoutInput {
  theme::MemoStyle style = theme::MemoStyle::soft;
  double focusRingSpread = 0;  // of the current token set
  platform::Size size;
  std::optional<MemoCardState> forcedState;
  bool focused = false;   // the toplevel holds the focus inside the card
  bool hovering = false;  // the pointer is over the card
  bool windowed = false;
  bool resizable = false;  // an onResizeStart was given
  std::optional<platform::Size> sizeReadout;
  bool hasMenu = false;
  bool hasClose = false;
  bool hasTitleField = false;  // the Signature tab shows the editor's title field
};

enum class MemoCardShadows { none, card, cardInactive };

struct MemoCardLayout {
  MemoCardState state = MemoCardState::idle;
  platform::Size size;  // clamped
  bool compact = false;
  double inset = 0;     // on every side when windowed
  platform::Rect form;  // the card's form inside the inset
  MemoCardShadows shadows = MemoCardShadows::none;
  bool controlsVisible = false;  // hover and focused only
  bool statusInactive = false;
  bool smallBody = false;  // bodySmall instead of body

  // Soft
  platform::Rect dragStrip;
  platform::Rect grip;
  platform::Rect content;
  platform::Rect controls;  // menu, a gap of 2, close, over the content's top-right corner
  platform::Rect bar;
  bool focusRing = false;
  bool showTitleLine = false;
  bool showBarIcons = false;
  bool showReminder = false;
  bool showOnTop = false;

  // Signature
  double borderWidth = 1.5;
  platform::Rect panel;
  platform::Rect tabStrip;  // the tab is as wide as its content up to 240
  platform::Rect body;
  platform::Rect statusRow;
  bool showTabPin = false;
  bool showMenu = false;
  bool showClose = false;
  std::string tabTitle;            // empty when a title field is shown instead
  bool tabTitleIsFallback = false;  // drawn at weight 500

  std::vector<std::pair<MemoResizeEdge, platform::Rect>> handles;  // in stacking order
  std::optional<std::string> readout;
};

// The body's first line trimmed, "New memo" when empty, cut to its first 24
// UTF-16 code units (one fewer rather than split a surrogate pair).
std::string memoFallbackTitle(std::string_view body);
// "W × H" with each side rounded to the nearest whole number.
std::string memoSizeReadout(platform::Size size);
MemoCardState resolveMemoCardState(const MemoCardLayoutInput& input);
MemoCardLayout layoutMemoCard(const MemoViewModel& model, const MemoCardLayoutInput& input);

}  // namespace corvadel::memo
