/*
 * Takes a print job from dialog to printer in one coroutine that suspends three times: for the
 * user's answer, for the caller's PDF, and for the result of sending. GTK's callbacks only set a
 * Completion, and the coroutine then carries on through the executor. What is needed from the
 * dialog is taken before the dialog is destroyed, and the PDF is requested only after an accepted
 * answer, since its page format comes from the chosen setup.
 */
#include "platform/print_service.h"

#include <gtk/gtkunixprint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "core/support/errors.h"
#include "platform/completion.h"

namespace corvadel::platform {
namespace {

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// Adds a reference to an object that someone else owns, so it outlives that owner; null stays
// null. Objects handed over with their reference go straight into a Ref, as a second reference
// would leak.
template <class T>
Ref<T> keep(T* borrowed) {
  return Ref<T>(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
}

// Runs when the signal's closure is released and frees the heap copy made for the handler.
template <class T>
void deleteCompletion(gpointer data, GClosure*) {
  delete static_cast<Completion<T>*>(data);
}

// The PDF as a file descriptor of its own, in memory: the job reads from it.
int memoryFile(const std::string& bytes) {
  // The caller owns the returned descriptor. One write may take only part of the data: of 10
  // bytes, if 4 are taken, the next call offers 6 from offset 4. The rewind at the end matters
  // because reading starts at the current position, which writing left at the end.
  int fd = memfd_create("corvadel-print", MFD_CLOEXEC);
  if (fd < 0) throw StateError("Printing failed: no memory file for the document");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw StateError("Printing failed: the document could not be buffered");
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

// 210 × 297 mm at 72 points per 25.4 mm; the margins are half an inch.
PrintPageFormat PrintPageFormat::a4() { return {595.28, 841.89, 36, 36, 36, 36}; }
PrintPageFormat PrintPageFormat::letter() { return {612, 792, 36, 36, 36, 36}; }

GtkPrintService::GtkPrintService(Executor& executor) : executor_(executor) {}

Task<bool> GtkPrintService::print(Gtk::Window* parent, std::string jobTitle, Document document) {
  GtkWidget* dialog = gtk_print_unix_dialog_new(jobTitle.c_str(), parent ? parent->gobj() : nullptr);
  Completion<int> response(executor_);
  // The handler gets its own heap copy because it may outlive this frame. Closing the window also
  // arrives here as a response, so the wait ends without a button press.
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer user) {
                          static_cast<Completion<int>*>(user)->setValue(id);
                        }),
                        new Completion<int>(response), deleteCompletion<int>, GConnectFlags(0));
  dialog_ = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
  const int answer = co_await response;

  auto* unix = GTK_PRINT_UNIX_DIALOG(dialog);
  // The dialog lends its printer and page setup but returns settings that the caller owns, hence
  // keep() for two of the three.
  Ref<GtkPrinter> printer = keep(gtk_print_unix_dialog_get_selected_printer(unix));
  Ref<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(unix));
  Ref<GtkPageSetup> setup = keep(gtk_print_unix_dialog_get_page_setup(unix));
  // Another print() may have put its own dialog here meanwhile; that one must stay visible to
  // shownDialog().
  if (dialog_ == dialog) dialog_ = nullptr;
  gtk_widget_destroy(dialog);
  if (answer != GTK_RESPONSE_OK || !printer || !setup) co_return false;

  // Paper width and height follow the chosen orientation: landscape A4 gives 841.89 × 595.28.
  PrintPageFormat format{gtk_page_setup_get_paper_width(setup.get(), GTK_UNIT_POINTS),
                         gtk_page_setup_get_paper_height(setup.get(), GTK_UNIT_POINTS),
                         gtk_page_setup_get_top_margin(setup.get(), GTK_UNIT_POINTS),
                         gtk_page_setup_get_right_margin(setup.get(), GTK_UNIT_POINTS),
                         gtk_page_setup_get_bottom_margin(setup.get(), GTK_UNIT_POINTS),
                         gtk_page_setup_get_left_margin(setup.get(), GTK_UNIT_POINTS)};
  std::string pdf = co_await document(format);

  Ref<GtkPrintJob> job(gtk_print_job_new(jobTitle.c_str(), printer.get(), settings.get(), setup.get()));
  int fd = memoryFile(pdf);
  GError* error = nullptr;
  if (!gtk_print_job_set_source_fd(job.get(), fd, &error)) {
    std::string reason = error ? error->message : "the document was refused";
    g_clear_error(&error);
    ::close(fd);
    throw StateError("Printing failed: " + reason);
  }
  using Sent = Completion<std::optional<std::string>>;
  Sent sent(executor_);
  gtk_print_job_send(
      job.get(),
      +[](GtkPrintJob*, gpointer user, const GError* failure) {
        // The error belongs to GTK, so its text is copied out before the callback returns.
        static_cast<Sent*>(user)->setValue(failure ? std::optional<std::string>(failure->message) : std::nullopt);
      },
      new Sent(sent), +[](gpointer user) { delete static_cast<Sent*>(user); });
  std::optional<std::string> failure = co_await sent;
  job.reset();  // the job reads the descriptor until it goes, and never closes it
  ::close(fd);
  if (failure) throw StateError("Printing failed: " + *failure);
  co_return true;
}

}  // namespace corvadel::platform
