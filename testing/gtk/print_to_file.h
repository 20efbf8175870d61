// Answering the system print dialog in tests: choose the "Print to File"
// printer with a PDF output file, and wait until the dialog has it selected.
// The caller then responds to the dialog (gtk_dialog_response).
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

namespace corvadel::testing {

// Whether the dialog selected the printer in time.
bool choosePrintToFile(GtkWidget* printDialog, const std::filesystem::path& output);

}  // namespace corvadel::testing
