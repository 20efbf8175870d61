// Native file dialogs: choose one existing file to open, or a location to
// save a file under a suggested name.
//
// A dialog never blocks: it is shown and the Task completes from the main
// loop when the user answers — with the chosen path, or with nothing when
// the user cancels or closes the dialog. No nested main loop runs.
//
// Threading: GTK main thread only; the Task resumes on the executor given to
// the implementation. Ownership: the parent window is borrowed and must
// outlive the dialog; a dialog whose Task is destroyed unanswered closes.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::platform {

// One entry of a dialog's file type list: a label and the extensions it
// admits, without the dot ("db").
struct FileTypeGroup {
  std::string label;
  std::vector<std::string> extensions;
};

struct OpenFileRequest {
  std::string title = "Open file";
  // Empty: every file.
  std::vector<FileTypeGroup> types;
};

struct SaveFileRequest {
  std::string title = "Save file";
  // The name the dialog starts with.
  std::string suggestedName;
  std::vector<FileTypeGroup> types;
  // Choosing a file that exists is confirmed in the dialog first; off where
  // the caller refuses existing files itself.
  bool confirmOverwrite = true;
};

class FileDialogs {
 public:
  FileDialogs() = default;
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;
  virtual ~FileDialogs() = default;

  // The chosen file, or nothing. `parent` (may be null) gets the dialog as
  // its transient child. Throws when no dialog can be shown.
  virtual Task<std::optional<std::filesystem::path>> openFile(Gtk::Window* parent, OpenFileRequest request) = 0;
  // The chosen location, or nothing. Choosing a file that exists is
  // confirmed in the dialog first when the request asks for it.
  virtual Task<std::optional<std::filesystem::path>> saveFile(Gtk::Window* parent, SaveFileRequest request) = 0;
};

// Gtk::FileChooserNative: the desktop portal's dialog where GTK uses one,
// otherwise GTK's own file chooser dialog.
class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(Executor& executor) : executor_(executor) {}

  Task<std::optional<std::filesystem::path>> openFile(Gtk::Window* parent, OpenFileRequest request) override;
  Task<std::optional<std::filesystem::path>> saveFile(Gtk::Window* parent, SaveFileRequest request) override;

 private:
  Executor& executor_;
};

}  // namespace corvadel::platform
