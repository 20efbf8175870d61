// The paper card of one memo in the current memo style: Soft (a sheet with a
// drag strip, hover controls and a bottom bar) or Signature (a bordered panel
// with a coloured tab carrying title and controls), with its status line,
// resize handles and size readout. It owns no note data and no window; the
// editor's card form, the settings screen and the first-run screen build it.
//
// The card is built once and updated in place: `update` and `setTheme` change
// what it shows without re-creating any widget, and the editor's `body` and
// `titleField` are never re-parented, so they keep focus, caret and input
// method state. Main thread only, like every widget.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/memo/memo_card_layout.h"
#include "app/memo/memo_view_model.h"
#include "app/theme/memo_tokens.h"
#include "platform/geometry.h"

namespace corvadel::memo {

struct MemoCardParams {
  MemoViewModel model;
  std::optional<MemoCardState> forcedState;  // replaces the card's own state
  platform::Size size;                        // clamped to 240 × 160 … 800 × 800
  // The editor's widgets, shown in the card; the caller owns them (unmanaged)
  // and they must outlive their place in it.
  Gtk::Widget* body = nullptr;        // when absent the card shows the model's text
  Gtk::Widget* titleField = nullptr;  // Signature tab only
  std::function<void()> onClose;
  std::function<void()> onMenu;
  std::function<void()> onDragStart;                    // Soft drag strip, Signature tab
  std::function<void(MemoResizeEdge)> onResizeStart;    // the handles exist only with it
  std::optional<platform::Size> sizeReadout;
  std::function<void()> onStatusTap;
  bool windowed = false;  // fills a window of its own: no drop shadow, inset by the focus ring
  std::function<void()> onAddTitle;  // a double click on the Signature title
};

class MemoCard : public Gtk::EventBox {
 public:
  MemoCard(const theme::MemoTokens& tokens, double textScale, MemoCardParams params);
  MemoCard(const MemoCard&) = delete;
  MemoCard& operator=(const MemoCard&) = delete;
  ~MemoCard() override;

  void update(MemoCardParams params);
  // A new token set or text scale, e.g. after an appearance change.
  void setTheme(const theme::MemoTokens& tokens, double textScale);

  const MemoCardLayout& layout() const noexcept { return layout_; }
  MemoCardState state() const noexcept { return layout_.state; }
  const MemoCardParams& params() const noexcept { return params_; }
  bool hovering() const noexcept { return hovering_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  class Canvas;
  struct Parts;
  struct SignatureParts;

  bool onEnter(GdkEventCrossing* event);
  bool onLeave(GdkEventCrossing* event);
  // The drop shadows and the focus ring, which may reach past the card's edge.
  platform::Rect outerPaintBounds() const;
  void refresh();
  bool focusInside() const;
  void applyControls();
  void fadeControls();
  void restack();
  void buildSignature();
  void swapBody(Gtk::Widget* next);
  void swapTitleField(Gtk::Widget* next);

  theme::MemoTokens tokens_;
  double textScale_;
  MemoCardParams params_;
  MemoCardLayout layout_;
  bool hovering_ = false;
  Gtk::Widget* body_ = nullptr;
  Gtk::Widget* titleField_ = nullptr;
  std::unique_ptr<Parts> parts_;
  sigc::connection setFocus_;
  sigc::connection toplevelFocus_;
  // The controls' fade.
  double controlsOpacity_ = 0;
  double fadeFrom_ = 0;
  double fadeTarget_ = -1;  // none yet: the first refresh sets the opacity
  gint64 fadeStart_ = 0;
  guint fadeTick_ = 0;
};

}  // namespace corvadel::memo
