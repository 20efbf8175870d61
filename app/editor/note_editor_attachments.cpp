// The files attached to the open note: attaching from the dialog or a drop,
// opening a temporary copy, saving a copy elsewhere, removing with Undo.
// Every file and store access runs off the main thread.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/editor/note_editor.h"
#include "core/support/async.h"
#include "core/support/errors.h"

namespace corvadel::app {
namespace {

// The LL suffix makes the product 64 bits wide; 3,600,000,000 does not fit in a 32-bit int.
constexpr std::int64_t kStaleCopyMicros = 3600LL * 1000 * 1000;
// Used by the size checks before and after reading. The limit is spelled out in the text, so a
// change of kMaxAttachmentBytes needs a change here too.
constexpr const char* kSizeMessage = "File must be between 1 byte and 10 MiB";

[[noreturn]] void raiseErrno(int error) { throw std::system_error(error, std::generic_category()); }

// Closes a descriptor on every way out.
struct Descriptor {
  // -1 stands for no descriptor. A failed open() leaves that value, so throwing right after it
  // closes nothing. Keep the struct an uncopied local, as each copy would close the same number.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// write() may take fewer bytes than offered, so the loop goes on from where it stopped: if 4 of 10
// bytes are taken, the next call offers the 6 from offset 4. A call interrupted by a signal is
// repeated.
void writeAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (written < 0) {
      if (errno == EINTR) continue;
      raiseErrno(errno);
    }
    at += static_cast<std::size_t>(written);
  }
  // Some write errors show up only when the data is flushed to the device, so success is not
  // reported before this.
  if (::fsync(fd) != 0) raiseErrno(errno);
}

struct ReadAttachment {
  std::string bytes;
  std::string contentType;
};

// What the store gets for one file. Only a regular file is read, and never
// more than one byte past the limit, so a file that grows meanwhile, a FIFO
// or a device can neither hang nor flood the window. Runs on a worker thread.
ReadAttachment readForAttaching(const NoteEditorState::AttachmentFile& file) {
  ReadAttachment read;
  if (file.bytes) {
    // A size given with the file takes precedence over the real length here, and the check comes
    // before the copy. The real length is checked again further down.
    std::int64_t size = file.size.value_or(static_cast<std::int64_t>(file.bytes->size()));
    if (size <= 0 || size > NoteEditorState::kMaxAttachmentBytes) throw FormatError(kSizeMessage);
    read.bytes = *file.bytes;
  } else {
    // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both matter because the kind of file is not
    // known until after the open.
    Descriptor in{::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (in.fd < 0) raiseErrno(errno);
    struct stat status {};
    // The descriptor is examined rather than the path, so the file checked is the file read even
    // if the path is replaced in between.
    if (::fstat(in.fd, &status) != 0) raiseErrno(errno);
    if (!S_ISREG(status.st_mode)) throw FormatError("Only regular files can be attached");
    std::int64_t size = file.size.value_or(static_cast<std::int64_t>(status.st_size));
    if (size <= 0 || size > NoteEditorState::kMaxAttachmentBytes) throw FormatError(kSizeMessage);
    // The extra byte tells a file at the limit from one over it. With a limit of 100, the buffer
    // holds 101: a file of 100 bytes stops at 100 and passes, a longer one fills all 101 and is
    // refused below.
    const std::size_t bound = static_cast<std::size_t>(NoteEditorState::kMaxAttachmentBytes) + 1;
    read.bytes.resize(bound);
    std::size_t at = 0;
    while (at < bound) {
      ssize_t got = ::read(in.fd, read.bytes.data() + at, bound - at);
      if (got < 0) {
        if (errno == EINTR) continue;
        raiseErrno(errno);
      }
      if (got == 0) break;
      at += static_cast<std::size_t>(got);
    }
    // Cuts the buffer to what was really read. A file emptied since fstat() ends up with no bytes
    // and is refused by the next check.
    read.bytes.resize(at);
  }
  // Applies to both branches, and to the actual bytes, since a given size or st_size may differ
  // from what arrived.
  if (read.bytes.empty() || static_cast<std::int64_t>(read.bytes.size()) > NoteEditorState::kMaxAttachmentBytes) {
    throw FormatError(kSizeMessage);
  }
  if (file.mimeType && !file.mimeType->empty()) {
    read.contentType = *file.mimeType;
  } else {
    // The type the desktop's MIME database gives the name and the first bytes.
    gboolean uncertain = TRUE;
    const std::string name = file.path.filename().string();
    gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(read.bytes.data()),
                                       std::min<std::size_t>(read.bytes.size(), 4096), &uncertain);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    // An uncertain guess is stored as the general binary type. attachmentOpenExtension() does not
    // list that type, so such a file can be saved but not opened from the editor.
    read.contentType = mime && !uncertain ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
  }
  return read;
}

// The folder of this editor's opened copies, made on the first open.
std::filesystem::path makeOpenFolder() {
  GError* error = nullptr;
  gchar* made = g_dir_make_tmp("corvadel-open-XXXXXX", &error);
  if (!made) {
    // The text is copied before the GError that owns it is freed.
    std::string message = error ? error->message : "The temporary folder could not be made";
    if (error) g_error_free(error);
    throw StateError(message);
  }
  std::filesystem::path folder(made);
  g_free(made);
  return folder;
}

// Deletes the folder's copies older than an hour, then writes a new copy,
// created exclusively and readable only by the user. The name is the time,
// never the stored file name.
std::filesystem::path writeOpenCopy(const std::filesystem::path& folder, const std::string& bytes,
                                    const std::string& extension, std::int64_t nowMicros) {
  // Cleaning up is a side job: with this error code, a folder that cannot be listed yields no
  // entries instead of an exception, and the new copy is still written.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    struct stat status {};
    // lstat() does not follow links, so a symbolic link is skipped like a folder, and its target's
    // age is not considered.
    if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // Seconds and nanoseconds are joined into microseconds, the unit of nowMicros: 5 s and
    // 2,500,000 ns give 5,002,500. A copy exactly one hour old is kept, because the comparison
    // below is strict.
    const std::int64_t modified =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000;
    if (modified < nowMicros - kStaleCopyMicros) std::filesystem::remove(entry.path(), ignored);
  }
  const std::filesystem::path path = folder / ("open-" + std::to_string(nowMicros) + "." + extension);
  // O_EXCL makes a name that already exists an error, so two opens in the same microsecond cannot
  // overwrite each other's copy.
  Descriptor out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) raiseErrno(errno);
  try {
    writeAll(out.fd, bytes);
  } catch (...) {
    // A half-written copy is deleted before the error goes on. The descriptor is still open at
    // this point, which Linux allows, and is closed as the function is left.
    std::filesystem::remove(path, ignored);
    throw;
  }
  return path;
}

