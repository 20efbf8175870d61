/*
 * Keeps a GTK text buffer, a note document and the styling of the text in step. A user's edit runs
 * from the buffer signals to onEndUserAction, which normalises and filters it, then to
 * notifyIfChanged, which tells the listeners. They may answer with showDocument, whose marks then
 * steer the repaint. The signals also gather a dirty range, so that repaint can leave other lines
 * alone. Values use UTF-16 offsets while GTK counts characters, so the code converts between them.
 * The flags internal_, inAction_ and notifying_, with changeDepth_, keep its own edits and
 * half-done changes from being reported.
 */
#include "app/editor/marked_text_controller.h"

#include <algorithm>
#include <cmath>

#include "app/memo/memo_painting.h"
#include "app/theme/text_style_pango.h"
#include "core/support/utf16.h"

namespace corvadel::app {

namespace {

// Each marker is a single UTF-16 unit, which is why stepOverHiddenMarkers can pass it by adding 1.
constexpr char16_t kHeadingMarker = u'\uE001';
constexpr char16_t kSubheadingMarker = u'\uE002';
constexpr double kCheckedAlpha = 0.55;
constexpr double kHintAlpha = 0.4;

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// True when a cut at this offset would separate the halves of a surrogate pair. The two ends of
// the text never do.
bool splitsPair(std::u16string_view text, std::size_t at) {
  return at > 0 && at < text.size() && isHigh(text[at - 1]) && isLow(text[at]);
}

Gdk::RGBA rgba(const theme::Color& c) {
  Gdk::RGBA out;
  out.set_rgba(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha);
  return out;
}

// Replaces the alpha and does not scale it, so a caller that wants to fade a translucent colour
// multiplies first.
theme::Color withAlpha(theme::Color c, double alpha) {
  c.alpha = alpha;
  return c;
}


// Characters (code points) in a UTF-16 stretch.
int charCount(std::u16string_view text) {
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a low surrogate right after a high one is skipped, so "a😀b" has 4 units and counts 3,
    // while a lone surrogate counts as one character.
    if (!(isLow(text[i]) && i > 0 && isHigh(text[i - 1]))) ++count;
  }
  return count;
}

// Without pairs units and characters are the same number, which saves the scan. An offset inside a
// pair moves to its front: in "a😀b" both 1 and 2 give 1 character, and 3 gives 2.
int charsBefore(std::u16string_view text, std::size_t units, bool hasPairs) {
  units = std::min(units, text.size());
  if (!hasPairs) return static_cast<int>(units);
  if (splitsPair(text, units)) --units;
  return charCount(text.substr(0, units));
}

// The inverse of charsBefore: in "a😀b" 2 characters are 3 units. A count past the end stops at the
// size of the text.
std::size_t unitsBefore(std::u16string_view text, int chars, bool hasPairs) {
  if (chars <= 0) return 0;
  if (!hasPairs) return std::min<std::size_t>(static_cast<std::size_t>(chars), text.size());
  std::size_t i = 0;
  for (int c = 0; c < chars && i < text.size(); ++c) {
    i += (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) ? 2 : 1;
  }
  return i;
}

// Index of the line (split at "\n") that holds `offset`.
std::size_t lineOf(std::u16string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), u'\n'));
}

}  // namespace

// Turns both "\r\n" and a lone "\r" into "\n" and moves the selection along. "a\r\nb" with the
// caret at 3 becomes "a\nb" with the caret at 2. A lone "\r" is swapped in place and shifts
// nothing.
EditableValue withLineFeeds(const EditableValue& value) {
  if (value.text.find(u'\r') == std::u16string::npos) return value;
  EditableValue out;
  out.text.reserve(value.text.size());
  // removedBefore[k]: carriage returns dropped before original offset k.
  std::vector<std::size_t> removedBefore(value.text.size() + 1, 0);
  std::size_t removed = 0;
  for (std::size_t i = 0; i < value.text.size(); ++i) {
    removedBefore[i] = removed;
    const char16_t c = value.text[i];
    if (c == u'\r' && i + 1 < value.text.size() && value.text[i + 1] == u'\n') {
      ++removed;
      continue;
    }
    out.text.push_back(c == u'\r' ? u'\n' : c);
  }
  removedBefore[value.text.size()] = removed;
  auto moved = [&](std::ptrdiff_t offset) {
    // A negative offset stands for no selection and is passed through.
    if (offset < 0) return offset;
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(offset), value.text.size());
    return static_cast<std::ptrdiff_t>(at - removedBefore[at]);
  };
  out.selection = {moved(value.selection.base), moved(value.selection.extent)};
  return out;
}

