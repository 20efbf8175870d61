/*
 * Asks a yes-or-no question in a modal dialog and hands the answer to the awaiting coroutine. The
 * dialog belongs to the coroutine's frame: the response handler hides it and sets the completion,
 * then the frame resumes and destroys it on its way out. Only RESPONSE_OK gives true; Cancel,
 * Escape, closing and the anchor's unmapping give false.
 */
#include "app/sync/confirmation_dialog.h"

#include <memory>

#include "platform/completion.h"

namespace corvadel::app {

Task<bool> confirmInDialog(Executor& executor, Gtk::Widget* anchor, std::string title,
                           std::string text, std::string confirmLabel,
                           std::function<void(Gtk::Button&)> styleConfirm) {
  auto dialog = std::make_unique<Gtk::Dialog>(title, true);
  dialog->set_name("confirmation-dialog");
  if (anchor) {
    if (auto* window = dynamic_cast<Gtk::Window*>(anchor->get_toplevel());
        window && window->get_is_toplevel()) {
      dialog->set_transient_for(*window);
    }
  }
  dialog->set_resizable(false);
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_name("confirmation-text");
  label->set_line_wrap(true);
  label->set_max_width_chars(48);
  label->set_xalign(0);
  label->set_margin_start(16);
  label->set_margin_end(16);
  label->set_margin_top(12);
  label->set_margin_bottom(12);
  dialog->get_content_area()->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("confirmation-cancel");
  Gtk::Button* confirm = dialog->add_button(confirmLabel, Gtk::RESPONSE_OK);
  confirm->set_name("confirmation-confirm");
  if (styleConfirm) styleConfirm(*confirm);
  // Makes Cancel the default, so activating the default with Enter answers no.
  dialog->set_default_response(Gtk::RESPONSE_CANCEL);

  platform::Completion<bool> answer(executor);
  // Escape and the close button arrive as RESPONSE_DELETE_EVENT: a no.
  dialog->signal_response().connect(
      [answer, raw = dialog.get()](int response) mutable {
        raw->hide();
        answer.setValue(response == Gtk::RESPONSE_OK);
      });
  // A question whose view has left the screen is answered no; that also
  // frees this frame once its owner is gone.
  struct Disconnect {
    // Declared after the dialog and so destroyed before it: the unmap handler holds a raw pointer
    // and must be disconnected before the dialog is freed.
    sigc::connection connection;
    ~Disconnect() { connection.disconnect(); }
  } onUnmap;
  if (anchor) {
    onUnmap.connection = anchor->signal_unmap().connect(
        [raw = dialog.get()] { raw->response(Gtk::RESPONSE_DELETE_EVENT); });
  }
  dialog->show_all();
  const bool confirmed = co_await answer;
  co_return confirmed;
}

}  // namespace corvadel::app
