/*
 * Turns a list of memos into cards on a canvas and tells apart, from one primary-button gesture, a
 * click that opens a memo from a drag that moves it. The canvas's allocation is the one point
 * where places are computed; hit tests and drags read the pixels it recorded. A drag writes a
 * temporary pixel place and queues a new layout, and the release reports a fraction and drops that
 * place. Cards, menus, memos and recorded places share one index, so their order must stay the
 * same.
 */
#include "app/manager/memo_board.h"

#include <algorithm>

#include "app/manager/manager_widgets.h"
#include "app/manager/memo_mini_card.h"

namespace corvadel::manager {

using platform::Point;
using platform::Size;

// Lays the cards out at their places whenever the board is given its size.
class MemoBoard::Canvas : public Gtk::Fixed {
 public:
  explicit Canvas(MemoBoard& board) : Glib::ObjectBase("ManagerMemoBoardCanvas"), board_(board) {
    set_name("memo-board");
  }

 protected:
  // Asking for no size keeps the cards' places from setting a minimum: the canvas takes the room
  // it is given.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
  // The recorded places keep their fractions of a pixel and are relative to the canvas; the card's
  // allocation is truncated and shifted by the canvas's own origin.
  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    const Size canvas{double(allocation.get_width()), double(allocation.get_height())};
    board_.lastPlaces_.clear();
    for (std::size_t i = 0; i < board_.cards_.size(); ++i) {
      const Point p = board_.placeAt(i, canvas);
      board_.lastPlaces_.push_back(p);
      Gtk::Widget& card = *board_.cards_[i];
      int minimum = 0, natural = 0;
      // The sizes go unused, but GTK warns when a widget is allocated without having been asked
      // for them.
      card.get_preferred_width(minimum, natural);
      card.get_preferred_height(minimum, natural);
      Gtk::Allocation a(allocation.get_x() + static_cast<int>(p.x), allocation.get_y() + static_cast<int>(p.y),
                        static_cast<int>(kCardWidth), static_cast<int>(kCardHeight));
      card.size_allocate(a);
    }
  }

 private:
  MemoBoard& board_;
};

// The steps are a card plus 16 pixels (168 + 16, 132 + 16). Index 3 on 800 by 600 is column 0 of
// row 1: 8 + 12 = 20 and 148 + 8 = 156, so {0.025, 0.26}.
BoardFraction MemoBoard::defaultFraction(std::size_t index, Size canvas) {
  if (canvas.width <= 0 || canvas.height <= 0) return {};
  const std::size_t columns = canvas.width >= 600 ? 3 : 2;
  const std::size_t column = index % columns, row = index / columns;
  const double x = double(column) * 184 + 8 + (row % 2 == 1 ? 12 : 0);
  const double y = double(row) * 148 + 8;
  return {x / canvas.width, y / canvas.height};
}

// The inner max keeps the upper bound from going below 0 on a canvas smaller than a card, which
// std::clamp does not allow.
Point MemoBoard::_clamp(Point position, Size canvas) {
  return {std::clamp(position.x, 0.0, std::max(0.0, canvas.width - kCardWidth)),
          std::clamp(position.y, 0.0, std::max(0.0, canvas.height - kCardHeight))};
}

// A running drag wins over the stored place, and that over the default one. The drag's place is
// already in clamped pixels.
Point MemoBoard::placeAt(std::size_t index, Size canvas) const {
  const std::string& id = params_.memos[index].id;
  if (const auto drag = dragPositions_.find(id); drag != dragPositions_.end()) return drag->second;
  const auto stored = params_.positions.find(id);
  const BoardFraction f = stored != params_.positions.end() ? stored->second : defaultFraction(index, canvas);
  // A canvas without width or height holds every card at its origin.
  if (canvas.width <= 0 || canvas.height <= 0) return {};
  return _clamp({f.x * canvas.width, f.y * canvas.height}, canvas);
}

// Before the first layout, and for an unknown id, this gives the origin.
Point MemoBoard::placeOf(const std::string& noteId) const {
  for (std::size_t i = 0; i < params_.memos.size() && i < lastPlaces_.size(); ++i) {
    if (params_.memos[i].id == noteId) return lastPlaces_[i];
  }
  return {};
}

