#include "app/memo/memo_window.h"

#include <utility>

#include "app/editor/note_editor_card.h"

namespace corvadel::memo {

MemoWindow::MemoWindow(platform::Engine& engine, app::MemoWindowParameters parameters) : engine_(engine) {
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.set_size_request(32, 32);
  loadingPage_.pack_start(spinner_, Gtk::PACK_EXPAND_WIDGET);

  errorLabel_.set_line_wrap(true);
  errorLabel_.set_justify(Gtk::JUSTIFY_CENTER);
  errorLabel_.set_max_width_chars(40);
  retry_.get_style_context()->add_class("suggested-action");
  retry_.set_halign(Gtk::ALIGN_CENTER);
  errorPage_.set_valign(Gtk::ALIGN_CENTER);
  errorPage_.set_halign(Gtk::ALIGN_CENTER);
  errorPage_.set_border_width(16);
  errorPage_.pack_start(errorLabel_, Gtk::PACK_SHRINK);
  errorPage_.pack_start(retry_, Gtk::PACK_SHRINK);

  editorPage_.set_halign(Gtk::ALIGN_FILL);
  editorPage_.set_valign(Gtk::ALIGN_FILL);

  // Sized by the page shown: a homogeneous stack measures every page in
  // each size request, the two hidden ones included.
  pages_.set_homogeneous(false);
  pages_.add(loadingPage_, "loading");
  pages_.add(errorPage_, "error");
  pages_.add(editorPage_, "editor");
  add(pages_);
  notice_.set_halign(Gtk::ALIGN_CENTER);
  notice_.set_valign(Gtk::ALIGN_END);
  add_overlay(notice_);
  show_all();

  state_ = std::make_unique<MemoWindowState>(engine_, std::move(parameters));
  state_->changed().connect([this] { refresh(); });
  state_->notice().connect([this](std::string message) { notice_.show(std::move(message)); });
  retry_.signal_clicked().connect([this] { state_->retry(); });
  refresh();
}

MemoWindow::~MemoWindow() {
  shown_.disconnect();
  closeEditor();
  state_.reset();
}

void MemoWindow::refresh() {
  keepGrowthBase();
  if (state_->loading()) {
    closeEditor();
    spinner_.start();
    pages_.set_visible_child("loading");
    return;
  }
  spinner_.stop();
  if (const auto& error = state_->errorText()) {
    closeEditor();
    errorLabel_.set_text(*error);
    pages_.set_visible_child("error");
    return;
  }
  if (!editor_) {
    if (!engine_.window().get_visible()) {
      waitForShow();
      pages_.set_visible_child("loading");
      return;
    }
    openEditor();
  } else {
    const MemoWindowState& state = *state_;
    editor_->updateParams([&state](app::NoteEditorParams& params) { state.applyTo(params); });
  }
  pages_.set_visible_child("editor");
}

void MemoWindow::keepGrowthBase() {
  // While a popover has grown the window, the card keeps its size at the
  // top-left and the rest of the window shows nothing.
  const auto& base = state_->growthBase();
  pages_.set_halign(base ? Gtk::ALIGN_START : Gtk::ALIGN_FILL);
  pages_.set_valign(base ? Gtk::ALIGN_START : Gtk::ALIGN_FILL);
  if (base) {
    pages_.set_size_request(static_cast<int>(base->width), static_cast<int>(base->height));
  } else {
    pages_.set_size_request(-1, -1);
  }
}

// A note read before its window shows gets its editor as the window is
// shown: the window manager maps the window while the editor is built, and
// the first frame after the map already holds it.
void MemoWindow::waitForShow() {
  if (shown_.connected()) return;
  shown_ = engine_.window().signal_show().connect(
      [this] {
        shown_.disconnect();
        gdk_display_flush(gdk_display_get_default());
        refresh();
      },
      /*after=*/true);
}

void MemoWindow::openEditor() {
  editor_ = std::make_unique<app::NoteEditorState>(engine_.executor(), state_->editorParams());
  form_ = std::make_unique<app::NoteEditorCard>(*editor_);
  editorPage_.pack_start(*form_, Gtk::PACK_EXPAND_WIDGET);
  form_->show();
}

void MemoWindow::closeEditor() {
  if (form_) editorPage_.remove(*form_);
  form_.reset();
  editor_.reset();
}

}  // namespace corvadel::memo
