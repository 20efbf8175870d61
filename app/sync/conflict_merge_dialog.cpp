/*
 * Shows a modal GTK dialog that edits a ConflictMergePlan in place and tells the awaiting caller
 * whether it was saved. A toggle writes its choice into the plan and schedules an idle rebuild,
 * which recreates the content from the plan; the plan, not the widgets, holds the state. Each
 * rebuild also tries to produce the merged document and enables saving only when that succeeds. A
 * response hides the dialog and completes the answer, after which the coroutine frame that owns
 * the dialog ends.
 */
#include "app/sync/conflict_merge_dialog.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/support/errors.h"
#include "platform/completion.h"

namespace corvadel::app {
namespace {

// Widths in pixels: a parent 640 or wider gets a 560 wide dialog, a narrower one its own width
// less 80, so 600 gives 520.
constexpr int kWidth = 560;
constexpr int kNarrowWindow = 640;
constexpr int kNarrowMargin = 80;
// Applied to the parent's height and rounded: 600 gives 330, 500 gives 275.
constexpr double kHeightShare = 0.55;

// Zero has its own sentence, so the dialog never says "0 matching paragraphs"; one takes the
// singular.
std::string countLine(std::size_t identical) {
  if (identical == 0) return "Choose a version for each paragraph.";
  return std::to_string(identical) + " matching paragraph" + (identical == 1 ? "" : "s") +
         " will be kept. Choose a version for the rest.";
}

// The placeholder keeps an option for an empty paragraph from looking blank.
std::string shownText(const NoteBlock& block) {
  std::string text = block.plainText();
  return text.empty() ? "(empty)" : text;
}

std::string shownTitle(const std::string& title) { return title.empty() ? "Untitled" : title; }

// The container the label is packed into owns it. Breaking inside words matters because the
// content cannot scroll sideways: one long unbroken word would otherwise widen the dialog.
Gtk::Label* makeLabel(const std::string& text, const char* styleClass = nullptr) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_max_width_chars(56);
  if (styleClass) label->get_style_context()->add_class(styleClass);
  return label;
}

// The text of an option over its subtitle, as the child of a radio or check button.
void fillOption(Gtk::ToggleButton& button, const std::string& text, const std::string& subtitle) {
  // The box becomes the button's single child, so the button must be created without a label.
  auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  lines->pack_start(*makeLabel(text), Gtk::PACK_SHRINK);
  lines->pack_start(*makeLabel(subtitle, "memo-text-secondary"), Gtk::PACK_SHRINK);
  button.add(*lines);
}

// Handlers capture `this` and the plan is held by reference, so the object must stay at one
// address and the plan must outlive it.
class MergeDialog {
 public:
  MergeDialog(ConflictMergePlan& plan, Gtk::Widget* parent) : plan_(plan), dialog_("Merge paragraphs", true) {
    dialog_.set_name("merge-dialog");
    placeOver(parent);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.add(body_);
    body_.set_margin_start(16);
    body_.set_margin_end(16);
    body_.set_margin_top(12);
    body_.set_margin_bottom(12);
    dialog_.get_content_area()->pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    dialog_.add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("merge-cancel");
    // The dialog owns the button; the pointer is kept so that rebuild() can enable or disable it.
    save_ = dialog_.add_button("Save merge", Gtk::RESPONSE_OK);
    save_->set_name("merge-save");
    // Enter falls back to cancelling, so a merge is not saved by accident.
    dialog_.set_default_response(Gtk::RESPONSE_CANCEL);
    // Comes last because it needs `save_` and the packed body.
    rebuild();
  }
  MergeDialog(const MergeDialog&) = delete;
  MergeDialog& operator=(const MergeDialog&) = delete;
  ~MergeDialog() {
    // A pending idle callback would otherwise call rebuild() on a destroyed object.
    idle_.disconnect();
    disconnectOptions();
  }

  Gtk::Dialog& dialog() noexcept { return dialog_; }
  // The button's sensitivity doubles as the result of the last check in rebuild().
  bool saveAllowed() const { return save_->is_sensitive(); }

