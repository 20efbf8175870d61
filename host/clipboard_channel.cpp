/*
 * Answers the channel's one method by turning GTK's callback-style clipboard request into
 * something a coroutine can await. The call creates a completion, hands a heap copy of it to GTK
 * and suspends; the callback sets the value through that copy, which resumes the call, and then
 * deletes it.
 */
#include "host/clipboard_channel.h"

#include <gtk/gtk.h>

#include <cstring>
#include <optional>

#include "platform/completion.h"

namespace corvadel::host {

namespace {

using RtfAnswer = platform::Completion<std::optional<std::string>>;

void rtfReceived(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto* answer = static_cast<RtfAnswer*>(user);
  std::optional<std::string> value;
  // GTK gives a negative length when the request failed, so a failure and an empty offer both
  // leave the value unset and end as null.
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
  if (bytes && length > 0) {
    const auto* begin = reinterpret_cast<const char*>(bytes);
    const void* zero = std::memchr(begin, 0, static_cast<size_t>(length));
    // Of 14 bytes with a zero at index 9, the first 9 are kept.
    const size_t size = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin)
                             : static_cast<size_t>(length);
    value = std::string(begin, size);
  }
  answer->setValue(std::move(value));
  // GTK calls back once for each request, so the copy made for this one ends here.
  delete answer;
}

}  // namespace

Task<Json> clipboard_method_call(Executor& executor, std::string method, Json) {
  if (method != "getRtf") throw platform::MethodNotImplemented(method);
  // Asked asynchronously: the answer comes through the main loop, which goes
  // on handling everything else while the clipboard's owner replies.
  RtfAnswer answer(executor);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("text/rtf"),
                                 rtfReceived, new RtfAnswer(answer));
  std::optional<std::string> rtf = co_await answer;
  if (!rtf) co_return nullptr;
  co_return Json(std::move(*rtf));
}

void register_clipboard_channel(platform::Engine& engine) {
  Executor& executor = engine.executor();
  engine.setMethodHandler(kClipboardChannel, [&executor](std::string method, Json argument) {
    return clipboard_method_call(executor, std::move(method), std::move(argument));
  });
}

}  // namespace corvadel::host