MarkedTextController::MarkedTextController(Gtk::TextView& view, NoteDocument document)
    : view_(view), buffer_(view.get_buffer()), document_(std::move(document)) {
  EditableRendering rendering = editableRendering(document_);
  rendering_ = std::move(rendering.text);
  renderingMarks_ = std::move(rendering.marks);
  createTags();
  // Styled while the buffer is empty: a tag changed over text makes the view
  // search and lay out the text again for every property set.
  styleTags();
  internal_ = true;
  buffer_->set_text(text::toUtf8(rendering_));
  buffer_->place_cursor(buffer_->begin());
  internal_ = false;
  // The signals are not connected yet, so nothing else marks the cached text as stale. Connecting
  // them after the first fill also keeps that fill from being reported as an edit.
  textValid_ = false;
  connections_.push_back(buffer_->signal_begin_user_action().connect([this] { onBeginUserAction(); }));
  connections_.push_back(buffer_->signal_end_user_action().connect([this] { onEndUserAction(); }));
  // The last argument places a handler before (false) or after (true) the buffer's own. The pair
  // of handlers brackets the change, and the one before an erase still sees the text that is about
  // to go.
  connections_.push_back(buffer_->signal_insert().connect(
      [this](const Gtk::TextBuffer::iterator& at, const Glib::ustring& s, int bytes) { onInsertBefore(at, s, bytes); },
      false));
  connections_.push_back(buffer_->signal_insert().connect(
      [this](const Gtk::TextBuffer::iterator& at, const Glib::ustring& s, int bytes) { onInsert(at, s, bytes); }, true));
  connections_.push_back(buffer_->signal_erase().connect(
      [this](const Gtk::TextBuffer::iterator& a, const Gtk::TextBuffer::iterator& b) { onEraseBefore(a, b); }, false));
  connections_.push_back(buffer_->signal_erase().connect(
      [this](const Gtk::TextBuffer::iterator& a, const Gtk::TextBuffer::iterator& b) { onErase(a, b); }, true));
  connections_.push_back(buffer_->signal_mark_set().connect(
      [this](const Gtk::TextBuffer::iterator& at, const Glib::RefPtr<Gtk::TextBuffer::Mark>& mark) {
        onMarkSet(at, mark);
      }));
  // Connected after the view's own drawing, so icons and underlines land on top of the text.
  connections_.push_back(view_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) { return onDraw(cr); },
                                                     true));
  repaintAll();
  // The value listeners are taken to know; the next notification is measured against it.
  last_ = value();
}

// The handlers capture this, and the tags sit in the buffer's own table, so both are taken out in
// case the view and its buffer live on.
MarkedTextController::~MarkedTextController() {
  for (auto& c : connections_) c.disconnect();
  idleNotify_.disconnect();
  auto table = buffer_->get_tag_table();
  for (auto& tag : tags_) table->remove(tag);
}

void MarkedTextController::createTags() {
  auto table = buffer_->get_tag_table();
  // The number of a FieldTag is at once its index in tags_, its bit in a tag set and its priority,
  // so reordering the enum changes which style wins.
  for (unsigned t = 0; t < kFieldTagCount; ++t) {
    auto tag = Gtk::TextTag::create(std::string(fieldTagName(static_cast<FieldTag>(t))));
    table->add(tag);  // added in priority order: later tags win
    tags_.push_back(tag);
  }
}

theme::Color MarkedTextController::baseColor() const {
  if (baseColor_) return *baseColor_;
  return memo::colorOf(view_.get_style_context()->get_color(view_.get_style_context()->get_state()));
}

// The size is in pixels: a font given in points is converted at 96 per inch, so 12 points give 16.
// A font without a size counts as 14.
double MarkedTextController::baseSize() const {
  if (tokens_) return tokens_->type.body.size * textScale_;
  const Pango::FontDescription font = view_.get_pango_context()->get_font_description();
  const double size = double(font.get_size()) / PANGO_SCALE;
  if (size <= 0) return 14;
  return font.get_size_is_absolute() ? size : size * 96.0 / 72.0;
}

