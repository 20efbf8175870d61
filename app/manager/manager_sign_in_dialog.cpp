// The "Sign in to sync" dialog of the Manager's dialog host.
#include <memory>

#include "app/manager/manager_dialog_host.h"
#include "core/support/utf16.h"
#include "platform/completion.h"

namespace corvadel::manager {
namespace {

// A minimum width in pixels; the height is left at -1 and follows the content.
constexpr int kSignInWidth = 400;

// Enter in a field triggers the dialog's default response, which works because the caller makes
// RESPONSE_OK the default. The widgets are managed, so the box owns them and the returned pointer
// is valid no longer than the box's contents.
Gtk::Entry* addField(Gtk::Box& fields, const std::string& title, const std::string& name) {
  auto* label = Gtk::manage(new Gtk::Label(title));
  label->set_xalign(0);
  auto* entry = Gtk::manage(new Gtk::Entry());
  entry->set_name(name);
  entry->set_activates_default(true);
  label->set_mnemonic_widget(*entry);
  fields.pack_start(*label, Gtk::PACK_SHRINK);
  fields.pack_start(*entry, Gtk::PACK_SHRINK);
  return entry;
}

}  // namespace

// A host without this dialog answers as if the user had cancelled, so _signIn() returns without
// changing anything.
Task<std::optional<ManagerSignInAnswer>> ManagerDialogHost::signInToSync(ManagerSignInForm) { co_return std::nullopt; }

// The coroutine frame owns the dialog, which keeps the raw widget pointers in the response handler
// valid until the answer has arrived.
Task<std::optional<ManagerSignInAnswer>> GtkManagerDialogHost::signInToSync(ManagerSignInForm form) {
  auto dialog = std::make_unique<Gtk::Dialog>("Sign in to sync", true);
  dialog->set_name("sign-in-dialog");
  if (Gtk::Window* window = parent()) dialog->set_transient_for(*window);
  dialog->set_resizable(false);

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  // The content never scrolls sideways. With the natural height propagated, the vertical scrollbar
  // is needed only when the dialog can't get its full height.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_size_request(kSignInWidth, -1);
  auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  fields->set_margin_start(16);
  fields->set_margin_end(16);
  fields->set_margin_top(12);
  fields->set_margin_bottom(12);
  auto* intro = Gtk::manage(new Gtk::Label("Local notes stay available without a connection."));
  intro->set_xalign(0);
  intro->set_line_wrap(true);
  intro->set_margin_bottom(6);
  fields->pack_start(*intro, Gtk::PACK_SHRINK);
  Gtk::Entry* server = addField(*fields, "Server URL", "sync-server");
  server->set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  server->set_text(form.server);
  Gtk::Entry* username = addField(*fields, "Username", "sync-username");
  Gtk::Entry* password = addField(*fields, "Password", "sync-password");
  password->set_visibility(false);
  password->set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  password->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  scroller->add(*fields);
  dialog->get_content_area()->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("sign-in-cancel");
  dialog->add_button("Sign in", Gtk::RESPONSE_OK)->set_name("sign-in-submit");
  dialog->set_default_response(Gtk::RESPONSE_OK);

  platform::Completion<std::optional<ManagerSignInAnswer>> answer(executor_);
  // Cancel, Escape and the window manager's close all land here.
  dialog->signal_response().connect([answer, server, username, password, raw = dialog.get()](int response) mutable {
    // Stays empty for any response but OK, which the caller reads as a cancel.
    std::optional<ManagerSignInAnswer> given;
    if (response == Gtk::RESPONSE_OK) {
      // Only the server address is trimmed. Username and password are passed on exactly as typed,
      // since a space may belong to them.
      given = ManagerSignInAnswer{text::trim(server->get_text().raw()), username->get_text().raw(),
                                  password->get_text().raw()};
    }
    // The password leaves the widget with the answer only.
    password->set_text("");
    raw->hide();
    answer.setValue(std::move(given));
  });
  // Has to be a named local: a discarded temporary would be destroyed at once instead of lasting
  // through the wait below.
  const UnmapGuard onUnmap = closeWhenUnmapped(*dialog);
  dialog->show_all();
  // Focus goes to the username, as the server field is already filled in from the form.
  username->grab_focus();
  std::optional<ManagerSignInAnswer> given = co_await answer;
  co_return given;
}

}  // namespace corvadel::manager
