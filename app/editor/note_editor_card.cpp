/*
 * Hosts a memo's title entry and text view inside a memo card and keeps both in step with the
 * shared editor state. State changes, new sizes and theme changes lead to refresh(), which hands
 * the card fresh parameters, puts the title entry where the style wants it, restyles the fields
 * and adds the task and attachment areas when they have content. Keys, right clicks and file drops
 * go the other way, as calls on the state, whose changed signal leads back to refresh(). The entry
 * and the text view come from the state, so the destructor takes them out of the card's containers
 * before those go away.
 */
#include "app/editor/note_editor_card.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/editor/linked_tasks.h"
#include "app/editor/note_editor_card_model.h"
#include "app/memo/memo_card_layout.h"
#include "app/memo/memo_painting.h"
#include "app/theme/text_style_pango.h"
#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

platform::ResizeEdge windowEdge(memo::MemoResizeEdge edge) {
  switch (edge) {
    case memo::MemoResizeEdge::top: return platform::ResizeEdge::top;
    case memo::MemoResizeEdge::bottom: return platform::ResizeEdge::bottom;
    case memo::MemoResizeEdge::left: return platform::ResizeEdge::left;
    case memo::MemoResizeEdge::right: return platform::ResizeEdge::right;
    case memo::MemoResizeEdge::topLeft: return platform::ResizeEdge::topLeft;
    case memo::MemoResizeEdge::topRight: return platform::ResizeEdge::topRight;
    case memo::MemoResizeEdge::bottomLeft: return platform::ResizeEdge::bottomLeft;
    case memo::MemoResizeEdge::bottomRight: return platform::ResizeEdge::bottomRight;
  }
  // Reached only by a value outside the named cases, which then resizes from the bottom right
  // corner.
  return platform::ResizeEdge::bottomRight;
}

// Quoting keeps a family with spaces as one name: {"Noto Sans", "Cantarell"} gives "Noto Sans",
// "Cantarell" with both pairs of quotes. An empty list gives an empty string.
std::string cssFamilies(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "\"" : ", \"") + name + "\"";
  return out;
}

// Stream output drops trailing zeros, so 17.5 becomes 17.5px, where std::to_string would write
// 17.500000.
std::string cssPx(double v) {
  std::ostringstream out;
  out << v << "px";
  return out.str();
}

// Multiplies rather than replaces, so a colour that is already translucent keeps its share: alpha
// 0.5 scaled by 0.35 gives 0.175.
theme::Color withAlpha(theme::Color c, double alpha) {
  c.alpha *= alpha;
  return c;
}

}  // namespace