 private:
  // Transient for the parent's window, as wide and high as that window allows,
  // and drawn with its appearance: the theme's rules apply inside toplevels
  // carrying the appearance's style class.
  void placeOver(Gtk::Widget* parent) {
    int width = kWidth;
    int height = 0;
    // For a widget outside any window get_toplevel() returns the topmost ancestor, which need not
    // be a window, hence the cast and the second check.
    auto* window = parent ? dynamic_cast<Gtk::Window*>(parent->get_toplevel()) : nullptr;
    if (window && window->get_is_toplevel()) {
      dialog_.set_transient_for(*window);
      int windowWidth = 0;
      int windowHeight = 0;
      window->get_size(windowWidth, windowHeight);
      // The lower bound of 1 covers windows of 80 pixels or less, where the subtraction gives zero
      // or a negative width.
      if (windowWidth < kNarrowWindow) width = std::max(1, windowWidth - kNarrowMargin);
      height = std::max(1, static_cast<int>(std::lround(windowHeight * kHeightShare)));
      for (const Glib::ustring& styleClass : window->get_style_context()->list_classes()) {
        if (styleClass.raw().starts_with("corvadel-look-")) dialog_.get_style_context()->add_class(styleClass);
      }
    }
    // Without a parent window the height stays 0 and is passed as -1, which leaves it to the
    // content.
    dialog_.set_default_size(width, height > 0 ? height : -1);
  }

  void disconnectOptions() {
    for (sigc::connection& connection : options_) connection.disconnect();
    options_.clear();
  }

  // A toggle destroys and rebuilds the content, which must not happen inside
  // the toggled handler of a widget being destroyed: the rebuild runs idle.
  void scheduleRebuild() {
    // Several toggles before the loop is idle share one rebuild.
    if (idle_.connected()) return;
    idle_ = Glib::signal_idle().connect([this] {
      rebuild();
      // Returning false removes the source, so `idle_` reads as disconnected and the next toggle
      // can schedule again.
      return false;
    });
  }

  // `apply` gets the state after the toggle. The handler refers to the button, so rebuild()
  // disconnects it before deleting the button.
  template <class Apply>
  void onToggle(Gtk::ToggleButton& button, Apply apply) {
    options_.push_back(button.signal_toggled().connect([this, &button, apply] {
      apply(button.get_active());
      scheduleRebuild();
    }));
  }

  // Two radio options; `first` is selected when `firstChosen`, and its state is written back.
  template <class Apply>
  void addPair(Gtk::Box& into, const std::string& firstName, const std::string& firstText,
               const std::string& secondName, const std::string& secondText, bool firstChosen,
               Apply apply) {
    Gtk::RadioButton::Group group;
    auto* first = Gtk::manage(new Gtk::RadioButton(group));
    auto* second = Gtk::manage(new Gtk::RadioButton(group));
    first->set_name(firstName);
    second->set_name(secondName);
    fillOption(*first, firstText, "This device");
    fillOption(*second, secondText, "Other device");
    (firstChosen ? first : second)->set_active(true);
    into.pack_start(*first, Gtk::PACK_SHRINK);
    into.pack_start(*second, Gtk::PACK_SHRINK);
    // Connected after the initial set_active, so building the pair schedules no rebuild. Watching
    // `first` is enough: in a group of two, every change of selection toggles it as well.
    onToggle(*first, apply);
  }

