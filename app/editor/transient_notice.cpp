#include "app/editor/transient_notice.h"

namespace corvadel::app {

namespace {

// A dark pill with light text, legible over whatever the card shows under
// it. One provider for the screen: a widget's own provider styles none of
// its children.
void styleNotices() {
  static const bool styled [[maybe_unused]] = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        ".transient-notice > box { background-color: rgba(32, 32, 32, 0.92); border-radius: 8px; padding: 8px 16px; }"
        ".transient-notice label { color: #ffffff; }");
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
}

}  // namespace

TransientNotice::TransientNotice() {
  styleNotices();
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_END);
  set_margin_bottom(12);
  get_style_context()->add_class("transient-notice");
  label_.set_line_wrap(true);
  label_.set_max_width_chars(48);
  box_.set_border_width(10);
  box_.pack_start(label_, Gtk::PACK_SHRINK);
  box_.pack_start(undoButton_, Gtk::PACK_SHRINK);
  undoButton_.set_relief(Gtk::RELIEF_NONE);
  undoButton_.set_no_show_all(true);
  undoButton_.signal_clicked().connect([this] {
    auto undo = std::move(undo_);
    dismiss();
    if (undo) undo();
  });
  box_.show_all();
  add(box_);
  set_reveal_child(false);
  // Hidden while it shows nothing, so that its container leaves it out of
  // every size request and allocation.
  set_no_show_all(true);
  property_child_revealed().signal_changed().connect([this] {
    if (!get_reveal_child() && !get_child_revealed()) hide();
  });
}

TransientNotice::~TransientNotice() { timer_.disconnect(); }

void TransientNotice::show(std::string message, std::function<void()> undo) {
  timer_.disconnect();
  message_ = std::move(message);
  undo_ = std::move(undo);
  label_.set_text(message_);
  undoButton_.set_visible(static_cast<bool>(undo_));
  Gtk::Revealer::show();
  set_reveal_child(true);
  const auto duration = undo_ ? kNoticeWithUndoDuration : kNoticeDuration;
  timer_ = Glib::signal_timeout().connect(
      [this] {
        dismiss();
        return false;
      },
      static_cast<unsigned>(duration.count()));
}

void TransientNotice::dismiss() {
  timer_.disconnect();
  message_.clear();
  undo_ = nullptr;
  set_reveal_child(false);
}

}  // namespace corvadel::app
