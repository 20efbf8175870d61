// One transient notice of the Manager with an optional Undo: a popover-like
// card that fades in. Where toasts stand and how long they stay is the
// notice overlay's business. Main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "app/manager/manager_widgets.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

struct ManagerUndoToastParams {
  std::string message;
  std::function<void()> onUndo;  // optional
};

class ManagerUndoToast : public ShadowedBox {
 public:
  ManagerUndoToast(const theme::MemoTokens& tokens, double textScale, ManagerUndoToastParams params);
  ManagerUndoToast(const ManagerUndoToast&) = delete;
  ManagerUndoToast& operator=(const ManagerUndoToast&) = delete;
  ~ManagerUndoToast() override;

 private:
  ManagerUndoToastParams params_;
  guint fade_ = 0;
  gint64 fadeStart_ = -1;
};

}  // namespace corvadel::manager