void writeSavedCopy(const std::filesystem::path& path, const std::string& bytes) {
  // O_TRUNC replaces the content of a file already at the chosen path. A new file gets the user's
  // usual permissions, 0666 less the umask, unlike the private copies made for opening.
  Descriptor out{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd < 0) raiseErrno(errno);
  writeAll(out.fd, bytes);
}

Gtk::Window* windowOf(Gtk::Widget& widget) {
  // get_toplevel() returns the topmost ancestor, which is not a window while the widget is not
  // placed in one. Both tests are needed before it can serve as a dialog's parent; otherwise the
  // result is null.
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
  return window && window->get_is_toplevel() ? window : nullptr;
}

}  // namespace

std::optional<std::string> attachmentOpenExtension(const NoteAttachment& attachment) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"image/png", "png"}, {"image/jpeg", "jpg"},       {"image/gif", "gif"},
      {"image/webp", "webp"}, {"application/pdf", "pdf"}, {"text/plain", "txt"},
  };
  std::string type = attachment.contentType;
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, extension] : kTypes) {
    if (type == known) return std::string(extension);
  }
  return std::nullopt;
}

std::string attachmentSizeLabel(std::int64_t bytes) {
  // Below 1024 the count is exact; from there on KiB is the largest unit. 1536 gives "1.5 KiB" and
  // 10 MiB gives "10240.0 KiB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  char text[48];
  std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  return text;
}

