/*
 * Turns the attachment part of a NoteEditorState into GTK widgets, and clicks on them back into
 * calls on that state. Control runs in a circle: a click starts one of the state's Now methods,
 * changed() fires, and refresh() reads the state again. refresh() compares a generation number to
 * decide whether rebuildFiles() must remake the previews and chips; the Remove items, the Undo row
 * and the message are brought up to date on each pass. Click handlers look their file up by id, so
 * a widget whose file has gone does nothing.
 */
#include "app/editor/note_editor_attachment_area.h"

#include <algorithm>

namespace corvadel::app {
namespace {

constexpr const char* kClipIcon = "mail-attachment-symbolic";

// The menu owns the managed item once it is appended, so the returned pointer is good only as long
// as that menu lives. Entry keeps both together for this reason.
Gtk::MenuItem* menuItem(Gtk::Menu& menu, const std::string& label, const std::string& name,
                        std::function<void()> activated) {
  auto* item = Gtk::manage(new Gtk::MenuItem(label));
  item->set_name(name);
  item->signal_activate().connect(std::move(activated));
  menu.append(*item);
  return item;
}

// Runs `action` on the file of that id as the state holds it now; the view
// keeps ids only, never a copy of the bytes.
std::function<void()> onFile(NoteEditorState& state, std::string id,
                             void (NoteEditorState::*action)(const NoteAttachment&)) {
  // The id is captured by value because the widget may be clicked long after the NoteAttachment it
  // was built from has been replaced. The state is held by reference and must outlive the widget.
  return [&state, id = std::move(id), action] {
    for (const NoteAttachment& file : state.attachments()) {
      if (file.attachmentId == id) {
        (state.*action)(file);
        // Leaving at once also keeps the loop off the list after the action has run, in case the
        // action changed it.
        return;
      }
    }
  };
}

}  // namespace

std::string attachmentDropCueCss(const theme::MemoTokens& tokens) {
  const theme::Color primary = tokens.brand.primary;
  return "#attachment-drop-cue { background-color: " +
         theme::Color{primary.red, primary.green, primary.blue, 0.08}.css() + "; border: 3px solid " + primary.css() +
         "; color: " + primary.css() + "; }";
}

NoteEditorAttachmentArea::NoteEditorAttachmentArea(NoteEditorState& state, theme::MemoTokens tokens)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), state_(state), tokens_(std::move(tokens)) {
  set_name("attachment-area");
  css_ = Gtk::CssProvider::create();
  // A provider added to one widget's style context styles that widget alone, not its children. The
  // message label and each chip therefore get css_ separately.
  css_->load_from_data("#attachment-message { color: " + tokens_.status.error.css() +
                       "; }"
                       ".attachment-chip { padding: 2px 10px; }");
  previews_.set_name("inline-image-previews");
  previews_.set_halign(Gtk::ALIGN_START);
  strip_.set_name("attachment-strip");
  strip_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  strip_.set_size_request(-1, kStripHeight);
  strip_.set_min_content_height(kStripHeight);
  strip_.set_propagate_natural_height(false);
  chips_.set_valign(Gtk::ALIGN_CENTER);
  strip_.add(chips_);
  removed_.set_name("attachment-removed");
  removed_.set_xalign(0);
  undo_.set_name("attachment-undo");
  undoRow_.pack_start(removed_, Gtk::PACK_SHRINK);
  undoRow_.pack_start(undo_, Gtk::PACK_SHRINK);
  message_.set_name("attachment-message");
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  message_.get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  pack_start(previews_, Gtk::PACK_SHRINK);
  pack_start(strip_, Gtk::PACK_SHRINK);
  pack_start(undoRow_, Gtk::PACK_SHRINK);
  pack_start(message_, Gtk::PACK_SHRINK);
  // Without this, a show_all() on a parent would reveal the parts that refresh() has hidden. It
  // also stops show_all() from reaching inside them, so the inner widgets are shown one by one
  // below.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&previews_, &strip_, &undoRow_, &message_}) {
    part->set_no_show_all(true);
  }
  chips_.show();
  removed_.show();
  undo_.show();

  connections_.push_back(undo_.signal_clicked().connect([this] { state_.undoAttachmentRemovalNow(); }));
  connections_.push_back(state_.changed().connect([this] { refresh(); }));
  // The first pass is made by hand, since changed() reports later changes and not the state as it
  // is now.
  refresh();
}

NoteEditorAttachmentArea::~NoteEditorAttachmentArea() {
  // The state outlives this view, so a connection left open would call refresh() on a destroyed
  // object.
  for (auto& connection : connections_) connection.disconnect();
}

