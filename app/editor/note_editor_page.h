// The page form of the editor, shown by a host without a memo window of its
// own (the Manager's page): an app bar with Back, the heading and save
// status and Save; below it a column at most 760 pixels wide with the Title
// and Note fields, the message and, for a conflicting recovered draft, the
// review button, and the linked tasks. Slots wait for the Delete and Format
// buttons and for the attachment actions. The page is a drop target for files while
// the draft does not conflict.
//
// Widgets are built once; every rebuild of the state updates them in place.
// GTK main thread only; the state must outlive the page.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "app/editor/note_editor.h"
#include "app/editor/note_editor_attachment_area.h"
#include "platform/file_drop.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::app {

class NoteEditorPage : public Gtk::Overlay {
 public:
  static constexpr int kMaxBodyWidth = 760;

  // `onReviewDraft` runs the review of a conflicting recovered draft; none:
  // the editor's own review.
  NoteEditorPage(NoteEditorState& state, theme::MemoTokens tokens = theme::memoTokensSoftLight(),
                 std::function<void()> onReviewDraft = {});
  ~NoteEditorPage() override;

  Gtk::Box& deleteSlot() noexcept { return deleteSlot_; }
  Gtk::Box& formatSlot() noexcept { return formatSlot_; }
  Gtk::Box& attachmentSlot() noexcept { return attachmentSlot_; }
  Gtk::Box& taskSlot() noexcept { return taskSlot_; }

  // Rereads the state into the widgets.
  void refresh();

 private:
  void updateDropTarget();

  NoteEditorState& state_;
  theme::MemoTokens tokens_;
  std::function<void()> onReviewDraft_;
  Gtk::Box page_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button back_;
  Gtk::Box headingColumn_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label heading_;
  Gtk::Label saveStatus_;
  Gtk::Box deleteSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box formatSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button save_;
  Gtk::Widget* column_ = nullptr;  // managed
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label titleLabel_;
  Gtk::Label noteLabel_;
  Gtk::ScrolledWindow bodyScroll_;
  Gtk::Box attachmentSlot_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box taskSlot_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label message_;
  Gtk::Box conflict_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label conflictText_;
  Gtk::Button review_;
  Gtk::Label dropCue_;
  Gtk::Box attachmentColumn_{Gtk::ORIENTATION_VERTICAL, 6};
  AttachFileButton attachFile_;
  NoteEditorAttachmentArea attachmentArea_;
  platform::FileDropTarget drop_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::vector<sigc::connection> connections_;
};

}  // namespace corvadel::app
