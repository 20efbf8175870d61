// Printing the open memo: save first, then hand the saved note's PDF to the
// print service for the page format the user picks.
#include "app/editor/note_editor.h"
#include "app/manager/note_export_pdf.h"
#include "core/support/errors.h"

namespace corvadel::app {

Task<void> NoteEditorState::printCurrentMemo() {
  LivenessToken alive = liveness_.token();
  bool saved = co_await flush();
  if (!alive.alive() || !saved || !savedNote_ || !params_.printService) co_return;
  LocalNote note = *savedNote_;
  std::string jobTitle = note.title().empty() ? "Untitled note" : note.title();
  Executor* executor = &executor_;
  platform::PrintService::Document document = [executor, note](platform::PrintPageFormat format) {
    return printableNote(*executor, note, format);
  };
  auto* parent = dynamic_cast<Gtk::Window*>(bodyView_.get_toplevel());
  platform::PrintService* service = params_.printService;
  std::optional<std::string> failure;
  try {
    co_await service->print(parent && parent->get_is_toplevel() ? parent : nullptr, std::move(jobTitle),
                            std::move(document));
  } catch (const std::exception& e) {
    failure = printedText(e);
  }
  if (failure && alive.alive()) setStatusMessage("Memo could not print: " + *failure);
}

void NoteEditorState::printNow() { spawn(executor_, printCurrentMemo(), liveness_.token()); }

}  // namespace corvadel::app