void MarkedTextController::styleTags() {
  const theme::Color base = baseColor();
  // Switching off the "set" flags makes a tag neutral again. Without this, a look with fewer
  // colours or no tokens would keep leftovers of the one before.
  auto reset = [](const Glib::RefPtr<Gtk::TextTag>& tag) {
    tag->property_family_set() = false;
    tag->property_weight_set() = false;
    tag->property_size_set() = false;
    tag->property_style_set() = false;
    tag->property_foreground_set() = false;
    tag->property_background_set() = false;
    tag->property_underline_set() = false;
    tag->property_strikethrough_set() = false;
    tag->property_pixels_above_lines_set() = false;
    tag->property_pixels_below_lines_set() = false;
    tag->property_letter_spacing_set() = false;
  };
  for (auto& tag : tags_) reset(tag);
  auto shape = [&](FieldTag t, const theme::TextStyle& style) {
    auto& tag = tags_[t];
    tag->property_font_desc() = theme::fontDescription(style, textScale_);
    // GTK 3 has no line height: the extra height goes above and below each line.
    const double natural = 1.2;
    // The gap is split between top and bottom: a style of size 20 with height 1.5 has (1.5 − 1.2)
    // × 20 = 6 pixels to spare, so 3 go on each side. A height under 1.2 adds nothing.
    const int gap = static_cast<int>(std::lround(std::max(0.0, (style.height.value_or(natural) - natural) * style.size * textScale_ / 2)));
    tag->property_pixels_above_lines() = gap;
    tag->property_pixels_below_lines() = gap;
  };
  if (tokens_) {
    shape(kTagHeading, tokens_->type.blockHeading);
    shape(kTagSubheading, tokens_->type.blockSubheading);
    // The description carries a size and nothing else, so the family and weight under the run stay
    // as they are.
    auto sizeOnly = [&](FieldTag t, const theme::TextStyle& style) {
      Pango::FontDescription size;
      size.set_absolute_size(style.size * textScale_ * PANGO_SCALE);
      tags_[t]->property_font_desc() = size;
    };
    sizeOnly(kTagSizeSmall, tokens_->type.runSmall);
    sizeOnly(kTagSizeLarge, tokens_->type.runLarge);
  }
  tags_[kTagBold]->property_weight() = 700;
  tags_[kTagItalic]->property_style() = Pango::STYLE_ITALIC;
  tags_[kTagUnderline]->property_underline() = Pango::UNDERLINE_SINGLE;
  tags_[kTagStrike]->property_strikethrough() = true;
  // The signature style's link underline is 2 px in the brand colour, which GTK 3
  // tags cannot say: onDraw paints it.
  if (!tokens_ || tokens_->style == theme::MemoStyle::soft) {
    tags_[kTagLink]->property_underline() = Pango::UNDERLINE_SINGLE;
  }
  tags_[kTagChecked]->property_strikethrough() = true;
  tags_[kTagChecked]->property_foreground_rgba() = rgba(withAlpha(base, kCheckedAlpha));
  // A tag's foreground replaces the one below it and does not blend with it, so faded checked text
  // needs its own tag for each mark colour. The three groups of tags run parallel to
  // kMarkColorNames.
  for (std::size_t i = 0; i < kMarkColorNames.size(); ++i) {
    const std::string name(kMarkColorNames[i]);
    auto& color = tags_[kTagColorFirst + i];
    auto& checked = tags_[kTagCheckedColorFirst + i];
    auto& highlight = tags_[kTagHighlightFirst + i];
    checked->property_strikethrough() = true;
    std::optional<theme::Color> mark;
    if (tokens_) {
      if (auto found = tokens_->markColors.find(name); found != tokens_->markColors.end()) mark = found->second;
      if (auto found = tokens_->highlightColors.find(name); found != tokens_->highlightColors.end()) {
        highlight->property_background_rgba() = rgba(found->second);
      }
    }
    // Without a colour in the tokens the plain tag is left unset, while the checked one falls back
    // to the faded base colour.
    if (mark) color->property_foreground_rgba() = rgba(*mark);
    checked->property_foreground_rgba() = rgba(withAlpha(mark.value_or(base), kCheckedAlpha));
  }
  // The marker character keeps its place in the text but is drawn as an icon:
  // the glyph is transparent and widened to the icon's box.
  auto& marker = tags_[kTagMarker];
  marker->property_foreground_rgba() = rgba(theme::Color::transparent());
  const double size = baseSize();
  auto layout = view_.create_pango_layout("\u2610");
  int width = 0;
  int height = 0;
  layout->get_pixel_size(width, height);
  // With a size of 14 the icon wants 16.1 pixels; a glyph 12 wide then gets 4.1 more as letter
  // spacing, given in Pango units. A glyph already wide enough is left alone.
  const double extra = 1.15 * size - width;
  if (extra > 0) marker->property_letter_spacing() = static_cast<int>(std::lround(extra * PANGO_SCALE));
  tags_[kTagHidden]->property_invisible() = true;
  view_.queue_draw();
}

