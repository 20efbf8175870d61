#include "app/memo/memo_window.h"

#include <utility>

namespace corvadel::memo {

namespace {

// The editor's fields on the note's paper, until the card form hosts them.
class PlainMemoForm : public Gtk::Box {
 public:
  explicit PlainMemoForm(app::NoteEditorState& editor) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), editor_(editor) {
    set_border_width(12);
    pack_start(editor_.titleField(), Gtk::PACK_SHRINK);
    scroll_.add(editor_.bodyView());
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
    css_ = Gtk::CssProvider::create();
    get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    get_style_context()->add_class("memo-paper");
    changed_ = editor_.changed().connect([this] { refresh(); });
    refresh();
    show_all();
  }
  ~PlainMemoForm() override {
    changed_.disconnect();
    remove(editor_.titleField());
    scroll_.remove();
  }

 private:
  void refresh() {
    const theme::MemoTokens& tokens = theme::memoTokensSoftLight();
    const theme::NoteSwatch& swatch = tokens.swatch(editor_.params().paperColor);
    css_->load_from_data(".memo-paper { background-color: " + swatch.paper.css() + "; }");
  }

  app::NoteEditorState& editor_;
  Gtk::ScrolledWindow scroll_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  sigc::connection changed_;
};

}  // namespace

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
  closeEditor();
  state_.reset();
}

void MemoWindow::refresh() {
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
    openEditor();
  } else {
    const MemoWindowState& state = *state_;
    editor_->updateParams([&state](app::NoteEditorParams& params) { state.applyTo(params); });
  }
  pages_.set_visible_child("editor");
}

void MemoWindow::openEditor() {
  editor_ = std::make_unique<app::NoteEditorState>(engine_.executor(), state_->editorParams());
  form_ = std::make_unique<PlainMemoForm>(*editor_);
  editorPage_.pack_start(*form_, Gtk::PACK_EXPAND_WIDGET);
  form_->show();
}

void MemoWindow::closeEditor() {
  if (form_) editorPage_.remove(*form_);
  form_.reset();
  editor_.reset();
}

}  // namespace corvadel::memo
