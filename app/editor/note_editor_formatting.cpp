// The editor's formatting commands: the formatting pill over a body
// selection, marks and line formats from the pill, the shortcuts and the
// context menu, the inline and line format choosers with the link dialog,
// and the text style panel (in the card's overlay, or a sheet in the page
// form). Marks change the draft document directly; line kinds change the
// body's text, which the body-change handling turns into the document while
// every line keeps its marks.
#include <glib.h>

#include <cmath>
#include <memory>
#include <utility>

#include "app/editor/date_time_dialogs.h"
#include "app/editor/note_editor.h"
#include "app/editor/web_address.h"
#include "app/theme/theme_scope.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

constexpr const char* kPickAWord = "Put the cursor in a word, or select text first.";

// Letters, digits, "_", "'", "’" and "-", one UTF-16 unit at a time (a
// surrogate is none of them).
bool wordUnit(char16_t unit) {
  if (unit == u'_' || unit == u'\'' || unit == u'\u2019' || unit == u'-') return true;
  switch (g_unichar_type(static_cast<gunichar>(unit))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return true;
    default: return false;
  }
}

// Where the line holding the unit at `offset` begins.
std::size_t lineStartAt(std::u16string_view text, std::ptrdiff_t offset) {
  // The search starts one unit before `offset`, so a line break belongs to the line it ends: in
  // "ab\ncd" offset 2 gives 0 and offset 3 gives 3. Zero and below return early, since the
  // subtraction would wrap around.
  if (offset <= 0) return 0;
  const std::size_t found = text.rfind(u'\n', static_cast<std::size_t>(offset) - 1);
  return found == std::u16string_view::npos ? 0 : found + 1;
}

// Needs at least one digit and then ". ": "12. milk" counts, "1.5" and ". milk" do not. `digits`
// never passes the line's size, so `substr` cannot throw on a short line.
bool startsNumbered(std::u16string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'9') ++digits;
  return digits > 0 && line.substr(digits, 2) == u". ";
}

// A widget outside any theme scope gets the soft light tokens, so callers need no check of their
// own.
theme::MemoTokens tokensOf(const Gtk::Widget& widget) {
  const theme::ThemeScope* scope = theme::ThemeScope::find(widget);
  return scope ? scope->tokens() : theme::memoTokensSoftLight();
}

platform::Point toPoint(int x, int y) { return {static_cast<double>(x), static_cast<double>(y)}; }

// The bottom of the line at the body's `charOffset`, in `overlay`'s coordinates.
std::optional<platform::Point> lineBottomIn(Gtk::TextView& view, Gtk::Widget& overlay, int charOffset) {
  Gdk::Rectangle at;
  view.get_iter_location(view.get_buffer()->get_iter_at_offset(charOffset), at);
  int wx = 0, wy = 0;
  // The iterator's location is in buffer coordinates, which ignore scrolling. This step takes the
  // scroll position into account, and the next one moves from the view to the overlay; if that
  // fails there is no point to give.
  view.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, at.get_x(), at.get_y() + at.get_height(), wx, wy);
  int x = 0, y = 0;
  if (!view.translate_coordinates(overlay, wx, wy, x, y)) return std::nullopt;
  return toPoint(x, y);
}

// White space alone gives an empty string, not an empty optional, because askLinkAddress keeps the
// empty optional for Cancel.
std::optional<std::string> trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// "Link selected text": the address typed, without surrounding white
// space, or none for Cancel.
Task<std::optional<std::string>> askLinkAddress(Executor& executor, Gtk::Widget* anchor, std::string initial) {
  Gtk::Dialog dialog("Link selected text", true);
  dialog.set_name("link-dialog");
  dialog.set_resizable(false);
  Gtk::Box* content = dialog.get_content_area();
  content->set_spacing(6);
  content->set_border_width(12);
  Gtk::Label label("Web or email address");
  label.set_xalign(0);
  Gtk::Entry field;
  field.set_name("link-dialog-address");
  field.set_placeholder_text("https://example.com");
  field.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  // Together with the default response below, this makes Enter in the field act as "Apply link".
  field.set_activates_default(true);
  field.set_width_chars(32);
  field.set_text(initial);
  label.set_mnemonic_widget(field);
  content->pack_start(label, Gtk::PACK_SHRINK);
  content->pack_start(field, Gtk::PACK_SHRINK);
  dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("link-dialog-cancel");
  dialog.add_button("Apply link", Gtk::RESPONSE_OK)->set_name("link-dialog-apply");
  dialog.set_default_response(Gtk::RESPONSE_OK);
  field.grab_focus();
  // The dialog and its widgets are locals of the coroutine, so they live in its frame throughout
  // this wait and the field can still be read after it.
  const int response = co_await awaitDialogResponse(executor, dialog, anchor);
  if (response != Gtk::RESPONSE_OK) co_return std::nullopt;
  co_return trimmed(field.get_text().raw());
}

}  // namespace