// Searches backwards because later cards are drawn over earlier ones, so the topmost card under
// the pointer is found.
int MemoBoard::cardAt(double x, double y) const {
  for (std::size_t i = lastPlaces_.size(); i-- > 0;) {
    const Point& p = lastPlaces_[i];
    if (x >= p.x && x < p.x + kCardWidth && y >= p.y && y < p.y + kCardHeight) return static_cast<int>(i);
  }
  return -1;
}

MemoBoard::MemoBoard(const theme::MemoTokens& tokens, double textScale, MemoBoardParams params)
    : params_(std::move(params)) {
  set_visible_window(false);
  // Without memos neither canvas nor gesture is made, and both pointers stay null.
  if (params_.memos.empty()) {
    if (params_.emptyState) {
      add(*params_.emptyState);
      params_.emptyState->show();
    }
    return;
  }
  canvas_ = Gtk::make_managed<Canvas>(*this);
  for (const ManagerMemo& memo : params_.memos) {
    // Clicks and drags are the board's; the card itself takes no tap.
    auto* card = Gtk::make_managed<MemoMiniCard>(
        tokens, textScale, MemoMiniCardParams{memo, false, nullptr, nullptr, static_cast<int>(kCardWidth)});
    card->set_name("board-" + memo.id);
    card->get_accessible()->set_description("Drag to move, tap to open");
    canvas_->put(*card, 0, 0);
    cards_.push_back(card);
    menus_.push_back(std::make_unique<ManagerMemoContextMenu>(
        *card, tokens, textScale,
        memoMenuParamsFor(memo, params_.section, params_.onAction, params_.actionsEnabled, params_.menuClock)));
  }
  add(*canvas_);
  canvas_->show_all();

  drag_ = Gtk::GestureDrag::create(*this);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  drag_->signal_drag_begin().connect([this](double x, double y) {
    dragging_ = cardAt(x, y);
    lastOffsetX_ = lastOffsetY_ = 0;
    if (dragging_ < 0) drag_->set_state(Gtk::EVENT_SEQUENCE_DENIED);
  });
  drag_->signal_drag_update().connect([this](double offsetX, double offsetY) {
    // Offsets count from the press, while the place already holds the earlier steps, so just the
    // difference is added. Movement cut off at an edge is not made up for: the card turns back as
    // soon as the pointer does.
    if (dragging_ < 0) return;
    const double dx = offsetX - lastOffsetX_, dy = offsetY - lastOffsetY_;
    lastOffsetX_ = offsetX;
    lastOffsetY_ = offsetY;
    // An entry in dragPositions_ is what marks the press as a drag, so a step of zero must not
    // create one.
    if (dx == 0 && dy == 0) return;
    const std::string& id = params_.memos[dragging_].id;
    const auto entry = dragPositions_.find(id);
    const Point from = entry != dragPositions_.end() ? entry->second : lastPlaces_[dragging_];
    const Size canvas{double(canvas_->get_allocated_width()), double(canvas_->get_allocated_height())};
    dragPositions_[id] = _clamp({from.x + dx, from.y + dy}, canvas);
    canvas_->queue_resize();
  });
  drag_->signal_drag_end().connect([this](double, double) {
    if (dragging_ < 0) return;
    const std::string id = params_.memos[dragging_].id;
    dragging_ = -1;
    const auto entry = dragPositions_.find(id);
    if (entry == dragPositions_.end()) {
      if (params_.onOpen) params_.onOpen(id);
      return;
    }
    // Copied first, since the erase invalidates the iterator. The next layout puts the card back
    // at its stored or default place; params_.positions is not changed here.
    const Point p = entry->second;
    dragPositions_.erase(entry);
    const Size canvas{double(canvas_->get_allocated_width()), double(canvas_->get_allocated_height())};
    canvas_->queue_resize();
    if (canvas.width > 0 && canvas.height > 0 && params_.onMove) {
      params_.onMove(id, {p.x / canvas.width, p.y / canvas.height});
    }
  });
}

// The menus were made on the cards, so they go while the cards still exist.
MemoBoard::~MemoBoard() {
  menus_.clear();
  drag_.reset();
}

void MemoBoard::setActionsEnabled(bool enabled) {
  for (const auto& menu : menus_) menu->setEnabled(enabled);
}

}  // namespace corvadel::manager