// refresh() does nothing until card_ is set and skips the drop target until drop_ is, so a call
// that arrives early is harmless. The call at the end brings everything up to date once all parts
// exist.
NoteEditorCard::NoteEditorCard(NoteEditorState& state, theme::MemoTokens tokens, double textScale)
    : Glib::ObjectBase("CorvadelNoteEditorCard"), state_(state), ownTokens_(std::move(tokens)),
      ownTextScale_(textScale) {
  set_name("note-editor-card");
  set_has_window(false);
  set_app_paintable(true);

  Gtk::Entry& title = state_.titleField();
  // The token- names given to the title, body and scroller are the selectors in the sheet that
  // styleFields() builds; change them in both places together.
  title.set_name("token-title");
  title.set_has_frame(false);
  Gtk::TextView& view = state_.bodyView();
  view.set_name("token-body");
  // Breaks inside a word when the word alone is wider than the line, which the body needs because
  // it cannot scroll sideways.
  view.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  state_.body().setHint("Note");
  bodyScroll_.set_name("token-body-scroll");
  bodyScroll_.set_shadow_type(Gtk::SHADOW_NONE);
  bodyScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The body never scrolls sideways. Hidden, that scrollbar is left out of
  // every restyle (each one rereads its style properties along the whole
  // widget path); left visible, it never shows but takes part in all of them.
  if (Gtk::Scrollbar* sideways = bodyScroll_.get_hscrollbar()) sideways->hide();
  bodyScroll_.add(view);
  bodyScroll_.set_vexpand(true);
  taskSlot_.set_name("token-task-slot");
  attachmentSlot_.set_name("token-attachment-slot");
  column_.set_name("token-body-column");
  column_.pack_start(bodyScroll_, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(taskSlot_, Gtk::PACK_SHRINK);
  column_.pack_start(attachmentSlot_, Gtk::PACK_SHRINK);
  // The title is not in the column yet, so placeTitleField() has to show it when it packs it.
  column_.show_all();

  fieldCss_ = Gtk::CssProvider::create();
  // A provider added to a style context reaches that widget alone and not its children, so each
  // field gets it separately. The scrollbar pointer may be null, hence the check.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&title, &view, &bodyScroll_, bodyScroll_.get_vscrollbar()}) {
    if (w) w->get_style_context()->add_provider(fieldCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  card_ = std::make_unique<memo::MemoCard>(ownTokens_, ownTextScale_, cardParams(false));
  overlay_.add(*card_);
  notice_.set_halign(Gtk::ALIGN_CENTER);
  notice_.set_valign(Gtk::ALIGN_END);
  overlay_.add_overlay(notice_);
  // The state keeps this pointer to a member of the card, so the destructor has to clear it.
  state_.useNotice(&notice_);
  add(overlay_);
  overlay_.show();
  card_->show();

  dropCue_.set_name("attachment-drop-cue");
  dropCue_.set_text("Drop files to attach");
  // Keeps a show_all() further up from revealing the cue; refresh() alone decides when it is
  // visible.
  dropCue_.set_no_show_all(true);
  dropCss_ = Gtk::CssProvider::create();
  dropCss_->load_from_data(attachmentDropCueCss(ownTokens_));
  dropCue_.get_style_context()->add_provider(dropCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  overlay_.add_overlay(dropCue_);
  // Pointer events go through the cue to the card below it.
  overlay_.set_overlay_pass_through(dropCue_, true);
  drop_ = std::make_unique<platform::FileDropTarget>(
      *this, [this](bool hover) { state_.setDropHover(hover); },
      [this](platform::FileDropTarget::Items items) { state_.handleFileDropNow(std::move(items)); });
  drop_->alsoTakeFrom(state_.bodyView());

  pointer_ = std::make_unique<MarkedTextPointer>(state_.body(), state_.executor(), state_.params().urlLauncher,
                                                 notice_, [this] { return state_.readOnly(); });

  secondary_ = Gtk::GestureMultiPress::create(*this);
  secondary_->set_button(GDK_BUTTON_SECONDARY);
  // In the capture phase the card sees a right press before the text view does, so
  // onSecondaryPress() can choose which of the two menus opens.
  secondary_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  connections_.push_back(secondary_->signal_pressed().connect(sigc::mem_fun(*this, &NoteEditorCard::onSecondaryPress)));
  connections_.push_back(title.signal_activate().connect([this] { state_.bodyView().grab_focus(); }));
  // GTK hides an entry's placeholder while it has the focus; the hint stays.
  connections_.push_back(title.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        // The true passed to connect() runs this after the entry's own drawing, so the hint lands
        // on top of it. Returning false lets other draw handlers go on.
        drawTitleHint(cr);
        return false;
      },
      true));
  connections_.push_back(state_.changed().connect([this] { refresh(); }));
  refresh();
}

// Signals are cut first, so that taking the parts down cannot call back into refresh().
NoteEditorCard::~NoteEditorCard() {
  state_.useNotice(nullptr);
  windowKey_.disconnect();
  scopeChanged_.disconnect();
  for (auto& connection : connections_) connection.disconnect();
  secondary_.reset();
  drop_.reset();
  pointer_.reset();
  // Replaces parameters that point at column_ and the title entry, and callbacks that capture
  // this, with empty ones.
  card_->update(memo::MemoCardParams{});
  Gtk::Entry& title = state_.titleField();
  if (title.get_parent() == &column_) column_.remove(title);
  // Takes the text view out of the scroller, because a GTK container destroys the children it
  // still holds when it is destroyed itself.
  bodyScroll_.remove();
}

// A theme scope found among the ancestors wins; the card's own tokens serve only while there is
// none.
const theme::MemoTokens& NoteEditorCard::tokens() const { return scope_ ? scope_->tokens() : ownTokens_; }

// While a scope is attached these values are only stored: tokens() and the text scale still come
// from the scope, and the stored ones take over when it goes.
void NoteEditorCard::setTheme(theme::MemoTokens tokens, double textScale) {
  ownTokens_ = std::move(tokens);
  ownTextScale_ = textScale;
  themeChanged_ = true;
  refresh();
}

// ---- Sizing and painting ----------------------------------------------------------------

void NoteEditorCard::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = static_cast<int>(memo::kMemoCardMinSize.width);
  // Asks for the size last allocated, rounded up so that no fraction is cut off: 320.4 asks for
  // 321. The minimum still applies if that is larger.
  natural = std::max(minimum, static_cast<int>(std::ceil(size_.width)));
}

