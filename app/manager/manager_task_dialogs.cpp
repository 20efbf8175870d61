// The task dialogs of the Manager's dialog host.
#include <memory>

#include "app/manager/manager_dialog_host.h"
#include "platform/completion.h"

namespace corvadel::manager {
namespace {

// Caps the height of the paragraph area alone: the buttons are outside the scroller, so they stay
// in view however long the text gets.
constexpr int kReviewMaxHeight = 420;

}  // namespace

// The base host puts nothing on screen and gives the same empty result that a dismissed dialog
// gives.
Task<std::optional<TaskEditResult>> ManagerDialogHost::editTask(std::vector<ManagerNote>, std::optional<LocalTask>) {
  co_return std::nullopt;
}

Task<std::optional<std::string>> ManagerDialogHost::review(ManagerReview) { co_return std::nullopt; }

// Notes and task are taken by value, so the coroutine owns them before it moves them on to the
// dialog.
Task<std::optional<TaskEditResult>> GtkManagerDialogHost::editTask(std::vector<ManagerNote> notes,
                                                                   std::optional<LocalTask> task) {
  co_return co_await showTaskEditDialog(executor_, &anchor_, std::move(notes), std::nullopt, std::move(task));
}

// The coroutine's frame owns both `review` and the dialog until the answer arrives. That is why
// the response handler may hold a reference to the one and a raw pointer to the other.
Task<std::optional<std::string>> GtkManagerDialogHost::review(ManagerReview review) {
  auto dialog = std::make_unique<Gtk::Dialog>(review.title, true);
  dialog->set_name("review-dialog");
  if (Gtk::Window* window = parent()) dialog->set_transient_for(*window);
  dialog->set_resizable(false);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  column->property_margin() = 16;
  for (std::size_t index = 0; index < review.paragraphs.size(); ++index) {
    const ManagerReviewParagraph& paragraph = review.paragraphs[index];
    auto* label = Gtk::make_managed<Gtk::Label>(paragraph.text);
    label->set_name("review-paragraph-" + std::to_string(index));
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_xalign(0);
    label->set_selectable(false);
    if (paragraph.semiBold) {
      Pango::AttrList attributes;
      auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
      attributes.insert(weight);
      label->set_attributes(attributes);
    }
    column->pack_start(*label, Gtk::PACK_SHRINK);
  }
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // With no horizontal scrolling the labels must wrap to the width given. The natural height is
  // passed on, so a short review gives a low dialog, and a vertical bar appears only past the cap.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->set_max_content_height(kReviewMaxHeight);
  scroll->set_size_request(review.width, -1);
  scroll->add(*column);
  dialog->get_content_area()->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);

  // Responses are the buttons' indices; anything else is a dismissal.
  for (std::size_t index = 0; index < review.buttons.size(); ++index) {
    // GTK's own responses are negative, closing the dialog for instance, so they can't collide
    // with indices counted from 0.
    Gtk::Button* button = dialog->add_button(review.buttons[index].label, static_cast<int>(index));
    button->set_name("review-button-" + std::to_string(index));
    if (review.buttons[index].filled) button->get_style_context()->add_class("suggested-action");
  }

  platform::Completion<std::optional<std::string>> answer(executor_);
  dialog->signal_response().connect([answer, &review, raw = dialog.get()](int response) mutable {
    raw->hide();
    // With two buttons, response 1 gives the second one's answer, while 2 or a negative value
    // gives nullopt.
    const bool pressed = response >= 0 && static_cast<std::size_t>(response) < review.buttons.size();
    answer.setValue(pressed ? review.buttons[static_cast<std::size_t>(response)].answer : std::nullopt);
  });
  // Declared after the dialog, so it is destroyed first. It must be a named local: a temporary
  // would end before the wait begins.
  const UnmapGuard onUnmap = closeWhenUnmapped(*dialog);
  dialog->show_all();
  std::optional<std::string> chosen = co_await answer;
  co_return chosen;
}

}  // namespace corvadel::manager
