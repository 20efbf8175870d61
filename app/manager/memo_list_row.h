// One memo as a row of the Manager's list layout: a paper-coloured strip, the
// title and text, the attachment count, pin, reminder, status line and the
// memo's actions button. Built from its inputs and shown for others in place
// (the list moves rows to the memos that come into view). Main thread only;
// the tokens are borrowed and must outlive the row.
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

struct MemoListRowParams {
  ManagerMemo memo;
  bool selected = false;
  std::function<void()> onTap;
  Gtk::Widget* actions = nullptr;  // managed by the caller's container; may be absent
};

class MemoListRow : public memo::PaintedBox {
 public:
  MemoListRow(const theme::MemoTokens& tokens, double textScale, MemoListRowParams params);
  MemoListRow(const MemoListRow&) = delete;
  MemoListRow& operator=(const MemoListRow&) = delete;
  ~MemoListRow() override;

  // Shows what a row built from `params` shows, keeping its widgets where
  // they serve; the actions button is the row's own and stays.
  void update(MemoListRowParams params);
  // Shows the row selected or not, keeping everything else.
  void setSelected(bool selected);

 private:
  class Strip;
  bool onRelease(GdkEventButton* event);
  void apply(const ManagerMemo* was);

  const theme::MemoTokens& tokens_;
  double textScale_;
  MemoListRowParams params_;
  theme::Color selectedFill_;
  theme::Color fill_;
  Strip* strip_ = nullptr;
  Gtk::Box* texts_ = nullptr;
  Gtk::Label* title_ = nullptr;  // made with the first title
  Gtk::Label* body_ = nullptr;
  std::unique_ptr<MemoMarks> marks_;
  // Not managed: the line takes itself out of its box when it goes.
  std::unique_ptr<memo::MemoStatusLine> status_;
};

}  // namespace corvadel::manager