// ---- Wiring ---------------------------------------------------------------------------

void NoteEditorState::connectFormatting() {
  // The selection is compared first, so that a dismissal which no longer applies is gone by the
  // time the queued update looks at it.
  connections_.push_back(body_->onChanged([this](const EditableValue&, const EditableValue&) {
    formattingSelectionMoved();
    _queuePillUpdate();
  }));
  connections_.push_back(bodyView_.property_has_focus().signal_changed().connect([this] { _queuePillUpdate(); }));
  // The view can be given another adjustment. The old connection is dropped and the new adjustment
  // watched, which is why this connection has a member of its own instead of a place in
  // `connections_`.
  auto watchScrolling = [this] {
    pillScroll_.disconnect();
    if (Glib::RefPtr<Gtk::Adjustment> vertical = bodyView_.get_vadjustment()) {
      pillScroll_ = vertical->signal_value_changed().connect([this] { _queuePillUpdate(); });
    }
  };
  watchScrolling();
  connections_.push_back(bodyView_.property_vadjustment().signal_changed().connect(watchScrolling));
}

// A dismissed pill stays away just as long as the selection stays the same. A body change that
// leaves the selection where it was returns early and keeps the dismissal.
void NoteEditorState::formattingSelectionMoved() {
  const TextSelection now = body_->value().selection;
  if (now == pillSeenSelection_) return;
  pillSeenSelection_ = now;
  pillDismissedSelection_.reset();
}

void NoteEditorState::closeFormattingPopovers() {
  pillScroll_.disconnect();
  pillEntry_.reset();
  if (!textStylePanelEntry_) return;
  textStylePanelEntry_.reset();
  // The owner hears of the closing only if the text style panel was open and no reminder picker is
  // still showing.
  if (reminderPickerEntry_) return;
  // Calls a copy, so the callback stays alive through its own call even if that call replaces or
  // drops `params_`.
  if (auto closed = params_.popoverClosed) closed();
}

// ---- The pill -------------------------------------------------------------------------

void NoteEditorState::_queuePillUpdate() {
  // Requests made while one is queued fold into it, so a burst of typing, scrolling and focus
  // changes leads to a single rebuild. The flag is cleared just before the update runs, so a
  // request made during the update queues another.
  if (pillUpdateQueued_ || !params_.onClose) return;
  pillUpdateQueued_ = true;
  LivenessToken alive = liveness_.token();
  auto refresh = [this, alive] {
    // The callback can outlive the editor, so the token is asked before any member is touched.
    if (!alive.alive()) return;
    pillUpdateQueued_ = false;
    _updatePill();
  };
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(bodyView_.gobj()));
  // A view that is not realized has no frame clock, so there the update runs when the main loop is
  // idle.
  if (!clock) {
    Glib::signal_idle().connect_once(refresh);
    return;
  }
  // Once, after the next frame has been painted.
  struct AfterPaint {
    // Owned by the signal connection: the destroy notification given to g_signal_connect_data
    // deletes it when the handler is disconnected.
    std::function<void()> run;
    gulong handler = 0;
  };
  auto* once = new AfterPaint{std::move(refresh)};
  once->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* frameClock, gpointer data) {
        auto* self = static_cast<AfterPaint*>(data);
        // Moved out first, because the disconnect below may delete `self` along with the function
        // stored in it.
        std::function<void()> run = std::move(self->run);
        g_signal_handler_disconnect(frameClock, self->handler);  // frees `self`
        if (run) run();
      }),
      once, +[](gpointer data, GClosure*) { delete static_cast<AfterPaint*>(data); }, GConnectFlags(0));
  // Asks for a frame even if nothing else needs drawing; otherwise "after-paint" might not come
  // until something else caused one.
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