// An empty optional clears the message, which the open and save methods use to remove an old
// failure after a success.
void NoteEditorState::setAttachmentMessage(std::optional<std::string> message) {
  attachmentMessage_ = std::move(message);
  rebuild();
}

void NoteEditorState::takeSyncStatus(NoteSyncStatus status) {
  // The first call also copies the attempt and conflict values from params_; later calls leave
  // those two alone and replace just the status. The caller must run rebuild() afterwards.
  if (!syncEvidenceGiven_) {
    syncAttemptOverride_ = params_.syncAttemptStatus;
    syncConflictOverride_ = params_.syncConflictReview;
    syncEvidenceGiven_ = true;
  }
  syncStatusOverride_ = status;
}

// ---- Loading -------------------------------------------------------------------------

Task<void> NoteEditorState::loadAttachments() {
  // The state may be destroyed while a coroutine waits. The token is taken before the first wait
  // and tested after each one, before any member is touched; the other coroutines here follow the
  // same rule.
  LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  std::vector<NoteAttachment> loaded;
  try {
    // A local copy lives in the coroutine's own frame, so the worker stays valid during the wait
    // even if params_ goes away with the state.
    LocalNoteWorker worker = params_.worker;
    loaded = co_await worker.listNoteAttachments(id_);
  } catch (const std::exception& e) {
    // The error is only noted here, as the liveness test must come before the message is set. A
    // failed listing therefore does not throw to the caller: it leaves a message and the old list.
    failure = printedText(e);
  }
  if (!alive.alive()) co_return;
  if (failure) {
    setAttachmentMessage("Files could not be loaded: " + *failure);
    co_return;
  }
  // The same files again change nothing on screen: at open, most notes have
  // none, and a rebuild then would only come before the first frame.
  if (loaded == attachments_) co_return;
  // The view rebuilds its chips only when this number differs from the one it showed last. It must
  // go up with each change of attachments_, and before rebuild().
  ++attachmentsGeneration_;
  attachments_ = std::move(loaded);
  rebuild();
}

// ---- Attaching -----------------------------------------------------------------------

Task<void> NoteEditorState::attachFile() {
  // The busy flag is not set while the dialog is open, so attachFiles() tests these conditions
  // again once a file has been chosen.
  if (attachmentsBusy_ || draftConflict_ || !params_.attachmentDialogs) co_return;
  LivenessToken alive = liveness_.token();
  std::optional<std::filesystem::path> chosen;
  std::optional<std::string> failure;
  try {
    platform::OpenFileRequest request;
    request.title = "Attach file";
    chosen = co_await params_.attachmentDialogs->openFile(windowOf(bodyView_), std::move(request));
  } catch (const std::exception& e) {
    failure = printedText(e);
  }
  if (!alive.alive()) co_return;
  if (failure) {
    setAttachmentMessage("Attach failed: " + *failure);
    co_return;
  }
  // A cancelled dialog changes nothing, and an earlier message stays.
  if (!chosen) co_return;
  // With just the path filled in, readForAttaching() takes the size, the type and the bytes from
  // the disk.
  std::vector<AttachmentFile> files{AttachmentFile{*chosen, {}, {}, {}}};
  co_await attachFiles(std::move(files));
}

Task<void> NoteEditorState::handleFileDrop(platform::FileDropTarget::Items items) {
  if (draftConflict_ || items.empty()) co_return;
  LivenessToken alive = liveness_.token();
  // A folder, or an address that is no local file, attaches nothing at all.
  bool onlyFiles = std::all_of(items.begin(), items.end(), [](const auto& item) { return item.has_value(); });
  std::vector<std::filesystem::path> paths;
  for (const auto& item : items) {
    if (item) paths.push_back(*item);
  }
  if (onlyFiles) {
    // Asking whether a path is a folder touches the disk, so it is done on a worker thread with
    // its own copy of the paths. An error counts as no folder; a missing file then fails later,
    // when it is opened for reading.
    auto anyFolder = [paths] {
      std::error_code ignored;
      return std::any_of(paths.begin(), paths.end(),
                         [&](const auto& path) { return std::filesystem::is_directory(path, ignored); });
    };
    onlyFiles = !co_await runOnThread(executor_, std::move(anyFolder));
    if (!alive.alive()) co_return;
  }
  if (!onlyFiles) {
    // The hover cue is cleared here because attachFiles(), which clears it otherwise, is not
    // reached.
    setDropHover(false);
    setAttachmentMessage("Drop files, not folders");
    co_return;
  }
  std::vector<AttachmentFile> files;
  for (auto& path : paths) files.push_back(AttachmentFile{std::move(path), {}, {}, {}});
  co_await attachFiles(std::move(files));
}

