/*
 * Puts a magnifier, a text entry and a clear button in one painted row over a text buffer that the
 * caller may share. Edits arrive through the buffer's change signal, which shows or hides the
 * button and passes the text to onChanged. The clear button takes its own path, with a flag that
 * silences the signal's report so that it can send one empty text itself. The button must exist
 * before the signal is connected, since the handler dereferences it.
 */
#include "app/manager/manager_search_field.h"

#include "app/theme/text_style_pango.h"

namespace corvadel::manager {

ManagerSearchField::ManagerSearchField(const theme::MemoTokens& t, double textScale, ManagerSearchFieldParams params)
    : memo::PaintedBox(false), params_(std::move(params)) {
  if (!params_.controller) params_.controller = Gtk::EntryBuffer::create();
  set_name("manager-search");
  set_size_request(-1, 36);
  setFill(t.colors.raised);
  setCorners(t.radii.control);
  setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);

  row_.set_margin_start(8);
  row_.set_margin_end(8);
  auto* magnifier = Gtk::make_managed<memo::MemoIcon>("system-search-symbolic", 16, 16);
  magnifier->setColor(t.colors.textMuted);
  magnifier->set_margin_end(6);
  row_.pack_start(*magnifier, Gtk::PACK_SHRINK);

  entry_.set_name("manager-search-field");
  entry_.set_buffer(params_.controller);
  entry_.set_has_frame(false);
  entry_.set_placeholder_text(params_.hintText);
  entry_.set_valign(Gtk::ALIGN_CENTER);
  entry_.set_hexpand(true);
  Pango::AttrList typed = theme::textAttributes(t.type.label.withColor(t.colors.text), textScale);
  entry_.set_attributes(typed);
  auto css = Gtk::CssProvider::create();
  css->load_from_data("entry { background: transparent; border: none; box-shadow: none; min-height: 0; "
                      "padding: 2px 0; color: " + t.colors.text.css() + "; } entry placeholder, entry image { color: " +
                      t.colors.textMuted.css() + "; }");
  entry_.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  setAccessible(entry_, params_.hintText.empty() ? "Search" : params_.hintText);
  row_.pack_start(entry_, Gtk::PACK_EXPAND_WIDGET);

  clear_ = &makeIconButton("window-close-symbolic", 16, t.colors.textMuted, "Clear search", t, [this] { clear(); });
  clear_->set_name("manager-search-clear");
  clear_->set_valign(Gtk::ALIGN_CENTER);
  // Keeps row_.show_all() from showing the button over an empty field; syncClearButton() decides
  // instead.
  clear_->set_no_show_all(true);
  row_.pack_start(*clear_, Gtk::PACK_SHRINK);
  add(row_);
  row_.show_all();

  // The buffer's text changes whoever edits it: the user, the clear button or the Manager's shortcuts.
  textChanged_ = params_.controller->property_text().signal_changed().connect([this] {
    syncClearButton();
    if (!clearing_ && params_.onChanged) params_.onChanged(params_.controller->get_text());
  });
  // A buffer handed in with text sends no change signal here, so the button's first state is set
  // directly.
  syncClearButton();
}

ManagerSearchField::~ManagerSearchField() {
  // The buffer may outlive this widget, and the handler captures this.
  textChanged_.disconnect();
  // Takes the row out of the box while row_, a member, still exists.
  remove();
}

void ManagerSearchField::syncClearButton() { clear_->set_visible(params_.controller->get_length() > 0); }

void ManagerSearchField::clear() {
  clearing_ = true;
  params_.controller->set_text("");
  clearing_ = false;
  syncClearButton();
  if (params_.onChanged) params_.onChanged("");
}

}  // namespace corvadel::manager