void MarkedTextController::setAppearance(std::optional<theme::MemoTokens> tokens, double textScale,
                                         std::optional<theme::Color> baseColor) {
  // Restyling makes the view lay its text out again, so an unchanged look stops here. The tags
  // stay where they are on the text; only their properties change.
  if (tokens == tokens_ && textScale == textScale_ && baseColor == baseColor_) return;
  tokens_ = std::move(tokens);
  textScale_ = textScale;
  baseColor_ = baseColor;
  styleTags();
}

void MarkedTextController::setHint(std::string hint) {
  hint_ = std::move(hint);
  view_.queue_draw();
}

// Converts the buffer only after a change. The true argument includes invisible text, without
// which hidden markers would be missing and offsets after them would be off. hasPairs_ is
// refreshed in the same step. The reference returned shows new content once the text is read after
// an edit.
const std::u16string& MarkedTextController::text() const {
  if (!textValid_) {
    text_ = text::toUtf16(buffer_->get_text(true).raw());
    hasPairs_ = std::any_of(text_.begin(), text_.end(), [](char16_t c) { return isHigh(c); });
    textValid_ = true;
  }
  return text_;
}

int MarkedTextController::charOffsetOf(std::ptrdiff_t utf16Offset) const {
  const std::u16string& t = text();
  return charsBefore(t, static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(utf16Offset, 0, std::ptrdiff_t(t.size()))), hasPairs_);
}

std::ptrdiff_t MarkedTextController::utf16OffsetOf(int charOffset) const {
  return static_cast<std::ptrdiff_t>(unitsBefore(text(), charOffset, hasPairs_));
}

EditableValue MarkedTextController::value() const {
  EditableValue v;
  v.text = text();
  // The selection bound is the fixed end and the insert mark the caret, so a selection made
  // backwards has its base after its extent.
  const int base = buffer_->get_selection_bound()->get_iter().get_offset();
  const int extent = buffer_->get_insert()->get_iter().get_offset();
  v.selection = {utf16OffsetOf(base), utf16OffsetOf(extent)};
  return v;
}

sigc::connection MarkedTextController::onChanged(ChangeListener listener) {
  return changed_.connect(std::move(listener));
}

// One range covers all changes since the last repaint, in character offsets, and a negative start
// means none. Two edits far apart therefore mark the lines between them as well.
void MarkedTextController::markDirty(int start, int end) {
  if (dirty_.start < 0) {
    dirty_ = {start, end};
  } else {
    dirty_.start = std::min(dirty_.start, start);
    dirty_.end = std::max(dirty_.end, end);
  }
}

// While the depth is above zero GTK is still changing the text, and onMarkSet ignores caret moves.
void MarkedTextController::onInsertBefore(const Gtk::TextBuffer::iterator&, const Glib::ustring&, int) {
  ++changeDepth_;
}

void MarkedTextController::onInsert(const Gtk::TextBuffer::iterator& end, const Glib::ustring& inserted, int) {
  --changeDepth_;
  textValid_ = false;
  const int stop = end.get_offset();
  const int length = static_cast<int>(inserted.length());
  const int start = stop - length;
  // The earlier range is moved into the new coordinates before the two are joined. With 10 to 12
  // dirty, 3 characters inserted at 5 give 13 to 15, and the union is 5 to 15.
  if (dirty_.start >= 0) {
    if (dirty_.start >= start) dirty_.start += length;
    if (dirty_.end >= start) dirty_.end += length;
  }
  markDirty(start, stop);
  if (!inAction_ && !internal_ && !idleNotify_.connected()) {
    // A change outside any user action: tell listeners once GTK is done.
    idleNotify_ = Glib::signal_idle().connect([this] {
      notifyIfChanged(last_);
      return false;
    });
  }
}

void MarkedTextController::onEraseBefore(const Gtk::TextBuffer::iterator& a, const Gtk::TextBuffer::iterator& b) {
  ++changeDepth_;
  const int start = std::min(a.get_offset(), b.get_offset());
  const int stop = std::max(a.get_offset(), b.get_offset());
  // Offsets after the erased stretch move left and those inside it collapse to its start: with 4
  // to 12 dirty, erasing 6 to 9 leaves 4 to 9.
  auto moved = [&](int x) { return x <= start ? x : (x >= stop ? x - (stop - start) : start); };
  if (dirty_.start >= 0) dirty_ = {moved(dirty_.start), moved(dirty_.end)};
  // An empty range is enough, because repaint widens it to the line where the two sides now meet.
  markDirty(start, start);
}

