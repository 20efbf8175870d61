// Theme icons as pixels, with the renders of scalable icons kept on disk.
//
// Drawing one scalable (SVG) icon makes GTK load the SVG library: about 6 MB
// of memory and several milliseconds, in every process that draws one, and
// most of the icons drawn here are scalable at the sizes they are drawn at.
// An icon file rendered at a size is saved as PNG and read back from then on,
// so the library loads only when an icon, its file or its size is new.
//
// Main thread, but for the writes, which run on threads of their own.
#pragma once

#include <gdkmm/pixbuf.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvadel::theme {

class IconRenders {
 public:
  // Renders kept in `folder`, made when first written; none keeps no render.
  explicit IconRenders(std::optional<std::filesystem::path> folder);
  IconRenders(const IconRenders&) = delete;
  IconRenders& operator=(const IconRenders&) = delete;

  // The renders of this process, in the user's cache folder ("corvadel/icons").
  static IconRenders& standard();

  // The default theme's icon `name` at `size` pixels, as
  // `lookup_icon(name, size, ICON_LOOKUP_FORCE_SIZE).load_icon()` gives it;
  // none for an unknown name or an icon that does not load. A saved render
  // that cannot be read is made and saved again.
  Glib::RefPtr<Gdk::Pixbuf> load(const std::string& name, int size);

  // The file a render of the icon file `iconFile` at `size` is kept in, or
  // none when that file is not scalable or cannot be read.
  std::optional<std::filesystem::path> renderFileFor(const std::filesystem::path& iconFile, int size) const;

  // Returns once every render written so far is on disk or has failed.
  void settle();

 private:
  struct Writes {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
  };
  void save(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, const std::filesystem::path& file);

  std::optional<std::filesystem::path> folder_;
  std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
};

}  // namespace corvadel::theme