void NoteEditorState::_hidePill() { pillEntry_.reset(); }

// Returns whether a pill was on screen, so the caller can tell a dismissal that closed something
// from one that only held back a coming pill.
bool NoteEditorState::_dismissPill() {
  // Also a pill still waiting for its frame stays away.
  pillDismissedSelection_ = body_->value().selection;
  // Marks this selection as already seen. Otherwise the next body change could take it for a new
  // one in formattingSelectionMoved and clear the dismissal just set.
  pillSeenSelection_ = *pillDismissedSelection_;
  const bool shown = pillEntry_ != nullptr;
  _hidePill();
  return shown;
}

// Builds the pill anew from the present selection, text and draft on every update, and hides it if
// any condition fails or either end of the selection has no place in the overlay.
void NoteEditorState::_updatePill() {
  const std::u16string& text = body_->text();
  const TextSelection selection = body_->value().selection;
  Gtk::Overlay* overlay = popoverOverlayOf(bodyView_);
  // The widths matter because GTK reports a size of 1 for a widget that has not been laid out, and
  // a position worked out from that would be meaningless.
  const bool wanted = bodyView_.has_focus() && !draftConflict_ && selection.isValid() && !selection.isCollapsed() &&
                      selection != pillDismissedSelection_ && overlay && bodyView_.get_mapped() &&
                      bodyView_.get_allocated_width() > 1 && overlay->get_allocated_width() > 1;
  std::optional<platform::Point> first, last;
  if (wanted) {
    // The selection counts UTF-16 units and the text buffer counts characters. An emoji earlier in
    // the note is two of the first and one of the second, so the offsets have to be converted.
    first = lineBottomIn(bodyView_, *overlay, body_->charOffsetOf(selection.start()));
    last = lineBottomIn(bodyView_, *overlay, body_->charOffsetOf(selection.end()));
  }
  if (!first || !last) {
    _hidePill();
    return;
  }
  const platform::Size overlaySize{double(overlay->get_allocated_width()), double(overlay->get_allocated_height())};
  const PillPlacement placement = placePill(*first, *last, overlaySize);

  const std::ptrdiff_t start = selection.start(), end = selection.end();
  std::set<FormatMark> active;
  for (FormatMark mark : {FormatMark::bold, FormatMark::italic, FormatMark::underline, FormatMark::strikethrough}) {
    if (selectionHasMark(draftDocument_, start, end, *formatMarkKey(mark), text)) active.insert(mark);
  }
  if (selectedLink(draftDocument_, start, end, text)) active.insert(FormatMark::link);
  // List buttons follow the line where the selection starts, whatever the later lines hold. The
  // view runs on to the end of the text, but only its first units are looked at.
  const std::u16string_view line = std::u16string_view(text).substr(lineStartAt(text, start));
  if (line.starts_with(u"• ")) active.insert(FormatMark::bulletList);
  if (startsNumbered(line)) active.insert(FormatMark::numberedList);
  if (line.starts_with(u"☐ ") || line.starts_with(u"☑ ")) active.insert(FormatMark::checklist);

  _hidePill();
  LivenessToken alive = liveness_.token();
  // A tap may close the pill; its button is let go of first.
  auto tap = [this, alive](FormatMark mark) {
    Glib::signal_idle().connect_once([this, alive, mark] {
      if (alive.alive()) _applyPillMark(mark);
    });
  };
  pillEntry_ = std::make_unique<ShownPill>(*overlay, tokensOf(bodyView_), params_.paperColor, std::move(active),
                                           std::move(tap), placement);
}

// ---- Marks and lines ------------------------------------------------------------------

bool NoteEditorState::applyMarkOver(std::ptrdiff_t start, std::ptrdiff_t end, std::string_view key,
                                    std::optional<MarkValue> value) {
  // The new document is built apart from the draft, so if markSelectedText throws, the draft is as
  // it was and only the status message changes. An empty `value` takes the mark off.
  try {
    NoteDocument next = markSelectedText(draftDocument_, start, end, key, std::move(value), body_->text());
    setDraftDocument(std::move(next));
  } catch (const std::exception& e) {
    setStatusMessage("Formatting failed: " + printedText(e));
    return false;
  }
  // The mark went into the draft, not through the body, so the body is shown again from the draft
  // and the note is marked as changed here.
  body_->showDocument(draftDocument_);
  markDirty();
  return true;
}

