// The memo body field's controller over one Gtk::TextView. The buffer holds
// the editable text character for character (markers included); the
// controller's value is that text in UTF-16 with the selection (base = GTK's
// selection bound, extent = the insert mark), and it paints the text from the
// shown document: marks while the text equals the document's rendering,
// bullet and checkbox icons over their marker characters, hidden heading
// markers and heading shapes always.
//
// Change notifications: exactly one per user action (typing over a
// selection, paste, cut and drop are one each), with the value before and
// after, sent once the action has ended and the input filter has run; one per
// real selection change otherwise; one per programmatic set. Listeners may
// set the value or show a document from inside a notification.
//
// Threading: GTK main thread only. The view must outlive the controller.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/editable_text.h"
#include "app/editor/marked_text_paint.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::app {

class MarkedTextController {
 public:
  using ChangeListener = std::function<void(const EditableValue& before, const EditableValue& after)>;
  // Runs at the end of each user action that changed the text, with the value
  // before the action and after it; its result replaces the latter (through
  // one more minimal edit). Carriage returns are already line feeds then.
  using InputFilter = std::function<EditableValue(const EditableValue& before, const EditableValue& after)>;

  // Takes over `view`'s buffer: its text becomes editableText(document), the
  // caret goes to the start.
  MarkedTextController(Gtk::TextView& view, NoteDocument document);
  MarkedTextController(const MarkedTextController&) = delete;
  MarkedTextController& operator=(const MarkedTextController&) = delete;
  ~MarkedTextController();

  Gtk::TextView& view() noexcept { return view_; }
  const NoteDocument& document() const noexcept { return document_; }

  EditableValue value() const;
  const std::u16string& text() const;
  // Replaces only the part of the text that differs, inside one user action,
  // then selects; scroll position and focus stay. Offsets are clamped to the
  // text and rounded down out of a surrogate pair. Notifies once when the
  // value changed; the input filter does not run.
  void setValue(const EditableValue& value);

  // Paints from `document` from now on. Never changes the text.
  void showDocument(NoteDocument document);
  // The same when `document` differs from the one shown in `changedBlock`
  // at most: that block's line alone is rendered again.
  void showDocument(NoteDocument document, std::size_t changedBlock);

  sigc::connection onChanged(ChangeListener listener);
  void setInputFilter(InputFilter filter) { filter_ = std::move(filter); }

  // The design tokens of the current theme (absent: no sizes, colours or
  // heading shapes), the text scale, and the field's base colour (the ink;
  // absent: the view's style colour). Markers, the checked fade and the hint
  // use the base colour.
  void setAppearance(std::optional<theme::MemoTokens> tokens, double textScale = 1.0,
                     std::optional<theme::Color> baseColor = std::nullopt);
  // Drawn while the text is empty.
  void setHint(std::string hint);

  // Field offsets (UTF-16) and GTK character offsets; an offset inside a
  // surrogate pair rounds down.
  int charOffsetOf(std::ptrdiff_t utf16Offset) const;
  std::ptrdiff_t utf16OffsetOf(int charOffset) const;

  // Removes every tag and paints each line afresh (what the incremental
  // repaint must equal).
  void repaintAll();
  // Lines whose tags were re-applied by the last repaint.
  std::size_t lastRepaintedLines() const noexcept { return lastRepainted_; }

 private:
  struct Dirty {
    int start = -1;  // character offsets in the current buffer
    int end = -1;
  };

  void createTags();
  void styleTags();
  void onBeginUserAction();
  void onEndUserAction();
  void onInsert(const Gtk::TextBuffer::iterator& end, const Glib::ustring& text, int bytes);
  void onInsertBefore(const Gtk::TextBuffer::iterator& at, const Glib::ustring& text, int bytes);
  void onEraseBefore(const Gtk::TextBuffer::iterator& start, const Gtk::TextBuffer::iterator& end);
  void onErase(const Gtk::TextBuffer::iterator& start, const Gtk::TextBuffer::iterator& end);
  void show(NoteDocument document, EditableRendering rendering);
  void onMarkSet(const Gtk::TextBuffer::iterator& at, const Glib::RefPtr<Gtk::TextBuffer::Mark>& mark);
  bool onDraw(const Cairo::RefPtr<Cairo::Context>& cr);
  // The character's box in the view's widget coordinates.
  Gdk::Rectangle widgetRect(const Gtk::TextBuffer::iterator& at);
  void markDirty(int start, int end);
  void replaceText(const std::u16string& from, const std::u16string& to);
  void select(TextSelection selection);
  void stepOverHiddenMarkers();
  void notifyIfChanged(EditableValue before);  // a copy: callers pass last_
  void repaint(bool full);
  void applyLine(int charStart, const PaintedLine& line, bool clearFirst);
  theme::Color baseColor() const;
  double baseSize() const;
  void drawMarkers(const Cairo::RefPtr<Cairo::Context>& cr, const Gtk::TextBuffer::iterator& from,
                   const Gtk::TextBuffer::iterator& to);
  void drawLinkUnderlines(const Cairo::RefPtr<Cairo::Context>& cr, const Gtk::TextBuffer::iterator& from,
                          const Gtk::TextBuffer::iterator& to);

  Gtk::TextView& view_;
  Glib::RefPtr<Gtk::TextBuffer> buffer_;
  std::vector<Glib::RefPtr<Gtk::TextTag>> tags_;
  NoteDocument document_;
  std::u16string rendering_;  // editableText(document_)
  MarkList renderingMarks_;
  std::optional<theme::MemoTokens> tokens_;
  double textScale_ = 1.0;
  std::optional<theme::Color> baseColor_;
  std::string hint_;

  mutable std::u16string text_;
  mutable bool textValid_ = false;
  mutable bool hasPairs_ = false;

  EditableValue last_;          // the value listeners last heard of
  EditableValue actionBefore_;  // the value when the running user action began
  bool inAction_ = false;
  int changeDepth_ = 0;  // inside GTK's insert or delete emission
  bool internal_ = false;  // our own edits: no user-action bookkeeping
  bool notifying_ = false;
  Dirty dirty_;
  std::vector<PaintedLine> painted_;
  std::size_t lastRepainted_ = 0;
  InputFilter filter_;
  sigc::signal<void(const EditableValue&, const EditableValue&)> changed_;
  std::vector<sigc::connection> connections_;
  sigc::connection idleNotify_;
};

// "\r\n" and then "\r" replaced by "\n", the selection moved with the text.
EditableValue withLineFeeds(const EditableValue& value);

}  // namespace corvadel::app
