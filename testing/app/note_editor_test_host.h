// A host for editor tests: a temporary data directory with a real note store
// and recovery journal, the GLib main context as the window's executor, and
// recording callbacks. Helpers type into the body the way the field reports
// a user's edit and pump the loop until a condition holds.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/note_editor.h"
#include "app/editor/pending_draft_journal.h"
#include "core/document/local_note.h"
#include "core/store/local_repository.h"
#include "core/store/local_worker.h"
#include "core/support/utf16.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app::testing {

class NoteEditorTestHost {
 public:
  NoteEditorTestHost() : executor(g_main_context_default()), journal(folder.path()) {
    corvadel::testing::ensureGtk();
  }
  // An editor's first loads (its files, its tasks) may still run on store
  // threads that post back to this executor, which must outlive them.
  ~NoteEditorTestHost() {
    LocalNoteWorker::waitForRunningOperations(std::chrono::seconds(20));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  NoteEditorTestHost(const NoteEditorTestHost&) = delete;
  NoteEditorTestHost& operator=(const NoteEditorTestHost&) = delete;

  std::filesystem::path storePath() const { return folder.path() / "notes.db"; }
  LocalNoteWorker worker() { return LocalNoteWorker(storePath(), executor); }

  // Parameters of a page host on this store; `journaled` false gives none.
  NoteEditorParams params(bool journaled = true) {
    NoteEditorParams p(worker());
    p.journal = journaled ? &journal : nullptr;
    p.onSaved = [this](LocalNote note) -> Task<void> {
      saved.push_back(note);
      co_return;
    };
    p.onWelcomeEvent = [this](onboarding::WelcomeEvent event) { welcomeEvents.push_back(event); };
    p.handle = &handle;
    return p;
  }

  std::unique_ptr<NoteEditorState> open(NoteEditorParams p) {
    return std::make_unique<NoteEditorState>(executor, std::move(p));
  }

  // Stores `note` as revision 1 and answers the stored note.
  LocalNote store(const LocalNote& note) { return runGlibUntilComplete(worker().save(note)); }
  std::optional<LocalNote> stored(const std::string& id) { return runGlibUntilComplete(worker().load(id)); }
  bool draftFileExists(const std::string& id) const { return std::filesystem::exists(journal.fileFor(id)); }

  // What the field reports when the user types `text` at the caret.
  static void type(NoteEditorState& editor, const std::string& text) {
    EditableValue value = editor.body().value();
    std::u16string units = corvadel::text::toUtf16(text);
    auto at = static_cast<std::size_t>(value.selection.end());
    value.text.replace(static_cast<std::size_t>(value.selection.start()), at - value.selection.start(), units);
    auto caret = value.selection.start() + static_cast<std::ptrdiff_t>(units.size());
    editor.body().setValue({value.text, TextSelection::collapsed(caret)});
  }
  static void typeEach(NoteEditorState& editor, const std::string& text) {
    for (char c : text) type(editor, std::string(1, c));
  }

  static bool pumpUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return corvadel::testing::pumpUntil(condition, limit);
  }

  corvadel::testing::TempDir folder;
  platform::GlibExecutor executor;
  PendingDraftJournal journal;
  NoteEditorHandle handle;
  std::vector<LocalNote> saved;
  std::vector<onboarding::WelcomeEvent> welcomeEvents;
};

}  // namespace corvadel::app::testing
