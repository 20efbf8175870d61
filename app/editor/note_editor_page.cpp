/*
 * Lays out the memo editor as a page around a NoteEditorState it does not own: the title entry and
 * the body text view belong to the state and are only placed here. The constructor builds the
 * widget tree once, connects the buttons to the state's actions, and connects the state's change
 * signal to refresh(). Control then runs in a circle: a click or drop calls the state, and when
 * the state signals a change, refresh() copies its values into labels, visibility and sensitivity.
 * The destructor hands the borrowed widgets back, so it needs the state still alive.
 */
#include "app/editor/note_editor_page.h"

#include <algorithm>

#include "app/editor/linked_tasks.h"
#include "app/memo/memo_card_parts.h"
#include "app/onboarding/welcome_document.h"

namespace corvadel::app {
namespace {

// Gives its child the full height and at most `max` of the width, centred.
class WidthLimit : public Gtk::Bin {
 public:
  // Without a GdkWindow of its own the widget is placed in its parent window's coordinates, which
  // is why on_size_allocate() starts the child's position from the allocation's x and y.
  explicit WidthLimit(int max) : Glib::ObjectBase("CorvadelEditorWidthLimit"), max_(max) { set_has_window(false); }

 protected:
  // The minimum is capped so that a wide child cannot force the page wider, and the natural width
  // is the limit whatever the child wants. With a limit of 760, a child minimum of 200 gives 200
  // and 760; a child minimum of 900 gives 760 and 760.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
    if (const Gtk::Widget* child = get_child()) child->get_preferred_width(minimum, natural);
    minimum = std::min(minimum, max_);
    natural = max_;
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
    if (const Gtk::Widget* child = get_child()) child->get_preferred_height(minimum, natural);
  }
  // Spare width is split evenly on both sides. An allocation 1000 wide at x 0 with a limit of 760
  // puts the child at x 120; one 500 wide gives the child all 500 at x 0.
  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    Gtk::Widget* child = get_child();
    if (!child || !child->get_visible()) return;
    int width = std::min(allocation.get_width(), max_);
    Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y(), width,
                          allocation.get_height());
    child->size_allocate(inner);
  }

 private:
  int max_;
};

// The image is managed, so the button that receives it becomes responsible for deleting it.
Gtk::Image& icon(const char* name) { return *Gtk::manage(new Gtk::Image(name, Gtk::ICON_SIZE_BUTTON)); }

}  // namespace

