// The memos of a section as small cards at free places on a canvas: dragged
// around with the pointer, opened with a click, their actions menu opened
// with a secondary click. Places are fractions of the canvas, so they scale
// with the window; the controller stores them through `onMove`. A memo
// without a stored place follows its list index. Main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/manager/manager_memo_menu.h"
#include "app/manager/manager_view_model.h"
#include "app/theme/memo_tokens.h"
#include "platform/geometry.h"

namespace corvadel::manager {

struct BoardFraction {
  double x = 0;
  double y = 0;
  bool operator==(const BoardFraction&) const = default;
};

struct MemoBoardParams {
  std::vector<ManagerMemo> memos;
  Gtk::Widget* emptyState = nullptr;  // managed; shown when there is no memo
  std::map<std::string, BoardFraction> positions;
  std::function<void(const std::string& noteId, BoardFraction position)> onMove;
  std::function<void(const std::string& noteId)> onOpen;
  // Note actions: each card's context menu.
  ManagerSection section = ManagerSection::allNotes;
  MemoActionOfNote onAction;
  bool actionsEnabled = true;
  const Clock* menuClock = nullptr;
};

class MemoBoard : public Gtk::EventBox {
 public:
  static constexpr double kCardWidth = 168;
  static constexpr double kCardHeight = 132;

  MemoBoard(const theme::MemoTokens& tokens, double textScale, MemoBoardParams params);
  MemoBoard(const MemoBoard&) = delete;
  MemoBoard& operator=(const MemoBoard&) = delete;
  ~MemoBoard() override;

  // Where the index-th card without a stored place goes, as fractions of the
  // canvas; the origin on a canvas without width or height.
  static BoardFraction defaultFraction(std::size_t index, platform::Size canvas);
  // The place in pixels held inside the canvas.
  static platform::Point _clamp(platform::Point position, platform::Size canvas);

  // The card's place in pixels on the canvas as last laid out.
  platform::Point placeOf(const std::string& noteId) const;
  // While false, secondary clicks on the cards open nothing and an open menu closes.
  void setActionsEnabled(bool enabled);

 private:
  class Canvas;
  platform::Point placeAt(std::size_t index, platform::Size canvas) const;
  int cardAt(double x, double y) const;

  MemoBoardParams params_;
  Canvas* canvas_ = nullptr;
  std::vector<Gtk::Widget*> cards_;
  // One per card, gone before the cards.
  std::vector<std::unique_ptr<ManagerMemoContextMenu>> menus_;
  std::map<std::string, platform::Point> dragPositions_;
  std::vector<platform::Point> lastPlaces_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  int dragging_ = -1;
  double lastOffsetX_ = 0;
  double lastOffsetY_ = 0;
};

}  // namespace corvadel::manager