void MarkedTextController::onErase(const Gtk::TextBuffer::iterator&, const Gtk::TextBuffer::iterator&) {
  --changeDepth_;
  textValid_ = false;
  if (!inAction_ && !internal_ && !idleNotify_.connected()) {
    idleNotify_ = Glib::signal_idle().connect([this] {
      notifyIfChanged(last_);
      return false;
    });
  }
}

void MarkedTextController::onBeginUserAction() {
  if (internal_) return;
  inAction_ = true;
  // Taken from last_ and not from the buffer, so a change still waiting for its idle notice is
  // reported together with this action.
  actionBefore_ = last_;
}

// Corrects and reports an edit once it is complete, so listeners never hear of the steps between.
// Line ends are normalised first, so the filter gets no carriage returns from the new value.
// Unchanged text, as after a mere caret move, skips both.
void MarkedTextController::onEndUserAction() {
  if (internal_ || !inAction_) return;
  inAction_ = false;
  const EditableValue now = value();
  if (now.text != actionBefore_.text) {
    EditableValue filtered = withLineFeeds(now);
    if (filter_) filtered = filter_(actionBefore_, filtered);
    if (filtered != now) {
      // The correction raises the same begin and end signals; with internal_ set both handlers
      // return at once and this one does not run inside itself.
      internal_ = true;
      buffer_->begin_user_action();
      replaceText(now.text, filtered.text);
      select(filtered.selection);
      buffer_->end_user_action();
      internal_ = false;
    }
  }
  stepOverHiddenMarkers();
  notifyIfChanged(actionBefore_);
}

// Reports caret moves made outside an edit. The signal fires for other marks too, so those are
// dropped. With an idle notice waiting nothing is sent here, since that notice reads the selection
// itself.
void MarkedTextController::onMarkSet(const Gtk::TextBuffer::iterator&, const Glib::RefPtr<Gtk::TextBuffer::Mark>& mark) {
  if (internal_ || inAction_ || changeDepth_ > 0) return;
  if (mark != buffer_->get_insert() && mark != buffer_->get_selection_bound()) return;
  stepOverHiddenMarkers();
  if (!idleNotify_.connected()) notifyIfChanged(last_);
}

// Keeps the caret and the selection ends off the spot before a heading marker, where typed text
// would push the marker away from the start of its line. In a text that opens with a marker,
// offset 0 becomes 1.
void MarkedTextController::stepOverHiddenMarkers() {
  const std::u16string& t = text();
  auto stepped = [&](std::ptrdiff_t offset) {
    const auto at = static_cast<std::size_t>(offset);
    const bool lineStart = at == 0 || (at <= t.size() && t[at - 1] == u'\n');
    if (lineStart && at < t.size() && (t[at] == kHeadingMarker || t[at] == kSubheadingMarker)) return offset + 1;
    return offset;
  };
  const EditableValue v = value();
  const TextSelection next{stepped(v.selection.base), stepped(v.selection.extent)};
  // Nothing to move is the usual case, and leaving here avoids setting the marks again.
  if (next == v.selection) return;
  const bool wasInternal = internal_;
  internal_ = true;
  select(next);
  internal_ = wasInternal;
}

// Changes only the stretch that differs, so tags, marks and the dirty range elsewhere survive.
// "abcd" to "abXd" shares 2 units in front and 1 behind, so only "c" is replaced. The buffer must
// hold exactly from, because the offsets are converted through its text.
void MarkedTextController::replaceText(const std::u16string& from, const std::u16string& to) {
  if (from == to) return;
  std::size_t i = 0;
  const std::size_t shorter = std::min(from.size(), to.size());
  while (i < shorter && from[i] == to[i]) ++i;
  // Two emoji can share their first half: 😀 and 😁 differ only in the second unit, so the common
  // start of 1 goes back to 0 and the whole character is replaced.
  if (splitsPair(from, i) || splitsPair(to, i)) --i;
  // The suffix may use only what the prefix left over. From "aa" to "aaa" the prefix takes both
  // units, so the suffix is 0 and one "a" is inserted at 2.
  std::size_t j = 0;
  while (j < shorter - i && from[from.size() - 1 - j] == to[to.size() - 1 - j]) ++j;
  if (j > 0 && (splitsPair(from, from.size() - j) || splitsPair(to, to.size() - j))) --j;
  // Both offsets are converted before the erase, which makes the cached text stale.
  const int a = charOffsetOf(static_cast<std::ptrdiff_t>(i));
  const int b = charOffsetOf(static_cast<std::ptrdiff_t>(from.size() - j));
  auto at = buffer_->get_iter_at_offset(a);
  // erase invalidates the old iterators and returns a valid one at the gap, where the insert goes.
  if (b > a) at = buffer_->erase(at, buffer_->get_iter_at_offset(b));
  const std::u16string middle = to.substr(i, to.size() - i - j);
  if (!middle.empty()) buffer_->insert(at, text::toUtf8(middle));
}

