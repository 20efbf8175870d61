/*
 * Shows a pulsing progress bar while a storage summary is awaited, then replaces it with text. The
 * constructor builds both widgets and starts await() as a detached task, which stops the pulse and
 * makes the swap unless the destructor has killed the liveness first.
 */
#include "app/sync/storage_summary_view.h"

#include "app/sync/account_texts.h"

namespace corvadel::app {

StorageSummaryView::StorageSummaryView(Executor& executor, Task<LocalStorageSummary> summary)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  set_name("storage-summary");
  auto* heading = Gtk::manage(new Gtk::Label("Storage on this device"));
  heading->set_xalign(0);
  heading->get_style_context()->add_class("memo-text-title");
  pack_start(*heading, Gtk::PACK_SHRINK);

  progress_.set_name("storage-summary-progress");
  progress_.pulse();
  // A timeout slot must return true to be called again; pulse returns nothing, so bind_return
  // supplies it.
  pulse_ = Glib::signal_timeout().connect(
      sigc::bind_return(sigc::mem_fun(progress_, &Gtk::ProgressBar::pulse), true), 120);
  pack_start(progress_, Gtk::PACK_SHRINK);

  text_.set_name("storage-summary-text");
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_selectable(false);
  // Keeps show_all_children below from revealing the still empty label.
  text_.set_no_show_all(true);
  pack_start(text_, Gtk::PACK_SHRINK);
  show_all_children();
  spawn(executor, await(std::move(summary)), liveness_.token());
}

StorageSummaryView::~StorageSummaryView() {
  liveness_.kill();
  pulse_.disconnect();
}

Task<void> StorageSummaryView::await(Task<LocalStorageSummary> summary) {
  const LivenessToken alive = liveness_.token();
  std::string text;
  try {
    text = storageSummaryText(co_await std::move(summary));
  } catch (...) {
    text = "Storage details are unavailable right now.";
  }
  // The view may have been destroyed during the wait, so members are touched only after this
  // check; until then the text stays in a local.
  if (!alive.alive()) co_return;
  pulse_.disconnect();
  progress_.hide();
  text_.set_text(text);
  text_.show();
}

}  // namespace corvadel::app