// The attachment area is given the member tokens_, since the parameter of similar name has been
// moved from by then. This relies on tokens_ being declared before attachmentArea_ in the class.
NoteEditorPage::NoteEditorPage(NoteEditorState& state, theme::MemoTokens tokens, std::function<void()> onReviewDraft)
    : state_(state), tokens_(std::move(tokens)), onReviewDraft_(std::move(onReviewDraft)), attachFile_(state),
      attachmentArea_(state, tokens_),
      drop_(
          *this, [this](bool hover) { state_.setDropHover(hover); },
          [this](platform::FileDropTarget::Items items) { state_.handleFileDropNow(std::move(items)); }) {
  set_name("note-editor-page");
  // A Gtk::TextView is a drag destination in its own right, so the body has to be named here in
  // addition to the page.
  drop_.alsoTakeFrom(state_.bodyView());
  css_ = Gtk::CssProvider::create();
  css_->load_from_data("#editor-message { color: " + tokens_.status.error.css() +
                       "; }" + attachmentDropCueCss(tokens_) +
                       "#editor-save-status { font-size: smaller; }");

  back_.set_name("editor-back");
  back_.set_image(icon("go-previous-symbolic"));
  back_.set_tooltip_text("Back");
  back_.set_relief(Gtk::RELIEF_NONE);
  back_.get_accessible()->set_name("Back");
  heading_.set_name("editor-heading");
  heading_.set_xalign(0);
  heading_.get_style_context()->add_class("title");
  saveStatus_.set_name("editor-save-status");
  saveStatus_.set_xalign(0);
  saveStatus_.set_single_line_mode(true);
  saveStatus_.set_ellipsize(Pango::ELLIPSIZE_END);
  headingColumn_.pack_start(heading_, Gtk::PACK_SHRINK);
  headingColumn_.pack_start(saveStatus_, Gtk::PACK_SHRINK);
  save_.set_name("save-note");
  save_.set_image(icon("document-save-symbolic"));
  save_.set_tooltip_text("Save note");
  save_.get_accessible()->set_name("Save note");
  deleteSlot_.set_name("editor-delete-slot");
  formatSlot_.set_name("editor-format-slot");
  appBar_.set_name("editor-app-bar");
  appBar_.set_border_width(6);
  appBar_.pack_start(back_, Gtk::PACK_SHRINK);
  appBar_.pack_start(headingColumn_, Gtk::PACK_EXPAND_WIDGET);
  appBar_.pack_start(deleteSlot_, Gtk::PACK_SHRINK);
  auto* deleteWelcome = Gtk::manage(new Gtk::Button("Delete"));
  deleteWelcome->set_name("delete-welcome-memo");
  // Keeps a show_all() by the host from revealing the button; refresh() alone decides when it is
  // visible.
  deleteWelcome->set_no_show_all(true);
  deleteWelcome->signal_clicked().connect([this] { spawn(state_.executor(), state_._deleteWelcome()); });
  deleteSlot_.pack_start(*deleteWelcome, Gtk::PACK_SHRINK);
  appBar_.pack_start(formatSlot_, Gtk::PACK_SHRINK);
  appBar_.pack_start(save_, Gtk::PACK_SHRINK);

  titleLabel_.set_text("Title");
  titleLabel_.set_xalign(0);
  noteLabel_.set_text("Note");
  noteLabel_.set_xalign(0);
  // Both fields come from the state and outlast this page. Unlike the managed widgets they must be
  // taken out of their containers again, which the destructor does.
  Gtk::Entry& title = state_.titleField();
  title.set_name("editor-title");
  title.set_placeholder_text("Title");
  Gtk::TextView& view = state_.bodyView();
  view.set_name("editor-body");
  view.set_left_margin(8);
  view.set_right_margin(8);
  view.set_top_margin(8);
  view.set_bottom_margin(8);
  bodyScroll_.set_shadow_type(Gtk::SHADOW_IN);
  bodyScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  bodyScroll_.add(view);
  bodyScroll_.set_vexpand(true);
  attachmentSlot_.set_name("editor-attachment-slot");
  taskSlot_.set_name("editor-task-slot");
  attachmentColumn_.pack_start(attachFile_, Gtk::PACK_SHRINK);
  attachmentColumn_.pack_start(attachmentArea_, Gtk::PACK_SHRINK);
  attachmentSlot_.pack_start(attachmentColumn_, Gtk::PACK_EXPAND_WIDGET);
  taskSlot_.pack_start(*Gtk::manage(new LinkedTaskArea(state_)), Gtk::PACK_EXPAND_WIDGET);
  message_.set_name("editor-message");
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  conflictText_.set_text("A newer saved version exists. Review it to merge, replace, keep both or discard.");
  conflictText_.set_xalign(0);
  conflictText_.set_line_wrap(true);
  review_.set_label("Review recovered draft");
  review_.set_name("review-recovered-draft");
  review_.set_halign(Gtk::ALIGN_START);
  review_.get_style_context()->add_class("suggested-action");
  conflict_.pack_start(conflictText_, Gtk::PACK_SHRINK);
  conflict_.pack_start(review_, Gtk::PACK_SHRINK);

  body_.set_border_width(16);
  body_.pack_start(titleLabel_, Gtk::PACK_SHRINK);
  body_.pack_start(title, Gtk::PACK_SHRINK);
  body_.pack_start(noteLabel_, Gtk::PACK_SHRINK);
  body_.pack_start(bodyScroll_, Gtk::PACK_EXPAND_WIDGET);
  body_.pack_start(attachmentSlot_, Gtk::PACK_SHRINK);
  body_.pack_start(taskSlot_, Gtk::PACK_SHRINK);
  body_.pack_start(message_, Gtk::PACK_SHRINK);
  body_.pack_start(conflict_, Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new WidthLimit(kMaxBodyWidth));
  column->set_name("editor-body-column");
  column->add(body_);
  column->set_vexpand(true);
  column_ = column;

  page_.pack_start(appBar_, Gtk::PACK_SHRINK);
  page_.pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);
  page_.pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  add(page_);

  dropCue_.set_name("attachment-drop-cue");
  dropCue_.set_text("Drop files to attach");
  // These three appear only when refresh() finds a reason for them, so a show_all() on the page
  // must pass them by.
  for (Gtk::Widget* hidden : std::initializer_list<Gtk::Widget*>{&dropCue_, &message_, &conflict_}) {
    hidden->set_no_show_all(true);
  }
  // show_all() does not descend into a widget marked no-show-all, so the contents of conflict_ are
  // shown by hand. Toggling the box is then enough to show or hide them together.
  conflictText_.show();
  review_.show();
  add_overlay(dropCue_);
  // Lets pointer events through to the widgets beneath while the cue lies over them.
  set_overlay_pass_through(dropCue_, true);

  // A provider added to a style context styles that one widget and not its children, so each
  // widget named in the CSS needs it separately.
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{this, &message_, &dropCue_, &saveStatus_}) {
    widget->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  connections_.push_back(back_.signal_clicked().connect([this] { state_.leaveNow(); }));
  connections_.push_back(save_.signal_clicked().connect([this] { state_.saveNow(); }));
  // A review callback from the host replaces the state's own review; the two do not both run.
  connections_.push_back(review_.signal_clicked().connect([this] {
    if (onReviewDraft_) onReviewDraft_();
    else state_.reviewRecoveredDraftNow();
  }));
  connections_.push_back(state_.changed().connect([this] { refresh(); }));
  // Fills the widgets from the current state, since the change signal reports only later changes.
  refresh();
}

