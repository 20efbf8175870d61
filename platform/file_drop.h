// A widget as a drop target for files: it takes "text/uri-list" drags, says
// when a drag hovers over it and hands over what was dropped.
//
// Only local files count: every address of the drop is read as a "file:"
// URI of this machine and percent-decoded to a path; any other address is
// reported as none, and the receiver decides what that means.
//
// Threading: GTK main thread only. Ownership: the widget is borrowed and
// must outlive the target; destroying the target stops it taking drops.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace corvadel::platform {

// The items of a "text/uri-list" text in order: the local path of each
// "file:" URI without a host (or "localhost"), none for any other address.
// Comment lines and blank lines are skipped.
std::vector<std::optional<std::filesystem::path>> droppedFilePaths(std::string_view uriList);

class FileDropTarget {
 public:
  using Items = std::vector<std::optional<std::filesystem::path>>;

  // `hover` hears true while a drag is over the widget and false when it
  // leaves or drops; `dropped` hears the items of each drop. The target
  // starts off.
  FileDropTarget(Gtk::Widget& widget, std::function<void(bool)> hover, std::function<void(Items)> dropped);
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;
  ~FileDropTarget();

  // Takes drops, or stops taking them (the pointer then shows no drop).
  void setEnabled(bool enabled);
  bool enabled() const noexcept { return enabled_; }

  // Also takes the "text/uri-list" drags that reach `child`, a drop target
  // of its own inside the widget (a text view takes every drag that offers
  // text), before the child's own handlers see them; other drags stay the
  // child's. `child` must outlive the target.
  void alsoTakeFrom(Gtk::Widget& child);

 private:
  void setHover(bool hovering);
  void receive(const Glib::RefPtr<Gdk::DragContext>& context, const Gtk::SelectionData& data, guint time);

  Gtk::Widget& widget_;
  std::function<void(bool)> hover_;
  std::function<void(Items)> dropped_;
  bool enabled_ = false;
  bool hovering_ = false;
  std::vector<sigc::connection> connections_;
};

}  // namespace corvadel::platform