void NoteEditorCard::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = static_cast<int>(memo::kMemoCardMinSize.height);
  natural = std::max(minimum, static_cast<int>(std::ceil(size_.height)));
}

void NoteEditorCard::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const platform::Size offered{double(allocation.get_width()), double(allocation.get_height())};
  // Refreshing only on a real change matters because refresh() can itself cause a new layout; the
  // same size coming back then ends the cycle.
  if (offered != size_) {
    size_ = offered;
    refresh();
  }
  // GTK expects a widget to be measured before it is given a size, so the call is needed although
  // its results are not used.
  Gtk::Requisition minimum, natural;
  overlay_.get_preferred_size(minimum, natural);
  // The card has no window of its own, so the child shares its coordinate space and takes the
  // allocation unchanged, offset included.
  overlay_.size_allocate(allocation);
}

bool NoteEditorCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A memo window is see-through around the card; any other host gets the paper.
  if (!state_.params().resizeMemo) {
    const theme::Color paper = tokens().swatch(state_.params().paperColor).paper;
    memo::setSourceColor(cr, paper);
    cr->paint();
  }
  return Gtk::Bin::on_draw(cr);
}

void NoteEditorCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Bin::on_hierarchy_changed(previousToplevel);
  // The previous window may live on after the card has moved, and would otherwise keep sending its
  // keys here.
  windowKey_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // The false connects ahead of the window's own key handling, so a shortcut is seen before the
    // focused field can take the key as text.
    windowKey_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &NoteEditorCard::onWindowKey), false);
  }
  theme::ThemeScope* scope = theme::ThemeScope::find(*this);
  // A move that stays within the same scope keeps its connection and needs no restyling.
  if (scope != scope_) {
    scopeChanged_.disconnect();
    scope_ = scope;
    if (scope_) {
      scopeChanged_ = scope_->signalChanged().connect([this] {
        themeChanged_ = true;
        refresh();
      });
    }
    themeChanged_ = true;
    refresh();
  }
}

void NoteEditorCard::on_map() {
  Gtk::Bin::on_map();
  // A new memo starts with the caret in its body. So does any other: the
  // window's own first choice would be the title with all of it selected,
  // and the first key typed would replace it.
  if (!focusedOnce_) state_.bodyView().grab_focus();
  // Later maps leave the focus alone, so hiding and showing the card does not move the caret out
  // of the title.
  focusedOnce_ = true;
}

// ---- What is shown --------------------------------------------------------------------

memo::MemoCardParams NoteEditorCard::cardParams(bool titleInTab) {
  const NoteEditorParams& params = state_.params();
  memo::MemoCardParams p;
  p.model = state_.cardModel(g_get_real_time());
  if (params.inactive) p.forcedState = memo::MemoCardState::inactive;
  p.size = size_;
  p.body = &column_;
  // Null unless the title is being edited on the tab. A widget can have only one parent, so the
  // card must not be given the entry while the column holds it.
  p.titleField = titleInTab ? &state_.titleField() : nullptr;
  p.onClose = [this] { state_.leaveNow(); };
  // The width is read when the menu opens, not now. A card 300 wide opens it at (292, 28).
  p.onMenu = [this] { openMemoMenu({double(get_allocated_width()) - 8, 28}); };
  // Without a window controller both callbacks stay empty. Resizing from an edge also needs the
  // host's resizeMemo. The lambdas hold a plain pointer, so the controller has to outlive their
  // use.
  if (platform::WindowController* controller = params.windowController) {
    p.onDragStart = [controller] { controller->startDragging(); };
    if (params.resizeMemo) {
      p.onResizeStart = [controller](memo::MemoResizeEdge edge) { controller->startResizing(windowEdge(edge)); };
    }
  }
  p.sizeReadout = params.size;
  p.onStatusTap = [this] { state_.statusTap(); };
  p.windowed = static_cast<bool>(params.resizeMemo);
  if (!state_.draftConflict()) p.onAddTitle = [this] { state_.startAddingTitle(); };
  return p;
}

// Does nothing when the entry is already where it is wanted, so refresh() can call it on every
// pass without disturbing the focus.
void NoteEditorCard::placeTitleField(bool inColumn) {
  Gtk::Entry& title = state_.titleField();
  const bool there = title.get_parent() == &column_;
  if (inColumn == there) return;
  if (there) {
    column_.remove(title);
    return;
  }
  if (title.get_parent()) return;  // still on the tab; placed once the card lets go
  column_.pack_start(title, Gtk::PACK_SHRINK);
  // pack_start() adds the entry after the scroller and the slots; this moves it above them.
  column_.reorder_child(title, 0);
  title.show();
}

