// The memo window's sizing, geometry saving and popover room: the members of
// MemoWindowState that work on the window's bounds.
#include "app/memo/memo_window_geometry.h"

#include <algorithm>
#include <exception>

#include "app/memo/memo_placement.h"
#include "app/memo/memo_window_state.h"
#include "app/onboarding/onboarding_state.h"
#include "app/shell/app_instance.h"
#include "app/shell/window_roles.h"
#include "core/support/errors.h"

namespace corvadel::memo {

platform::Size popoverRoomFor(const platform::Rect& base, const std::optional<platform::Rect>& workArea,
                              platform::Size requested, platform::Size granted) {
  double width = requested.width;
  double height = requested.height;
  if (workArea) {
    width = std::max(0.0, std::min(width, workArea->right() - base.right()));
    height = std::max(0.0, std::min(height, workArea->bottom() - base.bottom()));
  }
  return {std::max(width, granted.width), std::max(height, granted.height)};
}

platform::Rect grownBounds(const platform::Rect& base, platform::Size growth) {
  return {base.x, base.y, base.width + growth.width, base.height + growth.height};
}

namespace {

template <class Slot>
sigc::connection startTimer(std::chrono::milliseconds interval, Slot slot) {
  return Glib::signal_timeout().connect(std::move(slot), static_cast<unsigned>(interval.count()));
}

}  // namespace

// ---- Saving --------------------------------------------------------------------------------

Task<void> MemoWindowState::_saveGeometry() {
  auto* instance = engine_.find<app::AppInstance>();
  if (!instance || !instance->memoWindowShown || !instance->memoGeometryStore || growthBase_) co_return;
  const LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    const platform::Rect bounds = controller().bounds();
    if (growthBase_) co_return;
    lastBounds_ = bounds;
    if (savedBounds_ == bounds && workArea_) co_return;
    std::optional<platform::Rect> found;
    try {
      found = workAreaFor(bounds, visibleRects());
    } catch (...) {
      // No work area this time; the file then carries none.
    }
    if (found) workArea_ = found;
    if (savedBounds_ == bounds) co_return;
    co_await instance->memoGeometryStore->write(bounds, found);
    if (!alive.alive()) co_return;
    savedBounds_ = bounds;
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (failure && alive.alive()) showNotice("Memo position could not be saved: " + *failure);
}

void MemoWindowState::_scheduleGeometry() {
  const auto* instance = engine_.find<app::AppInstance>();
  if (!instance || !instance->memoWindowShown) return;
  geometryDebounce_.disconnect();
  geometryDebounce_ = startTimer(timings_.geometryDebounce, [this] {
    start(_saveGeometry());
    return false;
  });
}

// ---- The resize readout --------------------------------------------------------------------

Task<void> MemoWindowState::_showResizeReadout() {
  readoutTimer_.disconnect();
  const std::uint64_t generation = ++readoutGeneration_;
  platform::Rect bounds;
  try {
    bounds = controller().bounds();
  } catch (...) {
    co_return;
  }
  if (readoutGeneration_ == generation) {
    resizeReadout_ = bounds.size();
    rebuild();
  }
  readoutTimer_ = startTimer(timings_.readout, [this, generation] {
    if (readoutGeneration_ == generation && resizeReadout_) {
      resizeReadout_.reset();
      rebuild();
    }
    return false;
  });
}

// ---- Preset sizes ------------------------------------------------------------------------------

Task<void> MemoWindowState::_resizeMemo(platform::Size size) {
  const LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    // A preset chosen in a popover arrives while the window is grown for it:
    // the room goes back first, or the shrink would undo the preset.
    if (growthBase_) {
      shrinkTimer_.disconnect();
      co_await _shrinkWindow();
      if (!alive.alive()) co_return;
    }
    const platform::Rect bounds = controller().bounds();
    const platform::Rect target{bounds.x, bounds.y, size.width, size.height};
    co_await setOwnBounds(visibleMemoBounds(target, visibleRects()));
    if (!alive.alive()) co_return;
    co_await _saveGeometry();
    if (!alive.alive()) co_return;
    controller().focus();
    _sendOnboardingEvent(onboarding::WelcomeEvent::memoResized);
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  if (failure && alive.alive()) showNotice("Memo size could not change: " + *failure);
}

// ---- Popover room --------------------------------------------------------------------------------

platform::Size MemoWindowState::_popoverRoom(platform::Size requested) {
  shrinkTimer_.disconnect();
  // Before the first geometry save the window's place is not known yet.
  if (!growthBase_ && !lastBounds_) return {};
  // Not grown: where the window is now, which a move may have changed since
  // the last save read it.
  platform::Rect base;
  if (growthBase_) {
    base = *growthBase_;
  } else {
    try {
      base = controller().bounds();
    } catch (...) {
      return popoverGrowth_;
    }
  }
  const platform::Size result = popoverRoomFor(base, workArea_, requested, popoverGrowth_);
  if (result == popoverGrowth_ || result == platform::Size{}) return popoverGrowth_;
  popoverGrowth_ = result;
  start(_growWindow(base, result));
  return result;
}

Task<void> MemoWindowState::_growWindow(platform::Rect base, platform::Size growth) {
  ++growGeneration_;
  if (!growthBase_) {
    growthBase_ = base;
    rebuild();
  }
  const platform::Rect grown = grownBounds(base, growth);
  try {
    controller().setMaximumSize(grown.size());
    co_await setOwnBounds(grown);
  } catch (...) {
    // The popover then uses the room the window has.
  }
}

void MemoWindowState::_popoverClosed() {
  shrinkTimer_.disconnect();
  shrinkTimer_ = startTimer(timings_.shrink, [this] {
    start(_shrinkWindow());
    return false;
  });
}

Task<void> MemoWindowState::_shrinkWindow() {
  if (!growthBase_) co_return;
  const LivenessToken alive = liveness_.token();
  const std::uint64_t generation = growGeneration_;
  popoverGrowth_ = {};
  const platform::Rect base = *growthBase_;
  try {
    co_await setOwnBounds(base);
    if (!alive.alive()) co_return;
    // A popover that asked for room meanwhile keeps the window grown.
    if (growGeneration_ != generation) co_return;
    controller().setMaximumSize(app::windowOptionsFor(app::WindowRole{parameters_.noteId}).maximumSize);
  } catch (...) {
    // A failed shrink still leaves the grown state.
  }
  if (!alive.alive() || growGeneration_ != generation) co_return;
  growthBase_.reset();
  rebuild();
}

// ---- Window events ---------------------------------------------------------------------------------

Task<void> MemoWindowState::setOwnBounds(platform::Rect bounds) {
  const LivenessToken alive = liveness_.token();
  ++ownBoundsChanges_;
  std::exception_ptr failure;
  try {
    co_await controller().setBounds(bounds);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  --ownBoundsChanges_;
  // The window manager may still report either: what was asked for, or what
  // the window took instead when it kept other bounds.
  ownBounds_ = {bounds, controller().bounds()};
  if (failure) std::rethrow_exception(failure);
}

bool MemoWindowState::isOwnBoundsEvent() {
  if (ownBoundsChanges_ > 0) return true;
  const platform::Rect now = controller().bounds();
  if (!placed_) {
    // Not yet (or no longer) on screen: the start-up placement, or the window
    // manager placing the window as it maps it. No user has touched it.
    ownBounds_ = {now};
    return true;
  }
  // The X server reports these in order, so whatever arrives after the map
  // is no longer placement, however late the loop gets to it: only bounds
  // unlike every one the window (or the placement) set are the user's.
  if (std::find(ownBounds_.begin(), ownBounds_.end(), now) != ownBounds_.end()) return true;
  ownBounds_.clear();
  return false;
}

void MemoWindowState::onWindowMapped() {
  placed_ = true;
  try {
    const platform::Rect now = controller().bounds();
    if (std::find(ownBounds_.begin(), ownBounds_.end(), now) == ownBounds_.end()) ownBounds_.push_back(now);
  } catch (...) {
    // No bounds to compare with: the next change reads as the user's.
  }
}

void MemoWindowState::onWindowMove() {
  if (!isOwnBoundsEvent()) _scheduleGeometry();
}

void MemoWindowState::onWindowMoved() {
  if (!isOwnBoundsEvent()) _scheduleGeometry();
}

void MemoWindowState::onWindowResize() {
  if (growthBase_ || isOwnBoundsEvent()) return;
  _scheduleGeometry();
  start(_showResizeReadout());
}

void MemoWindowState::onWindowResized() {
  if (!growthBase_ && !isOwnBoundsEvent()) _scheduleGeometry();
  ++readoutGeneration_;
  readoutTimer_.disconnect();
  if (resizeReadout_) {
    resizeReadout_.reset();
    rebuild();
  }
}

void MemoWindowState::_sendOnboardingEvent(onboarding::WelcomeEvent event) {
  spawn(executor_, notify("onboardingEvent", std::string(onboarding::welcomeEventName(event))));
}

}  // namespace corvadel::memo
