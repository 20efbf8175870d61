/*
 * Reads HTML and plain text from the desktop clipboard and writes plain text to it. A read creates
 * a Completion, hands a heap copy of it to GTK and suspends; onHtml or onText later fills the
 * shared state, which resumes the coroutine through the executor. HTML travels as raw bytes and is
 * decoded only after the coroutine resumes, while text arrives from GTK ready to use.
 */
#include "platform/clipboard_reader.h"

#include <memory>

#include "core/support/utf16.h"
#include "platform/completion.h"

namespace corvadel::platform {
namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

using Answer = Completion<std::optional<std::string>>;

// The completion travels through GTK's callback as a heap copy that the
// callback frees: GTK calls it exactly once, answer or not.
void onHtml(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(user));
  std::optional<std::string> bytes;
  // Some owners (xclip) answer every target with what they hold: only bytes
  // sent as HTML are HTML.
  if (data != nullptr && gtk_selection_data_get_length(data) >= 0 &&
      gtk_selection_data_get_data_type(data) == gdk_atom_intern_static_string("text/html")) {
    // A negative length means the request failed, but zero passes the check above, so an owner
    // offering empty HTML yields an empty string rather than nullopt.
    const guchar* raw = gtk_selection_data_get_data(data);
    bytes.emplace(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(gtk_selection_data_get_length(data)));
  }
  answer->setValue(std::move(bytes));
}

void onText(GtkClipboard*, const gchar* text, gpointer user) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(user));
  answer->setValue(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
}

}  // namespace

std::optional<std::string> decodeClipboardHtml(std::string_view bytes) {
  auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  // substr shortens itself on input under two bytes, so a short or empty view simply fails these
  // comparisons.
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    bool little = bytes[0] == '\xFF';
    std::u16string units;
    // FF FE 3C 00 gives lo 3C and hi 00, the unit for "<"; after FE FF the two swap places. A lone
    // last byte is dropped by the i + 1 bound.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      // Without the unsigned cast, a byte such as FC could sign-extend and spoil the other half of
      // the unit.
      auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
      auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
      units.push_back(static_cast<char16_t>(hi << 8 | lo));
    }
    return text::toUtf8(units);
  }
  if (starts("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!text::isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

GtkClipboardReader::GtkClipboardReader(Executor& executor) : executor_(executor) {}

Task<std::optional<std::string>> GtkClipboardReader::readHtml() {
  Answer answer(executor_);
  gtk_clipboard_request_contents(clipboard(), gdk_atom_intern_static_string("text/html"), onHtml,
                                 new Answer(answer));
  // If the callback has already run by now, the state is done and this does not suspend.
  std::optional<std::string> bytes = co_await answer;
  if (!bytes) co_return std::nullopt;
  co_return decodeClipboardHtml(*bytes);
}

Task<std::optional<std::string>> GtkClipboardReader::readText() {
  Answer answer(executor_);
  gtk_clipboard_request_text(clipboard(), onText, new Answer(answer));
  co_return co_await answer;
}

void GtkClipboardReader::writeText(const std::string& text) {
  // GTK copies the text, so the argument need not outlive the call.
  gtk_clipboard_set_text(clipboard(), text.c_str(), static_cast<gint>(text.size()));
}

}  // namespace corvadel::platform
