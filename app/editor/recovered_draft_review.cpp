/*
 * Builds a page that compares a recovered draft with the saved note and turns the user's choice
 * into one decision. open() swaps the page into the window through WindowPage, waits on a
 * completion, and puts the former content back before it returns. Back, the buttons and the unmap
 * signal all end in close(), which passes on the first answer and ignores later ones; discard and
 * merge first wait for a dialog in a coroutine. Size changes are measured during allocation but
 * applied from an idle handler. The coroutines hold a liveness token, because the page may be
 * destroyed while a dialog is open.
 */
#include "app/editor/recovered_draft_review.h"

#include <glib-object.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/editor/editable_text.h"
#include "app/sync/confirmation_dialog.h"
#include "app/sync/conflict_merge_dialog.h"
#include "app/theme/theme_scope.h"
#include "core/store/conflict_merge_plan.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"
#include "platform/completion.h"

namespace corvadel::app {
namespace {

// A missing title and an empty one look the same to the reader.
std::string shownTitle(const std::optional<std::string>& title) {
  return !title || title->empty() ? "Untitled" : *title;
}

// The application speaks en-US only, whatever the process locale says.
std::string formatInLocalTime(icu::DateFormat* format, std::int64_t micros) {
  // Without a formatter the result is empty, so the saved line loses a date or time but keeps its
  // words.
  if (!format) return {};
  icu::UnicodeString text;
  // ICU counts milliseconds since the epoch, so 1772719620000000 microseconds become
  // 1772719620000. No zone is set on the formatter, which leaves ICU's default zone in force.
  format->format(static_cast<UDate>(micros / 1000), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The label is managed: the container it is packed into deletes it, so each caller has to pack it.
// Wrapping may also break inside a word, so a long unbroken string cannot force the pane wider.
Gtk::Label& newLabel(const char* name, const std::string& text, bool wrap = true) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_name(name);
  label->set_xalign(0);
  if (wrap) {
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  }
  return *label;
}

// Takes the window's content out while the page is shown and puts it back
// afterwards, unless the window or the content has gone meanwhile. The
// content is held through GTK's own references: its C++ owner may go first.
class WindowPage {
 public:
  WindowPage(Gtk::Window& window, Gtk::Widget& page) : page_(page) {
    window_ = GTK_WIDGET(window.gobj());
    // GObject sets window_ to null when the window goes away; the destructor relies on that to
    // know whether it may still touch it.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window_))) {
      // The container drops its own reference on removal, so without this one the content could be
      // freed while the page is shown.
      content_ = GTK_WIDGET(g_object_ref(content));
      // The reference keeps the memory but not a usable widget: content destroyed meanwhile must
      // not be put back, and this flag records it.
      destroyed_ = g_signal_connect(content_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer gone) {
                                      *static_cast<bool*>(gone) = true;
                                    }),
                                    &contentGone_);
      // A window is a GtkBin and holds a single child, so the content must leave before the page
      // can be added.
      gtk_container_remove(GTK_CONTAINER(window_), content_);
    }
    window.add(page_);
    page_.show_all();
  }
  // GObject holds the addresses of window_ and contentGone_, so the object must stay where it was
  // built. Deleting the copies rules out implicit moves too.
  WindowPage(const WindowPage&) = delete;
  WindowPage& operator=(const WindowPage&) = delete;
  ~WindowPage() {
    if (window_) {
      g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
      // The page is removed only if it is still the window's child; something else may have taken
      // its place.
      if (GTK_WIDGET(page_.gobj()) == gtk_bin_get_child(GTK_BIN(window_))) {
        gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(page_.gobj()));
      }
      // The content returns only if it was not destroyed, the window has room for its one child,
      // and the window is not itself being torn down.
      if (content_ && !contentGone_ && !gtk_bin_get_child(GTK_BIN(window_)) &&
          !gtk_widget_in_destruction(window_)) {
        gtk_container_add(GTK_CONTAINER(window_), content_);
      }
    }
    // The handler points at contentGone_, which ends with this object, whereas the content may
    // live on in the window.
    if (content_) {
      g_signal_handler_disconnect(content_, destroyed_);
      g_object_unref(content_);
    }
  }

 private:
  GtkWidget* window_ = nullptr;
  Gtk::Widget& page_;
  GtkWidget* content_ = nullptr;
  gulong destroyed_ = 0;
  bool contentGone_ = false;
};

}  // namespace