void NoteEditorCard::styleFields(const theme::MemoTokens& t, const theme::Color& ink) {
  const bool soft = t.style == theme::MemoStyle::soft;
  const double scale = scope_ ? scope_->textScale() : ownTextScale_;
  Gtk::Entry& title = state_.titleField();
  // Worked out on every refresh, ahead of the restyle check, because outside the soft style it
  // follows the body text and so can change with each edit.
  std::string hint = soft ? "Title" : memo::memoFallbackTitle(text::toUtf8(state_.body().text()));
  if (hint != titleHint_) {
    titleHint_ = std::move(hint);
    title.queue_draw();
  }
  const theme::Color titleColor = soft ? ink : t.colors.accent;
  // The ink is compared too, since in the soft style a new paper colour changes it without any
  // theme change.
  const bool restyle = themeChanged_ || !(ink == styledInk_);
  if (restyle) {
    Pango::AttrList attributes = theme::textAttributes(t.type.heading.withColor(titleColor), scale);
    title.set_attributes(attributes);
    hintAttributes_ = theme::textAttributes(t.type.heading.withColor(withAlpha(titleColor, 0.35)), scale);
  }
  if (!restyle) return;
  // Cleared only here, after refresh() has used the same flag to pass the theme to the card.
  themeChanged_ = false;
  styledInk_ = ink;
  state_.body().setAppearance(t, scale, ink);
  const theme::TextStyle& body = t.type.body;
  // The text scale is multiplied into the size: a body size of 14 at scale 1.25 is written as
  // 17.5px.
  std::string css =
      "#token-title { background: none; border: none; box-shadow: none; padding: 0; min-height: 0; transition: none; "
      "caret-color: " +
      titleColor.css() +
      "; }"
      // The theme fades the field and the scrollbar into and out of a window's
      // backdrop, restyling the whole window on every frame for a change the
      // card does not show; the scrollbar keeps only its growth under the pointer.
      "#token-body-scroll scrollbar, #token-body-scroll scrollbar slider { transition-property: min-width, "
      "min-height, margin; }"
      "#token-body-scroll, #token-body, #token-body text { background-color: transparent; }"
      "#token-body, #token-body text { color: " +
      ink.css() + "; caret-color: " + ink.css() + "; font-family: " + cssFamilies(body.families) +
      "; font-size: " + cssPx(body.size * scale) + "; font-weight: " + std::to_string(body.weight) + "; }";
  // The same sheet again would be parsed and every field restyled for nothing.
  if (css == fieldCssText_) return;
  fieldCss_->load_from_data(css);
  fieldCssText_ = std::move(css);
}

void NoteEditorCard::refresh() {
  if (!card_) return;
  // Work inside a pass can raise the changed signal and end up here again. A nested call only
  // leaves a mark, so several of them cost one more pass rather than a recursion.
  if (refreshing_) {
    refreshAgain_ = true;
    return;
  }
  refreshing_ = true;
  do {
    refreshAgain_ = false;
    const theme::MemoTokens& t = tokens();
    const bool soft = t.style == theme::MemoStyle::soft;
    const theme::Color ink = soft ? t.swatch(state_.params().paperColor).ink : t.colors.text;
    Gtk::Entry& title = state_.titleField();
    // One needs the soft style and the other its absence, so the title is never wanted in the
    // column and on the tab at once.
    const bool inColumn = soft && noteEditorSoftTitleVisible(state_.titleText(), state_.addingTitle(), title.has_focus());
    const bool inTab = !soft && state_.titleEditing();
    // The title leaves the column before card_->update() may put it on the tab, and enters the
    // column only after that update has let it go. In the other order the entry would still have
    // its old parent.
    if (!inColumn) placeTitleField(false);
    if (themeChanged_) card_->setTheme(t, scope_ ? scope_->textScale() : ownTextScale_);
    card_->update(cardParams(inTab));
    if (inColumn) placeTitleField(true);
    styleFields(t, ink);
    dropCue_.set_visible(state_.dropHover() && !state_.draftConflict());
    updateDropTarget();
    buildAreasWithContent();
    queue_draw();
  } while (refreshAgain_);
  refreshing_ = false;
}

