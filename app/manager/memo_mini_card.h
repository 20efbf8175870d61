// One memo as a small paper card of the Manager's grid and board: title,
// capped text, attachment count, pin, reminder and, for the statuses that
// need attention, the status line; the actions button over its top right
// corner. 132 high, `width` wide. Built from its inputs and shown for others
// in place (the grid moves cards to the memos that come into view); main
// thread only. The tokens are borrowed and must outlive the card.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "app/manager/manager_view_model.h"
#include "app/manager/manager_widgets.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::memo {
class MemoStatusLine;
}

namespace corvadel::manager {

inline constexpr int kMiniCardHeight = 132;
inline constexpr int kGridCardWidth = 196;
inline constexpr int kBoardCardWidth = 168;

struct MemoMiniCardParams {
  ManagerMemo memo;
  bool selected = false;
  std::function<void()> onTap;
  Gtk::Widget* actions = nullptr;  // may be absent
  int width = kGridCardWidth;
};

// The text's line cap: 6 under a title, 8 without one.
int miniCardTextLines(const ManagerMemo& memo);
// Whether the card shows the status line.
bool miniCardShowsStatus(memo::MemoStatus status);

class MemoMiniCard : public ShadowedBox {
 public:
  MemoMiniCard(const theme::MemoTokens& tokens, double textScale, MemoMiniCardParams params);
  MemoMiniCard(const MemoMiniCard&) = delete;
  MemoMiniCard& operator=(const MemoMiniCard&) = delete;
  ~MemoMiniCard() override;

  // Shows what a card built from `params` shows, keeping its widgets where
  // they serve; the actions button and the width are the card's own and stay.
  void update(MemoMiniCardParams params);
  // Shows the card selected or not, keeping everything else.
  void setSelected(bool selected);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  bool onRelease(GdkEventButton* event);
  void apply(const ManagerMemo* was);

  const theme::MemoTokens& tokens_;
  double textScale_;
  MemoMiniCardParams params_;
  theme::Shadow ring_;
  Gtk::Box* column_ = nullptr;
  Gtk::Box* bottom_ = nullptr;
  Gtk::Label* title_ = nullptr;  // made with the first title
  FittedText* body_ = nullptr;
  std::unique_ptr<MemoMarks> marks_;
  // Not managed: the line takes itself out of its box when it goes.
  std::unique_ptr<memo::MemoStatusLine> status_;
};

}  // namespace corvadel::manager