std::string recoveredDraftSavedLine(std::optional<std::int64_t> updatedAt) {
  if (!updatedAt) return "Saved after the draft was written.";
  const icu::Locale locale("en", "US");
  // Date and time are formatted separately and joined with a plain space, giving for instance
  // 3/5/26 and then 2:07 PM, rather than with ICU's own joining pattern.
  std::unique_ptr<icu::DateFormat> date(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  return "Saved " + formatInLocalTime(date.get(), *updatedAt) + " " + formatInLocalTime(time.get(), *updatedAt) +
         ", after the draft was written.";
}

std::string recoveredDraftPaneText(const NoteDocument& document) {
  std::string text = text::trim(plainText(document));
  return text.empty() ? "(empty)" : text;
}

// One of the two columns: heading, explanation, title and the text, which
// scrolls inside the pane.
struct RecoveredDraftReview::Pane {
  // The key makes the widget names: "draft" gives "recovered-pane-draft" for the box and
  // "recovered-pane-draft-title" for its title label.
  Pane(const std::string& key, const std::string& heading, const std::string& explanation, const std::string& title,
       const std::string& text)
      : box(Gtk::ORIENTATION_VERTICAL, 6), key_(key), headingName("recovered-pane-" + key + "-heading"),
        explanationName("recovered-pane-" + key + "-explanation"), titleName("recovered-pane-" + key + "-title"),
        textName("recovered-pane-" + key + "-text") {
    box.set_name("recovered-pane-" + key);
    box.get_style_context()->add_class("recovered-pane");
    Gtk::Label& headingLabel = newLabel(headingName.c_str(), heading);
    headingLabel.get_style_context()->add_class("recovered-pane-heading");
    Gtk::Label& explanationLabel = newLabel(explanationName.c_str(), explanation);
    explanationLabel.get_style_context()->add_class("recovered-pane-explanation");
    Gtk::Label& titleLabel = newLabel(titleName.c_str(), title);
    titleLabel.get_style_context()->add_class("recovered-pane-title");
    Gtk::Label& textLabel = newLabel(textName.c_str(), text);
    textLabel.set_selectable(true);
    textLabel.set_yalign(0);
    textLabel.set_valign(Gtk::ALIGN_START);
    // With no horizontal scrolling the text wraps at the pane's width, and only its length makes
    // it scroll.
    textScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    textScroll.add(textLabel);
    textScroll.set_vexpand(true);
    box.pack_start(headingLabel, Gtk::PACK_SHRINK);
    box.pack_start(explanationLabel, Gtk::PACK_SHRINK);
    box.pack_start(titleLabel, Gtk::PACK_SHRINK);
    box.pack_start(textScroll, Gtk::PACK_EXPAND_WIDGET);
  }

  Gtk::Box box;
  std::string key_;
  std::string headingName;
  std::string explanationName;
  std::string titleName;
  std::string textName;
  Gtk::ScrolledWindow textScroll;
};

RecoveredDraftReview::RecoveredDraftReview(Executor& executor, RecoveredDraftReviewFields fields,
                                           std::function<void(std::optional<RecoveredDraftDecision>)> closed,
                                           theme::MemoTokens tokens)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), executor_(executor), fields_(std::move(fields)),
      closed_(std::move(closed)) {
  set_name("recovered-draft-review");
  css_ = Gtk::CssProvider::create();
  css_->load_from_data(
      "#recovered-draft-review { background-color: " + tokens.colors.surface.css() + "; color: " +
      tokens.colors.text.css() +
      "; }"
      ".recovered-pane { background-color: " +
      tokens.colors.raised.css() + "; border: 1px solid " + tokens.colors.outline.css() +
      "; border-radius: 8px; padding: 12px; }"
      ".recovered-pane-heading { font-weight: bold; }"
      ".recovered-pane-explanation { color: " +
      tokens.colors.textSecondary.css() +
      "; font-size: smaller; }"
      ".recovered-pane-title { font-weight: bold; }"
      "#recovered-review-heading { font-weight: bold; font-size: larger; }");
  // The provider applies to the whole screen and not just to this widget, so the destructor has to
  // remove it again.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css_,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  back_.set_name("recovered-back");
  back_.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  back_.set_tooltip_text("Back");
  back_.set_relief(Gtk::RELIEF_NONE);
  // The button shows only an icon; the accessible name gives a screen reader something to say.
  back_.get_accessible()->set_name("Back");
  heading_.set_name("recovered-review-heading");
  heading_.set_text("Review recovered draft");
  heading_.set_xalign(0);
  appBar_.set_name("recovered-app-bar");
  appBar_.set_border_width(6);
  appBar_.pack_start(back_, Gtk::PACK_SHRINK);
  appBar_.pack_start(heading_, Gtk::PACK_EXPAND_WIDGET);

  intro_.set_name("recovered-intro");
  intro_.set_text("This memo was saved again after the draft was written. Choose what to keep.");
  intro_.set_xalign(0);
  intro_.set_line_wrap(true);

  draftPane_ = std::make_unique<Pane>("draft", "Recovered draft",
                                      "Unsaved text this device kept when the memo closed unexpectedly.",
                                      shownTitle(fields_.draftTitle), recoveredDraftPaneText(fields_.draftDocument));
  // The saved document alone decides which pane is built; its title and time are used only when it
  // is present.
  if (fields_.savedDocument) {
    savedPane_ = std::make_unique<Pane>("saved", "Saved version (newer)",
                                        recoveredDraftSavedLine(fields_.savedUpdatedAt), shownTitle(fields_.savedTitle),
                                        recoveredDraftPaneText(*fields_.savedDocument));
  } else {
    savedPane_ = std::make_unique<Pane>("saved", "Saved version", "The saved memo is no longer on this device.",
                                        "Untitled", "(empty)");
  }
  panes_.set_name("recovered-panes");
  // Both panes get the same size along the direction in which they are placed, whatever the length
  // of their texts.
  panes_.set_homogeneous(true);
  panes_.pack_start(draftPane_->box, Gtk::PACK_EXPAND_WIDGET);
  panes_.pack_start(savedPane_->box, Gtk::PACK_EXPAND_WIDGET);

  discard_.set_name("recovered-discard");
  discard_.set_relief(Gtk::RELIEF_NONE);
  keepBoth_.set_name("recovered-keep-both");
  keepBoth_.get_style_context()->add_class("recovered-outlined");
  useDraft_.set_name("recovered-use-draft");
  useDraft_.get_style_context()->add_class("recovered-outlined");
  merge_.set_name("recovered-merge");
  merge_.get_style_context()->add_class("suggested-action");
  // A merge plan needs both documents, so the button is off when no saved one exists. merge()
  // checks the same condition again.
  merge_.set_sensitive(fields_.savedDocument.has_value());
  buttons_.set_name("recovered-buttons");
  // Starts with all four buttons in one row and gives buttonsPerRow_ a nonzero value; the first
  // allocation measures what really fits.
  wrapButtons(4);

  content_.set_name("recovered-content");
  content_.set_border_width(16);
  content_.pack_start(intro_, Gtk::PACK_SHRINK);
  content_.pack_start(panes_, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(buttons_, Gtk::PACK_SHRINK);
  scroll_.set_name("recovered-body");
  scroll_.add(content_);
  scroll_.set_vexpand(true);
  pack_start(appBar_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);
  pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  // The default layout is stacked with fixed pane heights, and holds until an allocation asks for
  // another.
  applyLayout(layout_);

  back_.signal_clicked().connect([this] { close(std::nullopt); });
  keepBoth_.signal_clicked().connect([this] { close(RecoveredDraftDecision{RecoveredDraftChoice::keepBoth, {}, {}}); });
  useDraft_.signal_clicked().connect([this] { close(RecoveredDraftDecision{RecoveredDraftChoice::useDraft, {}, {}}); });
  discard_.signal_clicked().connect([this] { spawn(executor_, confirmDiscard(), liveness_.token()); });
  merge_.signal_clicked().connect([this] { spawn(executor_, merge(), liveness_.token()); });
}

// The token is killed first, so a coroutine resuming later leaves the members alone. The idle
// handler captures this and would otherwise run on a destroyed page.
RecoveredDraftReview::~RecoveredDraftReview() {
  liveness_.kill();
  layoutIdle_.disconnect();
  Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css_);
}