void NoteEditorCard::buildAreasWithContent() {
  // Most memos have neither tasks nor files: their areas would show nothing,
  // so they are built once there is something to show, which keeps them out
  // of the card's first frame. Each then follows the state on its own.
  if (!tasks_ && (!state_.linkedTasks().empty() || state_.taskMessage())) {
    // The slot owns this area through Gtk::manage. The pointer also marks it as built, so the area
    // is made once and stays when its list empties again.
    tasks_ = Gtk::manage(new LinkedTaskArea(state_, false));
    taskSlot_.pack_start(*tasks_, Gtk::PACK_EXPAND_WIDGET);
  }
  if (!attachments_ &&
      (!state_.attachments().empty() || state_.removedAttachment() || state_.attachmentMessage())) {
    attachments_ = std::make_unique<NoteEditorAttachmentArea>(state_, ownTokens_);
    attachmentSlot_.pack_start(*attachments_, Gtk::PACK_EXPAND_WIDGET);
    attachments_->show();
  }
}

void NoteEditorCard::updateDropTarget() {
  // drop_ is created after card_, so a refresh during construction can get here before it exists.
  if (!drop_) return;
  // A draft that conflicts takes no files at all.
  const bool wanted = !state_.draftConflict();
  // Compares with the target's own setting, so the target and the accessible name change only when
  // the answer does.
  if (wanted == drop_->enabled()) return;
  drop_->setEnabled(wanted);
  get_accessible()->set_name(wanted ? "Drop files to attach to this memo" : "");
}

// ---- Pointer ------------------------------------------------------------------------------

void NoteEditorCard::drawTitleHint(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::Entry& title = state_.titleField();
  // Runs at each draw of the entry, so the hint vanishes with the first character and returns when
  // the text is cleared.
  if (!title.get_text().empty() || titleHint_.empty()) return;
  Glib::RefPtr<Pango::Layout> layout = title.create_pango_layout(titleHint_);
  layout->set_attributes(hintAttributes_);
  GdkRectangle area;
  gtk_entry_get_text_area(title.gobj(), &area);
  // Pango counts in units of 1/1024 pixel, so 200 pixels become 204800. Ellipsizing needs this
  // width to know where to cut.
  layout->set_width(area.width * PANGO_SCALE);
  layout->set_ellipsize(Pango::ELLIPSIZE_END);
  int width = 0, height = 0;
  layout->get_pixel_size(width, height);
  // Centres the line vertically: a layout 18 high in an area 24 high starts 3 below the top.
  cr->move_to(area.x, area.y + (area.height - height) / 2.0);
  layout->show_in_cairo_context(cr);
}

bool NoteEditorCard::insideBody(double x, double y) const {
  int left = 0, top = 0;
  auto& scroll = const_cast<Gtk::ScrolledWindow&>(bodyScroll_);
  // An unmapped scroller, or one whose position cannot be translated to the card's coordinates,
  // counts as not hit.
  if (!scroll.get_mapped() ||
      !scroll.translate_coordinates(*const_cast<NoteEditorCard*>(this), 0, 0, left, top)) {
    return false;
  }
  // The far edges are excluded: a body starting at 10 and 100 wide covers 10 up to but not
  // including 110.
  return x >= left && y >= top && x < left + scroll.get_allocated_width() && y < top + scroll.get_allocated_height();
}

void NoteEditorCard::onSecondaryPress(int, double x, double y) {
  const TextSelection selection = state_.body().value().selection;
  // The body's own menu serves a right click on its selection.
  if (selection.isValid() && !selection.isCollapsed() && insideBody(x, y)) return;
  // Claiming the press keeps it from the text view, which would otherwise open its own menu as
  // well.
  secondary_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
  openMemoMenu({x, y});
}

void NoteEditorCard::openMemoMenu(platform::Point at) {
  memoMenu_.emit(at);
  state_.showMemoContextMenu(at);
}

// ---- Keys ---------------------------------------------------------------------------------

bool NoteEditorCard::focusInside() const {
  auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel());
  // Outside a window get_toplevel() returns some other widget, so the cast gives null and no focus
  // is reported.
  if (!window) return false;
  const Gtk::Widget* focus = window->get_focus();
  return focus && focus->is_ancestor(*const_cast<NoteEditorCard*>(this));
}