void MarkedTextController::select(TextSelection selection) {
  if (!selection.isValid()) return;
  const auto base = buffer_->get_iter_at_offset(charOffsetOf(selection.base));
  const auto extent = buffer_->get_iter_at_offset(charOffsetOf(selection.extent));
  // GTK takes the caret end first and the fixed end second. The call moves both marks together, so
  // no selection between the old and new ends appears.
  buffer_->select_range(extent, base);
}

// Sets text and selection as one change and reports it once at the end. The filter is not asked,
// because internal_ makes onEndUserAction return early.
void MarkedTextController::setValue(const EditableValue& value) {
  const EditableValue before = last_;
  internal_ = true;
  buffer_->begin_user_action();
  replaceText(text(), value.text);
  select(value.selection);
  buffer_->end_user_action();
  internal_ = false;
  stepOverHiddenMarkers();
  notifyIfChanged(before);
}

// The old value comes by copy because callers pass last_, which is overwritten here. last_ is
// updated before the listeners run, so a listener that calls setValue is compared with the value
// just announced. A waiting idle notice is dropped, as this one covers it.
void MarkedTextController::notifyIfChanged(EditableValue before) {
  idleNotify_.disconnect();
  const EditableValue now = value();
  last_ = now;
  if (now != before) {
    if (notifying_) {
      // A listener changed the value: tell everyone, and leave the painting
      // to the outermost notification.
      changed_.emit(before, now);
      return;
    }
    // The destructor clears the flag even when a listener throws, and does so at the end of this
    // block, before the repaint check below.
    struct Flag {
      bool& flag;
      explicit Flag(bool& f) : flag(f) { flag = true; }
      ~Flag() { flag = false; }
    } notifying(notifying_);
    changed_.emit(before, now);
  }
  // Documents shown from inside the notification are painted once, here.
  if (!notifying_) repaint(false);
}

void MarkedTextController::showDocument(NoteDocument document) {
  EditableRendering rendering = editableRendering(document);
  show(std::move(document), std::move(rendering));
}

void MarkedTextController::showDocument(NoteDocument document, std::size_t changedBlock) {
  EditableRendering rendering = editableRenderingAfterBlockEdit(
      {std::move(rendering_), std::move(renderingMarks_)}, document_, document, changedBlock);
  show(std::move(document), std::move(rendering));
}

// Leaves the buffer's text alone. In the middle of an edit or a notification only the document is
// stored, because the notification that ends it repaints.
void MarkedTextController::show(NoteDocument document, EditableRendering rendering) {
  document_ = std::move(document);
  rendering_ = std::move(rendering.text);
  renderingMarks_ = std::move(rendering.marks);
  if (!inAction_ && changeDepth_ == 0 && !notifying_) repaint(false);
}

void MarkedTextController::repaintAll() { repaint(true); }

// Puts one line's tags on the buffer. charStart counts characters from the start of the buffer,
// while the spans count UTF-16 units from the start of the line. The order of applying does not
// matter, since priority comes from the tag table.
void MarkedTextController::applyLine(int charStart, const PaintedLine& line, bool clearFirst) {
  const bool pairs = std::any_of(line.text.begin(), line.text.end(), [](char16_t c) { return isHigh(c); });
  const int lineChars = charsBefore(line.text, line.text.size(), pairs);
  if (clearFirst) {
    // The line feed too: text typed inside a tagged stretch takes its tags.
    auto end = buffer_->get_iter_at_offset(charStart + lineChars);
    if (!end.is_end()) end.forward_char();
    buffer_->remove_all_tags(buffer_->get_iter_at_offset(charStart), end);
  }
  for (const TagSpan& span : line.spans) {
    const auto a = buffer_->get_iter_at_offset(charStart + charsBefore(line.text, span.start, pairs));
    const auto b = buffer_->get_iter_at_offset(charStart + charsBefore(line.text, span.end, pairs));
    for (unsigned t = 0; t < kFieldTagCount; ++t) {
      if (span.tags & (FieldTagSet{1} << t)) buffer_->apply_tag(tags_[t], a, b);
    }
  }
}