void RecoveredDraftReview::close(std::optional<RecoveredDraftDecision> decision) {
  if (!open_) return;
  // Cleared before the callback runs, so a close() that arrives in consequence, such as from the
  // unmap signal, does nothing.
  open_ = false;
  if (closed_) closed_(std::move(decision));
}

// Switching the panes inside size-allocate would allocate again from within
// the allocation; the switch waits for an idle moment.
void RecoveredDraftReview::on_size_allocate(Gtk::Allocation& allocation) {
  // The base class goes first: the scroller's height and the content's width read below must be
  // those of this allocation.
  Gtk::Box::on_size_allocate(allocation);
  int windowWidth = allocation.get_width();
  // get_toplevel() returns the topmost ancestor even when that is no window; then the page's own
  // width stands in.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window && window->get_is_toplevel()) {
    windowWidth = window->get_allocated_width();
  }
  RecoveredDraftLayout wanted = RecoveredDraftLayout::forSize(windowWidth, scroll_.get_allocated_height());
  // The border lies on both sides: at 16 pixels, content 500 wide leaves 468 for the buttons.
  const int perRow = buttonsFitting(content_.get_allocated_width() - 2 * static_cast<int>(content_.get_border_width()));
  // A waiting change counts as the current state. If the size goes from A to B and back to A
  // before the idle moment, A replaces B and the handler then finds nothing to apply. A pending
  // count of 0 means none is waiting.
  if (wanted == (pendingLayout_ ? *pendingLayout_ : layout_) &&
      perRow == (pendingButtonsPerRow_ ? pendingButtonsPerRow_ : buttonsPerRow_)) {
    return;
  }
  pendingLayout_ = wanted;
  pendingButtonsPerRow_ = perRow;
  // One idle handler serves a whole run of allocations, since it reads the latest pending values
  // when it runs.
  if (layoutIdle_.connected()) return;
  layoutIdle_ = Glib::signal_idle().connect([this] {
    if (pendingLayout_ && *pendingLayout_ != layout_) applyLayout(*pendingLayout_);
    if (pendingButtonsPerRow_ && pendingButtonsPerRow_ != buttonsPerRow_) wrapButtons(pendingButtonsPerRow_);
    pendingLayout_.reset();
    pendingButtonsPerRow_ = 0;
    // Returning false removes the handler after one run, so the next change can connect a new one.
    return false;
  });
}