bool NoteEditorCard::onWindowKey(GdkEventKey* event) {
  // The handler sits on the window and sees keys meant for any widget in it; those with the focus
  // outside the card pass through untouched.
  if (!focusInside()) return false;
  std::optional<MemoShortcut> shortcut = memoShortcutForEvent(*event);
  if (!shortcut) return false;
  runShortcut(*shortcut);
  // A recognised shortcut is consumed even when its action finds nothing to do, so it never
  // reaches the field as typing.
  return true;
}

void NoteEditorCard::runShortcut(MemoShortcut shortcut) {
  shortcut_.emit(shortcut);
  const NoteEditorParams& params = state_.params();
  switch (shortcut) {
    case MemoShortcut::escape: (void)state_.dismissOnEscape(); break;
    case MemoShortcut::bold: state_._applyPillMark(FormatMark::bold); break;
    case MemoShortcut::italic: state_._applyPillMark(FormatMark::italic); break;
    case MemoShortcut::underline: state_._applyPillMark(FormatMark::underline); break;
    case MemoShortcut::strikethrough: state_._applyPillMark(FormatMark::strikethrough); break;
    case MemoShortcut::numberedList: state_._applyPillMark(FormatMark::numberedList); break;
    case MemoShortcut::bulletList: state_._applyPillMark(FormatMark::bulletList); break;
    case MemoShortcut::checklist: state_._applyPillMark(FormatMark::checklist); break;
    case MemoShortcut::link: state_._applyPillMark(FormatMark::link); break;
    case MemoShortcut::toggleChecklist: {
      const TextSelection selection = state_.body().value().selection;
      // The extent is the moving end of the selection, so with several lines selected the line
      // holding that end is the one acted on.
      if (selection.isValid()) pointer_->toggleChecklistAt(selection.extent);
      break;
    }
    case MemoShortcut::save: state_.saveNow(); break;
    case MemoShortcut::leave: state_.leaveNow(); break;
    case MemoShortcut::reopenLast:
      // Calls a copy, as the next host callbacks do, so the function stays alive even if the call
      // changes the parameters it came from.
      if (auto reopen = params.reopenLast) reopen();
      break;
    case MemoShortcut::togglePin:
      if (auto toggle = params.togglePin) toggle();
      break;
    case MemoShortcut::reminder: state_.showReminderPicker(); break;
    case MemoShortcut::cyclePaperColor: state_.cyclePaperColor(); break;
    case MemoShortcut::print: state_.printNow(); break;
    case MemoShortcut::openManager:
      if (auto open = params.openManager) open();
      break;
    case MemoShortcut::moveToTrash: state_.moveMemoTo(LocalNoteStatus::trash); break;
    case MemoShortcut::caretMenu: openMemoMenu(caretMenuOrigin()); break;
    case MemoShortcut::taller: resizeByGridStep(0, kMemoGridStep); break;
    case MemoShortcut::shorter: resizeByGridStep(0, -kMemoGridStep); break;
    case MemoShortcut::wider: resizeByGridStep(kMemoGridStep, 0); break;
    case MemoShortcut::narrower: resizeByGridStep(-kMemoGridStep, 0); break;
  }
}

void NoteEditorCard::resizeByGridStep(double widthDelta, double heightDelta) {
  auto resize = state_.params().resizeMemo;
  if (!resize) return;
  // Steps from the size on screen and stops at the minimum: with a minimum of 200 and a step of
  // 20, a card 210 wide narrows to 200, not 190.
  const double width = std::max(memo::kMemoCardMinSize.width, get_allocated_width() + widthDelta);
  const double height = std::max(memo::kMemoCardMinSize.height, get_allocated_height() + heightDelta);
  resize({width, height});
}

platform::Point NoteEditorCard::caretMenuOrigin() const {
  auto& view = const_cast<Gtk::TextView&>(state_.bodyView());
  Glib::RefPtr<Gtk::TextBuffer> buffer = view.get_buffer();
  Gdk::Rectangle caret;
  // This position is in buffer coordinates, which ignore scrolling. It is converted first to the
  // text view's widget coordinates and then to the card's, which openMemoMenu() expects.
  view.get_iter_location(buffer->get_insert()->get_iter(), caret);
  int wx = 0, wy = 0;
  // Adding the caret's height puts the menu below the line: a caret at 40 that is 18 high gives
  // 58, less whatever is scrolled away.
  view.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, caret.get_x(), caret.get_y() + caret.get_height(), wx, wy);
  int x = 0, y = 0;
  if (!view.translate_coordinates(*const_cast<NoteEditorCard*>(this), wx, wy, x, y)) return {};
  return {double(x), double(y)};
}

}  // namespace corvadel::app