void NoteEditorState::setBodyValueFocused(EditableValue value) {
  body_->setValue(value);
  // A menu, pill or dialog may have had the focus. Typing should go on in the body, and
  // _updatePill shows a pill only while the body has focus.
  bodyView_.grab_focus();
}

// Sorts the marks by how they are applied: text style opens its panel, a link asks for an address,
// a mark with a key is toggled in the draft, and what is left is a list kind that changes the
// text.
void NoteEditorState::_applyPillMark(FormatMark mark) {
  if (draftConflict_) return;
  if (mark == FormatMark::textStyle) {
    _showTextStylePanel(_caretMenuOrigin());
    return;
  }
  const TextSelection selection = body_->value().selection;
  // A list kind works on whole lines, so a caret is enough for it; the others need selected text.
  if (!selection.isValid() || (selection.isCollapsed() && !isListMark(mark))) return;
  if (mark == FormatMark::link) {
    // Naming the action skips the chooser and goes straight to the address dialog. The token ties
    // the spawned task to the editor's life.
    spawn(executor_, _showInlineFormats("link"), liveness_.token());
    return;
  }
  if (std::optional<std::string_view> key = formatMarkKey(mark)) {
    // Toggles: if the selection already has the mark, the empty value removes it, otherwise `true`
    // sets it.
    const bool has = selectionHasMark(draftDocument_, selection.start(), selection.end(), *key, body_->text());
    if (applyMarkOver(selection.start(), selection.end(), *key,
                      has ? std::nullopt : std::optional<MarkValue>(true))) {
      // Sets the same selection again after the document was redrawn, so a second mark can go on
      // the same words.
      body_->setValue({body_->text(), selection});
    }
    _queuePillUpdate();
    return;
  }
  applyListMark(mark, selection);
}

// Gives every line the selection touches the same list kind by rewriting the text, then moves the
// selection by what each line gained or lost.
void NoteEditorState::applyListMark(FormatMark mark, TextSelection selection) {
  const NoteBlockKind kind = mark == FormatMark::bulletList     ? NoteBlockKind::bullet
                             : mark == FormatMark::numberedList ? NoteBlockKind::ordered
                                                                : NoteBlockKind::checklist;
  const std::optional<bool> checked = kind == NoteBlockKind::checklist ? std::optional<bool>(false) : std::nullopt;
  std::u16string text = body_->text();
  std::ptrdiff_t start = selection.start(), end = selection.end();
  const std::size_t first = lineStartAt(text, start);
  // A selection that ends just behind a line break does not take in the next line: in "ab\ncd" the
  // range 0 to 3 looks up unit 2 and finds the first line alone.
  const std::size_t last = lineStartAt(text, selection.isCollapsed() ? start : end - 1);
  std::vector<std::size_t> lines{first};
  // Each line break before `last` starts another chosen line. For "a\nb\nc" selected whole,
  // `first` is 0 and `last` is 4, and the breaks at 1 and 3 add 2 and 4.
  for (std::size_t at = text.find(u'\n', first); at != std::u16string::npos && at < last; at = text.find(u'\n', at + 1)) {
    lines.push_back(at + 1);
  }
  // A caret at the start of its line goes after the new marker, so that what
  // is typed next lands in the item rather than before its marker.
  const bool caret = selection.isCollapsed();
  // Last line first: the earlier lines' offsets stay put.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const auto at = static_cast<std::ptrdiff_t>(*line);
    FormattedLine formatted = formatEditableLine(text, at, kind, checked);
    const auto change = static_cast<std::ptrdiff_t>(formatted.text.size()) - static_cast<std::ptrdiff_t>(text.size());
    // An end moves if the line starts before it. When a line grows by two units, 3 to 6 inside it
    // becomes 5 to 8. When it shrinks by two, an end at unit 1 of the first line would be -1, so
    // the line's start is the lower limit.
    if (at < start || (caret && at == start)) start = std::max(at, start + change);
    if (at < end || (caret && at == end)) end = std::max(at, end + change);
    text = std::move(formatted.text);
  }
  // Keeps the direction of the selection, so extending it with Shift goes on from the same end.
  const TextSelection shifted = selection.base <= selection.extent ? TextSelection{start, end} : TextSelection{end, start};
  setBodyValueFocused({std::move(text), shifted});
}

