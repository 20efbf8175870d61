// What the Manager's views are built from: a painted surface with the tokens'
// shadows, the attachment count that rows and cards share, buttons in the
// tokens' looks, and the accessibility helpers every Manager view uses
// (names, roles, the selected state). Widgets are found by their names; every
// text is shown as plain text, never as markup. Main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/manager_view_model.h"
#include "app/memo/memo_card_parts.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

// A painted box whose drop shadows and focus-ring band reach past its edge
// (its clip grows to hold them), so neighbours need no room for them.
class ShadowedBox : public memo::PaintedBox {
 public:
  ShadowedBox();
  void setShadows(std::vector<theme::Shadow> shadows);
  void setFocusRing(std::optional<theme::Shadow> ring);
  const std::optional<theme::Shadow>& focusRing() const noexcept { return focusRing_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  theme::Corners corners_;
  std::vector<theme::Shadow> shadows_;
  std::optional<theme::Shadow> focusRing_;

 public:
  // The shape's corners, which the shadows follow too.
  void setShape(const theme::Corners& corners);
};

// The start of `text` a view of at most `lines` lines can show: its first
// `lines` lines, each cut at `lineUnits` UTF-16 code units. Laying out a
// whole long note for a card of a few lines would cost more than the card.
std::string shownStart(const std::string& text, int lines, std::size_t lineUnits);

// "1 attached file", "3 attached files".
std::string attachedFilesText(std::size_t count);

// A paper-clip icon and the count, named "attachment-count-" + note id and
// read by accessibility tools as `attachedFilesText`.
class AttachmentCount : public Gtk::Box {
 public:
  AttachmentCount(const std::string& noteId, std::size_t count, const theme::MemoTokens& tokens,
                  const theme::Color& color, double textScale);
  // Shows another note's count, or the same note's anew.
  void update(const std::string& noteId, std::size_t count, const theme::MemoTokens& tokens,
              const theme::Color& color, double textScale);

 private:
  memo::MemoIcon icon_;
  Gtk::Label label_;
  std::string noteId_;
  std::size_t count_ = 0;
  theme::Color color_;
};

// The attachment count (when the memo has files), the push pin (when
// pinned) and the alarm with the reminder label (when the memo has one) at
// the start of a row or card's `box`, icons 12 logical pixels; named
// "attachment-count-" + note id, `prefix` + "-pinned" and `prefix` +
// "-reminder". Each part is made when a memo first needs it and hidden while
// the memo shown has none, so a card shown for another memo keeps its widgets.
class MemoMarks {
 public:
  struct Gaps {
    int count = 0;  // after the count
    int pin = 0;    // after the pin
    bool reminderShrinks = false;  // ellipsizes; else fixed and followed by `reminder`
    int reminder = 0;
  };
  MemoMarks(Gtk::Box& box, std::string prefix, Gaps gaps);
  void show(const ManagerMemo& memo, const theme::MemoTokens& tokens, const theme::Color& color, double textScale);

 private:
  void put(Gtk::Widget& part, int order);

