// The sync conflict review and merge dialogs of the Manager's dialog host.
#include <memory>

#include "app/manager/manager_dialog_host.h"
#include "app/manager/manager_widgets.h"
#include "app/sync/conflict_merge_dialog.h"
#include "platform/completion.h"

namespace corvadel::manager {
namespace {

// Builds the GTK window for one conflict model and turns the pressed button back into that
// button's answer. The model's texts become labels in a scrolling column sized by
// conflictReviewContentSize, and its buttons are added with their positions as response ids. The
// response handler completes the value the coroutine waits on, so dialog and model both stay alive
// in the coroutine frame until then. The base host opens no window and answers as a cancelled
// dialog would.
constexpr int kGap = 16;

// With tokens and a style, makeLabel gives the text its look and `heading` has no effect. Without
// them a plain GTK label is used, and `heading` is what makes it semibold.
Gtk::Label& conflictLabel(Gtk::Box& column, const std::string& name, const std::string& text,
                          const theme::MemoTokens* tokens, const theme::TextStyle* style, double textScale,
                          bool heading) {
  Gtk::Label* label = nullptr;
  if (tokens && style) {
    label = &makeLabel(text, *style, tokens->colors.text, textScale);
  } else {
    label = Gtk::make_managed<Gtk::Label>(text);
    if (heading) {
      Pango::AttrList attributes;
      auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
      attributes.insert(weight);
      label->set_attributes(attributes);
    }
  }
  label->set_name(name);
  label->set_line_wrap(true);
  // Breaks inside a word where needed, so one long unbroken string cannot force the column wider
  // than the content size.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_xalign(0);
  column.pack_start(*label, Gtk::PACK_SHRINK);
  return *label;
}

// The spacer adds to the column's own spacing of 4 on each side, so two blocks end up 4 + 16 + 4 =
// 24 pixels apart.
void gap(Gtk::Box& column) {
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_size_request(-1, kGap);
  column.pack_start(*space, Gtk::PACK_SHRINK);
}

}  // namespace

Task<std::optional<std::string>> ManagerDialogHost::reviewSyncConflict(SyncConflictReviewDialog) {
  co_return std::nullopt;
}

Task<bool> ManagerDialogHost::mergeConflict(ConflictMergePlan&) { co_return false; }

Task<std::optional<std::string>> GtkManagerDialogHost::reviewSyncConflict(SyncConflictReviewDialog model) {
  auto dialog = std::make_unique<Gtk::Dialog>(model.title, true);
  dialog->set_name("conflict-review-dialog");
  Gtk::Window* window = parent();
  if (window) dialog->set_transient_for(*window);
  dialog->set_resizable(false);
  // Without a parent window these stand in for its size and give content of 520 by 324.
  int windowWidth = 1280;
  int windowHeight = 720;
  if (window) window->get_size(windowWidth, windowHeight);
  const ConflictReviewContentSize size = conflictReviewContentSize(windowWidth, windowHeight);

  const theme::MemoTokens* tokens = tokens_;
  const double scale = textScale_;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  column->property_margin() = 4;
  const theme::TextStyle* body = tokens ? &tokens->type.body : nullptr;
  const theme::TextStyle* heading = tokens ? &tokens->type.heading : nullptr;
  conflictLabel(*column, "conflict-situation", model.situation, tokens, body, scale, false);
  gap(*column);
  conflictLabel(*column, "conflict-refused-heading", model.refusedHeading, tokens, heading, scale, true);
  conflictLabel(*column, "conflict-refused-title", model.refusedTitle, tokens, body, scale, false);
  conflictLabel(*column, "conflict-refused-text", model.refusedText, tokens, body, scale, false);
  gap(*column);
  conflictLabel(*column, "conflict-accepted-heading", model.acceptedHeading, tokens, heading, scale, true);
  if (model.acceptedTitle) {
    conflictLabel(*column, "conflict-accepted-title", *model.acceptedTitle, tokens, body, scale, false);
  }
  conflictLabel(*column, "conflict-accepted-text", model.acceptedText, tokens, body, scale, false);
  gap(*column);
  conflictLabel(*column, "conflict-hint", model.hint, tokens, body, scale, false);

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_name("conflict-review-content");
  // The width is fixed and the labels wrap, so only the height can overflow.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_size_request(size.width, size.height);
  scroll->add(*column);
  dialog->get_content_area()->set_border_width(12);
  dialog->get_content_area()->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);

  // Responses are the buttons' indices; anything else is a dismissal.
  for (std::size_t index = 0; index < model.buttons.size(); ++index) {
    const ConflictReviewButton& shown = model.buttons[index];
    Gtk::Button* button = dialog->add_button(shown.label, static_cast<int>(index));
    button->set_name("conflict-" + shown.key);
    if (shown.filled) button->get_style_context()->add_class("suggested-action");
    button->set_sensitive(shown.enabled);
  }

  platform::Completion<std::optional<std::string>> answer(executor_);
  // Capturing the model by reference holds because it is this coroutine's own parameter, kept in
  // the frame across the wait below.
  dialog->signal_response().connect([answer, &model, raw = dialog.get()](int response) mutable {
    raw->hide();
    // GTK's own responses, such as closing the window, are negative, so they never match a button
    // index and give no answer.
    const bool pressed = response >= 0 && static_cast<std::size_t>(response) < model.buttons.size();
    answer.setValue(pressed ? model.buttons[static_cast<std::size_t>(response)].answer : std::nullopt);
  });
  // Kept in a named local so that it lasts through the wait. It is destroyed before the dialog it
  // refers to, since locals go in reverse order.
  const UnmapGuard onUnmap = closeWhenUnmapped(*dialog);
  dialog->show_all();
  std::optional<std::string> chosen = co_await answer;
  co_return chosen;
}

// The plan is passed on by reference, so the choices made in the merge dialog are read by the
// caller from its own plan.
Task<bool> GtkManagerDialogHost::mergeConflict(ConflictMergePlan& plan) {
  co_return co_await app::showConflictMergeDialog(executor_, &anchor_, plan);
}

}  // namespace corvadel::manager
