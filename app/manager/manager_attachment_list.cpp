/*
 * Turns the shown memos into a flat list of attached files and builds a clickable tile for each.
 * attachmentEntries first works out where a file stands among its memo's files, and the
 * constructor uses that number both in widget names and in thumbnail requests. The entries point
 * into the memos kept in params_, so that vector must stay unchanged while the entries are in use.
 * The widgets are built once, in the constructor; afterwards the click handlers read
 * params_.onOpen.
 */
#include "app/manager/manager_attachment_list.h"

#include "app/manager/attachment_icons.h"
#include "app/manager/manager_widgets.h"

namespace corvadel::manager {

std::vector<AttachmentEntry> attachmentEntries(const std::vector<ManagerMemo>& memos,
                                               const std::map<std::string, std::vector<std::string>>& allNames) {
  std::vector<AttachmentEntry> entries;
  for (const ManagerMemo& memo : memos) {
    const auto all = allNames.find(memo.id);
    // The shown names keep the store's order, so each is the next of its name in the full list.
    std::size_t next = 0;
    for (std::size_t i = 0; i < memo.attachments.size(); ++i) {
      const std::string& name = memo.attachments[i];
      std::size_t position = i;
      if (all != allNames.end()) {
        const auto& names = all->second;
        // Searching from `next` instead of 0 keeps repeated names apart. With x.png, x.png shown
        // and x.png, y, x.png in the full list, the first gets 0 and sets `next` to 1; the second
        // skips y and gets 2.
        std::size_t at = next;
        while (at < names.size() && names[at] != name) ++at;
        // A name the full list lacks keeps its shown index `i` and leaves `next` alone, so the
        // names after it can still be found.
        if (at < names.size()) {
          position = at;
          next = at + 1;
        }
      }
      entries.push_back({name, &memo, position});
    }
  }
  return entries;
}

AttachmentList::AttachmentList(const theme::MemoTokens& t, double textScale, Executor& executor,
                               AttachmentListParams params)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), params_(std::move(params)) {
  set_name("manager-attachment-list");
  // Built from the member, since `params` has been moved from and the memo pointers must refer to
  // the vector this object owns.
  entries_ = attachmentEntries(params_.memos, params_.allNames);
  if (entries_.empty()) {
    if (params_.emptyState) {
      pack_start(*params_.emptyState, Gtk::PACK_EXPAND_WIDGET);
      params_.emptyState->show();
    }
    return;
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  for (const AttachmentEntry& e : entries_) {
    // Copied out, because the click handler and the loader below outlive this pass of the loop.
    const std::string id = e.memo->id;
    // The position tells apart two files of the same name in one memo.
    const std::string suffix = id + "-" + std::to_string(e.position);
    auto* tile = Gtk::make_managed<memo::PaintedBox>(false);
    tile->set_name("attachment-row-" + suffix);
    tile->setFill(t.colors.raised);
    tile->setCorners(t.radii.tile);
    tile->setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->set_margin_start(8);
    row->set_margin_end(12);
    row->set_margin_top(8);
    row->set_margin_bottom(8);

    // Stays empty for a file that is no image, or when no thumbnail source was given.
    ThumbnailLoader loader;
    if (isImageFilename(e.filename) && params_.loadThumbnail) {
      loader = [load = params_.loadThumbnail, id, position = e.position] { return load(id, position); };
    }
    auto* thumb = Gtk::make_managed<AttachmentThumbnail>(e.filename, std::move(loader), executor, t);
    thumb->set_name("attachment-thumb-" + suffix + "-" + e.filename);
    auto* lead = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    // The minimum width lines up the texts of the rows even where the picture is narrower; -1
    // leaves the height to the content.
    lead->set_size_request(56, -1);
    lead->pack_start(*thumb, Gtk::PACK_SHRINK);
    row->pack_start(*lead, Gtk::PACK_SHRINK);

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_valign(Gtk::ALIGN_CENTER);
    Gtk::Label& name = makeLabel(e.filename, t.type.label, t.colors.text, textScale);
    name.set_name("attachment-name");
    oneLine(name);
    texts->pack_start(name, Gtk::PACK_SHRINK);
    Gtk::Label& memoLine = makeLabel("In " + (e.memo->hasTitle() ? e.memo->title.str() : std::string("Untitled memo")),
                                     t.type.bodySmall, t.colors.textSecondary, textScale);
    memoLine.set_name("attachment-memo");
    oneLine(memoLine);
    texts->pack_start(memoLine, Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    auto* chevron = Gtk::make_managed<memo::MemoIcon>("go-next-symbolic", 16, 16);
    chevron->setColor(t.colors.textMuted);
    chevron->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*chevron, Gtk::PACK_SHRINK);
    tile->add(*row);
    setAccessible(*tile, e.filename, Atk::ROLE_LIST_ITEM);
    tile->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    tile->signal_button_release_event().connect([this, id](GdkEventButton* event) {
      // Returning false leaves other buttons to further handlers; a primary release is consumed
      // even when onOpen is unset.
      if (event->button != GDK_BUTTON_PRIMARY) return false;
      if (params_.onOpen) params_.onOpen(id);
      return true;
    });
    list->pack_start(*tile, Gtk::PACK_SHRINK);
  }
  scroller->add(*list);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  scroller->show_all();
}

}  // namespace corvadel::manager
