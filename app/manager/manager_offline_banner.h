// The band shown while the sync server cannot be reached, with a Retry
// button; a live region, so accessibility tools announce it. Main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "app/manager/manager_widgets.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

struct ManagerOfflineBannerParams {
  std::function<void()> onRetry;  // optional
  bool retrying = false;
};

class ManagerOfflineBanner : public memo::PaintedBox {
 public:
  ManagerOfflineBanner(const theme::MemoTokens& tokens, double textScale, ManagerOfflineBannerParams params);
  ManagerOfflineBanner(const ManagerOfflineBanner&) = delete;
  ManagerOfflineBanner& operator=(const ManagerOfflineBanner&) = delete;

 private:
  ManagerOfflineBannerParams params_;
};

}  // namespace corvadel::manager
