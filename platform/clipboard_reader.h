// ClipboardReader: what the editor reads from and writes to the desktop's
// CLIPBOARD selection (never the primary selection). Every read is
// asynchronous: the owner of the clipboard may be another program that takes
// its time to answer, and the main loop keeps running meanwhile.
//
// Threading: GTK main thread only; reads resume their awaiting coroutine
// through the executor given at construction, never inside the call.
//
// Failures: a clipboard that offers nothing of the kind asked for, an owner
// that does not answer, or bytes that cannot be decoded answer nullopt; the
// reads never throw for what the clipboard holds.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::platform {

class ClipboardReader {
 public:
  ClipboardReader() = default;
  ClipboardReader(const ClipboardReader&) = delete;
  ClipboardReader& operator=(const ClipboardReader&) = delete;
  virtual ~ClipboardReader() = default;

  // Whether this desktop's clipboard can carry HTML at all.
  virtual bool supportsHtml() const = 0;
  // The clipboard's HTML as UTF-8, or nullopt when it offers none.
  virtual Task<std::optional<std::string>> readHtml() = 0;
  // The clipboard's plain text as UTF-8, or nullopt when it offers none.
  virtual Task<std::optional<std::string>> readText() = 0;
  // Offers `text` (UTF-8) as the clipboard's plain text.
  virtual void writeText(const std::string& text) = 0;
};

// The GTK implementation on the default display's CLIPBOARD.
class GtkClipboardReader : public ClipboardReader {
 public:
  explicit GtkClipboardReader(Executor& executor);

  bool supportsHtml() const override { return true; }
  Task<std::optional<std::string>> readHtml() override;
  Task<std::optional<std::string>> readText() override;
  void writeText(const std::string& text) override;

 private:
  Executor& executor_;
};

// HTML clipboard bytes as UTF-8: UTF-16 in either byte order when they begin
// with a byte-order mark (what some browsers offer as "text/html"), UTF-8
// otherwise, with a UTF-8 byte-order mark dropped. Bytes that do not decode
// answer nullopt.
std::optional<std::string> decodeClipboardHtml(std::string_view bytes);

}  // namespace corvadel::platform
