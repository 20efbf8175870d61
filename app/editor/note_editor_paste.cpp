// The body's paste command: HTML, else RTF from the host, else plain text;
// parsed off the main thread and applied only while the body is still what
// it was when the paste began.
#include <utility>

#include "app/editor/note_editor.h"
#include "app/editor/rich_paste.h"
#include "app/editor/rich_paste_html.h"
#include "app/editor/rich_paste_rtf.h"
#include "core/support/async.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"
#include "platform/engine.h"

namespace corvadel::app {
namespace {

constexpr const char* kCancelled = "Paste was cancelled because the note changed.";

// Text made only of whitespace counts as missing, so an HTML offer of "\n" still lets RTF or plain
// text be tried.
bool blank(const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); }

struct ParsedPaste {
  RichPasteFragment fragment;
  std::optional<NoteDocument> document;  // absent for an empty fragment
};

}  // namespace

// Stopping the emission keeps the view's default handler from inserting the plain text as well,
// which would paste twice.
void NoteEditorState::pasteRequested() {
  if (!pasteKeepsFormatting_) return;  // the view pastes plain text itself
  g_signal_stop_emission_by_name(bodyView_.gobj(), "paste-clipboard");
  spawn(executor_, pasteRich(), liveness_.token());
}

// No reader, no HTML support and a failed read all give nullopt, so each of them leads on to the
// next format and not to an error message.
Task<std::optional<std::string>> NoteEditorState::clipboardHtml() {
  platform::ClipboardReader* clipboard = params_.clipboard;
  if (!clipboard || !clipboard->supportsHtml()) co_return std::nullopt;
  try {
    co_return co_await clipboard->readHtml();
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

Task<std::optional<std::string>> NoteEditorState::clipboardRtf() {
  MethodInvoker invoke = params_.invokeMethod;
  if (!invoke) co_return std::nullopt;
  Json answer;
  try {
    answer = co_await invoke("corvadel/clipboard", "getRtf");
  } catch (const std::exception&) {
    // A host without the channel, without the method or failing to read
    // the clipboard has no RTF to offer.
    co_return std::nullopt;
  }
  if (answer.is_null()) co_return std::nullopt;
  // An answer of the wrong type is not the same as having no RTF: the exception reaches
  // pasteRich(), which reports it and leaves the note as it was.
  if (!answer.is_string()) throw FormatError("Clipboard RTF answer is not text");
  co_return answer.get<std::string>();
}

// Takes a snapshot of the body, reads and parses with the main loop running, and writes only at
// the end. The user can type during every wait, so the snapshot is compared again after the reads
// and after the parse.
Task<void> NoteEditorState::pasteRich() {
  if (readOnly()) co_return;
  const EditableValue start = body_->value();
  if (!start.selection.isValid()) co_return;
  LivenessToken alive = liveness_.token();
  const std::ptrdiff_t from = start.selection.start();
  const std::ptrdiff_t to = start.selection.end();
  // The reference to start stays valid across the awaits because both live in the coroutine's
  // frame.
  auto changed = [this, &start] { return body_->value() != start; };
  try {
    std::optional<std::string> html = co_await clipboardHtml();
    if (!alive.alive()) co_return;
    std::optional<std::string> rtf;
    if (blank(html)) {
      rtf = co_await clipboardRtf();
      if (!alive.alive()) co_return;
    }
    if (changed()) {
      setStatusMessage(kCancelled);
      co_return;
    }
    NoteDocument next = draftDocument_;
    std::ptrdiff_t caret = 0;
    std::string notice;
    if (!blank(html) || !blank(rtf)) {
      // Decided before the move in the next line, after which the source string can no longer be
      // asked.
      bool fromHtml = !blank(html);
      std::string source = fromHtml ? std::move(*html) : std::move(*rtf);
      // The lambda owns copies of the document and field text, so the worker thread shares nothing
      // with the editor being used meanwhile.
      auto parse = [fromHtml, source = std::move(source), document = draftDocument_, field = start.text, from,
                    to]() -> ParsedPaste {
        ParsedPaste parsed{fromHtml ? parseRichPaste(source) : parseRtfPaste(source), std::nullopt};
        if (!parsed.fragment.text().empty()) {
          parsed.document = pasteRichFragment(document, from, to, parsed.fragment, std::u16string_view(field));
        }
        return parsed;
      };
      ParsedPaste parsed = co_await runOnThread(executor_, std::move(parse));
      if (!alive.alive()) co_return;
      if (changed()) {
        setStatusMessage(kCancelled);
        co_return;
      }
      // A fragment without text leaves the note and its history alone; a message appears only if
      // something was left out.
      if (!parsed.document) {
        if (!parsed.fragment.omissions().empty()) {
          setStatusMessage("Nothing to paste: images and media are not supported in memos.");
        }
        co_return;
      }
      notice = pasteOmissionNotice(parsed.fragment.omissions());
      next = std::move(*parsed.document);
      // With the selection starting at 2 and a fragment of 4 units the caret lands at 6, whatever
      // length was replaced.
      caret = from + static_cast<std::ptrdiff_t>(parsed.fragment.text().size());
    } else {
      std::optional<std::string> plain;
      if (platform::ClipboardReader* clipboard = params_.clipboard) plain = co_await clipboard->readText();
      if (!alive.alive()) co_return;
      if (!plain || plain->empty()) co_return;
      if (changed()) {
        setStatusMessage(kCancelled);
        co_return;
      }
      // Line ends are converted before measuring: "a\r\nb" becomes "a\nb", so the caret moves by 3
      // and not by 4. Replacing 1 to 4 of "hello" with "XY" gives "hXYo" and caret 3.
      std::u16string pasted = withLineFeeds({text::toUtf16(*plain), TextSelection::collapsed(0)}).text;
      std::u16string text = start.text.substr(0, static_cast<std::size_t>(from)) + pasted +
                            start.text.substr(static_cast<std::size_t>(to));
      caret = from + static_cast<std::ptrdiff_t>(pasted.size());
      next = editMarkedDocument(draftDocument_, start.text, text, caret, to, from);
    }
    // Recorded before applyDocument(), while the members still hold the old body, selection and
    // document. Cancelled and empty pastes have returned by now and leave no undo step.
    history_.recordStep({observedBody_, lastBodySelection_, draftDocument_});
    // Computed in a statement of its own because next is moved from in the call below.
    std::u16string shown = editableText(next);
    applyDocument(std::move(next), std::move(shown), TextSelection::collapsed(caret));
    if (!notice.empty()) setStatusMessage("Pasted formatted text; " + notice + ".");
    bodyView_.grab_focus();
  } catch (const std::exception& e) {
    if (alive.alive()) setStatusMessage("Paste was not applied: " + printedText(e));
  }
}

}  // namespace corvadel::app
