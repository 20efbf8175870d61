// The root page of a memo window: a loading page with a centred progress
// indicator, an error page (the text, a 12-pixel gap and a filled "Retry"),
// or the note's editor in its card form, anchored at the top-left corner and
// filling the window (keeping its size from before while a popover has grown
// the window); transient notices show over all three. Everything it
// shows comes from its MemoWindowState.
//
// Threading: GTK main thread only. Ownership: placed into the root's page by
// the entry point and kept in the window's engine.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "app/editor/note_editor.h"
#include "app/editor/transient_notice.h"
#include "app/memo/memo_card_parts.h"
#include "app/memo/memo_window_state.h"
#include "app/shell/corvadel_app.h"
#include "platform/engine.h"

namespace corvadel::memo {

class MemoWindow : public Gtk::Overlay {
 public:
  MemoWindow(platform::Engine& engine, app::MemoWindowParameters parameters);
  MemoWindow(const MemoWindow&) = delete;
  MemoWindow& operator=(const MemoWindow&) = delete;
  ~MemoWindow() override;

  MemoWindowState& state() noexcept { return *state_; }
  // The open editor, or nullptr while loading, on the error page or before
  // the window first shows.
  app::NoteEditorState* editor() noexcept { return editor_.get(); }
  Gtk::Widget* editorForm() noexcept { return form_.get(); }
  Gtk::Label& errorLabel() noexcept { return errorLabel_; }
  Gtk::Button& retryButton() noexcept { return retry_; }
  IconSpinner& spinner() noexcept { return spinner_; }
  app::TransientNotice& transientNotice() noexcept { return notice_; }
  // "loading", "error" or "editor".
  Glib::ustring visiblePage() const { return pages_.get_visible_child_name(); }

 private:
  void refresh();
  void keepGrowthBase();
  void waitForShow();
  void openEditor();
  void closeEditor();

  platform::Engine& engine_;
  Gtk::Stack pages_;
  Gtk::Box loadingPage_{Gtk::ORIENTATION_VERTICAL};
  IconSpinner spinner_;
  Gtk::Box errorPage_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label errorLabel_;
  Gtk::Button retry_{"Retry"};
  Gtk::Box editorPage_{Gtk::ORIENTATION_VERTICAL};
  app::TransientNotice notice_;
  // The state outlives the editor, whose callbacks reach it.
  std::unique_ptr<MemoWindowState> state_;
  std::unique_ptr<app::NoteEditorState> editor_;
  std::unique_ptr<Gtk::Widget> form_;
  sigc::connection shown_;
};

}  // namespace corvadel::memo
