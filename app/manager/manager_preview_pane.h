// The selected memo beside the grid or list: title, reminder, board and tags,
// its whole text with the search hits marked, its files and the buttons to
// open, restore or trash it. The shell decides which actions it gives; an
// absent action leaves its control out. Built from its inputs; main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "app/manager/manager_view_model.h"
#include "app/manager/manager_widgets.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

struct PreviewPaneParams {
  ManagerMemo memo;
  std::string query;  // trimmed search text
  std::function<void()> open;        // optional
  std::function<void()> hide;
  std::function<void()> trash;       // optional
  std::function<void()> restore;     // optional
  std::function<void()> editLabels;  // optional
  std::function<void(const std::string&)> tagTap;
};

class PreviewPane : public memo::PaintedBox {
 public:
  PreviewPane(const theme::MemoTokens& tokens, double textScale, PreviewPaneParams params);
  PreviewPane(const PreviewPane&) = delete;
  PreviewPane& operator=(const PreviewPane&) = delete;

 private:
  PreviewPaneParams params_;
};

}  // namespace corvadel::manager
