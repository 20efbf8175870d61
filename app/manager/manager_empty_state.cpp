/*
 * Works out what an empty Manager section says and offers, then lays it out as a centred,
 * scrollable column. One function turns the kind, the query and the callbacks into icon, texts and
 * buttons without touching a widget. The constructor builds the panel from that content once; a
 * later query runs the same function again but replaces only the title's text, so the wording has
 * a single source.
 */
#include "app/manager/manager_empty_state.h"

#include "app/manager/manager_widgets.h"

namespace corvadel::manager {

EmptyStateContent emptyStateContent(const ManagerEmptyStateParams& p) {
  const std::string quoted = "\u201C" + p.query + "\u201D";
  EmptyStateContent c;
  // Call this after the case has assigned `c`: that assignment replaces the whole struct, its
  // button list included. An empty callback adds no button, so a notebook without onSignIn offers
  // "New memo" alone. Buttons appear in the order they are added.
  auto add = [&](const char* text, bool primary, const std::function<void()>& action) {
    if (action) c.buttons.push_back({text, primary, action});
  };
  // There is no default, so a kind added to the enum needs its own case here; otherwise its panel
  // would have no icon, text or buttons.
  switch (p.kind) {
    case ManagerEmptyKind::notebook:
      c = {"accessories-text-editor-symbolic", "No notes yet",
           "Create a memo here, or use Ctrl+Shift+N on desktop when the shortcut is available.", {}};
      add("New memo", true, p.onNewMemo);
      add("Sign in to sync", false, p.onSignIn);
      break;
    case ManagerEmptyKind::active:
      c = {"accessories-text-editor-symbolic", "No active notes", "Create a memo, or look in Archive and Trash.", {}};
      add("New memo", true, p.onNewMemo);
      break;
    case ManagerEmptyKind::search:
      // The query goes in as typed, without trimming or shortening: milk gives No notes match
      // “milk”.
      c = {"system-search-symbolic", "No notes match " + quoted, "Try fewer words, or look in Archive and Trash.", {}};
      add("Search Archive", false, p.onSearchArchive);
      add("Search Trash", false, p.onSearchTrash);
      break;
    case ManagerEmptyKind::archive:
      c = {"package-x-generic-symbolic", "No archived notes", "Notes you archive will appear here.", {}};
      break;
    case ManagerEmptyKind::trash:
      c = {"user-trash-symbolic", "Trash is empty", "Notes moved to Trash will appear here until you restore them.", {}};
      break;
    case ManagerEmptyKind::reminders:
      c = {"alarm-symbolic", "No reminders yet", "Reminder scheduling is coming later.", {}};
      break;
    case ManagerEmptyKind::attachments:
      c = {"mail-attachment-symbolic", "No attachments yet",
           "Attach a file to a memo to see it here. Files in Trash stay with their memos until restored.", {}};
      break;
    case ManagerEmptyKind::attachmentSearch:
      c = {"system-search-symbolic", "No files match " + quoted, "Try a filename or memo title.", {}};
      break;
    case ManagerEmptyKind::attachmentUnavailable:
      c = {"dialog-error-symbolic", "Attachment list unavailable",
           "Your notes are still available. Try loading the files again.", {}};
      add("Retry", true, p.onRetry);
      break;
  }
  return c;
}

ManagerEmptyState::ManagerEmptyState(const theme::MemoTokens& t, double textScale, ManagerEmptyStateParams params)
    : params_(std::move(params)) {
  set_name("manager-empty-state");
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  // Reads the member, because the parameter `params` has already been moved from.
  const EmptyStateContent content = emptyStateContent(params_);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_start(10);
  column->set_margin_end(10);
  column->set_margin_top(10);
  column->set_margin_bottom(10);

  auto* illustration = Gtk::make_managed<memo::PaintedBox>(false);
  illustration->set_name("empty-illustration");
  illustration->setFill(t.colors.accentSoft);
  illustration->setCorners(t.radii.tile);
  illustration->set_size_request(96, 96);
  illustration->set_halign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::make_managed<memo::MemoIcon>(content.iconName, 40, 96);
  icon->setColor(t.colors.accent);
  illustration->add(*icon);
  // The picture is decoration; the title and message below carry the meaning.
  hideFromAccessibility(*illustration);
  column->pack_start(*illustration, Gtk::PACK_SHRINK);

  // Centred, wrapping at 300 wide.
  auto centred = [&](const std::string& text, const theme::TextStyle& style, const theme::Color& color,
                     const char* name, int gap) -> Gtk::Label& {
    Gtk::Label& label = makeLabel(text, style, color, textScale);
    label.set_name(name);
    label.set_justify(Gtk::JUSTIFY_CENTER);
    // Justification centres the lines against each other; this centres the text within the label's
    // width.
    label.set_xalign(0.5);
    label.set_line_wrap(true);
    // Keeps the natural width tiny, so the request of 300 below decides where lines wrap. Without
    // it a long message would ask for a much wider label.
    label.set_max_width_chars(1);
    label.set_size_request(300, -1);
    label.set_margin_top(gap);
    column->pack_start(label, Gtk::PACK_SHRINK);
    return label;
  };
  // Kept for setQuery(). The label is managed by the column, so the pointer holds as long as the
  // panel keeps its content.
  title_ = &centred(content.title, t.type.heading, t.colors.text, "empty-title", 8);
  centred(content.message, t.type.label, t.colors.textSecondary, "empty-message", 6);

  // Kinds without buttons get no box at all, and so no empty gap below the message.
  if (!content.buttons.empty()) {
    auto* buttons = Gtk::make_managed<Gtk::FlowBox>();
    buttons->set_name("empty-buttons");
    buttons->set_selection_mode(Gtk::SELECTION_NONE);
    buttons->set_column_spacing(6);
    buttons->set_row_spacing(6);
    buttons->set_homogeneous(false);
    buttons->set_halign(Gtk::ALIGN_CENTER);
    buttons->set_margin_top(8);
    // With two buttons both may share one line, while a narrow panel still wraps the second below
    // the first.
    buttons->set_max_children_per_line(content.buttons.size());
    for (const EmptyStateButton& b : content.buttons) {
      Gtk::Button& button = makeTextButton(b.text, b.primary ? ButtonLook::filled : ButtonLook::text, t, textScale,
                                           b.action);
      // The name includes the visible text, as in "empty-button-New memo", so rewording a button
      // renames its widget.
      button.set_name("empty-button-" + b.text);
      buttons->add(button);
    }
    column->pack_start(*buttons, Gtk::PACK_SHRINK);
  }
  add(*column);
  // Shows the content only; whether the panel itself is visible is left to its holder.
  column->show_all();
}

// Meant for the two search kinds, whose titles quote the query; for the others the title comes out
// the same. The buttons keep the callbacks they were built with.
void ManagerEmptyState::setQuery(const std::string& query) {
  params_.query = query;
  memo::setLabelText(*title_, emptyStateContent(params_).title);
}

}  // namespace corvadel::manager