Task<void> NoteEditorState::attachFiles(std::vector<AttachmentFile> files) {
  // There is no wait between this test and setting the flag, so on the main thread two runs cannot
  // both get through.
  if (files.empty() || attachmentsBusy_ || draftConflict_) co_return;
  LivenessToken alive = liveness_.token();
  // The early returns below happen only when the state is gone, so a living state reaches the end,
  // where the flag is cleared.
  attachmentsBusy_ = true;
  attachmentMessage_.reset();
  dropHover_ = false;
  rebuild();

  bool attached = false;
  std::optional<std::string> failure;
  try {
    // The memo is saved first, so that the store knows the note before a file is added to it. Even
    // after a successful flush there may be no saved note, which the second test catches.
    bool saved = co_await flush();
    if (!alive.alive()) co_return;
    if (!saved) throw StateError("Save the memo before attaching a file");
    if (!savedNote_) throw StateError("Add a title or text and save the memo first");
    for (const AttachmentFile& file : files) {
      // Tested for each file against the list just reloaded. With 31 files and three more dropped,
      // the first is added and the second is refused; the first stays attached. The number in the
      // message is fixed text and must follow kMaxAttachments.
      if (attachments_.size() >= static_cast<std::size_t>(kMaxAttachments)) {
        throw FormatError("This memo already has 32 files");
      }
      auto read = [file] { return readForAttaching(file); };
      ReadAttachment content = co_await runOnThread(executor_, std::move(read));
      if (!alive.alive()) co_return;
      LocalNoteWorker worker = params_.worker;
      co_await worker.addNoteAttachment(id_, std::move(content.bytes), file.path.filename().string(),
                                        std::move(content.contentType));
      // Set as soon as the store has taken the file, so the sync status is refreshed even when a
      // later file fails.
      attached = true;
      if (!alive.alive()) co_return;
      co_await loadAttachments();
      if (!alive.alive()) co_return;
    }
  } catch (const std::exception& e) {
    failure = "Attach failed: " + printedText(e);
  }
  if (!alive.alive()) co_return;
  if (failure) attachmentMessage_ = std::move(failure);
  if (attached) {
    // A handler cannot contain co_await, and the liveness test must come first in any case, so
    // this error too is carried out of the catch block.
    std::optional<std::string> refreshFailure;
    try {
      co_await refreshAfterAttachmentChange();
    } catch (const std::exception& e) {
      refreshFailure = printedText(e);
    }
    if (!alive.alive()) co_return;
    // A failure to attach matters more to the user than a failed refresh, so an existing message
    // is kept.
    if (refreshFailure && !attachmentMessage_) attachmentMessage_ = "Status refresh failed: " + *refreshFailure;
  }
  attachmentsBusy_ = false;
  rebuild();
}

// The note's sync status as the store sees it now, then the host hears of
// the change.
Task<void> NoteEditorState::refreshAfterAttachmentChange() {
  LivenessToken alive = liveness_.token();
  LocalNoteWorker worker = params_.worker;
  // Errors from here reach the caller, which must catch them. A note missing from the map keeps
  // the status it had.
  std::map<std::string, NoteSyncStatus> statuses = co_await worker.listSyncStatuses();
  if (!alive.alive()) co_return;
  if (auto found = statuses.find(id_); found != statuses.end()) takeSyncStatus(found->second);
  rebuild();
  if (savedNote_) {
    // The callback is copied into the coroutine, so it survives the wait if the state is
    // destroyed. No member is used after it.
    if (auto onSaved = params_.onSaved) co_await onSaved(*savedNote_);
  }
}

// ---- Opening and saving copies --------------------------------------------------------