// Grows from `offset` both ways over word units, so a caret at either edge of a word finds it: in
// "say hello" offset 3 gives 0 to 3. Between two spaces nothing grows and there is no word.
std::optional<TextSelection> NoteEditorState::_wordAround(std::u16string_view text, std::ptrdiff_t offset) {
  const auto size = static_cast<std::ptrdiff_t>(text.size());
  std::ptrdiff_t start = std::clamp<std::ptrdiff_t>(offset, 0, size), end = start;
  while (start > 0 && wordUnit(text[static_cast<std::size_t>(start - 1)])) --start;
  while (end < size && wordUnit(text[static_cast<std::size_t>(end)])) ++end;
  if (start == end) return std::nullopt;
  return TextSelection{start, end};
}

void NoteEditorState::_formatFromMenu(FormatMark mark) {
  if (draftConflict_) return;
  const std::u16string& text = body_->text();
  TextSelection selection = body_->value().selection;
  // Without a valid selection the command acts as if the caret stood at the end of the text.
  if (!selection.isValid()) selection = TextSelection::collapsed(static_cast<std::ptrdiff_t>(text.size()));
  if (selection.isCollapsed() && !isListMark(mark)) {
    std::optional<TextSelection> word = _wordAround(text, selection.extent);
    if (!word) {
      showNotice(kPickAWord);
      return;
    }
    selection = *word;
  }
  // _applyPillMark reads the selection from the body, so the word found above has to be selected
  // there before the call.
  setBodyValueFocused({text, selection});
  _applyPillMark(mark);
}

// ---- Choosers and the link dialog ------------------------------------------------------

Task<void> NoteEditorState::_showInlineFormats(std::optional<std::string> immediateAction) {
  if (draftConflict_) co_return;
  LivenessToken alive = liveness_.token();
  if (params_.onWelcomeEvent) params_.onWelcomeEvent(onboarding::WelcomeEvent::contextMenuOpened);
  // Taken before the chooser opens. The link lookup, the choices and the mark applied at the end
  // all go by this range.
  const TextSelection selection = body_->value().selection;
  if (!selection.isValid()) {
    showNotice("Place the caret in note text first.");
    co_return;
  }
  const std::ptrdiff_t start = selection.start(), end = selection.end();
  std::optional<std::string> link = selectedLink(draftDocument_, start, end, body_->text());
  std::optional<DetectedWebLink> detected;
  // A link mark takes precedence. Only without one is an address written out in the text looked
  // for, and only such an address gets "Edit link", because the edit needs its range.
  if (!link) {
    detected = detectedWebLink(draftDocument_, start, end, body_->text());
    if (detected) link = detected->address;
  }

  std::string action;
  if (immediateAction) {
    action = *immediateAction;
  } else {
    std::vector<ChooserChoice> choices{{"edit-paste-symbolic", "Paste with formatting", std::nullopt, "paste"}};
    if (link) {
      choices.push_back({"window-new-symbolic", "Open link", *link, "open"});
      choices.push_back({"edit-copy-symbolic", "Copy link", std::nullopt, "copy"});
      if (detected) choices.push_back({"document-edit-symbolic", "Edit link", std::nullopt, "edit"});
    }
    // With a caret alone there is nothing to mark, so the list then has only pasting and, on a
    // link, the link's actions.
    if (!selection.isCollapsed()) {
      choices.push_back({"format-text-bold-symbolic", "Bold", std::nullopt, "bold"});
      choices.push_back({"format-text-italic-symbolic", "Italic", std::nullopt, "italic"});
      choices.push_back({"format-text-underline-symbolic", "Underline", std::nullopt, "underline"});
      choices.push_back({"format-text-strikethrough-symbolic", "Strikethrough", std::nullopt, "strike"});
      choices.push_back({"insert-link-symbolic", "Add or change link", std::nullopt, "link"});
      choices.push_back({"action-unavailable-symbolic", "Remove link", std::nullopt, "unlink"});
    }
    std::optional<std::string> chosen =
        co_await _chooseFrom(selection.isCollapsed() ? "Note actions" : "Format selected text", std::move(choices));
    // The editor may have gone while the chooser was open, so the token is checked before any
    // member is used again. No choice ends the command without a change.
    if (!alive.alive() || !chosen) co_return;
    action = std::move(*chosen);
  }

  if (action == "paste") {
    co_await pasteRich();
    co_return;
  }
  if (action == "copy" || action == "open") {
    if (link) co_await copyOrOpenLink(action, *link);
    co_return;
  }
  std::ptrdiff_t from = start, to = end;
  std::optional<MarkValue> value;
  // "link" is the key for adding, editing and removing a link. For "unlink" `value` stays empty,
  // which takes the mark off.
  std::string key = "link";
  if (action == "bold" || action == "italic" || action == "underline" || action == "strike") {
    key = action;
    // As with the pill, a mark the selection already has leaves `value` empty and is removed.
    if (!selectionHasMark(draftDocument_, start, end, key, body_->text())) value = true;
  } else if (action == "link" || action == "edit") {
    const bool editing = action == "edit" && detected;
    // A named value: g++ 12 destroys a conditional's temporary argument to a
    // coroutine twice.
    std::string initial;
    if (editing) initial = detected->address;
    std::optional<std::string> answer = co_await askLinkAddress(executor_, &bodyView_, std::move(initial));
    if (!alive.alive() || !answer) co_return;
    // Checked before the draft is touched, so a refused address leaves the note as it was.
    if (!isOpenableLinkAddress(*answer)) {
      showNotice("Use a valid http, https or mailto link.");
      co_return;
    }
    if (editing) {
      // An edited address is marked over its own range in the text, which can be wider than the
      // selection or caret that led to it.
      from = static_cast<std::ptrdiff_t>(detected->start);
      to = static_cast<std::ptrdiff_t>(detected->end);
    }
    value = std::move(*answer);
  } else if (action != "unlink") {
    co_return;
  }
  if (applyMarkOver(from, to, key, std::move(value))) setBodyValueFocused({body_->text(), TextSelection{from, to}});
}

