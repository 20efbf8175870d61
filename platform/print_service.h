// PrintService: prints a PDF that the caller makes for the page format the
// user chooses. It shows the system print dialog (answered through its
// response signal, never a nested loop); on Print it asks the caller for the
// PDF in the chosen paper size and margins and sends those bytes to the
// chosen printer as the job's document. Printers that cannot take PDF are
// the printing system's to convert.
//
// Threading: GTK main thread only; `print` resumes its caller through the
// executor given at construction.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::platform {

// A page and its printable area, in points (1/72 inch).
struct PrintPageFormat {
  double width = 0;
  double height = 0;
  double marginTop = 0;
  double marginRight = 0;
  double marginBottom = 0;
  double marginLeft = 0;

  static PrintPageFormat a4();      // 595.28 × 841.89, 36-point margins
  static PrintPageFormat letter();  // 612 × 792, 36-point margins
  bool operator==(const PrintPageFormat&) const = default;
};

class PrintService {
 public:
  using Document = std::function<Task<std::string>(PrintPageFormat)>;

  PrintService() = default;
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;
  virtual ~PrintService() = default;

  // True once the job has been handed to the printer, false when the user
  // cancelled the dialog. A failure of `document` is raised unchanged; a
  // failure to send the job raises StateError "Printing failed: " and the
  // printing system's reason.
  virtual Task<bool> print(Gtk::Window* parent, std::string jobTitle, Document document) = 0;
};

class GtkPrintService : public PrintService {
 public:
  explicit GtkPrintService(Executor& executor);
  Task<bool> print(Gtk::Window* parent, std::string jobTitle, Document document) override;

  // The dialog while one is shown, for tests that answer it.
  GtkWidget* shownDialog() const noexcept { return dialog_; }

 private:
  Executor& executor_;
  GtkWidget* dialog_ = nullptr;
};

}  // namespace corvadel::platform
