/*
 * Prints through the real dialog to a file, once accepted and once cancelled, and checks what the
 * caller was asked for and what reached the disk. A spawned coroutine waits in print() while the
 * test pumps the loop, finds the dialog through shownDialog() and answers it. Both sides meet in a
 * PrintRun, which has to outlive the coroutine.
 */
#include "platform/print_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/print_to_file.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::platform {
namespace {

namespace t = corvadel::testing;

// An empty `asked` means that no document was requested; an empty `printed` means that print() has
// not returned yet, which differs from false.
struct PrintRun {
  std::optional<PrintPageFormat> asked;
  std::optional<bool> printed;
};

Task<void> printThrough(GtkPrintService* service, PrintRun* run, std::string bytes) {
  // Named first: g++ 12 destroys a capturing lambda in the co_await's own expression twice.
  PrintService::Document document = [run, bytes](PrintPageFormat format) -> Task<std::string> {
    run->asked = format;
    co_return bytes;
  };
  run->printed = co_await service->print(nullptr, "Memo", std::move(document));
}

TEST(GtkPrintService, SendsTheCallersPdfForTheChosenPageOrNothingWhenCancelled) {
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "Print" : "Cancel");
    t::ensureGtk();
    GlibExecutor executor(g_main_context_default());
    GtkPrintService service(executor);
    t::TempDir folder;
    const auto output = folder.path() / "printed.pdf";
    const std::string bytes = "%PDF-1.4\n% the caller's document\n%%EOF\n";
    PrintRun run;
    spawn(executor, printThrough(&service, &run, bytes));
    ASSERT_TRUE(t::pumpUntil([&] { return service.shownDialog() != nullptr; }));
    GtkWidget* dialog = service.shownDialog();
    // Done for the cancelled pass too, so the missing file there is due to the answer and not to
    // an unset destination.
    ASSERT_TRUE(t::choosePrintToFile(dialog, output));
    if (answer) {
      GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog));
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                   gdk_window_get_height(window));
      if (shot) t::saveArtifact(Glib::wrap(shot), corvadel::testing::buildTree() / "test-artifacts" / "print", "print-dialog");
    }
    // Emits the same "response" signal as a click on the button.
    gtk_dialog_response(GTK_DIALOG(dialog), answer ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(t::pumpUntil([&] { return run.printed.has_value(); }, std::chrono::seconds(15)));
    EXPECT_EQ(*run.printed, answer);
    EXPECT_EQ(service.shownDialog(), nullptr);
    if (answer) {
      ASSERT_TRUE(run.asked);
      // Loose bounds that fit both A4 (595.28 × 841.89) and Letter (612 × 792), as the default
      // paper depends on the system.
      EXPECT_GT(run.asked->width, 500);
      EXPECT_GT(run.asked->height, 700);
      EXPECT_GT(run.asked->marginTop, 0);
      // Waits for the full size as well, since a file that merely exists may still be half
      // written.
      ASSERT_TRUE(t::pumpUntil([&] { return std::filesystem::exists(output) && std::filesystem::file_size(output) == bytes.size(); }));
      std::ifstream in(output, std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);
    } else {
      EXPECT_FALSE(run.asked) << "a cancelled dialog asks for no document";
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

}  // namespace
}  // namespace corvadel::platform