Task<void> NoteEditorState::openAttachment(NoteAttachment attachment) {
  std::optional<std::string> extension = attachmentOpenExtension(attachment);
  if (!extension || !params_.urlLauncher) co_return;
  LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    // The stored bytes must match their recorded size and the limit before they are written out
    // for another program.
    if (attachment.data.empty() || static_cast<std::int64_t>(attachment.data.size()) != attachment.sizeBytes ||
        attachment.sizeBytes > kMaxAttachmentBytes) {
      throw FormatError("Stored file is invalid");
    }
    if (!openFolder_) {
      auto make = [] { return makeOpenFolder(); };
      std::filesystem::path folder = co_await runOnThread(executor_, std::move(make));
      if (!alive.alive()) co_return;
      // Another open may have made the folder during the wait. The first one set is kept, and both
      // opens write into it.
      if (!openFolder_) openFolder_ = std::move(folder);
    }
    // The time is read once and serves both as the copy's name and as the reference for deleting
    // old copies.
    auto write = [folder = *openFolder_, bytes = std::move(attachment.data), extension = *extension,
                  now = g_get_real_time()] { return writeOpenCopy(folder, bytes, extension, now); };
    std::filesystem::path copy = co_await runOnThread(executor_, std::move(write));
    if (!alive.alive()) co_return;
    // The conversion gives null for a path that cannot be written as a URI. The address is then
    // empty, nothing is launched, and the case ends in the same message as a refused launch.
    gchar* uri = g_filename_to_uri(copy.c_str(), nullptr, nullptr);
    std::string address = uri ? uri : "";
    g_free(uri);
    bool opened = false;
    if (!address.empty()) opened = co_await params_.urlLauncher->launch(address);
    if (!alive.alive()) co_return;
    if (!opened) {
      // Without an app to read it, the copy is of no use and is deleted. After a successful launch
      // it must stay, since the app may still be reading it; an open more than an hour later
      // removes it.
      auto remove = [copy] {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
      };
      co_await runOnThread(executor_, std::move(remove));
      throw StateError("No app could open this file");
    }
  } catch (const std::exception& e) {
    failure = "Open failed: " + printedText(e);
  }
  if (!alive.alive()) co_return;
  setAttachmentMessage(std::move(failure));
}

Task<void> NoteEditorState::saveAttachmentAs(NoteAttachment attachment) {
  if (!params_.attachmentDialogs) co_return;
  LivenessToken alive = liveness_.token();
  std::optional<std::string> failure;
  try {
    platform::SaveFileRequest request;
    request.title = "Save as";
    request.suggestedName = attachment.filename;
    std::optional<std::filesystem::path> chosen =
        co_await params_.attachmentDialogs->saveFile(windowOf(bodyView_), std::move(request));
    if (!alive.alive()) co_return;
    // Cancelling returns before the message is set, so an earlier message stays on screen.
    if (!chosen) co_return;
    auto write = [path = *chosen, bytes = std::move(attachment.data)] { writeSavedCopy(path, bytes); };
    co_await runOnThread(executor_, std::move(write));
  } catch (const std::exception& e) {
    failure = "Save file failed: " + printedText(e);
  }
  if (!alive.alive()) co_return;
  setAttachmentMessage(std::move(failure));
}

// ---- Removing and Undo ----------------------------------------------------------------