void NoteEditorAttachmentArea::rebuildFiles() {
  for (Gtk::Widget* child : previews_.get_children()) previews_.remove(*child);
  // Removing a managed child destroys it, so these pointers are dropped straight away and
  // previews() cannot hand out dead ones.
  previewWidgets_.clear();
  for (Gtk::Widget* child : chips_.get_children()) chips_.remove(*child);
  // The menus go after the rows, so no menu button is left pointing at a menu that entries_ has
  // already freed.
  entries_.clear();

  const std::vector<NoteAttachment>& files = state_.attachments();
  for (const NoteAttachment& file : files) {
    // The limit counts previews made, not files looked at: with a PDF followed by three images,
    // the first two images are shown.
    if (previewWidgets_.size() >= static_cast<std::size_t>(kMaxPreviews)) break;
    if (!isPreviewableImage(file.data)) continue;
    std::function<void()> tap;
    // What can be previewed is decided from the bytes, what can be opened from the stored type. An
    // image with a type outside the open list is still shown, but with an empty tap handler.
    if (attachmentOpenExtension(file)) tap = onFile(state_, file.attachmentId, &NoteEditorState::openAttachmentNow);
    auto* preview =
        Gtk::manage(new InlineImagePreview(file.data, "Image " + file.filename, std::move(tap), state_.executor()));
    preview->set_name("image-preview-" + file.attachmentId);
    previews_.pack_start(*preview, Gtk::PACK_SHRINK);
    preview->show();
    previewWidgets_.push_back(preview);
  }

  for (const NoteAttachment& file : files) {
    const bool opens = attachmentOpenExtension(file).has_value();
    Entry entry;
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    row->get_style_context()->add_class("linked");
    auto* chip = Gtk::manage(new Gtk::Button());
    chip->set_name("attachment-" + file.attachmentId);
    chip->get_style_context()->add_class("attachment-chip");
    chip->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    content->pack_start(*Gtk::manage(new Gtk::Image(kClipIcon, Gtk::ICON_SIZE_BUTTON)), Gtk::PACK_SHRINK);
    auto* text = Gtk::manage(new Gtk::Label(file.filename + " · " + attachmentSizeLabel(file.sizeBytes)));
    text->set_name("attachment-label-" + file.attachmentId);
    // The strip scrolls sideways and gives each chip its minimum width: the
    // whole text up to a length, a long name shortened in the middle.
    text->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    // An ellipsized label would otherwise shrink to almost nothing. The length is counted in
    // characters, not bytes: "a.png · 12 B" asks for 12, while a text of 60 characters asks for 32
    // and is shortened.
    text->set_width_chars(std::min<int>(static_cast<int>(text->get_text().length()), 32));
    content->pack_start(*text, Gtk::PACK_SHRINK);
    chip->add(*content);
    chip->set_tooltip_text(opens ? "Open " + file.filename : "Save " + file.filename + " as");
    // A chip click does the best the type allows: it opens a known type and offers Save as for
    // others, matching the tooltip.
    chip->signal_clicked().connect(onFile(
        state_, file.attachmentId, opens ? &NoteEditorState::openAttachmentNow : &NoteEditorState::saveAttachmentAsNow));
    auto* actions = Gtk::manage(new Gtk::MenuButton());
    actions->set_name("attachment-actions-" + file.attachmentId);
    actions->set_tooltip_text("Actions for " + file.filename);
    actions->get_accessible()->set_name("Actions for " + file.filename);
    actions->set_image_from_icon_name("view-more-symbolic", Gtk::ICON_SIZE_BUTTON);
    entry.menu = std::make_unique<Gtk::Menu>();
    entry.open = menuItem(*entry.menu, "Open", "attachment-open-" + file.attachmentId,
                          onFile(state_, file.attachmentId, &NoteEditorState::openAttachmentNow));
    entry.open->set_sensitive(opens);
    entry.save = menuItem(*entry.menu, "Save as", "attachment-save-" + file.attachmentId,
                          onFile(state_, file.attachmentId, &NoteEditorState::saveAttachmentAsNow));
    entry.remove = menuItem(*entry.menu, "Remove", "attachment-remove-" + file.attachmentId,
                            onFile(state_, file.attachmentId, &NoteEditorState::removeAttachmentNow));
    // The menu is not a child of chips_, so the show_all() at the end does not reach its items.
    entry.menu->show_all();
    actions->set_popup(*entry.menu);
    row->pack_start(*chip, Gtk::PACK_SHRINK);
    row->pack_start(*actions, Gtk::PACK_SHRINK);
    chips_.pack_start(*row, Gtk::PACK_SHRINK);
    entry.chip = chip;
    // Moving the entry moves just the owning pointer; the menu stays where it is, and the button's
    // popup remains valid.
    entries_.push_back(std::move(entry));
  }
  chips_.show_all();
}

void NoteEditorAttachmentArea::refresh() {
  // built_ forces the first build, because a state still at generation 0 would equal the initial
  // shownGeneration_ and look already shown.
  if (!built_ || shownGeneration_ != state_.attachmentsGeneration()) {
    built_ = true;
    shownGeneration_ = state_.attachmentsGeneration();
    rebuildFiles();
  }
  previews_.set_visible(!previewWidgets_.empty());
  strip_.set_visible(!entries_.empty());
  // The busy flag and the draft conflict can change without a new generation, so they are applied
  // to the existing items here. The conflict is tested here, while removeAttachment() tests the
  // busy flag.
  const bool mayRemove = !state_.attachmentsBusy() && !state_.draftConflict();
  for (Entry& entry : entries_) entry.remove->set_sensitive(mayRemove);
  const auto& removed = state_.removedAttachment();
  undoRow_.set_visible(removed.has_value());
  if (removed) removed_.set_text(removed->attachment.filename + " removed");
  undo_.set_sensitive(!state_.attachmentsBusy());
  const auto& message = state_.attachmentMessage();
  message_.set_text(message.value_or(""));
  message_.set_visible(message.has_value());
}

AttachFileButton::AttachFileButton(NoteEditorState& state) : state_(state) {
  set_name("attach-file");
  set_label("Attach file");
  set_image_from_icon_name(kClipIcon, Gtk::ICON_SIZE_BUTTON);
  set_always_show_image(true);
  set_relief(Gtk::RELIEF_NONE);
  set_halign(Gtk::ALIGN_START);
  connections_.push_back(signal_clicked().connect([this] { state_.attachFileNow(); }));
  connections_.push_back(state_.changed().connect([this] { refresh(); }));
  refresh();
}

AttachFileButton::~AttachFileButton() {
  for (auto& connection : connections_) connection.disconnect();
}

// The same two flags make attachFile() return early, so a click that still gets through while one
// is set does nothing.
void AttachFileButton::refresh() { set_sensitive(!state_.draftConflict() && !state_.attachmentsBusy()); }

}  // namespace corvadel::app
