// The controller's side of the toasts: ids, timers and the list the toast
// overlay draws.
#include <algorithm>
#include <utility>

#include "app/manager/production_home_state.h"

namespace corvadel::manager {

std::int64_t ProductionHomeState::_showToast(std::string message, std::function<Task<void>()> onUndo) {
  const std::int64_t id = ++toastSerial;
  const auto lasts = onUndo ? kUndoToastMs : kToastMs;
  // Ids are never reused: a timer that fires after its toast went finds nothing.
  executor_.postDelayed(lasts, [this, id, alive = liveness_.token()] {
    if (alive.alive()) _dismissToast(id);
  });
  toasts.push_back({id, std::move(message), std::move(onUndo)});
  redraw();
  return id;
}

void ProductionHomeState::_dismissToast(std::int64_t id) {
  const auto found =
      std::find_if(toasts.begin(), toasts.end(), [id](const ManagerToastNotice& t) { return t.id == id; });
  if (found == toasts.end() || disposed_) return;
  toasts.erase(found);
  redraw();
}

void ProductionHomeState::_undoToast(std::int64_t id) {
  const auto found =
      std::find_if(toasts.begin(), toasts.end(), [id](const ManagerToastNotice& t) { return t.id == id; });
  if (found == toasts.end()) return;
  std::function<Task<void>()> undo = found->onUndo;
  _dismissToast(id);
  if (undo) spawn(executor_, undo(), liveness_.token());
}

}  // namespace corvadel::manager

#include "app/manager/manager_toasts.h"

namespace corvadel::manager {

ManagerToastOverlay::ManagerToastOverlay(ProductionHomeState& home, const theme::MemoTokens& tokens,
                                         double textScale)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), home_(home), tokens_(tokens), textScale_(textScale) {
  set_name("manager-toasts");
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_END);
  set_margin_start(kToastSideMargin);
  set_margin_end(kToastSideMargin);
  set_margin_bottom(kToastBottomMargin);
  set_no_show_all(true);
  changed_ = home_.signalChanged().connect([this] { update(); });
  update();
}

ManagerToastOverlay::~ManagerToastOverlay() {
  changed_.disconnect();
  for (auto& [id, toast] : shown_) remove(*toast);
}

void ManagerToastOverlay::update() {
  std::map<std::int64_t, std::unique_ptr<ManagerUndoToast>> kept;
  for (const ManagerToastNotice& notice : home_.toasts) {
    if (auto found = shown_.find(notice.id); found != shown_.end()) {
      kept.emplace(notice.id, std::move(found->second));
      shown_.erase(found);
      continue;
    }
    ManagerUndoToastParams params{notice.message, {}};
    if (notice.onUndo) params.onUndo = [this, id = notice.id] { home_._undoToast(id); };
    auto toast = std::make_unique<ManagerUndoToast>(tokens_, textScale_, std::move(params));
    toast->set_name("manager-toast-" + std::to_string(notice.id));
    // Ids grow with age, so appending keeps the oldest on top.
    pack_start(*toast, Gtk::PACK_SHRINK);
    toast->show();
    kept.emplace(notice.id, std::move(toast));
  }
  // What is left went away; a toast may go while its own Undo runs, so it is
  // destroyed once the main loop is idle.
  for (auto& [id, toast] : shown_) {
    remove(*toast);
    Glib::signal_idle().connect_once([gone = std::shared_ptr<ManagerUndoToast>(std::move(toast))] {});
  }
  shown_ = std::move(kept);
  set_visible(!shown_.empty());
}

void ManagerToastOverlay::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  minimum = std::min(minimum, kToastColumnWidth);
  natural = std::min(natural, kToastColumnWidth);
}

}  // namespace corvadel::manager