// Both strings are taken by value, so the coroutine's frame owns them and they outlast the
// caller's own strings while the launch is awaited.
Task<void> NoteEditorState::copyOrOpenLink(std::string action, std::string address) {
  if (action == "copy") {
    if (params_.clipboard) params_.clipboard->writeText(address);
    showNotice("Link copied.");
    co_return;
  }
  LivenessToken alive = liveness_.token();
  // Stays false for a missing launcher, a launch that reports failure and one that throws, so all
  // three end in the same notice.
  bool opened = false;
  try {
    if (platform::UrlLauncher* launcher = params_.urlLauncher) opened = co_await launcher->launch(address);
  } catch (const std::exception&) {
    opened = false;
  }
  if (alive.alive() && !opened) showNotice("Could not open this link.");
}

Task<void> NoteEditorState::_showLineFormats() {
  if (draftConflict_) co_return;
  LivenessToken alive = liveness_.token();
  const TextSelection selection = body_->value().selection;
  // One line only, the one with the selection's base, unlike applyListMark, which takes every
  // selected line. Without a valid selection it is the last line.
  const std::ptrdiff_t offset =
      selection.isValid() ? selection.base : static_cast<std::ptrdiff_t>(body_->text().size());
  std::vector<ChooserChoice> choices{
      {"format-justify-left-symbolic", "Plain text", std::nullopt, "paragraph"},
      {"view-list-bullet-symbolic", "Bulleted list", std::nullopt, "bullet"},
      {"view-list-ordered-symbolic", "Numbered list", std::nullopt, "ordered"},
      {"checkbox-symbolic", "Checklist", std::nullopt, "checklist"},
  };
  // Only a checklist line has a state to change, and the choice offered is the opposite of the
  // present one.
  if (std::optional<bool> ticked = checklistStateAt(body_->text(), offset)) {
    if (*ticked) choices.push_back({"checkbox-symbolic", "Mark incomplete", std::nullopt, "unticked"});
    else choices.push_back({"checkbox-checked-symbolic", "Mark complete", std::nullopt, "ticked"});
  }
  std::optional<std::string> chosen = co_await _chooseFrom("Format current line", std::move(choices));
  if (!alive.alive() || !chosen) co_return;
  // "checklist", "ticked" and "unticked" all keep this kind and differ only in `checked`, which is
  // true for "ticked" alone, so a plain "Checklist" gives an unticked item.
  NoteBlockKind kind = NoteBlockKind::checklist;
  std::optional<bool> checked;
  if (*chosen == "paragraph") kind = NoteBlockKind::paragraph;
  else if (*chosen == "bullet") kind = NoteBlockKind::bullet;
  else if (*chosen == "ordered") kind = NoteBlockKind::ordered;
  else checked = *chosen == "ticked";
  FormattedLine formatted = formatEditableLine(body_->text(), offset, kind, checked);
  setBodyValueFocused({std::move(formatted.text), TextSelection::collapsed(static_cast<std::ptrdiff_t>(formatted.caret))});
}

