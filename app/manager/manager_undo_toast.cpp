/*
 * Builds one toast card: a wrapping message, an Undo button when a callback was given, and a
 * fade-in driven by the frame clock. Everything is set up in the constructor; after that the tick
 * callback raises the opacity until it is full and then ends itself. The destructor stops a fade
 * that is still running.
 */
#include "app/manager/manager_undo_toast.h"

namespace corvadel::manager {

namespace {
constexpr double kFadeMs = 200;
}

ManagerUndoToast::ManagerUndoToast(const theme::MemoTokens& t, double textScale, ManagerUndoToastParams params)
    : Glib::ObjectBase("ManagerUndoToast"), params_(std::move(params)) {
  set_name("manager-undo-toast");
  setFill(t.colors.popover);
  setShape(t.radii.popover);
  setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);
  setShadows(t.shadows.popover);
  set_margin_bottom(6);

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  row->set_margin_start(10);
  row->set_margin_end(10);
  row->set_margin_top(8);
  row->set_margin_bottom(8);
  Gtk::Label& message = makeLabel(params_.message, t.type.body, t.colors.text, textScale);
  message.set_name("manager-toast-message");
  message.set_line_wrap(true);
  message.set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(message, Gtk::PACK_EXPAND_WIDGET);
  if (params_.onUndo) {
    // The button calls the copy held in params_, so the toast has to stay alive while the callback
    // runs.
    Gtk::Button& undo = makeTextButton("Undo", ButtonLook::text, t, textScale, [this] { params_.onUndo(); });
    undo.set_name("manager-toast-undo");
    undo.set_margin_start(8);
    undo.set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(undo, Gtk::PACK_SHRINK);
  }
  add(*row);
  row->show_all();
  setAccessible(*this, params_.message, Atk::ROLE_NOTIFICATION);

  // Appears over 200 ms, following the frame clock.
  set_opacity(0);
  fade_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    // Time counts from the first frame drawn, not from construction, so a late first frame still
    // starts at opacity 0.
    if (fadeStart_ < 0) fadeStart_ = now;
    // Frame times are in microseconds: 50 ms in, 50000 / 200000 gives 0.25.
    const double f = std::min(1.0, double(now - fadeStart_) / (kFadeMs * 1000));
    set_opacity(f);
    if (f < 1.0) return true;
    // Returning false already removes the callback; clearing the id keeps the destructor from
    // removing it again.
    fade_ = 0;
    return false;
  });
}

ManagerUndoToast::~ManagerUndoToast() {
  if (fade_) remove_tick_callback(fade_);
}

}  // namespace corvadel::manager