// Works out how each line should look and retags only those that were touched or look different
// from painted_. Marks are used only while the document's rendering equals the text, since their
// indexes would otherwise point at other characters.
void MarkedTextController::repaint(bool full) {
  const std::u16string& current = text();
  const bool matches = current == rendering_ && renderingMarks_.size() == current.size();
  std::vector<PaintedLine> wanted = paintLines(current, matches ? &renderingMarks_ : nullptr);
  const Dirty dirty = dirty_;
  dirty_ = {};
  // With nothing dirty, first is past the end and last is 0, so no line counts as touched.
  std::size_t firstTouched = wanted.size();
  std::size_t lastTouched = 0;
  if (dirty.start >= 0) {
    firstTouched = lineOf(current, unitsBefore(current, dirty.start, hasPairs_));
    lastTouched = lineOf(current, unitsBefore(current, dirty.end, hasPairs_));
  }
  const std::size_t after = firstTouched <= lastTouched ? wanted.size() - 1 - lastTouched : 0;
  if (!full && dirty.start >= 0 && firstTouched + after > painted_.size()) full = true;
  if (!full && dirty.start < 0 && wanted.size() != painted_.size()) full = true;
  if (full) buffer_->remove_all_tags(buffer_->begin(), buffer_->end());

  lastRepainted_ = 0;
  int charStart = 0;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    const PaintedLine& line = wanted[k];
    bool apply = full;
    if (!full) {
      if (k >= firstTouched && k <= lastTouched) {
        apply = true;
      } else {
        const std::size_t old = k < firstTouched ? k : painted_.size() - (wanted.size() - k);
        apply = !(painted_[old] == line);
      }
    }
    if (apply) {
      ++lastRepainted_;
      applyLine(charStart, line, !full);
    }
    // The 1 is for the line feed, which is not part of the line's text.
    charStart += charCount(line.text) + 1;
  }
  painted_ = std::move(wanted);
  // No redraw of the whole view: GTK redraws the lines whose text or tags
  // changed, and a key then costs the layout of its line alone.
}

// GTK gives the box in buffer coordinates, which ignore scrolling; drawing needs those of the
// widget.
Gdk::Rectangle MarkedTextController::widgetRect(const Gtk::TextBuffer::iterator& at) {
  Gdk::Rectangle r;
  view_.get_iter_location(at, r);
  int x = 0;
  int y = 0;
  view_.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, r.get_x(), r.get_y(), x, y);
  return Gdk::Rectangle(x, y, r.get_width(), r.get_height());
}

bool MarkedTextController::onDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const theme::Color base = baseColor();
  if (buffer_->size() == 0 && !hint_.empty()) {
    const Gdk::Rectangle at = widgetRect(buffer_->begin());
    auto layout = view_.create_pango_layout(hint_);
    cr->save();
    memo::setSourceColor(cr, withAlpha(base, base.alpha * kHintAlpha));
    cr->move_to(at.get_x(), at.get_y());
    layout->show_in_cairo_context(cr);
    cr->restore();
    return false;
  }
  // Only the lines under the clip (GTK redraws a typed line alone, the
  // caret's blink its box): finding a character's box lays its line out.
  Gdk::Rectangle visible;
  view_.get_visible_rect(visible);
  double clipX1 = 0;
  double clipY1 = 0;
  double clipX2 = 0;
  double clipY2 = 0;
  cr->get_clip_extents(clipX1, clipY1, clipX2, clipY2);
  int x = 0;
  int clipTop = 0;
  int clipBottom = 0;
  // Rounding outwards keeps a pixel row that the clip covers only in part.
  view_.window_to_buffer_coords(Gtk::TEXT_WINDOW_WIDGET, 0, static_cast<int>(std::floor(clipY1)), x, clipTop);
  view_.window_to_buffer_coords(Gtk::TEXT_WINDOW_WIDGET, 0, static_cast<int>(std::ceil(clipY2)), x, clipBottom);
  const int top = std::max(visible.get_y(), clipTop);
  const int bottom = std::min(visible.get_y() + visible.get_height(), clipBottom);
  if (bottom < top) return false;
  Gtk::TextBuffer::iterator from;
  Gtk::TextBuffer::iterator to;
  int lineTop = 0;
  view_.get_line_at_y(from, top, lineTop);
  view_.get_line_at_y(to, bottom, lineTop);
  // The end is taken to the close of the last line, because the loops below stop before it.
  to.forward_to_line_end();
  drawMarkers(cr, from, to);
  if (tokens_ && tokens_->style == theme::MemoStyle::signature) drawLinkUnderlines(cr, from, to);
  return false;
}

