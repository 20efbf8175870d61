// Print, copy and export of one note from the Manager.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/manager/note_export.h"
#include "app/manager/note_export_pdf.h"
#include "app/manager/production_home_state.h"
#include "core/support/async.h"

namespace corvadel::manager {
namespace {

// Also the message for a symbolic link at the chosen path, which counts as an existing file.
constexpr const char* kFileExists = "The selected file already exists. Choose a new name.";

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Creates `path` and writes `bytes`, flushed to the disk. The exclusive
// create is the existence test, so a file that appears after the dialog
// closed is never replaced, and a link is never followed.
void writeNewFile(const std::filesystem::path& path, const std::string& bytes) {
  // The descriptor is closed on exec, so a program started meanwhile does not inherit it. The
  // process's umask can narrow the mode 0644 further.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST || errno == ELOOP) throw Error(kFileExists);
    throw Error(std::string("The file could not be created: ") + std::strerror(errno));
  }
  std::size_t written = 0;
  int failure = 0;
  // A write may take fewer bytes than offered: if 4 of 10 are taken, the next call starts at 4
  // with 6 left. An interrupted call is simply repeated, and empty text skips the loop.
  while (written < bytes.size()) {
    const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    written += static_cast<std::size_t>(step);
  }
  // The first error is the one reported. After a failed write the flush is skipped, but the file
  // is still closed, and an error from closing counts only if nothing failed before.
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (failure) {
    // Ours alone: the create was exclusive.
    ::unlink(path.c_str());
    // Uses the saved number, because removing the file may have changed errno.
    throw Error(std::string("The file could not be written: ") + std::strerror(failure));
  }
}

}  // namespace

// Loads the note by its id and passes it on, to the noteUtility hook if one is set and otherwise
// to _noteUtility(). A note that is not found ends the action without a message.
Task<void> ProductionHomeState::_loadedNoteUtility(std::string noteId, std::string action) {
  // The home state may be destroyed while the coroutine waits, so the token is taken first and
  // asked before members are touched again.
  const LivenessToken alive = liveness_.token();
  if (!worker) co_return;
  // Copied into the coroutine, so the load does not depend on the member staying set.
  const LocalNoteWorker current = *worker;
  std::optional<LocalNote> note;
  std::exception_ptr failure;
  try {
    note = co_await current.load(noteId);
  } catch (...) {
    // Only kept here; the message is a member and may be set only after the liveness check below.
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    noteActionMessage = "Note action failed: " + printedFailure(failure);
    redraw();
    co_return;
  }
  if (!note) co_return;
  if (services_.noteActions.noteUtility) {
    co_await services_.noteActions.noteUtility(std::move(*note), std::move(action));
  } else {
    co_await _noteUtility(std::move(*note), std::move(action));
  }
}

// The start of the action picks print, copy or export, and the ending "markdown" picks the form;
// other endings give plain text. A missing print, clipboard or dialog service ends the action
// silently.
Task<void> ProductionHomeState::_noteUtility(LocalNote note, std::string action) {
  const LivenessToken alive = liveness_.token();
  std::exception_ptr failure;
  try {
    if (action == note_action::print) {
      if (!services_.print) co_return;
      // A local reference lets the print callback capture the executor without capturing this; the
      // note is copied into it.
      Executor& executor = executor_;
      auto document = [&executor, note](platform::PrintPageFormat format) {
        return app::printableNote(executor, note, format);
      };
      co_await services_.print->print(services_.printParent, app::exportedTitle(note), std::move(document));
      co_return;
    }
    const bool markdown = endsWith(action, "markdown");
    const std::string text = app::exportNote(note, markdown);
    if (action.starts_with("copy:")) {
      if (!services_.clipboard) co_return;
      services_.clipboard->writeText(text);
      _showToast(markdown ? "Markdown copied to clipboard." : "Plain text copied to clipboard.");
      co_return;
    }
    if (action.starts_with("export:") && services_.dialogs) {
      platform::SaveFileRequest request;
      request.title = "Export note";
      request.suggestedName = app::exportFileName(note, markdown);
      request.types = {app::exportFileTypes(markdown)};
      // The write refuses every existing file itself.
      request.confirmOverwrite = false;
      const std::optional<std::filesystem::path> chosen = co_await services_.dialogs->saveFile(std::move(request));
      // An empty result means no file was chosen, which is not treated as a failure.
      if (!alive.alive() || !chosen) co_return;
      // Named, not a temporary inside the co_await: g++ 12 frees such temporaries twice.
      std::function<void()> write = [path = *chosen, text] { writeNewFile(path, text); };
      // Flushing to the disk can block, so the write runs off the main thread.
      co_await runOnThread(executor_, std::move(write));
      if (!alive.alive()) co_return;
      _showToast("Export saved: " + chosen->string());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success as well as failure. If the home state is gone, the failure is dropped,
  // since there is nowhere left to show it.
  if (!failure || !alive.alive()) co_return;
  noteActionMessage = "Note action failed: " + printedFailure(failure);
  redraw();
}

}  // namespace corvadel::manager
