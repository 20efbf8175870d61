// The toasts of the Manager window: a column at the bottom centre of the
// root view's overlay layer, 24 from the window's left and right edges and
// 16 from its bottom, at most 560 wide, the oldest toast on top. Each toast
// is a ManagerUndoToast drawn from the controller's `toasts`, kept by its id
// while it shows; pressing its Undo runs the controller's `_undoToast`.
//
// The controller keeps ids, timers and the list (manager_toasts.cpp); the
// column is shown exactly while the list is not empty.
//
// Widget names: "manager-toasts", and each toast "manager-toast-" + its id.
// Threading: main thread only. The controller and tokens are borrowed and
// must outlive the column.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <map>
#include <memory>

#include "app/manager/manager_undo_toast.h"
#include "app/manager/production_home_state.h"

namespace corvadel::manager {

inline constexpr int kToastColumnWidth = 560;
inline constexpr int kToastSideMargin = 24;
inline constexpr int kToastBottomMargin = 16;

class ManagerToastOverlay : public Gtk::Box {
 public:
  ManagerToastOverlay(ProductionHomeState& home, const theme::MemoTokens& tokens, double textScale);
  ManagerToastOverlay(const ManagerToastOverlay&) = delete;
  ManagerToastOverlay& operator=(const ManagerToastOverlay&) = delete;
  ~ManagerToastOverlay() override;

  // Draws the controller's toasts now.
  void update();

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  ProductionHomeState& home_;
  const theme::MemoTokens& tokens_;
  double textScale_;
  std::map<std::int64_t, std::unique_ptr<ManagerUndoToast>> shown_;
  sigc::connection changed_;
};

}  // namespace corvadel::manager
