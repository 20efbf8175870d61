/*
 * Builds the whole pane in the constructor as one column on the memo's own paper colour: title
 * row, reminder, labels, scrolling text, files and action buttons. The parameters are moved into
 * the object first, and both the layout and the click handlers read them there. Which callbacks
 * are set decides which controls exist, so a changed memo, query or set of actions takes a new
 * pane. Title, text and file names go through HighlightedText with the same query, so hits are
 * marked alike in all three.
 */
#include "app/manager/manager_preview_pane.h"

#include "app/manager/highlighted_text.h"

namespace corvadel::manager {

using theme::Color;

PreviewPane::PreviewPane(const theme::MemoTokens& t, double textScale, PreviewPaneParams params)
    : memo::PaintedBox(false), params_(std::move(params)) {
  // Reads from params_, not from `params`, which has been moved from by now.
  const ManagerMemo& m = params_.memo;
  const theme::NoteSwatch& swatch = t.swatch(m.color);
  const Color& ink = swatch.ink;
  set_name("manager-preview");
  setFill(swatch.paper);
  setCorners(t.radii.tile);
  setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_margin_start(12);
  column->set_margin_end(12);
  column->set_margin_top(12);
  column->set_margin_bottom(12);

  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* title = Gtk::make_managed<HighlightedText>(m.hasTitle() ? m.title : "Untitled memo", params_.query,
                                                   t.type.heading.withColor(ink), t, textScale);
  title->set_name("manager-preview-title");
  title->set_line_wrap(true);
  // Breaking inside a word where needed keeps a long unbroken title from forcing the pane wider.
  title->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  titleRow->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Button& hide = makeIconButton("window-close-symbolic", 16, ink, "Hide preview (Space)", t, [this] {
    if (params_.hide) params_.hide();
  });
  hide.set_name("manager-preview-hide");
  hide.set_valign(Gtk::ALIGN_START);
  titleRow->pack_start(hide, Gtk::PACK_SHRINK);
  column->pack_start(*titleRow, Gtk::PACK_SHRINK);

  if (m.reminderLabel) {
    Gtk::Label& reminder = makeLabel(*m.reminderLabel, t.type.meta, ink, textScale);
    reminder.set_name("manager-preview-reminder");
    column->pack_start(reminder, Gtk::PACK_SHRINK);
  }

  // The row exists when it has at least one thing to show. A memo without board and tags, in a
  // section that gives no editLabels, gets no row and no empty gap.
  if (m.board || !m.tags.empty() || params_.editLabels) {
    auto* labels = Gtk::make_managed<Gtk::FlowBox>();
    labels->set_name("manager-preview-labels");
    labels->set_selection_mode(Gtk::SELECTION_NONE);
    labels->set_column_spacing(6);
    labels->set_row_spacing(4);
    labels->set_homogeneous(false);
    // GTK's default of 7 children per line would break the row early; with 64 it is in practice
    // the width that decides where the labels wrap.
    labels->set_max_children_per_line(64);
    labels->set_margin_top(6);
    // A faded copy for the board alone: an ink alpha of 1.0 becomes 0.75. Tags and the edit button
    // keep the full ink.
    Color faded = ink;
    faded.alpha *= 0.75;
    if (m.board) {
      auto* board = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
      board->set_name("manager-preview-board");
      auto* folder = Gtk::make_managed<memo::MemoIcon>("folder-symbolic", 14, 14);
      folder->setColor(faded);
      board->pack_start(*folder, Gtk::PACK_SHRINK);
      board->pack_start(makeLabel(*m.board, t.type.label, faded, textScale), Gtk::PACK_SHRINK);
      labels->add(*board);
    }
    theme::TextStyle tagStyle = t.type.label;
    tagStyle.weight = 700;
    for (const std::string& tag : m.tags) {
      // The handler holds its own copy of the tag without the "#", so a click on "#work" reports
      // "work".
      Gtk::Button& button = makeTextButton("#" + tag, ButtonLook::text, t, textScale, [this, tag] {
        if (params_.tagTap) params_.tagTap(tag);
      });
      // The cast relies on makeTextButton giving its button a plain label as the child; a button
      // with another child there would make it undefined behaviour.
      memo::styleLabel(*static_cast<Gtk::Label*>(button.get_child()), tagStyle, ink, textScale);
      button.set_name("manager-preview-tag-" + tag);
      labels->add(button);
    }
    if (params_.editLabels) {
      // The handler calls editLabels without testing it, because the button is made only when it
      // is set and params_ does not change afterwards. The open, restore and trash buttons below
      // rest on the same rule.
      Gtk::Button& edit = makeTextButton(m.board || !m.tags.empty() ? "Edit" : "Add board or tags", ButtonLook::text,
                                         t, textScale, [this] { params_.editLabels(); }, ink);
      edit.set_name("manager-preview-edit-labels");
      labels->add(edit);
    }
    // The flow box's own children take no focus or selection look of their own.
    labels->foreach([](Gtk::Widget& child) { child.set_can_focus(false); });
    column->pack_start(*labels, Gtk::PACK_SHRINK);
  }

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_name("manager-preview-scroll");
  // With no horizontal scrolling the text has to wrap to the pane's width. A long text scrolls in
  // here and leaves the files and buttons below in view.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_margin_top(6);
  auto* text = Gtk::make_managed<HighlightedText>(m.text, params_.query, t.type.body.withColor(ink), t, textScale);
  text->set_name("manager-preview-text");
  text->set_line_wrap(true);
  text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text->set_yalign(0);
  text->set_selectable(false);
  scroller->add(*text);
  column->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    // Named by position, from 0, so two files with the same name still get different widget names.
    line->set_name("manager-preview-file-" + std::to_string(i));
    auto* clip = Gtk::make_managed<memo::MemoIcon>("mail-attachment-symbolic", 16, 16);
    clip->setColor(ink);
    line->pack_start(*clip, Gtk::PACK_SHRINK);
    auto* name = Gtk::make_managed<HighlightedText>(m.attachments[i], params_.query, t.type.bodySmall.withColor(ink),
                                                    t, textScale);
    oneLine(*name);
    line->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }

  if (params_.open || params_.trash || params_.restore) {
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    buttons->set_margin_top(8);
    if (params_.open) {
      Gtk::Button& open = makeTextButton("Open memo", ButtonLook::filled, t, textScale, [this] { params_.open(); });
      open.set_name("manager-preview-open");
      buttons->pack_start(open, Gtk::PACK_EXPAND_WIDGET);
    } else {
      // An empty box takes the space of the missing Open button; without it the small icon buttons
      // would move to the left edge.
      buttons->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
    }
    if (params_.restore) {
      Gtk::Button& restore =
          makeIconButton("edit-undo-symbolic", 16, ink, "Restore to Active", t, [this] { params_.restore(); });
      restore.set_name("manager-preview-restore");
      buttons->pack_start(restore, Gtk::PACK_SHRINK);
    }
    if (params_.trash) {
      Gtk::Button& trash =
          makeIconButton("user-trash-symbolic", 16, ink, "Move to Trash (Del)", t, [this] { params_.trash(); });
      trash.set_name("manager-preview-trash");
      buttons->pack_start(trash, Gtk::PACK_SHRINK);
    }
    column->pack_start(*buttons, Gtk::PACK_SHRINK);
  }
  add(*column);
  column->show_all();
  setAccessible(*this, m.hasTitle() ? m.title : "Untitled memo", Atk::ROLE_PANEL);
}

}  // namespace corvadel::manager
