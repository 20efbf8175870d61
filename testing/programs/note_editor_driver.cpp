// One note's editor in a real window on a real store, for the tests that kill
// it at random moments: at start it loads the note, scans the recovery
// drafts as a memo window does and opens the page form with the note and
// its draft, the body focused with the caret at the end. Once it is ready for
// keys it writes the file named by its third argument.
//
//   corvadel_test_note_editor_driver DATA_DIR NOTE_ID READY_FILE
//
// A draft left from a save that was cut off after it was stored (its base
// revision is then the older one) is taken as the draft of the stored
// revision, as keeping the draft in its review would, so that the editor can
// be typed into again.
#include <gtkmm.h>

#include <fstream>

#include "app/editor/note_editor.h"
#include "app/editor/note_editor_page.h"
#include "app/editor/pending_draft_journal.h"
#include "core/store/local_worker.h"
#include "platform/glib_executor.h"

using namespace corvadel;

namespace {

struct Driver {
  Driver(std::filesystem::path data, std::string id, std::string ready)
      : data_(std::move(data)), id_(std::move(id)), ready_(std::move(ready)), journal_(data_),
        worker_(data_ / "notes.db", executor_) {}

  Task<void> start() {
    std::optional<LocalNote> note = co_await worker_.load(id_);
    std::vector<LocalNote> saved;
    if (note) saved.push_back(*note);
    std::optional<app::PendingDraftScan> scan = app::scanPending(&journal_, saved);
    app::NoteEditorParams params(worker_);
    params.note = note;
    params.noteId = id_;
    params.journal = &journal_;
    for (const auto& draft : scan->drafts) {
      if (draft.id() != id_) continue;
      params.draft.emplace(draft.id(), note ? note->revision() : 0, draft.title(), draft.document());
    }
    editor_ = std::make_unique<app::NoteEditorState>(executor_, std::move(params));
    page_ = std::make_unique<app::NoteEditorPage>(*editor_);
    window_.set_default_size(700, 500);
    window_.add(*page_);
    window_.show_all();
    window_.present();
    auto& body = editor_->body();
    body.setValue({body.text(), app::TextSelection::collapsed(static_cast<std::ptrdiff_t>(body.text().size()))});
    editor_->bodyView().grab_focus();
    Glib::signal_timeout().connect(
        [this] {
          if (!window_.has_toplevel_focus() || !editor_->bodyView().has_focus()) return true;
          std::ofstream(ready_) << "ready";
          return false;
        },
        20);
  }

  std::filesystem::path data_;
  std::string id_;
  std::string ready_;
  platform::GlibExecutor executor_{g_main_context_default()};
  app::PendingDraftJournal journal_;
  LocalNoteWorker worker_;
  Gtk::Window window_;
  std::unique_ptr<app::NoteEditorState> editor_;
  std::unique_ptr<app::NoteEditorPage> page_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  Gtk::Main kit(argc, argv);
  Driver driver(argv[1], argv[2], argv[3]);
  spawn(driver.executor_, driver.start());
  Gtk::Main::run();
  return 0;
}
