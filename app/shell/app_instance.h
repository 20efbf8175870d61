// The values one window's application logic keeps for its whole life. One
// instance per window, owned by the window's engine: nothing here is shared
// with another window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/memo/memo_geometry.h"
#include "app/shell/window_roles.h"
#include "app/shell/window_service.h"
#include "core/support/task.h"
#include "platform/geometry.h"

namespace corvadel::app {

// A memo's saved place on the desktop: its bounds and, when known, the work
// area of the display it was saved on.
using SavedPlacement = memo::MemoPlacement;

// What the start-up placement of a memo window reads: the memo's saved
// placement or, when it has none, the welcome memo's note id from the
// onboarding state of the data directory.
struct PlacementReading {
  std::optional<SavedPlacement> saved;
  std::optional<std::string> welcomeMemoId;
};

// What the start-up placement of a memo window reads and computes. The entry
// point fills them from the memo geometry store, the placement rules and the
// onboarding state; in tests an empty member means "nothing saved" (read) or
// "use the bounds as given" (restoreMemoBounds, visibleMemoBounds).
struct PlacementSources {
  // Both files of the placement, read off the main thread; a failure leaves
  // the memo centred.
  std::function<Task<PlacementReading>()> read;
  // Saved bounds moved onto the displays' visible rectangles.
  std::function<platform::Rect(const platform::Rect& saved,
                               const std::optional<platform::Rect>& savedWorkArea,
                               const std::vector<platform::Rect>& visible)>
      restoreMemoBounds;
  // Bounds kept inside the visible rectangles.
  std::function<platform::Rect(const platform::Rect& bounds,
                               const std::vector<platform::Rect>& visible)>
      visibleMemoBounds;
};

struct AppInstance {
  WindowRole role;
  // The data directory of a memo window, found before its root starts.
  std::optional<std::string> dataDirectory;
  // The memo window's saved place; none in the Manager.
  std::unique_ptr<memo::MemoGeometryStore> memoGeometryStore;
  // The Manager's memo window service; memo windows have none.
  std::unique_ptr<MemoWindowService> memoWindowService;
  PlacementSources placement;
  // False until the start-up step has shown the memo window; never reset.
  bool memoWindowShown = false;
};

}  // namespace corvadel::app