// How many buttons, in order, fit on the first row of `width`.
int RecoveredDraftReview::buttonsFitting(int width) const {
  int used = 0;
  int count = 0;
  for (const Gtk::Button* button : {&discard_, &keepBoth_, &useDraft_, &merge_}) {
    int minimum = 0;
    int natural = 0;
    button->get_preferred_width(minimum, natural);
    // The 8 is the spacing of a row in wrapButtons() and must match it. With natural widths 100,
    // 90, 150 and 80 the sums are 100, 198, 356 and 444, so a width of 400 takes three buttons.
    used += natural + (count > 0 ? 8 : 0);
    // The first button counts even if it is too wide, which keeps the result at 1 or more;
    // wrapButtons() divides by it.
    if (count > 0 && used > width) break;
    ++count;
  }
  return std::max(1, count);
}

// Rebuilds the rows from the start. With perRow 3 the first row holds discard, keep both and use
// draft, and merge stands alone in the second. perRow must not be 0.
void RecoveredDraftReview::wrapButtons(int perRow) {
  buttonsPerRow_ = perRow;
  for (auto& row : buttonRows_) {
    // Destroying a GTK container destroys its children, so the buttons, which are members of the
    // page, leave each row before the rows are cleared.
    for (Gtk::Widget* child : row->get_children()) row->remove(*child);
    buttons_.remove(*row);
  }
  buttonRows_.clear();
  int placed = 0;
  for (Gtk::Button* button : {&discard_, &keepBoth_, &useDraft_, &merge_}) {
    if (placed % perRow == 0) {
      buttonRows_.push_back(std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8));
      buttonRows_.back()->set_halign(Gtk::ALIGN_END);
      buttons_.pack_start(*buttonRows_.back(), Gtk::PACK_SHRINK);
    }
    buttonRows_.back()->pack_start(*button, Gtk::PACK_SHRINK);
    ++placed;
  }
  // New rows start hidden and need showing, even though the buttons in them were visible before.
  buttons_.show_all();
}

