// The Manager screen's Tasks section: the TaskManagerPane drawn from the
// controller's task lists, its search text and task message, its buttons
// wired to the controller's task actions.
//
// Threading: main thread only. Ownership: the states and the executor are
// borrowed and must outlive the section.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "app/manager/production_home_state.h"
#include "app/manager/task_manager_pane.h"

namespace corvadel::manager {

class ManagerScreenState;

class ManagerTasksSection {
 public:
  // `openMemo` opens a loaded note in its memo window; it is not called for
  // a note id the controller has not loaded.
  ManagerTasksSection(ProductionHomeState& home, Executor& executor, const theme::MemoTokens& tokens,
                      double textScale, std::function<void(const std::string& noteId)> openMemo);

  // Draws the pane for `screen`'s search text and returns it: the seam of
  // the Tasks body.
  Gtk::Widget* draw(const ManagerScreenState& screen);

  TaskManagerPane& pane() noexcept { return pane_; }

 private:
  ProductionHomeState& home_;
  Executor& executor_;
  std::function<void(const std::string&)> openMemo_;
  TaskManagerPane pane_;
};

}  // namespace corvadel::manager