  Gtk::Box& box_;
  std::string prefix_;
  Gaps gaps_;
  AttachmentCount* count_ = nullptr;
  memo::MemoIcon* pin_ = nullptr;
  memo::MemoIcon* alarm_ = nullptr;
  Gtk::Label* reminder_ = nullptr;
  theme::Color reminderColor_;
};

// Whether the pointer event happened on `widget` or inside it; for a row or
// card that leaves clicks on its actions button to that button.
bool eventInside(GdkEventButton* event, const Gtk::Widget* widget);

// The one provider of the style sheet `css`, parsed at its first use: every
// card and row of a grid styles its buttons alike, and parsing the same sheet
// for each cost more than the rest of the card.
Glib::RefPtr<Gtk::CssProvider> sharedCssProvider(const std::string& css);

enum class ButtonLook { filled, text, icon };

// A button in the tokens' look: filled with the accent, a text button in the
// accent (or `textColor`), or a bare icon button.
void styleButton(Gtk::Button& button, ButtonLook look, const theme::MemoTokens& tokens, double textScale,
                 std::optional<theme::Color> textColor = std::nullopt);
// A managed button with a plain label.
Gtk::Button& makeTextButton(const std::string& text, ButtonLook look, const theme::MemoTokens& tokens,
                            double textScale, std::function<void()> onClick,
                            std::optional<theme::Color> textColor = std::nullopt);
// A managed icon button with a tooltip, which is its accessible name too.
Gtk::Button& makeIconButton(const std::string& iconName, int size, const theme::Color& color,
                            const std::string& tooltip, const theme::MemoTokens& tokens, std::function<void()> onClick);

// A managed label showing `text` literally in the style and colour.
Gtk::Label& makeLabel(const std::string& text, const theme::TextStyle& style, const theme::Color& color,
                      double textScale);
// One line with an ellipsis at the end.
void oneLine(Gtk::Label& label);
// Word-wrapped, at most `lines` lines, an ellipsis at the end of the last.
void capLines(Gtk::Label& label, int lines);

// A probe text's logical extents, in Pango units, in a label's font and the
// given attributes. Each new text of a card asks again for the same probes:
// the measure is kept while the attributes and the label's font stay.
class ProbedExtents {
 public:
  ProbedExtents() = default;
  ProbedExtents(const ProbedExtents&) = delete;
  ProbedExtents& operator=(const ProbedExtents&) = delete;
  ~ProbedExtents();
  PangoRectangle get(const Gtk::Label& label, PangoAttrList* attributes, const char* text, bool singleParagraph);

 private:
  PangoAttrList* attributes_ = nullptr;  // held, so its address names no other list while kept
  PangoContext* context_ = nullptr;
  guint contextSerial_ = 0;
  guint fontsSerial_ = 0;
  std::string text_;
  bool singleParagraph_ = false;
  PangoRectangle logical_{};
};

// One line with an ellipsis at the end (`oneLine`) in a place that sets its
// width: a card's column, the expanding texts of a row. A label measures a
// text on copies of its layout laid out at no width and at its full width, for
// each direction, and then lays it out again at the width it gets; this one
// asks for the ellipsis's width and for the height of a line of its fonts,
// so a text shown in it anew is laid out once. Text whose letters may come
// from fonts it cannot tell beforehand (anything but printable ASCII and line
// breaks) is measured as a label measures it, since the line's height follows
// every font on it.
class LineText : public Gtk::Label {
 public:
  LineText();

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  bool plain() const;
  mutable ProbedExtents ellipsis_, line_;
};

// A managed LineText showing `text` literally in the style and colour.
LineText& makeLineText(const std::string& text, const theme::TextStyle& style, const theme::Color& color,
                       double textScale);

// A wrapping label that asks for no size of its own and shows what fits in
// the room it is given, for text in a box of fixed size (a size request or
// an expanding place sets its width).
// Only whole lines show: the last one that fits ends with the ellipsis.
class FittedText : public Gtk::Label {
 public:
  FittedText();
  // At most this many lines, fewer when fewer fit.
  void setLineCap(int lines);
  int lineCap() const noexcept { return cap_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void fit(int height);
  int cap_ = -1;
  int lineUnits_ = 0;  // one line's height, in Pango units
  const PangoLayout* measuredFor_ = nullptr;
  int limit_ = 0;      // the layout's height: the whole lines that fit
  ProbedExtents line_;
};

// Accessibility: the name and role tools read, and whether they announce the
// widget as selected.
void setAccessible(Gtk::Widget& widget, const std::string& name, std::optional<Atk::Role> role = std::nullopt);
void setAccessibleSelected(Gtk::Widget& widget, bool selected);
bool accessibleSelected(Gtk::Widget& widget);
// Not read by accessibility tools at all.
void hideFromAccessibility(Gtk::Widget& widget);

// Hands its child at most a fixed width; less when it asks for less.
class WidthCapBox : public Gtk::Box {
 public:
  explicit WidthCapBox(int cap) : cap_(cap) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  int cap_;
};

}  // namespace corvadel::manager