// The signal is disconnected first, or a later change of the state would call refresh() on a page
// that is gone. The body view and title field are then unparented, so that destroying the
// containers leaves them usable by the state.
NoteEditorPage::~NoteEditorPage() {
  for (auto& connection : connections_) connection.disconnect();
  bodyScroll_.remove();
  body_.remove(state_.titleField());
}

void NoteEditorPage::updateDropTarget() {
  bool wanted = !state_.draftConflict();
  // refresh() calls this on each change, so the drop target and the accessible name are touched
  // only when the answer differs from the current one.
  if (wanted == drop_.enabled()) return;
  drop_.setEnabled(wanted);
  get_accessible()->set_name(wanted ? "Drop files to attach to this memo" : "");
}

void NoteEditorPage::refresh() {
  // Every key rebuilds: an unchanged label is left alone, or each key would
  // lay the page out again.
  memo::setLabelText(heading_, state_.savedNote() ? "Edit memo" : "New memo");
  memo::setLabelText(saveStatus_, state_.saveStatus());
  // Save needs unsaved changes, no save already running and no unresolved draft conflict, because
  // a conflict has to go through the review instead.
  save_.set_sensitive(state_.dirty() && !state_.saving() && !state_.draftConflict());
  formatSlot_.set_sensitive(!state_.draftConflict());
  const bool welcomeDone = onboarding::welcomeCompleted(state_.draftDocument());
  // Applies to whatever sits in the slot, so a button added there by a host also follows the
  // completion of the welcome memo.
  for (Gtk::Widget* button : deleteSlot_.get_children()) button->set_visible(welcomeDone);
  const auto& message = state_.statusMessage();
  memo::setLabelText(message_, message.value_or(""));
  message_.set_visible(message.has_value());
  conflict_.set_visible(state_.draftConflict());
  review_.set_sensitive(!state_.saving());
  // A conflict hides the cue even if the hover flag is still set, matching the drop target, which
  // is switched off below.
  dropCue_.set_visible(state_.dropHover() && !state_.draftConflict());
  updateDropTarget();
}

}  // namespace corvadel::app
