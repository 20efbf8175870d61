// A clipboard owner for paste tests: takes the CLIPBOARD selection with the
// offers given on the command line, appends every target asked for to a
// record file (after a first line "owned" once it holds the selection) and,
// when a hold file is named, answers only once that file exists.
//
//   corvadel_test_clipboard_owner RECORD HOLD|- KIND=FILE...
//
// KIND is "html" (offered as "text/html"), "rtf" ("text/rtf") or "text"
// (the usual plain-text targets); FILE holds the bytes offered. It runs until
// it is killed or loses the selection.
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::string recordPath;
std::string holdPath;
std::map<std::string, std::string> offers;  // target -> bytes

void record(const std::string& line) {
  std::ofstream(recordPath, std::ios::app) << line << "\n";
}

void answer(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
  gchar* name = gdk_atom_name(gtk_selection_data_get_target(data));
  std::string target = name;
  g_free(name);
  record(target);
  if (holdPath != "-") {
    // Holding the answer blocks this program's loop: the asking side waits.
    for (int i = 0; i < 2000 && !std::filesystem::exists(holdPath); ++i) usleep(10000);
  }
  const std::string& bytes = offers[target];
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  recordPath = argv[1];
  holdPath = argv[2];
  std::vector<GtkTargetEntry> targets;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string kind = arg.substr(0, eq);
    std::vector<std::string> names;
    if (kind == "html") names = {"text/html"};
    else if (kind == "rtf") names = {"text/rtf"};
    else if (kind == "text") names = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};
    else return 2;
    for (const auto& n : names) offers[n] = bytes;
  }
  for (auto& [name, bytes] : offers) {
    targets.push_back(GtkTargetEntry{const_cast<gchar*>(name.c_str()), 0, 0});
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), answer,
                                   lost, nullptr)) {
    return 1;
  }
  record("owned");
  gtk_main();
  return 0;
}