// ---- Text style ------------------------------------------------------------------------

TextStylePanel* NoteEditorState::textStylePanel() const noexcept {
  return textStylePanelEntry_ ? &textStylePanelEntry_->panel : nullptr;
}

const OverlayPopover* NoteEditorState::textStylePanelPopover() const noexcept {
  return textStylePanelEntry_ ? &textStylePanelEntry_->popover : nullptr;
}

void NoteEditorState::_showTextStylePanel(platform::Point position) {
  if (draftConflict_) return;
  // The pill, the reminder picker and an earlier panel make way first, so the new panel does not
  // open over any of them.
  _hidePill();
  _hideReminderPicker();
  _hideTextStylePanel();
  Gtk::Overlay* overlay = popoverOverlayOf(bodyView_);
  auto* window = dynamic_cast<Gtk::Window*>(bodyView_.get_toplevel());
  // get_toplevel gives the topmost ancestor even if that is no real window, so this is asked as
  // well.
  if (!overlay || !window || !window->get_is_toplevel()) return;

  int x = static_cast<int>(position.x), y = static_cast<int>(position.y);
  window->translate_coordinates(*overlay, x, y, x, y);
  const platform::Point anchor = toPoint(x, y);
  const platform::Size overlaySize{double(overlay->get_allocated_width()), double(overlay->get_allocated_height())};
  // The size of the overlay's child, left empty while that child has not been laid out.
  std::optional<platform::Size> editorSize;
  if (const Gtk::Widget* content = overlay->get_child(); content && content->get_allocated_width() > 1) {
    editorSize = platform::Size{double(content->get_allocated_width()), double(content->get_allocated_height())};
  }
  const platform::Size area = popoverArea(params_.popoverRoom, editorSize, overlaySize, anchor,
                                          {TextStylePanel::kWidth, TextStylePanel::kHeight});
  const PopoverPlacement placement = placePopover(area, TextStylePanel::kWidth, anchor);
  LivenessToken alive = liveness_.token();
  // The panel goes before its choice runs; its chip is let go of first.
  auto choose = [this, alive](TextStyleChoice choice) {
    Glib::signal_idle().connect_once([this, alive, choice] {
      if (!alive.alive()) return;
      _hideTextStylePanel();
      _applyTextStyle(choice);
    });
  };
  textStylePanelEntry_ = std::make_unique<ShownTextStylePanel>(*overlay, tokensOf(bodyView_), std::move(choose),
                                                               placement, [this] { _hideTextStylePanel(); });
  // Made with the first panel and kept for the later ones, so the window is not watched twice.
  if (!escapeWatch_) escapeWatch_ = std::make_unique<WindowEscapeWatch>(*window, [this] { return _popoverEscape(); });
}

void NoteEditorState::_hideTextStylePanel() {
  // Nothing is released without a panel. _showTextStylePanel makes this call each time it opens
  // one, often with none showing.
  if (!textStylePanelEntry_) return;
  textStylePanelEntry_.reset();
  _releasePopoverRoom();
}

