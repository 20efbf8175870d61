/*
 * Turns a native file chooser's response signal into the result of a coroutine. Opening and saving
 * both build their dialog with chooser(), set what differs between them, and then wait in
 * answerOf(), which connects to the response before it shows the dialog. A cancelled dialog ends
 * as an empty optional, not as an exception.
 */
#include "platform/file_dialogs.h"

#include "platform/completion.h"

namespace corvadel::platform {
namespace {

Glib::RefPtr<Gtk::FileChooserNative> chooser(Gtk::Window* parent, const std::string& title,
                                             Gtk::FileChooserAction action,
                                             const std::vector<FileTypeGroup>& types) {
  auto dialog = parent ? Gtk::FileChooserNative::create(title, *parent, action)
                       : Gtk::FileChooserNative::create(title, action);
  dialog->set_modal(true);
  // With no groups the dialog gets no filter and lists every file. The extension "db" becomes the
  // pattern "*.db".
  for (const FileTypeGroup& group : types) {
    auto filter = Gtk::FileFilter::create();
    filter->set_name(group.label);
    for (const std::string& extension : group.extensions) filter->add_pattern("*." + extension);
    dialog->add_filter(filter);
  }
  return dialog;
}

// Shows `dialog` and waits for its answer; the dialog is hidden when the
// answer arrives and also when the waiting frame is destroyed unanswered.
Task<std::optional<std::filesystem::path>> answerOf(Executor& executor,
                                                    Glib::RefPtr<Gtk::FileChooserNative> dialog) {
  Completion<std::optional<std::filesystem::path>> answer(executor);
  // The handler keeps a plain pointer because a RefPtr held by the dialog's own signal would be a
  // reference cycle and keep the dialog alive.
  Gtk::FileChooserNative* raw = dialog.get();
  sigc::connection responded = dialog->signal_response().connect([answer, raw](int response) mutable {
    std::optional<std::filesystem::path> chosen;
    // Any response other than accept leaves `chosen` empty, and so does an accepted item without a
    // local file name.
    if (response == Gtk::RESPONSE_ACCEPT) {
      const std::string file = raw->get_filename();
      if (!file.empty()) chosen = std::filesystem::path(file);
    }
    raw->hide();
    answer.setValue(std::move(chosen));
  });
  struct Close {
    Glib::RefPtr<Gtk::FileChooserNative> dialog;
    sigc::connection responded;
    ~Close() {
      // Disconnecting comes first, so that hiding an unanswered dialog cannot call the handler any
      // more.
      responded.disconnect();
      if (dialog->get_visible()) dialog->hide();
    }
  } close{dialog, responded};
  dialog->show();
  std::optional<std::filesystem::path> chosen = co_await answer;
  co_return chosen;
}

}  // namespace

Task<std::optional<std::filesystem::path>> GtkFileDialogs::openFile(Gtk::Window* parent,
                                                                    OpenFileRequest request) {
  auto dialog = chooser(parent, request.title, Gtk::FILE_CHOOSER_ACTION_OPEN, request.types);
  dialog->set_select_multiple(false);
  co_return co_await answerOf(executor_, dialog);
}

Task<std::optional<std::filesystem::path>> GtkFileDialogs::saveFile(Gtk::Window* parent,
                                                                    SaveFileRequest request) {
  auto dialog = chooser(parent, request.title, Gtk::FILE_CHOOSER_ACTION_SAVE, request.types);
  dialog->set_do_overwrite_confirmation(request.confirmOverwrite);
  if (!request.suggestedName.empty()) dialog->set_current_name(request.suggestedName);
  co_return co_await answerOf(executor_, dialog);
}

}  // namespace corvadel::platform