void MarkedTextController::drawMarkers(const Cairo::RefPtr<Cairo::Context>& cr, const Gtk::TextBuffer::iterator& from,
                                       const Gtk::TextBuffer::iterator& to) {
  const auto& tag = tags_[kTagMarker];
  const theme::Color base = baseColor();
  const double size = baseSize();
  Gtk::TextBuffer::iterator it = from;
  cr->save();
  memo::setSourceColor(cr, base);
  while (it < to) {
    // Outside a marker the next toggle of the tag is the start of one, so the loop jumps there; no
    // toggle means no marker is left.
    if (!it.has_tag(tag)) {
      if (!it.forward_to_tag_toggle(tag)) break;
      continue;
    }
    {
      const Gdk::Rectangle r = widgetRect(it);
      const double cx = r.get_x() + r.get_width() / 2.0;
      const double cy = r.get_y() + r.get_height() / 2.0;
      const gunichar c = it.get_char();
      if (c == 0x2022) {
        cr->arc(cx, cy, 0.42 * size / 2, 0, 2 * M_PI);
        cr->fill();
      } else {
        // A 1.15-em icon whose box fills three quarters of it.
        const double box = std::min(1.15 * 0.75 * size, double(r.get_height()));
        const double left = cx - box / 2;
        const double upper = cy - box / 2;
        const double radius = box * 0.2;
        // A new sub-path keeps cairo from joining the first arc to an earlier point. The straight
        // sides are the lines cairo adds between the arcs.
        cr->begin_new_sub_path();
        cr->arc(left + box - radius, upper + radius, radius, -M_PI / 2, 0);
        cr->arc(left + box - radius, upper + box - radius, radius, 0, M_PI / 2);
        cr->arc(left + radius, upper + box - radius, radius, M_PI / 2, M_PI);
        cr->arc(left + radius, upper + radius, radius, M_PI, 3 * M_PI / 2);
        cr->close_path();
        cr->set_line_width(std::max(1.0, size / 10));
        if (c == 0x2611) {
          cr->fill();
          cr->save();
          cr->set_source_rgba(1, 1, 1, 1);
          // The tick is cut out of the filled box and not painted on it, so only the alpha of the
          // source counts. The inner save brings back the operator and the colour for the next
          // marker.
          cr->set_operator(Cairo::OPERATOR_DEST_OUT);
          cr->move_to(left + box * 0.25, upper + box * 0.52);
          cr->line_to(left + box * 0.43, upper + box * 0.7);
          cr->line_to(left + box * 0.76, upper + box * 0.32);
          cr->set_line_width(std::max(1.5, size / 8));
          cr->stroke();
          cr->restore();
        } else {
          cr->stroke();
        }
      }
      it.forward_char();
    }
  }
  cr->restore();
}

// Walks the linked characters and joins neighbours on the same display line into one rectangle, so
// a link wrapped over two lines gets two. The rectangles gather in one path and are filled
// together. tokens_ must be set, which onDraw checks before calling.
void MarkedTextController::drawLinkUnderlines(const Cairo::RefPtr<Cairo::Context>& cr,
                                              const Gtk::TextBuffer::iterator& from,
                                              const Gtk::TextBuffer::iterator& to) {
  const auto& tag = tags_[kTagLink];
  const theme::Color c = tokens_->brand.tertiary;
  cr->save();
  memo::setSourceColor(cr, c);
  Gtk::TextBuffer::iterator it = from;
  // One stroke per display line of each linked stretch.
  bool open = false;
  int lineX0 = 0;
  int lineX1 = 0;
  int lineBottom = 0;
  int lineY = 0;
  auto flush = [&] {
    // The bar is 2 pixels high and ends 1 above the bottom of the tallest character in the
    // stretch.
    if (open && lineX1 > lineX0) cr->rectangle(lineX0, lineBottom - 3, lineX1 - lineX0, 2);
    open = false;
  };
  while (it < to) {
    if (!it.has_tag(tag)) {
      flush();
      if (!it.forward_to_tag_toggle(tag)) break;
      continue;
    }
    // A line feed ends the stretch, so its own box is not underlined.
    if (it.get_char() == '\n') {
      flush();
      it.forward_char();
      continue;
    }
    const Gdk::Rectangle r = widgetRect(it);
    const int x = r.get_x();
    const int y = r.get_y();
    if (open && y != lineY) flush();
    if (!open) {
      open = true;
      lineX0 = x;
      lineY = y;
      lineBottom = y + r.get_height();
    }
    lineX1 = x + r.get_width();
    lineBottom = std::max(lineBottom, y + r.get_height());
    it.forward_char();
  }
  // Closes a link that runs right up to the end of the drawn range.
  flush();
  cr->fill();
  cr->restore();
}

}  // namespace corvadel::app
