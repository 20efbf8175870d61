/*
 * Puts the Manager's questions to the user as GTK dialogs and hands each answer back as the result
 * of a coroutine. The row chooser is built here: activating a row stores its answer and sends a
 * response, the response handler completes an awaited value, and the coroutine resumes with it.
 * Confirmations and file dialogs go to helpers, given the anchor or its window. The chooser's
 * handlers refer to locals of the suspended coroutine, so these must stay in place until the
 * answer is in.
 */
#include "app/manager/manager_dialog_host.h"

#include <functional>
#include <memory>

#include "app/sync/confirmation_dialog.h"
#include "platform/completion.h"

namespace corvadel::manager {

Gtk::Window* GtkManagerDialogHost::parent() const {
  // get_toplevel() gives the topmost ancestor even when that is no window, as for an anchor not
  // yet placed in one, so both the type and the toplevel flag are checked.
  auto* window = dynamic_cast<Gtk::Window*>(anchor_.get_toplevel());
  return window && window->get_is_toplevel() ? window : nullptr;
}

// The guard is built straight into the caller's variable. A temporary copy would disconnect the
// signal on its destruction. The handler keeps a reference to `dialog`, so the guard must go
// before the dialog does.
GtkManagerDialogHost::UnmapGuard GtkManagerDialogHost::closeWhenUnmapped(Gtk::Dialog& dialog) {
  return UnmapGuard{anchor_.signal_unmap().connect([&dialog] { dialog.response(Gtk::RESPONSE_DELETE_EVENT); })};
}

Task<bool> GtkManagerDialogHost::confirm(ManagerConfirmation question) {
  std::function<void(Gtk::Button&)> style;
  // In the other cases `style` stays empty. The lambda holds only the pointer to the tokens, which
  // must stay valid until the button is styled.
  if (question.danger && tokens_) {
    // Filled in the error colour; the surface colour reads on it in light and dark themes alike.
    style = [tokens = tokens_](Gtk::Button& button) {
      const std::string fill = tokens->status.error.css();
      auto provider = Gtk::CssProvider::create();
      provider->load_from_data("button { background-image: none; border: none; box-shadow: none; text-shadow: none; "
                               "background-color: " + fill + "; color: " + tokens->colors.surface.css() +
                               "; } button:hover { background-color: " +
                               theme::Color::lerp(tokens->status.error, tokens->colors.text, 0.12).css() + "; }");
      // Added to this button's own context, so the rules reach no other button; the application
      // priority puts them above the theme.
      button.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    };
  }
  co_return co_await app::confirmInDialog(executor_, &anchor_, std::move(question.title),
                                          std::move(question.text), std::move(question.confirmLabel),
                                          std::move(style));
}

// Widget names: "choice-dialog", "choice-row-<index>" and "choice-cancel".
Task<std::optional<std::string>> GtkManagerDialogHost::choose(ManagerChoice choice) {
  auto dialog = std::make_unique<Gtk::Dialog>(choice.title, true);
  dialog->set_name("choice-dialog");
  if (Gtk::Window* window = parent()) dialog->set_transient_for(*window);
  dialog->set_resizable(false);
  dialog->set_default_size(choice.width, -1);
  // A window that cannot be resized follows its content's size, so this request is what holds the
  // width; -1 leaves the height to the rows.
  dialog->set_size_request(choice.width, -1);

  platform::Completion<std::optional<std::string>> answer(executor_);
  auto* rows = Gtk::manage(new Gtk::ListBox());
  rows->set_selection_mode(Gtk::SELECTION_NONE);
  rows->set_activate_on_single_click(true);
  rows->set_margin_top(8);
  rows->set_margin_bottom(8);
  for (std::size_t index = 0; index < choice.rows.size(); ++index) {
    const ManagerChoiceRow& row = choice.rows[index];
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    line->set_margin_start(16);
    line->set_margin_end(16);
    line->set_margin_top(8);
    line->set_margin_bottom(8);
    if (!row.iconName.empty()) {
      line->pack_start(*Gtk::manage(new Gtk::Image(row.iconName, Gtk::ICON_SIZE_MENU)), Gtk::PACK_SHRINK);
    }
    auto* label = Gtk::manage(new Gtk::Label(row.label));
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    auto* item = Gtk::manage(new Gtk::ListBoxRow());
    item->set_name("choice-row-" + std::to_string(index));
    item->add(*line);
    rows->append(*item);
  }
  dialog->get_content_area()->pack_start(*rows, Gtk::PACK_EXPAND_WIDGET);
  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("choice-cancel");
  dialog->set_default_response(Gtk::RESPONSE_CANCEL);

  std::optional<std::string> picked;
  // `picked` must be set before response(), whose handler runs at once and reads it. Rows are
  // appended in order and not sorted, so the row at index 2 answers with choice.rows[2].
  rows->signal_row_activated().connect([&picked, &choice, raw = dialog.get()](Gtk::ListBoxRow* row) {
    const int index = row->get_index();
    if (index >= 0 && static_cast<std::size_t>(index) < choice.rows.size()) {
      picked = choice.rows[static_cast<std::size_t>(index)].answer;
    }
    raw->response(Gtk::RESPONSE_OK);
  });
  // Cancel, Escape and the window manager's close all land here.
  dialog->signal_response().connect([answer, &picked, raw = dialog.get()](int response) mutable {
    raw->hide();
    answer.setValue(response == Gtk::RESPONSE_OK ? picked : std::nullopt);
  });
  // Declared after `dialog`, hence destroyed first: the anchor's signal is disconnected while the
  // dialog still exists.
  const UnmapGuard onUnmap = closeWhenUnmapped(*dialog);
  dialog->show_all();
  std::optional<std::string> chosen = co_await answer;
  co_return chosen;
}

Task<std::optional<std::filesystem::path>> GtkManagerDialogHost::openFile(platform::OpenFileRequest request) {
  co_return co_await files_.openFile(parent(), std::move(request));
}

Task<std::optional<std::filesystem::path>> GtkManagerDialogHost::saveFile(platform::SaveFileRequest request) {
  co_return co_await files_.saveFile(parent(), std::move(request));
}

}  // namespace corvadel::manager
