/*
 * Requests the "Print to File" printer through print settings and pumps the main loop until the
 * dialog reports it as selected, since the dialog fills its printer list while the loop runs.
 */
#include "testing/gtk/print_to_file.h"

#include <gtk/gtkunixprint.h>

#include <string>

#include "testing/gtk/x11_windows.h"

namespace corvadel::testing {

bool choosePrintToFile(GtkWidget* printDialog, const std::filesystem::path& output) {
  auto* dialog = GTK_PRINT_UNIX_DIALOG(printDialog);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  // `output` must be absolute: for a relative path this gives null, and setting null removes the
  // key.
  gchar* uri = g_filename_to_uri(output.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_unix_dialog_set_settings(dialog, settings);
  // The dialog holds its own reference.
  g_object_unref(settings);
  const bool chosen = pumpUntil([&] {
    // Null as long as no printer is selected.
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
    return printer && std::string(gtk_printer_get_name(printer)) == "Print to File";
  });
  // The dialog settles its page setup for the printer just after selecting it.
  pumpFor(std::chrono::milliseconds(300));
  return chosen;
}

}  // namespace corvadel::testing
