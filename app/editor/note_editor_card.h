// The memo-card form of the editor, shown by a host that gives `onClose` (the
// memo window): the note drawn as a paper card filling the window, with the
// title field in its place for the style (the body column in Soft, the tab
// while editing in Signature), the body column, the card's buttons, moving
// and edge resizing through the window controller, the right-click rule and
// the memo's 24 keyboard shortcuts, caught on the window before the focused
// field's own key bindings.
//
// The form takes the tokens of the nearest ThemeScope (else those given) and
// updates its widgets in place on every rebuild of the state. GTK main thread
// only; the state must outlive the form.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/editor/linked_tasks.h"
#include "app/editor/marked_text_pointer.h"
#include "app/editor/note_editor_attachment_area.h"
#include "app/editor/note_editor.h"
#include "app/editor/note_editor_shortcuts.h"
#include "app/editor/transient_notice.h"
#include "app/memo/memo_card.h"
#include "app/theme/memo_tokens.h"
#include "app/theme/theme_scope.h"

namespace corvadel::app {

class NoteEditorCard : public Gtk::Bin {
 public:
  explicit NoteEditorCard(NoteEditorState& state, theme::MemoTokens tokens = theme::memoTokensSoftLight(),
                          double textScale = 1.0);
  NoteEditorCard(const NoteEditorCard&) = delete;
  NoteEditorCard& operator=(const NoteEditorCard&) = delete;
  ~NoteEditorCard() override;

  // The tokens used outside every ThemeScope.
  void setTheme(theme::MemoTokens tokens, double textScale);
  const theme::MemoTokens& tokens() const;
  // Rereads the state into the widgets.
  void refresh();

  memo::MemoCard& card() noexcept { return *card_; }
  Gtk::Box& taskSlot() noexcept { return taskSlot_; }
  Gtk::Box& attachmentSlot() noexcept { return attachmentSlot_; }
  TransientNotice& notice() noexcept { return notice_; }
  MarkedTextPointer& pointer() noexcept { return *pointer_; }
  Gtk::Label& dropCue() noexcept { return dropCue_; }
  platform::FileDropTarget& dropTarget() noexcept { return *drop_; }

  // Runs what a shortcut does.
  void runShortcut(MemoShortcut shortcut);
  // Asks the host for the window's current size grown by the deltas, at
  // least 240 × 160; nothing without `resizeMemo`.
  void resizeByGridStep(double widthDelta, double heightDelta);
  // The caret's bottom-left corner in the form's coordinates.
  platform::Point caretMenuOrigin() const;

  // The title field's hint: "Title" in Soft, the body's fallback title in Signature.
  const std::string& titleHint() const noexcept { return titleHint_; }

  // After a shortcut matched, before it runs.
  sigc::signal<void(MemoShortcut)>& signalShortcut() noexcept { return shortcut_; }
  // The memo context menu is asked for at a point of the form.
  sigc::signal<void(platform::Point)>& signalMemoMenu() noexcept { return memoMenu_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_map() override;

 private:
  bool focusInside() const;
  bool onWindowKey(GdkEventKey* event);
  void onSecondaryPress(int presses, double x, double y);
  bool insideBody(double x, double y) const;
  void openMemoMenu(platform::Point at);
  void placeTitleField(bool inColumn);
  void styleFields(const theme::MemoTokens& tokens, const theme::Color& ink);
  void drawTitleHint(const Cairo::RefPtr<Cairo::Context>& cr);
  memo::MemoCardParams cardParams(bool titleInTab);

  NoteEditorState& state_;
  theme::MemoTokens ownTokens_;
  double ownTextScale_;
  theme::ThemeScope* scope_ = nullptr;
  platform::Size size_{memo::kMemoCardMinSize};

  Gtk::Overlay overlay_;
  std::unique_ptr<memo::MemoCard> card_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::ScrolledWindow bodyScroll_;
  Gtk::Box taskSlot_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box attachmentSlot_{Gtk::ORIENTATION_HORIZONTAL, 6};
  TransientNotice notice_;
  std::unique_ptr<MarkedTextPointer> pointer_;
  Glib::RefPtr<Gtk::GestureMultiPress> secondary_;
  Glib::RefPtr<Gtk::CssProvider> fieldCss_;
  std::string fieldCssText_;  // what fieldCss_ holds
  // What the fields were last styled for; a new token set or ink restyles them.
  bool themeChanged_ = true;
  theme::Color styledInk_;
  std::string titleHint_;
  Pango::AttrList hintAttributes_;

  bool refreshing_ = false;
  bool refreshAgain_ = false;
  bool focusedOnce_ = false;
  sigc::signal<void(MemoShortcut)> shortcut_;
  sigc::signal<void(platform::Point)> memoMenu_;
  // Files dropped on the card, its body text included, and the cue shown
  // while they are dragged over it.
  void updateDropTarget();
  // The task and attachment areas, built once they have something to show.
  void buildAreasWithContent();
  LinkedTaskArea* tasks_ = nullptr;
  std::unique_ptr<NoteEditorAttachmentArea> attachments_;
  Gtk::Label dropCue_;
  Glib::RefPtr<Gtk::CssProvider> dropCss_;
  std::unique_ptr<platform::FileDropTarget> drop_;
  sigc::connection windowKey_;
  sigc::connection scopeChanged_;
  std::vector<sigc::connection> connections_;
};

}  // namespace corvadel::app