  // Recreates the whole content from the plan. Handlers go first, so that deleting the old buttons
  // cannot write into the plan.
  void rebuild() {
    disconnectOptions();
    // Read before the children are deleted, so the view can return to this position at the end.
    const double scrolled = scroller_.get_vadjustment()->get_value();
    for (Gtk::Widget* child : body_.get_children()) delete child;

    std::size_t identical = 0;
    for (const ParagraphChoice& choice : plan_.choices) identical += choice.identical() ? 1 : 0;
    std::optional<std::string> failure;
    // The document is built only to learn whether it can be. A FormatError becomes the message at
    // the bottom; other exceptions pass through.
    try {
      (void)plan_.document();
    } catch (const FormatError& error) {
      failure = error.what();
    }

    auto* count = makeLabel(countLine(identical));
    count->set_name("merge-count");
    body_.pack_start(*count, Gtk::PACK_SHRINK);

    if (plan_.titleDiffers()) {
      auto* title = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
      title->pack_start(*makeLabel("Title", "memo-text-label"), Gtk::PACK_SHRINK);
      addPair(*title, "merge-title-local", shownTitle(plan_.localTitle), "merge-title-server",
              shownTitle(plan_.serverTitle), plan_.useLocalTitle,
              [this](bool local) { plan_.useLocalTitle = local; });
      body_.pack_start(*title, Gtk::PACK_SHRINK);
    }

    // Handlers capture the index, not the element, so choices must not be added, removed or
    // reordered while the dialog is open.
    for (std::size_t index = 0; index < plan_.choices.size(); ++index) {
      const ParagraphChoice& choice = plan_.choices[index];
      if (!choice.needsChoice()) continue;
      auto* card = Gtk::manage(new Gtk::Frame());
      card->set_name("merge-row-" + choice.id);
      auto* inside = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
      inside->set_border_width(8);
      card->add(*inside);
      const std::string key = "merge-" + choice.id;
      // With origin `both` the two versions are dereferenced unchecked; otherwise only the version
      // of the side that has the paragraph is.
      if (choice.origin == ParagraphOrigin::both) {
        addPair(*inside, key + "-local", shownText(*choice.local), key + "-server", shownText(*choice.server),
                choice.useLocal, [this, index](bool local) { plan_.choices[index].useLocal = local; });
      } else {
        const bool localOnly = choice.origin == ParagraphOrigin::localOnly;
        auto* keep = Gtk::manage(new Gtk::CheckButton());
        keep->set_name(key + "-keep");
        fillOption(*keep, shownText(localOnly ? *choice.local : *choice.server),
                   localOnly ? "Added on this device \u00B7 keep" : "Added on the other device \u00B7 keep");
        keep->set_active(choice.keep);
        inside->pack_start(*keep, Gtk::PACK_SHRINK);
        onToggle(*keep, [this, index](bool kept) { plan_.choices[index].keep = kept; });
      }
      body_.pack_start(*card, Gtk::PACK_SHRINK);
    }

    if (failure) {
      auto* error = makeLabel(*failure, "memo-status-error");
      error->set_name("merge-error");
      body_.pack_start(*error, Gtk::PACK_SHRINK);
    }
    save_->set_sensitive(!failure);
    // Newly made widgets start hidden, so each rebuild has to show them.
    body_.show_all();
    scroller_.get_vadjustment()->set_value(scrolled);
  }

  ConflictMergePlan& plan_;
  Gtk::Dialog dialog_;
  Gtk::ScrolledWindow scroller_;
  // Stays in place across rebuilds; only its children are replaced.
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Button* save_ = nullptr;
  sigc::connection idle_;
  std::vector<sigc::connection> options_;
};

}  // namespace

Task<bool> showConflictMergeDialog(Executor& executor, Gtk::Widget* parent, ConflictMergePlan& plan) {
  auto merge = std::make_unique<MergeDialog>(plan, parent);
  Gtk::Dialog& dialog = merge->dialog();

  // Shared by the response handler, which sets it, and this coroutine, which awaits it.
  platform::Completion<bool> answer(executor);
  // Escape and the close button arrive as RESPONSE_DELETE_EVENT: a no.
  dialog.signal_response().connect([answer, &dialog, raw = merge.get()](int response) mutable {
    // Checked again because a response can also be emitted from code, whatever the button's
    // sensitivity.
    const bool saved = response == Gtk::RESPONSE_OK && raw->saveAllowed();
    dialog.hide();
    answer.setValue(saved);
  });
  // A dialog whose parent has left the screen is answered no; that also frees
  // this frame once its owner is gone.
  struct Disconnect {
    // The parent can outlive the dialog its handler refers to, so the connection is cut when the
    // frame ends. Declared after `merge`, it is destroyed before the dialog.
    sigc::connection connection;
    ~Disconnect() { connection.disconnect(); }
  } onUnmap;
  if (parent) {
    onUnmap.connection = parent->signal_unmap().connect([&dialog] { dialog.response(Gtk::RESPONSE_DELETE_EVENT); });
  }
  // Shown only once the handlers are connected, so no response is missed.
  dialog.show_all();
  const bool saved = co_await answer;
  co_return saved;
}

}  // namespace corvadel::app
