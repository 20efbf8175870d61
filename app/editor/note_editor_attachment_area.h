// The attachment area under a memo's body, in both forms of the editor: up
// to two inline image previews, the strip of chips with their actions, the
// Undo row of the last removal and the area's message; each part only when
// it has something to show. Also the page form's "Attach file" button.
//
// Widget names: "inline-image-previews", "image-preview-<id>",
// "attachment-strip", "attachment-<id>", "attachment-actions-<id>" with the
// menu items "attachment-open-<id>", "attachment-save-<id>" and
// "attachment-remove-<id>", "attachment-removed", "attachment-undo",
// "attachment-message" and "attach-file".
//
// The view follows the state's changes in place; previews and chips are
// built again only when the list of files changed. GTK main thread only; the
// state must outlive the view.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/editor/image_preview.h"
#include "app/editor/note_editor.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::app {

// The style of the drop cue both forms lay over the editor while files are
// dragged over it: the brand's primary colour at 8 % behind its text,
// inside a 3 px border of that colour. For the widget named
// "attachment-drop-cue".
std::string attachmentDropCueCss(const theme::MemoTokens& tokens);

class NoteEditorAttachmentArea : public Gtk::Box {
 public:
  static constexpr int kMaxPreviews = 2;
  static constexpr int kStripHeight = 46;

  NoteEditorAttachmentArea(NoteEditorState& state, theme::MemoTokens tokens = theme::memoTokensSoftLight());
  ~NoteEditorAttachmentArea() override;

  // The previews shown now, in order.
  const std::vector<InlineImagePreview*>& previews() const noexcept { return previewWidgets_; }
  void refresh();

 private:
  struct Entry {
    Gtk::Button* chip = nullptr;
    Gtk::MenuItem* open = nullptr;
    Gtk::MenuItem* save = nullptr;
    Gtk::MenuItem* remove = nullptr;
    std::unique_ptr<Gtk::Menu> menu;
  };

  void rebuildFiles();

  NoteEditorState& state_;
  theme::MemoTokens tokens_;
  std::uint64_t shownGeneration_ = 0;
  bool built_ = false;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Gtk::Box previews_{Gtk::ORIENTATION_HORIZONTAL, 6};
  std::vector<InlineImagePreview*> previewWidgets_;
  Gtk::ScrolledWindow strip_;
  Gtk::Box chips_{Gtk::ORIENTATION_HORIZONTAL, 6};
  std::vector<Entry> entries_;
  Gtk::Box undoRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label removed_;
  Gtk::Button undo_{"Undo"};
  Gtk::Label message_;
  std::vector<sigc::connection> connections_;
};

// The page form's "Attach file" button: runs the dialog, enabled unless the
// draft conflicts or an attach, remove or undo is running.
class AttachFileButton : public Gtk::Button {
 public:
  explicit AttachFileButton(NoteEditorState& state);
  ~AttachFileButton() override;
  void refresh();

 private:
  NoteEditorState& state_;
  std::vector<sigc::connection> connections_;
};

}  // namespace corvadel::app