Task<void> NoteEditorState::removeAttachment(NoteAttachment attachment) {
  if (attachmentsBusy_) co_return;
  LivenessToken alive = liveness_.token();
  attachmentsBusy_ = true;
  setAttachmentMessage(std::nullopt);
  std::optional<std::string> failure;
  try {
    auto found = std::find_if(attachments_.begin(), attachments_.end(),
                              [&](const NoteAttachment& a) { return a.attachmentId == attachment.attachmentId; });
    // The file may have left the list between the click and this point.
    if (found == attachments_.end()) throw StateError("File is no longer attached");
    // The position is taken before the removal, because Undo hands it back to the store: removing
    // b from a, b, c keeps index 1.
    const auto index = static_cast<std::int64_t>(found - attachments_.begin());
    LocalNoteWorker worker = params_.worker;
    co_await worker.removeNoteAttachment(id_, attachment.attachmentId);
    if (!alive.alive()) co_return;
    co_await loadAttachments();
    if (!alive.alive()) co_return;
    // The timer of an earlier removal is stopped first; otherwise it would end the new Undo offer
    // too soon.
    attachmentUndoTimer_.disconnect();
    removedAttachment_ = RemovedAttachment{std::move(attachment), index};
    // Ends the Undo offer when the period is over; returning false makes the timer fire once. The
    // callback holds a plain this, so the connection must be cut before the state is destroyed.
    attachmentUndoTimer_ = Glib::signal_timeout().connect(
        [this] {
          removedAttachment_.reset();
          rebuild();
          return false;
        },
        static_cast<unsigned>(attachmentUndoPeriod_.count()));
    // Shows the Undo row before the slower status refresh. Its button stays disabled until the
    // busy flag is cleared at the end.
    rebuild();
    co_await refreshAfterAttachmentChange();
  } catch (const std::exception& e) {
    failure = "Remove failed: " + printedText(e);
  }
  if (!alive.alive()) co_return;
  if (failure) attachmentMessage_ = std::move(failure);
  attachmentsBusy_ = false;
  rebuild();
}

Task<void> NoteEditorState::undoAttachmentRemoval() {
  if (!removedAttachment_ || attachmentsBusy_) co_return;
  LivenessToken alive = liveness_.token();
  attachmentsBusy_ = true;
  setAttachmentMessage(std::nullopt);
  // Copied because the timer is still running and may reset removedAttachment_ while the store
  // works.
  const RemovedAttachment removed = *removedAttachment_;
  std::optional<std::string> failure;
  try {
    LocalNoteWorker worker = params_.worker;
    co_await worker.restoreNoteAttachment(id_, removed.attachment.attachmentId, removed.index);
    if (!alive.alive()) co_return;
    // Stopped only after the store has restored the file. If the restore fails, the offer remains
    // and can be tried again until the timer ends it.
    attachmentUndoTimer_.disconnect();
    co_await loadAttachments();
    if (!alive.alive()) co_return;
    // Fetched before the offer is cleared, so that the row's disappearance and the new status go
    // into the same rebuild().
    std::map<std::string, NoteSyncStatus> statuses = co_await worker.listSyncStatuses();
    if (!alive.alive()) co_return;
    removedAttachment_.reset();
    if (auto found = statuses.find(id_); found != statuses.end()) takeSyncStatus(found->second);
    rebuild();
    if (savedNote_) {
      if (auto onSaved = params_.onSaved) co_await onSaved(*savedNote_);
    }
  } catch (const std::exception& e) {
    failure = "Undo failed: " + printedText(e);
  }
  if (!alive.alive()) co_return;
  if (failure) attachmentMessage_ = std::move(failure);
  attachmentsBusy_ = false;
  rebuild();
}

// ---- Started from the view ------------------------------------------------------------

void NoteEditorState::attachFileNow() { spawn(executor_, attachFile(), liveness_.token()); }

// The Now methods are plain functions for signal handlers, which cannot wait for a coroutine. Each
// hands its task to spawn() with a liveness token.
void NoteEditorState::handleFileDropNow(platform::FileDropTarget::Items items) {
  spawn(executor_, handleFileDrop(std::move(items)), liveness_.token());
}

void NoteEditorState::openAttachmentNow(const NoteAttachment& attachment) {
  // The coroutine takes its attachment by value, so the copy is made in this call. The reference
  // from the view points into attachments_, which may be replaced while the task waits.
  spawn(executor_, openAttachment(attachment), liveness_.token());
}

void NoteEditorState::saveAttachmentAsNow(const NoteAttachment& attachment) {
  spawn(executor_, saveAttachmentAs(attachment), liveness_.token());
}

void NoteEditorState::removeAttachmentNow(const NoteAttachment& attachment) {
  // The copy also becomes the Undo offer, which still needs the file's name after the list has
  // lost it.
  spawn(executor_, removeAttachment(attachment), liveness_.token());
}

void NoteEditorState::undoAttachmentRemovalNow() { spawn(executor_, undoAttachmentRemoval(), liveness_.token()); }

}  // namespace corvadel::app