Task<void> NoteEditorState::_showTextStyleSheet() {
  if (draftConflict_) co_return;
  LivenessToken alive = liveness_.token();
  // Put back after the sheet closes, so the style goes to the text that was selected when the
  // sheet was opened.
  const TextSelection remembered = body_->value().selection;
  Gtk::Dialog sheet("Text style", true);
  sheet.set_name("text-style-sheet");
  sheet.set_resizable(false);
  std::optional<TextStyleChoice> chosen;
  TextStylePanel panel(tokensOf(bodyView_), [&sheet, &chosen](TextStyleChoice choice) {
    // Stored before the response, which ends the wait below. A sheet closed in any other way
    // leaves `chosen` empty and nothing is applied.
    chosen = choice;
    sheet.response(Gtk::RESPONSE_OK);
  });
  panel.set_halign(Gtk::ALIGN_CENTER);
  sheet.get_content_area()->pack_start(panel, Gtk::PACK_EXPAND_WIDGET);
  co_await awaitDialogResponse(executor_, sheet, &bodyView_);
  if (!alive.alive() || !chosen) co_return;
  if (remembered.isValid()) body_->setValue({body_->text(), remembered});
  _applyTextStyle(*chosen);
}

// A line style rewrites the line at the selection's extent and leaves a caret there. Size, color
// and highlight are marks: they go over the selection, or over the word at the caret.
void NoteEditorState::_applyTextStyle(TextStyleChoice choice) {
  if (draftConflict_) return;
  const std::u16string& text = body_->text();
  TextSelection selection = body_->value().selection;
  if (!selection.isValid()) selection = TextSelection::collapsed(static_cast<std::ptrdiff_t>(text.size()));
  if (const auto* line = std::get_if<LineStyleChoice>(&choice)) {
    FormattedLine formatted = formatEditableLine(text, selection.extent, line->kind);
    setBodyValueFocused(
        {std::move(formatted.text), TextSelection::collapsed(static_cast<std::ptrdiff_t>(formatted.caret))});
    return;
  }
  if (selection.isCollapsed()) {
    std::optional<TextSelection> word = _wordAround(text, selection.extent);
    if (!word) {
      showNotice(kPickAWord);
      return;
    }
    selection = *word;
  }
  std::string key;
  std::optional<std::string> value;
  if (const auto* size = std::get_if<SizeChoice>(&choice)) key = "size", value = size->size;
  else if (const auto* color = std::get_if<ColorChoice>(&choice)) key = "color", value = color->color;
  else if (const auto* highlight = std::get_if<HighlightChoice>(&choice)) key = "highlight", value = highlight->color;
  std::optional<MarkValue> mark;
  // A choice that carries no value leaves `mark` empty, and applyMarkOver then removes that key
  // from the selection.
  if (value) mark = *value;
  if (applyMarkOver(selection.start(), selection.end(), key, std::move(mark))) {
    setBodyValueFocused({body_->text(), selection});
  }
}

// Finds the point below the caret in window coordinates, in the title if it has the focus and
// otherwise in the focused body. Where neither gives a point, the last menu anchor serves.
platform::Point NoteEditorState::_caretMenuOrigin() {
  auto* window = dynamic_cast<Gtk::Window*>(bodyView_.get_toplevel());
  if (!window) return menuAnchor_;
  int x = 0, y = 0;
  if (title_.has_focus()) {
    const Glib::ustring text = title_.get_text();
    // The entry counts characters and Pango counts bytes: behind a single "é" the position is 1
    // and the byte index 2.
    const int bytes = static_cast<int>(g_utf8_offset_to_pointer(text.c_str(), title_.get_position()) - text.c_str());
    PangoRectangle caret;
    pango_layout_get_cursor_pos(title_.get_layout()->gobj(), title_.text_index_to_layout_index(bytes), &caret,
                                nullptr);
    int lx = 0, ly = 0;
    title_.get_layout_offsets(lx, ly);
    // Pango measures in its own units, so the caret is turned into pixels and then moved by the
    // layout's offset within the entry.
    if (title_.translate_coordinates(*window, lx + PANGO_PIXELS(caret.x), ly + PANGO_PIXELS(caret.y + caret.height), x,
                                     y)) {
      return toPoint(x, y);
    }
    return menuAnchor_;
  }
  const TextSelection selection = body_->value().selection;
  if (bodyView_.has_focus() && selection.isValid() && bodyView_.get_allocated_width() > 1) {
    if (std::optional<platform::Point> at = lineBottomIn(bodyView_, *window, body_->charOffsetOf(selection.extent))) {
      return *at;
    }
  }
  return menuAnchor_;
}

}  // namespace corvadel::app