void RecoveredDraftReview::applyLayout(RecoveredDraftLayout layout) {
  layout_ = layout;
  panes_.set_orientation(layout.sideBySide ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  // With a shared height the content fills the body and only the texts
  // scroll; it scrolls as a whole only where it cannot fit at all.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // A request of -1 lifts the fixed height. Otherwise each pane is held at 180 and the body
  // scrolls when the sum does not fit.
  int paneHeight = layout.sharedHeight ? -1 : RecoveredDraftLayout::kScrollingPaneHeight;
  for (Pane* pane : {draftPane_.get(), savedPane_.get()}) pane->box.set_size_request(-1, paneHeight);
  panes_.set_vexpand(layout.sharedHeight);
  // The panes were packed to expand; without a shared height that must be switched off, or they
  // would take up spare room beyond their request.
  gtk_box_set_child_packing(content_.gobj(), GTK_WIDGET(panes_.gobj()), layout.sharedHeight, TRUE, 0,
                            GTK_PACK_START);
}

Task<void> RecoveredDraftReview::confirmDiscard() {
  // asking_ is shared with merge(), so a second click on either button cannot open another dialog
  // over the first.
  if (asking_ || !open_) co_return;
  asking_ = true;
  LivenessToken alive = liveness_.token();
  bool confirmed = false;
  try {
    confirmed = co_await confirmInDialog(executor_, this, "Discard the recovered draft?",
                                         "The saved version stays as it is. The recovered text is deleted from this "
                                         "device.",
                                         "Discard draft");
  } catch (const std::exception&) {
    // A dialog that fails counts as a refusal, so an error never deletes the draft.
    confirmed = false;
  }
  // The page may have been destroyed during the wait. The token lives in this frame and is
  // therefore checked before any member is touched.
  if (!alive.alive()) co_return;
  asking_ = false;
  if (confirmed) close(RecoveredDraftDecision{RecoveredDraftChoice::discard, {}, {}});
}

Task<void> RecoveredDraftReview::merge() {
  if (asking_ || !open_ || !fields_.savedDocument) co_return;
  asking_ = true;
  LivenessToken alive = liveness_.token();
  // Owned by this frame: the dialog writes the choices into it as they are made.
  ConflictMergePlan plan = ConflictMergePlan::build(fields_.draftDocument, fields_.draftTitle,
                                                    *fields_.savedDocument, fields_.savedTitle.value_or(""));
  bool saved = false;
  try {
    saved = co_await showConflictMergeDialog(executor_, this, plan);
  } catch (const std::exception&) {
    // A failed dialog is treated like a cancelled one: the page stays open and the user can choose
    // again.
    saved = false;
  }
  if (!alive.alive()) co_return;
  asking_ = false;
  // The page may have been closed, though not destroyed, while the dialog was up.
  if (!saved || !open_) co_return;
  NoteDocument document = plan.document();
  // The plan keeps both titles and a flag; the document gets its paragraphs by the same plan's
  // choices.
  std::string title = plan.useLocalTitle ? plan.localTitle : plan.serverTitle;
  close(RecoveredDraftDecision{RecoveredDraftChoice::merge, std::move(title), std::move(document)});
}

Task<std::optional<RecoveredDraftDecision>> RecoveredDraftReview::open(Executor& executor, Gtk::Widget& context,
                                                                       RecoveredDraftReviewFields fields) {
  // The context is used only before the wait, because its widget may leave the window with the
  // rest of the content. The error is thrown before anything in the window has changed.
  auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  if (!window || !window->get_is_toplevel()) throw StateError("The review needs a window");
  const theme::ThemeScope* scope = theme::ThemeScope::find(context);
  theme::MemoTokens tokens = scope ? scope->tokens() : theme::memoTokensSoftLight();

  platform::Completion<std::optional<RecoveredDraftDecision>> answer(executor);
  // The page lives in this coroutine's frame and so lasts until the decision is in. The callback
  // keeps its own copy of the completion.
  RecoveredDraftReview page(
      executor, std::move(fields),
      [answer](std::optional<RecoveredDraftDecision> decision) mutable { answer.setValue(std::move(decision)); },
      std::move(tokens));
  // A page that leaves the screen (its window hidden or destroyed) answers none.
  sigc::connection unmapped = page.signal_unmap().connect([&page] { page.close(std::nullopt); });
  std::optional<RecoveredDraftDecision> decision;
  {
    // The inner block bounds the time the page is shown: at its end the old content is back,
    // before the caller receives the decision.
    WindowPage shown(*window, page);
    decision = co_await answer;
    // Taking the page out unmaps it, so the handler is disconnected before WindowPage ends.
    unmapped.disconnect();
  }
  co_return decision;
}

}  // namespace corvadel::app
